// The rows of "list_transfers".
#pragma once

#include <cstdint>
#include <string>

#include "currency/currency.h"
#include "wallet/wallet_legacy_records.h"

namespace cn {

// "%Y-%m-%d %H:%M:%S" in UTC; "after year 9999" for a time that form cannot hold.
std::string transfer_time_text(uint64_t timestamp);
std::string list_transfers_heading();
std::string list_transfers_row(const WalletTransactionRecord& record, const Currency& currency);

}  // namespace cn
