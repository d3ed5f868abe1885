// IPv4 text forms, and TCP over loopback: echo across many connections,
// refused connects, resets, half-close, accept failures.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fiber_group.h"
#include "platform/interrupted_exception.h"
#include "platform/ipv4_address.h"
#include "platform/ipv4_resolver.h"
#include "platform/tcp_connection.h"
#include "platform/tcp_connector.h"
#include "platform/tcp_listener.h"
#include "platform/timer.h"
#include "support.h"

using namespace platform_system;
using namespace platform_test;
using namespace std::chrono_literals;

namespace {

// A write may take fewer bytes than offered, so the loop advances by what was taken until nothing
// is left. With size 0 it never calls write, which matters because a zero-length write would shut
// down the sending side.
void writeAll(TcpConnection& connection, const uint8_t* data, std::size_t size) {
  while (size != 0) {
    std::size_t written = connection.write(data, size);
    data += written;
    size -= written;
  }
}

// A connection to a listener on a free loopback port and its accepted end;
// connect makes the client's end.
std::pair<TcpConnection, TcpConnection> acceptedPair(Dispatcher& dispatcher,
                                                     const std::function<TcpConnection(uint16_t port)>& connect) {
  // The listener is local, so by the time the pair is returned nobody listens on the port any
  // more. Callers that reuse the port number afterwards must expect that.
  uint16_t port = 0;
  TcpListener listener = listenOnFreePort(dispatcher, port);
  TcpConnection accepted;
  FiberGroup group(dispatcher);
  // Accepting in a fiber of its own lets connect run in the caller's fiber meanwhile. The wait
  // below must come before the moves, since the fiber fills accepted through a reference.
  group.spawn([&] { accepted = listener.accept(); });
  TcpConnection client = connect(port);
  group.wait();
  return {std::move(client), std::move(accepted)};
}

// An empty result means nothing was thrown. Exceptions not derived from std::exception pass
// through to the caller.
std::string errorOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

}  // namespace

