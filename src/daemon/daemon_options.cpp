/*
 * Declares the daemon's options, gathers the command line and an optional configuration file into
 * one map of values, and derives the logging set-up from plain values. The constructor fills the
 * two option groups, finishDeclaration copies them into the sets the parsers use, and
 * parseCommandLine stores both sources into the same map. An option added to a group after
 * finishDeclaration is therefore unknown to both parsers. The log functions do not read the map:
 * the caller passes them the values, and the path they yield goes into makeLoggerConfiguration.
 */
#include "daemon/daemon_options.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include <boost/filesystem.hpp>

#include "common/path_tools.h"
#include "common/string_tools.h"
#include "currency/currency.h"
#include "currency/format_utils.h"
#include "common/version.h"
#include "logging/console_logger.h"

namespace po = boost::program_options;

namespace cn {

const common::OptionDescriptor<bool> arg_os_version = {"os-version", ""};
const common::OptionDescriptor<std::string> arg_data_dir = {"data-dir", "Specify data directory"};
const common::OptionDescriptor<std::string> arg_config_file = {"config-file", "Specify configuration file",
                                                               std::string(common::PROJECT_SHORT_NAME) + ".conf"};
// The part after the comma is the short name, so "-i" works on the command line too.
const common::OptionDescriptor<bool> arg_enable_blockchain_indexes = {"enable-blockchain-indexes,i",
                                                                      "Enable blockchain indexes"};
const common::OptionDescriptor<std::string> arg_fee_address = {"fee-address", "Set a fee address for remote nodes"};
const common::OptionDescriptor<std::string> arg_log_file = {"log-file", ""};
// The default of 2 becomes logger level 3 in logLevelFromOption.
const common::OptionDescriptor<int32_t> arg_log_level = {"log-level", "", 2};
const common::OptionDescriptor<bool> arg_no_console = {"no-console", "Disable daemon console commands"};
const common::OptionDescriptor<std::string> arg_view_key = {"view-key",
                                                            "Set secret view-key for remote node fee confirmation"};
const common::OptionDescriptor<bool> arg_testnet = {
    "testnet",
    "Used to deploy test nets. Checkpoints and hardcoded seeds are ignored, network id is changed. Use it with "
    "--data-dir flag. The wallet must be launched with --testnet flag."};
const common::OptionDescriptor<bool> arg_print_genesis_tx = {
    "print-genesis-tx", "Prints genesis' block tx hex to insert it to config and exits"};
// A vector, so the option can hold several domains.
const common::OptionDescriptor<std::vector<std::string>> arg_enable_cors = {
    "enable-cors",
    "Adds header 'Access-Control-Allow-Origin' to the daemon's RPC responses. Uses the value as domain. Use * for "
    "all"};
const common::OptionDescriptor<bool> arg_enable_blockexplorer = {"enable-blockexplorer",
                                                                 "Enable blockchain explorer RPC"};

DaemonOptions::DaemonOptions() {
  common::addOption(commandLineOptions, common::arg_help);
  common::addOption(commandLineOptions, common::arg_version);
  common::addOption(commandLineOptions, arg_os_version);
  // The default depends on HOME, so it is read when the options are made.
  common::OptionDescriptor<std::string> dataDir = arg_data_dir;
  // Set on a copy because arg_data_dir is const. Lookups through arg_data_dir still work, as they
  // go by the name, which is unchanged.
  dataDir.defaultValue = common::getDefaultDataDirectory();
  common::addOption(commandLineOptions, dataDir);
  // In the command line group only, so a configuration file cannot name another one:
  // finishDeclaration lets nothing but "data-dir" through from this group.
  common::addOption(commandLineOptions, arg_config_file);

  common::addOption(settingsOptions, arg_enable_blockchain_indexes);
  common::addOption(settingsOptions, arg_fee_address);
  common::addOption(settingsOptions, arg_log_file);
  common::addOption(settingsOptions, arg_log_level);
  common::addOption(settingsOptions, arg_no_console);
  common::addOption(settingsOptions, arg_view_key);
  common::addOption(settingsOptions, arg_testnet);
  common::addOption(settingsOptions, arg_print_genesis_tx);
  common::addOption(settingsOptions, arg_enable_cors);
  common::addOption(settingsOptions, arg_enable_blockexplorer);
}

void DaemonOptions::finishDeclaration() {
  allowedOptions.add(commandLineOptions).add(settingsOptions);
  fileOptions.add(settingsOptions);
  // The same declaration, so both sources fill one entry of the map.
  for (const auto& option : commandLineOptions.options()) {
    if (option->long_name() == arg_data_dir.name) fileOptions.add(option);
  }
}

namespace {

// Adds the file's values to options.values. A missing file is normal and changes nothing; a file
// that exists but cannot be read or parsed throws, so the daemon does not start on half its
// settings.
void readConfigurationFile(const std::string& path, DaemonOptions& options) {
  boost::system::error_code ec;
  boost::filesystem::file_status status = boost::filesystem::status(path, ec);
  // Tested before ec, because status() may set ec for a missing path as well.
  if (status.type() == boost::filesystem::file_not_found) return;
  if (ec) throw std::runtime_error("cannot read configuration file " + path + ": " + ec.message());
  std::ifstream file;
  // A directory or other special file is left unopened and so fails the next check, instead of
  // being read as if it were an empty file.
  if (status.type() == boost::filesystem::regular_file) file.open(path, std::ios::binary);
  if (!file.is_open()) throw std::runtime_error("cannot read configuration file " + path);
  try {
    // store does not replace a value the user gave in an earlier store, but a default gives way.
    // With "--log-level 3" on the command line and "log-level=1" in the file, 3 stays; without the
    // former, 1 replaces the default 2. The false argument makes an unknown name in the file an
    // error.
    po::store(po::parse_config_file(file, options.fileOptions, false), options.values);
  } catch (const po::error& e) {
    // Adds the path, so the operator can tell a mistake in the file from one on the command line.
    throw std::runtime_error("configuration file " + path + ": " + e.what());
  }
  // The parser takes a read error for the end of the file, so only this check keeps a partly read
  // file from passing as complete.
  if (file.bad()) throw std::runtime_error("cannot read configuration file " + path);
}

}  // namespace

std::string configurationFilePath(const po::variables_map& values) {
  std::string path = common::getOptionValue(values, arg_config_file);
  // "conf/node.conf" is used as given, relative to the working directory, while "node.conf" with
  // the data folder "/d" becomes "/d/node.conf".
  if (common::hasDirectoryPart(path)) return path;
  return common::combinePath(common::getOptionValue(values, arg_data_dir), path);
}

CommandLineResult parseCommandLine(int argc, const char* const argv[], DaemonOptions& options, std::ostream& out) {
  // No positional arguments: a word without dashes ("testnet") is refused
  // rather than silently dropped.
  po::positional_options_description noPositional;
  po::store(po::command_line_parser(argc, argv).options(options.allowedOptions).positional(noPositional).run(),
            options.values);

  // Help and the genesis output come before the configuration file is read, so a broken file
  // cannot block them.
  if (common::getOptionValue(options.values, common::arg_help)) {
    out << common::PROJECT_SHORT_NAME << " v" << common::PROJECT_VERSION_LONG << std::endl << std::endl;
    out << options.allowedOptions << std::endl;
    return CommandLineResult::HelpShown;
  }
  if (common::getOptionValue(options.values, arg_print_genesis_tx)) {
    printGenesisTransactionHex(out);
    return CommandLineResult::GenesisShown;
  }

  // The path is worked out from the command line and the defaults alone. A "data-dir" inside the
  // file can still change the data folder, but not which file is read.
  readConfigurationFile(configurationFilePath(options.values), options);
  // Runs after both stores, so that it acts on the final values.
  po::notify(options.values);
  return CommandLineResult::Proceed;
}

bool handleVersionOptions(const po::variables_map& values, std::ostream& out) {
  // Both flags are read before anything is printed, so asking for both gives two lines and one
  // true.
  bool version = common::getOptionValue(values, common::arg_version);
  bool osVersion = common::getOptionValue(values, arg_os_version);
  if (version) out << common::PROJECT_SHORT_NAME << " v" << common::PROJECT_VERSION_LONG << std::endl;
  if (osVersion) out << "OS: " << common::getOSVersionText() << std::endl;
  return version || osVersion;
}

void printGenesisTransactionHex(std::ostream& out) {
  // A local logger, since this runs while the options that configure the daemon's logging are
  // still being parsed.
  logging::ConsoleLogger logger(logging::DEBUG);
  Transaction tx = CurrencyBuilder(logger).generateGenesisTransaction();
  out << "Insert this line into your coin configuration file as is: " << std::endl;
  out << "const char GENESIS_COINBASE_TX_HEX[] = \"" << common::toHex(toBinaryArray(tx)) << "\";" << std::endl;
}

std::string logFilePath(const std::string& programPath, const std::string& logFileOption,
                        const std::string& dataFolder) {
  // Both paths get forward slashes first; the search for '/' below relies on it.
  std::string program = common::toGenericPath(programPath);
  std::string file = common::toGenericPath(logFileOption);
  // In the data folder, which only one daemon uses at a time: daemons
  // started from one program never share a log.
  if (file.empty()) {
    // "/opt/bin/node" gives "node.log" in the data folder. Without a slash rfind returns npos, and
    // npos + 1 wraps to 0, so the whole name is kept.
    return common::combinePath(dataFolder, common::replaceExtension(program.substr(program.rfind('/') + 1), ".log"));
  }
  // A program started through PATH has no folder in argv[0]; its bare log
  // name then stays relative rather than landing in the filesystem root.
  if (!common::hasDirectoryPart(file)) return common::combinePath(common::pathDirectory(program), file);
  return file;
}

std::string writableLogFile(const std::string& logFile, bool besideProgram, const std::string& dataFolder,
                            std::ostream& err) {
  // Opening for appending is the test itself: it keeps existing contents and creates a missing
  // file, and the temporary stream closes again at once. The path also stays when the operator
  // chose the folder or when there is no data folder to move to.
  if (std::ofstream(logFile, std::ios::app).is_open() || !besideProgram || !common::directoryExists(dataFolder)) {
    return logFile;
  }
  // Expects forward slashes, as logFilePath returns them; a path without one is taken whole.
  std::string name = logFile.substr(logFile.rfind('/') + 1);
  std::string moved = common::combinePath(dataFolder, name);
  err << "Cannot write the log file " << common::escapeForLog(logFile) << "; logging to "
      << common::escapeForLog(moved) << " instead" << std::endl;
  return moved;
}

logging::Level logLevelFromOption(int32_t logLevel) {
  // Widened before adding, because the largest int32_t plus 1 would overflow.
  int64_t level = static_cast<int64_t>(logLevel) + 1;
  // Beyond these the logger passes everything or nothing, as it would at any
  // farther value; clamping only keeps the arithmetic defined.
  level = std::max<int64_t>(level, logging::FATAL - 1);
  // An option of 100 becomes 101 and is cut to TRACE + 1; -50 becomes -49 and is raised to FATAL -
  // 1. The result may thus lie one step outside the named levels.
  level = std::min<int64_t>(level, logging::TRACE + 1);
  return static_cast<logging::Level>(level);
}

common::JsonValue makeLoggerConfiguration(logging::Level level, const std::string& logFile) {
  common::JsonValue loggers(common::JsonValue::ARRAY);

  // An empty file name leaves the console as the only logger.
  if (!logFile.empty()) {
    common::JsonValue fileLogger(common::JsonValue::OBJECT);
    fileLogger.insert("type", "file");
    fileLogger.insert("filename", logFile);
    fileLogger.insert("level", static_cast<common::JsonValue::Integer>(logging::TRACE));
    loggers.append(fileLogger);
  }

  // Added in every case; "no-console" turns off the commands, not this output.
  common::JsonValue consoleLogger(common::JsonValue::OBJECT);
  consoleLogger.insert("type", "console");
  consoleLogger.insert("level", static_cast<common::JsonValue::Integer>(logging::TRACE));
  consoleLogger.insert("pattern", "%T %L ");
  loggers.append(consoleLogger);

  common::JsonValue configuration(common::JsonValue::OBJECT);
  configuration.insert("globalLevel", static_cast<common::JsonValue::Integer>(level));
  configuration.insert("loggers", loggers);
  return configuration;
}

}  // namespace cn
