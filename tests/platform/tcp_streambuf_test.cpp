// The stream buffer over a connection: batching of writes in 1024 bytes,
// end of stream on close and on interruption, and a destructor that sends
// what is buffered but never waits on a peer that does not read.
#include <gtest/gtest.h>

#include <chrono>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/fiber_group.h"
#include "platform/interrupted_exception.h"
#include "platform/tcp_connection.h"
#include "platform/tcp_connector.h"
#include "platform/tcp_listener.h"
#include "platform/tcp_streambuf.h"
#include "platform/timer.h"
#include "support.h"

using namespace platform_system;
using namespace platform_test;
using namespace std::chrono_literals;

namespace {

struct Pair {
  Dispatcher dispatcher;
  uint16_t port = 0;
  TcpListener listener;
  TcpConnection server;
  TcpConnection client;

  Pair() : listener(listenOnFreePort(dispatcher, port)) {
    FiberGroup accepting(dispatcher);
    accepting.spawn([this] { server = listener.accept(); });
    client = TcpConnector(dispatcher).connect(kLoopback, port);
    accepting.wait();
  }

  // Everything the server side can read before the client's 'finish' mark.
  std::size_t pendingOnServer() {
    std::size_t total = 0;
    FiberGroup reader(dispatcher);
    reader.spawn([&] {
      uint8_t buffer[4096];
      for (;;) {
        total += server.read(buffer, sizeof(buffer));
      }
    });
    Timer(dispatcher).sleep(20ms);
    reader.interrupt();
    reader.wait();
    return total;
  }
};

}  // namespace

TEST(TcpStreambuf, SendsOnlyFullPutAreasUntilFlushed) {
  Pair pair;
  TcpStreambuf buffer(pair.client);
  std::ostream out(&buffer);
  out << std::string(1024, 'a');
  EXPECT_EQ(pair.pendingOnServer(), 0u);  // exactly full: nothing sent yet
  out << 'b';
  EXPECT_EQ(pair.pendingOnServer(), 1024u);  // the 1025th character sends the first 1024
  out << std::string(10, 'c');
  out.flush();
  EXPECT_TRUE(out.good());
  EXPECT_EQ(pair.pendingOnServer(), 11u);
}

TEST(TcpStreambuf, ReadsToEndOfStreamWhenThePeerCloses) {
  Pair pair;
  const std::string text = "line one\nline two\n";
  pair.client.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  pair.client = TcpConnection();
  TcpStreambuf buffer(pair.server);
  std::istream in(&buffer);
  std::string first;
  std::string second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(first, "line one");
  EXPECT_EQ(second, "line two");
  EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
  EXPECT_TRUE(in.eof());
}

TEST(TcpStreambuf, InterruptedReadLooksLikeEndOfStream) {
  Pair pair;
  bool sawEof = false;
  FiberGroup group(pair.dispatcher);
  group.spawn([&] {
    TcpStreambuf buffer(pair.server);
    std::istream in(&buffer);
    sawEof = in.peek() == std::char_traits<char>::eof() && in.eof();
  });
  pair.dispatcher.yield();
  group.interrupt();
  group.wait();
  EXPECT_TRUE(sawEof);
}

TEST(TcpStreambuf, FailedWriteSetsBadbitWithoutThrowing) {
  Pair pair;
  pair.server = TcpConnection();
  TcpStreambuf buffer(pair.client);
  std::ostream out(&buffer);
  // Writes to a closed peer fail once the reset comes back.
  for (int i = 0; i < 20 && out.good(); ++i) {
    out << std::string(5000, 'x');
    out.flush();
    Timer(pair.dispatcher).sleep(1ms);
  }
  EXPECT_TRUE(out.bad());
}

TEST(TcpStreambuf, DestructorSendsBufferedDataButNeverWaits) {
  Pair pair;
  {
    TcpStreambuf buffer(pair.client);
    std::ostream out(&buffer);
    out << "tail";
  }
  EXPECT_EQ(pair.pendingOnServer(), 4u);

  // Fill every socket buffer towards a peer that does not read, until a
  // write blocks; then a stream with buffered data must still go away.
  std::vector<uint8_t> chunk(1 << 20);
  FiberGroup filler(pair.dispatcher);
  filler.spawn([&] {
    try {
      for (;;) {
        pair.client.write(chunk.data(), chunk.size());
      }
    } catch (const InterruptedException&) {
    }
  });
  Timer(pair.dispatcher).sleep(50ms);
  filler.interrupt();
  filler.wait();
  {
    TcpStreambuf buffer(pair.client);
    std::ostream out(&buffer);
    out << "never read";
  }
  SUCCEED();
}
