// Pieces the RPC handlers share: the JSON-RPC error codes they raise and
// small computations over blocks and transactions.
#pragma once

#include <cstdint>
#include <variant>

#include "currency/core_types.h"

namespace cn {
namespace rpc_errors {

constexpr int32_t kWrongParameters = -1;
constexpr int32_t kTooBigHeight = -2;
constexpr int32_t kTooBigReserveSize = -3;
constexpr int32_t kWrongWalletAddress = -4;
constexpr int32_t kInternalError = -5;
constexpr int32_t kWrongBlockBlob = -6;
constexpr int32_t kBlockNotAccepted = -7;
constexpr int32_t kCoreBusy = -9;

}  // namespace rpc_errors

// The base input of the block's miner transaction; null when it does not
// start with one.
inline const BaseInput* baseInputOf(const Block& block) {
  if (block.miner_tx.vin.empty()) return nullptr;
  return std::get_if<BaseInput>(&block.miner_tx.vin.front());
}

// What the explorer shows as a fee: inputs minus outputs, never below the
// 1000-unit floor, also when the outputs exceed the inputs.
inline uint64_t explorerFee(uint64_t inputs, uint64_t outputs) {
  constexpr uint64_t kFloor = 1000;
  return inputs > outputs && inputs - outputs >= kFloor ? inputs - outputs : kFloor;
}

}  // namespace cn
