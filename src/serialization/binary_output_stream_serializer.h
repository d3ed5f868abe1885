// Writes the canonical binary encoding: no names, no types, no object
// boundaries; every integer and length is a varint. This is the form that is
// hashed into ids, stored in the block files and relayed as blobs. Doubles are
// refused. The stream must outlive the serializer.
#pragma once

#include "common/i_output_stream.h"
#include "serialization/i_serializer.h"

namespace cn {

class BinaryOutputStreamSerializer : public ISerializer {
 public:
  explicit BinaryOutputStreamSerializer(common::IOutputStream& stream) : m_stream(stream) {}
  BinaryOutputStreamSerializer& operator=(const BinaryOutputStreamSerializer&) = delete;

  SerializerDirection direction() const override { return SerializerDirection::Output; }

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
  common::IOutputStream& m_stream;
};

}  // namespace cn
