// The wallet engine's own records, as the front-ends read them: one
// transaction record per transaction that touched the wallet, one transfer
// record per destination of the wallet's own sends, one deposit record per
// deposit. Records are addressed by their position (an index); the index with
// all bits set, WALLET_LEGACY_INVALID_INDEX, means none. Records are only ever
// appended, so an index stays valid until the wallet is shut down or reset.
//
// A transaction not yet in a block has the block height 0xFFFFFFFF (the
// transfers container's unconfirmed marker) and the timestamp 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "crypto/types.h"

namespace cn {

constexpr size_t WALLET_LEGACY_INVALID_INDEX = std::numeric_limits<size_t>::max();

enum class WalletTransactionState : uint8_t {
  Active = 0,     // sent successfully, or seen in the pool or in a block
  Deleted = 1,    // an unconfirmed send outlived the pool's live time, or left the chain
  Sending = 2,    // an own send that has not finished
  Cancelled = 3,  // an own send cut short by a shutdown
  Failed = 4,     // an own send that ended with any other error
};

struct WalletTransactionRecord {
  uint64_t firstTransferId = WALLET_LEGACY_INVALID_INDEX;
  uint64_t transferCount = 0;
  uint64_t firstDepositId = WALLET_LEGACY_INVALID_INDEX;
  uint64_t depositCount = 0;
  int64_t totalAmount = 0;  // positive for money received, negative for money sent
  uint64_t fee = 0;
  uint64_t sentTime = 0;  // own sends only; 0 after every load
  uint64_t unlockTime = 0;
  crypto::Hash hash{};  // all zero until an own send is built
  // The transaction secret key of an own transfer or fusion; not stored in
  // the wallet file, so a loaded record holds a present, all-zero key.
  std::optional<crypto::SecretKey> secretKey = crypto::SecretKey{};
  bool isCoinbase = false;
  uint32_t blockHeight = 0xFFFFFFFF;
  uint64_t timestamp = 0;
  std::string extra;  // the transaction's extra field, raw bytes
  WalletTransactionState state = WalletTransactionState::Active;
  // Received: the messages decrypted for this wallet. Own sends: the texts sent.
  std::vector<std::string> messages;
};

// One destination of a send.
struct WalletTransferRecord {
  std::string address;
  int64_t amount = 0;
};

struct WalletDepositRecord {
  uint64_t creatingTransactionId = WALLET_LEGACY_INVALID_INDEX;
  uint64_t spendingTransactionId = WALLET_LEGACY_INVALID_INDEX;  // none while not withdrawn
  uint32_t term = 0;  // blocks
  uint64_t amount = 0;
  uint64_t interest = 0;  // fixed when the record is made
  uint64_t height = 0;        // own deposits only; not stored
  uint64_t unlockHeight = 0;  // own deposits only (height + term); not stored
  bool locked = true;         // until the deposit's output is reported unlocked
};

// A message an outgoing transaction is to carry, encrypted for the address.
struct TransferMessage {
  std::string message;
  std::string address;
};

// The wallet's transactions that carry one payment id.
struct PaymentIdTransactions {
  crypto::Hash paymentId{};
  std::vector<WalletTransactionRecord> transactions;
};

}  // namespace cn
