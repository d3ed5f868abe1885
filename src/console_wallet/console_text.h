// Small text helpers and constants shared by the console wallet's commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cn {
namespace console_text {

// The block height of a wallet transaction that is not in a block yet.
constexpr uint32_t kUnconfirmedHeight = 0xFFFFFFFF;

// Without leading and trailing white space.
std::string trim(const std::string& text);
// Words separated by runs of white space.
std::vector<std::string> splitWords(const std::string& text);
// The text right-aligned in a field of the width (a longer text stays whole).
std::string alignRight(const std::string& text, size_t width);
// The text with ASCII letters lower-cased.
std::string asciiLower(std::string text);

}  // namespace console_text
}  // namespace cn
