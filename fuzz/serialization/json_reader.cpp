// Hostile text into the JSON reader and the JSON input serializer: only
// std::exception may come out; what parses must write back to text that
// parses to the same text again.
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>

#include "fuzz_record.h"
#include "common/json_value.h"
#include "serialization/json_input_value_serializer.h"
#include "serialization/json_output_stream_serializer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  {
    std::istringstream in(text);
    common::JsonValue value;
    try {
      in >> value;
    } catch (const std::exception&) {
    }
  }
  common::JsonValue value;
  try {
    value = common::JsonValue::parse(text);
  } catch (const std::exception&) {
    return 0;
  }
  std::string written = value.toString();
  if (common::JsonValue::parse(written).toString() != written) {
    std::abort();
  }
  if (!value.isObject()) {
    return 0;
  }
  qova_fuzz::Record record;
  try {
    cn::JsonInputValueSerializer serializer(value);
    record.serialize(serializer, true);
  } catch (const std::exception&) {
    return 0;
  }
  cn::JsonOutputStreamSerializer out;
  record.serialize(out, true);
  std::string first = out.getValue().toString();
  qova_fuzz::Record again;
  cn::JsonInputValueSerializer reread(common::JsonValue::parse(first));
  again.serialize(reread, true);
  cn::JsonOutputStreamSerializer out2;
  again.serialize(out2, true);
  if (out2.getValue().toString() != first) {
    std::abort();
  }
  return 0;
}
