// Daemon addresses as users type them: host and port with or without
// "http://", any other scheme refused with a reason, bad ports refused.
#include <gtest/gtest.h>

#include "node_client/daemon_address.h"

namespace {

TEST(DaemonAddress, ParsesPlainHttpAndRefusesTheRest) {
  struct Case {
    std::string address;
    bool parsed;
    std::string host;
    uint16_t port;
    std::string reasonPart;
  };
  // The accepted rows also fix how loosely a port is read: "43000abc" gives 43000, " 43000" loses
  // its leading space, and ":43000" parses with an empty host. Without a port the result is 80.
  // 65536 is one more than uint16_t can hold, so it must be refused rather than wrap to 0.
  const Case cases[] = {
      {"node.example:43000", true, "node.example", 43000, ""},
      {"http://127.0.0.1:43000", true, "127.0.0.1", 43000, ""},
      {"HTTP://127.0.0.1:43000/json_rpc", true, "127.0.0.1", 43000, ""},
      {"node.example", true, "node.example", 80, ""},
      {"http://node.example/path", true, "node.example", 80, ""},
      {":43000", true, "", 43000, ""},
      {"node.example:43000abc", true, "node.example", 43000, ""},
      {"node.example: 43000", true, "node.example", 43000, ""},
      {"https://node.example:43000", false, "", 0, "plain HTTP"},
      {"ftp://node.example:21", false, "", 0, "\"ftp://\""},
      {"://node.example:43000", false, "", 0, "scheme"},
      {"node.example:abc", false, "", 0, "not a number"},
      {"node.example:", false, "", 0, "not a number"},
      {"node.example:65536", false, "", 0, "not a number"},
      {"node.example:-1", false, "", 0, "not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // These starting values match no row's expected host or port, so a refused address that still
    // wrote to either output shows up below.
    std::string host = "untouched";
    uint16_t port = 7;
    std::string reason;
    ASSERT_EQ(c.parsed, cn::parseDaemonAddress(c.address, host, port, &reason));
    if (c.parsed) {
      EXPECT_EQ(c.host, host);
      EXPECT_EQ(c.port, port);
    } else {
      EXPECT_EQ("untouched", host);
      EXPECT_EQ(7, port);
      EXPECT_NE(std::string::npos, reason.find(c.reasonPart)) << reason;
    }
  }
}

// This helper reports a foreign scheme by throwing, where parseDaemonAddress returns false.
TEST(DaemonAddress, HostTextKeepsOnlyPlainHttp) {
  EXPECT_EQ("node.example", cn::daemonHostWithoutScheme("node.example"));
  EXPECT_EQ("node.example", cn::daemonHostWithoutScheme("http://node.example"));
  EXPECT_THROW(cn::daemonHostWithoutScheme("https://node.example"), std::invalid_argument);
}

}  // namespace
