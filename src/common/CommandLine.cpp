/*
 * Holds the shared help and version options, reads decimal integers strictly, and runs a parsing
 * callback so that its exceptions become a printed message and a false result.
 */
#include "common/CommandLine.h"

namespace common {

const OptionDescriptor<bool> arg_help = {"help", "Produce help message"};
const OptionDescriptor<bool> arg_version = {"version", "Output version information"};

// "help,h" gives "help"; without a comma `find` returns npos and the whole name is kept.
std::string optionLongName(const std::string& name) { return name.substr(0, name.find(',')); }

namespace detail {

// Accepts digits only, with a leading '-' if allowed; no spaces or '+'. On success just one of
// `negative` and `positive` is written, and `isNegative` tells which.
bool parseStrictInteger(const std::string& text, bool allowNegative, int64_t minimum, uint64_t maximum,
                        int64_t& negative, uint64_t& positive, bool& isNegative) {
  size_t pos = 0;
  isNegative = false;
  if (allowNegative && !text.empty() && text[0] == '-') {
    isNegative = true;
    pos = 1;
  }
  if (pos == text.size()) return false;
  uint64_t value = 0;
  for (; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap unnoticed.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (isNegative) {
    uint64_t limit = static_cast<uint64_t>(-(minimum + 1)) + 1;  // |minimum| without overflow
    if (value > limit) return false;
    // Negates without overflow at the extreme: a magnitude of 2^63 becomes -(2^63 - 1) - 1, the
    // lowest int64_t.
    negative = value == 0 ? 0 : -static_cast<int64_t>(value - 1) - 1;
    return true;
  }
  if (value > maximum) return false;
  positive = value;
  return true;
}

}  // namespace detail

// A false returned by `parse` itself passes through without any message.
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
