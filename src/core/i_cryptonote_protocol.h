// How the core announces what it accepted: the protocol handler relays it to
// peers (from any thread; the handler hands the work to its dispatcher).
#pragma once

#include "protocol/p2p_messages.h"

namespace cn {

class i_cryptonote_protocol {
 public:
  virtual void relay_block(NOTIFY_NEW_BLOCK::request& arg) = 0;
  virtual void relay_transactions(NOTIFY_NEW_TRANSACTIONS::request& arg) = 0;

 protected:
  ~i_cryptonote_protocol() = default;
};

// Stands in while no protocol handler is set: relays nothing.
class cryptonote_protocol_stub : public i_cryptonote_protocol {
 public:
  void relay_block(NOTIFY_NEW_BLOCK::request&) override {}
  void relay_transactions(NOTIFY_NEW_TRANSACTIONS::request&) override {}
};

}  // namespace cn
