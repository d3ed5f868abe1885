/*
 * Answers JSON-RPC calls over HTTP on behalf of one open wallet. A request first passes the origin
 * check, then its body is parsed, the method is looked up in a table, and a typed handler reads or
 * changes the engine and fills the response. Handlers report failure by throwing, and dispatchBody
 * turns what they throw into the error part of the answer. Sends share one path that waits for the
 * engine's outcome before the transaction is read back. init must come before run, which blocks
 * until a stop task has run on the dispatcher.
 */
#include "wallet_rpc/wallet_rpc_server.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <iostream>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <unordered_map>

#include "common/base58.h"
#include "common/command_line.h"
#include "common/string_tools.h"
#include "currency/currency.h"
#include "currency/format_utils.h"
#include "currency/transaction_extra.h"
#include "node_client/i_node.h"
#include "transactions/extra_writers.h"
#include "transfers/i_transfers_container.h"
#include "wallet/i_wallet_legacy.h"
#include "wallet/wallet_helper.h"

namespace tools {

using cn::JsonRpc::JsonRpcError;
using cn::JsonRpc::JsonRpcRequest;
using cn::JsonRpc::JsonRpcResponse;
using namespace wallet_rpc;

namespace {

// The codes clients see in the "error" object. The generic one also covers exceptions that carry
// no code of their own. A failure inside sendAndWait comes out as kErrorSend whatever code it
// started with, while parameters checked before the send keep theirs.
const int32_t kErrorGeneric = -1;
const int32_t kErrorWrongAddress = -2;
const int32_t kErrorSend = -4;
const int32_t kErrorPaymentId = -5;

// The largest body a method takes: a "transfer" describes one transaction
// of at most the currency's size limit, and no part of a transaction takes
// more than 8 bytes of request text per byte of it (a destination with an
// integrated address takes about 7); twice that for white space, and the
// envelope around it.
const uint64_t kRequestTextPerTransactionByte = 16;
const uint64_t kFrameAllowance = 16 * 1024;

// What a fusion offers as its fee, and the outputs its size estimate allows.
const uint64_t kFusionFee = 50;
const uint64_t kFusionOutputCount = 8;

const common::OptionDescriptor<std::string> arg_rpc_bind_ip = {"rpc-bind-ip", "Specify ip to bind rpc server",
                                                               "127.0.0.1"};
// The default of 0 leaves the choice of port to the system; run() then finds out which one it got.
const common::OptionDescriptor<uint16_t> arg_rpc_bind_port = {
    "rpc-bind-port", "Starts wallet as rpc server for wallet operations, sets bind port for server", 0, true};
const common::OptionDescriptor<std::string> arg_rpc_user = {
    "rpc-user", "Username to use the rpc server. If authorization is not required, leave it empty", ""};
const common::OptionDescriptor<std::string> arg_rpc_password = {
    "rpc-password", "Password to use the rpc server. If authorization is not required, leave it empty", ""};

using Binding = std::function<void(wallet_rpc_server&, const JsonRpcRequest&, JsonRpcResponse&)>;

// Turns a typed handler into one uniform signature, so that methods with different parameters fit
// in one table. A handler that returns false leaves the answer without a result; one that throws
// passes straight through to dispatchBody, which makes the error. The type test below is an
// ordinary if, so loadParams has to compile for EMPTY_STRUCT as well, even though it is not called
// for it.
template <typename Command>
Binding bindMethod(bool (wallet_rpc_server::*handler)(const typename Command::request&,
                                                       typename Command::response&)) {
  return [handler](wallet_rpc_server& server, const JsonRpcRequest& request, JsonRpcResponse& answer) {
    typename Command::request params;
    // Methods without parameters do not look at "params" at all.
    if (!std::is_same<typename Command::request, EMPTY_STRUCT>::value) request.loadParams(params);
    typename Command::response result;
    if ((server.*handler)(params, result)) answer.setResult(result);
  };
}

// Built on the first call and shared from then on; the entries hold member pointers and no server,
// which is passed in with the call. A new method needs an entry here to be reachable. Names are
// matched exactly, including case.
const std::unordered_map<std::string, Binding>& methodTable() {
  static const std::unordered_map<std::string, Binding> table = {
      {"create_integrated", bindMethod<COMMAND_RPC_CREATE_INTEGRATED>(&wallet_rpc_server::on_create_integrated)},
      {"getbalance", bindMethod<COMMAND_RPC_GETBALANCE>(&wallet_rpc_server::on_getbalance)},
      {"transfer", bindMethod<COMMAND_RPC_TRANSFER>(&wallet_rpc_server::on_transfer)},
      {"store", bindMethod<COMMAND_RPC_STORE>(&wallet_rpc_server::on_store)},
      {"get_messages", bindMethod<COMMAND_RPC_GET_MESSAGES>(&wallet_rpc_server::on_get_messages)},
      {"get_payments", bindMethod<COMMAND_RPC_GET_PAYMENTS>(&wallet_rpc_server::on_get_payments)},
      {"get_transfers", bindMethod<COMMAND_RPC_GET_TRANSFERS>(&wallet_rpc_server::on_get_transfers)},
      {"get_height", bindMethod<COMMAND_RPC_GET_HEIGHT>(&wallet_rpc_server::on_get_height)},
      {"get_outputs", bindMethod<COMMAND_RPC_GET_OUTPUTS>(&wallet_rpc_server::on_get_outputs)},
      {"get_tx_proof", bindMethod<COMMAND_RPC_GET_TX_PROOF>(&wallet_rpc_server::on_get_tx_proof)},
      {"get_reserve_proof", bindMethod<COMMAND_RPC_GET_RESERVE_PROOF>(&wallet_rpc_server::on_get_reserve_proof)},
      {"optimize", bindMethod<COMMAND_RPC_OPTIMIZE>(&wallet_rpc_server::on_optimize)},
      {"estimate_fusion", bindMethod<COMMAND_RPC_ESTIMATE_FUSION>(&wallet_rpc_server::on_estimate_fusion)},
      {"send_fusion", bindMethod<COMMAND_RPC_SEND_FUSION>(&wallet_rpc_server::on_send_fusion)},
      {"reset", bindMethod<COMMAND_RPC_STORE>(&wallet_rpc_server::on_reset)},
  };
  return table;
}

// The engine keeps signed changes; the answers carry their size.
uint64_t magnitude(int64_t amount) {
  // The negation is done on unsigned values, where it wraps as defined: -5 becomes 2^64 - 5, and 0
  // minus that is 5. The lowest int64_t gives 2^63, whereas negating it as a signed number would
  // overflow.
  return amount < 0 ? 0 - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, which a plain char above 127 can be.
std::string lowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool isLoopback(const std::string& address) {
  return address.compare(0, 4, "127.") == 0 || address == "0.0.0.0";
}

std::string invalidPaymentIdText(const std::string& paymentId) {
  return "Payment id has invalid format: \"" + paymentId + "\", expected 64-character string";
}

std::string hashText(const crypto::Hash& hash) { return common::podToHex(hash); }

bool isZero(const crypto::SecretKey& key) { return key == crypto::SecretKey{}; }

// Records the outcome of the engine's reload during a reset, which the
// engine reports only to its observers.
class ResetObserver : public cn::IWalletLegacyObserver {
public:
  // Locked because the report may come from a thread other than the one that asks with reported().
  void initCompleted(std::error_code result) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reported = true;
    m_result = result;
  }
  // Gives the flag and the code under one lock, so they belong together. Before a report the code
  // is the default one, which reads as success; look at the return value first.
  bool reported(std::error_code& result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    result = m_result;
    return m_reported;
  }

private:
  std::mutex m_mutex;
  bool m_reported = false;
  std::error_code m_result;
};

}  // namespace

// Has to run before the command line is parsed, since read_options looks these same options up in
// the parsed result.
void wallet_rpc_server::add_options(boost::program_options::options_description& description) {
  common::addOption(description, arg_rpc_bind_ip);
  common::addOption(description, arg_rpc_bind_port);
  common::addOption(description, arg_rpc_user);
  common::addOption(description, arg_rpc_password);
}

// The wallet, node and currency belong to the caller and must outlive the server. m_alive is
// shared with the stop tasks that send_stop_signal queues, so that they can tell whether the
// server still exists.
wallet_rpc_server::wallet_rpc_server(platform_system::Dispatcher& dispatcher, logging::ILogger& log,
                                     cn::IWalletLegacy& wallet, cn::INode& node, const cn::Currency& currency,
                                     const std::string& walletFilename)
    : HttpServer(dispatcher, log),
      logger(log, "WalletRpc"),
      m_wallet(wallet),
      m_node(node),
      m_currency(currency),
      m_walletFilename(walletFilename),
      m_stopComplete(dispatcher),
      m_alive(std::make_shared<bool>(true)) {}

// The flag is cleared first, so a stop task still waiting in the dispatcher does nothing when its
// turn comes. An exception from stop() is swallowed, since one that left a destructor would end
// the program.
wallet_rpc_server::~wallet_rpc_server() {
  *m_alive = false;
  try {
    stop();
  } catch (const std::exception&) {
  }
}

bool wallet_rpc_server::init(const boost::program_options::variables_map& vm) {
  if (!read_options(vm)) {
    logger(logging::ERROR) << "Failed to process command line in wallet_rpc_server";
    return false;
  }
  return true;
}

// A missing or wrongly typed option shows up as an exception and becomes false. The members before
// it may already be set by then, so a server whose init failed should not be run.
bool wallet_rpc_server::read_options(const boost::program_options::variables_map& vm) {
  try {
    m_bind_ip = common::getOptionValue(vm, arg_rpc_bind_ip);
    m_port = common::getOptionValue(vm, arg_rpc_bind_port);
    m_rpcUser = common::getOptionValue(vm, arg_rpc_user);
    m_rpcPassword = common::getOptionValue(vm, arg_rpc_password);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Returns true once stopped; a failure to start leaves as an exception, which the caller has to
// catch.
bool wallet_rpc_server::run() {
  start(m_bind_ip, m_port, m_rpcUser, m_rpcPassword);
  // Asked after start(), when the socket has its port. refusalOf compares origins with this value,
  // not with the configured one, which may be 0.
  m_boundPort = listeningPort();
  // Port 0 lets the system choose; the caller has to learn which one.
  logger(logging::INFO) << "Wallet RPC server listening on " << m_bind_ip << ":" << m_boundPort;
  // Blocks until the task from send_stop_signal sets the event.
  m_stopComplete.wait();
  return true;
}

// Does not stop anything itself: the work is handed to the dispatcher, so this can be called from
// the console exit handler. The task holds its own copy of the shared flag and reads it before
// touching the server, so it may run after the server is destroyed.
void wallet_rpc_server::send_stop_signal() {
  std::shared_ptr<bool> alive = m_alive;
  m_dispatcher.remoteSpawn([this, alive] {
    if (!*alive) return;
    std::cout << "wallet_rpc_server::send_stop_signal()" << std::endl;
    stop();
    // Set after stop(), so that run() does not return while the server is still being stopped.
    m_stopComplete.set();
  });
}

std::string wallet_rpc_server::refusalOf(const cn::HttpRequest& request) const {
  const auto& headers = request.getHeaders();
  auto origin = headers.find("origin");
  if (origin == headers.end()) return std::string();
  std::string port = std::to_string(m_boundPort);
  std::vector<std::string> own = {"http://" + m_bind_ip + ":" + port};
  if (isLoopback(m_bind_ip)) {
    own.push_back("http://127.0.0.1:" + port);
    own.push_back("http://localhost:" + port);
  }
  // The scheme and host of an origin do not depend on case, so the header is lowered before the
  // comparison with the lower-case texts above.
  if (std::find(own.begin(), own.end(), lowerAscii(origin->second)) != own.end()) return std::string();
  // The origin is text from the client, hence the escaping before it reaches the log.
  logger(logging::WARNING) << "Refused a request from origin " << common::escapeForLog(origin->second);
  return "Requests from another origin are refused";
}

// Follows the currency's limit rather than a fixed number. With a transaction size limit of 100000
// bytes it comes to 16 * 100000 + 16384 = 1616384 bytes.
size_t wallet_rpc_server::bodyLimit(const cn::HttpRequest&) {
  return static_cast<size_t>(kRequestTextPerTransactionByte * m_currency.transactionSizeLimit() + kFrameAllowance);
}

// The origin is judged before the body is parsed, so a refused request cannot reach a method.
// Errors of the methods themselves travel inside the JSON body, and the HTTP status is not changed
// for them.
void wallet_rpc_server::processRequest(const cn::HttpRequest& request, cn::HttpResponse& response) {
  std::string refusal = refusalOf(request);
  if (!refusal.empty()) {
    response.setStatus(cn::HttpStatus::status403);
    response.addHeader("Content-Type", "text/plain");
    response.setBody(refusal + "\n");
    return;
  }
  response.setBody(dispatchBody(request.getBody()));
}

// Turns parsing failures, unknown methods and handler exceptions into a JSON-RPC error, so the
// client gets a well-formed answer in each case.
std::string wallet_rpc_server::dispatchBody(const std::string& body) {
  JsonRpcResponse answer;
  try {
    JsonRpcRequest request;
    request.parseRequest(body);
    // Copied before the method is looked up, so that errors from there on also carry the id and
    // the client can match them. A body that fails to parse is answered without one.
    if (request.id()) answer.putId(*request.id());
    const auto& table = methodTable();
    auto method = table.find(request.method());
    if (method == table.end()) throw JsonRpcError(cn::JsonRpc::errMethodNotFound);
    method->second(*this, request, answer);
  } catch (const JsonRpcError& error) {
    // Keeps the code the handler chose; other exceptions fall to the next handler and get the
    // generic code with their own text.
    answer.setError(error);
  } catch (const std::exception& error) {
    answer.setError(JsonRpcError(kErrorGeneric, error.what()));
  }
  return answer.bodyText();
}

// --- Account, balance and history -------------------------------------------

bool wallet_rpc_server::on_create_integrated(const COMMAND_RPC_CREATE_INTEGRATED::request& req,
                                             COMMAND_RPC_CREATE_INTEGRATED::response& res) {
  // A missing parameter is an error, but one that is present and empty is not: the call then
  // succeeds with an empty integrated address.
  if (!req.hasPaymentId) throw JsonRpcError(kErrorGeneric, "Parameter \"payment_id\" is required");
  if (!req.hasAddress) throw JsonRpcError(kErrorGeneric, "Parameter \"address\" is required");
  if (req.payment_id.empty() || req.address.empty()) {
    res.integrated_address.clear();
    return true;
  }
  crypto::Hash paymentId;
  // The decoded hash serves as a format check alone; what goes into the address below is the text
  // as the client wrote it.
  if (!cn::hashFromHex(req.payment_id, paymentId)) throw JsonRpcError(kErrorPaymentId, invalidPaymentIdText(req.payment_id));

  uint64_t prefix = 0;
  cn::AccountPublicAddress address;
  if (!cn::decodeAccountAddress(prefix, address, req.address)) {
    throw JsonRpcError(kErrorGeneric, "Failed to parse account address from string");
  }
  cn::BinaryArray keys = cn::toBinaryArray(address);
  // The payment id goes in as its 64 hex characters, not as 32 bytes, and the serialised public
  // address follows. Anything that splits an integrated address relies on this order and length.
  std::string data = req.payment_id + std::string(keys.begin(), keys.end());
  res.integrated_address = common::base58EncodeAddress(m_currency.addressBase58Prefix(), data);
  return true;
}

bool wallet_rpc_server::on_getbalance(const COMMAND_RPC_GETBALANCE::request&, COMMAND_RPC_GETBALANCE::response& res) {
  res.locked_amount = m_wallet.pendingBalance();
  res.available_balance = m_wallet.actualBalance();
  // Two names for the same figure. With 30 locked and 70 available, both of these are 70 and
  // "balance" is 100.
  res.unlocked_balance = res.available_balance;
  res.balance = res.locked_amount + res.available_balance;
  return true;
}

bool wallet_rpc_server::on_get_height(const COMMAND_RPC_GET_HEIGHT::request&, COMMAND_RPC_GET_HEIGHT::response& res) {
  // This is the node's height, so it does not tell how far the wallet itself has scanned.
  res.height = m_node.localTopHeight();
  return true;
}

bool wallet_rpc_server::on_get_outputs(const COMMAND_RPC_GET_OUTPUTS::request&,
                                       COMMAND_RPC_GET_OUTPUTS::response& res) {
  res.num_unlocked_outputs = m_wallet.unlockedOutputCount();
  return true;
}

// Pages through the transactions by index. The limit counts transactions that have messages, not
// those looked at: with messages at 2, 5 and 9, a start of 0 and a limit of 2 give 2 and 5, and
// the next page starts at 6. A limit of 0 or a start past the end gives no entries, yet the total
// is still reported.
bool wallet_rpc_server::on_get_messages(const COMMAND_RPC_GET_MESSAGES::request& req,
                                        COMMAND_RPC_GET_MESSAGES::response& res) {
  const uint64_t total = m_wallet.transactionCount();
  res.total_tx_count = total;
  for (uint64_t i = req.first_tx_id; i < total && res.tx_messages.size() < req.tx_limit; ++i) {
    cn::WalletTransactionRecord record;
    if (!m_wallet.transactionAt(i, record)) throw JsonRpcError(kErrorGeneric, "Failed to get transaction");
    if (record.messages.empty()) continue;

    message_entry entry;
    entry.tx_hash = hashText(record.hash);
    entry.tx_id = i;
    entry.block_height = record.blockHeight;
    entry.timestamp = record.timestamp;
    for (const std::string& message : record.messages) {
      std::string text;
      text.reserve(message.size());
      // A line feed becomes the two characters backslash and n within the text itself, so clients
      // find those two after decoding the JSON. Other characters pass unchanged.
      for (char c : message) {
        if (c == '\n') {
          text += "\\n";
        } else {
          text.push_back(c);
        }
      }
      entry.messages.push_back(std::move(text));
    }
    res.tx_messages.push_back(std::move(entry));
  }
  return true;
}

bool wallet_rpc_server::on_get_payments(const COMMAND_RPC_GET_PAYMENTS::request& req,
                                        COMMAND_RPC_GET_PAYMENTS::response& res) {
  std::vector<uint8_t> bytes;
  // Format and length are told apart: 62 hex digits decode well but make 31 bytes, and so fail the
  // second test. The length must be right before the copy, which writes into a hash of fixed size.
  if (!common::tryFromHex(req.payment_id, bytes)) throw JsonRpcError(kErrorPaymentId, "Payment ID has invald format");
  if (bytes.size() != sizeof(crypto::Hash)) throw JsonRpcError(kErrorPaymentId, "Payment ID has invalid size");
  crypto::Hash paymentId;
  std::copy(bytes.begin(), bytes.end(), paymentId.data);

  // One id is asked for, so the first group is the one that matters. No group means no payments,
  // which is an empty list and not an error.
  std::vector<cn::PaymentIdTransactions> groups = m_wallet.paymentsById({paymentId});
  if (groups.empty()) return true;
  for (const cn::WalletTransactionRecord& record : groups.front().transactions) {
    payment_entry entry;
    entry.tx_hash = hashText(record.hash);
    entry.amount = magnitude(record.totalAmount);
    entry.block_height = record.blockHeight;
    entry.unlock_time = record.unlockTime;
    res.payments.push_back(std::move(entry));
  }
  return true;
}

bool wallet_rpc_server::on_get_transfers(const COMMAND_RPC_GET_TRANSFERS::request&,
                                         COMMAND_RPC_GET_TRANSFERS::response& res) {
  res.transfers.clear();
  const size_t count = m_wallet.transactionCount();
  for (size_t i = 0; i < count; ++i) {
    cn::WalletTransactionRecord record;
    if (!m_wallet.transactionAt(i, record)) throw JsonRpcError(kErrorGeneric, "Failed to get transaction");
    // Leaves out transactions that are not active and those not yet in a block, so a fresh send
    // does not show up here until it is confirmed.
    if (record.state != cn::WalletTransactionState::Active ||
        record.blockHeight == cn::WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT) {
      continue;
    }

    transfer_entry entry;
    entry.time = record.timestamp;
    // The sign of the total gives the direction, and the amount is then reported without it: -250
    // becomes an outgoing 250. A total of exactly 0 counts as incoming.
    entry.output = record.totalAmount < 0;
    entry.transactionHash = hashText(record.hash);
    entry.amount = magnitude(record.totalAmount);
    entry.fee = record.fee;
    // An outgoing transaction shows the address of its first transfer, even if it paid several.
    // Incoming ones have no address, and a failed lookup leaves the field empty rather than
    // failing the whole list.
    if (entry.output && record.transferCount > 0) {
      cn::WalletTransferRecord transfer;
      if (m_wallet.transferAt(record.firstTransferId, transfer)) entry.address = transfer.address;
    }
    crypto::Hash paymentId;
    cn::BinaryArray extra(record.extra.begin(), record.extra.end());
    // An id of all zeros is treated like a missing one, and the field stays empty.
    if (cn::findPaymentIdInExtra(extra, paymentId) && paymentId != crypto::Hash{}) entry.paymentId = hashText(paymentId);
    entry.blockIndex = record.blockHeight;
    entry.unlockTime = record.unlockTime;
    res.transfers.push_back(std::move(entry));
  }
  return true;
}

bool wallet_rpc_server::on_store(const COMMAND_RPC_STORE::request&, COMMAND_RPC_STORE::response&) {
  try {
    // Writes to the file the wallet was opened from, which is also where the program stores it on
    // exit.
    cn::WalletHelper::saveWalletFile(m_wallet, m_walletFilename);
  } catch (const std::exception& e) {
    throw JsonRpcError(kErrorGeneric, std::string("Couldn't save wallet: ") + e.what());
  }
  return true;
}

bool wallet_rpc_server::on_reset(const COMMAND_RPC_STORE::request&, COMMAND_RPC_STORE::response&) {
  // The engine keeps a failure of its reset to itself; what it tells its
  // observers about the reload, and whether it answers afterwards, show it.
  ResetObserver observer;
  std::error_code reload;
  bool reported;
  {
    // The observer is declared outside this block, so it outlives the registration that points to
    // it. Registering comes before reset(), or the report of the reload could be missed.
    cn::WalletHelper::ObserverRegistration registration(m_wallet, observer);
    m_wallet.reset();
    // Removed before the outcome is read, so the registration has ended by the time the result is
    // judged.
    registration.removeNow();
    reported = observer.reported(reload);
  }
  // No report at all is not taken as a failure by itself; the call to address() below then
  // decides.
  if (reported && reload) throw JsonRpcError(kErrorGeneric, "Couldn't reset wallet: " + reload.message());
  try {
    // The address is not used. The call is a probe that throws if the engine cannot answer after
    // the reset.
    m_wallet.address();
  } catch (const std::exception& e) {
    throw JsonRpcError(kErrorGeneric, std::string("Couldn't reset wallet: ") + e.what());
  }
  return true;
}

// --- Sending, fusion and proofs ---------------------------------------------

size_t wallet_rpc_server::sendAndWait(const std::function<size_t()>& send, const char* notCreatedText) {
  // The observer is registered before the send starts, because the engine may finish before send()
  // has returned its index. The observer is declared first and so outlives the registration. All
  // failures in here, including those thrown by the callable, are rethrown with the send code.
  try {
    cn::WalletHelper::SendCompleteResultObserver observer;
    cn::WalletHelper::ObserverRegistration registration(m_wallet, observer);
    size_t index = send();
    // No transaction was created, so there is no index to wait for and waiting could not end.
    if (index == cn::WALLET_LEGACY_INVALID_INDEX) throw std::runtime_error(notCreatedText);

    // No time limit of its own: an answer given before the engine's outcome
    // could only guess, and a caller that retries a guessed failure pays
    // twice. Every daemon exchange under a send has a deadline, so the
    // engine always reports.
    const std::error_code result = observer.wait(index);
    registration.removeNow();
    // Thrown to be caught just below, where the text of the error code becomes the message of the
    // send error.
    if (result) throw std::system_error(result);
    return index;
  } catch (const JsonRpcError& error) {
    throw JsonRpcError(kErrorSend, error.message);
  } catch (const std::exception& error) {
    throw JsonRpcError(kErrorSend, error.what());
  }
}

bool wallet_rpc_server::on_transfer(const COMMAND_RPC_TRANSFER::request& req, COMMAND_RPC_TRANSFER::response& res) {
  // A mixin of 0 is accepted, but it has to be stated; leaving it out does not mean 0.
  if (!req.hasMixin) throw JsonRpcError(kErrorGeneric, "Parameter \"mixin\" is required");

  std::vector<cn::WalletTransferRecord> transfers;
  std::vector<cn::TransferMessage> messages;
  for (const transfer_destination& destination : req.destinations) {
    cn::WalletTransferRecord transfer;
    transfer.address = destination.address;
    transfer.amount = static_cast<int64_t>(destination.amount);
    transfers.push_back(std::move(transfer));
    // A message inside a destination is addressed to that destination. Those under "messages" name
    // their own address and are added after these.
    if (!destination.message.empty()) messages.push_back(cn::TransferMessage{destination.message, destination.address});
  }

  cn::BinaryArray extra;
  if (!req.payment_id.empty()) {
    crypto::Hash paymentId;
    if (!cn::hashFromHex(req.payment_id, paymentId)) throw JsonRpcError(kErrorPaymentId, invalidPaymentIdText(req.payment_id));
    cn::BinaryArray nonce;
    // The payment id is first wrapped as a nonce and then appended to the extra field. Without a
    // payment id the extra field stays empty.
    cn::setPaymentIdInNonce(nonce, paymentId);
    if (!cn::appendExtraNonce(extra, nonce)) {
      throw JsonRpcError(kErrorPaymentId, "Something went wrong with payment_id. Please check its format: \"" +
                                              req.payment_id + "\", expected 64-character string");
    }
  }

  for (const transfer_message& message : req.messages) {
    messages.push_back(cn::TransferMessage{message.message, message.address});
  }

  uint64_t ttl = 0;
  // The request gives a lifetime in seconds and the engine gets a point in time: 600 at a clock of
  // 1700000000 becomes 1700000600. A sum that would overflow is held at the largest value, since
  // wrapping would give a time long past. Zero stays zero, not "now".
  if (req.ttl != 0) {
    uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    ttl = req.ttl > std::numeric_limits<uint64_t>::max() - now ? std::numeric_limits<uint64_t>::max() : now + req.ttl;
  }

  crypto::SecretKey transactionKey{};
  // Built from both ends of the byte range, so zero bytes in the extra field do not cut it short.
  std::string extraText(extra.begin(), extra.end());
  // The lambda captures by reference, which holds because sendAndWait calls it before returning.
  // The same goes for transactionKey, which is read after the wait.
  size_t index = sendAndWait(
      [&] {
        return m_wallet.sendTransfers(transactionKey, transfers, m_currency.minimumFee(), extraText, req.mixin,
                                      req.unlock_time, messages, ttl);
      },
      "Couldn't send transaction");
  fillSendResult(index, transactionKey, res);
  return true;
}

bool wallet_rpc_server::on_optimize(const COMMAND_RPC_OPTIMIZE::request&, COMMAND_RPC_OPTIMIZE::response& res) {
  std::vector<cn::WalletTransferRecord> noDestinations;
  crypto::SecretKey transactionKey{};
  size_t index = sendAndWait(
      [&] { return m_wallet.sendTransfers(transactionKey, noDestinations, m_currency.minimumFee(), "", 0, 0, {}, 0); },
      "Couldn't send transaction");
  fillSendResult(index, transactionKey, res);
  return true;
}

// To be called after sendAndWait has returned, when the engine has reported the outcome for this
// index. The record is read afresh here, so it reflects the finished send.
void wallet_rpc_server::fillSendResult(size_t index, const crypto::SecretKey& transactionKey,
                                       COMMAND_RPC_TRANSFER::response& res) {
  cn::WalletTransactionRecord record;
  if (!m_wallet.transactionAt(index, record)) throw JsonRpcError(kErrorSend, "Failed to get transaction");
  res.tx_hash = hashText(record.hash);
  // A send with decoys learns its key only once built, after the call
  // returned; the record has it then.
  crypto::SecretKey key = transactionKey;
  if (isZero(key) && record.secretKey) key = *record.secretKey;
  res.tx_secret_key = common::podToHex(key);
}

// The threshold must lie above the dust threshold, not on it. With a dust threshold of 10, a
// request for 10 is refused and the message names 11 as the minimum.
void wallet_rpc_server::checkFusionThreshold(uint64_t threshold) const {
  if (threshold <= m_currency.dustThreshold()) {
    throw JsonRpcError(kErrorGeneric, "Fusion transaction threshold is too small. Threshold: " +
                                          m_currency.amountToString(threshold) + ", minimum threshold " +
                                          m_currency.amountToString(m_currency.dustThreshold() + 1));
  }
}

bool wallet_rpc_server::on_estimate_fusion(const COMMAND_RPC_ESTIMATE_FUSION::request& req,
                                           COMMAND_RPC_ESTIMATE_FUSION::response& res) {
  // Kept outside the try block, so a refused threshold keeps its own message and is not reported
  // as a failed estimate.
  checkFusionThreshold(req.threshold);
  try {
    res.fusion_ready_count = m_wallet.estimateFusion(req.threshold);
  } catch (const std::exception& e) {
    throw JsonRpcError(kErrorGeneric, std::string("Failed to estimate fusion ready count: ") + e.what());
  }
  return true;
}

bool wallet_rpc_server::on_send_fusion(const COMMAND_RPC_SEND_FUSION::request& req,
                                       COMMAND_RPC_SEND_FUSION::response& res) {
  checkFusionThreshold(req.threshold);
  // Fixes the range for the selection below. If 12 inputs are needed and the size estimate allows
  // 5 at this mixin, no selection could satisfy both, so the request is refused before the wallet
  // is asked.
  const uint64_t minInputs = m_currency.fusionMinInputCount();
  // Zero for a mixin whose input size does not fit in 64 bits.
  const uint64_t maxInputs =
      m_currency.approximateMaximumInputCount(m_currency.fusionMaxTransactionSize(), kFusionOutputCount, req.mixin);
  if (maxInputs < minInputs) {
    throw JsonRpcError(kErrorGeneric, "Fusion transaction mixin is too big " + std::to_string(req.mixin));
  }

  size_t index = sendAndWait(
      [&] {
        // Selecting inside the callable means that a failure here is also reported with the send
        // code.
        std::list<cn::TransferRecord> inputs = m_wallet.selectFusionInputs(req.threshold, minInputs, maxInputs);
        // The selection may find fewer inputs than a fusion needs; nothing is sent then, and the
        // client learns that there was nothing to optimize.
        if (inputs.size() < minInputs) {
          throw std::runtime_error("Fusion transaction not created: nothing to optimize for threshold " +
                                   std::to_string(req.threshold));
        }
        return m_wallet.sendFusion(inputs, kFusionFee, "", 0, req.unlock_time);
      },
      "Couldn't send fusion transaction");
  // Reads the record itself instead of using fillSendResult, since a fusion answers with the hash
  // and no secret key.
  cn::WalletTransactionRecord record;
  if (!m_wallet.transactionAt(index, record)) throw JsonRpcError(kErrorSend, "Failed to get transaction");
  res.tx_hash = hashText(record.hash);
  return true;
}

// Proves a payment to an address with the transaction's secret key, taken from the wallet or from
// the request. A key from the request is enough when the wallet has none, and if both exist they
// must agree.
bool wallet_rpc_server::on_get_tx_proof(const COMMAND_RPC_GET_TX_PROOF::request& req,
                                        COMMAND_RPC_GET_TX_PROOF::response& res) {
  crypto::Hash transactionHash;
  if (!cn::hashFromHex(req.tx_hash, transactionHash)) throw JsonRpcError(kErrorGeneric, "Failed to parse tx_hash");

  cn::AccountPublicAddress destination;
  if (!m_currency.parseAddress(req.dest_address, destination)) {
    throw JsonRpcError(kErrorWrongAddress, "Failed to parse address");
  }

  crypto::SecretKey storedKey{};
  bool found = m_wallet.findTxSecretKey(transactionHash, storedKey);
  crypto::SecretKey key = storedKey;
  if (!req.tx_key.empty()) {
    size_t size = 0;
    crypto::SecretKey givenKey;
    // The decoded size is compared as well, because a shorter hex string can decode and still
    // leave part of the key unset.
    if (!common::tryFromHex(req.tx_key, &givenKey, sizeof(givenKey), size) || size != sizeof(givenKey)) {
      throw JsonRpcError(kErrorGeneric, "Failed to parse tx_key");
    }
    // Two different keys are refused rather than one being preferred, so the client notices the
    // mix-up instead of getting a proof made with a key it did not expect.
    if (found && givenKey != storedKey) {
      throw JsonRpcError(kErrorGeneric,
                         "Tx secret key was found for the given txid, but you've also provided another tx secret key "
                         "which doesn't match the found one.");
    }
    key = givenKey;
  } else if (!found) {
    throw JsonRpcError(kErrorGeneric,
                       "Tx secret key wasn't found in the wallet file. Provide it as the optional <tx_key> parameter "
                       "if you have it elsewhere.");
  }

  std::string proof;
  if (!m_wallet.makeTxProof(transactionHash, destination, key, proof)) {
    throw JsonRpcError(kErrorGeneric, "Failed to get transaction proof");
  }
  res.signature = proof;
  return true;
}

bool wallet_rpc_server::on_get_reserve_proof(const COMMAND_RPC_GET_RESERVE_PROOF::request& req,
                                             COMMAND_RPC_GET_RESERVE_PROOF::response& res) {
  try {
    // An amount of 0 asks for a proof over the whole available balance; pending amounts are not
    // part of it.
    uint64_t amount = req.amount == 0 ? m_wallet.actualBalance() : req.amount;
    res.signature = m_wallet.makeReserveProof(amount, req.message);
  } catch (const std::exception& e) {
    throw JsonRpcError(kErrorGeneric, e.what());
  }
  return true;
}

}  // namespace tools
