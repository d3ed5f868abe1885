#include "http/http_parser.h"

#include <algorithm>
#include <stdexcept>
#include <streambuf>
#include <system_error>
#include <utility>

#include "http/http_parser_error.h"

namespace cn {
namespace {

using error::HttpParserError;

constexpr int kEof = std::char_traits<char>::eof();

[[noreturn]] void fail(HttpParserError code) { throw std::system_error(make_error_code(code)); }

// Character access through the stream's buffer: a per-character istream::get
// would build a sentry for every byte. Stream state is kept as get() would.
class Reader {
public:
  Reader(std::istream& stream, const HttpLimits& limits)
      : m_stream(stream), m_buffer(stream.good() ? stream.rdbuf() : nullptr), m_limits(limits) {
    if (m_buffer == nullptr) m_stream.setstate(std::ios::failbit);
  }

  bool good() const { return m_stream.good(); }

  int get() {
    if (!good()) return kEof;
    int c = guarded([this] { return m_buffer->sbumpc(); });
    if (c == kEof && !m_stream.bad()) m_stream.setstate(std::ios::eofbit | std::ios::failbit);
    return c;
  }

  int peek() {
    if (!good()) return kEof;
    int c = guarded([this] { return m_buffer->sgetc(); });
    if (c == kEof && !m_stream.bad()) m_stream.setstate(std::ios::eofbit);
    return c;
  }

  void requireGood() const {
    if (m_stream.good()) return;
    fail(m_stream.eof() ? HttpParserError::streamEnded : HttpParserError::streamNotGood);
  }

  void startLine() { m_lineLength = 0; }

  // Counts one character of the current line against the line limit.
  void countLineCharacter() {
    if (++m_lineLength > m_limits.maxLineLength) fail(HttpParserError::lineTooLong);
  }

  // Appends up to length bytes; the string grows only as bytes arrive, and
  // by what each read brought, so its size tells how much has come.
  void readBody(size_t length, std::string& body) {
    char chunk[16 * 1024];
    size_t done = 0;
    while (done < length && good()) {
      std::streamsize want = static_cast<std::streamsize>(std::min(sizeof(chunk), length - done));
      std::streamsize got = guarded([&]() -> std::streamsize {
        if (m_buffer->sgetc() == kEof) return 0;
        return m_buffer->sgetn(chunk, std::min(want, std::max<std::streamsize>(1, m_buffer->in_avail())));
      });
      if (got > 0) {
        body.append(chunk, static_cast<size_t>(got));
        done += static_cast<size_t>(got);
      } else if (!m_stream.bad()) {
        m_stream.setstate(std::ios::eofbit | std::ios::failbit);
      }
    }
    requireGood();
  }

  const HttpLimits& limits() const { return m_limits; }

private:
  // A throwing buffer marks the stream bad, as the stream's own members do.
  template <typename F>
  auto guarded(F f) -> decltype(f()) {
    try {
      return f();
    } catch (...) {
      m_stream.setstate(std::ios::badbit);
      return kEof;
    }
  }

