// The words of a "transfer" command, an OpenAlias record and a fee-address
// reply from arbitrary text: each either parses or refuses with a message;
// none crashes. Parsed destinations always carry a positive amount.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "console_wallet/start_up.h"
#include "console_wallet/transfer_arguments.h"
#include "logging/logger_group.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static logging::LoggerGroup log;  // no loggers: messages are dropped
  static const cn::Currency currency = cn::CurrencyBuilder(log).testnet(true).currency();
  static const logging::LoggerHandle logger(log, "fuzz");
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ') {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  words.push_back(word);

  cn::TransferArguments arguments(currency, size % 2 == 0 ? std::string() : std::string("fee"));
  try {
    if (arguments.parse(logger, words)) {
      for (const auto& destination : arguments.destinations) {
        if (destination.amount <= 0) std::abort();
      }
      if (arguments.ttl > currency.poolLiveTime() / 60) std::abort();
    }
  } catch (const std::runtime_error&) {
  }

  std::string address;
  cn::parse_alias_record(text, address, 99);
  if (!address.empty() && address.size() != 99) std::abort();
  std::string feeAddress;
  cn::parseFeeAddressReply(text, feeAddress);
  return 0;
}
