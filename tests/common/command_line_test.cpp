// Option descriptors: registration, defaults, strict integers, short names and
// the parse-error report.
#include <gtest/gtest.h>

#include "common/command_line.h"

namespace po = boost::program_options;
using namespace common;

namespace {

const OptionDescriptor<std::string> argDataDir = {"data-dir", "Specify data directory", "/tmp/x"};
// The final true leaves this option without a default, so it stays absent from the parsed values
// until given; the empty string is not used as one.
const OptionDescriptor<std::string> argFeeAddress = {"fee-address", "Fee address", "", true};
const OptionDescriptor<uint16_t> argPort = {"p2p-bind-port", "Port", 42000};
const OptionDescriptor<uint32_t> argLimit = {"limit", "Limit", 7};
const OptionDescriptor<int32_t> argLogLevel = {"log-level", "", 2};
// The part after the comma is the short name, which lets "-i" set the flag.
const OptionDescriptor<bool> argIndexes = {"enable-blockchain-indexes,i", "Enable blockchain indexes"};
// The vector type lets the option be repeated, each use adding one element.
const OptionDescriptor<std::vector<std::string>> argPeers = {"add-peer", "Manually add peer"};

po::options_description makeDescription() {
  po::options_description description("Options");
  addOption(description, argDataDir);
  addOption(description, argFeeAddress);
  addOption(description, argPort);
  addOption(description, argLimit);
  addOption(description, argLogLevel);
  addOption(description, argIndexes);
  addOption(description, argPeers);
  return description;
}

// Runs the arguments through the same steps as a real start and returns what runOptionParser
// returns: false when parsing or conversion throws. Error text is captured and dropped, so tests
// that expect a refusal stay quiet.
bool parse(const std::vector<const char*>& args, po::variables_map& values) {
  // parse_command_line skips the first element as the program name, so without this entry the
  // first real argument would be lost.
  std::vector<const char*> argv{"program"};
  argv.insert(argv.end(), args.begin(), args.end());
  po::options_description description = makeDescription();
  testing::internal::CaptureStderr();
  bool ok = runOptionParser(description, [&] {
    // Storing converts the text to each option's type and fills in defaults, so a bad integer
    // throws here, inside the guarded call.
    po::store(po::parse_command_line(static_cast<int>(argv.size()), argv.data(), description), values);
    po::notify(values);
    return true;
  });
  // Ends the capture begun above; Google Test allows one stderr capture at a time, so the next
  // call would fail without it.
  testing::internal::GetCapturedStderr();
  return ok;
}

}  // namespace

TEST(Options, DefaultsWhenNothingIsGiven) {
  po::variables_map values;
  ASSERT_TRUE(parse({}, values));
  EXPECT_EQ("/tmp/x", getOptionValue(values, argDataDir));
  EXPECT_EQ(42000, getOptionValue(values, argPort));
  EXPECT_EQ(2, getOptionValue(values, argLogLevel));
  EXPECT_FALSE(getOptionValue(values, argIndexes));
  EXPECT_TRUE(getOptionValue(values, argPeers).empty());
  EXPECT_TRUE(hasOptionValue(values, argDataDir));  // a default counts
  // With neither a value nor a default the option counts as missing, and reading it throws instead
  // of returning an empty string. Callers must check hasOptionValue first.
  EXPECT_FALSE(hasOptionValue(values, argFeeAddress));
  EXPECT_THROW(getOptionValue(values, argFeeAddress), boost::bad_any_cast);
}

TEST(Options, GivenValuesAndShortNames) {
  po::variables_map values;
  // "-3" after "--log-level" must be read as its value, not as another option. 4294967295 is the
  // largest value a uint32_t holds, and repeated peers keep their command-line order.
  ASSERT_TRUE(parse({"-i", "--p2p-bind-port=8080", "--log-level", "-3", "--add-peer", "1.2.3.4:5",
                     "--add-peer", "5.6.7.8:9", "--fee-address", "abc", "--limit", "4294967295"},
                    values));
  EXPECT_TRUE(getOptionValue(values, argIndexes));
  EXPECT_EQ(8080, getOptionValue(values, argPort));
  EXPECT_EQ(-3, getOptionValue(values, argLogLevel));
  EXPECT_EQ(4294967295u, getOptionValue(values, argLimit));
  EXPECT_EQ((std::vector<std::string>{"1.2.3.4:5", "5.6.7.8:9"}), getOptionValue(values, argPeers));
  EXPECT_EQ("abc", getOptionValue(values, argFeeAddress));
}

