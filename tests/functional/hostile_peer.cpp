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
//   connect <name> <source ip> <host> <port>     bound to the source address first
//   close <name>                                 closes this side
//   handshake <name> [key=value ...] [wait=<ms>] -> ok <return code> <response JSON>
//        keys: network=<32 hex> (default the testnet's), peer_id=<n> (random),
//        version=<n> (1), port=<n> (0), local_time=<n> (now), height=<n> (1),
//        top=<64 hex> (the testnet genesis id). Frames before the reply are
//        kept for read.
//   send <name> <request|notify|reply> <command> [code=<n>] hex <hex>
//   send <name> <request|notify|reply> <command> [code=<n>] json <JSON>
//                                                the body as given, or the
//        command's structure (a reply carries its response) encoded; code is
//        a reply's return code (default 1)
//   raw <name> <hex>                             bytes as they are (a header
//        from "header" with fewer body bytes than it announces is a cut frame)
//   read <name> <ms>                             the next frame
//        -> ok <request|notify|reply> <command> <return code> <body size> <body hex, "-" when empty>
//   expect <name> <command> <ms>                 frames until one of the command
//        (the others dropped) -> as read
//   watch <name> <ms>                            every frame for the time, or
//        until the end of the stream -> ok <open|closed> <frames> <kind:command,...>
//        (the last field "-" when none came)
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
// takes a hex body only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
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
  Connection(const std::string& source, const std::string& host, uint16_t port) {
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_socket < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    try {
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
        throw std::runtime_error("usage: connect <name> <source ip> <host> <port>");
      }
      m_connections.erase(name);
      m_connections[name] = std::make_unique<Connection>(source, host, static_cast<uint16_t>(port));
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
      } else {
        throw std::runtime_error("the body is hex or json, not " + form);
      }
      connection.writeFrame(headerFor(kind, id, body.size(), code), body);
      return "ok";
    }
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

  std::string handshake(std::istringstream& words) {
    Connection& connection = named(words);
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
