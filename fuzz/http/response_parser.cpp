// Hostile bytes as the wallet's client would read them from a daemon:
// responses one after another until the parser refuses; a parsed response
// must write and parse back to the same status and body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "http/http_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cn::HttpLimits limits = cn::HttpLimits::client();
  limits.maxBodySize = 1 << 20;
  cn::HttpParser parser(limits);
  std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
  for (int i = 0; i < 64 && stream.peek() != std::char_traits<char>::eof(); ++i) {
    cn::HttpResponse response;
    try {
      parser.receiveResponse(stream, response);
    } catch (const std::exception&) {
      break;
    }
    std::ostringstream out;
    out << response;
    std::istringstream in(out.str());
    cn::HttpResponse again;
    // Room for what the writer adds: "a:b" becomes "a: b", plus the Server
    // and Content-Length lines.
    cn::HttpLimits reread = limits;
    reread.maxLineLength = reread.maxLineLength * 2 + 32;
    reread.maxHeaderCount += 2;
    try {
      cn::HttpParser(reread).receiveResponse(in, again);
    } catch (const std::exception&) {
      std::abort();
    }
    if (again.getStatus() != response.getStatus() || again.getBody() != response.getBody()) std::abort();
  }
  return 0;
}
