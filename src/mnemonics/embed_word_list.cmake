# Turns one word list (one word per line, LF endings) into a C++ source that
# holds the file's bytes unchanged: a word's line number is its value in a
# seed, so nothing here may reorder, trim or re-encode the text.
#   cmake -DINPUT=<list.txt> -DOUTPUT=<source.cpp> -DSYMBOL=<name> -P embed_word_list.cmake
file(READ "${INPUT}" text)
if(text MATCHES "\r")
  message(FATAL_ERROR "${INPUT}: CR line endings")
endif()
if(NOT text MATCHES "\n$")
  message(FATAL_ERROR "${INPUT}: last line has no line end")
endif()
if(text MATCHES "\\)wordlist\"")
  message(FATAL_ERROR "${INPUT}: contains the literal's closing delimiter")
endif()
string(REGEX MATCHALL "\n" line_ends "${text}")
list(LENGTH line_ends line_count)

file(WRITE "${OUTPUT}.tmp"
"// Generated from ${SYMBOL}.txt (${line_count} lines); edit the list, not this file.
#include \"mnemonics/word_list_data.h\"

namespace seed_language {
namespace word_list_data {
using namespace std::string_view_literals;
extern const std::string_view ${SYMBOL} = R\"wordlist(${text})wordlist\"sv;
}  // namespace word_list_data
}  // namespace seed_language
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
