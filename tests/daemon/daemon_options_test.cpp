// The daemon's option parsing: command line before configuration file,
// refusals with their messages, the printed texts, the log-file rule and the
// logger configuration it produces.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/path_tools.h"
#include "daemon/daemon_options.h"
#include "common/version.h"
#include "logging/logger_manager.h"
#include "logging/logger_ref.h"
#include "temp_folder.h"

using namespace cn;
using daemon_test::TempFolder;

namespace {

// proceed is what the option guard returned and result what parseCommandLine returned. If parsing
// fails before result is assigned, it keeps its initial Proceed, so a failure has to be read from
// proceed and err.
struct ParseOutcome {
  bool proceed = false;
  CommandLineResult result = CommandLineResult::Proceed;
  std::string out;
  std::string err;
};

// Parses as main does: under the option parser's guard.
ParseOutcome parse(DaemonOptions& options, std::vector<std::string> args) {
  args.insert(args.begin(), "morvantisvd");
  std::vector<const char*> argv;
  // The pointers lead into the strings of args, so args must not change from here on; the program
  // name therefore goes in first.
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  options.finishDeclaration();
  std::ostringstream out;
  ParseOutcome outcome;
  // Parse errors go to stderr and not to out, so they are caught there. GoogleTest allows one
  // stderr capture at a time, so the matching Get call below must be reached before the next
  // parse.
  testing::internal::CaptureStderr();
  outcome.proceed = common::runOptionParser(options.allowedOptions, [&] {
    outcome.result = parseCommandLine(static_cast<int>(argv.size()), argv.data(), options, out);
    return outcome.result == CommandLineResult::Proceed;
  });
  outcome.err = testing::internal::GetCapturedStderr();
  outcome.out = out.str();
  return outcome;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

TEST(DaemonOptionsTest, CommandLineWinsOverTheConfigurationFileWhichFillsTheRest) {
  TempFolder data;
  // log-level stands here as 4 and on the command line as 1, and the test expects 1. The two
  // enable-cors lines must add up to a list in file order instead of the second replacing the
  // first.
  daemon_test::writeFile(data / "morvantisv.conf",
                         "# a comment\n"
                         "log-level=4\n"
                         "fee-address=from-file\n"
                         "enable-cors=a.example\n"
                         "enable-cors=b.example\n"
                         "testnet=1\n");
  DaemonOptions options;
  ParseOutcome outcome = parse(options, {"--data-dir", data.path(), "--log-level", "1"});
  ASSERT_TRUE(outcome.proceed) << outcome.err;
  EXPECT_EQ(common::getOptionValue(options.values, arg_log_level), 1);
  EXPECT_EQ(common::getOptionValue(options.values, arg_fee_address), "from-file");
  EXPECT_EQ(common::getOptionValue(options.values, arg_enable_cors),
            (std::vector<std::string>{"a.example", "b.example"}));
  EXPECT_TRUE(common::getOptionValue(options.values, arg_testnet));
  EXPECT_FALSE(common::getOptionValue(options.values, arg_no_console));
}

TEST(DaemonOptionsTest, DataDirFromTheFileReplacesTheDefaultButTheFileIsFoundWithTheDefault) {
  TempFolder data;
  TempFolder other;
  // The file sits in one folder and names another, so the two parses below tell apart where the
  // file was looked for and which data-dir won.
  daemon_test::writeFile(data / "node.conf", "data-dir=" + other.path() + "\n");
  DaemonOptions options;
  // A bare config-file name lies in the data folder named on the command line.
  ParseOutcome outcome = parse(options, {"--data-dir", data.path(), "--config-file", "node.conf"});
  ASSERT_TRUE(outcome.proceed) << outcome.err;
  EXPECT_EQ(common::getOptionValue(options.values, arg_data_dir), data.path());

  DaemonOptions fileOnly;
  outcome = parse(fileOnly, {"--config-file", data / "node.conf"});
  ASSERT_TRUE(outcome.proceed) << outcome.err;
  EXPECT_EQ(common::getOptionValue(fileOnly.values, arg_data_dir), other.path());
  // defaulted() is false once a value was really given, so code that asks whether the operator
  // chose a folder counts the file's setting as a choice.
  EXPECT_FALSE(fileOnly.values[arg_data_dir.name].defaulted());
}

TEST(DaemonOptionsTest, AMissingConfigurationFileIsSkipped) {
  TempFolder data;
  DaemonOptions options;
  ParseOutcome outcome = parse(options, {"--data-dir", data.path()});
  EXPECT_TRUE(outcome.proceed);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(configurationFilePath(options.values), data / "morvantisv.conf");
}

TEST(DaemonOptionsTest, ParseErrorsAreReportedWithTheReasonAndTheOptionList) {
  // Rows with args test the command line and rows with fileText the configuration file. help and
  // config-file work on the command line but are refused in a file as unrecognised. The reason
  // needs to appear somewhere in the first line, so "log-level" stands for any message that names
  // the option.
  struct Case {
    std::vector<std::string> args;
    std::string fileText;  // written to the data folder's configuration file when not empty
    std::string reason;    // expected in the first line after "Failed to parse arguments: "
  } cases[] = {
      {{"--no-such-option"}, "", "unrecognised option '--no-such-option'"},
      {{"--log-level", "two"}, "", "log-level"},
      {{"--log-level", "99999999999"}, "", "log-level"},
      {{"stray-word"}, "", "positional"},
      {{}, "bogus-setting=1\n", "unrecognised option 'bogus-setting'"},
      {{}, "help=1\n", "unrecognised option 'help'"},
      {{}, "config-file=other.conf\n", "unrecognised option 'config-file'"},
      {{}, "log-level=loud\n", "log-level"},
      {{}, "just a line\n", "invalid line"},
  };
  for (const Case& c : cases) {
    TempFolder data;
    if (!c.fileText.empty()) daemon_test::writeFile(data / "morvantisv.conf", c.fileText);
    std::vector<std::string> args = c.args;
    args.push_back("--data-dir");
    args.push_back(data.path());
    DaemonOptions options;
    ParseOutcome outcome = parse(options, args);
    SCOPED_TRACE(c.reason);
    EXPECT_FALSE(outcome.proceed);
    std::string line = firstLine(outcome.err);
    EXPECT_EQ(line.rfind("Failed to parse arguments: ", 0), 0u) << line;
    EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    // An error from the file must also give its path, so the operator knows which file to mend.
    if (!c.fileText.empty()) {
      EXPECT_NE(line.find(data / "morvantisv.conf"), std::string::npos) << line;
    }
    EXPECT_NE(outcome.err.find("Allowed options"), std::string::npos);
  }
}

TEST(DaemonOptionsTest, AFolderWhereTheConfigurationFileShouldBeIsAnError) {
  TempFolder data;
  // Something exists under the file's name, so the rule that skips a missing file does not apply
  // and parsing must fail.
  boost::filesystem::create_directory(data / "morvantisv.conf");
  DaemonOptions options;
  ParseOutcome outcome = parse(options, {"--data-dir", data.path()});
  EXPECT_FALSE(outcome.proceed);
  EXPECT_NE(firstLine(outcome.err).find("cannot read configuration file"), std::string::npos) << outcome.err;
}

TEST(DaemonOptionsTest, HelpAndPrintGenesisEndTheProgramAfterPrinting) {
  TempFolder data;
  DaemonOptions help;
  // Both options are given to settle which goes first: help is shown and the genesis line left
  // out.
  ParseOutcome outcome = parse(help, {"--help", "--print-genesis-tx", "--data-dir", data.path()});
  EXPECT_FALSE(outcome.proceed);
  EXPECT_EQ(outcome.result, CommandLineResult::HelpShown);
  EXPECT_EQ(firstLine(outcome.out), std::string("morvantisv v") + common::PROJECT_VERSION_LONG);
  for (const char* text : {"Allowed options", "Command line options:", "Command line options and settings options:",
                           "--data-dir", "--enable-blockchain-indexes", "-i [ --enable-blockchain-indexes ]",
                           "--print-genesis-tx", "--enable-cors"}) {
    EXPECT_NE(outcome.out.find(text), std::string::npos) << text;
  }
  // Help alone: the genesis line is not printed.
  EXPECT_EQ(outcome.out.find("GENESIS_COINBASE_TX_HEX"), std::string::npos);

  DaemonOptions genesis;
  outcome = parse(genesis, {"--print-genesis-tx", "--data-dir", data.path()});
  EXPECT_FALSE(outcome.proceed);
  EXPECT_EQ(outcome.result, CommandLineResult::GenesisShown);
  std::istringstream lines(outcome.out);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_EQ(first, "Insert this line into your coin configuration file as is: ");
  const std::string prefix = "const char GENESIS_COINBASE_TX_HEX[] = \"";
  ASSERT_EQ(second.rfind(prefix, 0), 0u) << second;
  std::string hex = second.substr(prefix.size());
  // Checked before hex.size() - 2 is used, since on a shorter string that unsigned difference
  // would wrap round to a huge position.
  ASSERT_GE(hex.size(), 2u);
  EXPECT_EQ(hex.substr(hex.size() - 2), "\";");
  hex.resize(hex.size() - 2);
  EXPECT_EQ(hex.size(), 154u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(DaemonOptionsTest, VersionOptionsPrintAndReportThatTheyDid) {
  TempFolder data;
  struct Case {
    std::vector<std::string> args;
    bool printed;
    bool versionLine;
    bool osLine;
  } cases[] = {
      {{}, false, false, false},
      {{"--version"}, true, true, false},
      {{"--os-version"}, true, false, true},
      {{"--version", "--os-version"}, true, true, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--data-dir");
    args.push_back(data.path());
    DaemonOptions options;
    // The version options do not end parsing; handleVersionOptions is asked afterwards, and its
    // result tells whether something was printed.
    ASSERT_TRUE(parse(options, args).proceed);
    std::ostringstream out;
    EXPECT_EQ(handleVersionOptions(options.values, out), c.printed);
    std::string text = out.str();
    // Comparing two booleans lets one line check both presence and absence. The version must open
    // the text, while the OS line may stand anywhere, as it comes second when both are asked for.
    EXPECT_EQ(text.find(std::string("morvantisv v") + common::PROJECT_VERSION_LONG + "\n") == 0, c.versionLine) << text;
    EXPECT_EQ(text.find("OS: " + common::getOSVersionText() + "\n") != std::string::npos, c.osLine) << text;
  }
  EXPECT_EQ(std::string(common::PROJECT_VERSION_LONG).rfind("1.0.9.MorvantisV(1.0.9-g", 0), 0u);
  // Exactly eight characters follow the prefix; their content is not checked.
  EXPECT_EQ(std::string(common::PROJECT_VERSION_LONG).size(), std::string("1.0.9.MorvantisV(1.0.9-g").size() + 8);
}

TEST(DaemonOptionsTest, LogFileRule) {
  // option is the log-file setting, "" when absent. The log then takes the program's file name
  // without folder and .exe, plus .log: "C:\qova\morvantisvd.exe" gives morvantisvd.log in the
  // data folder. A bare name given as option joins the program's folder, while one with a folder
  // part is kept, with backslashes turned to slashes. The qova.d row checks that a dot in a folder
  // name is not taken for an extension.
  struct Case {
    const char* program;
    const char* option;
    const char* expected;
  } cases[] = {
      // Without "log-file": in the data folder, so two daemons started from
      // one program keep two logs.
      {"/opt/qova/morvantisvd", "", "/srv/node/morvantisvd.log"},
      {"./build/morvantisvd", "", "/srv/node/morvantisvd.log"},
      {"C:\\qova\\morvantisvd.exe", "", "/srv/node/morvantisvd.log"},
      {"morvantisvd", "", "/srv/node/morvantisvd.log"},
      {"/opt/qova.d/morvantisvd", "", "/srv/node/morvantisvd.log"},
      {"/opt/qova/node-a", "", "/srv/node/node-a.log"},
      // Given: as the rule has it, whatever the data folder.
      {"/opt/qova/morvantisvd", "node.log", "/opt/qova/node.log"},
      {"/opt/qova/morvantisvd", "logs/node.log", "logs/node.log"},
      {"/opt/qova/morvantisvd", "/var/log/node.log", "/var/log/node.log"},
      {"/opt/qova/morvantisvd", "logs\\node.log", "logs/node.log"},
      // Started through PATH: a bare name stays relative, never at the root.
      {"morvantisvd", "node.log", "node.log"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(logFilePath(c.program, c.option, "/srv/node"), c.expected) << c.program << " " << c.option;
  }
}

TEST(DaemonOptionsTest, ALogFileBesideTheProgramThatCannotBeWrittenMovesToTheDataFolder) {
  TempFolder folder;
  // The folder above the file is never made, so opening the file for writing fails whatever rights
  // the user has.
  std::string unwritable = folder / "missing-folder/node.log";
  std::string dataFolder = folder / "data";

  std::ostringstream err;
  // A data folder that does not exist is not made here (start-up refuses it first).
  EXPECT_EQ(writableLogFile(unwritable, true, dataFolder, err), unwritable);
  EXPECT_EQ(err.str(), "");

  boost::filesystem::create_directory(dataFolder);
  // The same call answers differently now that the data folder exists: the file name node.log is
  // kept and its folder replaced.
  EXPECT_EQ(writableLogFile(unwritable, true, dataFolder, err), dataFolder + "/node.log");
  EXPECT_EQ(err.str(), "Cannot write the log file " + unwritable + "; logging to " + dataFolder +
                           "/node.log instead\n");

  // A path the operator gave stays, whatever happens to it.
  std::ostringstream quiet;
  EXPECT_EQ(writableLogFile(unwritable, false, dataFolder, quiet), unwritable);
  std::string writable = folder / "beside.log";
  EXPECT_EQ(writableLogFile(writable, true, dataFolder, quiet), writable);
  EXPECT_EQ(quiet.str(), "");
}

TEST(DaemonOptionsTest, LoggerConfigurationFiltersByTheGlobalLevelOnly) {
  // The six levels run from FATAL to TRACE, and in these rows option n shows the first n + 2 of
  // them: 0 gives two, 2 gives four, 4 gives all six. Values far outside are held to the ends: -7
  // shows nothing, not even FATAL, and 2147483647 shows all, where simply adding to it in 32 bits
  // would overflow.
  struct Case {
    int32_t option;
    std::vector<logging::Level> shown;
  } cases[] = {
      {0, {logging::FATAL, logging::ERROR}},
      {2, {logging::FATAL, logging::ERROR, logging::WARNING, logging::INFO}},
      {4, {logging::FATAL, logging::ERROR, logging::WARNING, logging::INFO, logging::DEBUG, logging::TRACE}},
      {-7, {}},
      {2147483647, {logging::FATAL, logging::ERROR, logging::WARNING, logging::INFO, logging::DEBUG, logging::TRACE}},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    std::string file = folder / "node.log";
    common::JsonValue configuration = makeLoggerConfiguration(logLevelFromOption(c.option), file);
    // The checks count on the order of the list: file first, console second. With no file name the
    // console moves up to element 0, as the end of the test shows.
    EXPECT_EQ(configuration.member("loggers").element(0).member("type").getString(), "file");
    EXPECT_EQ(configuration.member("loggers").element(1).member("pattern").getString(), "%T %L ");
    {
      // The inner block ends the manager's life before the file is read below, so what it wrote is
      // complete by then.
      logging::LoggerManager manager;
      // Starts before configure, so that a console logger set up there writes into the capture.
      testing::internal::CaptureStdout();
      manager.configure(configuration);
      logging::LoggerHandle logger(manager, "daemon");
      for (int level = logging::FATAL; level <= logging::TRACE; ++level) {
        logger(static_cast<logging::Level>(level)) << "message at " << level;
      }
      std::string console = testing::internal::GetCapturedStdout();
      EXPECT_EQ(console.find("[daemon]"), std::string::npos) << "console lines carry time and level only";
    }
    std::string text = daemon_test::readFile(file);
    for (int level = logging::FATAL; level <= logging::TRACE; ++level) {
      bool expected = std::find(c.shown.begin(), c.shown.end(), level) != c.shown.end();
      EXPECT_EQ(text.find("message at " + std::to_string(level)) != std::string::npos, expected)
          << "option " << c.option << " level " << level;
    }
    if (!c.shown.empty()) {
      EXPECT_NE(text.find("[daemon] "), std::string::npos);
    }
  }

  // No file: the console alone (before the data folder is the daemon's).
  common::JsonValue consoleOnly = makeLoggerConfiguration(logging::INFO, "");
  ASSERT_EQ(consoleOnly.member("loggers").size(), 1u);
  EXPECT_EQ(consoleOnly.member("loggers").element(0).member("type").getString(), "console");
}
