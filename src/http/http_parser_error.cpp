#include "http/http_parser_error.h"

namespace cn {
namespace error {

const HttpParserErrorCategory& HttpParserErrorCategory::instance() {
  static const HttpParserErrorCategory category;
  return category;
}

const char* HttpParserErrorCategory::name() const noexcept { return "HttpParserErrorCategory"; }

std::string HttpParserErrorCategory::message(int code) const {
  switch (static_cast<HttpParserError>(code)) {
    case HttpParserError::streamNotGood: return "The stream is not good";
    case HttpParserError::streamEnded: return "The stream is ended";
    case HttpParserError::unexpectedSymbol: return "Unexpected symbol";
    case HttpParserError::emptyHeaderName: return "The header name is empty";
    case HttpParserError::lineTooLong: return "The line is too long";
    case HttpParserError::tooManyHeaders: return "Too many header lines";
    case HttpParserError::bodyTooLarge: return "The body is too large";
    case HttpParserError::transferCoding: return "Transfer codings are not supported";
    case HttpParserError::bareLineFeed: return "A line ends in LF without CR";
    case HttpParserError::blankInHeaderName: return "Blank space in a header name";
  }
  return "Unknown error";
}

std::error_code make_error_code(HttpParserError code) {
  return std::error_code(static_cast<int>(code), HttpParserErrorCategory::instance());
}

}  // namespace error
}  // namespace cn
