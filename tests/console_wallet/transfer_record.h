// The output record of the wallet engine's unlockedOutputs and fusion calls,
// as the transfers container defines it. The engine's interface only declares
// it; this copy stands in until the transfers library is part of the tree.
#pragma once

#include <cstdint>

#include "crypto/types.h"

namespace cn {

struct TransferRecord {
  uint8_t type = 0;
  uint64_t amount = 0;
  uint32_t globalOutputIndex = 0;
  uint32_t outputInTransaction = 0;
  crypto::Hash transactionHash{};
  crypto::PublicKey transactionPublicKey{};
  crypto::PublicKey outputKey{};
};

}  // namespace cn
