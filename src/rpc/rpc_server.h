// The daemon's RPC endpoint for wallets, miners and explorers: an HTTP server
// that routes each request by its exact URI to one handler. URIs ending in
// ".bin" carry key-value binary bodies, the other URIs JSON, and "/json_rpc"
// JSON-RPC 2.0 with a method table of its own.
//
// While the node has not caught up with the network (never on testnet) most
// work is refused: URIs with 500 "Core is busy", methods with error -9.
// A request body that does not read as the URI's request gets 400; a URI
// handler that throws gets 500 and a log line; inside "/json_rpc" every
// failure is a JSON-RPC error in a 200 reply. A method may leave out
// "params" (they read as empty); one that needs a parameter names it.
//
// Each URI takes bodies as large as the largest request an honest caller
// sends to it, decided on the head: a pool query listing as many known ids
// as a wallet sends, a transaction or a block (in hex) as large as the chain
// takes next, a reserve proof of a wallet's whole balance ("/json_rpc"), the
// lists the handlers take; 413 over it.
//
// Cross-origin: "Access-Control-Allow-Origin" is sent only when the request's
// Origin is in the list given to enableCors, or the list holds "*".
//
// Requests run on the dispatcher's thread, but for the work whose cost grows
// with what a caller sends: the proof checks, transactions listed by id or
// by height, and the reading of a large JSON-RPC body. That work runs in its
// caller's turn on a few threads of the server's own, one turn at a time per
// source address, the address served longest ago first, so callers from
// other addresses are served meanwhile. The handlers call the core directly
// and rely on its locks. Settings (fee address, view key, CORS list) are made
// before or right after start, on the dispatcher's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/core.h"
#include "crypto/types.h"
#include "currency/core_types.h"
#include "http/http_server.h"
#include "http/json_rpc.h"
#include "logging/logger_ref.h"
#include "platform/worker_call.h"
#include "protocol/rpc_messages.h"
#include "rpc/i_rpc_p2p.h"

namespace cn {

// A single request may ask for at most this many random outputs: more would
// walk the output index on the network thread for as long as it likes.
constexpr size_t RPC_MAX_RANDOM_OUTPUT_AMOUNTS = 1000;
constexpr uint64_t RPC_MAX_RANDOM_OUTPUTS_PER_AMOUNT = 100;
// Each id named costs a whole transaction in the answer, repeated ids too:
// without a cap, one request body could stand for an answer of gigabytes.
constexpr size_t RPC_MAX_TRANSACTIONS_BY_ID = 1000;
// Heights and range lengths one raw-transaction request may ask for.
constexpr uint32_t RPC_MAX_RAW_TRANSACTION_BLOCKS = 1000;
// Room around a hex blob in a request body: the JSON-RPC envelope's members
// and an id of the caller's choosing.
constexpr size_t RPC_JSON_FRAME_ALLOWANCE = 16 * 1024;
// Threads of the heavy work: at most this many checks run at once, so a
// flood of them costs this many cores and never the dispatcher's.
constexpr unsigned RPC_HEAVY_WORK_THREADS = 2;
// Request bodies held at once: an address's eighth holds the largest body a
// URI takes (a reserve proof of a wallet's whole balance), and the pool
// queries of forty wallets on slow links fit beside each other.
constexpr size_t RPC_BODY_BYTES_HELD = 128 * 1024 * 1024;

class RpcServer : public HttpServer {
 public:
  RpcServer(platform_system::Dispatcher& dispatcher, logging::ILogger& log, core& node, IRpcP2p& p2p);
  ~RpcServer() override;

  void processRequest(const HttpRequest& request, HttpResponse& response) override;

  // Testnet nodes are always ready; others once synchronised.
  bool isCoreReady();

  // The address has been parsed by the caller; nothing is checked here.
  bool setFeeAddress(const std::string& address, const AccountPublicAddress& account);
  // 64 hex digits; anything else leaves the key unchanged and gives false.
  bool setViewKey(const std::string& keyText);
  // Origins that may read replies from a web page; "*" for any.
  bool enableCors(std::vector<std::string> domains);

  // The largest request body the head's URI takes (unknown URIs: a frame).
  size_t bodyLimit(const HttpRequest& head) override;

 private:
  // The URI and method tables with the adapters between bodies and handlers.
  struct Tables;

  // The largest block the chain takes at its next height.
  uint64_t largestBlock();
  void addCorsHeaders(const HttpRequest& request, HttpResponse& response) const;
  bool on_json_rpc(const HttpRequest& request, HttpResponse& response);

  // Binary URIs.
  bool on_getblocks_bin(const COMMAND_RPC_GET_BLOCKS::request& req, COMMAND_RPC_GET_BLOCKS::response& res);
  bool on_queryblocks_bin(const COMMAND_RPC_QUERY_BLOCKS::request& req, COMMAND_RPC_QUERY_BLOCKS::response& res);
  bool on_queryblockslite_bin(const COMMAND_RPC_QUERY_BLOCKS_LITE::request& req,
                              COMMAND_RPC_QUERY_BLOCKS_LITE::response& res);
  bool on_get_o_indexes_bin(const COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request& req,
                            COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response& res);
  bool on_getrandom_outs_bin(const COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request& req,
                             COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response& res);
  bool on_get_pool_changes_bin(const COMMAND_RPC_GET_POOL_CHANGES::request& req,
                               COMMAND_RPC_GET_POOL_CHANGES::response& res);
  bool on_get_pool_changes_lite_bin(const COMMAND_RPC_GET_POOL_CHANGES_LITE::request& req,
                                    COMMAND_RPC_GET_POOL_CHANGES_LITE::response& res);

