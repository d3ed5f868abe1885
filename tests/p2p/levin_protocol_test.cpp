// Levin framing over a loopback connection pair: the exact header bytes, the
// three kinds of message and how a reader classifies them, the body limits,
// a body buffer that grows only as bytes arrive, truncated streams and the
// blocking request-reply exchange.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "p2p/levin_protocol.h"
#include "p2p/p2p_network.h"
#include "p2p/p2p_protocol_definitions.h"
#include "p2p_support.h"
#include "platform/fiber_group.h"
#include "platform/fiber_task.h"
#include "platform/ipv4_address.h"
#include "platform/tcp_connector.h"
#include "platform/tcp_listener.h"

using namespace cn;
using namespace p2p_test;

namespace {

// Opens a real loopback TCP connection for each test and keeps both ends in one process, so that
// what one end writes can be checked on the other. Hand-built bytes go through header and
// sendBytes when a test needs a frame the writer would not produce; otherwise a LevinChannel wraps
// each end. Both ends share one dispatcher, so where one side may have to wait for the other, one
// of them runs in a FiberTask. A test joins that task with get() before it relies on what the task
// wrote.
class LevinTest : public ::testing::Test {
 protected:
  // The accept runs in its own fiber because the connect below needs this same dispatcher. The
  // fiber uses the local listener by reference, so get() has to finish before SetUp returns; the
  // accepted connection then outlives the listener.
  void SetUp() override {
    uint16_t port = 0;
    platform_system::TcpListener listener = platform_test::listenOnFreePort(dispatcher, port);
    platform_system::FiberTask<platform_system::TcpConnection> accepting(dispatcher, [&] { return listener.accept(); });
    client = platform_system::TcpConnector(dispatcher).connect(platform_system::Ipv4Address("127.0.0.1"), port);
    server = accepting.get();
  }

  // Takes its arguments in a different order from levinHeaderBytes, which wants the flags before
  // returnExpected and the code. Nothing ties size to a body, so a test can announce bytes it
  // never sends.
  std::string header(uint64_t size, uint8_t returnExpected, uint32_t command, int32_t code, uint32_t flags,
                     uint64_t signature = LEVIN_FRAME_SIGNATURE) {
    return levinHeaderBytes(size, command, flags, returnExpected, code, signature);
  }

  // A write may take fewer bytes than it was offered, so the loop goes on from where the last one
  // stopped.
  void sendBytes(platform_system::TcpConnection& connection, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      done += connection.write(reinterpret_cast<const uint8_t*>(bytes.data()) + done, bytes.size() - done);
    }
  }

  // Reports only the text of an exception. The bool from readFrame is dropped, so a caller cannot
  // tell a frame that was read from a stream that ended.
  std::string errorOfRead(uint64_t limit = LEVIN_MAX_BODY_SIZE) {
    LevinFrame frame;
    try {
      LevinChannel(server).readFrame(frame, limit);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  }

  // Declared before the connections, and so destroyed after them.
  platform_system::Dispatcher dispatcher;
  platform_system::TcpConnection client;
  platform_system::TcpConnection server;
};

}  // namespace

