// Hex, IP text, number parsing, interval text, log escaping and whole-file helpers.
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "common/string_tools.h"

using namespace common;

TEST(Hex, EncodesLowerCaseHighNibbleFirst) {
  // A zero length must produce empty text without reading through the null pointer.
  EXPECT_EQ("", toHex(nullptr, 0));
  EXPECT_EQ("ab", toHex(std::vector<uint8_t>{0xAB}));
  EXPECT_EQ("00ff10", toHex(std::vector<uint8_t>{0x00, 0xFF, 0x10}));
}

TEST(Hex, ThrowingFormsCheckLengthFirst) {
  EXPECT_EQ((std::vector<uint8_t>{0xAB, 0xcd, 0xEf}), fromHex("aBCdeF"));
  EXPECT_TRUE(fromHex("").empty());
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {{"abc", "fromHex: invalid string size"},
               {"zz!", "fromHex: invalid string size"},  // odd length wins over bad characters
               {"ab c", "fromHex: invalid character"},
               {"0g", "fromHex: invalid character"}};
  for (const Case& c : cases) {
    try {
      fromHex(c.text);
      ADD_FAILURE() << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(c.error, e.what()) << c.text;
    }
  }
  uint8_t buffer[2];
  // The buffer form returns the number of bytes written, here 2 for four digits. Six digits need 3
  // bytes and throw instead of being cut to fit.
  EXPECT_EQ(2u, fromHex("0102", buffer, sizeof(buffer)));
  EXPECT_THROW(fromHex("010203", buffer, sizeof(buffer)), std::runtime_error);
}

TEST(Hex, TryFromHexAppendsAndStopsAtBadPair) {
  std::vector<uint8_t> data{0x01};
  EXPECT_TRUE(tryFromHex("0203", data));
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), data);
  // Pairs are appended as they are decoded, so 04 is already in the vector when "zz" fails, and 05
  // is not reached. A caller that sees false must expect a partly extended vector.
  EXPECT_FALSE(tryFromHex("04zz05", data));
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), data);
  EXPECT_FALSE(tryFromHex("040", data));

  uint8_t buffer[2] = {0, 0};
  // Starting at 99 shows that empty text sets the size to 0 and does not merely leave it alone.
  size_t size = 99;
  EXPECT_TRUE(tryFromHex("", buffer, sizeof(buffer), size));
  EXPECT_EQ(0u, size);
  EXPECT_FALSE(tryFromHex("010203", buffer, sizeof(buffer), size));
  EXPECT_FALSE(tryFromHex("0x", buffer, sizeof(buffer), size));
  EXPECT_TRUE(tryFromHex("FFfe", buffer, sizeof(buffer), size));
  EXPECT_EQ(2u, size);
  EXPECT_EQ(0xFE, buffer[1]);
}

TEST(Hex, HashFromHexNeedsExactly64Digits) {
  crypto::Hash hash;
  std::string text(64, 'a');
  // The last pair becomes "aB", so byte 31 must be 0xAB. That checks mixed case and that the final
  // digits land in the final byte; 62 and 66 digits are then refused.
  text[63] = 'B';
  ASSERT_TRUE(cn::hashFromHex(text, hash));
  EXPECT_EQ(0xAB, hash.data[31]);
  EXPECT_FALSE(cn::hashFromHex(text.substr(2), hash));
  EXPECT_FALSE(cn::hashFromHex(text + "00", hash));
  text[5] = 'x';
  EXPECT_FALSE(cn::hashFromHex(text, hash));

  crypto::PublicKey key{};
  key.data[31] = 0x7e;
  crypto::PublicKey back;
  ASSERT_TRUE(podFromHex(podToHex(key), back));
  EXPECT_EQ(key, back);
  EXPECT_FALSE(podFromHex(podToHex(key).substr(2), back));
}

TEST(Hex, HashesStreamAsBracketedHex) {
  crypto::Hash hash{};
  hash.data[0] = 0x1f;
  std::ostringstream stream;
  stream << hash;
  // The first byte gives "1f" and the other 31 zero bytes give 62 zeros, so the hash is printed in
  // full between the brackets.
  EXPECT_EQ("<1f" + std::string(62, '0') + ">", stream.str());
}

TEST(Bytes, VarintAndConversions) {
  // Seven bits go into each byte, lowest first, and the top bit marks that more follow. 300 is 2 *
  // 128 + 44, giving 0xac (44 with the top bit) and 0x02. The largest value fills nine bytes with
  // 63 bits and needs a tenth for the last one.
  struct Case {
    uint64_t value;
    std::string bytes;
  } cases[] = {{0, std::string(1, '\0')},
               {127, "\x7f"},
               {128, "\x80\x01"},
               {300, "\xac\x02"},
               {UINT64_MAX, "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"}};
  for (const Case& c : cases) EXPECT_EQ(c.bytes, varintToString(c.value)) << c.value;
  // The explicit length keeps the zero byte; building the string from the literal alone would stop
  // after "a".
  std::string withZero("a\0b", 3);
  EXPECT_EQ(withZero, bytesToString(stringToBytes(withZero)));
}

