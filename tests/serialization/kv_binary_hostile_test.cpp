// What a hostile key-value document may cost its reader: no tree of the
// document, a bounded share of heap for what the structure takes, and the
// look-up rules kept wherever large values sit between the members.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/memory_input_stream.h"
#include "common/std_input_stream.h"
#include "common/string_output_stream.h"
#include "serialization/kv_binary_input_stream_serializer.h"
#include "serialization/kv_binary_output_stream_serializer.h"
#include "serialization/serialization_limits.h"
#include "serialization/serialization_overloads.h"
#include "test_helpers.h"
#include "../support/live_heap.h"


namespace {

using qova_test::bytes;
using qova_test::expectRuntimeError;
using qova_test::liveHeapBytes;

const std::string HEADER = bytes("01 11 01 01 01 01 02 01 01");

std::string sizeBytes(uint64_t value) {
  std::string out;
  uint64_t packed = value << 2 | 3;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(packed >> (8 * i)));
  return out;
}

std::string member(const std::string& name, uint8_t type) {
  return std::string(1, static_cast<char>(name.size())) + name + std::string(1, static_cast<char>(type));
}

// A root of one member "name": an array of count elements of the type, each
// element's bytes `element`.
std::string arrayDocument(const std::string& name, uint8_t type, size_t count, const std::string& element) {
  std::string data = HEADER + bytes("04") + member(name, static_cast<uint8_t>(type | 0x80)) + sizeBytes(count);
  data.reserve(data.size() + count * element.size());
  for (size_t i = 0; i < count; ++i) data += element;
  return data;
}

// A root of count members "m<i>" of int8 values, then "x" of uint8 7.
std::string manyMembersDocument(size_t count) {
  std::string data = HEADER + sizeBytes(count + 1);
  for (size_t i = 0; i < count; ++i) data += member("m" + std::to_string(i), 0x04) + "\x01";
  return data + member("x", 0x08) + "\x07";
}

struct Target {
  uint8_t x = 0;
  std::vector<std::string> strings;
  std::vector<uint64_t> numbers;
  struct Item {
    uint64_t a = 0;
    std::string b;
    void serialize(cn::ISerializer& s) {
      s(a, "a");
      s(b, "b");
    }
  };
  std::vector<Item> items;

  void serialize(cn::ISerializer& s) {
    s(x, "x");
    cn::serializeStringList(strings, "s", s);
    cn::serializeUint64Array(numbers, "n", s);
    s(items, "o");
  }
};

TEST(KVBinaryHostile, ReaderBuildsNoTreeOfItsDocument) {
  const size_t count = 1 << 20;
  const std::string documents[] = {
      arrayDocument("junk", 0x0a, count, std::string(1, '\0')),  // empty strings
      arrayDocument("junk", 0x0c, count, std::string(1, '\0')),  // empty objects
      manyMembersDocument(count / 8),
  };
  for (const std::string& data : documents) {
    size_t before = liveHeapBytes();
    common::MemoryInputStream in(data.data(), data.size());
    cn::KVBinaryInputStreamSerializer reader(in);
    EXPECT_LT(liveHeapBytes() - before, data.size() / 16) << data.size() << " bytes";
    Target target;
    target.serialize(reader);
    EXPECT_EQ(data.back() == '\x07' ? 7 : 0, target.x);
    EXPECT_TRUE(target.strings.empty());
  }

  // A stream that is not a memory block costs the document's own bytes.
  std::istringstream source(documents[0]);
  common::StdInputStream stream(source);
  size_t before = liveHeapBytes();
  cn::KVBinaryInputStreamSerializer reader(stream);
  EXPECT_LT(liveHeapBytes() - before, 2 * documents[0].size());
}

// Tiny values read into the structure are refused once they would cost
// more than their share; values of honest sizes pass at any count.
TEST(KVBinaryHostile, ValuesTheStructureTakesAreBoundedByTheDocumentSize) {
  struct Case {
    const char* what;
    std::string data;
    bool accepted;
  };
  const size_t count = 1 << 16;
  const Case cases[] = {
      {"empty strings", arrayDocument("s", 0x0a, count, std::string(1, '\0')), false},
      {"one-byte numbers", arrayDocument("n", 0x08, count, std::string(1, '\x01')), false},
      {"empty objects", arrayDocument("o", 0x0c, count, std::string(1, '\0')), false},
      {"strings of 100 bytes", arrayDocument("s", 0x0a, count / 64, bytes("91 01") + std::string(100, 'x')), true},
      {"eight-byte numbers", arrayDocument("n", 0x05, count, std::string(8, '\x01')), true},
      {"objects of their members", arrayDocument("o", 0x0c, count / 64, bytes("08 01 61 05") + std::string(8, '\x01') + bytes("01 62 0a 50") + std::string(20, 'b')), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Target target;
    bool accepted = cn::loadFromBinaryKeyValue(target, c.data.data(), c.data.size());
    EXPECT_EQ(c.accepted, accepted);
    if (!accepted) {
      Target again;
      common::MemoryInputStream in(c.data.data(), c.data.size());
      cn::KVBinaryInputStreamSerializer reader(in);
      expectRuntimeError([&] { again.serialize(reader); }, "Binary storage needs too much memory");
      EXPECT_LE(reader.chargedBytes(),
                cn::KV_HEAP_ALLOWANCE + cn::KV_HEAP_PER_INPUT_BYTE * c.data.size());
    }
  }
}

// Members found in any order, the first of a repeated name, with large
// arrays and objects between them that the look-ups step over.
TEST(KVBinaryHostile, LookupsStepOverLargeValues) {
  struct Inner {
    std::vector<std::string> list;
    uint32_t tail = 0;
    void serialize(cn::ISerializer& s) {
      s(tail, "tail");
      cn::serializeStringList(list, "list", s);
    }
  };
  struct Outer {
    uint8_t first = 0;
    std::vector<Inner> inners;
    std::vector<std::string> big;
    uint8_t last = 0;
    void serialize(cn::ISerializer& s) {
      s(last, "last");
      s(inners, "inners");
      cn::serializeStringList(big, "big", s);
      s(first, "first");
    }
  } out;
  out.first = 1;
  out.last = 2;
  out.big.assign(3000, std::string(40, 'b'));
  for (int i = 0; i < 3; ++i) {
    Inner inner;
    inner.list.assign(500 * (i + 1), std::string(40, static_cast<char>('a' + i)));
    inner.tail = 10 + i;
    out.inners.push_back(inner);
  }
  // Written in the reverse order of the reads above.
  struct Writer {
    Outer& o;
    void serialize(cn::ISerializer& s) {
      s(o.first, "first");
      cn::serializeStringList(o.big, "big", s);
      s(o.inners, "inners");
      s(o.last, "last");
    }
  } writer{out};
  cn::KVBinaryOutputStreamSerializer w;
  writer.serialize(w);
  std::string data;
  common::StringOutputStream stream(data);
  w.dump(stream);
  // A repeated "first" after everything else does not count.
  data += member("first", 0x08) + "\x09";
  data[HEADER.size()] = static_cast<char>(data[HEADER.size()] + 4);

  Outer back;
  common::MemoryInputStream in(data.data(), data.size());
  cn::KVBinaryInputStreamSerializer reader(in);
  back.serialize(reader);
  EXPECT_EQ(1, back.first);
  EXPECT_EQ(2, back.last);
  EXPECT_EQ(out.big, back.big);
  ASSERT_EQ(3u, back.inners.size());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out.inners[i].list, back.inners[i].list);
    EXPECT_EQ(10u + i, back.inners[i].tail);
  }
}

}  // namespace
