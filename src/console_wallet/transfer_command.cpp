// The "transfer" command: its words, OpenAlias names, the confirmation of
// alias payees, and the send.
#include <algorithm>
#include <ctime>
#include <iostream>
#include <limits>

#include "common/base58.h"
#include "common/string_tools.h"
#include "console_wallet/console_text.h"
#include "console_wallet/morvantis_wallet.h"
#include "console_wallet/transfer_arguments.h"
#include "currency/format_utils.h"
#include "transactions/extra_writers.h"
#include "wallet/wallet_helper.h"

namespace cn {

namespace {

// Length alone sends a word down the integrated branch of parse. The decoded text is then taken as
// kPaymentIdLength characters of payment id followed by the binary account keys.
constexpr size_t kIntegratedAddressLength = 187;
constexpr size_t kPaymentIdLength = 64;
// A floor applied by transfer when it sends, not by parse. A transfer with a time to live bypasses
// it and pays 0.
constexpr uint64_t kMinimumTransferFee = 1000;

// Eight characters, which is why parse_alias_record turns away shorter records at once.
const char kAliasTag[] = "oa1:qova";
const char kRecipientField[] = "recipient_address=";

std::runtime_error endOfArguments() { return std::runtime_error("unexpected end of arguments"); }

// Only a word that can be a host name goes to DNS: a mistyped address (no
// dot) is refused here instead of being sent to the resolver.
bool canBeAliasName(const std::string& word) {
  if (word.find('.') == std::string::npos) return false;
  // Plain ASCII ranges keep the test independent of the locale. Control and non-ASCII bytes fail
  // it, and the later messages rely on that, since they print the alias name unescaped.
  return std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

void reportInvalidAddress(const logging::LoggerHandle& logger, const std::string& word) {
  logger(logging::ERROR, logging::BRIGHT_RED) << "Invalid address: " << common::escapeForLog(word);
}

// Encodes a default-constructed address just to measure it, so the length follows the currency's
// prefix instead of being a second constant to maintain.
size_t standardAddressLength(const Currency& currency) {
  return accountAddressToString(currency.addressBase58Prefix(), AccountPublicAddress()).size();
}

}  // namespace

// The currency is held by reference and must outlive this object. The fee starts at the currency's
// minimum, and "-ttl" replaces it with 0.
TransferArguments::TransferArguments(const Currency& currency, const std::string& feeAddress)
    : currency(currency), fee(currency.minimumFee()), feeAddress(feeAddress) {}

// One pass from left to right in which an option and a payee each use up two words, so they may be
// mixed freely. "-m hi <address> 5 pay.example 2" gives one message, one destination and one alias
// entry. A false return can leave the fields partly filled, so the object must then be dropped.
bool TransferArguments::parse(const logging::LoggerHandle& logger, const std::vector<std::string>& words) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Only the first word of a pair is tested for '-'. The second is taken as it stands, so "-m
    // -hello" stores the message "-hello".
    if (!word.empty() && word[0] == '-') {
      if (i + 1 >= words.size()) throw endOfArguments();
      const std::string& value = words[++i];
      if (word == "-p") {
        if (!addPaymentIdToExtra(value, extra)) {
          logger(logging::ERROR, logging::BRIGHT_RED)
              << "payment ID has invalid format: \"" << value << "\", expected 64-character string";
          return false;
        }
      } else if (word == "-m") {
        // A message is not tied to the address before it; transfer pairs each message with each
        // destination.
        messages.push_back(value);
      } else if (word == "-ttl") {
        fee = 0;
        // Whole minutes: a pool time of 86400 seconds would allow 1 to 1440. Zero is refused
        // because a ttl of 0 means that none was asked for.
        const uint64_t maxMinutes = currency.poolLiveTime() / 60;
        uint64_t minutes = 0;
        bool valid = true;
        // A conversion failure becomes a flag, so that bad text and a number out of range share
        // one message.
        try {
          minutes = common::fromString<uint64_t>(value);
        } catch (const std::exception&) {
          valid = false;
        }
        if (!valid || minutes == 0 || minutes > maxMinutes) {
          logger(logging::ERROR, logging::BRIGHT_RED) << "TTL has invalid format: \"" << value
                                                      << "\", enter time from 1 to " << maxMinutes << " minutes";
          return false;
        }
        ttl = minutes;
      }
      continue;
    }

