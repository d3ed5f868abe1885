// The wallet's JSON-RPC 2.0 server: one opened wallet engine served over HTTP
// to other programs, fifteen methods (wallet_rpc_commands.h).
//
// Any method and content type is served (the body is read as JSON-RPC
// whatever they say), but a request carrying an "Origin" other than the
// server's own address, "null" included, is refused with 403, so a web page
// cannot drive the wallet; no reply carries a cross-origin header. With
// "rpc-user" or "rpc-password" set, every request needs Basic authorization
// (checked by the HTTP server in constant time, before the body is read).
// Bodies are limited to what a "transfer" of the largest transaction takes,
// whatever the URI: every path serves the same methods.
// Every JSON-RPC answer goes out with status 200; failures are its "error"
// member.
//
// Threads: everything runs on the dispatcher's thread, one request at a time;
// a method that waits for the engine (a send, a store, a reset) holds up the
// other connections until it returns. A send answers with the engine's
// outcome, however long the daemon takes (each of its exchanges has a
// deadline); error -4 means the send failed.
// send_stop_signal is the only call allowed from other threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/program_options.hpp>

#include "http/http_server.h"
#include "crypto/types.h"
#include "http/json_rpc.h"
#include "logging/logger_ref.h"
#include "platform/dispatcher.h"
#include "platform/event.h"
#include "wallet_rpc/wallet_rpc_commands.h"

namespace cn {
class Currency;
class INode;
class IWalletLegacy;
}  // namespace cn

namespace tools {

class wallet_rpc_server : public cn::HttpServer {
public:
  // "rpc-bind-ip", "rpc-bind-port", "rpc-user", "rpc-password"; a name
  // already in the description is reported on standard error and skipped.
  static void add_options(boost::program_options::options_description& description);

  wallet_rpc_server(platform_system::Dispatcher& dispatcher, logging::ILogger& log, cn::IWalletLegacy& wallet,
                    cn::INode& node, const cn::Currency& currency, const std::string& walletFilename);
  ~wallet_rpc_server() override;

  // Reads the four options; false, with an ERROR line, when they cannot be
  // read (no "rpc-bind-port", a value of the wrong type).
  bool init(const boost::program_options::variables_map& vm);
  // Binds (throws std::runtime_error for a bad address or a port in use),
  // logs the address it listens on and serves until the stop signal.
  bool run();
  // Any thread, while the server exists: queues the stop on the dispatcher.
  // A stop still queued when the server is destroyed does nothing.
  void send_stop_signal();

  // The port the listener is bound to (the chosen one when "rpc-bind-port"
  // was 0); 0 before run.
  uint16_t boundPort() const { return m_boundPort; }

  void processRequest(const cn::HttpRequest& request, cn::HttpResponse& response) override;
  size_t bodyLimit(const cn::HttpRequest& head) override;

  // The method handlers: each fills the response and returns true, or
  // throws (cn::JsonRpc::JsonRpcError with its own code, any other
  // std::exception becomes code -1).
  bool on_create_integrated(const wallet_rpc::COMMAND_RPC_CREATE_INTEGRATED::request& req,
                            wallet_rpc::COMMAND_RPC_CREATE_INTEGRATED::response& res);
  bool on_getbalance(const wallet_rpc::COMMAND_RPC_GETBALANCE::request& req,
                     wallet_rpc::COMMAND_RPC_GETBALANCE::response& res);
  bool on_transfer(const wallet_rpc::COMMAND_RPC_TRANSFER::request& req,
                   wallet_rpc::COMMAND_RPC_TRANSFER::response& res);
  bool on_store(const wallet_rpc::COMMAND_RPC_STORE::request& req, wallet_rpc::COMMAND_RPC_STORE::response& res);
  bool on_get_messages(const wallet_rpc::COMMAND_RPC_GET_MESSAGES::request& req,
                       wallet_rpc::COMMAND_RPC_GET_MESSAGES::response& res);
  bool on_get_payments(const wallet_rpc::COMMAND_RPC_GET_PAYMENTS::request& req,
                       wallet_rpc::COMMAND_RPC_GET_PAYMENTS::response& res);
  bool on_get_transfers(const wallet_rpc::COMMAND_RPC_GET_TRANSFERS::request& req,
                        wallet_rpc::COMMAND_RPC_GET_TRANSFERS::response& res);
  bool on_get_height(const wallet_rpc::COMMAND_RPC_GET_HEIGHT::request& req,
                     wallet_rpc::COMMAND_RPC_GET_HEIGHT::response& res);
  bool on_get_outputs(const wallet_rpc::COMMAND_RPC_GET_OUTPUTS::request& req,
                      wallet_rpc::COMMAND_RPC_GET_OUTPUTS::response& res);
  bool on_get_tx_proof(const wallet_rpc::COMMAND_RPC_GET_TX_PROOF::request& req,
                       wallet_rpc::COMMAND_RPC_GET_TX_PROOF::response& res);
  bool on_get_reserve_proof(const wallet_rpc::COMMAND_RPC_GET_RESERVE_PROOF::request& req,
                            wallet_rpc::COMMAND_RPC_GET_RESERVE_PROOF::response& res);
  bool on_optimize(const wallet_rpc::COMMAND_RPC_OPTIMIZE::request& req,
                   wallet_rpc::COMMAND_RPC_OPTIMIZE::response& res);
  bool on_estimate_fusion(const wallet_rpc::COMMAND_RPC_ESTIMATE_FUSION::request& req,
                          wallet_rpc::COMMAND_RPC_ESTIMATE_FUSION::response& res);
  bool on_send_fusion(const wallet_rpc::COMMAND_RPC_SEND_FUSION::request& req,
                      wallet_rpc::COMMAND_RPC_SEND_FUSION::response& res);
  bool on_reset(const wallet_rpc::COMMAND_RPC_STORE::request& req, wallet_rpc::COMMAND_RPC_STORE::response& res);

private:
  bool read_options(const boost::program_options::variables_map& vm);
  // Why the request may not be served (403), or empty when it may.
  std::string refusalOf(const cn::HttpRequest& request) const;
  std::string dispatchBody(const std::string& body);
  // Registers a result observer, runs the send and waits for its outcome;
  // the index of the new transaction. Every failure is a JsonRpcError -4.
  size_t sendAndWait(const std::function<size_t()>& send, const char* notCreatedText);
  void fillSendResult(size_t index, const crypto::SecretKey& transactionKey,
                      wallet_rpc::COMMAND_RPC_TRANSFER::response& res);
  void checkFusionThreshold(uint64_t threshold) const;

  logging::LoggerHandle logger;
  cn::IWalletLegacy& m_wallet;
  cn::INode& m_node;
  uint16_t m_port = 0;
  std::string m_bind_ip;
  std::string m_rpcUser;
  std::string m_rpcPassword;
  const cn::Currency& m_currency;
  const std::string m_walletFilename;
  platform_system::Event m_stopComplete;

  uint16_t m_boundPort = 0;
  // Shared with queued stop procedures, which run only while it is true.
  std::shared_ptr<bool> m_alive;
};

}  // namespace tools
