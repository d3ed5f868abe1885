/*
 * Builds an HTTP response in memory and writes it out as text. An error status passes its text
 * through setBody, which keeps Content-Length in step with the stored body. Since that replaces an
 * earlier body, a caller with its own error text must call setBody after setStatus.
 */
#include "http/http_response.h"

#include <stdexcept>
#include <utility>

namespace cn {

const char* httpStatusText(HttpStatus status) {
  switch (status) {
    case HttpStatus::status200: return "200 OK";
    case HttpStatus::status401: return "401 Unauthorized";
    case HttpStatus::status404: return "404 Not Found";
    case HttpStatus::status500: return "500 Internal Server Error";
    case HttpStatus::status400: return "400 Bad Request";
    case HttpStatus::status501: return "501 Not Implemented";
    case HttpStatus::status403: return "403 Forbidden";
    case HttpStatus::status405: return "405 Method Not Allowed";
    case HttpStatus::status415: return "415 Unsupported Media Type";
    case HttpStatus::status413: return "413 Payload Too Large";
  }
  // Reached only by a number cast to the enum, such as 10, since each enumerator returns above.
  throw std::runtime_error("Unknown HTTP status code is given");
}

HttpResponse::HttpResponse() : m_status(HttpStatus::status200) {
  m_headers["Server"] = "CryptoNote-based HTTP server";
}

// Names are compared with case, so "content-length" would stand beside "Content-Length" as a
// second header.
void HttpResponse::addHeader(const std::string& name, const std::string& value) {
  m_headers[name] = value;
}

void HttpResponse::setBody(std::string body) {
  m_body = std::move(body);
  if (m_body.empty()) {
    m_headers.erase("Content-Length");
  } else {
    // The size is read from m_body because the parameter has been moved from; it counts bytes, so
    // "Forbidden\n" gives 10.
    m_headers["Content-Length"] = std::to_string(m_body.size());
  }
}

void HttpResponse::setStatus(HttpStatus status) {
  m_status = status;
  switch (status) {
    // Body and headers stay as they are, so going from 404 back to 200 keeps the 404 text until
    // setBody is called.
    case HttpStatus::status200: return;
    case HttpStatus::status401: setBody("Authorization required\n"); return;
    case HttpStatus::status404: setBody("Requested url is not found\n"); return;
    case HttpStatus::status500: setBody("Internal server error is occurred\n"); return;
    case HttpStatus::status400: setBody("The request is malformed\n"); return;
    case HttpStatus::status501: setBody("Transfer codings are not supported\n"); return;
    case HttpStatus::status403: setBody("Forbidden\n"); return;
    case HttpStatus::status405: setBody("Method not allowed\n"); return;
    case HttpStatus::status415: setBody("Unsupported media type\n"); return;
    case HttpStatus::status413: setBody("The body is too large\n"); return;
  }
  throw std::runtime_error("Error body for given status is not available");
}

std::ostream& operator<<(std::ostream& stream, const HttpResponse& response) {
  // Looked up before anything is written, so an unknown status throws with the stream still
  // untouched.
  const char* statusText = httpStatusText(response.getStatus());
  stream << "HTTP/1.1 " << statusText << "\r\n";
  for (const auto& header : response.getHeaders()) {
    stream << header.first << ": " << header.second << "\r\n";
  }
  stream << "\r\n";
  if (!response.getBody().empty()) {
    stream << response.getBody();
  }
  return stream;
}

}  // namespace cn
