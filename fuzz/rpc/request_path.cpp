// Hostile bytes as an RPC connection would carry them: requests are read
// with the server's limits one after another, each is routed through the RPC
// server over a node holding its genesis block, and its answer is written.
// Nothing may throw out of the request path, no request over a limit may
// reach a handler, and every answer must be writable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include <boost/filesystem.hpp>

#include "core/core.h"
#include "http/http_parser.h"
#include "logging/i_logger.h"
#include "platform/dispatcher.h"
#include "rpc/rpc_server.h"

namespace {

class NullLogger : public logging::ILogger {
 public:
  void log(const std::string&, logging::Level, boost::posix_time::ptime, const std::string&) override {}
  void enableCategory(const std::string&) override {}
  void disableCategory(const std::string&) override {}
  void setMaxLevel(logging::Level) override {}
};

class IdleP2p : public cn::IRpcP2p {
 public:
  uint64_t getOutgoingConnectionsCount() override { return 1; }
  uint64_t getConnectionsCount() override { return 2; }
  uint64_t getWhitePeerlistSize() override { return 1; }
  uint64_t getGrayPeerlistSize() override { return 0; }
  std::vector<cn::RpcPeerAddress> getWhitePeerlist() override { return {{0x0100007f, 42000}}; }
  std::vector<std::string> getConnectionAddresses() override { return {"127.0.0.1"}; }
  uint32_t getObservedHeight() override { return 1; }
  bool isSynchronized() override { return true; }
};

// A testnet node in a folder of its own, so no request is refused as busy.
struct Node {
  Node() : currency(cn::CurrencyBuilder(log).testnet(true).currency()), node(currency, nullptr, log, true) {
    folder = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("qova-fuzz-rpc-%%%%-%%%%");
    boost::filesystem::create_directories(folder);
    removeAtExit() = folder;
    std::atexit([] {
      boost::system::error_code ignored;
      boost::filesystem::remove_all(removeAtExit(), ignored);
    });
    cn::CoreConfig config;
    config.configFolder = folder.string();
    if (!node.init(config, cn::MinerConfig(), true)) std::abort();
  }
  // The node is never destroyed; its folder is removed when the process exits.
  static boost::filesystem::path& removeAtExit() {
    static boost::filesystem::path path;
    return path;
  }

  NullLogger log;
  cn::Currency currency;
  boost::filesystem::path folder;
  cn::core node;
  IdleP2p p2p;
  platform_system::Dispatcher dispatcher;
  cn::RpcServer server{dispatcher, log, node, p2p};
};

bool withinLimits(const cn::HttpRequest& request, const cn::HttpLimits& limits) {
  if (request.getHeaders().size() > limits.maxHeaderCount) return false;
  if (request.getBody().size() > limits.maxBodySize) return false;
  // The request line holds the method, the URL and the version.
  if (request.getMethod().size() + request.getUrl().size() + 2 > limits.maxLineLength) return false;
  for (const auto& header : request.getHeaders()) {
    if (header.first.size() + header.second.size() > limits.maxLineLength) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Node* node = new Node();  // kept for the whole run
  static const cn::HttpLimits limits = cn::HttpLimits::server();
  static const cn::HttpParser parser(limits);

  std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
  for (int i = 0; i < 16 && stream.peek() != std::char_traits<char>::eof(); ++i) {
    cn::HttpRequest request;
    try {
      parser.receiveRequest(stream, request);
    } catch (const std::exception&) {
      break;  // the server closes the connection
    }
    if (!withinLimits(request, limits)) std::abort();
    // Refused on its head with 413, and the connection closed.
    if (request.getBody().size() > node->server.bodyLimit(request)) break;

    cn::HttpResponse response;
    response.addHeader("content-type", "application/json");
    try {
      node->server.processRequest(request, response);
      std::ostringstream out;
      out << response;
    } catch (...) {
      std::abort();
    }
  }
  return 0;
}