TEST_F(LevinTest, HeaderBytesArePinned) {
  // A request of command 1001 with a 10-byte body, as a peer sees it.
  const uint8_t expected[LEVIN_HEADER_SIZE] = {
      0x01, 0x21, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,  // signature
      0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // body size
      0x01,                                            // return expected
      0xe9, 0x03, 0x00, 0x00,                          // command 1001
      0x00, 0x00, 0x00, 0x00,                          // return code
      0x01, 0x00, 0x00, 0x00,                          // flags: request
      0x01, 0x00, 0x00, 0x00};                         // version
  LevinChannel(client).sendFrame(1001, BinaryArray(10, 0x55), true);
  uint8_t received[LEVIN_HEADER_SIZE + 10];
  // Reads the body along with the header, although only the header is compared, so that the reply
  // below starts at a frame boundary.
  ASSERT_TRUE(LevinChannel(server).readExact(received, sizeof(received)));
  EXPECT_EQ(0, std::memcmp(expected, received, LEVIN_HEADER_SIZE));

  // A reply carries the handler's code (here -6) and the response flag.
  LevinChannel(client).sendReply(1007, BinaryArray(), LEVIN_ERROR_UNKNOWN_COMMAND);
  uint8_t reply[LEVIN_HEADER_SIZE];
  ASSERT_TRUE(LevinChannel(server).readExact(reply, sizeof(reply)));
  LevinHeader decoded = LevinHeader::decode(reply);
  EXPECT_EQ(0u, decoded.bodySize);
  EXPECT_EQ(0, decoded.returnExpected);
  EXPECT_EQ(1007u, decoded.command);
  EXPECT_EQ(-6, decoded.returnCode);
  EXPECT_EQ(LEVIN_FLAG_RESPONSE, decoded.flags);
  // The code lies at offset 21, after signature (8), size (8), return expected (1) and command
  // (4). As a little-endian two's complement number, -6 is fa ff ff ff.
  EXPECT_EQ(std::string("\xfa\xff\xff\xff", 4), std::string(reinterpret_cast<char*>(reply) + 21, 4));
}

TEST_F(LevinTest, ReaderClassifiesFramesByTheirFlags) {
  struct Row {
    uint8_t returnExpected;
    uint32_t flags;
    bool isNotify;
    bool isResponse;
    bool needsReply;
  };
  // The two properties are independent: isNotify follows a zero return-expected byte, isResponse
  // the response flag. A reply therefore has both set, and code that looks for notifications must
  // rule out isResponse as well.
  const Row rows[] = {
      {1, LEVIN_FLAG_REQUEST, false, false, true},   // request
      {2, LEVIN_FLAG_REQUEST, false, false, true},   // any non-zero byte wants a reply
      {0, LEVIN_FLAG_REQUEST, true, false, false},   // notification
      {0, LEVIN_FLAG_RESPONSE, true, true, false},   // reply
      {0, 3, true, true, false},                     // both flag bits: a response
      {0, 0, true, false, false},                    // no flags: a notification
      {1, LEVIN_FLAG_RESPONSE, false, true, false},  // a response never needs a reply
  };
  for (const Row& row : rows) {
    sendBytes(client, header(3, row.returnExpected, 2002, 7, row.flags) + "abc");
    LevinFrame frame;
    ASSERT_TRUE(LevinChannel(server).readFrame(frame));
    EXPECT_EQ(2002u, frame.command);
    EXPECT_EQ(row.isNotify, frame.isNotify) << int(row.returnExpected) << "/" << row.flags;
    EXPECT_EQ(row.isResponse, frame.isResponse) << int(row.returnExpected) << "/" << row.flags;
    EXPECT_EQ(row.needsReply, frame.needsReply()) << int(row.returnExpected) << "/" << row.flags;
    EXPECT_EQ(7, frame.returnCode);
    EXPECT_EQ(std::string("abc"), std::string(frame.body.begin(), frame.body.end()));
  }

  // Each kind as the writer sends it.
  OutgoingMessage request{OutgoingMessage::Request, 1003, {}, 0};
  OutgoingMessage notify{OutgoingMessage::Notify, 2001, {1, 2}, 0};
  OutgoingMessage reply{OutgoingMessage::Reply, 1003, {9}, 1};
  for (const OutgoingMessage& message : {request, notify, reply}) LevinChannel(client).send(message);
  LevinFrame frame;
  ASSERT_TRUE(LevinChannel(server).readFrame(frame));
  EXPECT_TRUE(frame.needsReply());
  EXPECT_TRUE(frame.body.empty());  // a zero-length body is legal framing
  ASSERT_TRUE(LevinChannel(server).readFrame(frame));
  EXPECT_TRUE(frame.isNotify && !frame.isResponse);
  EXPECT_EQ(BinaryArray({1, 2}), frame.body);
  ASSERT_TRUE(LevinChannel(server).readFrame(frame));
  EXPECT_TRUE(frame.isResponse);
  EXPECT_EQ(1, frame.returnCode);
}