    std::string address = word;
    bool isAlias = false;
    if (address.size() == kIntegratedAddressLength) {
      uint64_t tag = 0;
      std::string data;
      if (!common::base58DecodeAddress(address, tag, data)) {
        reportInvalidAddress(logger, word);
        return false;
      }
      // Data shorter than 64 characters gives a short id here without throwing. The id must be
      // checked before the keys are cut out below, because that substr throws when its start lies
      // past the end.
      const std::string paymentId = data.substr(0, kPaymentIdLength);
      if (!addPaymentIdToExtra(paymentId, extra)) {
        logger(logging::ERROR, logging::BRIGHT_RED)
            << "Integrated payment ID has invalid format: \"" << paymentId << "\", expected 64-character string";
        return false;
      }
      const std::string keys = data.substr(kPaymentIdLength);
      AccountPublicAddress decoded;
      if (!fromBinaryArray(decoded, BinaryArray(keys.begin(), keys.end()))) {
        reportInvalidAddress(logger, word);
        return false;
      }
      // The payee is stored as a standard address; the payment id now lives only in extra, which
      // serves the whole transaction.
      address = accountAddressToString(currency.addressBase58Prefix(), decoded);
    } else {
      AccountPublicAddress parsed;
      // A real address is tried first, so a word that parses as one never reaches DNS.
      if (!currency.parseAddress(address, parsed)) {
        if (!canBeAliasName(address)) {
          reportInvalidAddress(logger, word);
          return false;
        }
        isAlias = true;
      }
    }

    if (i + 1 >= words.size()) throw endOfArguments();
    const std::string& amountText = words[++i];
    uint64_t amount = 0;
    if (!currency.parseAmount(amountText, amount) || amount == 0) {
      logger(logging::ERROR, logging::BRIGHT_RED)
          << "amount is wrong: " << address << ' ' << amountText << ", expected number from 0 to "
          << currency.amountToString(std::numeric_limits<uint64_t>::max());
      return false;
    }
    // Amounts are signed in the engine's records; more than that is no amount.
    if (amount > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      logger(logging::ERROR, logging::BRIGHT_RED)
          << "amount is wrong: " << address << ' ' << amountText << ", expected number from 0 to "
          << currency.amountToString(static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
      return false;
    }
    // An alias keeps an empty address until transfer has resolved it.
    WalletTransferRecord destination{isAlias ? std::string() : address, static_cast<int64_t>(amount)};
    if (isAlias) {
      // Grouping by name means one lookup per alias: "pay.example 1 pay.example 2" makes one key
      // with two records.
      aliases[address].push_back(destination);
    } else {
      destinations.push_back(destination);
    }
    // Charged per pair, alias or not: three payees add three records and a total of 30000. These
    // go straight into destinations, even while an alias payee still waits in aliases.
    if (!feeAddress.empty()) {
      destinations.push_back(WalletTransferRecord{feeAddress, static_cast<int64_t>(kNodeFee)});
      nodeFeeTotal += kNodeFee;
    }
  }

