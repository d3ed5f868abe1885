// Error codes of the HTTP parser. Every parser failure that is not a
// Content-Length conversion error is a std::system_error carrying one of
// these codes in the single HttpParserErrorCategory instance.
#pragma once

#include <string>
#include <system_error>

namespace cn {
namespace error {

enum class HttpParserError {
  streamNotGood = 1,
  streamEnded = 2,
  unexpectedSymbol = 3,
  emptyHeaderName = 4,
  // Limits: the connection that produced these is dropped.
  lineTooLong = 5,
  tooManyHeaders = 6,
  bodyTooLarge = 7,
  // Framing that two readers could take apart differently; the server
  // answers these (501 for a transfer coding, else 400) and closes.
  transferCoding = 8,
  bareLineFeed = 9,
  blankInHeaderName = 10,
};

class HttpParserErrorCategory : public std::error_category {
public:
  static const HttpParserErrorCategory& instance();

  const char* name() const noexcept override;
  std::string message(int code) const override;

private:
  HttpParserErrorCategory() = default;
};

std::error_code make_error_code(HttpParserError code);

}  // namespace error
}  // namespace cn

namespace std {
template <>
struct is_error_code_enum<cn::error::HttpParserError> : true_type {};
}  // namespace std
