// Reads one HTTP/1.1 request or response from a character stream: a start
// line, header lines and a body sized by "content-length". Framing that
// another reader could take differently is refused: any "Transfer-Encoding"
// header (transferCoding), a line ended by LF alone (bareLineFeed), and blank
// space inside a header name, continuation lines included
// (blankInHeaderName). Reads go straight to the stream's buffer, so over a
// socket stream buffer only the calling fiber waits.
//
// Failures throw std::system_error with an HttpParserError code, or
// std::invalid_argument / std::out_of_range for a "content-length" that is
// not plain digits, exceeds 2^32-1 or disagrees with an earlier one. The
// message being filled keeps what was read before the error. Every limit
// breach is an error, so a hostile peer costs at most one line, the header
// count and the body limit of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

#include "http/http_request.h"
#include "http/http_response.h"

namespace cn {

struct HttpLimits {
  static constexpr size_t kMaxLineLength = 8 * 1024;
  static constexpr size_t kMaxHeaderCount = 100;
  static constexpr size_t kServerMaxBody = 32 * 1024 * 1024;
  static constexpr size_t kClientMaxBody = 512 * 1024 * 1024;

  size_t maxLineLength = kMaxLineLength;  // start and header lines, without CR LF
  size_t maxHeaderCount = kMaxHeaderCount;
  size_t maxBodySize = kServerMaxBody;

  // What a server accepts from its clients.
  static HttpLimits server() { return HttpLimits{}; }
  // What the wallet accepts from a daemon, whose block answers are large.
  static HttpLimits client() {
    HttpLimits limits;
    limits.maxBodySize = kClientMaxBody;
    return limits;
  }
};

class HttpParser {
public:
  HttpParser() = default;
  explicit HttpParser(const HttpLimits& limits) : m_limits(limits) {}

  void receiveRequest(std::istream& stream, HttpRequest& request) const;
  // The two halves of receiveRequest, for a server that decides on the head
  // (authorisation, body limits) before any body byte is read. The head's
  // announced body length is returned unchecked; the body grows as bytes
  // arrive.
  size_t receiveRequestHead(std::istream& stream, HttpRequest& request) const;
  void receiveRequestBody(std::istream& stream, HttpRequest& request, size_t length) const;
  void receiveResponse(std::istream& stream, HttpResponse& response) const;

  // "200 OK" (or "200 Ok"), any "401 " text, "404 Not Found",
  // "500 Internal Server Error", the two refusals of a server's parser,
  // "400 Bad Request" and "501 Not Implemented", and a server's refusal of a
  // body, "413 Payload Too Large"; anything else throws unexpectedSymbol.
  static HttpStatus parseResponseStatus(const std::string& status);

  // Plain decimal digits, optionally surrounded by blanks or tabs, at most
  // 2^32-1.
  static uint32_t parseContentLength(const std::string& value);

private:
  HttpLimits m_limits;
};

}  // namespace cn
