// The functional tests' hostile peer, run as a co-process: it holds any
// number of P2P connections to a daemon, each from a loopback source address
// of the test's choosing (the node caps connections per address), and sends
// whatever the test asks for: a handshake of any network and claimed chain,
// any command, notification or reply built from the node's own message
// structures, raw bytes, frames cut short. It reports what comes back:
// frames, and the end of the stream.
//
// One command per line on standard input, one answer line on standard
// output: "ok ..." or "error <reason>"; the reading commands may also answer
// "closed" (the node ended the stream or reset it; "closed reset" for a
// reset) or "timeout". Connections are named by the test; <ms> is a time in
// milliseconds. JSON below is one line of the message's structure, every
// byte string in it (ids, blobs, texts alike) written as hex.
//
//   connect <name> <source ip> <host> <port> [rcvbuf=<bytes>]
//                                                bound to the source address first;
//        rcvbuf sets the socket's receive buffer (a peer that reads little)
//   close <name>                                 closes this side
//   handshake <name> [key=value ...] [wait=<ms>] -> ok <return code> <response JSON>
//        keys: network=<32 hex> (default the testnet's), peer_id=<n> (random),
//        version=<n> (1), port=<n> (0), local_time=<n> (now), height=<n> (1),
//        top=<64 hex> (the testnet genesis id). Frames before the reply are
//        kept for read.
//   send <name> <request|notify|reply> <command> [code=<n>] hex <hex>
//   send <name> <request|notify|reply> <command> [code=<n>] json <JSON>
//   send <name> <request|notify|reply> <command> [code=<n>] tiny <shape> <size>
//                                                the body as given, or the
//        command's structure (a reply carries its response) encoded, or a
//        document of exactly <size> bytes of the tiniest values (see below);
//        code is a reply's return code (default 1)
//   fill <name> <count> <ms>                     up to count filler bytes, as
//        many as the socket takes within the time -> ok <bytes sent>
//   flood <name> <seconds> <kind>:<command>:<shape>:<size> ...
//        the frames back to back, in turn, for the time; a connection the
//        node closes is made again from its source address and handshaked
//        (default keys) -> ok <frames> <bytes> <reconnects>
//   raw <name> <hex>                             bytes as they are (a header
//        from "header" with fewer body bytes than it announces is a cut frame)
//   read <name> <ms>                             the next frame
//        -> ok <request|notify|reply> <command> <return code> <body size> <body hex, "-" when empty>
//   expect <name> <command> <ms>                 frames until one of the command
//        (the others dropped) -> as read
//   watch <name> <ms>                            every frame for the time, or
//        until the end of the stream -> ok <open|closed> <frames> <kind:command,...>
//        (the last field "-" when none came)
//   barrage <seconds> <ms> <read|noread> <names>=<kind>:<command>:<body hex> ...
//        every ms, one frame on each named connection (names comma-separated),
//        never waiting: a frame the socket does not take whole now waits for the
//        next turn and the turn's frame is skipped. With read, whatever the node
//        sends is read and dropped (the connection's frames are lost then);
//        with noread nothing is read -> ok <frames sent> <frames skipped> <bytes
//        read> <connections the node closed>
//   chain <count> [pad=<bytes>]                  blocks on the pre-mined start up
//        to count blocks in all (genesis included), filler blocks whose miner
//        transaction's extra is padded to about pad bytes, at difficulty 1
//        -> ok <count> <top id hex>
//   serve <name>[:<rate>][@<ms>][,...] <idle ms> [rate=<bytes per second>] [objects=<bytes>]
//        the chain above to the node on the connections (each from ms on,
//        when given; until then nothing of it is read): chain requests and
//        objects requests answered from it, timed syncs and pings replied to,
//        everything written at most at the connection's rate (none: as fast
//        as the node takes it), objects answers padded to the given size by
//        a member no reader asks for; until on each connection nothing was
//        asked for the idle time after the last answer went out, or the node
//        closed it -> ok <open|closed> <chain answers> <objects answers>
//        <blocks sent> <bytes sent> <the connections the node closed, "-" when none>
//   chainblock <height>                          -> ok <blob hex> of the chain's block
//   closed <name>,...                            what has arrived on each is dropped
//        -> ok <those the node closed, comma-separated; "-" when none>
//   trickle <names> <command> <size> <bytes per second> <seconds>
//        on each named connection one notification announcing size bytes,
//        then filler bytes at the rate (each connection), until every frame
//        is sent or closed by the node, or the time is up
//        -> ok <bytes sent> <connections the node closed>
//   encode <command> <request|response> <JSON>   -> ok <body hex>
//   decode <command> <request|response> <hex>    -> ok <JSON>
//   header <request|notify|reply> <command> <body size> [code=<n>] [signature=<16 hex>]
//                                                -> ok <33 header bytes as hex>
//   block <prev id hex> [height=<n>] [major=<n>] [minor=<n>] [timestamp=<n>] [nonce=<n>]
//        a block of no transactions whose miner transaction pays nobody
//                                                -> ok <blob hex> <id hex>
//   pow <block blob hex> <count>                 hashes the block's proof of work
//        count times here -> ok <CPU microseconds per hash> (what one costs
//        in this build, to read a node's CPU time against)
//   quit
// Commands 1001 to 1006 and 2001 to 2008 have structures; any other command
// takes a hex body only. Shapes of tiny documents: strings:<member> and
// objects:<member>, one array of empty strings or empty objects under the
// member; members, distinct members of one int8 each; blocks, a "blocks"
// list of entries whose "txs" lists hold empty strings.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <deque>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/string_tools.h"
#include "crypto/random.h"
#include "currency/format_utils.h"
#include "p2p/levin_protocol.h"
#include "p2p/p2p_network.h"
#include "p2p/p2p_protocol_definitions.h"
#include "protocol/p2p_messages.h"
#include "serialization/json_input_value_serializer.h"
#include "serialization/json_output_stream_serializer.h"
#include "test_chain.h"

