// construct_tx: a complete, signed version-1 transaction from inputs already
// chosen (each with its ring of decoys), destinations, messages and an
// optional time-to-live. Stateless; any thread may call it.
//
// The transaction key pair is derived from the sender's view secret key and
// the inputs, so the same inputs always give the same key; its secret goes
// back to the caller for payment proofs. On false the transaction is partly
// built and must be discarded; the reason has been logged (category
// "construct_tx", level ERROR), without any secret.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/types.h"
#include "currency/core_types.h"
#include "logging/i_logger.h"
#include "transactions/account.h"

namespace cn {

struct RingMember {
  uint32_t globalIndex = 0;  // among all outputs of the amount
  crypto::PublicKey key{};
};

struct SpendSource {
  std::vector<RingMember> ring;  // ascending global index, the real output among them
  uint64_t realMember = 0;       // position of the real output in ring
  crypto::PublicKey realTransactionPublicKey{};
  uint64_t realOutputInTransaction = 0;
  uint64_t amount = 0;
};

struct PaymentDestination {
  uint64_t amount = 0;  // not 0
  AccountPublicAddress address;
};

struct OutgoingMessage {
  std::string text;
  bool encrypt = false;  // for recipient; else stored as it stands
  AccountPublicAddress recipient;
};

// The global indexes sorted, each after the first as its distance from the
// one before: the key offsets of a key input.
std::vector<uint32_t> relativeOutputOffsets(const std::vector<uint32_t>& globalIndexes);

// One key input per source and one key output per destination (outputs by
// ascending amount; equal amounts in random order, so that the order tells
// nothing, such as which of two equal outputs is change). The extra is the
// caller's bytes, the transaction public key, one field per message and the
// time-to-live when it is not 0. Change is just another destination.
bool construct_tx(const AccountKeys& senderKeys, const std::vector<SpendSource>& sources,
                  const std::vector<PaymentDestination>& destinations, const std::vector<OutgoingMessage>& messages,
                  uint64_t ttl, BinaryArray extra, Transaction& tx, uint64_t unlockTime, logging::ILogger& logger,
                  crypto::SecretKey& txSecretKey);

}  // namespace cn
