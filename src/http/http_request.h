// An HTTP/1.1 request as the two programs exchange it. Header names are
// case-sensitive map keys; the parser stores them in lower case. The writer
// always sends POST, whatever the method field holds.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

namespace cn {

class HttpRequest {
public:
  using Headers = std::map<std::string, std::string>;

  const std::string& getMethod() const { return m_method; }
  const std::string& getUrl() const { return m_url; }
  const Headers& getHeaders() const { return m_headers; }
  const std::string& getBody() const { return m_body; }
  // The IPv4 address the server took the request from (as
  // Ipv4Address::value gives it); 0 when unknown. Never written out.
  uint32_t getSourceAddress() const { return m_sourceAddress; }

  void setMethod(const std::string& method) { m_method = method; }
  void setUrl(const std::string& url) { m_url = url; }
  // Inserts the header or replaces the value of one with the same name.
  void addHeader(const std::string& name, const std::string& value);
  // Stores the body and keeps "Content-Length" in step: set to the byte
  // count for a non-empty body, removed for an empty one.
  void setBody(std::string body);
  void setSourceAddress(uint32_t address) { m_sourceAddress = address; }

private:
  friend class HttpParser;

  std::string m_method;
  std::string m_url;
  Headers m_headers;
  std::string m_body;
  uint32_t m_sourceAddress = 0;
};

std::ostream& operator<<(std::ostream& stream, const HttpRequest& request);

}  // namespace cn