namespace {

using Clock = std::chrono::steady_clock;

// Text fields carry bytes on the wire, so in JSON they are hex like blobs.
class HexJsonInput : public cn::JsonInputValueSerializer {
 public:
  explicit HexJsonInput(common::JsonValue&& value) : cn::JsonInputValueSerializer(std::move(value)) {}
  bool value(std::string& text, common::StringView name) override { return blob(text, name); }
  using cn::JsonInputValueSerializer::value;
};

class HexJsonOutput : public cn::JsonOutputStreamSerializer {
 public:
  bool value(std::string& text, common::StringView name) override { return blob(text, name); }
  using cn::JsonOutputStreamSerializer::value;
};

template <typename T>
cn::BinaryArray encodeFromJson(const std::string& json) {
  T value;
  HexJsonInput input(common::JsonValue::parse(json));
  serialize(value, input);
  return cn::LevinChannel::encode(value);
}

template <typename T>
std::string decodeToJson(const cn::BinaryArray& body) {
  T value;
  if (!cn::LevinChannel::decode(body, value)) throw std::runtime_error("the body does not decode");
  HexJsonOutput output;
  serialize(value, output);
  return output.getValue().toString();
}

// The structure of a command: a request (or notification) or a response.
template <typename Visitor>
auto withStructure(uint32_t command, bool response, Visitor&& visit) {
  using namespace cn;
  switch (command) {
    case COMMAND_HANDSHAKE::ID:
      return response ? visit(COMMAND_HANDSHAKE::response()) : visit(COMMAND_HANDSHAKE::request());
    case COMMAND_TIMED_SYNC::ID:
      return response ? visit(COMMAND_TIMED_SYNC::response()) : visit(COMMAND_TIMED_SYNC::request());
    case COMMAND_PING::ID:
      return response ? visit(COMMAND_PING::response()) : visit(COMMAND_PING::request());
    case COMMAND_GET_STAT_INFO::ID:
      return response ? visit(COMMAND_GET_STAT_INFO::response()) : visit(COMMAND_GET_STAT_INFO::request());
    case COMMAND_GET_NETWORK_STATE::ID:
      return response ? visit(COMMAND_GET_NETWORK_STATE::response()) : visit(COMMAND_GET_NETWORK_STATE::request());
    case COMMAND_GET_PEER_ID::ID:
      return response ? visit(COMMAND_GET_PEER_ID::response()) : visit(COMMAND_GET_PEER_ID::request());
    case NOTIFY_NEW_BLOCK::ID:
      return visit(NOTIFY_NEW_BLOCK::request());
    case NOTIFY_NEW_TRANSACTIONS::ID:
      return visit(NOTIFY_NEW_TRANSACTIONS::request());
    case NOTIFY_REQUEST_GET_OBJECTS::ID:
      return visit(NOTIFY_REQUEST_GET_OBJECTS::request());
    case NOTIFY_RESPONSE_GET_OBJECTS::ID:
      return visit(NOTIFY_RESPONSE_GET_OBJECTS::request());
    case NOTIFY_REQUEST_CHAIN::ID:
      return visit(NOTIFY_REQUEST_CHAIN::request());
    case NOTIFY_RESPONSE_CHAIN_ENTRY::ID:
      return visit(NOTIFY_RESPONSE_CHAIN_ENTRY::request());
    case NOTIFY_REQUEST_TX_POOL::ID:
      return visit(NOTIFY_REQUEST_TX_POOL::request());
    default:
      throw std::runtime_error("command " + std::to_string(command) + " has no structure here");
  }
}

cn::BinaryArray encodeJson(uint32_t command, bool response, const std::string& json) {
  return withStructure(command, response, [&](auto structure) { return encodeFromJson<decltype(structure)>(json); });
}

std::string decodeJson(uint32_t command, bool response, const cn::BinaryArray& body) {
  return withStructure(command, response, [&](auto structure) { return decodeToJson<decltype(structure)>(body); });
}

cn::BinaryArray fromHex(const std::string& text) {
  cn::BinaryArray bytes;
  if (!common::tryFromHex(text, bytes)) throw std::runtime_error("not hexadecimal");
  return bytes;
}

void appendSize(cn::BinaryArray& out, uint64_t value) {
  uint64_t packed = value << 2 | 3;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(packed >> (8 * i)));
}

