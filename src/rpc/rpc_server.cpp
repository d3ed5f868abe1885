#include "rpc/rpc_server.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <sstream>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "common/json_value.h"
#include "common/memory_input_stream.h"
#include "common/string_output_stream.h"
#include "common/string_tools.h"
#include "platform/interrupted_exception.h"
#include "platform/worker_call.h"
#include "rpc/handler_support.h"
#include "serialization/json_input_value_serializer.h"
#include "serialization/json_output_stream_serializer.h"
#include "serialization/kv_binary_input_stream_serializer.h"
#include "serialization/kv_binary_output_stream_serializer.h"

namespace cn {

using JsonRpc::JsonRpcError;
using JsonRpc::JsonRpcRequest;
using JsonRpc::JsonRpcResponse;

namespace {

const char kCoreBusyText[] = "Core is busy";

// Room in a key-value request around its lists: the document's header, the
// keys with their types and sizes, and fields of a few bytes (an id, a
// count, a timestamp).
constexpr size_t kKeyValueFrame = 1024;
// The longest decimal texts of the two integer widths.
constexpr size_t kUint64Digits = std::numeric_limits<uint64_t>::digits10 + 1;
constexpr size_t kUint32Digits = std::numeric_limits<uint32_t>::digits10 + 1;

// The request as the peer sent it, each part made safe for a log line.
std::string requestLogText(const HttpRequest& request) {
  std::string text = common::escapeForLog(request.getMethod()) + " " + common::escapeForLog(request.getUrl()) + "\n";
  for (const auto& header : request.getHeaders()) {
    text += common::escapeForLog(header.first) + ": " + common::escapeForLog(header.second) + "\n";
  }
  return text + common::escapeForLog(request.getBody());
}

// A large body is decoded off the dispatcher's thread, which serves the P2P
// node too.
template <typename T>
bool readKeyValueBody(platform_system::Dispatcher& dispatcher, const std::string& body, T& value) {
  bool decoded = false;
  platform_system::runOnWorkerWhenLarge(dispatcher, body.size(),
                                        [&] { decoded = loadFromBinaryKeyValue(value, body.data(), body.size()); });
  return decoded;
}

template <typename T>
std::string keyValueText(T& value) {
  KVBinaryOutputStreamSerializer writer;
  serialize(value, writer);
  std::string text;
  common::StringOutputStream stream(text);
  writer.dump(stream);
  return text;
}

// An empty body leaves every field at its default.
template <typename T>
bool readJsonBody(const std::string& body, T& value) {
  if (body.empty()) return true;
  try {
    JsonInputValueSerializer reader(common::JsonValue::parse(body));
    serialize(value, reader);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

template <typename T>
std::string jsonText(T& value) {
  JsonOutputStreamSerializer writer;
  serialize(value, writer);
  return writer.getValue().toString();
}

void addJsonReplyHeaders(HttpResponse& response) {
  response.addHeader("Access-Control-Allow-Headers", "Origin, X-Requested-With, Content-Type, Accept");
  response.addHeader("Access-Control-Allow-Methods", "POST, GET");
  response.addHeader("Content-Type", "application/json");
}

// Params of a method: an object read field by field, an array read element
// by element, or nothing at all.
void readParams(const JsonRpcRequest&, EMPTY_STRUCT&) {}

void readParams(const JsonRpcRequest& request, std::vector<std::string>& params) {
  const common::JsonValue& value = request.params();
  for (size_t i = 0; i < value.size(); ++i) params.push_back(value.element(i).getString());
}

void readParams(const JsonRpcRequest& request, std::vector<int64_t>& params) {
  const common::JsonValue& value = request.params();
  for (size_t i = 0; i < value.size(); ++i) params.push_back(value.element(i).getInteger());
}

template <typename T>
void readParams(const JsonRpcRequest& request, T& params) {
  request.loadParams(params);
}

void writeResult(JsonRpcResponse& response, const std::string& result) {
  response.setResultValue(common::JsonValue(result));
}

template <typename T>
void writeResult(JsonRpcResponse& response, const T& result) {
  response.setResult(result);
}

}  // namespace

struct RpcServer::Tables {
  using UriHandler = bool (*)(RpcServer&, const HttpRequest&, HttpResponse&);
  using MethodHandler = bool (*)(RpcServer&, const JsonRpcRequest&, JsonRpcResponse&);
  using BodyLimit = size_t (*)(RpcServer&);

  // Heavy work runs in its caller's turn on the server's own threads, so it
  // may call only what is safe off the dispatcher's thread: the core, the
  // pure checks, the observed height.
  enum class Cost { light, heavy };

  template <typename Handler>
  struct Route {
    Handler handler;
    bool allowWhileBusy;
    Cost cost = Cost::light;
  };
  struct UriRoute : Route<UriHandler> {
    BodyLimit bodyLimit;
  };
  using UriTable = std::unordered_map<std::string, UriRoute>;
  using MethodTable = std::unordered_map<std::string, Route<MethodHandler>>;

  // Body limits: the largest request an honest caller sends to the URI.
  // Key-value lists of fixed-size items, in a frame.
  template <size_t count, size_t itemSize>
  static size_t keyValueList(RpcServer&) {
    return count * itemSize + kKeyValueFrame;
  }
  // JSON lists of items as long as the largest value's text, with room for
  // white space around each, in a frame.
  template <size_t count, size_t itemText>
  static size_t jsonList(RpcServer&) {
    return 2 * count * (itemText + 1) + RPC_JSON_FRAME_ALLOWANCE;
  }
  // Requests of a few small fields, or none.
  static size_t frameOnly(RpcServer&) { return RPC_JSON_FRAME_ALLOWANCE; }
  // A transaction the core takes is at most as large as a block.
  static size_t blockInHex(RpcServer& server) {
    return static_cast<size_t>(2 * server.largestBlock()) + RPC_JSON_FRAME_ALLOWANCE;
  }
  // "submitblock" and "check_reserve_proof" are the largest of the methods
  // (the others take an id, a height or a list of a thousand heights).
  static size_t jsonRpc(RpcServer& server) {
    const uint64_t proof = reserveProofTextLength(RPC_MAX_RESERVE_PROOF_OUTPUTS);
    return static_cast<size_t>(std::max<uint64_t>(2 * server.largestBlock(), proof)) + RPC_JSON_FRAME_ALLOWANCE;
  }

  template <typename Command>
  using Member = bool (RpcServer::*)(const typename Command::request&, typename Command::response&);

  // A body that is not the URI's request is answered 400 without running
  // the handler; the response is written whatever the handler returned.
  template <typename Command, Member<Command> handler>
  static bool binaryUri(RpcServer& server, const HttpRequest& request, HttpResponse& response) {
    typename Command::request req;
    if (!readKeyValueBody(server.m_dispatcher, request.getBody(), req)) {
      response.setStatus(HttpStatus::status400);
      return false;
    }
    typename Command::response res;
    bool result = (server.*handler)(req, res);
    response.setBody(keyValueText(res));
    return result;
  }

  template <typename Command, Member<Command> handler>
  static bool jsonUri(RpcServer& server, const HttpRequest& request, HttpResponse& response) {
    typename Command::request req;
    if (!readJsonBody(request.getBody(), req)) {
      response.setStatus(HttpStatus::status400);
      return false;
    }
    typename Command::response res;
    bool result = (server.*handler)(req, res);
    addJsonReplyHeaders(response);
    response.setBody(jsonText(res));
    return result;
  }

  // A handler that returns false leaves the reply without a result.
  template <typename Command, Member<Command> handler>
  static bool method(RpcServer& server, const JsonRpcRequest& request, JsonRpcResponse& response) {
    typename Command::request req;
    readParams(request, req);
    typename Command::response res;
    bool result = (server.*handler)(req, res);
    if (result) writeResult(response, res);
    return result;
  }

  static bool jsonRpcUri(RpcServer& server, const HttpRequest& request, HttpResponse& response) {
    return server.on_json_rpc(request, response);
  }

  static const UriTable& uris() {
    constexpr size_t hash = sizeof(crypto::Hash);
    constexpr BodyLimit summary = &keyValueList<RPC_MAX_CHAIN_SUMMARY_IDS, hash>;
    constexpr BodyLimit oneId = &keyValueList<1, hash>;
    constexpr BodyLimit knownPool = &keyValueList<RPC_MAX_KNOWN_POOL_TRANSACTIONS, hash>;
    constexpr BodyLimit amounts = &keyValueList<RPC_MAX_RANDOM_OUTPUT_AMOUNTS, sizeof(uint64_t)>;
    constexpr BodyLimit amountsText = &jsonList<RPC_MAX_RANDOM_OUTPUT_AMOUNTS, kUint64Digits>;
    // Ids as quoted hex.
    constexpr BodyLimit idsText = &jsonList<RPC_MAX_TRANSACTIONS_BY_ID, 2 * hash + 2>;
    constexpr BodyLimit heightsText = &jsonList<RPC_MAX_RAW_TRANSACTION_BLOCKS, kUint32Digits>;
    static const UriTable table = {
        {"/getblocks.bin", {{&binaryUri<COMMAND_RPC_GET_BLOCKS, &RpcServer::on_getblocks_bin>, false}, summary}},
        {"/queryblocks.bin",
         {{&binaryUri<COMMAND_RPC_QUERY_BLOCKS, &RpcServer::on_queryblocks_bin>, false}, summary}},
        {"/queryblockslite.bin",
         {{&binaryUri<COMMAND_RPC_QUERY_BLOCKS_LITE, &RpcServer::on_queryblockslite_bin>, false}, summary}},
        {"/get_o_indexes.bin",
         {{&binaryUri<COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES, &RpcServer::on_get_o_indexes_bin>, false}, oneId}},
        {"/getrandom_outs.bin",
         {{&binaryUri<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS, &RpcServer::on_getrandom_outs_bin>, false},
          amounts}},
        {"/get_pool_changes.bin",
         {{&binaryUri<COMMAND_RPC_GET_POOL_CHANGES, &RpcServer::on_get_pool_changes_bin>, false}, knownPool}},
        {"/get_pool_changes_lite.bin",
         {{&binaryUri<COMMAND_RPC_GET_POOL_CHANGES_LITE, &RpcServer::on_get_pool_changes_lite_bin>, false},
          knownPool}},
        {"/getinfo", {{&jsonUri<COMMAND_RPC_GET_INFO, &RpcServer::on_getinfo>, true}, &frameOnly}},
        {"/getheight", {{&jsonUri<COMMAND_RPC_GET_HEIGHT, &RpcServer::on_getheight>, true}, &frameOnly}},
        // A thousand ids, each a whole transaction in hex, repeats too.
        {"/gettransactions",
         {{&jsonUri<COMMAND_RPC_GET_TRANSACTIONS, &RpcServer::on_gettransactions>, false, Cost::heavy}, idsText}},
        {"/sendrawtransaction",
         {{&jsonUri<COMMAND_RPC_SEND_RAW_TRANSACTION, &RpcServer::on_send_raw_tx>, false}, &blockInHex}},
        {"/feeaddress", {{&jsonUri<COMMAND_RPC_GET_FEE_ADDRESS, &RpcServer::on_feeaddress>, true}, &frameOnly}},
        {"/peers", {{&jsonUri<COMMAND_RPC_GET_PEERS, &RpcServer::on_peers>, true}, &frameOnly}},
        {"/getpeers", {{&jsonUri<COMMAND_RPC_GET_PEERS, &RpcServer::on_peers>, true}, &frameOnly}},
        // A thousand blocks' transactions.
        {"/get_raw_transactions_by_heights",
         {{&jsonUri<COMMAND_RPC_GET_RAW_TRANSACTIONS_BY_HEIGHTS, &RpcServer::on_get_raw_transactions_by_heights>,
           true, Cost::heavy},
          heightsText}},
        {"/getrawtransactionspool",
         {{&jsonUri<COMMAND_RPC_GET_RAW_TRANSACTIONS_POOL, &RpcServer::on_getrawtransactionspool>, true},
          &frameOnly}},
        {"/getrandom_outs",
         {{&jsonUri<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS, &RpcServer::on_getrandom_outs>, false},
          amountsText}},
        {"/json_rpc", {{&jsonRpcUri, true}, &jsonRpc}},
    };
    return table;
  }

  static const MethodTable& methods() {
    static const MethodTable table = {
        {"f_blocks_list_json", {&method<COMMAND_RPC_GET_BLOCKS_LIST, &RpcServer::f_blocks_list_json>, false}},
        {"f_block_json", {&method<COMMAND_RPC_GET_BLOCK_DETAILS, &RpcServer::f_block_json>, false}},
        {"f_transaction_json",
         {&method<COMMAND_RPC_GET_TRANSACTION_DETAILS, &RpcServer::f_transaction_json>, false}},
        {"f_on_transactions_pool_json",
         {&method<COMMAND_RPC_GET_POOL, &RpcServer::f_on_transactions_pool_json>, false}},
        // A derivation per output of the transaction; a few signatures per
        // entry, of up to RPC_MAX_RESERVE_PROOF_OUTPUTS entries.
        {"check_tx_proof", {&method<COMMAND_RPC_CHECK_TX_PROOF, &RpcServer::on_check_tx_proof>, false, Cost::heavy}},
        {"check_reserve_proof",
         {&method<COMMAND_RPC_CHECK_RESERVE_PROOF, &RpcServer::on_check_reserve_proof>, false, Cost::heavy}},
        {"getblockcount", {&method<COMMAND_RPC_GET_BLOCK_COUNT, &RpcServer::on_getblockcount>, true}},
        {"getblockhash", {&method<COMMAND_RPC_GET_BLOCK_HASH, &RpcServer::on_getblockhash>, true}},
        {"getblockbyheight", {&method<COMMAND_RPC_GET_BLOCK_BY_HEIGHT, &RpcServer::on_getblockbyheight>, true}},
        {"on_getblockhash", {&method<COMMAND_RPC_GET_BLOCK_HASH, &RpcServer::on_getblockhash>, false}},
        {"getblocktemplate",
         {&method<COMMAND_RPC_GET_BLOCK_TEMPLATE, &RpcServer::on_getblocktemplate>, false}},
        {"getcurrencyid", {&method<COMMAND_RPC_GET_CURRENCY_ID, &RpcServer::on_getcurrencyid>, true}},
        {"submitblock", {&method<COMMAND_RPC_SUBMIT_BLOCK, &RpcServer::on_submitblock>, false}},
        {"getlastblockheader",
         {&method<COMMAND_RPC_GET_LAST_BLOCK_HEADER, &RpcServer::on_getlastblockheader>, false}},
        {"getblockheaderbyhash",
         {&method<COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH, &RpcServer::on_getblockheaderbyhash>, false}},
        {"getblocktimestamp",
         {&method<COMMAND_RPC_GET_BLOCK_TIMESTAMP, &RpcServer::on_getblocktimestamp>, true}},
        {"getblockheaderbyheight",
         {&method<COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT, &RpcServer::on_getblockheaderbyheight>, false}},
        {"getrawtransactionspool",
         {&method<COMMAND_RPC_GET_RAW_TRANSACTIONS_POOL, &RpcServer::on_getrawtransactionspool>, true}},
        {"getrawtransactionsbyheights",
         {&method<COMMAND_RPC_GET_RAW_TRANSACTIONS_BY_HEIGHTS, &RpcServer::on_get_raw_transactions_by_heights>,
          true, Cost::heavy}},
    };
    return table;
  }
};

RpcServer::RpcServer(platform_system::Dispatcher& dispatcher, logging::ILogger& log, core& node, IRpcP2p& p2p)
    : HttpServer(dispatcher, log),
      logger(log, "RpcServer"),
      m_core(node),
      m_p2p(p2p),
      m_heavyWork(dispatcher, RPC_HEAVY_WORK_THREADS) {
  HttpServerLimits bodies = limits();
  bodies.maxBodyBytesHeld = RPC_BODY_BYTES_HELD;
  setLimits(bodies);
}

RpcServer::~RpcServer() { stop(); }

size_t RpcServer::bodyLimit(const HttpRequest& head) {
  const auto& uris = Tables::uris();
  auto route = uris.find(head.getUrl());
  return route == uris.end() ? Tables::frameOnly(*this) : route->second.bodyLimit(*this);
}

uint64_t RpcServer::largestBlock() {
  return m_core.getCurrency().maxBlockSizeAt(m_core.getCurrentBlockchainHeight());
}

bool RpcServer::isCoreReady() { return m_core.getCurrency().isTestnet() || m_p2p.isSynchronized(); }

bool RpcServer::setFeeAddress(const std::string& address, const AccountPublicAddress& account) {
  m_feeAddress = address;
  m_feeAccount = account;
  return true;
}

bool RpcServer::setViewKey(const std::string& keyText) {
  crypto::SecretKey key;
  if (!common::podFromHex(keyText, key)) {
    logger(logging::INFO, logging::RED) << "- rpcserver - Could not parse private view key";
    return false;
  }
  m_viewKey = key;
  return true;
}

bool RpcServer::enableCors(std::vector<std::string> domains) {
  m_corsDomains = std::move(domains);
  return true;
}

void RpcServer::addCorsHeaders(const HttpRequest& request, HttpResponse& response) const {
  if (m_corsDomains.empty()) return;
  if (std::find(m_corsDomains.begin(), m_corsDomains.end(), "*") != m_corsDomains.end()) {
    response.addHeader("Access-Control-Allow-Origin", "*");
    return;
  }
  auto origin = request.getHeaders().find("origin");
  if (origin == request.getHeaders().end()) return;
  if (std::find(m_corsDomains.begin(), m_corsDomains.end(), origin->second) == m_corsDomains.end()) return;
  response.addHeader("Access-Control-Allow-Origin", origin->second);
  // The answer depends on the Origin, so a cache must not serve it to another.
  response.addHeader("Vary", "Origin");
}

void RpcServer::processRequest(const HttpRequest& request, HttpResponse& response) {
  logger(logging::TRACE) << "RPC request came: \n" << requestLogText(request);
  addCorsHeaders(request, response);

  const auto& uris = Tables::uris();
  auto route = uris.find(request.getUrl());
  if (route == uris.end()) {
    response.setStatus(HttpStatus::status404);
    return;
  }
  if (!route->second.allowWhileBusy && !isCoreReady()) {
    response.setStatus(HttpStatus::status500);
    response.setBody(kCoreBusyText);
    return;
  }
  try {
    if (route->second.cost == Tables::Cost::heavy) {
      platform_system::FairWorkerPool::Turn turn = m_heavyWork.take(request.getSourceAddress());
      turn.run([&] { route->second.handler(*this, request, response); });
    } else {
      route->second.handler(*this, request, response);
    }
  } catch (const platform_system::InterruptedException&) {
    throw;
  } catch (const std::exception& e) {
    logger(logging::DEBUG) << "Request to " << common::escapeForLog(request.getUrl())
                           << " failed: " << common::escapeForLog(e.what());
    HttpResponse failed;
    failed.addHeader("Content-Type", "text/plain");
    addCorsHeaders(request, failed);
    failed.setStatus(HttpStatus::status500);
    response = std::move(failed);
  }
}

bool RpcServer::on_json_rpc(const HttpRequest& httpRequest, HttpResponse& httpResponse) {
  addJsonReplyHeaders(httpResponse);
  JsonRpcRequest request;
  JsonRpcResponse response;
  logger(logging::TRACE) << "JSON-RPC request: " << common::escapeForLog(httpRequest.getBody());

  const std::string& body = httpRequest.getBody();
  const uint32_t source = httpRequest.getSourceAddress();
  // What waits for its sender's turn holds no more than its body: a large
  // body is read only in the turn, and a heavy method read outside it is
  // read again there. A heavy method keeps the turn to its answer's text;
  // any other gives it back once read.
  platform_system::FairWorkerPool::Turn turn;
  if (body.size() >= platform_system::WORKER_CALL_MIN_INPUT) turn = m_heavyWork.take(source);
  auto inTurn = [&turn](const std::function<void()>& work) { turn.held() ? turn.run(work) : work(); };

  // False when a heavy method was read outside its sender's turn: it is
  // then to be read again in the turn, which is taken.
  auto serve = [&]() -> bool {
    try {
      inTurn([&] { request.parseRequest(body); });
      if (request.id()) response.putId(*request.id());
      const auto& methods = Tables::methods();
      auto route = methods.find(request.method());
      if (route == methods.end()) throw JsonRpcError(JsonRpc::errMethodNotFound);
      if (!route->second.allowWhileBusy && !isCoreReady()) throw JsonRpcError(rpc_errors::kCoreBusy, kCoreBusyText);
      if (route->second.cost == Tables::Cost::light) {
        turn.release();
      } else if (!turn.held()) {
        request = JsonRpcRequest();
        response = JsonRpcResponse();
        turn = m_heavyWork.take(source);
        return false;
      }
      inTurn([&] { route->second.handler(*this, request, response); });
    } catch (const JsonRpcError& error) {
      response.setError(error);
    } catch (const platform_system::InterruptedException&) {
      throw;
    } catch (const std::exception& error) {
      response.setError(JsonRpcError(JsonRpc::errInternalError, error.what()));
    }
    return true;
  };
  if (!serve()) serve();

  std::string text;
  inTurn([&] { text = response.bodyText(); });
  turn.release();
  httpResponse.setBody(std::move(text));
  logger(logging::TRACE) << "JSON-RPC response: " << common::escapeForLog(httpResponse.getBody());
  return true;
}

}  // namespace cn