// Small frames go out whole; a large body goes from where it lies in slices,
// each one counted as written, and a reader counts what arrived. Both ends
// see the same bytes.
TEST_F(LevinTest, WritersAndReadersCountTheBytesAsTheyGo) {
  for (size_t size : {size_t(0), size_t(1000), size_t(5 * 1024 * 1024 + 7)}) {
    SCOPED_TRACE(size);
    OutgoingMessage message{OutgoingMessage::Notify, 2004, BinaryArray(size), 0};
    // Byte i is (31 * i + 7) mod 256: 7, 38, 69 and so on. The pattern repeats only after 256
    // bytes, so a body shifted by one byte does not compare equal.
    for (size_t i = 0; i < size; ++i) message.body[i] = static_cast<uint8_t>(i * 31 + 7);
    std::vector<uint64_t> writes;
    // Five megabytes can exceed what the socket buffers hold, so the writer needs a fiber of its
    // own while this one drains the other end.
    platform_system::FiberTask<void> writer(dispatcher, [&] {
      LevinChannel(client).send(message, [&](uint64_t bytes) { writes.push_back(bytes); });
    });
    LevinHeader header;
    ASSERT_TRUE(LevinChannel(server).readHeader(header));
    LevinFrame frame;
    uint64_t arrived = 0;
    ASSERT_TRUE(LevinChannel(server).readBody(header, frame, &arrived));
    writer.get();
    EXPECT_EQ(size, arrived);
    EXPECT_EQ(message.body, frame.body);
    uint64_t written = 0;
    for (uint64_t bytes : writes) written += bytes;
    // The callback's counts include the header: 33, 1033 and 5242920 bytes for the three sizes.
    EXPECT_EQ(LEVIN_HEADER_SIZE + size, written);
    EXPECT_EQ(size > 1024 * 1024 ? 7u : 1u, writes.size());  // the header, then five slices and the rest
  }
}

TEST_F(LevinTest, RefusesBadSignatureAndOversizedBodiesBeforeReadingThem) {
  sendBytes(client, header(0, 0, 2001, 0, 1, 0x0101010101012102ULL));
  EXPECT_EQ("Levin signature mismatch", errorOfRead());

  // No body byte follows these headers: the refusal comes from the header.
  sendBytes(client, header(LEVIN_MAX_BODY_SIZE + 1, 0, 2001, 0, 1));
  // This header came over the same connection as the bad signature, so that refusal must have
  // consumed exactly one header.
  EXPECT_EQ("Levin packet size is too big", errorOfRead());
  // The limit is inclusive: one byte more is refused here, while BodiesAtTheLimitsAreRead passes
  // with exactly the limit.
  sendBytes(client, header(P2P_PRE_HANDSHAKE_BODY_LIMIT + 1, 0, 2001, 0, 1));
  EXPECT_EQ("Levin packet size is too big", errorOfRead(P2P_PRE_HANDSHAKE_BODY_LIMIT));
}

TEST_F(LevinTest, BodiesAtTheLimitsAreRead) {
  struct Row {
    uint64_t size;
    uint64_t limit;
  };
  for (const Row& row : {Row{P2P_PRE_HANDSHAKE_BODY_LIMIT, P2P_PRE_HANDSHAKE_BODY_LIMIT},
                         Row{LEVIN_MAX_BODY_SIZE, LEVIN_MAX_BODY_SIZE}}) {
    std::string body(row.size, '\x5a');
    // The end bytes differ from the filling, so a body that lost or gained a byte at either end
    // shows up.
    body[0] = '\x01';
    body.back() = '\x02';
    platform_system::FiberTask<void> writer(dispatcher, [&] { sendBytes(client, header(row.size, 0, 2004, 0, 1) + body); });
    LevinFrame frame;
    ASSERT_TRUE(LevinChannel(server).readFrame(frame, row.limit));
    ASSERT_EQ(row.size, frame.body.size());
    EXPECT_EQ(1, frame.body.front());
    EXPECT_EQ(2, frame.body.back());
    // The writer uses body and row by reference and must finish before this round ends.
    writer.get();
  }
}

