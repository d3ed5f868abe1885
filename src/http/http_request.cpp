#include "http/http_request.h"

#include <utility>

namespace cn {

void HttpRequest::addHeader(const std::string& name, const std::string& value) {
  m_headers[name] = value;
}

void HttpRequest::setBody(std::string body) {
  m_body = std::move(body);
  if (m_body.empty()) {
    m_headers.erase("Content-Length");
  } else {
    m_headers["Content-Length"] = std::to_string(m_body.size());
  }
}

std::ostream& operator<<(std::ostream& stream, const HttpRequest& request) {
  stream << "POST " << request.getUrl() << " HTTP/1.1\r\n";
  const auto& headers = request.getHeaders();
  if (headers.find("Host") == headers.end()) {
    stream << "Host: 127.0.0.1\r\n";
  }
  for (const auto& header : headers) {
    stream << header.first << ": " << header.second << "\r\n";
  }
  stream << "\r\n";
  if (!request.getBody().empty()) {
    stream << request.getBody();
  }
  return stream;
}

}  // namespace cn
