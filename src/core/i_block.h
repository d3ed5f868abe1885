// A block with its transactions (the miner transaction stays inside the
// block and is not counted), owned by whoever receives it.
#pragma once

#include <cstddef>
#include <vector>

#include "currency/core_types.h"

namespace cn {

class IBlock {
 public:
  virtual ~IBlock() = default;
  virtual const Block& getBlock() const = 0;
  virtual size_t getTransactionCount() const = 0;
  // 0 <= index < getTransactionCount(); not checked.
  virtual const Transaction& getTransaction(size_t index) const = 0;
};

class BlockWithTransactions : public IBlock {
 public:
  const Block& getBlock() const override { return block; }
  size_t getTransactionCount() const override { return transactions.size(); }
  const Transaction& getTransaction(size_t index) const override { return transactions[index]; }

  Block block;
  std::vector<Transaction> transactions;
};

}  // namespace cn