TEST(IpText, FormatsFirstOctetFromLowByte) {
  // The low byte is 0x7F, which is 127 and comes first in the text; the high byte 0x01 comes last.
  EXPECT_EQ("127.0.0.1", ipAddressToText(0x0100007F));
  EXPECT_EQ("255.255.255.255", ipAddressToText(0xFFFFFFFF));
  EXPECT_EQ("0.0.0.0", ipAddressToText(0));
}

TEST(IpText, ParsesStrictly) {
  uint32_t ip = 0;
  uint32_t port = 0;
  ASSERT_TRUE(parseIpAndPort("1.2.3.4:80", ip, port));
  EXPECT_EQ(0x04030201u, ip);
  EXPECT_EQ(80u, port);
  ASSERT_TRUE(parseIpAndPort("255.255.255.255:65535", ip, port));
  EXPECT_EQ(65535u, port);

  // Parsing must use up the whole text. The rows cover numbers out of range, missing or extra
  // parts, blanks, signs, trailing letters, and numbers with too many digits, such as "0001" for
  // an octet.
  const char* refused[] = {"256.1.1.1:80", "1.2.3.4",     "1.2.3.4:",      "1.2.3.4:65536", "1.2.3.4:80x",
                           " 1.2.3.4:80",  "1.2.3.4: 80", "1.2.3:80",      "1.2.3.4.5:80",  "-1.2.3.4:80",
                           "1.2.3.4:-80",  "1..3.4:80",   "0001.2.3.4:80", "1.2.3.4:123456", ""};
  for (const char* text : refused) {
    // The value 7 is a marker: a refused text must leave the caller's address as it was, even when
    // the first octets were readable.
    ip = 7;
    port = 7;
    EXPECT_FALSE(parseIpAndPort(text, ip, port)) << text;
    EXPECT_EQ(7u, ip) << text;
  }
}

TEST(TimeInterval, Text) {
  // 93784 is 86400 + 2 * 3600 + 3 * 60 + 4, hence d1.h2.m3.s4. The largest value shows that the
  // day count is not narrowed to 32 bits.
  struct Case {
    uint64_t seconds;
    const char* text;
  } cases[] = {{0, "d0.h0.m0.s0"},
               {59, "d0.h0.m0.s59"},
               {86400, "d1.h0.m0.s0"},
               {93784, "d1.h2.m3.s4"},
               {UINT64_MAX, "d213503982334601.h7.m0.s15"}};
  for (const Case& c : cases) EXPECT_EQ(c.text, formatTimeInterval(c.seconds)) << c.seconds;
}

TEST(FromString, ReadsLikeAStreamButRefusesWrapAround) {
  EXPECT_EQ(8080, fromString<uint16_t>("8080"));
  EXPECT_EQ(80, fromString<uint16_t>("  80abc"));  // trailing text ignored
  EXPECT_EQ(-5, fromString<int32_t>("-5"));
  EXPECT_EQ(7u, fromString<uint32_t>("+7"));
  EXPECT_DOUBLE_EQ(1.5, fromString<double>("1.5"));
  // Plain stream extraction into an unsigned type accepts "-1" and wraps it to 65535, so the
  // refusal of "-1" is the case that differs from a stream. 65536 is one past the type's range.
  const char* refused[] = {"", "abc", "-1", "65536", " ", "-"};
  for (const char* text : refused) {
    try {
      fromString<uint16_t>(text);
      ADD_FAILURE() << text;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ("fromString: unable to parse value", e.what());
    }
  }
}

TEST(Text, PadToWidth) {
  EXPECT_EQ("fee   ", padToWidth(6, "fee"));
  // The width is a minimum: text of 15 characters is returned whole when 4 are asked for, and gets
  // 4 blanks for a width of 19.
  EXPECT_EQ("timestamp (UTC)", padToWidth(4, "timestamp (UTC)"));
  EXPECT_EQ(19u, padToWidth(19, "timestamp (UTC)").size());
}

TEST(Text, EscapeForLogNeutralisesControlBytes) {
  EXPECT_EQ("plain text", escapeForLog("plain text"));
  // The input literal is split before "b" because a hex escape takes every hex digit that follows;
  // "\x1fb" would be read as one escape.
  EXPECT_EQ("a\\x1fRED\\x1fb\\x1b[31m\\x0a\\x7f", escapeForLog("a\x1fRED\x1f" "b\x1b[31m\n\x7f"));
  EXPECT_EQ("caf\xc3\xa9", escapeForLog("caf\xc3\xa9"));  // UTF-8 stays readable
  std::string blob(1000, 'x');
  blob[0] = '\x01';
  std::string escaped = escapeForLog(blob);
  // Long text is cut to its first 64 source bytes, counted before escaping: the control byte and
  // 63 letters. The prefix keeps the full length of 1000.
  EXPECT_EQ("[1000 bytes] \\x01" + std::string(63, 'x') + "...", escaped);
}

