// The miner's extra messages and its state file. Each line of the operator's
// extra-messages file is one Base64 text that a found block carries as the
// extra nonce of its coinbase; "miner_conf.json" beside that file remembers
// which entry comes next. Pure functions; no file access.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "currency/core_types.h"

namespace cn {

constexpr const char MINER_STATE_FILE_NAME[] = "miner_conf.json";

// One entry per piece between line feeds, a run of line feeds counting as one
// separator (a line feed at the very end still adds an empty last entry).
// A piece is trimmed of blanks and Base64-decoded; decoding stops at the
// first character outside the alphabet, so a damaged line gives its valid
// prefix. A blank piece gives an empty entry, which adds no extra nonce.
std::vector<BinaryArray> parseExtraMessages(const std::string& text);

// The state file's compact JSON: {"current_extra_message_index":<index>}.
std::string minerStateToJson(uint64_t index);
// False, index untouched, for text that is not such an object. An empty
// text is not an error: index 0.
bool minerStateFromJson(const std::string& text, uint64_t& index);

}  // namespace cn
