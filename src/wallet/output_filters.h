// The transfers container queries the engine makes, as type and state bits
// (type: 0x100 key, 0x400 deposit; state: 0x01 unlocked, 0x02 locked, 0x04
// soft-locked).
#pragma once

#include <cstdint>

namespace cn {
namespace output_filters {

constexpr uint32_t UnlockedKeyOutputs = 0x101;  // spendable now
constexpr uint32_t LockedKeyOutputs = 0x106;
constexpr uint32_t UnlockedDeposits = 0x401;
constexpr uint32_t LockedDeposits = 0x406;
constexpr uint32_t AllDeposits = 0x4FF;
constexpr uint32_t DepositInputs = 0x400;
constexpr uint32_t AllOutputs = 0xFFFF;

}  // namespace output_filters
}  // namespace cn
