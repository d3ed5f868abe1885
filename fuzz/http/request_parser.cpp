// Hostile bytes as a server connection would see them: requests are read one
// after another until the parser refuses; every request that parses must
// survive the writer and parse back to the same URL, headers and body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "http/http_parser.h"

namespace {

cn::HttpLimits fuzzLimits() {
  cn::HttpLimits limits;
  limits.maxBodySize = 1 << 20;
  return limits;
}

// The writer may lengthen a line ("a:b" becomes "a: b", the request line
// becomes "POST url HTTP/1.1") and add a Host line, so the check reads back
// with room for that.
cn::HttpLimits rereadLimits() {
  cn::HttpLimits limits = fuzzLimits();
  limits.maxLineLength = limits.maxLineLength * 2 + 16;
  limits.maxHeaderCount += 1;
  return limits;
}

void checkRoundTrip(const cn::HttpRequest& request) {
  static const cn::HttpParser parser(rereadLimits());
  std::ostringstream out;
  out << request;
  std::istringstream in(out.str());
  cn::HttpRequest again;
  try {
    parser.receiveRequest(in, again);
  } catch (const std::exception&) {
    std::abort();
  }
  if (again.getUrl() != request.getUrl() || again.getBody() != request.getBody()) std::abort();
  for (const auto& header : request.getHeaders()) {
    auto it = again.getHeaders().find(header.first);
    if (it == again.getHeaders().end() || it->second != header.second) std::abort();
  }
  // The writer may add Host and nothing else.
  if (again.getHeaders().size() > request.getHeaders().size() + 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
  cn::HttpParser parser(fuzzLimits());
  for (int i = 0; i < 64 && stream.peek() != std::char_traits<char>::eof(); ++i) {
    cn::HttpRequest request;
    try {
      parser.receiveRequest(stream, request);
    } catch (const std::exception&) {
      break;
    }
    checkRoundTrip(request);
  }
  return 0;
}
