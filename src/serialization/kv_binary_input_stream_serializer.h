// Reads the key-value binary format straight into the structure that asks
// for its members, with no tree of the document in between.
//
// The constructor checks the whole document and fails with
// std::runtime_error on anything malformed or truncated ("Invalid binary
// storage signature", "Unknown binary storage format version", "Unknown data
// type", "string size is too big", "Failed to read from IInputStream", or
// nesting deeper than SERIALIZATION_MAX_DEPTH); bytes after the root section
// are not read. Members are then found by name exactly as
// JsonInputValueSerializer finds them (the first of a repeated name wins, an
// absent one returns false), and a value of the wrong type throws the same
// "JsonValue type is not ..." texts; blobs are raw byte strings, not hex.
//
// A document costs no heap for its own values beyond a fraction of its size.
// What the structure takes (the elements of its sequences, the bytes of its
// strings) is counted as it is read and refused past KV_HEAP_PER_INPUT_BYTE
// times the document's size plus KV_HEAP_ALLOWANCE ("Binary storage needs too
// much memory"), so a document of tiny values cannot stand for a structure
// many times its size.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "common/i_input_stream.h"
#include "common/memory_input_stream.h"
#include "serialization/i_serializer.h"

namespace cn {

class KVBinaryInputStreamSerializer : public ISerializer {
 public:
  // A memory stream is read in place and must outlive the serializer; any
  // other stream is copied as far as the document goes.
  explicit KVBinaryInputStreamSerializer(common::IInputStream& stream);
  KVBinaryInputStreamSerializer(const KVBinaryInputStreamSerializer&) = delete;
  KVBinaryInputStreamSerializer& operator=(const KVBinaryInputStreamSerializer&) = delete;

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
  // A stored string of another length throws "Binary block size mismatch".
  bool blob(void* data, uint64_t size, common::StringView name) override;

  // The elements of an entered array are all in the document: counted, and
  // room may be made for them at once.
  uint64_t reserveElements(uint64_t size, uint64_t elementBytes) override;

  // Heap counted so far against the document's allowance.
  uint64_t chargedBytes() const { return m_charged; }

  // Where a value sits: its type code (with the array flag for an array
  // member) and the offset of its first byte.
  struct Element {
    uint8_t type = 0;
    size_t offset = 0;
  };

 private:
  // An entered object (`count` members from `begin`), an entered array
  // (element `index` of `count`, all of one type, at `next`), or a value
  // entered as an object that is not one (it fails on first use, as the
  // tree reader did).
  struct Scope {
    enum Kind { Object, Array, NotObject };
    Kind kind = Object;
    uint8_t type = 0;
    uint64_t count = 0;
    size_t begin = 0;
    uint64_t index = 0;
    size_t next = 0;
  };

  bool find(common::StringView name, Element& element);
  size_t skip(uint8_t type, size_t offset) const;
  uint64_t readSize(size_t& offset) const;
  int64_t readInteger(const Element& element) const;
  template <typename T>
  bool readNarrow(T& value, common::StringView name);
  // The bytes of a string value; throws unless it is one.
  std::pair<const char*, size_t> stringAt(const Element& element) const;
  void charge(uint64_t bytes);

  std::string m_copy;  // the document, when it came from a stream that is not a memory block
  const uint8_t* m_document = nullptr;
  size_t m_end = 0;
  // Start and end offsets of the large containers, by start: skipping one
  // costs a look-up, not a walk of everything inside it.
  std::vector<std::pair<size_t, size_t>> m_skips;
  std::vector<Scope> m_scopes;
  uint64_t m_charged = 0;
  uint64_t m_budget = 0;
};

// Reads value from a whole key-value binary document; false on anything
// malformed. Absent keys leave fields as they were.
template <typename T>
bool loadFromBinaryKeyValue(T& value, const void* data, size_t size) {
  try {
    common::MemoryInputStream stream(data, size);
    KVBinaryInputStreamSerializer reader(stream);
    serialize(value, reader);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace cn
