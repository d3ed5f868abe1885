#include "common/command_line.h"

namespace common {

const OptionDescriptor<bool> arg_help = {"help", "Produce help message"};
const OptionDescriptor<bool> arg_version = {"version", "Output version information"};

std::string optionLongName(const std::string& name) { return name.substr(0, name.find(',')); }

bool runOptionParser(const boost::program_options::options_description& description,
                     const std::function<bool()>& parse) {
  try {
    return parse();
  } catch (const std::exception& e) {
    std::cerr << "Failed to parse arguments: " << e.what() << std::endl;
    std::cerr << description << std::endl;
  } catch (...) {
    std::cerr << "Failed to parse arguments: unknown exception" << std::endl;
    std::cerr << description << std::endl;
  }
  return false;
}

}  // namespace common
