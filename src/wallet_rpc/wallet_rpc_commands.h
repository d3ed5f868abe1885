// Request and response records of the wallet's JSON-RPC methods, one class
// per method. Requests are read from "params" (an absent key keeps the
// default below), responses written as "result"; the key names, their order
// and their widths are the interface other programs are written against.
// Amounts are unsigned atomic units; hashes, keys and payment ids travel as
// hexadecimal text.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "serialization/i_serializer.h"
#include "serialization/serialization_overloads.h"

namespace tools {
namespace wallet_rpc {

using cn::ISerializer;

// Serves as request and response alike: serialize names no key, so params sent to such a method
// are left unread and its result carries no fields.
struct EMPTY_STRUCT {
  void serialize(ISerializer&) {}
};

struct COMMAND_RPC_CREATE_INTEGRATED {
  struct request {
    std::string payment_id;
    std::string address;
    // Both are needed; an empty one (given) makes an empty answer.
    bool hasPaymentId = false;
    bool hasAddress = false;

    void serialize(ISerializer& s) {
      // The return value of s() tells whether the key was present. The string alone cannot: a
      // payment_id of "" and a missing one both leave it empty, but only the first sets the flag.
      hasPaymentId = s(payment_id, "payment_id");
      hasAddress = s(address, "address");
    }
  };
  struct response {
    std::string integrated_address;

    void serialize(ISerializer& s) { s(integrated_address, "integrated_address"); }
  };
};

struct COMMAND_RPC_GETBALANCE {
  using request = EMPTY_STRUCT;
  // Nothing here derives one of the four amounts from another, so the code that fills the response
  // must set each. One left unset goes out as 0 and reads like a real balance.
  struct response {
    uint64_t locked_amount = 0;
    uint64_t available_balance = 0;
    uint64_t balance = 0;
    uint64_t unlocked_balance = 0;

    void serialize(ISerializer& s) {
      s(locked_amount, "locked_amount");
      s(available_balance, "available_balance");
      s(balance, "balance");
      s(unlocked_balance, "unlocked_balance");
    }
  };
};

// Used as an element of the transfer request's list. No presence flags are kept, so a destination
// without an amount looks the same as one with amount 0.
struct transfer_destination {
  uint64_t amount = 0;
  std::string address;
  std::string message;

  void serialize(ISerializer& s) {
    s(amount, "amount");
    s(address, "address");
    s(message, "message");
  }
};

struct transfer_message {
  std::string address;
  std::string message;

  void serialize(ISerializer& s) {
    s(address, "address");
    s(message, "message");
  }
};

struct COMMAND_RPC_TRANSFER {
  struct request {
    std::vector<transfer_destination> destinations;
    // Without a flag, a missing fee and an explicit 0 reach the handler as the same value.
    uint64_t fee = 0;
    uint64_t mixin = 0;
    // A send with an unintended ring size cannot be undone, so the caller
    // must name it.
    bool hasMixin = false;
    uint64_t unlock_time = 0;
    std::string payment_id;
    // Each message names its own address, so this list need not match destinations in length or
    // order.
    std::vector<transfer_message> messages;
    uint64_t ttl = 0;

    void serialize(ISerializer& s) {
      s(destinations, "destinations");
      s(fee, "fee");
      // With "mixin": 0 the value is 0 and the flag true; without the key the value is still 0 but
      // the flag false. Test the flag, not the number.
      hasMixin = s(mixin, "mixin");
      s(unlock_time, "unlock_time");
      s(payment_id, "payment_id");
      s(messages, "messages");
      s(ttl, "ttl");
    }
  };
  // COMMAND_RPC_OPTIMIZE answers with this same type, so a key added or renamed here changes both
  // methods.
  struct response {
    std::string tx_hash;
    std::string tx_secret_key;

    void serialize(ISerializer& s) {
      s(tx_hash, "tx_hash");
      s(tx_secret_key, "tx_secret_key");
    }
  };
};

// "store" and "reset".
struct COMMAND_RPC_STORE {
  using request = EMPTY_STRUCT;
  using response = EMPTY_STRUCT;
};

struct message_entry {
  std::string tx_hash;
  uint64_t tx_id = 0;
  // Heights are 32 bits wide here but 64 in payment_entry and transfer_entry, so a wider value
  // must fit before it is stored.
  uint32_t block_height = 0;
  uint64_t timestamp = 0;
  std::vector<std::string> messages;

  void serialize(ISerializer& s) {
    s(tx_hash, "tx_hash");
    s(tx_id, "tx_id");
    s(block_height, "block_height");
    s(timestamp, "timestamp");
    s(messages, "messages");
  }
};

struct COMMAND_RPC_GET_MESSAGES {
  struct request {
    uint64_t first_tx_id = 0;
    // A request without the key asks for up to 4294967295 entries, in effect no limit. Work out
    // the end of the range in 64 bits: 1 + 4294967295 is 4294967296, which would wrap to 0 in 32.
    uint32_t tx_limit = std::numeric_limits<uint32_t>::max();

