// The thirteen word lists as compiled-in text: the bytes of each list file,
// one word per line, every line ended by '\n'. Generated at build time.
#pragma once

#include <string_view>

namespace seed_language {
namespace word_list_data {

extern const std::string_view chinese_simplified;
extern const std::string_view dutch;
extern const std::string_view english;
extern const std::string_view english_old;
extern const std::string_view esperanto;
extern const std::string_view french;
extern const std::string_view german;
extern const std::string_view italian;
extern const std::string_view japanese;
extern const std::string_view lojban;
extern const std::string_view portuguese;
extern const std::string_view russian;
extern const std::string_view spanish;

}  // namespace word_list_data
}  // namespace seed_language