  if (destinations.empty() && aliases.empty()) {
    logger(logging::ERROR, logging::BRIGHT_RED) << "At least one destination address is required";
    return false;
  }
  return true;
}

bool parse_alias_record(const std::string& record, std::string& address, size_t addressLength) {
  if (record.size() < 8) return false;
  size_t tag = record.find(kAliasTag);
  if (tag == std::string::npos) return false;
  // The search starts at the tag, so a recipient field standing before it does not count.
  size_t field = record.find(kRecipientField, tag);
  if (field == std::string::npos) return false;
  // sizeof counts the terminating null, hence the 1 taken off: the address starts 18 characters
  // after the field does.
  size_t start = field + sizeof(kRecipientField) - 1;
  size_t end = record.find(';', start);
  if (start >= record.size() || end == std::string::npos) return true;
  // Only the length is checked here; the caller must still parse the address.
  if (end - start != addressLength) return false;
  address = record.substr(start, end - start);
  return true;
}

// The first record that parse_alias_record accepts decides the result, even with an empty address,
// and later ones are not read. Both failures are thrown, and transfer reports them with the alias
// name.
std::string morvantis_wallet::resolve_alias(const std::string& alias) {
  std::vector<std::string> records;
  if (!common::fetchDnsTxtRecords(alias, records, *m_dns_resolver)) {
    throw std::runtime_error("Failed to lookup DNS record");
  }
  const size_t addressLength = standardAddressLength(m_currency);
  for (const std::string& record : records) {
    std::string address;
    if (parse_alias_record(record, address, addressLength)) return address;
  }
  throw std::runtime_error("Failed to parse server response");
}

// Lists only the alias payees, with the addresses that DNS gave, so they must be resolved before
// this is called. Addresses typed directly are not repeated.
bool morvantis_wallet::confirm_alias_transfers(
    const std::map<std::string, std::vector<WalletTransferRecord>>& aliases) {
  std::cout << "Would you like to send money to the following addresses?" << std::endl;
  for (const auto& alias : aliases) {
    for (const auto& record : alias.second) {
      std::cout << record.address << ' ' << console_text::alignRight(m_currency.formatSignedAmount(record.amount), 21)
                << "  " << alias.first << std::endl;
    }
  }
  return ask_yes_no("y/n: ");
}

std::string morvantis_wallet::transaction_hash_text(size_t index) {
  WalletTransactionRecord record;
  m_wallet->transactionAt(index, record);
  return common::podToHex(record.hash);
}

bool morvantis_wallet::send_and_wait(const std::function<size_t()>& send, const std::string& cannot_send_text,
                                     size_t& index) {
  WalletHelper::SendCompleteResultObserver observer;
  // Registered before the send, so a completion that arrives at once is not missed. The observer
  // is declared first and therefore outlives its registration.
  WalletHelper::ObserverRegistration registration(*m_wallet, observer);
  index = send();
  // No transaction was created, so there is nothing to wait for.
  if (index == WALLET_LEGACY_INVALID_INDEX) {
    error_stream() << cannot_send_text;
    return false;
  }
  std::error_code result = observer.wait(index);
  registration.removeNow();
  if (result) {
    error_stream() << result.message();
    return false;
  }
  // Set before any save, so a later save failure cannot hide that the money went out.
  m_sent_transaction = true;
  return true;
}

bool morvantis_wallet::save_after_send() {
  try {
    WalletHelper::saveWalletFile(*m_wallet, m_wallet_file);
    return true;
  } catch (const std::exception& e) {
    // Sent is sent: a caller that took this for a failure would pay again.
    error_stream() << e.what() << "; the transaction was sent, but the wallet file was not saved (the wallet "
                   << "tries again when it closes)";
    return false;
  }
}

// Each early return inside the lambda leaves sent false. Names are resolved, then confirmed, then
// merged, and only then is anything sent, so one bad alias stops the whole command with no payee
// paid.
bool morvantis_wallet::transfer(const Arguments& args) {
  bool sent = false;
  report_errors([&] {
    TransferArguments arguments(m_currency, m_fee_address);
    if (!arguments.parse(m_logger, args)) return;

    for (auto& alias : arguments.aliases) {
      try {
        std::string address = resolve_alias(alias.first);
        AccountPublicAddress parsed;
        if (!m_currency.parseAddress(address, parsed)) {
          // The text came from DNS: shown only with its control bytes escaped.
          throw std::runtime_error("Address \"" + common::escapeForLog(address) + "\" is invalid");
        }
        for (auto& record : alias.second) record.address = address;
      } catch (const std::exception& e) {
        error_stream() << "Couldn't resolve alias: " << e.what() << ", alias: " << alias.first;
        return;
      }
    }

    // The node's fee needs no question: it is shown with the result.
    if (!arguments.aliases.empty() && !confirm_alias_transfers(arguments.aliases)) {
      error_stream() << "the payees were not confirmed; nothing was sent";
      return;
    }
    // Alias payees join only after the user's yes, behind the direct ones and any node fees.
    for (const auto& alias : arguments.aliases) {
      arguments.destinations.insert(arguments.destinations.end(), alias.second.begin(), alias.second.end());
    }

    std::vector<TransferMessage> messages;
    for (const auto& destination : arguments.destinations) {
      for (const std::string& text : arguments.messages) messages.push_back(TransferMessage{text, destination.address});
    }
    // Minutes become an absolute Unix time: 30 gives now plus 1800 seconds. It is computed after
    // the confirmation, so time spent at the prompt does not shorten it.
    const uint64_t ttl = arguments.ttl == 0 ? 0 : static_cast<uint64_t>(std::time(nullptr)) + arguments.ttl * 60;
    // A parsed fee of 100 is raised to 1000, 5000 stays, and any ttl gives 0.
    const uint64_t fee = arguments.ttl != 0 ? 0 : std::max(arguments.fee, kMinimumTransferFee);
    const std::string extra(arguments.extra.begin(), arguments.extra.end());

    crypto::SecretKey transactionKey{};
    size_t index;
    sent = send_and_wait(
        [&] {
          return m_wallet->sendTransfers(transactionKey, arguments.destinations, fee, extra, arguments.mixin, 0,
                                         messages, ttl);
        },
        "Can't send money", index);
    if (!sent) return;

    {
      logging::LoggerMessage line = success_msg_writer();
      line << "Money successfully sent, transaction hash: " << transaction_hash_text(index);
      if (arguments.nodeFeeTotal != 0) {
        line << ", remote node fee: " << m_currency.amountToString(arguments.nodeFeeTotal);
      }
    }
    // The key proves the payment; it is shown, never logged.
    std::cout << ColouredMessage{"Transaction secret key " + common::podToHex(transactionKey),
                                 common::ConsoleColor::Green}
              << std::endl;
    transactionKey = crypto::SecretKey{};
    // The result is ignored on purpose: sent stays true even when the file could not be written.
    save_after_send();
  });
  // Every path that sent nothing has printed why; the caller learns it too.
  return sent;
}

}  // namespace cn
