// Hostile bodies read as every node-server payload and relay notification:
// only a false from decode may come of them, and whatever decodes must
// encode to a document that decodes to the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "p2p/levin_protocol.h"
#include "p2p/p2p_protocol_definitions.h"
#include "protocol/p2p_messages.h"

namespace {

template <typename T>
void roundTrip(const cn::BinaryArray& body) {
  T value;
  if (!cn::LevinChannel::decode(body, value)) return;
  cn::BinaryArray first = cn::LevinChannel::encode(value);
  T again;
  if (!cn::LevinChannel::decode(first, again)) std::abort();
  if (cn::LevinChannel::encode(again) != first) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  cn::BinaryArray body(data + 1, data + size);
  switch (data[0] % 14) {
    case 0: roundTrip<cn::COMMAND_HANDSHAKE::request>(body); break;
    case 1: roundTrip<cn::COMMAND_HANDSHAKE::response>(body); break;
    case 2: roundTrip<cn::COMMAND_TIMED_SYNC::request>(body); break;
    case 3: roundTrip<cn::COMMAND_TIMED_SYNC::response>(body); break;
    case 4: roundTrip<cn::COMMAND_PING::response>(body); break;
    case 5: roundTrip<cn::COMMAND_GET_STAT_INFO::request>(body); break;
    case 6: roundTrip<cn::COMMAND_GET_STAT_INFO::response>(body); break;
    case 7: roundTrip<cn::COMMAND_GET_NETWORK_STATE::response>(body); break;
    case 8: roundTrip<cn::NOTIFY_NEW_BLOCK::request>(body); break;
    case 9: roundTrip<cn::NOTIFY_NEW_TRANSACTIONS::request>(body); break;
    case 10: roundTrip<cn::NOTIFY_REQUEST_GET_OBJECTS::request>(body); break;
    case 11: roundTrip<cn::NOTIFY_RESPONSE_GET_OBJECTS::request>(body); break;
    case 12: roundTrip<cn::NOTIFY_RESPONSE_CHAIN_ENTRY::request>(body); break;
    default: roundTrip<cn::NOTIFY_REQUEST_CHAIN::request>(body); break;
  }
  return 0;
}
