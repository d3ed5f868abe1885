// Request and response records and their writers: exact bytes on the wire,
// Content-Length upkeep, canned status bodies, and writer-to-parser round trips.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "http/http_parser.h"

namespace {

using cn::HttpParser;
using cn::HttpRequest;
using cn::HttpResponse;
using cn::HttpStatus;

// Runs the message's own stream operator into a string, so the tests compare the bytes that would
// go on the wire.
template <typename T>
std::string written(const T& message) {
  std::ostringstream out;
  out << message;
  return out.str();
}

TEST(HttpRequestWriter, ExactBytesOfAJsonRequest) {
  HttpRequest request;
  request.addHeader("Content-Type", "application/json");
  request.setUrl("/getinfo");
  request.setBody("{}");
  // Host was not set, so the writer supplies it, ahead of the stored headers. Those follow in name
  // order: Content-Length, which setBody added for the two bytes of "{}", comes before
  // Content-Type although Content-Type was added first.
  EXPECT_EQ(written(request),
            "POST /getinfo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n"
            "Content-Type: application/json\r\n\r\n{}");
}

TEST(HttpRequestWriter, AlwaysPostAndHostOnlyWhenAbsent) {
  HttpRequest request;
  request.setMethod("GET");
  request.setUrl("/feeaddress");
  // The method set above is not what gets written: the line still says POST. With no body set
  // there is no Content-Length line either.
  EXPECT_EQ(written(request), "POST /feeaddress HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");

  request.addHeader("Host", "node.example");
  EXPECT_EQ(written(request), "POST /feeaddress HTTP/1.1\r\nHost: node.example\r\n\r\n");

  // The Host test is case-sensitive, as the map is.
  HttpRequest lower;
  lower.setUrl("/");
  lower.addHeader("host", "x");
  // "host" does not count as "Host", so the default line is written and the caller's own header
  // follows it.
  EXPECT_EQ(written(lower), "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nhost: x\r\n\r\n");
}

TEST(HttpRequest, SetBodyKeepsContentLength) {
  HttpRequest request;
  request.addHeader("Content-Length", "999");
  request.setBody("abc");
  // setBody overwrites a length set by hand: 999 becomes 3, the size of "abc".
  EXPECT_EQ(request.getHeaders().at("Content-Length"), "3");
  request.setBody("");
  // An empty body removes the header instead of setting it to 0.
  EXPECT_EQ(request.getHeaders().count("Content-Length"), 0u);
}

TEST(HttpResponse, NewResponseHasOnlyTheServerHeader) {
  HttpResponse response;
  EXPECT_EQ(response.getStatus(), HttpStatus::status200);
  EXPECT_EQ(response.getBody(), "");
  EXPECT_EQ(response.getHeaders(), (HttpResponse::Headers{{"Server", "CryptoNote-based HTTP server"}}));
}

TEST(HttpResponse, SetStatusInstallsCannedBodies) {
  const std::pair<HttpStatus, const char*> cases[] = {
      {HttpStatus::status401, "Authorization required\n"},
      {HttpStatus::status404, "Requested url is not found\n"},
      {HttpStatus::status500, "Internal server error is occurred\n"},
      {HttpStatus::status400, "The request is malformed\n"},
      {HttpStatus::status501, "Transfer codings are not supported\n"},
      {HttpStatus::status403, "Forbidden\n"},
      {HttpStatus::status405, "Method not allowed\n"},
      {HttpStatus::status415, "Unsupported media type\n"},
      {HttpStatus::status413, "The body is too large\n"},
  };
  for (const auto& c : cases) {
    HttpResponse response;
    response.setStatus(c.first);
    EXPECT_EQ(response.getBody(), c.second);
    // The length must match the canned text including its final newline: "Forbidden\n" gives 10.
    EXPECT_EQ(response.getHeaders().at("Content-Length"), std::to_string(std::string(c.second).size()));
  }
  // Status 200 has no canned text and leaves a body set earlier alone, so the order of setBody and
  // setStatus does not matter for it.
  HttpResponse ok;
  ok.setBody("kept");
  ok.setStatus(HttpStatus::status200);
  EXPECT_EQ(ok.getBody(), "kept");

  // For the other statuses in the table setStatus replaces the body, so a caller's own text has to
  // be set afterwards. The length follows: 22 here, against 23 for the canned text with its
  // newline.
  HttpResponse later;
  later.setStatus(HttpStatus::status401);
  later.setBody("Authorization required");
  EXPECT_EQ(later.getBody(), "Authorization required");
  EXPECT_EQ(later.getHeaders().at("Content-Length"), "22");
}

TEST(HttpResponseWriter, RefusalStatusLines) {
  const std::pair<HttpStatus, const char*> cases[] = {
      {HttpStatus::status403, "HTTP/1.1 403 Forbidden\r\n"},
      {HttpStatus::status405, "HTTP/1.1 405 Method Not Allowed\r\n"},
      {HttpStatus::status415, "HTTP/1.1 415 Unsupported Media Type\r\n"},
      {HttpStatus::status413, "HTTP/1.1 413 Payload Too Large\r\n"},
  };
  for (const auto& c : cases) {
    HttpResponse response;
    response.setStatus(c.first);
    std::ostringstream out;
    out << response;
    // Compares just the start of the output, as long as the expected status line; the headers and
    // the canned body after it are not looked at.
    EXPECT_EQ(out.str().substr(0, std::string(c.second).size()), c.second);
  }
}

TEST(HttpResponse, StatusOutsideTheTable) {
  HttpResponse response;
  // 99 is no HttpStatus value, so the cast makes a status that has no canned body. The setter and
  // the writer each refuse it, with different messages.
  try {
    response.setStatus(static_cast<HttpStatus>(99));
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Error body for given status is not available");
  }
  EXPECT_EQ(static_cast<uint32_t>(response.getStatus()), 99u);  // stored before the throw
  std::ostringstream out;
  try {
    out << response;
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unknown HTTP status code is given");
  }
  EXPECT_EQ(out.str(), "");  // nothing half-written
}

TEST(HttpResponseWriter, HeadersInByteOrderCapitalsFirst) {
  HttpResponse response;
  response.addHeader("content-type", "application/json");
  response.addHeader("Access-Control-Allow-Origin", "*");
  response.addHeader("Content-Type", "text/plain");
  response.setBody("hi");
  // Byte order puts capitals before small letters, so "content-type" comes last, after Server, and
  // stays a separate entry from "Content-Type".
  EXPECT_EQ(written(response),
            "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 2\r\n"
            "Content-Type: text/plain\r\nServer: CryptoNote-based HTTP server\r\n"
            "content-type: application/json\r\n\r\nhi");
}

TEST(HttpRoundTrip, RequestsSurviveWriteThenParse) {
  struct Case {
    std::string url, body;
    HttpRequest::Headers headers;
  };
  // The third body has NUL, CR, LF and an empty line inside; the explicit length of 12 keeps the
  // string from ending at the NUL. Its X-Odd value starts with a blank, which survives because the
  // writer adds one after the colon and the parser drops one.
  const std::vector<Case> cases = {
      {"/getinfo", "", {}},
      {"/json_rpc", "{\"method\":\"x\"}", {{"Content-Type", "application/json"}}},
      {"/a?b=c&d", std::string("\0\r\n\r\n binary", 12), {{"X-Odd", " lead: and inner: colons"}}},
      {"/big", std::string(100000, 'b'), {{"Host", "elsewhere"}}},
  };
  for (const auto& c : cases) {
    HttpRequest out;
    out.setUrl(c.url);
    for (const auto& h : c.headers) out.addHeader(h.first, h.second);
    out.setBody(c.body);

    std::istringstream stream(written(out));
    HttpRequest in;
    HttpParser().receiveRequest(stream, in);
    EXPECT_EQ(in.getMethod(), "POST");
    EXPECT_EQ(in.getUrl(), c.url);
    EXPECT_EQ(in.getBody(), c.body);
    HttpRequest::Headers expected;
    // Starts from the Host line the writer adds by itself. The "/big" row sets its own Host, and
    // the loop below then overwrites this entry with "elsewhere".
    expected["host"] = "127.0.0.1";
    for (const auto& h : out.getHeaders()) {
      std::string name = h.first;
      // The parser stores names in lower case, so the sent names are folded before comparing. The
      // cast to unsigned char is needed because std::tolower is undefined for negative values
      // other than EOF.
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      expected[name] = h.second;
    }
    EXPECT_EQ(in.getHeaders(), expected) << c.url;
    // Nothing may be left over: a length one byte short would leave a byte here.
    EXPECT_EQ(stream.peek(), std::char_traits<char>::eof());
  }
}

TEST(HttpRoundTrip, ResponsesSurviveWriteThenParse) {
  for (HttpStatus status : {HttpStatus::status200, HttpStatus::status401, HttpStatus::status404,
                            HttpStatus::status500, HttpStatus::status400, HttpStatus::status501}) {
    for (const std::string& body : {std::string(), std::string("{\"status\":\"OK\"}"), std::string(70000, '\n')}) {
      HttpResponse out;
      out.setStatus(status);
      out.addHeader("content-type", "application/json");
      // Set after the status, so it replaces the canned body, also when it is empty.
      out.setBody(body);

      std::istringstream stream(written(out));
      HttpResponse in;
      // The 70000 newlines test that the body is read by length, since a bare LF in the header
      // part would be refused. The status check also shows that the writer's reason phrases are
      // ones the parser accepts.
      HttpParser(cn::HttpLimits::client()).receiveResponse(stream, in);
      EXPECT_EQ(in.getStatus(), status);
      EXPECT_EQ(in.getBody(), body);
      EXPECT_EQ(in.getHeaders().at("server"), "CryptoNote-based HTTP server");
      EXPECT_EQ(in.getHeaders().at("content-type"), "application/json");
      EXPECT_EQ(stream.peek(), std::char_traits<char>::eof());
    }
  }
}

}  // namespace
