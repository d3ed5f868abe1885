// Hostile request bodies as an RPC client could send them, through the wallet
// server's dispatcher onto a test engine: every body gets one JSON-RPC 2.0
// answer, with a result or an error and never both, and nothing ends the
// process.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "common/json_value.h"
#include "currency/currency.h"
#include "fake_wallet.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "logging/logger_group.h"
#include "platform/dispatcher.h"
#include "wallet_rpc/wallet_rpc_server.h"

namespace {

struct Harness {
  logging::LoggerGroup silent;
  cn::Currency currency = cn::CurrencyBuilder(silent).testnet(true).currency();
  platform_system::Dispatcher dispatcher;
  console_test::FakeWallet wallet{currency};
  console_test::FakeNode node;
  std::string walletFile =
      (std::filesystem::temp_directory_path() / ("qova-fuzz-wallet-" + std::to_string(::getpid()))).string();
  tools::wallet_rpc_server server{dispatcher, silent, wallet, node, currency, walletFile};

  Harness() {
    wallet.initFromKeys(cn::AccountKeys(), "fuzz");
    wallet.actual = 5000000;
  }
};

Harness& harness() {
  static Harness* instance = new Harness();
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness& h = harness();
  // Records grow with every send; keep the engine small between inputs.
  if (h.wallet.transactionCount() > 1000) h.wallet.reset();

  cn::HttpRequest request;
  request.setMethod("POST");
  request.addHeader("content-type", "application/json");
  request.setBody(std::string(reinterpret_cast<const char*>(data), size));
  cn::HttpResponse response;
  h.server.processRequest(request, response);

  if (response.getStatus() != cn::HttpStatus::status200) std::abort();
  if (response.getHeaders().count("Access-Control-Allow-Origin") != 0) std::abort();
  common::JsonValue answer;
  try {
    answer = common::JsonValue::parse(response.getBody());
  } catch (const std::exception&) {
    std::abort();
  }
  if (!answer.isObject() || !answer.hasMember("jsonrpc") || answer.member("jsonrpc").getString() != "2.0") std::abort();
  if (answer.hasMember("result") == answer.hasMember("error")) std::abort();
  return 0;
}
