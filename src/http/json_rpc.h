// JSON-RPC 2.0 envelopes. JsonRpcRequest parses a request body; every way a
// body can fail to be a request is a JsonRpcError (-32700 for text that is
// not JSON, -32600 for JSON that is not a request object with a string
// "method"). JsonRpcResponse collects the reply object; a handler reports a
// failure by throwing JsonRpcError, which the server turns into "error".
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "common/json_value.h"
#include "serialization/i_serializer.h"
#include "serialization/json_input_value_serializer.h"
#include "serialization/json_output_stream_serializer.h"

namespace cn {
namespace JsonRpc {

const int32_t errParseError = -32700;
const int32_t errInvalidRequest = -32600;
const int32_t errMethodNotFound = -32601;
const int32_t errInvalidParams = -32602;
const int32_t errInternalError = -32603;

class JsonRpcError : public std::exception {
public:
  JsonRpcError();
  // The standard message of the code ("Unknown error" for codes outside the
  // standard set).
  explicit JsonRpcError(int32_t code);
  JsonRpcError(int32_t code, const std::string& message);

  const char* what() const noexcept override { return message.c_str(); }

  void serialize(ISerializer& serializer) {
    serializer(code, "code");
    serializer(message, "message");
  }

  int32_t code;
  std::string message;
};

class JsonRpcRequest {
public:
  JsonRpcRequest();

  // True, or throws JsonRpcError; after a failure no method and no id are
  // held.
  bool parseRequest(const std::string& body);

  const std::string& method() const { return m_method; }
  const std::optional<common::JsonValue>& id() const { return m_id; }

  // Reads T from "params" with the JSON input serializer, whose rules decide
  // what missing or extra members do; absent params are empty ones. Every
  // problem is an exception.
  template <typename T>
  bool loadParams(T& params) const {
    JsonInputValueSerializer serializer(this->params());
    serialize(params, serializer);
    return true;
  }

  // The "params" member as it came; an empty object when there is none or it
  // is null, so a request may leave out the params of a method that needs
  // none. For params that are not an object, which the serializer cannot read.
  const common::JsonValue& params() const;

private:
  common::JsonValue m_request;
  std::optional<common::JsonValue> m_id;
  std::string m_method;
};

class JsonRpcResponse {
public:
  JsonRpcResponse();

  // Adds "id" unless the reply already has one.
  void putId(const common::JsonValue& id);
  void setError(const JsonRpcError& error);

  // Adds "result": the structure as the JSON output serializer writes it.
  template <typename T>
  void setResult(const T& result) {
    JsonOutputStreamSerializer serializer;
    // Serialize operations take a non-const reference; an output serializer
    // only reads through it.
    serialize(const_cast<T&>(result), serializer);
    m_response.insert("result", std::move(serializer.getValue()));
  }

  // Adds "result" as it is given, for results that are not an object.
  void setResultValue(common::JsonValue result) { m_response.insert("result", std::move(result)); }

  // Sets "jsonrpc" to "2.0" and gives the reply's compact JSON text.
  std::string bodyText();

  const common::JsonValue& value() const { return m_response; }

private:
  common::JsonValue m_response;
};

}  // namespace JsonRpc
}  // namespace cn