void appendName(cn::BinaryArray& out, const std::string& name, uint8_t type) {
  out.push_back(static_cast<uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(type);
}

// A key-value document of exactly size bytes (at least 64) of the shape.
cn::BinaryArray tinyDocument(const std::string& shape, uint64_t size) {
  if (size < 64) throw std::runtime_error("a tiny document takes at least 64 bytes");
  cn::BinaryArray out = {0x01, 0x11, 0x01, 0x01, 0x01, 0x01, 0x02, 0x01, 0x01};
  size_t colon = shape.find(':');
  std::string kind = shape.substr(0, colon);
  std::string member = colon == std::string::npos ? "junk" : shape.substr(colon + 1);
  out.reserve(static_cast<size_t>(size));
  if (kind == "strings" || kind == "objects") {
    appendSize(out, 1);
    appendName(out, member, kind == "strings" ? 0x8a : 0x8c);
    uint64_t count = size - out.size() - 8;
    appendSize(out, count);
    out.resize(static_cast<size_t>(size), 0);
  } else if (kind == "members") {
    // Names of 4 bytes, then one last member that pads to the size.
    uint64_t count = (size - out.size() - 8 - 16) / 7;
    appendSize(out, count + 1);
    for (uint64_t i = 0; i < count; ++i) {
      std::string name(4, '\0');
      for (int b = 0; b < 4; ++b) name[b] = static_cast<char>(i >> (8 * b));
      appendName(out, name, 0x04);
      out.push_back(1);
    }
    appendName(out, "pad", 0x0a);
    uint64_t left = size - out.size() - 8;
    appendSize(out, left);
    out.resize(static_cast<size_t>(size), 'p');
  } else if (kind == "blocks") {
    // Entries of 4 KiB: {"txs": [empty strings]}; the last one takes the rest.
    const uint64_t entry = 4096;
    uint64_t room = size - out.size() - 1 - 8 - 8;
    uint64_t entries = std::max<uint64_t>(1, room / entry);
    appendSize(out, 1);
    appendName(out, "blocks", 0x8c);
    appendSize(out, entries);
    for (uint64_t i = 0; i < entries; ++i) {
      uint64_t left = size - out.size();
      uint64_t bytes = i + 1 == entries ? left : entry;
      out.push_back(0x04);  // one member
      appendName(out, "txs", 0x8a);
      uint64_t count = bytes - 1 - 5 - 8;
      appendSize(out, count);
      out.resize(out.size() + static_cast<size_t>(count), 0);
    }
  } else {
    throw std::runtime_error("no tiny shape " + shape);
  }
  if (out.size() != size) throw std::runtime_error("the shape does not fit " + std::to_string(size) + " bytes");
  return out;
}

// The document grown to size bytes by one more member that no reader asks
// for; as it is when it is that large already.
cn::BinaryArray padDocument(const cn::BinaryArray& document, size_t size) {
  const size_t head = 9;  // signature and version
  if (document.size() <= head || size < document.size() + 32) return document;
  size_t width = size_t(1) << (document[head] & 3);
  uint64_t count = 0;
  for (size_t i = 0; i < width; ++i) count |= static_cast<uint64_t>(document[head + i]) << (8 * i);
  cn::BinaryArray out(document.begin(), document.begin() + head);
  appendSize(out, (count >> 2) + 1);
  out.insert(out.end(), document.begin() + static_cast<std::ptrdiff_t>(head + width), document.end());
  appendName(out, "pad", 0x0a);
  appendSize(out, size - out.size() - 8);
  out.resize(size, 'p');
  return out;
}

template <typename Pod>
Pod podFromHex(const std::string& text) {
  Pod value;
  if (!common::podFromHex(text, value)) throw std::runtime_error("not " + std::to_string(sizeof(Pod)) + " bytes of hex");
  return value;
}

uint64_t number(const std::string& text) {
  size_t used = 0;
  uint64_t value = std::stoull(text, &used, 0);
  if (used != text.size()) throw std::runtime_error("not a number: " + text);
  return value;
}

// key=value words after the fixed ones.
std::map<std::string, std::string> options(std::istringstream& words) {
  std::map<std::string, std::string> found;
  std::string word;
  while (words >> word) {
    size_t equals = word.find('=');
    if (equals == std::string::npos) throw std::runtime_error("expected key=value, got " + word);
    found[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return found;
}

std::string rest(std::istringstream& words) {
  std::string text;
  std::getline(words >> std::ws, text);
  return text;
}

cn::NetworkId testnetId() {
  cn::NetworkId id = cn::P2P_NETWORK_ID;
  id.data[0] += 1;  // as the daemon does with --testnet
  return id;
}

struct Frame {
  cn::LevinHeader header;
  cn::BinaryArray body;
};

std::string kindOf(const cn::LevinHeader& header) {
  if ((header.flags & cn::LEVIN_FLAG_RESPONSE) != 0) return "reply";
  return header.returnExpected != 0 ? "request" : "notify";
}

enum class Got { Frame, Closed, Reset, Timeout };

class Connection {
 public:
  Connection(const std::string& source, const std::string& host, uint16_t port, int receiveBuffer = 0)
      : source(source), host(host), port(port) {
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_socket < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    try {
      // Before connect, so the window offered to the node is small from the start.
      if (receiveBuffer > 0) ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
      sockaddr_in local{};
      local.sin_family = AF_INET;
      if (::inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1) throw std::runtime_error("bad source address");
      if (::bind(m_socket, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
      }
      sockaddr_in remote{};
      remote.sin_family = AF_INET;
      remote.sin_port = htons(port);
      if (::inet_pton(AF_INET, host.c_str(), &remote.sin_addr) != 1) throw std::runtime_error("bad host address");
      // A node that stops reading must not hang the test: a send gives up.
      timeval sendLimit{20, 0};
      ::setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof(sendLimit));
      if (::connect(m_socket, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
        throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
      }
    } catch (...) {
      ::close(m_socket);
      throw;
    }
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { ::close(m_socket); }

  void write(const cn::BinaryArray& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t count = ::send(m_socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (count < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error(std::string("send: ") + std::strerror(errno));
      }
      done += static_cast<size_t>(count);
    }
  }

  void writeFrame(const cn::LevinHeader& header, const cn::BinaryArray& body) {
    cn::BinaryArray bytes(cn::LEVIN_HEADER_SIZE);
    header.encode(bytes.data());
    bytes.insert(bytes.end(), body.begin(), body.end());
    write(bytes);
  }

  // The next frame, from those kept first.
  Got next(Frame& frame, Clock::time_point deadline) {
    if (!m_kept.empty()) {
      frame = std::move(m_kept.front());
      m_kept.pop_front();
      return Got::Frame;
    }
    for (;;) {
      if (m_buffer.size() >= cn::LEVIN_HEADER_SIZE) {
        cn::LevinHeader header = cn::LevinHeader::decode(m_buffer.data());
        if (header.signature != cn::LEVIN_FRAME_SIGNATURE) throw std::runtime_error("the node sent no Levin frame");
        if (header.bodySize > cn::LEVIN_MAX_BODY_SIZE) throw std::runtime_error("the node announced a huge body");
        size_t whole = cn::LEVIN_HEADER_SIZE + static_cast<size_t>(header.bodySize);
        if (m_buffer.size() >= whole) {
          frame.header = header;
          frame.body.assign(m_buffer.begin() + cn::LEVIN_HEADER_SIZE, m_buffer.begin() + whole);
          m_buffer.erase(m_buffer.begin(), m_buffer.begin() + whole);
          return Got::Frame;
        }
      }
      if (m_ended != Got::Frame) return m_ended;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return Got::Timeout;
      pollfd watched{m_socket, POLLIN, 0};
      int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left, 1000)));
      if (ready < 0 && errno != EINTR) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
      if (ready <= 0) continue;
      uint8_t chunk[65536];
      ssize_t count = ::recv(m_socket, chunk, sizeof(chunk), 0);
      if (count > 0) {
        m_buffer.insert(m_buffer.end(), chunk, chunk + count);
      } else if (count == 0) {
        m_ended = Got::Closed;
      } else if (errno != EINTR && errno != EAGAIN) {
        m_ended = Got::Reset;
      }
    }
  }

  void keep(Frame&& frame) { m_kept.push_back(std::move(frame)); }

  // Reads and drops what has arrived; false once the stream has ended.
  bool discardAvailable(uint64_t& bytes) {
    uint8_t chunk[65536];
    while (m_ended == Got::Frame) {
      ssize_t count = ::recv(m_socket, chunk, sizeof(chunk), MSG_DONTWAIT);
      if (count > 0) {
        bytes += static_cast<uint64_t>(count);
      } else if (count == 0) {
        m_ended = Got::Closed;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        break;
      } else if (errno != EINTR) {
        m_ended = Got::Reset;
      }
    }
    return m_ended == Got::Frame;
  }

  // Without waiting, as much of the bytes from offset as the socket takes
  // (at most limit); false when the node reset the connection.
  bool writeSome(const cn::BinaryArray& bytes, size_t& offset, size_t limit) {
    while (offset < bytes.size() && limit > 0) {
      size_t piece = std::min(bytes.size() - offset, limit);
      ssize_t sent = ::send(m_socket, bytes.data() + offset, piece, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        return false;
      }
      offset += static_cast<size_t>(sent);
      limit -= static_cast<size_t>(sent);
    }
    return true;
  }

  bool ended() const { return m_ended != Got::Frame; }
  int socket() const { return m_socket; }

  // Takes in what has arrived, without waiting, for next to find.
  void receiveAvailable() {
    uint8_t chunk[65536];
    while (m_ended == Got::Frame) {
      ssize_t count = ::recv(m_socket, chunk, sizeof(chunk), MSG_DONTWAIT);
      if (count > 0) {
        m_buffer.insert(m_buffer.end(), chunk, chunk + count);
      } else if (count == 0) {
        m_ended = Got::Closed;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        break;
      } else if (errno != EINTR) {
        m_ended = Got::Reset;
      }
    }
  }

  // Filler bytes, as many as the socket takes within the time.
  uint64_t fill(uint64_t count, Clock::time_point deadline) {
    static const std::vector<uint8_t> filler(65536, 'x');
    uint64_t done = 0;
    while (done < count) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd watched{m_socket, POLLOUT, 0};
      if (left <= 0 || ::poll(&watched, 1, static_cast<int>(left)) <= 0) break;
      size_t piece = static_cast<size_t>(std::min<uint64_t>(count - done, filler.size()));
      ssize_t sent = ::send(m_socket, filler.data(), piece, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        throw std::runtime_error(std::string("send: ") + std::strerror(errno));
      }
      done += static_cast<uint64_t>(sent);
    }
    return done;
  }

  // Takes in what the node sent so far; false once the stream has ended.
  bool drain() {
    Frame frame;
    while (next(frame, Clock::now()) == Got::Frame) {
    }
    m_kept.clear();
    return m_ended == Got::Frame;
  }

  const std::string source;
  const std::string host;
  const uint16_t port;

 private:
  int m_socket = -1;
  cn::BinaryArray m_buffer;
  std::deque<Frame> m_kept;
  Got m_ended = Got::Frame;  // Frame while the stream is open
};

std::string endText(Got got) {
  switch (got) {
    case Got::Closed:
      return "closed";
    case Got::Reset:
      return "closed reset";
    default:
      return "timeout";
  }
}

std::string frameText(const Frame& frame) {
  return "ok " + kindOf(frame.header) + " " + std::to_string(frame.header.command) + " " +
         std::to_string(frame.header.returnCode) + " " + std::to_string(frame.body.size()) + " " +
         (frame.body.empty() ? std::string("-") : common::toHex(frame.body));
}

cn::LevinHeader headerFor(const std::string& kind, uint32_t command, uint64_t bodySize, int32_t code) {
  cn::LevinHeader header;
  header.command = command;
  header.bodySize = bodySize;
  if (kind == "request") {
    header.returnExpected = 1;
    header.flags = cn::LEVIN_FLAG_REQUEST;
  } else if (kind == "notify") {
    header.flags = cn::LEVIN_FLAG_REQUEST;
  } else if (kind == "reply") {
    header.flags = cn::LEVIN_FLAG_RESPONSE;
    header.returnCode = code;
  } else {
    throw std::runtime_error("a frame is a request, notify or reply, not " + kind);
  }
  return header;
}

class HostilePeer {
 public:
  std::string handle(const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "connect") {
      std::string name, source, host;
      uint32_t port = 0;
      if (!(words >> name >> source >> host >> port) || port == 0 || port > 0xFFFF) {
        throw std::runtime_error("usage: connect <name> <source ip> <host> <port> [rcvbuf=<bytes>]");
      }
      auto given = options(words);
      int receiveBuffer = given.count("rcvbuf") ? static_cast<int>(number(given["rcvbuf"])) : 0;
      m_connections.erase(name);
      m_connections[name] = std::make_unique<Connection>(source, host, static_cast<uint16_t>(port), receiveBuffer);
      return "ok";
    }
    if (command == "close") {
      m_connections.erase(nameOf(words));
      return "ok";
    }
    if (command == "handshake") return handshake(words);
    if (command == "send") {
      Connection& connection = named(words);
      std::string kind, form;
      uint32_t id = 0;
      if (!(words >> kind >> id >> form)) throw std::runtime_error("usage: send <name> <kind> <command> [code=<n>] hex|json <body>");
      int32_t code = 1;
      if (form.rfind("code=", 0) == 0) {
        code = static_cast<int32_t>(std::stoll(form.substr(5)));
        words >> form;
      }
      cn::BinaryArray body;
      if (form == "hex") {
        std::string hex;
        words >> hex;
        body = hex == "-" ? cn::BinaryArray() : fromHex(hex);
      } else if (form == "json") {
        body = encodeJson(id, kind == "reply", rest(words));
      } else if (form == "tiny") {
        std::string shape;
        uint64_t size = 0;
        if (!(words >> shape >> size)) throw std::runtime_error("usage: ... tiny <shape> <size>");
        body = tinyDocument(shape, size);
      } else {
        throw std::runtime_error("the body is hex or json, not " + form);
      }
      connection.writeFrame(headerFor(kind, id, body.size(), code), body);
      return "ok";
    }
    if (command == "fill") {
      Connection& connection = named(words);
      uint64_t count = 0, ms = 0;
      if (!(words >> count >> ms)) throw std::runtime_error("usage: fill <name> <count> <ms>");
      return "ok " + std::to_string(connection.fill(count, Clock::now() + std::chrono::milliseconds(ms)));
    }
    if (command == "flood") return flood(words);
    if (command == "barrage") return barrage(words);
    if (command == "chain") return chain(words);
    if (command == "serve") return serve(words);
    if (command == "chainblock") return chainBlock(words);
    if (command == "closed") {
      std::string names, name, closed;
      words >> names;
      std::istringstream list(names);
      while (std::getline(list, name, ',')) {
        auto found = m_connections.find(name);
        if (found == m_connections.end()) throw std::runtime_error("no connection " + name);
        uint64_t ignored = 0;
        if (!found->second->discardAvailable(ignored)) closed += (closed.empty() ? "" : ",") + name;
      }
      return "ok " + (closed.empty() ? std::string("-") : closed);
    }
    if (command == "trickle") return trickle(words);
    if (command == "raw") {
      Connection& connection = named(words);
      std::string hex;
      words >> hex;
      connection.write(fromHex(hex));
      return "ok";
    }
    if (command == "read" || command == "expect") {
      Connection& connection = named(words);
      uint32_t wanted = 0;
      uint64_t ms = 0;
      if (command == "expect" && !(words >> wanted)) throw std::runtime_error("usage: expect <name> <command> <ms>");
      if (!(words >> ms)) throw std::runtime_error("usage: " + command + " <name> ... <ms>");
      auto deadline = Clock::now() + std::chrono::milliseconds(ms);
      for (;;) {
        Frame frame;
        Got got = connection.next(frame, deadline);
        if (got != Got::Frame) return endText(got);
        if (command == "read" || frame.header.command == wanted) return frameText(frame);
      }
    }
    if (command == "watch") {
      Connection& connection = named(words);
      uint64_t ms = 0;
      if (!(words >> ms)) throw std::runtime_error("usage: watch <name> <ms>");
      auto deadline = Clock::now() + std::chrono::milliseconds(ms);
      std::string seen;
      size_t count = 0;
      for (;;) {
        Frame frame;
        Got got = connection.next(frame, deadline);
        if (got != Got::Frame) {
          return std::string("ok ") + (got == Got::Timeout ? "open " : "closed ") + std::to_string(count) + " " +
                 (seen.empty() ? std::string("-") : seen);
        }
        seen += (seen.empty() ? "" : ",") + kindOf(frame.header) + ":" + std::to_string(frame.header.command);
        ++count;
      }
    }
    if (command == "encode" || command == "decode") {
      uint32_t id = 0;
      std::string which;
      if (!(words >> id >> which) || (which != "request" && which != "response")) {
        throw std::runtime_error("usage: " + command + " <command> <request|response> <body>");
      }
      if (command == "encode") return "ok " + common::toHex(encodeJson(id, which == "response", rest(words)));
      std::string hex;
      words >> hex;
      return "ok " + decodeJson(id, which == "response", hex == "-" ? cn::BinaryArray() : fromHex(hex));
    }
    if (command == "header") {
      std::string kind;
      uint32_t id = 0;
      uint64_t size = 0;
      if (!(words >> kind >> id >> size)) throw std::runtime_error("usage: header <kind> <command> <body size>");
      auto given = options(words);
      cn::LevinHeader header = headerFor(kind, id, size, given.count("code") ? static_cast<int32_t>(std::stoll(given["code"])) : 1);
      if (given.count("signature")) {
        cn::BinaryArray bytes = fromHex(given["signature"]);
        if (bytes.size() != 8) throw std::runtime_error("a signature is 8 bytes");
        header.signature = 0;
        for (size_t i = 0; i < 8; ++i) header.signature |= static_cast<uint64_t>(bytes[i]) << (8 * i);
      }
      cn::BinaryArray bytes(cn::LEVIN_HEADER_SIZE);
      header.encode(bytes.data());
      return "ok " + common::toHex(bytes);
    }
    if (command == "block") return block(words);
    if (command == "pow") {
      std::string hex;
      uint64_t count = 0;
      if (!(words >> hex >> count) || count == 0) throw std::runtime_error("usage: pow <block blob hex> <count>");
      cn::Block block;
      if (!cn::fromBinaryArray(block, fromHex(hex))) throw std::runtime_error("not a block");
      crypto::SlowHashContext context;
      crypto::Hash hash;
      std::clock_t start = std::clock();
      for (uint64_t i = 0; i < count; ++i) {
        if (!cn::getBlockPowHash(context, block, hash)) throw std::runtime_error("the block has no proof-of-work hash");
      }
      double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
      return "ok " + std::to_string(static_cast<uint64_t>(seconds * 1e6 / static_cast<double>(count)));
    }
    throw std::runtime_error("unknown command " + command);
  }

 private:
  static std::string nameOf(std::istringstream& words) {
    std::string name;
    if (!(words >> name)) throw std::runtime_error("name a connection");
    return name;
  }

  Connection& named(std::istringstream& words) {
    std::string name = nameOf(words);
    auto found = m_connections.find(name);
    if (found == m_connections.end()) throw std::runtime_error("no connection " + name);
    return *found->second;
  }

  struct FloodFrame {
    cn::LevinHeader header;
    cn::BinaryArray body;
  };

  std::string flood(std::istringstream& words) {
    std::string name = nameOf(words);
    uint64_t seconds = 0;
    if (!(words >> seconds)) throw std::runtime_error("usage: flood <name> <seconds> <kind>:<command>:<shape>:<size> ...");
    std::vector<FloodFrame> frames;
    std::string spec;
    while (words >> spec) {
      std::vector<std::string> parts;
      std::istringstream fields(spec);
      std::string part;
      while (std::getline(fields, part, ':')) parts.push_back(part);
      if (parts.size() == 5) {  // a shape with its member
        parts[2] += ":" + parts[3];
        parts.erase(parts.begin() + 3);
      }
      if (parts.size() != 4) throw std::runtime_error("a flood frame is <kind>:<command>:<shape>:<size>, not " + spec);
      FloodFrame frame;
      frame.body = tinyDocument(parts[2], number(parts[3]));
      frame.header = headerFor(parts[0], static_cast<uint32_t>(number(parts[1])), frame.body.size(), 1);
      frames.push_back(std::move(frame));
    }
    if (frames.empty()) throw std::runtime_error("a flood needs frames");
    auto end = Clock::now() + std::chrono::seconds(seconds);
    uint64_t sent = 0, bytes = 0, reconnects = 0;
    for (size_t next = 0; Clock::now() < end; next = (next + 1) % frames.size()) {
      auto found = m_connections.find(name);
      if (found == m_connections.end()) throw std::runtime_error("no connection " + name);
      Connection& connection = *found->second;
      bool open = connection.drain();
      if (open) {
        try {
          connection.writeFrame(frames[next].header, frames[next].body);
          ++sent;
          bytes += frames[next].body.size();
          continue;
        } catch (const std::runtime_error&) {
        }
      }
      // Closed by the node: again from the same address, handshaked.
      std::string source = connection.source, host = connection.host;
      uint16_t port = connection.port;
      m_connections.erase(found);
      m_connections[name] = std::make_unique<Connection>(source, host, port);
      std::istringstream none;
      std::string answer = handshakeOn(*m_connections[name], none);
      if (answer.rfind("ok", 0) != 0) throw std::runtime_error("the handshake after a close failed: " + answer);
      ++reconnects;
    }
    return "ok " + std::to_string(sent) + " " + std::to_string(bytes) + " " + std::to_string(reconnects);
  }

  struct BarrageTarget {
    Connection* connection;
    const cn::BinaryArray* frame;
    size_t offset;  // of the frame being sent; its size when none is
    bool open;
  };

  std::string barrage(std::istringstream& words) {
    uint64_t seconds = 0, ms = 0;
    std::string mode;
    if (!(words >> seconds >> ms >> mode) || ms == 0 || (mode != "read" && mode != "noread")) {
      throw std::runtime_error("usage: barrage <seconds> <ms> <read|noread> <names>=<kind>:<command>:<hex> ...");
    }
    std::deque<cn::BinaryArray> frames;
    std::vector<BarrageTarget> targets;
    std::string group;
    while (words >> group) {
      size_t equals = group.find('=');
      std::vector<std::string> parts;
      std::istringstream fields(equals == std::string::npos ? std::string() : group.substr(equals + 1));
      std::string part;
      while (std::getline(fields, part, ':')) parts.push_back(part);
      if (parts.size() != 3) throw std::runtime_error("a barrage group is <names>=<kind>:<command>:<hex>, not " + group);
      cn::BinaryArray body = parts[2] == "-" ? cn::BinaryArray() : fromHex(parts[2]);
      cn::BinaryArray bytes(cn::LEVIN_HEADER_SIZE);
      headerFor(parts[0], static_cast<uint32_t>(number(parts[1])), body.size(), 1).encode(bytes.data());
      bytes.insert(bytes.end(), body.begin(), body.end());
      frames.push_back(std::move(bytes));
      std::istringstream names(group.substr(0, equals));
      std::string name;
      while (std::getline(names, name, ',')) {
        auto found = m_connections.find(name);
        if (found == m_connections.end()) throw std::runtime_error("no connection " + name);
        targets.push_back(BarrageTarget{found->second.get(), &frames.back(), frames.back().size(), true});
      }
    }
    if (targets.empty()) throw std::runtime_error("a barrage needs connections");
    uint64_t sent = 0, skipped = 0, received = 0;
    auto end = Clock::now() + std::chrono::seconds(seconds);
    for (auto turn = Clock::now(); turn < end; turn += std::chrono::milliseconds(ms)) {
      for (BarrageTarget& target : targets) {
        if (!target.open) continue;
        if (mode == "read" && !target.connection->discardAvailable(received)) {
          target.open = false;
          continue;
        }
        if (target.offset < target.frame->size()) {
          ++skipped;
        } else {
          target.offset = 0;
          ++sent;
        }
        if (!target.connection->writeSome(*target.frame, target.offset, target.frame->size())) target.open = false;
      }
      std::this_thread::sleep_until(turn + std::chrono::milliseconds(ms));
    }
    uint64_t closed = 0;
    for (BarrageTarget& target : targets) {
      uint64_t ignored = 0;
      if (!target.open || !target.connection->discardAvailable(mode == "read" ? received : ignored)) ++closed;
    }
    return "ok " + std::to_string(sent) + " " + std::to_string(skipped) + " " + std::to_string(received) + " " +
           std::to_string(closed);
  }

  struct Trickled {
    Connection* connection;
    size_t offset = 0;  // of the frame
    double credit = 0;
    bool open = true;
  };

  std::string trickle(std::istringstream& words) {
    std::string names;
    uint32_t id = 0;
    uint64_t size = 0, seconds = 0;
    double rate = 0;
    if (!(words >> names >> id >> size >> rate >> seconds) || rate <= 0) {
      throw std::runtime_error("usage: trickle <names> <command> <size> <bytes per second> <seconds>");
    }
    cn::BinaryArray frame(cn::LEVIN_HEADER_SIZE);
    headerFor("notify", id, size, 1).encode(frame.data());
    frame.resize(cn::LEVIN_HEADER_SIZE + static_cast<size_t>(size), 'x');
    std::vector<Trickled> trickled;
    std::istringstream list(names);
    std::string name;
    while (std::getline(list, name, ',')) {
      auto found = m_connections.find(name);
      if (found == m_connections.end()) throw std::runtime_error("no connection " + name);
      trickled.push_back(Trickled{found->second.get()});
    }
    uint64_t sent = 0;
    size_t left = trickled.size();
    auto end = Clock::now() + std::chrono::seconds(seconds);
    auto paced = Clock::now();
    for (auto turn = paced; turn < end && left > 0; turn += std::chrono::milliseconds(10)) {
      std::this_thread::sleep_until(turn);
      auto now = Clock::now();
      double earned = rate * std::chrono::duration<double>(now - paced).count();
      paced = now;
      for (Trickled& one : trickled) {
        uint64_t ignored = 0;
        if (!one.open || one.offset == frame.size()) continue;
        if (!one.connection->discardAvailable(ignored)) {
          one.open = false;
          --left;
          continue;
        }
        // The header goes at once, the body at the rate.
        one.credit = std::min(one.credit + earned, 4096.0);
        size_t headerLeft = one.offset < cn::LEVIN_HEADER_SIZE ? cn::LEVIN_HEADER_SIZE - one.offset : 0;
        size_t before = one.offset;
        if (!one.connection->writeSome(frame, one.offset, headerLeft + static_cast<size_t>(one.credit))) {
          one.open = false;
          --left;
          continue;
        }
        size_t written = one.offset - before;
        one.credit -= static_cast<double>(written > headerLeft ? written - headerLeft : 0);
        sent += written;
        if (one.offset == frame.size()) --left;
      }
    }
    size_t closed = 0;
    for (const Trickled& one : trickled) {
      if (!one.open) ++closed;
    }
    return "ok " + std::to_string(sent) + " " + std::to_string(closed);
  }

  // The chain "chain" built: blobs by height, heights by id.
  struct ServedChain {
    std::vector<std::string> blobs;
    std::vector<crypto::Hash> ids;
    std::map<crypto::Hash, uint32_t> heights;
  };

  std::string chain(std::istringstream& words) {
    uint64_t count = 0;
    if (!(words >> count)) throw std::runtime_error("usage: chain <count> [pad=<bytes>]");
    auto given = options(words);
    uint64_t pad = given.count("pad") ? number(given["pad"]) : 0;
    // Within the size that earns the full reward, so the filler's reward holds.
    if (pad > 95000) throw std::runtime_error("pad at most 95000 bytes");
    qova_test::TestChain built = qova_test::TestChain::load(qova_test::testCurrency(true),
                                                            qova_test::fixturePath("testnet_chain_easy.bin"));
    qova_test::BlockOptions blockOptions;
    blockOptions.fillerMinerTransaction = true;
    blockOptions.searchNonce = false;  // difficulty 1 takes any nonce
    while (built.blockCount() < count) {
      qova_test::ChainBlock next = built.buildBlock({}, blockOptions);
      if (next.difficulty > 1) throw std::runtime_error("the chain's difficulty rose above 1");
      cn::Block block = next.block;
      size_t size = cn::toBinaryArray(block).size();
      // Bytes of no extra field's tag, which readers skip one at a time.
      if (pad > size) block.miner_tx.extra.insert(block.miner_tx.extra.end(), pad - size, 0xFF);
      built.append(block, {});
    }
    m_chain = ServedChain();
    for (const qova_test::ChainBlock& entry : built.blocks()) {
      cn::BinaryArray blob = cn::toBinaryArray(entry.block);
      m_chain.heights[entry.id] = static_cast<uint32_t>(m_chain.ids.size());
      m_chain.ids.push_back(entry.id);
      m_chain.blobs.emplace_back(blob.begin(), blob.end());
    }
    return "ok " + std::to_string(m_chain.ids.size()) + " " + common::podToHex(m_chain.ids.back());
  }

  static cn::BinaryArray frameBytes(const cn::LevinHeader& header, const cn::BinaryArray& body) {
    cn::BinaryArray bytes(cn::LEVIN_HEADER_SIZE);
    header.encode(bytes.data());
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
  }

  // One connection the chain is served on.
  struct Served {
    std::string name;
    Connection* connection;
    double rate;  // bytes per second; 0 for as fast as the node takes them
    cn::BinaryArray pending;
    size_t offset = 0;
    double credit = 0;
    Clock::time_point paced;
    Clock::time_point asked;  // the last request, or the last answer byte written
    Clock::time_point from;   // nothing is read or written before
    bool done = false;
  };

  std::string serve(std::istringstream& words) {
    std::string names;
    uint64_t idle = 0;
    if (!(words >> names >> idle)) {
      throw std::runtime_error("usage: serve <name>[:<rate>][,...] <idle ms> [rate=<bytes per second>] [objects=<bytes>]");
    }
    auto given = options(words);
    const double defaultRate = given.count("rate") ? static_cast<double>(number(given["rate"])) : 0;
    const size_t objectsSize = given.count("objects") ? static_cast<size_t>(number(given["objects"])) : 0;
    if (m_chain.ids.empty()) throw std::runtime_error("build a chain first");
    // Bytes that may be written now, at most a few KiB ahead of the rate.
    const double burst = 4096;
    std::vector<Served> served;
    std::istringstream list(names);
    std::string item;
    while (std::getline(list, item, ',')) {
      size_t colon = item.find(':');
      std::string name = item.substr(0, std::min(colon, item.find('@')));
      auto found = m_connections.find(name);
      if (found == m_connections.end()) throw std::runtime_error("no connection " + name);
      size_t at = item.find('@');
      Served one;
      one.name = found->first;
      one.connection = found->second.get();
      one.rate = colon == std::string::npos ? defaultRate
                                            : static_cast<double>(number(item.substr(colon + 1, at - colon - 1)));
      one.credit = burst;
      one.from = Clock::now() + std::chrono::milliseconds(at == std::string::npos ? 0 : number(item.substr(at + 1)));
      one.paced = one.asked = one.from;
      served.push_back(std::move(one));
    }
    uint64_t chainAnswers = 0, objectAnswers = 0, blocks = 0, bytesSent = 0;
    auto queue = [](Served& one, const cn::LevinHeader& header, const cn::BinaryArray& body) {
      if (one.offset == one.pending.size()) {
        one.pending.clear();
        one.offset = 0;
      }
      cn::BinaryArray bytes = frameBytes(header, body);
      one.pending.insert(one.pending.end(), bytes.begin(), bytes.end());
    };
    size_t left = served.size();
    while (left > 0) {
      std::vector<pollfd> watched;
      for (const Served& one : served) {
        if (!one.done && Clock::now() >= one.from) watched.push_back(pollfd{one.connection->socket(), POLLIN, 0});
      }
      if (watched.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      } else {
        ::poll(watched.data(), watched.size(), 2);
      }
      for (Served& one : served) {
        if (one.done || Clock::now() < one.from) continue;
        Connection& connection = *one.connection;
        connection.receiveAvailable();
        Frame frame;
        while (connection.next(frame, Clock::now()) == Got::Frame) {
          one.asked = Clock::now();
          cn::BinaryArray body;
          cn::LevinHeader header;
          if (answerServed(frame, objectsSize, header, body, chainAnswers, objectAnswers, blocks)) {
            queue(one, header, body);
          }
        }
        auto now = Clock::now();
        if (one.offset < one.pending.size()) {
          size_t allowed = one.pending.size() - one.offset;
          if (one.rate > 0) {
            one.credit = std::min(burst, one.credit + one.rate * std::chrono::duration<double>(now - one.paced).count());
            allowed = std::min(allowed, static_cast<size_t>(one.credit));
          }
          size_t before = one.offset;
          if (!connection.writeSome(one.pending, one.offset, allowed)) {
            one.done = true;
          }
          one.credit -= static_cast<double>(one.offset - before);
          bytesSent += one.offset - before;
          // Idle counts from the end of the last answer.
          one.asked = now;
        } else if (connection.ended() || now - one.asked > std::chrono::milliseconds(idle)) {
          one.done = true;
        }
        one.paced = now;
        if (one.done) --left;
      }
    }
    std::string closed;
    for (const Served& one : served) {
      if (one.connection->ended()) closed += (closed.empty() ? "" : ",") + one.name;
    }
    return std::string("ok ") + (closed.empty() ? "open " : "closed ") + std::to_string(chainAnswers) + " " +
           std::to_string(objectAnswers) + " " + std::to_string(blocks) + " " + std::to_string(bytesSent) + " " +
           (closed.empty() ? std::string("-") : closed);
  }

  // The answer to a frame of the node from the served chain; false when it
  // asks for none. Objects answers are padded to objectsSize bytes when
  // smaller (a member no reader asks for).
  bool answerServed(const Frame& frame, size_t objectsSize, cn::LevinHeader& answerHeader, cn::BinaryArray& body,
                    uint64_t& chainAnswers, uint64_t& objectAnswers, uint64_t& blocks) {
    const cn::LevinHeader& header = frame.header;
    auto sync = [&] {
      cn::CoreSyncData data;
      data.current_height = static_cast<uint32_t>(m_chain.ids.size());
      data.top_id = m_chain.ids.back();
      return data;
    };
    if (kindOf(header) == "notify" && header.command == cn::NOTIFY_REQUEST_CHAIN::ID) {
      cn::NOTIFY_REQUEST_CHAIN::request request;
      if (!cn::LevinChannel::decode(frame.body, request)) throw std::runtime_error("a chain request that does not decode");
      cn::NOTIFY_RESPONSE_CHAIN_ENTRY::request answer;
      for (const crypto::Hash& id : request.block_ids) {
        auto found = m_chain.heights.find(id);
        if (found == m_chain.heights.end()) continue;
        answer.start_height = found->second;
        size_t last = std::min<size_t>(m_chain.ids.size(), found->second + 10000);
        answer.m_block_ids.assign(m_chain.ids.begin() + found->second, m_chain.ids.begin() + last);
        break;
      }
      answer.total_height = static_cast<uint32_t>(m_chain.ids.size());
      body = cn::LevinChannel::encode(answer);
      answerHeader = headerFor("notify", cn::NOTIFY_RESPONSE_CHAIN_ENTRY::ID, body.size(), 1);
      ++chainAnswers;
      return true;
    }
    if (kindOf(header) == "notify" && header.command == cn::NOTIFY_REQUEST_GET_OBJECTS::ID) {
      cn::NOTIFY_REQUEST_GET_OBJECTS::request request;
      if (!cn::LevinChannel::decode(frame.body, request)) throw std::runtime_error("an objects request that does not decode");
      cn::NOTIFY_RESPONSE_GET_OBJECTS::request answer;
      for (const crypto::Hash& id : request.blocks) {
        auto found = m_chain.heights.find(id);
        if (found == m_chain.heights.end()) {
          answer.missed_ids.push_back(id);
          continue;
        }
        cn::block_complete_entry entry;
        entry.block = m_chain.blobs[found->second];
        answer.blocks.push_back(std::move(entry));
        ++blocks;
      }
      answer.current_blockchain_height = static_cast<uint32_t>(m_chain.ids.size());
      body = padDocument(cn::LevinChannel::encode(answer), objectsSize);
      answerHeader = headerFor("notify", cn::NOTIFY_RESPONSE_GET_OBJECTS::ID, body.size(), 1);
      ++objectAnswers;
      return true;
    }
    if (kindOf(header) == "request" && header.command == cn::COMMAND_TIMED_SYNC::ID) {
      cn::COMMAND_TIMED_SYNC::response answer;
      answer.local_time = static_cast<uint64_t>(std::time(nullptr));
      answer.payload_data = sync();
      body = cn::LevinChannel::encode(answer);
      answerHeader = headerFor("reply", header.command, body.size(), 1);
      return true;
    }
    if (kindOf(header) == "request" && header.command == cn::COMMAND_PING::ID) {
      cn::COMMAND_PING::response answer;
      answer.status = cn::PING_OK_RESPONSE_STATUS_TEXT;
      answer.peer_id = 1;
      body = cn::LevinChannel::encode(answer);
      answerHeader = headerFor("reply", header.command, body.size(), 1);
      return true;
    }
    return false;
  }

  std::string chainBlock(std::istringstream& words) {
    uint64_t height = 0;
    if (!(words >> height) || height >= m_chain.blobs.size()) throw std::runtime_error("usage: chainblock <height of the built chain>");
    return "ok " + common::toHex(m_chain.blobs[height].data(), m_chain.blobs[height].size());
  }

  std::string handshake(std::istringstream& words) { return handshakeOn(named(words), words); }

  std::string handshakeOn(Connection& connection, std::istringstream& words) {
    auto given = options(words);
    cn::COMMAND_HANDSHAKE::request request;
    cn::BasicNodeData& node = request.node_data;
    node.network_id = given.count("network") ? podFromHex<cn::NetworkId>(given["network"]) : testnetId();
    node.version = static_cast<uint8_t>(given.count("version") ? number(given["version"]) : 1);
    node.peer_id = given.count("peer_id") ? number(given["peer_id"]) : crypto::random_value<uint64_t>() | 1;
    node.my_port = static_cast<uint32_t>(given.count("port") ? number(given["port"]) : 0);
    node.local_time = given.count("local_time") ? number(given["local_time"]) : static_cast<uint64_t>(std::time(nullptr));
    request.payload_data.current_height = static_cast<uint32_t>(given.count("height") ? number(given["height"]) : 1);
    request.payload_data.top_id = given.count("top") ? podFromHex<crypto::Hash>(given["top"])
                                                     : qova_test::testCurrency(true).genesisBlockHash();
    uint64_t ms = given.count("wait") ? number(given["wait"]) : 20000;

    cn::BinaryArray body = cn::LevinChannel::encode(request);
    connection.writeFrame(headerFor("request", cn::COMMAND_HANDSHAKE::ID, body.size(), 0), body);
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    std::vector<Frame> before;
    for (;;) {
      Frame frame;
      Got got = connection.next(frame, deadline);
      if (got != Got::Frame) {
        for (Frame& kept : before) connection.keep(std::move(kept));
        return endText(got);
      }
      if (kindOf(frame.header) == "reply" && frame.header.command == cn::COMMAND_HANDSHAKE::ID) {
        for (Frame& kept : before) connection.keep(std::move(kept));
        return "ok " + std::to_string(frame.header.returnCode) + " " +
               decodeJson(cn::COMMAND_HANDSHAKE::ID, true, frame.body);
      }
      before.push_back(std::move(frame));
    }
  }

  static std::string block(std::istringstream& words) {
    std::string prev;
    if (!(words >> prev)) throw std::runtime_error("usage: block <prev id hex> [key=value ...]");
    auto given = options(words);
    uint32_t height = static_cast<uint32_t>(given.count("height") ? number(given["height"]) : 1);
    cn::Block block;
    block.major_version = static_cast<uint8_t>(given.count("major") ? number(given["major"]) : 1);
    block.minor_version = static_cast<uint8_t>(given.count("minor") ? number(given["minor"]) : 0);
    block.timestamp = given.count("timestamp") ? number(given["timestamp"]) : static_cast<uint64_t>(std::time(nullptr));
    block.nonce = static_cast<uint32_t>(given.count("nonce") ? number(given["nonce"]) : 0);
    block.prev_id = podFromHex<crypto::Hash>(prev);
    block.miner_tx.version = 1;
    block.miner_tx.unlock_time = height + 10;
    block.miner_tx.vin.push_back(cn::BaseInput{height});
    return "ok " + common::toHex(cn::toBinaryArray(block)) + " " + common::podToHex(cn::getBlockHash(block));
  }

  std::map<std::string, std::unique_ptr<Connection>> m_connections;
  ServedChain m_chain;
};

}  // namespace

int main() {
  HostilePeer peer;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    if (line.empty()) continue;
    try {
      std::cout << peer.handle(line) << std::endl;
    } catch (const std::exception& e) {
      std::cout << "error " << e.what() << std::endl;
    }
  }
  return 0;
}