    void serialize(ISerializer& s) {
      s(first_tx_id, "first_tx_id");
      s(tx_limit, "tx_limit");
    }
  };
  struct response {
    // Filled separately from tx_messages; the serializer does not take it from the list's length.
    uint64_t total_tx_count = 0;
    std::vector<message_entry> tx_messages;

    void serialize(ISerializer& s) {
      s(total_tx_count, "total_tx_count");
      s(tx_messages, "tx_messages");
    }
  };
};

struct payment_entry {
  std::string tx_hash;
  uint64_t amount = 0;
  uint64_t block_height = 0;
  uint64_t unlock_time = 0;

  void serialize(ISerializer& s) {
    s(tx_hash, "tx_hash");
    s(amount, "amount");
    s(block_height, "block_height");
    s(unlock_time, "unlock_time");
  }
};

struct COMMAND_RPC_GET_PAYMENTS {
  struct request {
    std::string payment_id;

    void serialize(ISerializer& s) { s(payment_id, "payment_id"); }
  };
  struct response {
    std::vector<payment_entry> payments;

    void serialize(ISerializer& s) { s(payments, "payments"); }
  };
};

// The key names are in camel case, unlike the snake case of payment_entry, so the two records
// cannot share a serialize even where their fields correspond.
struct transfer_entry {
  uint64_t time = 0;
  bool output = false;
  std::string transactionHash;
  // Unsigned, so a negative net amount must be turned into its magnitude first: -5 assigned here
  // would go out as 18446744073709551611.
  uint64_t amount = 0;
  uint64_t fee = 0;
  std::string paymentId;
  std::string address;
  uint64_t blockIndex = 0;
  uint64_t unlockTime = 0;

  void serialize(ISerializer& s) {
    s(time, "time");
    s(output, "output");
    s(transactionHash, "transactionHash");
    s(amount, "amount");
    s(fee, "fee");
    s(paymentId, "paymentId");
    s(address, "address");
    s(blockIndex, "blockIndex");
    s(unlockTime, "unlockTime");
  }
};

struct COMMAND_RPC_GET_TRANSFERS {
  using request = EMPTY_STRUCT;
  // The request has no fields, so a caller cannot ask for a range or page of this list.
  struct response {
    std::vector<transfer_entry> transfers;

    void serialize(ISerializer& s) { s(transfers, "transfers"); }
  };
};

struct COMMAND_RPC_GET_HEIGHT {
  using request = EMPTY_STRUCT;
  struct response {
    uint64_t height = 0;

    void serialize(ISerializer& s) { s(height, "height"); }
  };
};

struct COMMAND_RPC_GET_OUTPUTS {
  using request = EMPTY_STRUCT;
  struct response {
    uint64_t num_unlocked_outputs = 0;

    void serialize(ISerializer& s) { s(num_unlocked_outputs, "num_unlocked_outputs"); }
  };
};

struct COMMAND_RPC_GET_TX_PROOF {
  // All three values are kept as plain text and a missing one stays empty; decoding and checking
  // them is left to the handler.
  struct request {
    std::string tx_hash;
    std::string dest_address;
    std::string tx_key;

    void serialize(ISerializer& s) {
      s(tx_hash, "tx_hash");
      s(dest_address, "dest_address");
      s(tx_key, "tx_key");
    }
  };
  struct response {
    std::string signature;

    void serialize(ISerializer& s) { s(signature, "signature"); }
  };
};

struct COMMAND_RPC_GET_RESERVE_PROOF {
  struct request {
    // A missing amount and an explicit 0 cannot be told apart after reading.
    uint64_t amount = 0;
    std::string message;

    void serialize(ISerializer& s) {
      s(amount, "amount");
      s(message, "message");
    }
  };
  struct response {
    std::string signature;

    void serialize(ISerializer& s) { s(signature, "signature"); }
  };
};

struct COMMAND_RPC_OPTIMIZE {
  using request = EMPTY_STRUCT;
  using response = COMMAND_RPC_TRANSFER::response;
};

struct COMMAND_RPC_ESTIMATE_FUSION {
  struct request {
    uint64_t threshold = 0;
    bool hasThreshold = false;

    // The flag separates a threshold of 0 that was asked for from one not given, since both leave
    // the value 0.
    void serialize(ISerializer& s) { hasThreshold = s(threshold, "threshold"); }
  };
  struct response {
    uint64_t fusion_ready_count = 0;

    void serialize(ISerializer& s) { s(fusion_ready_count, "fusion_ready_count"); }
  };
};

struct COMMAND_RPC_SEND_FUSION {
  struct request {
    // Unlike the transfer request, this one keeps no flag for mixin: leaving it out is the same as
    // sending 0. Only threshold records its presence.
    uint64_t mixin = 0;
    uint64_t threshold = 0;
    bool hasThreshold = false;
    uint64_t unlock_time = 0;

    void serialize(ISerializer& s) {
      s(mixin, "mixin");
      hasThreshold = s(threshold, "threshold");
      s(unlock_time, "unlock_time");
    }
  };
  // Carries the hash alone, without the tx_secret_key of the transfer response, so the two types
  // are not interchangeable.
  struct response {
    std::string tx_hash;

    void serialize(ISerializer& s) { s(tx_hash, "tx_hash"); }
  };
};

}  // namespace wallet_rpc
}  // namespace tools