// Each test gets a directory with a random name, removed afterwards, so entries() can count what a
// save left behind without seeing files of other tests.
class FileHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("qova-files-%%%%%%%%");
    boost::filesystem::create_directories(dir);
  }
  void TearDown() override { boost::filesystem::remove_all(dir); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  size_t entries() const {
    return static_cast<size_t>(std::distance(boost::filesystem::directory_iterator(dir), {}));
  }
  boost::filesystem::path dir;
};

TEST_F(FileHelpers, SaveAndLoadRoundTrip) {
  // The length of 8 is given because the content holds a zero byte; together with 0xff it shows
  // that saving and loading are binary.
  std::string content("bin\0ary\xff", 8);
  ASSERT_TRUE(saveStringToFile(path("a.bin"), content));
  std::string loaded = "old";
  ASSERT_TRUE(loadFileToString(path("a.bin"), loaded));
  EXPECT_EQ(content, loaded);

  ASSERT_TRUE(saveStringToFile(path("a.bin"), "shorter"));
  ASSERT_TRUE(loadFileToString(path("a.bin"), loaded));
  EXPECT_EQ("shorter", loaded);
  EXPECT_EQ(1u, entries());  // no temporary left behind

  ASSERT_TRUE(saveStringToFile(path("empty"), ""));
  ASSERT_TRUE(loadFileToString(path("empty"), loaded));
  EXPECT_EQ("", loaded);
  EXPECT_FALSE(loadFileToString(path("missing"), loaded));
  EXPECT_FALSE(loadFileToString(dir.string(), loaded));  // a directory is not a file
}

TEST_F(FileHelpers, SecretsAreOwnerOnly) {
  ASSERT_TRUE(saveStringToFile(path("keys"), "secret", true));
  struct stat info;
  ASSERT_EQ(0, ::stat(path("keys").c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  // Replacing a file must keep its owner-only mode even when the secret flag is absent; otherwise
  // a second save would open the keys to other users.
  ASSERT_TRUE(saveStringToFile(path("keys"), "secret again"));  // a caller that forgot the flag
  ASSERT_EQ(0, ::stat(path("keys").c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  ASSERT_TRUE(saveStringToFile(path("public"), "x"));
  ASSERT_EQ(0, ::stat(path("public").c_str(), &info));
  EXPECT_EQ(0644u, info.st_mode & 0777);
}

TEST_F(FileHelpers, FailedSaveLeavesNothingBehind) {
  // A rename over a non-empty directory fails after the data was written.
  boost::filesystem::create_directories(dir / "state" / "inner");
  EXPECT_FALSE(saveStringToFile(path("state"), "new"));
  EXPECT_TRUE(boost::filesystem::is_directory(dir / "state" / "inner"));
  // The one entry is "state" itself, so the data written before the failed rename has been
  // removed.
  EXPECT_EQ(1u, entries());

  EXPECT_FALSE(saveStringToFile(path("no-such-dir/file"), "x"));
  EXPECT_FALSE(saveStringToFile("", "x"));
  EXPECT_FALSE(saveStringToFile(path("trailing/"), "x"));
}

// What a caller reports for a failed save: the operating system's reason,
// the one of the step that failed (a later clean-up must not replace it).
TEST_F(FileHelpers, AFailedSaveSaysWhyInTheSystemsWords) {
  boost::filesystem::create_directories(dir / "state" / "inner");
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {path("state"), EISDIR},  // the rename, after the data was written
      {path("no-such-dir/file"), ENOENT},
      {path("trailing/"), EISDIR},
  };
  for (const auto& c : cases) {
    std::string reason;
    EXPECT_FALSE(saveStringToFile(c.path, "x", false, reason)) << c.path;
    EXPECT_EQ(systemErrorText(c.error), reason) << c.path;
  }

  // A write that the system refuses part way (a file-size limit stands in
  // for a full disk, which gives ENOSPC the same way).
  rlimit saved{};
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
  // The default action of SIGXFSZ ends the process, so it is ignored to let the write return an
  // error. Only the soft limit is lowered, which is why it can be raised again afterwards.
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 1000;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
  std::string reason;
  const bool saved2k = saveStringToFile(path("big"), std::string(2000, 'x'), false, reason);
  // The limit and the handler are restored before the expectations, so that anything the test
  // program writes while reporting is not bound by the 1000-byte limit.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_FALSE(saved2k);
  EXPECT_EQ("File too large", reason);
  EXPECT_FALSE(boost::filesystem::exists(path("big")));
  EXPECT_EQ(1u, entries()) << "no temporary left behind";
}
