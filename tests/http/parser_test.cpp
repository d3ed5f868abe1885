// The HTTP parser: request and status lines, header lines, bodies, every error
// code, the limits, and hostile inputs (ambiguous framing among them), each
// against the exact outcome.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "http/http_parser.h"
#include "http/http_parser_error.h"

namespace {

using cn::HttpLimits;
using cn::HttpParser;
using cn::HttpRequest;
using cn::HttpResponse;
using cn::HttpStatus;
using cn::error::HttpParserError;

// "ok", "code N", "invalid_argument" or "out_of_range" (the exception kinds a
// caller can tell apart), plus what().
struct Outcome {
  // Besides the kinds named above there is "runtime_error", for one that carries no error code,
  // such as a status line whose CR is not followed by LF.
  std::string kind;
  std::string what;
};

// Runs f and turns what it throws into an Outcome, so a table row can name its expected result as
// text. The order of the handlers matters: std::system_error derives from std::runtime_error, so
// it has to be caught first or the code would be lost. An exception of a kind not listed passes
// through to the test framework.
template <typename F>
Outcome outcomeOf(F f) {
  try {
    f();
    return {"ok", ""};
  } catch (const std::system_error& e) {
    // Error categories are compared by address, so the parser must use the one shared instance.
    // Without this check a "code 2" from another category would look the same.
    EXPECT_EQ(&e.code().category(), &cn::error::HttpParserErrorCategory::instance());
    return {"code " + std::to_string(e.code().value()), e.what()};
  } catch (const std::invalid_argument& e) {
    return {"invalid_argument", e.what()};
  } catch (const std::out_of_range& e) {
    return {"out_of_range", e.what()};
  } catch (const std::runtime_error& e) {
    return {"runtime_error", e.what()};
  }
}

// Parses text with the server limits unless others are given. The request belongs to the caller,
// so what was stored before an error can still be examined. The stream is local: bytes left after
// the message are dropped with it, and tests that need them build their own stream.
Outcome parseRequest(const std::string& text, HttpRequest& request,
                     const HttpLimits& limits = HttpLimits::server()) {
  std::istringstream stream(text);
  return outcomeOf([&] { HttpParser(limits).receiveRequest(stream, request); });
}

// The counterpart for responses. Its default is the client limits, since a client is the side that
// reads responses.
Outcome parseResponse(const std::string& text, HttpResponse& response,
                      const HttpLimits& limits = HttpLimits::client()) {
  std::istringstream stream(text);
  return outcomeOf([&] { HttpParser(limits).receiveResponse(stream, response); });
}

// Numbered names keep the lines distinct, so they do not collapse into one map entry: 2 gives
// "x-0: v" and "x-1: v". The empty line that ends the header block is left to the caller.
std::string headerLines(size_t count) {
  std::string lines;
  for (size_t i = 0; i < count; ++i) lines += "x-" + std::to_string(i) + ": v\r\n";
  return lines;
}

// One row of the request table. The defaults let a refused row stop after its kind, since its
// other members are not compared.
struct RequestCase {
  const char* name;
  std::string text;
  std::string kind;  // expected Outcome::kind
  std::string method = "", url = "", body = "";
  HttpRequest::Headers headers = {};  // compared whole when kind is "ok"
};

TEST(HttpParserRequest, Table) {
  // Exactly at the limit: "x: " takes three characters and the a's fill the rest. The row that
  // adds one "b" must fail with code 5. The request line rows work alike: "GET /" and " HTTP/1.1"
  // take 14, so 14 less than the limit fits and 13 less is one too long.
  const std::string line8k = "x: " + std::string(HttpLimits::kMaxLineLength - 3, 'a');
  // Accepted rows come first. Names are stored in lower case, and one blank after the colon is
  // dropped. A repeated name keeps its last value, but repeated Content-Length lines must agree as
  // numbers: 2 and 02 pass, 1 and 2 do not. Length errors differ by cause: text that is not plain
  // decimal digits gives invalid_argument, 4294967296 does not fit 32 bits and gives out_of_range,
  // while 4294967295 fits but is above the body limit, code 7.
  const std::vector<RequestCase> cases = {
      {"plain", "GET /getinfo HTTP/1.1\r\nHost: a\r\n\r\n", "ok", "GET", "/getinfo", "", {{"host", "a"}}},
      {"body by content-length", "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloEXTRA", "ok", "POST", "/x",
       "hello", {{"content-length", "5"}}},
      {"no blank after colon", "GET / HTTP/1.1\r\nContent-Type:application/json\r\n\r\n", "ok", "GET", "/", "",
       {{"content-type", "application/json"}}},
      {"two blanks keep one", "GET / HTTP/1.1\r\nContent-Type:  application/json\r\n\r\n", "ok", "GET", "/", "",
       {{"content-type", " application/json"}}},
      {"colon inside value", "GET / HTTP/1.1\r\nX: a: b:c\r\n\r\n", "ok", "GET", "/", "", {{"x", "a: b:c"}}},
      {"case collapse, last wins", "GET / HTTP/1.1\r\nX-A: 1\r\nx-a: 2\r\nX-a: 3\r\n\r\n", "ok", "GET", "/", "",
       {{"x-a", "3"}}},
      {"no colon: name only", "GET / HTTP/1.1\r\nJustAName\r\n\r\n", "ok", "GET", "/", "", {{"justaname", ""}}},
      {"empty header block", "GET / HTTP/1.1\r\n\r\nNEXT", "ok", "GET", "/", "", {}},
      {"version not examined", "GET / FOO/9\r\n\r\n", "ok", "GET", "/", "", {}},
      {"NUL kept in value", std::string("GET / HTTP/1.1\r\nX: a\0bc\r\n\r\n", 27), "ok", "GET", "/", "",
       {{"x", std::string("a\0bc", 4)}}},
      {"blanks and tabs inside a value", "GET / HTTP/1.1\r\nX: a \tb \r\n\r\n", "ok", "GET", "/", "",
       {{"x", "a \tb "}}},
      {"content-length zero", "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\nrest", "ok", "GET", "/", "",
       {{"content-length", "0"}}},
      {"content-length blanks around", "POST / HTTP/1.1\r\nContent-Length:  2 \t\r\n\r\nab", "ok", "POST", "/",
       "ab", {{"content-length", " 2 \t"}}},
      {"equal duplicates", "POST / HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 02\r\n\r\nab", "ok", "POST",
       "/", "ab", {{"content-length", "02"}}},
      {"line at the limit", "GET / HTTP/1.1\r\n" + line8k + "\r\n\r\n", "ok", "GET", "/", "",
       {{"x", line8k.substr(3)}}},
      {"100 headers", "GET / HTTP/1.1\r\n" + headerLines(100) + "\r\n", "ok", "GET", "/", "", {}},
      {"request line at the limit",
       "GET /" + std::string(HttpLimits::kMaxLineLength - 14, 'u') + " HTTP/1.1\r\n\r\n", "ok", "GET",
       "/" + std::string(HttpLimits::kMaxLineLength - 14, 'u'), "", {}},

      {"empty input", "", "code 2"},
      {"ends in request line", "GET /x", "code 2"},
      {"ends after request line", "GET / HTTP/1.1\r\n", "code 2"},
      {"ends in header line", "GET / HTTP/1.1\r\nHost: a", "code 2"},
      {"ends before final empty line", "GET / HTTP/1.1\r\nHost: a\r\n", "code 2"},
      {"body cut short", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", "code 2"},
      {"CR without LF in request line", "GET / HTTP/1.1\rX", "code 3"},
      {"CR at end of stream", "GET / HTTP/1.1\r", "code 3"},
      {"CR without LF in header", "GET / HTTP/1.1\r\nHost: a\rX\r\n\r\n", "code 3"},
      {"CR without LF ending block", "GET / HTTP/1.1\r\nHost: a\r\n\rX", "code 3"},
      // Framing another reader could take apart differently: refused.
      {"bare LF ends the request line", "GET / HTTP/1.1\nHost: a\r\n\r\n", "code 9"},
      {"bare LF inside the request line", "GET /a\nb HTTP/1.1\r\n\r\n", "code 9"},
      {"bare LF ends a header", "GET / HTTP/1.1\r\nHost: a\nX: b\r\n\r\n", "code 9"},
      {"bare LF inside a value", "GET / HTTP/1.1\r\nX: a\nb\r\n\r\n", "code 9"},
      {"bare LF as the empty line", "GET / HTTP/1.1\r\nHost: a\r\n\nBODY", "code 9"},
      {"transfer-encoding chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "code 8"},
      {"transfer-encoding with content-length",
       "POST / HTTP/1.1\r\nContent-Length: 3\r\nTRANSFER-ENCODING: identity\r\n\r\nabc", "code 8"},
      {"transfer-encoding without a colon", "POST / HTTP/1.1\r\nTransfer-Encoding\r\n\r\n", "code 8"},
      {"blank before the colon", "POST / HTTP/1.1\r\nTransfer-Encoding : chunked\r\n\r\n", "code 10"},
      {"tab before the colon", "POST / HTTP/1.1\r\nContent-Length\t: 3\r\n\r\nabc", "code 10"},
      {"blank inside a name", "GET / HTTP/1.1\r\nX Y: z\r\n\r\n", "code 10"},
      {"folded continuation line", "GET / HTTP/1.1\r\nX: a\r\n chunked\r\n\r\n", "code 10"},
      {"colon first", "GET / HTTP/1.1\r\n: value\r\n\r\n", "code 4"},
      {"request line too long", "GET /" + std::string(HttpLimits::kMaxLineLength - 13, 'u') + " HTTP/1.1\r\n\r\n",
       "code 5"},
      {"header line too long", "GET / HTTP/1.1\r\n" + line8k + "b\r\n\r\n", "code 5"},
      {"endless line without CR", "GET / HTTP/1.1\r\nX: " + std::string(100000, 'z'), "code 5"},
      {"101 headers", "GET / HTTP/1.1\r\n" + headerLines(101) + "\r\n", "code 6"},
      {"body above server limit", "POST / HTTP/1.1\r\nContent-Length: 33554433\r\n\r\n", "code 7"},
      {"largest content-length", "POST / HTTP/1.1\r\nContent-Length: 4294967295\r\n\r\n", "code 7"},
      {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "invalid_argument"},
      {"plus sign", "POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\nx", "invalid_argument"},
      {"trailing garbage", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\nx", "invalid_argument"},
      {"hex length", "POST / HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n", "invalid_argument"},
      {"empty length", "POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", "invalid_argument"},
      {"blank length", "POST / HTTP/1.1\r\nContent-Length:   \r\n\r\n", "invalid_argument"},
      {"inner blank", "POST / HTTP/1.1\r\nContent-Length: 1 2\r\n\r\n", "invalid_argument"},
      {"conflicting duplicates", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       "invalid_argument"},
      {"conflicting by case", "POST / HTTP/1.1\r\ncontent-length: 2\r\nCONTENT-LENGTH: 1\r\n\r\nab",
       "invalid_argument"},
      {"2^32", "POST / HTTP/1.1\r\nContent-Length: 4294967296\r\n\r\n", "out_of_range"},
      {"huge", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999999\r\n\r\n", "out_of_range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    // A fresh request for each row, so headers from one row cannot satisfy the next.
    Outcome outcome = parseRequest(c.text, request);
    EXPECT_EQ(outcome.kind, c.kind) << outcome.what;
    // The first test skips rows that expect an error. The second skips a row that failed
    // unexpectedly: the line above has reported it, and its half-filled request would add noise.
    if (c.kind != "ok" || outcome.kind != "ok") continue;
    EXPECT_EQ(request.getMethod(), c.method);
    EXPECT_EQ(request.getUrl(), c.url);
    EXPECT_EQ(request.getBody(), c.body);
    // An empty header list in a row normally means "not compared", as for the 100 headers, which
    // are not spelled out. The row named here is the exception: for it empty is the expected
    // result. Converting to std::string makes this a comparison of text, not of pointers.
    if (c.headers.size() > 0 || c.name == std::string("empty header block")) {
      EXPECT_EQ(request.getHeaders(), c.headers);
    }
  }
}

TEST(HttpParserRequest, ErrorTextsNameTheFault) {
  HttpRequest request;
  EXPECT_EQ(parseRequest("GET", request).what, "The stream is ended");
  EXPECT_EQ(parseRequest("GET / HTTP/1.1\rX", request).what, "Unexpected symbol");
  EXPECT_EQ(parseRequest("GET / HTTP/1.1\r\n:x\r\n\r\n", request).what, "The header name is empty");
  // These two texts come with exceptions that carry no parser code, so the text and the exception
  // type are what tells them apart.
  EXPECT_EQ(parseRequest("POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", request).what, "invalid stoul argument");
  EXPECT_EQ(parseRequest("POST / HTTP/1.1\r\nContent-Length: 4294967296\r\n\r\n", request).what,
            "stoul argument out of range");
}

// The parser fills the request as it reads and does not roll back. Here the body ends after 3 of 9
// bytes, yet the URL and the headers are already stored. A caller must therefore not take a filled
// request as proof of success.
TEST(HttpParserRequest, KeepsWhatWasReadBeforeAnError) {
  HttpRequest request;
  EXPECT_EQ(parseRequest("POST /u HTTP/1.1\r\nA: 1\r\nContent-Length: 9\r\n\r\nabc", request).kind, "code 2");
  EXPECT_EQ(request.getUrl(), "/u");
  EXPECT_EQ(request.getHeaders().at("a"), "1");
}

TEST(HttpParserRequest, StreamThatIsNotGood) {
  HttpRequest request;
  std::istringstream bad("GET / HTTP/1.1\r\n\r\n");
  // The text itself is valid, so the failure comes from the state of the stream alone. Code 1 is
  // distinct from code 2, which an empty but good stream gives.
  bad.setstate(std::ios::badbit);
  EXPECT_EQ(outcomeOf([&] { HttpParser().receiveRequest(bad, request); }).kind, "code 1");

  // A stream buffer that throws (a broken source) is a stream failure, not a crash.
  struct Throwing : std::streambuf {
    // The stream's input functions catch what the buffer throws and set badbit, so "boom" does not
    // reach the caller; the parser sees a failed stream.
    int underflow() override { throw std::runtime_error("boom"); }
  } throwing;
  std::istream stream(&throwing);
  EXPECT_EQ(outcomeOf([&] { HttpParser().receiveRequest(stream, request); }).kind, "code 1");
}

TEST(HttpParserRequest, PipelinedRequestsParseInOrder) {
  // Three messages back to back. The second is delimited by its length of 3, and the third has no
  // Content-Length, which means an empty body and not "read to the end".
  std::istringstream stream(
      "GET /a HTTP/1.1\r\nHost: h\r\n\r\n"
      "POST /b HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz"
      "POST /c HTTP/1.1\r\n\r\n");
  // One parser serves all three. It must not read past the end of a message, or the next request
  // would lose its first bytes.
  HttpParser parser;
  const char* urls[] = {"/a", "/b", "/c"};
  const char* bodies[] = {"", "xyz", ""};
  for (int i = 0; i < 3; ++i) {
    // A new request each time, so that "xyz" from the second cannot be mistaken for the body of
    // the third.
    HttpRequest request;
    parser.receiveRequest(stream, request);
    EXPECT_EQ(request.getUrl(), urls[i]);
    EXPECT_EQ(request.getBody(), bodies[i]);
  }
  // All three were consumed to the last byte.
  EXPECT_EQ(stream.peek(), std::char_traits<char>::eof());
}

TEST(HttpParserRequest, CustomLimits) {
  // Small limits let each check be tripped by short input, which shows that the parser uses the
  // values it was given and not the built-in ones.
  HttpLimits limits;
  limits.maxLineLength = 20;
  limits.maxHeaderCount = 1;
  limits.maxBodySize = 4;
  HttpRequest request;
  // This request line has 30 characters against a limit of 20. The lines in the checks below stay
  // within 20, so they reach the limit they are meant for.
  EXPECT_EQ(parseRequest("GET /0123456789abcdef HTTP/1.1\r\n\r\n", request, limits).kind, "code 5");
  EXPECT_EQ(parseRequest("GET / HTTP/1.1\r\na: 1\r\nb: 2\r\n\r\n", request, limits).kind, "code 6");
  // A length of 5 is one above the limit and is refused; the next line shows that a length equal
  // to the limit passes.
  EXPECT_EQ(parseRequest("GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\n12345", request, limits).kind, "code 7");
  EXPECT_EQ(parseRequest("GET / HTTP/1.1\r\nContent-Length: 4\r\n\r\n1234", request, limits).kind, "ok");
}

// One row of the response table. The status and body are compared when kind is "ok", so a refused
// row leaves them at their defaults.
struct ResponseCase {
  const char* name;
  std::string text;
  std::string kind;
  HttpStatus status = HttpStatus::status200;
  std::string body = "";
};

TEST(HttpParserResponse, StatusLineTable) {
  // The reason phrase matters for most codes: "200 OK" and "200 Ok" pass, "200 ok", "404 Not
  // found" and a trailing blank do not. 401 takes any text, but needs the blank after the number.
  // A code outside the known ones, such as 302, gives code 3. A CR without LF gives code 3 after
  // the version but a plain runtime_error after the status. The header and body rules match those
  // for requests, with a higher body limit.
  const std::vector<ResponseCase> cases = {
      {"200 OK", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", "ok", HttpStatus::status200, "{}"},
      {"200 Ok", "HTTP/1.1 200 Ok\r\nA: b\r\n\r\n", "ok", HttpStatus::status200, ""},
      {"401 anything", "HTTP/1.1 401 Whatever you like\r\nA: b\r\n\r\n", "ok", HttpStatus::status401, ""},
      {"401 with body", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 3\r\n\r\nabc", "ok", HttpStatus::status401,
       "abc"},
      {"404", "HTTP/1.1 404 Not Found\r\nA: b\r\n\r\n", "ok", HttpStatus::status404, ""},
      {"500", "HTTP/1.1 500 Internal Server Error\r\nA: b\r\n\r\n", "ok", HttpStatus::status500, ""},
      {"no headers", "HTTP/1.1 200 OK\r\n\r\n", "ok", HttpStatus::status200, ""},
      {"version ignored", "ICY 200 OK\r\n\r\n", "ok", HttpStatus::status200, ""},
      {"200 ok", "HTTP/1.1 200 ok\r\nA: b\r\n\r\n", "code 3"},
      {"404 Not found", "HTTP/1.1 404 Not found\r\nA: b\r\n\r\n", "code 3"},
      {"401 without blank", "HTTP/1.1 401\r\nA: b\r\n\r\n", "code 3"},
      {"302", "HTTP/1.1 302 Found\r\nA: b\r\n\r\n", "code 3"},
      {"trailing blank", "HTTP/1.1 200 OK \r\nA: b\r\n\r\n", "code 3"},
      {"400", "HTTP/1.1 400 Bad Request\r\nContent-Length: 1\r\n\r\nx", "ok", HttpStatus::status400, "x"},
      {"501", "HTTP/1.1 501 Not Implemented\r\n\r\n", "ok", HttpStatus::status501, ""},
      {"chunked answer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", "code 8"},
      {"bare LF ends the status line", "HTTP/1.1 200 OK\nA: b\r\n\r\n", "code 9"},
      {"bare LF ends a header", "HTTP/1.1 200 OK\r\nA: b\n\r\n", "code 9"},
      {"blank before a colon", "HTTP/1.1 200 OK\r\nContent-Length : 2\r\n\r\n{}", "code 10"},
      {"version CR without LF", "HTTP/1.1\rX", "code 3"},
      {"status CR without LF", "HTTP/1.1 200 OK\rX", "runtime_error"},
      {"status CR at end", "HTTP/1.1 200 OK\r", "runtime_error"},
      {"empty", "", "code 2"},
      {"ends in status", "HTTP/1.1 200 O", "code 2"},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab", "code 2"},
      {"empty header name", "HTTP/1.1 200 OK\r\n:x\r\n\r\n", "code 4"},
      {"status line too long", "HTTP/1.1 401 " + std::string(HttpLimits::kMaxLineLength, 'x') + "\r\n\r\n",
       "code 5"},
      {"101 headers", "HTTP/1.1 200 OK\r\n" + headerLines(101) + "\r\n", "code 6"},
      {"above client limit", "HTTP/1.1 200 OK\r\nContent-Length: 536870913\r\n\r\n", "code 7"},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", "invalid_argument"},
      {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\ncontent-length: 2\r\n\r\nab",
       "invalid_argument"},
      {"2^32", "HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n", "out_of_range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse response;
    Outcome outcome = parseResponse(c.text, response);
    EXPECT_EQ(outcome.kind, c.kind) << outcome.what;
    // The status and body mean something just when the row was expected to parse and did; a
    // mismatch is already reported above.
    if (c.kind != "ok" || outcome.kind != "ok") continue;
    EXPECT_EQ(response.getStatus(), c.status);
    EXPECT_EQ(response.getBody(), c.body);
  }
}

TEST(HttpParserResponse, ErrorTexts) {
  HttpResponse response;
  Outcome unknown = parseResponse("HTTP/1.1 200 ok\r\n\r\n", response);
  // Looks for the phrase inside what(), because the text of a std::system_error can also include
  // the message of its code. The error below carries no code, so its text is compared whole.
  EXPECT_NE(unknown.what.find("Unknown HTTP status code is given"), std::string::npos) << unknown.what;
  EXPECT_EQ(parseResponse("HTTP/1.1 200 OK\rX", response).what, "Parser error: '\\n' symbol is expected");
}

TEST(HttpParserResponse, BodyReplacesCannedBodyAndSetsLength) {
  HttpResponse response;
  ASSERT_EQ(parseResponse("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n\r\n", response).kind, "ok");
  // setStatus installed a canned body; the received (empty) body replaces it.
  EXPECT_EQ(response.getBody(), "");
  // The canned 404 body had also set a length. Replacing it with an empty body removes that entry,
  // so no stale length stays behind.
  EXPECT_EQ(response.getHeaders().count("Content-Length"), 0u);
  EXPECT_EQ(response.getHeaders().at("content-type"), "text/plain");

  HttpResponse withBody;
  ASSERT_EQ(parseResponse("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd", withBody).kind, "ok");
  // Both spellings are present after a response with a body: the small one is the header as
  // received, the capital one is set along with the body. A parsed request holds just the small
  // one, as the request table shows.
  EXPECT_EQ(withBody.getHeaders().at("Content-Length"), "4");
  EXPECT_EQ(withBody.getHeaders().at("content-length"), "4");
}

TEST(HttpParserResponse, ClientLimitAdmitsBodiesAboveTheServerLimit) {
  // 40 MB is refused by a server but read by the wallet; here the stream ends
  // early, which shows the length passed the limit check.
  const std::string text = "HTTP/1.1 200 OK\r\nContent-Length: 40000000\r\n\r\nab";
  HttpResponse response;
  // The length is accepted, and reading then fails because 2 of the 40000000 bytes are there. With
  // the server limits below, the same text is refused for its length, code 7, before the missing
  // bytes matter.
  EXPECT_EQ(parseResponse(text, response, HttpLimits::client()).kind, "code 2");
  EXPECT_EQ(parseResponse(text, response, HttpLimits::server()).kind, "code 7");
}

TEST(HttpParserResponse, ConsecutiveResponsesOnOneStream) {
  // The first body runs straight into the next status line with no separator, so just the length
  // of 3 tells where "one" ends.
  std::istringstream stream(
      "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none"
      "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 3\r\n\r\ntwo");
  HttpParser parser(HttpLimits::client());
  HttpResponse first, second;
  parser.receiveResponse(stream, first);
  parser.receiveResponse(stream, second);
  EXPECT_EQ(first.getBody(), "one");
  // Had the first read taken a byte too many or too few, the second status line would not parse.
  EXPECT_EQ(second.getStatus(), HttpStatus::status500);
  EXPECT_EQ(second.getBody(), "two");
}

TEST(HttpParserErrorCategory, NamesAndMessages) {
  const auto& category = cn::error::HttpParserErrorCategory::instance();
  EXPECT_STREQ(category.name(), "HttpParserErrorCategory");
  // The numbers are the ones used in the "code N" rows above, so renumbering the enum breaks those
  // tables too. Values that name no error, 0 and 99 here, get a text instead of failing.
  const std::pair<int, const char*> messages[] = {
      {1, "The stream is not good"}, {2, "The stream is ended"},      {3, "Unexpected symbol"},
      {4, "The header name is empty"}, {5, "The line is too long"},  {6, "Too many header lines"},
      {7, "The body is too large"},  {8, "Transfer codings are not supported"},
      {9, "A line ends in LF without CR"}, {10, "Blank space in a header name"},
      {0, "Unknown error"},            {99, "Unknown error"},
  };
  for (const auto& m : messages) EXPECT_EQ(category.message(m.first), m.second) << m.first;
  // The enum value has to become a std::error_code in this category, with its number unchanged.
  std::error_code code = cn::error::make_error_code(HttpParserError::emptyHeaderName);
  EXPECT_EQ(code.value(), 4);
  EXPECT_EQ(&code.category(), &category);
  // Lets callers compare a caught code with the enum directly. The comparison covers the category
  // as well as the number, so a 4 from another category would not be equal.
  EXPECT_TRUE(code == HttpParserError::emptyHeaderName);
}

}  // namespace
