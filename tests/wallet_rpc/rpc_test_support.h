// The server under test over a scripted engine and node, and the calls the
// tests make: a JSON-RPC body through processRequest (as the HTTP server
// hands it over) or a raw HTTP request over loopback.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/json_value.h"
#include "currency/currency.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "platform/dispatcher.h"
#include "platform/fiber_group.h"
#include "scripted_wallet.h"
#include "support.h"
#include "test_chain.h"
#include "test_files.h"
#include "wallet_rpc/wallet_rpc_server.h"

namespace wallet_rpc_test {

inline std::string errorText(const common::JsonValue& answer) {
  if (!answer.hasMember("error")) return "no error: " + answer.toString();
  const auto& error = answer.member("error");
  return std::to_string(error.member("code").getInteger()) + " " + error.member("message").getString();
}

inline common::JsonValue resultOf(const common::JsonValue& answer) {
  if (!answer.hasMember("result")) throw std::runtime_error("no result: " + answer.toString());
  return answer.member("result");
}

class RpcServerFixture : public ::testing::Test {
protected:
  RpcServerFixture() {
    keys = makeKeys(7);
    wallet.initFromKeys(keys, "password");
  }

  static cn::AccountKeys makeKeys(uint64_t seed) {
    qova_test::TestAccount account = qova_test::TestAccount::fromSeed(seed);
    cn::AccountKeys keys;
    keys.m_account_address = account.address;
    keys.m_spend_secret_key = account.spendSecretKey;
    keys.m_view_secret_key = account.viewSecretKey;
    return keys;
  }

  std::string addressOf(uint64_t seed) const {
    return cn::accountAddressToString(currency.addressBase58Prefix(), makeKeys(seed).m_account_address);
  }

  // The body as a JSON-RPC POST, the way the HTTP server hands it over.
  common::JsonValue post(const std::string& body) {
    cn::HttpRequest request;
    request.setMethod("POST");
    request.setUrl("/json_rpc");
    request.addHeader("content-type", "application/json");
    request.setBody(body);
    cn::HttpResponse response;
    server.processRequest(request, response);
    EXPECT_EQ(response.getStatus(), cn::HttpStatus::status200);
    EXPECT_EQ(response.getHeaders().count("Access-Control-Allow-Origin"), 0u);
    return common::JsonValue::parse(response.getBody());
  }

  // "params" given as JSON text; empty text leaves them out.
  common::JsonValue call(const std::string& method, const std::string& params = "") {
    std::string body = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"" + method + "\"";
    if (!params.empty()) body += ",\"params\":" + params;
    return post(body + "}");
  }

  const cn::Currency& currency = qova_test::testCurrency(true);
  platform_system::Dispatcher dispatcher;
  http_test::CapturingLogger log;
  cn::AccountKeys keys;
  ScriptedWallet wallet{currency};
  console_test::FakeNode node;
  console_test::TempFolder folder;
  tools::wallet_rpc_server server{dispatcher, log, wallet, node, currency, folder.path("w.wallet")};
};

}  // namespace wallet_rpc_test
