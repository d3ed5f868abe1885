// What the RPC server reads of the node core besides cn::ICore: the plain
// members of the core class and its block-template operation. The daemon
// hands the server an adapter over its core; tests give a fake.
//
// Called on the dispatcher thread while other threads use the core; every
// operation locks inside the core, so two calls need not see one chain.
#pragma once

#include <cstdint>
#include <vector>

#include "crypto/types.h"
#include "currency/core_types.h"

namespace cn {

// A pool transaction as the raw pool listing shows it.
struct RpcPoolTransaction {
  crypto::Hash id{};
  Transaction transaction;
  uint64_t fee = 0;
  uint64_t receiveTime = 0;  // Unix seconds
};

class IRpcCore {
 public:
  virtual ~IRpcCore() = default;

  // Number of blocks in the main chain.
  virtual uint32_t getCurrentBlockchainHeight() = 0;
  virtual uint64_t getDifficultyForNextBlock() = 0;
  // Miner transactions included.
  virtual uint64_t getTotalTransactions() = 0;
  virtual uint64_t getPoolTransactionsCount() = 0;
  virtual uint64_t getAlternativeBlocksCount() = 0;
  virtual uint64_t fullDepositAmount() = 0;
  virtual uint64_t depositAmountAtHeight(uint32_t height) = 0;
  virtual std::vector<RpcPoolTransaction> getPoolTransactionDetails() = 0;
  virtual bool isKeyImageSpent(const crypto::KeyImage& keyImage) = 0;
  // The core's block template paying the address, with extraNonce in the
  // miner transaction's extra; false when none could be built.
  virtual bool getBlockTemplate(Block& block, const AccountPublicAddress& minerAddress, uint64_t& difficulty,
                                uint32_t& height, const BinaryArray& extraNonce) = 0;
};

}  // namespace cn
