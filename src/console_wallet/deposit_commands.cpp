// The deposit commands: deposit, withdraw, deposit_info and list_deposits.
#include <boost/lexical_cast.hpp>

#include "common/string_tools.h"
#include "console_wallet/console_text.h"
#include "console_wallet/deposit_text.h"
#include "console_wallet/morvantis_wallet.h"

namespace cn {

namespace {

// Fee, mixin and minimum are handed on or compared as raw integers, without amountToString. The
// last constant is only printed, as the upper bound in the message for a wrong amount.
constexpr uint64_t kDepositFee = 1000;
constexpr uint64_t kDepositMixin = 5;
constexpr uint64_t kMinDepositAmount = 1000000;
constexpr uint64_t kMaxDepositAmountShown = 21000000000000;

// The widths add up to 74 and the four " | " separators to 12, which gives the 86 characters of
// the header row. The array reference fixes the number of cells, so adding a column means changing
// the widths, the loop bound and both callers.
std::string joinCells(const std::string (&cells)[5]) {
  static const size_t widths[5] = {8, 20, 20, 16, 10};
  std::string row;
  for (size_t i = 0; i < 5; ++i) {
    if (i != 0) row += " | ";
    row += common::padToWidth(widths[i], cells[i]);
  }
  return row;
}

// Pending is tested before the number is looked at, so a height computed from a pending
// transaction is never printed. A height of 0 that is not pending reads "ERROR".
std::string heightOrPending(uint64_t height, bool pending) {
  if (pending) return "Please wait.";
  std::string text = std::to_string(height);
  return text == "0" ? "ERROR" : text;
}

}  // namespace

// A transaction that is not in a block carries a height far above the limit, such as 4294967295,
// and so reads as pending.
std::string deposit_height_text(const WalletTransactionRecord& creatingTransaction) {
  return heightOrPending(creatingTransaction.blockHeight, creatingTransaction.blockHeight > kDepositPendingHeight);
}

std::string deposit_unlock_height_text(const WalletDepositRecord& deposit,
                                       const WalletTransactionRecord& creatingTransaction) {
  // A transaction in block 100000 with a term of 22000 unlocks at 122000. For a pending one at
  // 4294967295 the 32-bit sum wraps to 21999, which looks like a real height; that is why the next
  // line judges pending by the creating height and not by this sum.
  const uint32_t unlockHeight = creatingTransaction.blockHeight + deposit.term;
  return heightOrPending(unlockHeight, creatingTransaction.blockHeight > kDepositPendingHeight);
}

// The lock is tested first, so the spending transaction matters only once the deposit is unlocked.
// WALLET_LEGACY_INVALID_INDEX there means that no transaction has spent it.
std::string deposit_state_text(const WalletDepositRecord& deposit) {
  if (deposit.locked) return "Locked";
  return deposit.spendingTransactionId == WALLET_LEGACY_INVALID_INDEX ? "Unlocked" : "Spent";
}

std::string deposit_header_row() {
  const std::string cells[5] = {"ID", "Amount", "Interest", "Unlock Height", "State"};
  return joinCells(cells);
}

// The cells must keep the order of deposit_header_row, since joinCells gives widths by position.
// The id is the caller's index, not a field of the record.
std::string deposit_table_row(const WalletDepositRecord& deposit, size_t id, const Currency& currency,
                              const WalletTransactionRecord& creatingTransaction) {
  const std::string cells[5] = {std::to_string(id), currency.amountToString(deposit.amount),
                                currency.amountToString(deposit.interest),
                                deposit_unlock_height_text(deposit, creatingTransaction), deposit_state_text(deposit)};
  return joinCells(cells);
}

// Each label is padded to 15 characters so that the values line up; a longer label would need all
// of them widened.
std::string deposit_details_text(const WalletDepositRecord& deposit, size_t id, const Currency& currency,
                                 const WalletTransactionRecord& creatingTransaction) {
  return "ID:            " + std::to_string(id) + "\n" +
         "Amount:        " + currency.amountToString(deposit.amount) + "\n" +
         "Interest:      " + currency.amountToString(deposit.interest) + "\n" +
         "Height:        " + deposit_height_text(creatingTransaction) + "\n" +
         "Unlock Height: " + deposit_unlock_height_text(deposit, creatingTransaction) + "\n" +
         "Status:        " + deposit_state_text(deposit) + "\n";
}

// Takes the term in blocks and divides it back into months for display, so 66000 blocks show as 3.
// The term must fit in 32 bits, which deposit ensures by its month limit. Returns true only for an
// answer that begins with y or Y, so "yes" works as well.
bool morvantis_wallet::confirm_deposit(uint64_t term, uint64_t amount) {
  const uint64_t interest = m_currency.depositInterest(amount, static_cast<uint32_t>(term));
  message_writer() << "Confirm deposit details:\n"
                   << "\tAmount: " << m_currency.amountToString(amount) << "\n"
                   << "\tMonths: " << term / kBlocksPerMonth << "\n"
                   << "\tInterest: " << m_currency.amountToString(interest) << "\n";
  message_writer() << "Is this correct? (Y/N): \n";

  // The answer is the first letter of the next line that is not blank; the
  // rest of that line is the answer's too, never a command.
  std::string line;
  for (;;) {
    // End of input or a requested stop counts as a refusal, so no deposit is made without an
    // answer.
    if (m_input.readLine(line, m_stop_requested) != common::ConsoleInput::Result::Line) return false;
    line = console_text::trim(line);
    if (!line.empty()) break;
  }
  // The cast to unsigned char is needed because std::tolower is undefined for the negative values
  // a plain char can hold.
  const char answer = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
  if (answer == 'y') return true;
  if (answer != 'n') m_logger(logging::ERROR, logging::DEFAULT) << "Bad input, please enter either Y or N.";
  return false;
}

bool morvantis_wallet::deposit(const Arguments& args) {
  // The lambda returns nothing, so this flag carries the result out of it. Each early return
  // leaves it false.
  bool created = false;
  report_errors([&] {
    if (args.size() != 2) {
      m_logger(logging::ERROR, logging::DEFAULT) << "Usage: deposit <months> <amount>";
      return;
    }
    // The months are checked before they become blocks, so no count can wrap.
    const std::string& monthsText = args[0];
    // Text that is no whole number, including an empty one, throws here, so monthsText[0] below is
    // read only from text with at least one character.
    const uint64_t months = boost::lexical_cast<uint64_t>(monthsText);
    // lexical_cast accepts a minus sign for unsigned types and wraps: "-1" becomes
    // 18446744073709551615. Without this test it would be reported as too big instead of too
    // small. "-0" gives 0 and fails the minimum check instead.
    const bool negative = monthsText[0] == '-' && months != 0;
    if (negative || months < kMinDepositMonths) {
      m_logger(logging::ERROR, logging::BRIGHT_RED)
          << "Deposit term is too small: " << monthsText << " months; the shortest term is 1 month ("
          << kBlocksPerMonth << " blocks)";
      return;
    }
    if (months > kMaxDepositMonths) {
      m_logger(logging::ERROR, logging::BRIGHT_RED)
          << "Deposit term is too big: " << monthsText << " months; the longest term is " << kMaxDepositMonths
          << " months (" << kMaxDepositMonths * kBlocksPerMonth << " blocks)";
      return;
    }
    // At most 12 * 22000 = 264000 blocks, so the later casts to uint32_t lose nothing.
    const uint64_t term = months * kBlocksPerMonth;

    uint64_t amount = boost::lexical_cast<uint64_t>(args[1]);
    if (!m_currency.parseAmount(args[1], amount) || amount == 0) {
      m_logger(logging::ERROR, logging::BRIGHT_RED) << "amount is wrong: " << amount << ", expected number from 1 to "
                                                    << m_currency.amountToString(kMaxDepositAmountShown);
      return;
    }
    if (amount < kMinDepositAmount) {
      m_logger(logging::ERROR, logging::BRIGHT_RED) << "Deposit amount is too small, min=" << kMinDepositAmount
                                                    << ", given=" << m_currency.amountToString(amount);
      return;
    }

    // Asked after both arguments have passed their checks and before anything is sent, so a
    // refusal leaves the wallet untouched.
    if (!confirm_deposit(term, amount)) {
      m_logger(logging::ERROR, logging::DEFAULT) << "Deposit is not being created.";
      return;
    }
    message_writer() << "Creating deposit...";

    size_t index;
    // The sending call is passed as a lambda for send_and_wait to run. The index is read only
    // after it has returned true.
    if (!send_and_wait(
            [&] { return m_wallet->createDeposit(static_cast<uint32_t>(term), amount, kDepositFee, kDepositMixin); },
            "Can't deposit money", index)) {
      return;
    }
    WalletTransactionRecord record;
    m_wallet->transactionAt(index, record);
    success_msg_writer() << "Money successfully sent, transaction hash: " << common::podToHex(record.hash)
                         << "\n\tID: " << record.firstDepositId;
    // Set before save_after_send because the money has been sent by then, whatever becomes of the
    // saving.
    created = true;
    save_after_send();
  });
  // Every path that made no deposit has said why.
  return created;
}

bool morvantis_wallet::withdraw(const Arguments& args) {
  if (args.size() != 1) {
    m_logger(logging::ERROR, logging::DEFAULT) << "Usage: withdraw <id>";
    return false;
  }
  try {
    const size_t count = m_wallet->depositCount();
    // Handled first because count - 1 in the message below would wrap around for an empty wallet.
    if (count == 0) {
      m_logger(logging::ERROR, logging::DEFAULT) << "No deposits have been made in this wallet.";
      return false;
    }
    const uint64_t id = boost::lexical_cast<uint64_t>(args[0]);
    // With three deposits the ids 0 to 2 pass. The sign is tested on the text because a negative
    // number can wrap into the valid range: "-18446744073709551615" converts to 1.
    if (args[0][0] == '-' || id >= count) {
      error_stream() << "there is no deposit with id " << args[0] << "; the ids of this wallet run from 0 to "
                     << count - 1;
      return false;
    }
    size_t index;
    if (!send_and_wait([&] { return m_wallet->withdrawDeposit(id, kDepositFee); }, "Can't withdraw money", index)) {
      return false;
    }
    success_msg_writer() << "Money successfully sent, transaction hash: " << transaction_hash_text(index);
    save_after_send();
    return true;
  } catch (const std::exception& e) {
    // Catches an id that is no number as well as exceptions from the wallet calls, so both are
    // reported under the same heading.
    error_stream() << "failed to withdraw deposit: " << e.what();
    return false;
  }
}

bool morvantis_wallet::deposit_info(const Arguments& args) {
  if (args.size() != 1) {
    m_logger(logging::ERROR, logging::DEFAULT) << "Usage: deposit_info <id>";
    return false;
  }
  // A word that is no whole number throws, and the caller says so.
  const uint64_t id = boost::lexical_cast<uint64_t>(args[0]);
  const size_t count = m_wallet->depositCount();
  if (args[0][0] == '-' || id >= count) {
    // The empty wallet has its own message, since count - 1 would wrap around and name a huge last
    // id.
    if (count == 0) {
      error_stream() << "there is no deposit with id " << args[0] << "; this wallet has no deposits";
    } else {
      error_stream() << "there is no deposit with id " << args[0] << "; the ids of this wallet run from 0 to "
                     << count - 1;
    }
    return false;
  }
  WalletDepositRecord deposit = m_wallet->depositById(id);
  // A deposit records only the id of its creating transaction. The height and the unlock height
  // come from that transaction's block, so it has to be fetched before the text is built.
  WalletTransactionRecord transaction;
  m_wallet->transactionAt(deposit.creatingTransactionId, transaction);
  message_writer() << deposit_details_text(deposit, id, m_currency, transaction);
  return true;
}

bool morvantis_wallet::list_deposits(const Arguments&) {
  if (m_wallet->depositCount() == 0) {
    message_writer() << "No deposits";
    return true;
  }
  const std::string header = deposit_header_row();
  message_writer() << "\n" << header;
  // The rule takes its length from the header, so it follows a change of the column widths.
  message_writer() << std::string(header.size(), '=');
  // The loop index is the id that withdraw and deposit_info accept. The count is read again on
  // each pass rather than kept from the check above.
  for (size_t id = 0; id < m_wallet->depositCount(); ++id) {
    WalletDepositRecord deposit = m_wallet->depositById(id);
    WalletTransactionRecord transaction;
    m_wallet->transactionAt(deposit.creatingTransactionId, transaction);
    message_writer() << deposit_table_row(deposit, id, m_currency, transaction);
  }
  return true;
}

}  // namespace cn
