// The transfers container queries the engine makes.
#pragma once

#include <cstdint>

#include "transfers/i_transfers_container.h"

namespace cn {
namespace output_filters {

// Each mask joins type bits, saying which outputs, with state bits, saying in which lock state.
constexpr uint32_t UnlockedKeyOutputs = TransferFilter::TypeKey | TransferFilter::StateUnlocked;  // spendable now
// Soft-locked outputs count as locked, so a query for unlocked ones does not ask for them.
constexpr uint32_t LockedKeyOutputs =
    TransferFilter::TypeKey | TransferFilter::StateLocked | TransferFilter::StateSoftLocked;
constexpr uint32_t UnlockedDeposits = TransferFilter::TypeDeposit | TransferFilter::StateUnlocked;
constexpr uint32_t LockedDeposits =
    TransferFilter::TypeDeposit | TransferFilter::StateLocked | TransferFilter::StateSoftLocked;
constexpr uint32_t AllDeposits = TransferFilter::TypeDeposit | TransferFilter::StateAll;
// Carries no state bit, unlike AllDeposits, which names every state.
constexpr uint32_t DepositInputs = TransferFilter::TypeDeposit;
constexpr uint32_t AllOutputs = TransferFilter::TypeAll | TransferFilter::StateAll;

}  // namespace output_filters
}  // namespace cn
