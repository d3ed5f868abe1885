/*
 * Turns a request body into a method name, an optional id and params, and builds the reply object
 * as JSON text. parseRequest() must succeed before method(), id() and params() describe a request.
 * On the reply side the setters fill one object, which bodyText() stamps with the protocol version
 * and prints.
 */
#include "http/json_rpc.h"

namespace cn {
namespace JsonRpc {
namespace {

const char* standardMessage(int32_t code) {
  switch (code) {
    case errParseError: return "Parse error";
    case errInvalidRequest: return "Invalid request";
    case errMethodNotFound: return "Method not found";
    case errInvalidParams: return "Invalid params";
    case errInternalError: return "Internal error";
    default: return "Unknown error";
  }
}

}  // namespace

JsonRpcError::JsonRpcError() : code(0) {}

JsonRpcError::JsonRpcError(int32_t code) : code(code), message(standardMessage(code)) {}

JsonRpcError::JsonRpcError(int32_t code, const std::string& message) : code(code), message(message) {}

JsonRpcRequest::JsonRpcRequest() : m_request(common::JsonValue::OBJECT) {}

const common::JsonValue& JsonRpcRequest::params() const {
  // Static, because the caller gets a reference that must outlive this call.
  static const common::JsonValue empty(common::JsonValue::OBJECT);
  if (!m_request.hasMember("params")) return empty;
  const common::JsonValue& given = m_request.member("params");
  return given.isNil() ? empty : given;
}

bool JsonRpcRequest::parseRequest(const std::string& body) {
  // Clear the previous request first: parsing works on a local value, so a throw below leaves this
  // empty state.
  m_request = common::JsonValue(common::JsonValue::OBJECT);
  m_id.reset();
  m_method.clear();

  common::JsonValue parsed;
  try {
    parsed = common::JsonValue::parse(body);
  } catch (const std::exception&) {
    throw JsonRpcError(errParseError);
  }
  // Valid JSON that is not a request object is an invalid request, not an
  // internal failure of the server.
  if (!parsed.isObject() || !parsed.hasMember("method") || !parsed.member("method").isString()) {
    throw JsonRpcError(errInvalidRequest);
  }

  // Read the members before the move, which takes over the contents of parsed. An id of null is
  // still stored, so id() tells it from a missing one.
  m_method = parsed.member("method").getString();
  if (parsed.hasMember("id")) m_id = parsed.member("id");
  m_request = std::move(parsed);
  return true;
}

JsonRpcResponse::JsonRpcResponse() : m_response(common::JsonValue::OBJECT) {}

void JsonRpcResponse::putId(const common::JsonValue& id) { m_response.insert("id", id); }

void JsonRpcResponse::setError(const JsonRpcError& error) {
  // serialize() is not const, so a const error has to be copied first.
  JsonRpcError copy(error);
  JsonOutputStreamSerializer serializer;
  copy.serialize(serializer);
  m_response.insert("error", std::move(serializer.getValue()));
}

std::string JsonRpcResponse::bodyText() {
  m_response.setMember("jsonrpc", common::JsonValue("2.0"));
  return m_response.toString();
}

}  // namespace JsonRpc
}  // namespace cn
