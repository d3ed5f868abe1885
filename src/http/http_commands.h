// One exchange with a serialized record: the request record goes out as a
// key-value binary or compact JSON body, the answer is read back into the
// response record. Failures raise std::exception: the client's own errors,
// "HTTP status: N" for a JSON answer that is not 200 (N is the HttpStatus
// value, not the HTTP code), and "Failed to parse binary response" / "Failed
// to parse JSON response" for a body that does not decode, and
// RequestTooLargeException for a request the daemon refused for its size.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "common/base64.h"
#include "common/json_value.h"
#include "common/memory_input_stream.h"
#include "common/string_output_stream.h"
#include "http/http_client.h"
#include "serialization/json_input_value_serializer.h"
#include "serialization/json_output_stream_serializer.h"
#include "serialization/kv_binary_input_stream_serializer.h"
#include "serialization/kv_binary_output_stream_serializer.h"

namespace cn {

// The daemon refused the request for its size (413): the same request is
// refused again, a smaller one may not be.
class RequestTooLargeException : public std::runtime_error {
public:
  RequestTooLargeException() : std::runtime_error("The daemon refused the request for its size") {}
};

namespace detail {

inline void addAuthorization(HttpRequest& request, const std::string& user, const std::string& password) {
  if (!user.empty() || !password.empty()) {
    request.addHeader("Authorization", "Basic " + common::base64Encode(user + ":" + password));
  }
}

}  // namespace detail

template <typename Request, typename Response>
void invokeBinaryCommand(HttpClient& client, const std::string& url, const Request& request, Response& response,
                         const std::string& user = "", const std::string& password = "") {
  HttpRequest httpRequest;
  HttpResponse httpResponse;
  detail::addAuthorization(httpRequest, user, password);
  httpRequest.setUrl(url);

  KVBinaryOutputStreamSerializer writer;
  // Serialize operations take a non-const reference; writers only read it.
  serialize(const_cast<Request&>(request), writer);
  std::string body;
  common::StringOutputStream bodyStream(body);
  writer.dump(bodyStream);
  httpRequest.setBody(std::move(body));

  client.request(httpRequest, httpResponse);
  if (httpResponse.getStatus() == HttpStatus::status413) throw RequestTooLargeException();

  const std::string& answer = httpResponse.getBody();
  if (!loadFromBinaryKeyValue(response, answer.data(), answer.size())) {
    throw std::runtime_error("Failed to parse binary response");
  }
}

template <typename Request, typename Response>
void invokeJsonCommand(HttpClient& client, const std::string& url, const Request& request, Response& response,
                       const std::string& user = "", const std::string& password = "") {
  HttpRequest httpRequest;
  HttpResponse httpResponse;
  httpRequest.addHeader("Content-Type", "application/json");
  detail::addAuthorization(httpRequest, user, password);
  httpRequest.setUrl(url);

  JsonOutputStreamSerializer writer;
  serialize(const_cast<Request&>(request), writer);
  httpRequest.setBody(writer.getValue().toString());

  client.request(httpRequest, httpResponse);

  if (httpResponse.getStatus() == HttpStatus::status413) throw RequestTooLargeException();
  if (httpResponse.getStatus() != HttpStatus::status200) {
    throw std::runtime_error("HTTP status: " + std::to_string(static_cast<uint32_t>(httpResponse.getStatus())));
  }
  if (httpResponse.getBody().empty()) return;
  try {
    JsonInputValueSerializer reader(common::JsonValue::parse(httpResponse.getBody()));
    serialize(response, reader);
  } catch (const std::exception&) {
    throw std::runtime_error("Failed to parse JSON response");
  }
}

}  // namespace cn
