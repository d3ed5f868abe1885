// The node's own proof methods ("check_tx_proof", "check_reserve_proof") over
// a test node's core, called as JSON-RPC requests without a socket.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/json_value.h"
#include "core/core.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "logging/logger_group.h"
#include "platform/dispatcher.h"
#include "rpc/i_rpc_p2p.h"
#include "rpc/rpc_server.h"

namespace wallet_test {

// Asks a real RpcServer for its verdict on a proof: the request is written as JSON text, handed to
// processRequest in the same process, and the reply body is parsed back. Both public checks go
// through call() and then look for "result" in what it returns. When that member is absent they
// hand back a struct still holding its defaults, so a caller sees false and zero amounts. The
// class owns the dispatcher, logger, peer answers and server, while the core belongs to the
// caller.
class NodeProofChecks {
 public:
  explicit NodeProofChecks(cn::core& core) : m_logger(logging::ERROR), m_server(m_dispatcher, m_logger, core, m_p2p) {}

  // "signature_valid" and "received_amount"; an error reply gives invalid.
  struct TransactionProof {
    bool valid = false;
    uint64_t received = 0;
  };
  TransactionProof checkTransactionProof(const std::string& txid, const std::string& address,
                                         const std::string& proof) {
    // The three arguments are placed between the quotes as given, so they have to be text that
    // JSON carries without escaping.
    const common::JsonValue reply = call("check_tx_proof", R"({"tx_id":")" + txid + R"(","dest_address":")" +
                                                               address + R"(","signature":")" + proof + R"("})");
    TransactionProof result;
    if (!reply.hasMember("result")) return result;
    result.valid = reply.member("result").member("signature_valid").getBool();
    result.received = static_cast<uint64_t>(reply.member("result").member("received_amount").getInteger());
    return result;
  }

  // "good", "total" and "spent"; an error reply gives not good.
  struct ReserveProof {
    bool good = false;
    uint64_t total = 0;
    uint64_t spent = 0;
  };
  ReserveProof checkReserveProof(const std::string& address, const std::string& message, const std::string& proof) {
    const common::JsonValue reply = call("check_reserve_proof", R"({"address":")" + address + R"(","message":")" +
                                                                    message + R"(","signature":")" + proof + R"("})");
    ReserveProof result;
    if (!reply.hasMember("result")) return result;
    const common::JsonValue& body = reply.member("result");
    result.good = body.member("good").getBool();
    result.total = static_cast<uint64_t>(body.member("total").getInteger());
    result.spent = static_cast<uint64_t>(body.member("spent").getInteger());
    return result;
  }

 private:
  // Answers the server's peer questions for a node with an empty network: zero counts, empty lists
  // and height 0.
  class NoPeers : public cn::IRpcP2p {
   public:
    uint64_t getOutgoingConnectionsCount() override { return 0; }
    uint64_t getConnectionsCount() override { return 0; }
    uint64_t getWhitePeerlistSize() override { return 0; }
    uint64_t getGrayPeerlistSize() override { return 0; }
    std::vector<cn::RpcPeerAddress> getWhitePeerlist() override { return {}; }
    std::vector<std::string> getConnectionAddresses() override { return {}; }
    uint32_t getObservedHeight() override { return 0; }
    // The one answer that is neither zero nor empty: having no peers must not make the node look
    // as if it were still catching up.
    bool isSynchronized() override { return true; }
  };

  // params has to be a complete JSON value already, because it is pasted in without quotes; method
  // is a bare name and gets its quotes here.
  common::JsonValue call(const std::string& method, const std::string& params) {
    cn::HttpRequest request;
    request.setMethod("POST");
    request.setUrl("/json_rpc");
    request.setBody(R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" + params + "}");
    cn::HttpResponse response;
    response.addHeader("content-type", "application/json");
    m_server.processRequest(request, response);
    return common::JsonValue::parse(response.getBody());
  }

  platform_system::Dispatcher m_dispatcher;
  logging::LoggerGroup m_logger;
  NoPeers m_p2p;
  // Declared last because members are built in declaration order: the dispatcher, logger and peer
  // object handed to its constructor exist by then, and they are destroyed after it.
  cn::RpcServer m_server;
};

}  // namespace wallet_test