TEST(Ipv4Address, ParsesOnlyStrictDottedDecimal) {
  struct Row {
    const char* text;
    uint32_t value;
    const char* error;
  };
  // A null error marks text that must parse; the other rows name the exact message. The two
  // messages tell failures apart: "1.2.3" ends where a dot is due and is an invalid address, while
  // "1.2.3." has the dot but no number after it, so a value cannot be read.
  const Row rows[] = {
      {"127.0.0.1", 0x7F000001, nullptr},
      {"0.0.0.0", 0, nullptr},
      {"255.255.255.255", 0xFFFFFFFF, nullptr},
      {"10.1.2.3", 0x0A010203, nullptr},
      {"249.250.199.100", 0xF9FAC764, nullptr},
      {"1.2.3", 0, "Invalid Ipv4 address string"},
      {"1.2.3.", 0, "Unable to read value from string"},
      {"1.2.3.4.", 0, "Invalid Ipv4 address string"},
      {"1.2.3.4 ", 0, "Invalid Ipv4 address string"},
      {" 1.2.3.4", 0, "Unable to read value from string"},
      {"256.1.1.1", 0, "Unable to read value from string"},
      {"1.2.3.260", 0, "Unable to read value from string"},
      {"300.1.1.1", 0, "Unable to read value from string"},
      {"01.2.3.4", 0, "Unable to read value from string"},
      {"1..3.4", 0, "Unable to read value from string"},
      {"1234.1.1.1", 0, "Invalid Ipv4 address string"},
      {"", 0, "Unable to read value from string"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    if (row.error == nullptr) {
      EXPECT_EQ(Ipv4Address(std::string(row.text)).value(), row.value);
      // Only one spelling of each address is accepted, so printing the value must give back
      // exactly the text that was parsed.
      EXPECT_EQ(Ipv4Address(row.value).dottedText(), row.text);
    } else {
      EXPECT_EQ(errorOf([&] { Ipv4Address(std::string(row.text)); }), row.error);
    }
  }
}

TEST(Ipv4Address, ClassifiesLoopbackAndPrivateRanges) {
  EXPECT_TRUE(Ipv4Address("127.0.0.1").isLoopback());
  EXPECT_TRUE(Ipv4Address("127.255.0.9").isLoopback());
  EXPECT_FALSE(Ipv4Address("128.0.0.1").isLoopback());
  for (const char* text : {"10.1.2.3", "172.16.0.0", "172.31.255.255", "192.168.0.1"}) {
    EXPECT_TRUE(Ipv4Address(text).isPrivate()) << text;
  }
  for (const char* text : {"172.32.0.1", "172.15.255.255", "192.169.0.1", "11.0.0.1", "127.0.0.1"}) {
    EXPECT_FALSE(Ipv4Address(text).isPrivate()) << text;
  }
}

TEST(Ipv4Resolver, ResolvesANumericHostWithoutAQuery) {
  Dispatcher dispatcher;
  EXPECT_EQ(Ipv4Resolver(dispatcher).resolve("127.0.0.1").value(), 0x7F000001u);
}

TEST(Tcp, LoopbackEchoOverManyConnections) {
  Dispatcher dispatcher;
  uint16_t port = 0;
  TcpListener listener = listenOnFreePort(dispatcher, port);
  constexpr int kConnections = 100;
  constexpr std::size_t kBytes = 48 * 1024;

  FiberGroup server(dispatcher);
  server.spawn([&] {
    for (int i = 0; i < kConnections; ++i) {
      // The echo fiber outlives this loop iteration, so it shares ownership of the connection
      // through its captured pointer.
      auto connection = std::make_shared<TcpConnection>(listener.accept());
      // Echo fibers join the same group as the accept loop, so the one server.wait() at the end
      // covers them too.
      server.spawn([connection] {
        uint8_t buffer[3000];
        while (std::size_t count = connection->read(buffer, sizeof(buffer))) {
          writeAll(*connection, buffer, count);
        }
        // The client's end of stream ended the loop above; shutting down this side in turn lets
        // the client's read loop finish.
        connection->write(nullptr, 0);
      });
    }
  });

  int intact = 0;
  {
    FiberGroup clients(dispatcher);
    for (int c = 0; c < kConnections; ++c) {
      // c is captured by value because the loop variable moves on before the fiber is done with
      // it.
      clients.spawn([&, c] {
        TcpConnection connection = TcpConnector(dispatcher).connect(kLoopback, port);
        std::vector<uint8_t> sent(kBytes);
        for (std::size_t i = 0; i < kBytes; ++i) {
          // The start value differs per connection, so bytes delivered to the wrong one would show
          // up. Connection 5 sends 5, 12, 19 and so on, wrapping at 256.
          sent[i] = static_cast<uint8_t>(i * 7 + c);
        }
        // Sending and reading overlap, so the echo is drained while data still goes out. Writing
        // everything first could stall both ends once the socket buffers were full.
        FiberGroup writer(dispatcher);
        writer.spawn([&] {
          // Odd chunk sizes, so reads and writes never line up.
          for (std::size_t offset = 0; offset < kBytes; offset += 1777) {
            // 49152 bytes make 27 chunks of 1777 and a last one of 1173, which the minimum cuts to
            // size.
            writeAll(connection, sent.data() + offset, std::min<std::size_t>(1777, kBytes - offset));
          }
          connection.write(nullptr, 0);
        });
        std::vector<uint8_t> received;
        uint8_t buffer[4096];
        while (std::size_t count = connection.read(buffer, sizeof(buffer))) {
          received.insert(received.end(), buffer, buffer + count);
        }
        // The writer uses connection and sent by reference, so it must be done before this fiber's
        // locals go away.
        writer.wait();
        if (received == sent) {
          ++intact;
        }
      });
    }
    clients.wait();
  }
  server.wait();
  EXPECT_EQ(intact, kConnections);
}

TEST(Tcp, PeerAddressAndHalfClose) {
  Dispatcher dispatcher;
  uint16_t port = 0;
  auto [client, accepted] = acceptedPair(dispatcher, [&](uint16_t listening) {
    // acceptedPair picks the port itself, so the callback is where the test learns it for the
    // check below.
    port = listening;
    return TcpConnector(dispatcher).connect(kLoopback, listening);
  });

  auto [serverAddress, serverPort] = client.getPeerAddress();
  EXPECT_EQ(serverAddress.value(), 0x7F000001u);
  EXPECT_EQ(serverPort, port);
  EXPECT_TRUE(accepted.getPeerAddress().first.isLoopback());

  // A zero-length write shuts down the sending side only.
  EXPECT_EQ(client.write(nullptr, 0), 0u);
  uint8_t buffer[8];
  // Zero from read is the end of the client's stream. The reply that follows shows the opposite
  // direction still carries data.
  EXPECT_EQ(accepted.read(buffer, sizeof(buffer)), 0u);
  const uint8_t reply[] = {'o', 'k'};
  writeAll(accepted, reply, 2);
  EXPECT_EQ(client.read(buffer, sizeof(buffer)), 2u);
}

TEST(Tcp, ConnectFromAChosenSourceAddress) {
  Dispatcher dispatcher;
  uint16_t port = 0;
  auto [client, accepted] = acceptedPair(dispatcher, [&](uint16_t listening) {
    port = listening;
    return TcpConnector(dispatcher).connect(kLoopback, listening, Ipv4Address("127.0.3.7"));
  });
  EXPECT_EQ(accepted.getPeerAddress().first.value(), 0x7F000307u);
  // An address this machine does not have is refused at bind, the socket
  // closed (the listener is gone: bind fails first).
  int before = openDescriptorCount();
  // Both ends of the pair stay open across the two counts, so a difference could only come from
  // the failed attempt.
  EXPECT_EQ(errorOf([&] { TcpConnector(dispatcher).connect(kLoopback, port, Ipv4Address("192.0.2.1")); }),
            "TcpConnector::connect, bind failed, result=99, Cannot assign requested address");
  EXPECT_EQ(openDescriptorCount(), before);
}

TEST(Tcp, ListenerOnPortZeroTellsThePortTheSystemChose) {
  Dispatcher dispatcher;
  TcpListener listener(dispatcher, kLoopback, 0);
  uint16_t port = listener.getLocalPort();
  ASSERT_NE(port, 0);
  TcpConnection accepted;
  FiberGroup group(dispatcher);
  group.spawn([&] { accepted = listener.accept(); });
  TcpConnection client = TcpConnector(dispatcher).connect(kLoopback, port);
  group.wait();
  EXPECT_EQ(client.getPeerAddress().second, port);
}

TEST(Tcp, ConnectToAClosedPortGivesTheRealError) {
  Dispatcher dispatcher;
  uint16_t port = pickPort();  // nobody listens there now
  int before = openDescriptorCount();
  EXPECT_EQ(errorOf([&] { TcpConnector(dispatcher).connect(kLoopback, port); }),
            "TcpConnector::connect, connect failed, result=111, Connection refused");
  EXPECT_EQ(openDescriptorCount(), before);
}

TEST(Tcp, ListenerOnABusyPortNamesBind) {
  Dispatcher dispatcher;
  uint16_t port = 0;
  TcpListener first = listenOnFreePort(dispatcher, port);
  // The first listener must stay alive here, as it is what keeps the port busy.
  EXPECT_EQ(errorOf([&] { TcpListener second(dispatcher, kLoopback, port); }),
            "TcpListener::TcpListener, bind failed, result=98, Address already in use");
}

namespace {

// A signal handler writes this, hence the volatile sig_atomic_t.
volatile sig_atomic_t sigpipes = 0;

// With the limit set to this, the next new descriptor fails with EMFILE.
rlim_t lowestFreeDescriptor() {
  // dup returns the lowest unused number, and the limit is one above the highest number allowed.
  // With 0 to 8 open, dup gives 9, and a limit of 9 leaves no number for a new descriptor while
  // the open ones keep working.
  int probe = dup(0);
  close(probe);
  return static_cast<rlim_t>(probe);
}

// Runs the operation with a tight descriptor limit and returns its error
// text. The exception is looked at only after the limit is lifted: the
// sanitizer runtime needs descriptors of its own to check it.
std::string underLimit(const rlimit& tight, const rlimit& normal, const std::function<void()>& operation) {
  std::exception_ptr failure;
  setrlimit(RLIMIT_NOFILE, &tight);
  try {
    operation();
  } catch (...) {
    // Catching everything ensures the normal limit is restored whichever way the operation ends.
    failure = std::current_exception();
  }
  setrlimit(RLIMIT_NOFILE, &normal);
  return errorOf([&] {
    if (failure) {
      std::rethrow_exception(failure);
    }
  });
}

}  // namespace

TEST(Tcp, WritingToAResetPeerRaisesNoSigpipe) {
  Dispatcher dispatcher;
  struct sigaction counting = {};
  counting.sa_handler = [](int) { sigpipes = sigpipes + 1; };
  struct sigaction previous;
  sigaction(SIGPIPE, &counting, &previous);

  uint16_t port = 0;
  TcpListener listener = listenOnFreePort(dispatcher, port);
  // The kernel completes the connection from the listen queue, so this blocking connect returns
  // before accept is called and needs no fiber.
  int peer = rawConnect(port);
  TcpConnection accepted = listener.accept();
  // Close with a reset rather than an orderly shutdown.
  linger abortive = {1, 0};
  // Lingering switched on with a timeout of zero makes close discard the connection and send a
  // reset.
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
  close(peer);

  std::string error;
  std::vector<uint8_t> data(4096, 1);
  // The error may not show on the first write, so several are tried, stopping at the first
  // failure.
  for (int i = 0; i < 10 && error.empty(); ++i) {
    error = errorOf([&] { accepted.write(data.data(), data.size()); });
  }
  sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(sigpipes, 0);
  // rfind from position 0 is a prefix check. The error number is left open, since a reset can
  // surface as more than one error.
  EXPECT_EQ(error.rfind("TcpConnection::write, send failed, result=", 0), 0u) << error;
}

TEST(Tcp, AcceptFailuresBackOffInsteadOfSpinning) {
  Dispatcher dispatcher;
  uint16_t port = 0;
  TcpListener listener = listenOnFreePort(dispatcher, port);
  // Connected before the limit drops, so this connection is already queued when accept runs out of
  // descriptors.
  int peer = rawConnect(port);

  rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  // Only the soft limit is changed. The hard limit stays, so the process may raise the soft one
  // again without privileges.
  rlimit tight = limit;
  tight.rlim_cur = lowestFreeDescriptor();
  uint64_t start = dispatcher.currentTime();
  std::string error = underLimit(tight, limit, [&] { listener.accept(); });
  EXPECT_EQ(error, "TcpListener::accept, accept4 failed, result=24, Too many open files");
  // The failing accept holds its caller for the back-off before it throws, so a retry loop around
  // it cannot spin.
  EXPECT_GE(dispatcher.currentTime() - start, 100u);

  // The connection stayed queued; with descriptors back it is taken at once.
  TcpConnection accepted = listener.accept();

  // The back-off wait is interruptible like the accept itself.
  int second = rawConnect(port);
  std::string result;
  FiberGroup group(dispatcher);
  // The limit is worked out anew because accepted and second have taken descriptors since.
  tight.rlim_cur = lowestFreeDescriptor();
  // Set directly rather than through underLimit, as it has to hold while another fiber runs its
  // accept.
  setrlimit(RLIMIT_NOFILE, &tight);
  group.spawn([&] {
    try {
      listener.accept();
      result = "returned";
    } catch (const InterruptedException&) {
      result = "interrupted";
    } catch (const std::exception&) {
      result = "failed";
    }
  });
  dispatcher.yield();  // the accept failed and now waits out its back-off
  // Lifted before the interrupt, so the exception is raised and caught with descriptors available
  // again.
  setrlimit(RLIMIT_NOFILE, &limit);
  group.interrupt();
  group.wait();
  EXPECT_EQ(result, "interrupted");
  close(second);
  close(peer);
}
