// Reads the binary encoding written by BinaryOutputStreamSerializer. The data
// has no names, so the reader must run the very same serialize operation as
// the writer; it never returns false: a missing element shows as a short
// stream and "Failed to read from IInputStream". Lengths and counts above
// SERIALIZATION_MAX_SIZE are refused, and nothing is allocated from an
// announced length before the bytes have arrived.
#pragma once

#include "common/i_input_stream.h"
#include "common/memory_input_stream.h"
#include "serialization/i_serializer.h"

namespace cn {

class BinaryInputStreamSerializer : public ISerializer {
 public:
  explicit BinaryInputStreamSerializer(common::IInputStream& stream);
  BinaryInputStreamSerializer& operator=(const BinaryInputStreamSerializer&) = delete;

  SerializerDirection direction() const override { return SerializerDirection::Input; }

  bool enterObject(common::StringView name) override;
  void leaveObject() override;
  bool enterArray(uint64_t& size, common::StringView name) override;
  void leaveArray() override;

  bool value(std::string& value, common::StringView name) override;
  bool value(bool& value, common::StringView name) override;
  bool value(double& value, common::StringView name) override;
  bool value(uint64_t& value, common::StringView name) override;
  bool value(int64_t& value, common::StringView name) override;
  bool value(uint32_t& value, common::StringView name) override;
  bool value(int32_t& value, common::StringView name) override;
  bool value(uint16_t& value, common::StringView name) override;
  bool value(int16_t& value, common::StringView name) override;
  bool value(uint8_t& value, common::StringView name) override;

  bool blob(std::string& bytes, common::StringView name) override;
  bool blob(void* data, uint64_t size, common::StringView name) override;

 private:
  template <typename T>
  void readVarint(T& value);
  void readBytes(void* data, uint64_t size);
  void readString(std::string& value);

  common::IInputStream& m_stream;
  // Set when the stream is a memory block: lengths can then be checked
  // against what remains, and the byte reads avoid a virtual call.
  common::MemoryInputStream* m_memory;
};

}  // namespace cn
