// Calls into an RPC server without a socket, and the fixture of a server
// over a core holding a kit chain.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "common/json_value.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "platform/dispatcher.h"
#include "rpc/rpc_server.h"
#include "kv_helpers.h"
#include "test_node.h"

namespace rpc_test {

// The request as the HTTP parser hands it over: header names in lower case.
inline cn::HttpResponse post(cn::RpcServer& server, const std::string& url, const std::string& body = "",
                             const std::map<std::string, std::string>& headers = {}) {
  cn::HttpRequest request;
  request.setMethod("POST");
  request.setUrl(url);
  for (const auto& header : headers) request.addHeader(header.first, header.second);
  request.setBody(body);
  cn::HttpResponse response;
  response.addHeader("Content-Type", "application/json");
  server.processRequest(request, response);
  return response;
}

template <typename T>
std::string kvText(const T& value) {
  return qova_test::toKv(value);
}

template <typename T>
T fromKv(const std::string& text) {
  T value;
  qova_test::fromKv(text, value);
  return value;
}

// A binary URI called with a request record; the answer read back.
template <typename Command>
typename Command::response postBinary(cn::RpcServer& server, const std::string& url,
                                      const typename Command::request& request) {
  cn::HttpResponse response = post(server, url, kvText(request));
  EXPECT_EQ(response.getStatus(), cn::HttpStatus::status200) << url << ": " << response.getBody();
  return fromKv<typename Command::response>(response.getBody());
}

inline common::JsonValue postJson(cn::RpcServer& server, const std::string& url, const std::string& body = "") {
  cn::HttpResponse response = post(server, url, body);
  EXPECT_EQ(response.getStatus(), cn::HttpStatus::status200) << url << ": " << response.getBody();
  return common::JsonValue::parse(response.getBody());
}

// The JSON-RPC envelope of one call; params is JSON text, or empty for none.
inline common::JsonValue callMethod(cn::RpcServer& server, const std::string& method, const std::string& params = "",
                                    const std::string& id = "1") {
  std::string body = "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"method\":\"" + method + "\"";
  if (!params.empty()) body += ",\"params\":" + params;
  return postJson(server, "/json_rpc", body + "}");
}

// "code message" of an error reply, or "result" when it succeeded.
inline std::string outcomeOf(const common::JsonValue& reply) {
  if (!reply.hasMember("error")) return "result";
  const common::JsonValue& error = reply.member("error");
  return std::to_string(error.member("code").getInteger()) + " " + error.member("message").getString();
}

inline uint16_t startOnFreePort(cn::HttpServer& server) {
  return http_test::onFreePort([&](uint16_t port) { server.start("127.0.0.1", port); });
}

// A server over a core; a fresh core per fixture unless the test shares one.
class ServerTest : public ::testing::Test {
 protected:
  void makeServer(cn::core& node) { server = std::make_unique<cn::RpcServer>(dispatcher, log, node, p2p); }

  platform_system::Dispatcher dispatcher;
  CapturingLogger log;
  FakeP2p p2p;
  std::unique_ptr<cn::RpcServer> server;
};

}  // namespace rpc_test
