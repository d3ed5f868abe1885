// The words of a "transfer" command and the OpenAlias records that name a
// payee: destinations (standard or integrated addresses, or alias names) each
// followed by its amount, and the options "-p" (payment id), "-m" (message)
// and "-ttl" (minutes in the pool).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "currency/core_types.h"
#include "currency/currency.h"
#include "logging/logger_ref.h"
#include "wallet/wallet_legacy_records.h"

namespace cn {

struct TransferArguments {
  // The remote node's charge after each address-amount pair, when it named
  // a fee address.
  static constexpr uint64_t kNodeFee = 10000;

  TransferArguments(const Currency& currency, const std::string& feeAddress);

  // Fills the fields; false after printing why. Throws std::runtime_error
  // "unexpected end of arguments" when an option or address lacks its word.
  bool parse(const logging::LoggerHandle& logger, const std::vector<std::string>& words);

  const Currency& currency;
  uint64_t mixin = 0;
  std::vector<WalletTransferRecord> destinations;
  BinaryArray extra;
  uint64_t fee;
  // Destinations named by alias, their addresses empty until resolved.
  std::map<std::string, std::vector<WalletTransferRecord>> aliases;
  std::vector<std::string> messages;
  uint64_t ttl = 0;  // minutes; 0 for none
  std::string feeAddress;
  uint64_t nodeFeeTotal = 0;
};

// The address of an OpenAlias TXT record for this currency ("oa1:qova" and
// "recipient_address=<address>;"). True with an empty address when the
// record has the tag but no ';' ends the address.
bool parse_alias_record(const std::string& record, std::string& address, size_t addressLength);

}  // namespace cn
