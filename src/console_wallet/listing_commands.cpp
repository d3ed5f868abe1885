// The read-only commands: balance, address, bc_height, show_dust, outputs,
// incoming_transfers, outgoing_transfers, list_transfers and payments.
#include <algorithm>
#include <ctime>
#include <sstream>

#include "common/string_tools.h"
#include "console_wallet/console_text.h"
#include "console_wallet/listing_text.h"
#include "console_wallet/morvantis_wallet.h"
#include "currency/transaction_extra.h"
#include "transfers/i_transfers_container.h"

namespace cn {

namespace {

// 9999-12-31 23:59:59 UTC: the last time the listing's 19-character form holds.
constexpr uint64_t kLastFormattableTime = 253402300799;

const char kTransfersHeading[] = "        amount       \t                              tx id";

}  // namespace

// Formats in UTC, so 0 gives "1970-01-01 00:00:00" whatever the local time zone. Times past the
// limit get a fixed text of 15 characters, which still fits the 19-character column.
std::string transfer_time_text(uint64_t timestamp) {
  if (timestamp > kLastFormattableTime) return "after year 9999";
  std::time_t time = static_cast<std::time_t>(timestamp);
  std::tm parts;
  // Holds 19 characters and the terminating NUL. A year of five digits would not fit, and strftime
  // would return 0.
  char buffer[20];
  if (::gmtime_r(&time, &parts) == nullptr || std::strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", &parts) == 0) {
    return "after year 9999";
  }
  return buffer;
}

// The widths must match those in list_transfers_row, column by column. They add up to 135, and the
// five gaps of two spaces bring the heading to 145 characters.
std::string list_transfers_heading() {
  return common::padToWidth(19, "timestamp (UTC)") + "  " + common::padToWidth(64, "hash") + "  " +
         common::padToWidth(20, "total amount") + "  " + common::padToWidth(14, "fee") + "  " +
         common::padToWidth(7, "block") + "  " + common::padToWidth(11, "unlock time");
}

std::string list_transfers_row(const WalletTransactionRecord& record, const Currency& currency) {
  using console_text::alignRight;
  // alignRight does not cut, so a value wider than its column stays complete and pushes the rest
  // of the row to the right.
  return alignRight(transfer_time_text(record.timestamp), 19) + "  " + alignRight(common::podToHex(record.hash), 64) +
         "  " + alignRight(currency.formatSignedAmount(record.totalAmount), 20) + "  " +
         alignRight(currency.amountToString(record.fee), 14) + "  " + alignRight(std::to_string(record.blockHeight), 7) +
         "  " + alignRight(std::to_string(record.unlockTime), 11);
}

bool morvantis_wallet::show_balance(const Arguments&) {
  const uint64_t available = m_wallet->actualBalance();
  const uint64_t locked = m_wallet->pendingBalance();
  // The total is the sum of the two values read above, so the three figures in the line agree with
  // each other.
  message_writer() << "available balance: " << m_currency.amountToString(available)
                   << ", locked amount: " << m_currency.amountToString(locked)
                   << ", total amount: " << m_currency.amountToString(available + locked);
  return true;
}

bool morvantis_wallet::print_address(const Arguments&) {
  message_writer() << m_wallet->address();
  return true;
}

bool morvantis_wallet::show_blockchain_height(const Arguments&) {
  try {
    // The height comes from the node and not from the wallet, so it can differ from the block up
    // to which the wallet has scanned.
    message_writer() << m_node->localTopHeight();
  } catch (const std::exception& e) {
    error_stream() << "failed to get blockchain height: " << e.what();
    return false;
  }
  return true;
}

bool morvantis_wallet::show_dust(const Arguments&) {
  // Printed as the wallet returns it, without the amountToString formatting used for the balances.
  message_writer(logging::BRIGHT_WHITE) << "Dust outputs: " << m_wallet->dustBalance();
  return true;
}

bool morvantis_wallet::show_unlocked_outputs_count(const Arguments&) {
  try {
    // The list is fetched once, so the count and the lines below it describe the same set of
    // outputs.
    const std::vector<TransferRecord> outputs = m_wallet->unlockedOutputs();
    message_writer() << "Count: " << outputs.size();
    // The key shown is the creating transaction's public key, as it always was.
    for (const TransferRecord& output : outputs) {
      message_writer() << "Key: <" << common::podToHex(output.transactionPublicKey)
                       << "> amount: " << m_currency.amountToString(output.amount);
    }
  } catch (const std::exception& e) {
    error_stream() << "failed to get outputs: " << e.what();
    return false;
  }
  return true;
}

namespace {

// Incoming: total >= 0; outgoing: total <= 0 (a zero total is both).
void showTransfers(IWalletLegacy& wallet, const Currency& currency, const logging::LoggerHandle& logger, bool incoming) {
  bool found = false;
  const size_t count = wallet.transactionCount();
  for (size_t i = 0; i < count; ++i) {
    WalletTransactionRecord record;
    // Stops at the first index the wallet cannot supply, so an unfilled record is never printed.
    if (!wallet.transactionAt(i, record)) break;
    // Skips the opposite sign only: with incoming set, -5 is skipped while 0 and 5 are shown.
    if (incoming ? record.totalAmount < 0 : record.totalAmount > 0) continue;
    found = true;
    // The heading is repeated above each transfer, not printed once for the list.
    logger(logging::INFO, incoming ? logging::YELLOW : logging::DEFAULT) << kTransfersHeading;
    logger(logging::INFO, incoming ? logging::GREEN : logging::MAGENTA)
        << console_text::alignRight(currency.formatSignedAmount(record.totalAmount), 21) << '\t'
        << common::podToHex(record.hash);
  }
  // Depends on the filter, so a wallet with nothing but outgoing transfers still reports that
  // there are no incoming ones.
  if (!found) logger(logging::INFO, logging::DEFAULT) << (incoming ? "No incoming transfers" : "No outgoing transfers");
}

}  // namespace

bool morvantis_wallet::show_incoming_transfers(const Arguments&) {
  showTransfers(*m_wallet, m_currency, m_logger, true);
  return true;
}

bool morvantis_wallet::show_outgoing_transfers(const Arguments&) {
  showTransfers(*m_wallet, m_currency, m_logger, false);
  return true;
}

bool morvantis_wallet::list_transfers(const Arguments& args) {
  bool haveMinimum = false;
  uint32_t minimumHeight = 0;
  if (!args.empty()) {
    haveMinimum = true;
    std::istringstream in(args[0]);
    long long value = 0;
    in >> value;
    // Reading stops at the first character that is no digit, so "120abc" gives 120. A word without
    // a number gives 0, which hides nothing.
    minimumHeight = static_cast<uint32_t>(value);
  }

  bool headed = false;
  const size_t count = m_wallet->transactionCount();
  for (size_t i = 0; i < count; ++i) {
    WalletTransactionRecord record;
    if (!m_wallet->transactionAt(i, record)) break;
    // Leaves out transactions that are not active or not in a block yet. The height test also
    // keeps the placeholder 4294967295 out of the block column.
    if (record.state != WalletTransactionState::Active || record.blockHeight == console_text::kUnconfirmedHeight) {
      continue;
    }
    // The heading waits for the first transaction that qualifies, so an empty list prints "No
    // transfers" alone.
    if (!headed) {
      const std::string heading = list_transfers_heading();
      message_writer(logging::BRIGHT_MAGENTA) << heading;
      message_writer(logging::BRIGHT_MAGENTA) << std::string(heading.size(), '-');
      headed = true;
    }
    // The minimum is inclusive: 100 keeps block 100. This test comes after the heading, so a
    // minimum above all heights leaves the heading without rows and does not print "No transfers".
    if (haveMinimum && record.blockHeight < minimumHeight) continue;

    const std::string& colour = record.totalAmount < 0 ? logging::MAGENTA : logging::GREEN;
    message_writer(colour) << list_transfers_row(record, m_currency);
    crypto::Hash paymentId;
    // An extra field without a payment ID and one whose ID is all zeros are treated alike: no line
    // is printed.
    if (findPaymentIdInExtra(BinaryArray(record.extra.begin(), record.extra.end()), paymentId) &&
        paymentId != crypto::Hash{}) {
      message_writer(colour) << "payment ID: " << common::podToHex(paymentId);
    }
    // Destinations are listed for outgoing transactions only; a total of 0 or more skips them.
    if (record.totalAmount < 0 && record.transferCount > 0) {
      message_writer(colour) << "transfers:";
      for (uint64_t t = 0; t < record.transferCount; ++t) {
        WalletTransferRecord transfer;
        // The transfers of a transaction have consecutive ids: with a first id of 7 and a count of
        // 2, ids 7 and 8 are read. A missing one ends this inner loop, not the listing.
        if (!m_wallet->transferAt(record.firstTransferId + t, transfer)) break;
        message_writer(colour) << transfer.address << "  "
                               << console_text::alignRight(m_currency.formatSignedAmount(transfer.amount), 20);
      }
    }
    message_writer(colour) << " ";
  }
  if (!headed) message_writer() << "No transfers";
  return true;
}

bool morvantis_wallet::show_payments(const Arguments& args) {
  if (args.empty()) {
    error_stream() << "expected at least one payment ID";
    return false;
  }
  try {
    std::vector<std::string> texts = args;
    // std::unique removes only neighbouring duplicates, so the texts must be sorted first. The
    // results are therefore requested in sorted order, not in the order typed.
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    std::vector<crypto::Hash> ids;
    for (const std::string& text : texts) {
      crypto::Hash id;
      if (!hashFromHex(text, id)) {
        // Caught at the end of this function. All IDs are converted before the heading is printed,
        // so one bad ID yields just the error and no partial table.
        throw std::runtime_error("payment ID has invalid format: \"" + text + "\", expected 64-character string");
      }
      ids.push_back(id);
    }

    message_writer(logging::YELLOW) << "                            payment                             \t"
                                    << "                          transaction                           \t"
                                    << "  height\t       amount        ";
    // One request covers all IDs. A group without transactions still gets its own line, so the
    // user can see which ID had no payments.
    for (const PaymentIdTransactions& group : m_wallet->paymentsById(ids)) {
      const std::string idText = common::podToHex(group.paymentId);
      if (group.transactions.empty()) {
        message_writer() << "No payments with id " << idText;
        continue;
      }
      for (const WalletTransactionRecord& record : group.transactions) {
        success_msg_writer() << idText << '\t' << common::podToHex(record.hash) << '\t'
                             << console_text::alignRight(std::to_string(record.blockHeight), 8) << '\t'
                             << console_text::alignRight(m_currency.formatSignedAmount(record.totalAmount), 21);
      }
    }
  } catch (const std::exception& e) {
    error_stream() << "show_payments exception: " << e.what();
    return false;
  }
  return true;
}

}  // namespace cn
