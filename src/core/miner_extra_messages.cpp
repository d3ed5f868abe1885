/*
 * Converts text to the miner's data and back: message lines into decoded byte entries, and the
 * next entry's index to and from a small JSON object.
 */
#include "core/miner_extra_messages.h"

#include <exception>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "common/base64.h"
#include "common/json_value.h"
#include "serialization/json_input_value_serializer.h"
#include "serialization/json_output_stream_serializer.h"

namespace cn {

namespace {
const char INDEX_KEY[] = "current_extra_message_index";
}

std::vector<BinaryArray> parseExtraMessages(const std::string& text) {
  std::vector<std::string> pieces;
  boost::split(pieces, text, boost::is_any_of("\n"), boost::token_compress_on);
  // One slot per piece, blank ones included, so that positions match the saved index. "QQ==", two
  // line feeds and "Qg==" give two entries, the bytes A and B, because the doubled line feed
  // separates once.
  std::vector<BinaryArray> messages(pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    boost::trim(pieces[i]);
    if (pieces[i].empty()) continue;
    const std::string decoded = common::base64Decode(pieces[i]);
    messages[i].assign(decoded.begin(), decoded.end());
  }
  return messages;
}

std::string minerStateToJson(uint64_t index) {
  JsonOutputStreamSerializer serializer;
  serializer(index, INDEX_KEY);
  return serializer.getValue().toString();
}

bool minerStateFromJson(const std::string& text, uint64_t& index) {
  if (text.empty()) {
    index = 0;
    return true;
  }
  try {
    JsonInputValueSerializer serializer(common::JsonValue::parse(text));
    // Read into a local first, so a missing key or a failed parse leaves the caller's index as it
    // was.
    uint64_t value = 0;
    if (!serializer(value, INDEX_KEY)) return false;
    index = value;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace cn
