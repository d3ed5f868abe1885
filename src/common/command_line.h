// Command-line and configuration-file options as constant descriptor records
// over boost::program_options. A name may carry a one-letter short form after
// a comma ("enable-blockchain-indexes,i"); look-ups use the long name.
//
// Integer options accept plain decimal text only (a '-' only for signed
// kinds) within the range of their type; anything else is a parse error.
#pragma once

#include <charconv>
#include <cstdint>
#include <functional>
#include <iostream>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/program_options.hpp>

namespace common {

// bool is a switch (no value, false unless given); std::vector<std::string>
// is a list whose default is the empty list. For the other kinds the default
// is attached unless noDefault is true.
template <typename T>
struct OptionDescriptor {
  std::string name;
  std::string description;
  T defaultValue = T();
  bool noDefault = false;
};

std::string optionLongName(const std::string& name);

namespace detail {

// Strict decimal parsing for the integer kinds.
template <typename T>
class IntegerValue : public boost::program_options::typed_value<T> {
 public:
  explicit IntegerValue(T* store) : boost::program_options::typed_value<T>(store) {}
  void xparse(boost::any& valueStore, const std::vector<std::string>& tokens) const override;
};

template <typename T>
void IntegerValue<T>::xparse(boost::any& valueStore, const std::vector<std::string>& tokens) const {
  boost::program_options::validators::check_first_occurrence(valueStore);
  const std::string& text = boost::program_options::validators::get_single_string(tokens);
  // from_chars takes no blanks and no '+', a '-' only for signed kinds, and
  // refuses a value outside the type.
  T value{};
  const char* end = text.data() + text.size();
  auto result = std::from_chars(text.data(), end, value);
  if (result.ec != std::errc() || result.ptr != end) {
    throw boost::program_options::invalid_option_value(text);
  }
  valueStore = value;
}

}  // namespace detail

inline boost::program_options::typed_value<std::string>* makeOptionSemantic(
    const OptionDescriptor<std::string>& option) {
  auto* semantic = boost::program_options::value<std::string>();
  if (!option.noDefault) semantic->default_value(option.defaultValue);
  return semantic;
}

template <typename T>
typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, bool>::value,
                        boost::program_options::typed_value<T>*>::type
makeOptionSemantic(const OptionDescriptor<T>& option) {
  auto* semantic = new detail::IntegerValue<T>(nullptr);
  if (!option.noDefault) semantic->default_value(option.defaultValue, std::to_string(option.defaultValue));
  return semantic;
}

inline boost::program_options::typed_value<std::vector<std::string>>* makeOptionSemantic(
    const OptionDescriptor<std::vector<std::string>>&) {
  auto* semantic = boost::program_options::value<std::vector<std::string>>();
  semantic->default_value(std::vector<std::string>(), "");
  return semantic;
}

inline boost::program_options::typed_value<bool>* makeOptionSemantic(const OptionDescriptor<bool>&) {
  return boost::program_options::bool_switch();
}

template <typename T>
void addOption(boost::program_options::options_description& description, const OptionDescriptor<T>& option,
               bool unique = true) {
  std::string longName = optionLongName(option.name);
  if (unique && description.find_nothrow(longName, false) != nullptr) {
    std::cerr << "Argument already exists: " << longName << std::endl;
    return;
  }
  description.add_options()(option.name.c_str(), makeOptionSemantic(option), option.description.c_str());
}

// Throws boost::bad_any_cast when the map holds no value of that type.
template <typename T>
T getOptionValue(const boost::program_options::variables_map& values, const OptionDescriptor<T>& option) {
  return values[optionLongName(option.name)].template as<T>();
}

template <typename T>
bool hasOptionValue(const boost::program_options::variables_map& values, const OptionDescriptor<T>& option) {
  auto it = values.find(optionLongName(option.name));
  return it != values.end() && !it->second.empty();
}

// Runs the parse step; an exception is reported on standard error with the
// options' help text and gives false.
bool runOptionParser(const boost::program_options::options_description& description,
                     const std::function<bool()>& parse);
// The same guard with a one-line report: the error, then where the option
// list is ("see <program> --help"), for a program with a long list.
bool runOptionParser(const std::string& program, const std::function<bool()>& parse);

extern const OptionDescriptor<bool> arg_help;
extern const OptionDescriptor<bool> arg_version;

}  // namespace common
