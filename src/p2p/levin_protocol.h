// Levin framing: every message between two nodes is a 33-byte header
// followed by a body, the body a key-value binary document.
//
// A LevinChannel borrows one TCP connection and keeps no state, so a reader
// fiber and a writer fiber may each use a channel over the same connection
// at once. readFrame reports the peer's close as false and throws
// std::runtime_error on a header it cannot accept; writes throw whatever
// the connection throws. The body buffer grows as bytes arrive, never from
// the size a header announces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "common/memory_input_stream.h"
#include "common/vector_output_stream.h"
#include "currency/core_types.h"
#include "platform/dispatcher.h"
#include "platform/tcp_connection.h"
#include "platform/worker_call.h"
#include "serialization/kv_binary_input_stream_serializer.h"
#include "serialization/kv_binary_output_stream_serializer.h"

namespace cn {

constexpr uint64_t LEVIN_FRAME_SIGNATURE = 0x0101010101012101ULL;
// A decimal hundred million, not a power of two.
constexpr uint64_t LEVIN_MAX_BODY_SIZE = 100000000;
constexpr uint32_t LEVIN_FLAG_REQUEST = 1;
constexpr uint32_t LEVIN_FLAG_RESPONSE = 2;
constexpr uint32_t LEVIN_FRAME_VERSION = 1;
constexpr size_t LEVIN_HEADER_SIZE = 33;
// The return code of a reply to a request no handler took.
constexpr int32_t LEVIN_ERROR_UNKNOWN_COMMAND = -6;

struct LevinHeader {
  uint64_t signature = LEVIN_FRAME_SIGNATURE;
  uint64_t bodySize = 0;
  uint8_t returnExpected = 0;
  uint32_t command = 0;
  int32_t returnCode = 0;
  uint32_t flags = 0;
  uint32_t version = LEVIN_FRAME_VERSION;

  // The 33 wire bytes, every integer little-endian.
  void encode(uint8_t* out) const;
  static LevinHeader decode(const uint8_t* in);
};

struct LevinFrame {
  uint32_t command = 0;
  bool isNotify = false;    // the header's returnExpected byte was 0
  bool isResponse = false;  // the flags carry LEVIN_FLAG_RESPONSE
  int32_t returnCode = 0;   // only meaningful on a response
  BinaryArray body;

  bool needsReply() const { return !isNotify && !isResponse; }
};

// An element of a connection's write queue.
struct OutgoingMessage {
  enum Kind : uint32_t { Request = 0, Reply = 1, Notify = 2 };

  Kind kind = Notify;
  uint32_t command = 0;
  BinaryArray body;
  int32_t returnCode = 0;  // Reply only
};

class LevinChannel {
 public:
  explicit LevinChannel(platform_system::TcpConnection& connection) : m_connection(connection) {}

  // False when the stream ended before a whole frame arrived. Throws "Levin
  // signature mismatch" and, for a body above maxBodySize, "Levin packet
  // size is too big" before any body byte is read.
  bool readFrame(LevinFrame& frame, uint64_t maxBodySize = LEVIN_MAX_BODY_SIZE);
  // readFrame in two steps, for a reader that decides between them whether
  // and when the body may come: the header (false at the end of the stream;
  // throws "Levin signature mismatch"), then its body into frame (false when
  // the stream ends first, frame.body then empty). arrived, when given,
  // counts the body's bytes as they come.
  bool readHeader(LevinHeader& header);
  bool readBody(const LevinHeader& header, LevinFrame& frame, uint64_t* arrived = nullptr);
  bool readExact(uint8_t* buffer, size_t size, uint64_t* arrived = nullptr);

  // Hears of the bytes of a frame as they are written.
  using WriteProgress = std::function<void(uint64_t bytes)>;

  void sendFrame(uint32_t command, const BinaryArray& body, bool returnExpected);
  void sendReply(uint32_t command, const BinaryArray& body, int32_t returnCode);
  void send(const OutgoingMessage& message, const WriteProgress& wrote = WriteProgress());

  template <typename T>
  static BinaryArray encode(const T& value) {
    KVBinaryOutputStreamSerializer writer;
    serialize(const_cast<T&>(value), writer);
    BinaryArray body;
    common::VectorOutputStream stream(body);
    writer.dump(stream);
    return body;
  }

  // False on any malformed document; absent keys leave fields as they were.
  template <typename T>
  static bool decode(const BinaryArray& body, T& value) {
    return loadFromBinaryKeyValue(value, body.data(), body.size());
  }

  // decode for a fiber of the dispatcher: a large body is decoded on a
  // worker thread, so the other connections are served meanwhile.
  template <typename T>
  static bool decode(platform_system::Dispatcher& dispatcher, const BinaryArray& body, T& value) {
    bool decoded = false;
    platform_system::runOnWorkerWhenLarge(dispatcher, body.size(), [&] { decoded = decode(body, value); });
    return decoded;
  }

  // Sends a request and takes the first response frame on the connection as
  // its reply; false when none arrives, the first frame is not a response,
  // or its body does not decode.
  template <typename Request, typename Response>
  bool invoke(uint32_t command, const Request& request, Response& response,
              uint64_t maxReplySize = LEVIN_MAX_BODY_SIZE) {
    sendFrame(command, encode(request), true);
    LevinFrame frame;
    if (!readFrame(frame, maxReplySize) || !frame.isResponse) {
      return false;
    }
    return decode(frame.body, response);
  }

 private:
  void writeMessage(const LevinHeader& header, const BinaryArray& body, const WriteProgress& wrote);
  void writeAll(const uint8_t* data, size_t size, const WriteProgress& wrote);

  platform_system::TcpConnection& m_connection;
};

// The exception text of a body that does not decode as the command's payload.
std::string loadFailureText(uint32_t command);

}  // namespace cn