TEST_F(LevinTest, BodyBufferGrowsOnlyWithTheBytesThatArrived) {
  LevinFrame frame;
  // Starts as true, so the false expected below can only come from the reader.
  bool result = true;
  platform_system::FiberTask<void> reader(dispatcher, [&] { result = LevinChannel(server).readFrame(frame); });
  // The header claims the largest body; only 1000 bytes come.
  sendBytes(client, header(LEVIN_MAX_BODY_SIZE, 0, 2004, 0, 1) + std::string(1000, 'x'));
  // Lets the reader fiber take the 1000 bytes and wait for more; its frame is then inspected in
  // mid-read.
  sleepFor(dispatcher, 50ms);
  EXPECT_LE(frame.body.capacity(), 64u * 1024);
  client = platform_system::TcpConnection();  // the peer goes away mid-body
  reader.get();
  EXPECT_FALSE(result);
  // The 1000 bytes that did arrive are not left behind as a partial body.
  EXPECT_TRUE(frame.body.empty());
}

TEST_F(LevinTest, StreamEndsAreFalseNotErrors) {
  // 20 of the 33 header bytes, then the close.
  sendBytes(client, header(5, 0, 2001, 0, 1).substr(0, 20));
  // Without the close the reader would go on waiting for the other 13 bytes.
  client = platform_system::TcpConnection();
  LevinFrame frame;
  EXPECT_FALSE(LevinChannel(server).readFrame(frame));
}

TEST_F(LevinTest, InvokeTakesOnlyAReply) {
  COMMAND_PING::request request;
  struct Row {
    const char* what;
    std::function<void(LevinChannel&)> answer;
    bool expected;
  };
  COMMAND_PING::response pong;
  pong.status = "OK";
  pong.peer_id = 42;
  // The notification and the request carry the same decodable body as the good reply, so only
  // their kind can make invoke fail. The last row is a proper reply whose body is at fault.
  const Row rows[] = {
      {"reply", [&](LevinChannel& peer) { peer.sendReply(1003, LevinChannel::encode(pong), 1); }, true},
      {"notification", [&](LevinChannel& peer) { peer.sendFrame(1003, LevinChannel::encode(pong), false); }, false},
      {"request", [&](LevinChannel& peer) { peer.sendFrame(1003, LevinChannel::encode(pong), true); }, false},
      {"reply that does not decode", [&](LevinChannel& peer) { peer.sendReply(1003, BinaryArray{1, 2, 3}, 1); },
       false},
  };
  for (const Row& row : rows) {
    // invoke waits for its answer, so the peer has to run beside it. A failed ASSERT in here
    // leaves only this lambda, not the test.
    platform_system::FiberTask<void> peer(dispatcher, [&] {
      LevinFrame frame;
      LevinChannel channel(server);
      ASSERT_TRUE(channel.readFrame(frame));
      EXPECT_TRUE(frame.needsReply());
      row.answer(channel);
    });
    COMMAND_PING::response response;
    // All rows share one connection: a refused answer must still be consumed whole, or the next
    // row would start inside it.
    EXPECT_EQ(row.expected, LevinChannel(client).invoke(1003, request, response)) << row.what;
    if (row.expected) {
      EXPECT_EQ("OK", response.status);
      EXPECT_EQ(42u, response.peer_id);
    }
    peer.get();
  }

  // Comes last because it gives up the server end. The request is read before the close, since
  // closing a TCP socket with unread data can reset the connection instead of ending it in order.
  platform_system::FiberTask<void> closer(dispatcher, [&] {
    LevinFrame frame;
    LevinChannel(server).readFrame(frame);
    server = platform_system::TcpConnection();
  });
  COMMAND_PING::response response;
  EXPECT_FALSE(LevinChannel(client).invoke(1003, request, response));
  closer.get();
}
