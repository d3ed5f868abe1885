// An HTTP/1.1 response. A new response is "200 OK" with an empty body and the
// single header "Server"; it carries no cross-origin header, so each server
// adds only the ones its own policy allows.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

namespace cn {

enum class HttpStatus : uint32_t {
  status200 = 0,
  status401 = 1,
  status404 = 2,
  status500 = 3,
  status400 = 4,
  status501 = 5,
  // The refusals of a server that takes only some requests.
  status403 = 6,
  status405 = 7,
  status415 = 8,
  status413 = 9,
};

// "200 OK" and so on; throws std::runtime_error for a value outside the enum.
const char* httpStatusText(HttpStatus status);

class HttpResponse {
public:
  using HttpStatus = cn::HttpStatus;
  using Headers = std::map<std::string, std::string>;

  HttpResponse();

  // Inserts the header or replaces the value of one with the same name.
  void addHeader(const std::string& name, const std::string& value);
  // Stores the body; a non-empty body sets "Content-Length", an empty one
  // removes it.
  void setBody(std::string body);
  // Stores the status and installs its canned body (none for 200). A value
  // outside the enum is stored, then throws std::runtime_error.
  void setStatus(HttpStatus status);

  HttpStatus getStatus() const { return m_status; }
  const Headers& getHeaders() const { return m_headers; }
  const std::string& getBody() const { return m_body; }

private:
  HttpStatus m_status;
  Headers m_headers;
  std::string m_body;
};

// Writes the status line, the headers in map order, an empty line and the
// body. Throws std::runtime_error for a status outside the enum.
std::ostream& operator<<(std::ostream& stream, const HttpResponse& response);

}  // namespace cn
