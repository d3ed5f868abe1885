// Hostile bytes into the binary reader: it may throw std::exception, nothing
// else; what it accepts must write back and read again to the same bytes.
#include <cstdlib>
#include <exception>
#include <string>

#include "fuzz_record.h"
#include "common/memory_input_stream.h"
#include "common/string_output_stream.h"
#include "serialization/binary_input_stream_serializer.h"
#include "serialization/binary_output_stream_serializer.h"

namespace {

std::string write(qova_fuzz::Record& record) {
  std::string out;
  common::StringOutputStream stream(out);
  cn::BinaryOutputStreamSerializer serializer(stream);
  record.serialize(serializer, false);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qova_fuzz::Record record;
  try {
    common::MemoryInputStream stream(data, size);
    cn::BinaryInputStreamSerializer serializer(stream);
    record.serialize(serializer, false);
  } catch (const std::exception&) {
    return 0;
  }
  std::string first = write(record);
  qova_fuzz::Record again;
  common::MemoryInputStream stream(first.data(), first.size());
  cn::BinaryInputStreamSerializer serializer(stream);
  again.serialize(serializer, false);
  if (!stream.atEnd() || write(again) != first) {
    std::abort();
  }
  return 0;
}
