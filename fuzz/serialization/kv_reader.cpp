// Hostile bytes into the key-value binary reader: only std::exception may come
// out; a record it reads must dump and read back to the same message (unless
// the smaller dump cannot pay for the record's tiny values).
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "fuzz_record.h"
#include "common/memory_input_stream.h"
#include "common/string_output_stream.h"
#include "serialization/kv_binary_input_stream_serializer.h"
#include "serialization/kv_binary_output_stream_serializer.h"

namespace {

std::string dump(qova_fuzz::Record& record) {
  cn::KVBinaryOutputStreamSerializer serializer;
  record.serialize(serializer, true);
  std::string out;
  common::StringOutputStream stream(out);
  serializer.dump(stream);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qova_fuzz::Record record;
  try {
    common::MemoryInputStream stream(data, size);
    cn::KVBinaryInputStreamSerializer serializer(stream);
    record.serialize(serializer, true);
  } catch (const std::exception&) {
    return 0;
  }
  std::string first = dump(record);
  qova_fuzz::Record again;
  try {
    common::MemoryInputStream stream(first.data(), first.size());
    cn::KVBinaryInputStreamSerializer serializer(stream);
    again.serialize(serializer, true);
  } catch (const std::runtime_error& error) {
    // The dump leaves out what the record does not read, so tiny values
    // the input's padding paid for may cost too much for the dump's size.
    if (first.size() < size && std::string(error.what()) == "Binary storage needs too much memory") {
      return 0;
    }
    throw;
  }
  if (dump(again) != first) {
    std::abort();
  }
  return 0;
}
