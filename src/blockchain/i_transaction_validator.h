// The checks the transaction pool asks of the chain for a transaction it
// holds. BlockInfo names a main-chain block by height and id; a cleared one
// names none. The pool caches the two blocks of an earlier check with each
// transaction, so a later check can answer at once while they stay in the
// main chain.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/types.h"
#include "currency/core_types.h"

namespace cn {

struct BlockInfo {
  uint32_t height = 0;
  crypto::Hash id{};

  void clear() {
    height = 0;
    id = crypto::Hash{};
  }
  bool empty() const { return id == crypto::Hash{}; }
};

// Why inputs were refused. ChainState: by this chain as it stands (an input
// spent already, a ring member or output not known or not unlocked yet, a
// deposit's term not reached), which a sender with another view of the
// chain can meet honestly. Invalid: a fault no honest node makes (a
// signature that does not verify, counts that do not match).
enum class InputsRefusal { Invalid, ChainState };

class ITransactionValidator {
 public:
  virtual ~ITransactionValidator() = default;

  virtual bool checkTransactionInputs(const Transaction& transaction, BlockInfo& maxUsedBlock,
                                      BlockInfo& lastFailedBlock) = 0;
  // refusal says why, when it returns false.
  virtual bool checkTransactionInputs(const Transaction& transaction, BlockInfo& maxUsedBlock,
                                      InputsRefusal& refusal) = 0;
  virtual bool anyKeyImageSpent(const Transaction& transaction) = 0;
  virtual bool checkTransactionSize(size_t blobSize) = 0;
};

}  // namespace cn
