// The daemon's options and the set-up that follows from them.
//
// Two groups: "Command line options" (the command line only) and "Command
// line options and settings options" (also read from the configuration
// file, as name=value lines). The components add their own option sets to
// the second group before finishDeclaration(). The command line is read
// first and wins; the configuration file fills in what it did not give.
// "data-dir" is one option accepted by both.
//
// parseCommandLine throws std::exception for every parse problem (run it
// under common::runOptionParser); the other functions do not throw for bad
// user input.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <boost/program_options.hpp>

#include "common/command_line.h"
#include "common/json_value.h"
#include "logging/i_logger.h"

namespace cn {

extern const common::OptionDescriptor<bool> arg_os_version;
extern const common::OptionDescriptor<std::string> arg_data_dir;
extern const common::OptionDescriptor<std::string> arg_config_file;
extern const common::OptionDescriptor<bool> arg_enable_blockchain_indexes;
extern const common::OptionDescriptor<std::string> arg_fee_address;
extern const common::OptionDescriptor<std::string> arg_log_file;
extern const common::OptionDescriptor<int32_t> arg_log_level;
extern const common::OptionDescriptor<bool> arg_no_console;
extern const common::OptionDescriptor<std::string> arg_view_key;
extern const common::OptionDescriptor<bool> arg_testnet;
extern const common::OptionDescriptor<bool> arg_print_genesis_tx;
extern const common::OptionDescriptor<std::vector<std::string>> arg_enable_cors;
extern const common::OptionDescriptor<bool> arg_enable_blockexplorer;

struct DaemonOptions {
  // Declares the daemon's own options in both groups.
  DaemonOptions();

  // Builds "Allowed options" and the configuration file's set from the two
  // groups; call once, after the components added their options.
  void finishDeclaration();

  boost::program_options::options_description commandLineOptions{"Command line options"};
  boost::program_options::options_description settingsOptions{"Command line options and settings options"};
  boost::program_options::options_description allowedOptions{"Allowed options"};
  // The second group and "data-dir": what a configuration file may set.
  boost::program_options::options_description fileOptions;
  boost::program_options::variables_map values;
};

enum class CommandLineResult {
  Proceed,
  HelpShown,     // the program ends with status 0
  GenesisShown,  // "print-genesis-tx": the program ends with status 1
};

// Reads the command line, then the configuration file when one exists.
CommandLineResult parseCommandLine(int argc, const char* const argv[], DaemonOptions& options, std::ostream& out);

// Prints the version and/or the operating system when asked; true if it did.
bool handleVersionOptions(const boost::program_options::variables_map& values, std::ostream& out);

// The line to paste into the currency constants for a new network.
void printGenesisTransactionHex(std::ostream& out);

// The configuration file's path: "config-file", inside the data folder when
// it names no folder of its own.
std::string configurationFilePath(const boost::program_options::variables_map& values);

// The log file: "log-file" as given when it names a folder; a bare file name
// beside the program; without one, the program's file name with ".log" in
// the data folder.
std::string logFilePath(const std::string& programPath, const std::string& logFileOption,
                        const std::string& dataFolder);

// The log file to use. One that the rule placed beside the program and that
// cannot be opened for appending moves into the (existing) data folder, and
// one line on `err` says so.
std::string writableLogFile(const std::string& logFile, bool besideProgram, const std::string& dataFolder,
                            std::ostream& err);

// "log-level" + 1 (0 gives ERROR, 4 TRACE), kept within what the logger knows.
logging::Level logLevelFromOption(int32_t logLevel);

// A file logger (none for an empty logFile) and a console logger that pass
// everything; the global level filters.
common::JsonValue makeLoggerConfiguration(logging::Level level, const std::string& logFile);

}  // namespace cn
