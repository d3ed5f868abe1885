/*
 * Provides the help and version options and two ways to run a parsing callback, both through one
 * guard that turns exceptions into a report and a false result. They differ only in what they
 * print after the reason.
 */
#include "common/command_line.h"

namespace common {

const OptionDescriptor<bool> arg_help = {"help", "Produce help message"};
const OptionDescriptor<bool> arg_version = {"version", "Output version information"};

std::string optionLongName(const std::string& name) { return name.substr(0, name.find(',')); }

namespace {

// `report` runs only after an exception; a plain false from `parse` is returned silently. It runs
// outside the try block, so what it throws itself reaches the caller.
bool guardParse(const std::function<bool()>& parse, const std::function<void(const char* reason)>& report) {
  try {
    return parse();
  } catch (const std::exception& e) {
    report(e.what());
  } catch (...) {
    report("unknown exception");
  }
  return false;
}

}  // namespace

bool runOptionParser(const boost::program_options::options_description& description,
                     const std::function<bool()>& parse) {
  return guardParse(parse, [&](const char* reason) {
    std::cerr << "Failed to parse arguments: " << reason << std::endl;
    std::cerr << description << std::endl;
  });
}

// Takes no option description, so it points the user to --help instead of printing the list.
bool runOptionParser(const std::string& program, const std::function<bool()>& parse) {
  return guardParse(parse, [&](const char* reason) {
    std::cerr << "Failed to parse arguments: " << reason << "; see " << program << " --help" << std::endl;
  });
}

}  // namespace common