TEST(Options, IntegersAreStrict) {
  // The bounds are tried one step outside each type: 65536, 4294967296, 2147483648 and
  // -2147483649. A port of -1 must be refused, not wrapped to 65535. Empty text, a leading space,
  // trailing letters and exponents are refused as well.
  const std::vector<std::vector<const char*>> refused = {
      {"--p2p-bind-port=-1"}, {"--p2p-bind-port=65536"}, {"--p2p-bind-port=80x"}, {"--p2p-bind-port="},
      {"--p2p-bind-port= 80"}, {"--limit=4294967296"},   {"--log-level=2147483648"}, {"--log-level=-2147483649"},
      {"--log-level=1e3"},
  };
  for (const auto& args : refused) {
    // A fresh map for each case, because store does not overwrite a value already held from an
    // earlier parse.
    po::variables_map values;
    EXPECT_FALSE(parse(args, values)) << args[0];
  }
  po::variables_map values;
  // The lowest int32_t and port zero lie just inside their ranges and must pass.
  ASSERT_TRUE(parse({"--log-level=-2147483648", "--p2p-bind-port=0"}, values));
  EXPECT_EQ(INT32_MIN, getOptionValue(values, argLogLevel));
}

// A second option of the same name is reported on stderr without throwing. The two descriptions
// differ, so the one found afterwards tells which registration survived.
TEST(Options, DuplicateNameIsReportedAndFirstKept) {
  po::options_description description("Options");
  const OptionDescriptor<std::string> again = {"data-dir", "second", "other"};
  testing::internal::CaptureStderr();
  addOption(description, argDataDir);
  addOption(description, again);
  EXPECT_EQ("Argument already exists: data-dir\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ("Specify data directory", description.find("data-dir", false).description());
}

TEST(Options, ParseFailuresPrintReasonAndOptions) {
  po::options_description description("Options");
  addOption(description, argPort);
  testing::internal::CaptureStderr();
  // The explicit bool return type is needed, since a lambda that only throws would otherwise
  // return void.
  EXPECT_FALSE(runOptionParser(description, []() -> bool { throw std::runtime_error("bad thing"); }));
  std::string standardError = testing::internal::GetCapturedStderr();
  // Position zero means the reason comes first; the option list, with its defaults, follows it.
  EXPECT_EQ(0u, standardError.find("Failed to parse arguments: bad thing\n")) << standardError;
  EXPECT_NE(std::string::npos, standardError.find("--p2p-bind-port arg (=42000)")) << standardError;

  testing::internal::CaptureStderr();
  // An int is not a std::exception and has no message, so this reaches the fallback text; it must
  // still be caught and turned into false.
  EXPECT_FALSE(runOptionParser(description, []() -> bool { throw 42; }));
  standardError = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, standardError.find("Failed to parse arguments: unknown exception\n")) << standardError;

  // Without an exception the callback's own result is passed through, so false can also mean that
  // the callback refused.
  EXPECT_TRUE(runOptionParser(description, [] { return true; }));
  EXPECT_FALSE(runOptionParser(description, [] { return false; }));

  // The short form: one line that points to the help.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(runOptionParser(std::string("morvantisvd"), []() -> bool { throw std::runtime_error("bad thing"); }));
  // Comparing the whole text, not just its start, proves that no option list follows in this form.
  EXPECT_EQ("Failed to parse arguments: bad thing; see morvantisvd --help\n", testing::internal::GetCapturedStderr());
  EXPECT_TRUE(runOptionParser(std::string("morvantisvd"), [] { return true; }));
}