  std::istream& m_stream;
  std::streambuf* m_buffer;
  const HttpLimits& m_limits;
  size_t m_lineLength = 0;
};

// A line that ends in LF alone is refused, not read on: a reader that takes
// LF as a line end would see other requests in the same bytes.
void refuseBareLineFeed(int c) {
  if (c == '\n') fail(HttpParserError::bareLineFeed);
}

// One word of a start line, ended by a blank or by CR LF.
std::string readToken(Reader& reader) {
  std::string token;
  int c;
  while ((c = reader.get()) != kEof) {
    if (c == '\r') break;  // the line end is not part of the line
    refuseBareLineFeed(c);
    reader.countLineCharacter();
    if (c == ' ') break;
    token.push_back(static_cast<char>(c));
  }
  reader.requireGood();
  if (c == '\r' && reader.get() != '\n') fail(HttpParserError::unexpectedSymbol);
  return token;
}

void requireLineFeed(Reader& reader) {
  reader.requireGood();
  if (reader.get() != '\n') fail(HttpParserError::unexpectedSymbol);
}

void toLowerAscii(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// Content-Length is checked as each header arrives, so that a second one
// with another value is refused instead of silently winning. Only this
// message's own headers frame its body, whatever the record held before.
class BodyLength {
public:
  void see(const std::string& name, const std::string& value) {
    if (name != "content-length") return;
    uint32_t length = HttpParser::parseContentLength(value);
    if (m_seen && length != m_length) throw std::invalid_argument("conflicting content-length headers");
    m_seen = true;
    m_length = length;
  }

  size_t length() const { return m_length; }

private:
  bool m_seen = false;
  uint32_t m_length = 0;
};

// Header lines up to the empty line that ends the block. Store is called
// with each lower-cased name and its value; a repeated name replaces the
// earlier value. Returns the body length the headers announce, unchecked.
template <typename Store>
size_t readHeaderLines(Reader& reader, Store store) {
  BodyLength bodyLength;
  size_t count = 0;
  for (;;) {
    if (reader.peek() == '\r') {
      reader.get();
      requireLineFeed(reader);
      return bodyLength.length();
    }
    reader.requireGood();
    if (++count > reader.limits().maxHeaderCount) fail(HttpParserError::tooManyHeaders);

    reader.startLine();
    std::string name;
    std::string value;
    bool inValue = false;
    int c;
    while ((c = reader.get()) != kEof && c != '\r') {
      refuseBareLineFeed(c);
      reader.countLineCharacter();
      if (inValue) {
        value.push_back(static_cast<char>(c));
      } else if (c == ':') {
        if (name.empty()) fail(HttpParserError::emptyHeaderName);
        inValue = true;
        if (reader.peek() == ' ') {
          reader.get();
          reader.countLineCharacter();
        }
      } else if (c == ' ' || c == '\t') {
        // "Transfer-Encoding : chunked" or a folded line: a name that others
        // may read differently.
        fail(HttpParserError::blankInHeaderName);
      } else {
        name.push_back(static_cast<char>(c));
      }
    }
    requireLineFeed(reader);
    toLowerAscii(name);
    // Only "content-length" frames a body here; a peer that framed it by a
    // transfer coding would have its body read as the next message.
    if (name == "transfer-encoding") fail(HttpParserError::transferCoding);
    bodyLength.see(name, value);
    store(name, value);
  }
}

}  // namespace

uint32_t HttpParser::parseContentLength(const std::string& value) {
  size_t begin = value.find_first_not_of(" \t");
  size_t end = value.find_last_not_of(" \t");
  if (begin == std::string::npos) throw std::invalid_argument("invalid stoul argument");
  uint64_t length = 0;
  for (size_t i = begin; i <= end; ++i) {
    char c = value[i];
    if (c < '0' || c > '9') throw std::invalid_argument("invalid stoul argument");
    length = length * 10 + static_cast<uint64_t>(c - '0');
    if (length > UINT32_MAX) throw std::out_of_range("stoul argument out of range");
  }
  return static_cast<uint32_t>(length);
}

HttpStatus HttpParser::parseResponseStatus(const std::string& status) {
  if (status == "200 OK" || status == "200 Ok") return HttpStatus::status200;
  if (status.compare(0, 4, "401 ") == 0) return HttpStatus::status401;
  if (status == "404 Not Found") return HttpStatus::status404;
  if (status == "500 Internal Server Error") return HttpStatus::status500;
  if (status == "400 Bad Request") return HttpStatus::status400;
  if (status == "501 Not Implemented") return HttpStatus::status501;
  if (status == "413 Payload Too Large") return HttpStatus::status413;
  throw std::system_error(make_error_code(HttpParserError::unexpectedSymbol),
                          "Unknown HTTP status code is given");
}

size_t HttpParser::receiveRequestHead(std::istream& stream, HttpRequest& request) const {
  Reader reader(stream, m_limits);
  reader.startLine();
  request.m_method = readToken(reader);
  request.m_url = readToken(reader);
  readToken(reader);  // the protocol version is not examined

  return readHeaderLines(reader, [&](const std::string& name, const std::string& value) {
    request.m_headers[name] = value;
  });
}

void HttpParser::receiveRequestBody(std::istream& stream, HttpRequest& request, size_t length) const {
  if (length == 0) return;
  Reader reader(stream, m_limits);
  reader.readBody(length, request.m_body);
}

void HttpParser::receiveRequest(std::istream& stream, HttpRequest& request) const {
  size_t length = receiveRequestHead(stream, request);
  if (length > m_limits.maxBodySize) fail(HttpParserError::bodyTooLarge);
  receiveRequestBody(stream, request, length);
}

void HttpParser::receiveResponse(std::istream& stream, HttpResponse& response) const {
  Reader reader(stream, m_limits);
  reader.startLine();
  readToken(reader);  // the protocol version is not examined

  std::string status;
  int c;
  while ((c = reader.get()) != kEof && c != '\r') {
    refuseBareLineFeed(c);
    reader.countLineCharacter();
    status.push_back(static_cast<char>(c));
  }
  reader.requireGood();
  if (reader.get() != '\n') throw std::runtime_error("Parser error: '\\n' symbol is expected");
  response.setStatus(parseResponseStatus(status));

  size_t length = readHeaderLines(reader, [&](const std::string& name, const std::string& value) {
    response.addHeader(name, value);
  });
  if (length > m_limits.maxBodySize) fail(HttpParserError::bodyTooLarge);
  std::string body;
  if (length != 0) reader.readBody(length, body);
  response.setBody(std::move(body));
}

}  // namespace cn
