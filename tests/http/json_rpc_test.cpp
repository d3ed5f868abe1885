// JSON-RPC envelopes: request parsing with its error codes, the reply layout,
// and the -32700 / -32600 / -32601 envelopes a server built on these types
// sends over loopback.
#include <gtest/gtest.h>

#include <functional>

#include "http/json_rpc.h"
#include "support.h"

namespace {

using namespace http_test;
using cn::JsonRpc::JsonRpcError;
using cn::JsonRpc::JsonRpcRequest;
using cn::JsonRpc::JsonRpcResponse;

// Params of the echo method, sent back as its result. One serialize method serves both directions:
// loadParams fills the members through it and setResult writes them out. The strings are the JSON
// member names, so changing one changes the replies expected below.
struct EchoParams {
  std::string text;
  uint32_t count = 0;
  void serialize(cn::ISerializer& s) {
    s(text, "text");
    s(count, "count");
  }
};

// The code alone picks the message here. A code outside the five listed ones, such as -1 or 0,
// falls back to "Unknown error".
TEST(JsonRpcError, StandardMessages) {
  const std::pair<int32_t, const char*> cases[] = {
      {-32700, "Parse error"},     {-32600, "Invalid request"}, {-32601, "Method not found"},
      {-32602, "Invalid params"},  {-32603, "Internal error"},  {-1, "Unknown error"},
      {0, "Unknown error"},
  };
  for (const auto& c : cases) {
    JsonRpcError error(c.first);
    EXPECT_EQ(error.code, c.first);
    EXPECT_STREQ(error.what(), c.second);
  }
  // A message passed in replaces the one derived from the code. The copy is checked as well,
  // because a thrown exception object may be copied on its way to a handler.
  JsonRpcError own(-9, "Core is busy");
  JsonRpcError copy(own);
  EXPECT_EQ(copy.code, -9);
  EXPECT_STREQ(copy.what(), "Core is busy");
}

TEST(JsonRpcRequest, ParseTable) {
  struct Case {
    std::string body;
    int32_t code;  // 0: parses
    std::string method = "";
    std::string id = "";  // JSON text of the id, empty when none
  };
  // Text that is not complete JSON gives -32700, so the object without its closing brace lands
  // there. Valid JSON that is not an object, or whose method is missing or not a string, gives
  // -32600. The rows that parse show that jsonrpc may be absent or "1.0", and that an id may be a
  // number, a string, null or an array.
  const std::vector<Case> cases = {
      {"not json", -32700},
      {"", -32700},
      {"{\"method\":\"m\"", -32700},
      {"{}", -32600},
      {"[{\"method\":\"m\"}]", -32600},
      {"\"method\"", -32600},
      {"42", -32600},
      {"null", -32600},
      {"{\"method\":7}", -32600},
      {"{\"method\":null,\"id\":1}", -32600},
      {"{\"method\":{\"a\":1}}", -32600},
      {"{\"method\":\"getinfo\"}", 0, "getinfo"},
      {"{\"jsonrpc\":\"1.0\",\"method\":\"m\",\"id\":5}", 0, "m", "5"},
      {"{\"method\":\"m\",\"id\":\"abc\"}", 0, "m", "\"abc\""},
      {"{\"method\":\"m\",\"id\":null}", 0, "m", "null"},
      {"{\"method\":\"m\",\"id\":[1,{\"x\":true}]}", 0, "m", "[1,{\"x\":true}]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    JsonRpcRequest request;
    // The request already holds method "before" and id 1 when the case's body is parsed, so
    // anything left over from an earlier parse shows up in the checks below.
    ASSERT_TRUE(request.parseRequest("{\"method\":\"before\",\"id\":1}"));
    if (c.code != 0) {
      try {
        request.parseRequest(c.body);
        ADD_FAILURE() << "parsed";
      } catch (const JsonRpcError& e) {
        EXPECT_EQ(e.code, c.code);
      }
      // Nothing of the earlier request survives a failed parse.
      EXPECT_EQ(request.method(), "");
      EXPECT_FALSE(request.id().has_value());
      continue;
    }
    EXPECT_TRUE(request.parseRequest(c.body));
    EXPECT_EQ(request.method(), c.method);
    // An id of null counts as present: its row expects the text "null", not an empty string. The
    // "getinfo" row has no id, so the 1 from the first parse must be gone.
    EXPECT_EQ(request.id().has_value(), !c.id.empty());
    if (request.id()) {
      EXPECT_EQ(request.id()->toString(), c.id);
    }
  }
}

TEST(JsonRpcRequest, LoadParams) {
  JsonRpcRequest request;
  // The member "extra" has no counterpart in EchoParams and does not make loading fail.
  request.parseRequest("{\"method\":\"echo\",\"params\":{\"text\":\"hi\",\"count\":3,\"extra\":1}}");
  EchoParams params;
  EXPECT_TRUE(request.loadParams(params));
  EXPECT_EQ(params.text, "hi");
  EXPECT_EQ(params.count, 3u);

  // Absent members keep their defaults, and absent or null params read as
  // empty ones; params that are not an object fail as the JSON reader
  // decides.
  request.parseRequest("{\"method\":\"echo\",\"params\":{\"count\":4}}");
  EchoParams partial;
  partial.text = "default";
  request.loadParams(partial);
  EXPECT_EQ(partial.text, "default");
  EXPECT_EQ(partial.count, 4u);
  request.parseRequest("{\"method\":\"echo\",\"params\":[1]}");
  EXPECT_THROW(request.loadParams(partial), std::runtime_error);
  for (const char* body : {"{\"method\":\"echo\"}", "{\"method\":\"echo\",\"params\":null}"}) {
    request.parseRequest(body);
    EchoParams none;
    none.text = "default";
    EXPECT_TRUE(request.loadParams(none)) << body;
    EXPECT_EQ(none.text, "default") << body;
  }
  // A member of the wrong type throws too: "x" is text, while count is a uint32_t.
  request.parseRequest("{\"method\":\"echo\",\"params\":{\"count\":\"x\"}}");
  EXPECT_THROW(request.loadParams(partial), std::runtime_error);

  // The raw params, for array-shaped ones; an empty object when absent,
  // which reads as an empty list too.
  request.parseRequest("{\"method\":\"echo\",\"params\":[7,\"a\"]}");
  EXPECT_EQ(request.params().toString(), "[7,\"a\"]");
  request.parseRequest("{\"method\":\"echo\"}");
  EXPECT_EQ(request.params().toString(), "{}");
  EXPECT_EQ(request.params().size(), 0u);
}

TEST(JsonRpcResponse, ReplyLayout) {
  JsonRpcResponse result;
  result.putId(common::JsonValue(int64_t(7)));
  result.putId(common::JsonValue("second"));  // the first id stays
  EchoParams answer{"a\"b", 2};
  result.setResult(answer);
  // Members come out sorted by name, not in the order they were set: id, jsonrpc, result, and
  // count before text although serialize visits text first.
  EXPECT_EQ(result.bodyText(), "{\"id\":7,\"jsonrpc\":\"2.0\",\"result\":{\"count\":2,\"text\":\"a\\\"b\"}}");

  // Without putId the reply has no id member at all, not a null one.
  JsonRpcResponse error;
  error.setError(JsonRpcError(-32601));
  EXPECT_EQ(error.bodyText(), "{\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"jsonrpc\":\"2.0\"}");

  JsonRpcResponse plain;
  plain.setResultValue(common::JsonValue("abc"));
  EXPECT_EQ(plain.bodyText(), "{\"jsonrpc\":\"2.0\",\"result\":\"abc\"}");
}

// The server pattern both RPC interfaces follow: parse, copy the id, run the
// method (or refuse it), and answer 200 with the envelope.
class JsonRpcServer : public TestServer {
public:
  JsonRpcServer(platform_system::Dispatcher& dispatcher, logging::ILogger& log)
      : TestServer(dispatcher, log, [](const cn::HttpRequest& http, cn::HttpResponse& reply) {
          JsonRpcRequest request;
          JsonRpcResponse response;
          try {
            request.parseRequest(http.getBody());
            // The id is copied before the method is checked, so a refusal still carries it: id 7
            // with method "nope" gets 7 back. When parseRequest throws, this line is not reached
            // and the error envelope has no id.
            if (request.id()) response.putId(*request.id());
            if (request.method() != "echo") throw JsonRpcError(cn::JsonRpc::errMethodNotFound);
            EchoParams params;
            request.loadParams(params);
            response.setResult(params);
          } catch (const JsonRpcError& e) {
            response.setError(e);
          }
          reply.setBody(response.bodyText());
        }) {}
};

TEST(JsonRpcOverHttp, Envelopes) {
  platform_system::Dispatcher dispatcher;
  CapturingLogger log;
  // The server takes references to the dispatcher and the logger. Both are declared before it, so
  // they are destroyed after it.
  JsonRpcServer server(dispatcher, log);
  uint16_t port = server.startOnFreePort();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{oops", "{\"error\":{\"code\":-32700,\"message\":\"Parse error\"},\"jsonrpc\":\"2.0\"}"},
      {"[]", "{\"error\":{\"code\":-32600,\"message\":\"Invalid request\"},\"jsonrpc\":\"2.0\"}"},
      {"{\"id\":1,\"method\":2}", "{\"error\":{\"code\":-32600,\"message\":\"Invalid request\"},\"jsonrpc\":\"2.0\"}"},
      {"{\"id\":7,\"method\":\"nope\"}",
       "{\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":7,\"jsonrpc\":\"2.0\"}"},
      {"{\"id\":\"a\",\"jsonrpc\":\"2.0\",\"method\":\"echo\",\"params\":{\"text\":\"hi\"}}",
       "{\"id\":\"a\",\"jsonrpc\":\"2.0\",\"result\":{\"count\":0,\"text\":\"hi\"}}"},
  };
  // One connection carries all the cases, so the server has to keep it open after sending an error
  // envelope.
  platform_system::TcpConnection connection = connectTo(dispatcher, port);
  for (const auto& c : cases) {
    std::string request = "POST /json_rpc HTTP/1.1\r\nContent-Length: " + std::to_string(c.first.size()) +
                          "\r\n\r\n" + c.first;
    std::string expected = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.second.size()) +
                           "\r\nContent-Type: application/json\r\nServer: CryptoNote-based HTTP server\r\n\r\n" +
                           c.second;
    sendAll(connection, request);
    // Reading exactly the expected number of bytes leaves the stream at the start of the next
    // reply.
    EXPECT_EQ(receive(connection, expected.size()), expected) << c.first;
  }
}

}  // namespace
