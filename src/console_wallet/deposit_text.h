// The deposit table of "list_deposits" and the detail view of "deposit_info".
#pragma once

#include <cstdint>
#include <string>

#include "currency/currency.h"
#include "wallet/wallet_legacy_records.h"

namespace cn {

constexpr uint32_t kBlocksPerMonth = 22000;
constexpr uint64_t kMinDepositMonths = 1;
constexpr uint64_t kMaxDepositMonths = 12;

// Heights above this are no block yet.
constexpr uint32_t kDepositPendingHeight = 500000000;

std::string deposit_height_text(const WalletTransactionRecord& creatingTransaction);
std::string deposit_unlock_height_text(const WalletDepositRecord& deposit, const WalletTransactionRecord& creatingTransaction);
std::string deposit_state_text(const WalletDepositRecord& deposit);

// The header row (86 characters) of the table.
std::string deposit_header_row();
std::string deposit_table_row(const WalletDepositRecord& deposit, size_t id, const Currency& currency,
                              const WalletTransactionRecord& creatingTransaction);
std::string deposit_details_text(const WalletDepositRecord& deposit, size_t id, const Currency& currency,
                                 const WalletTransactionRecord& creatingTransaction);

}  // namespace cn