  // JSON URIs.
  bool on_getinfo(const COMMAND_RPC_GET_INFO::request& req, COMMAND_RPC_GET_INFO::response& res);
  bool on_getheight(const COMMAND_RPC_GET_HEIGHT::request& req, COMMAND_RPC_GET_HEIGHT::response& res);
  bool on_gettransactions(const COMMAND_RPC_GET_TRANSACTIONS::request& req,
                          COMMAND_RPC_GET_TRANSACTIONS::response& res);
  bool on_send_raw_tx(const COMMAND_RPC_SEND_RAW_TRANSACTION::request& req,
                      COMMAND_RPC_SEND_RAW_TRANSACTION::response& res);
  bool on_feeaddress(const COMMAND_RPC_GET_FEE_ADDRESS::request& req, COMMAND_RPC_GET_FEE_ADDRESS::response& res);
  bool on_peers(const COMMAND_RPC_GET_PEERS::request& req, COMMAND_RPC_GET_PEERS::response& res);
  bool on_getrandom_outs(const COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request& req,
                         COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response& res);

  // JSON-RPC chain and mining methods.
  bool on_getblockcount(const COMMAND_RPC_GET_BLOCK_COUNT::request& req, COMMAND_RPC_GET_BLOCK_COUNT::response& res);
  bool on_getblockhash(const COMMAND_RPC_GET_BLOCK_HASH::request& req, COMMAND_RPC_GET_BLOCK_HASH::response& res);
  bool on_getblocktemplate(const COMMAND_RPC_GET_BLOCK_TEMPLATE::request& req,
                           COMMAND_RPC_GET_BLOCK_TEMPLATE::response& res);
  bool on_getcurrencyid(const COMMAND_RPC_GET_CURRENCY_ID::request& req, COMMAND_RPC_GET_CURRENCY_ID::response& res);
  bool on_submitblock(const COMMAND_RPC_SUBMIT_BLOCK::request& req, COMMAND_RPC_SUBMIT_BLOCK::response& res);
  bool on_getlastblockheader(const COMMAND_RPC_GET_LAST_BLOCK_HEADER::request& req,
                             COMMAND_RPC_GET_LAST_BLOCK_HEADER::response& res);
  bool on_getblockheaderbyhash(const COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::request& req,
                               COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::response& res);
  bool on_getblockheaderbyheight(const COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request& req,
                                 COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::response& res);
  bool on_getblocktimestamp(const COMMAND_RPC_GET_BLOCK_TIMESTAMP::request& req,
                            COMMAND_RPC_GET_BLOCK_TIMESTAMP::response& res);

  // Explorer methods.
  bool f_blocks_list_json(const COMMAND_RPC_GET_BLOCKS_LIST::request& req, COMMAND_RPC_GET_BLOCKS_LIST::response& res);
  bool f_block_json(const COMMAND_RPC_GET_BLOCK_DETAILS::request& req, COMMAND_RPC_GET_BLOCK_DETAILS::response& res);
  bool on_getblockbyheight(const COMMAND_RPC_GET_BLOCK_BY_HEIGHT::request& req,
                           COMMAND_RPC_GET_BLOCK_BY_HEIGHT::response& res);
  bool f_transaction_json(const COMMAND_RPC_GET_TRANSACTION_DETAILS::request& req,
                          COMMAND_RPC_GET_TRANSACTION_DETAILS::response& res);
  bool f_on_transactions_pool_json(const COMMAND_RPC_GET_POOL::request& req, COMMAND_RPC_GET_POOL::response& res);
  bool on_getrawtransactionspool(const COMMAND_RPC_GET_RAW_TRANSACTIONS_POOL::request& req,
                                 COMMAND_RPC_GET_RAW_TRANSACTIONS_POOL::response& res);
  bool on_get_raw_transactions_by_heights(const COMMAND_RPC_GET_RAW_TRANSACTIONS_BY_HEIGHTS::request& req,
                                          COMMAND_RPC_GET_RAW_TRANSACTIONS_BY_HEIGHTS::response& res);

  // Proof checks.
  bool on_check_tx_proof(const COMMAND_RPC_CHECK_TX_PROOF::request& req, COMMAND_RPC_CHECK_TX_PROOF::response& res);
  bool on_check_reserve_proof(const COMMAND_RPC_CHECK_RESERVE_PROOF::request& req,
                              COMMAND_RPC_CHECK_RESERVE_PROOF::response& res);

  // Shared pieces of the handlers.
  // The block a hash text names, and its height; throws the JSON-RPC errors
  // of a text that is no hash, an unknown block and a malformed one.
  uint32_t blockByHashText(const std::string& hashText, crypto::Hash& id, Block& block);
  void fillBlockHeaderResponse(const Block& block, bool orphanStatus, uint64_t height, const crypto::Hash& id,
                               BlockHeaderResponse& header);
  // The block's size counted as the explorer shows it: the block blob with
  // its transactions' sizes in place of the miner transaction.
  uint64_t explorerBlockSize(const Block& block, const crypto::Hash& id);
  // False when a core query the details need fails.
  bool fillBlockDetails(const Block& block, const crypto::Hash& id, uint32_t height, bool orphanStatus,
                        BlockDetailsResponse& details);
  BlockShortResponse blockShortResponse(const Block& block, const crypto::Hash& id, uint32_t height);
  bool randomOutputsWithinLimits(const COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request& req,
                                 COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response& res);

  logging::LoggerHandle logger;
  core& m_core;
  IRpcP2p& m_p2p;
  std::vector<std::string> m_corsDomains;
  std::string m_feeAddress;
  crypto::SecretKey m_viewKey{};
  AccountPublicAddress m_feeAccount;
  platform_system::FairWorkerPool m_heavyWork;
};

}  // namespace cn
