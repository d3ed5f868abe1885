// The JSON serializer pair over structures: the field mappings, absent
// members, type errors, range checks and the hex blob rules.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/json_value.h"
#include "crypto/types.h"
#include "serialization/json_input_value_serializer.h"
#include "serialization/json_output_stream_serializer.h"
#include "serialization/serialization_overloads.h"
#include "test_helpers.h"

namespace {

using common::JsonValue;
using qova_test::expectRuntimeError;

// Structures are written into a JSON tree and read back from a tree or parsed text, through the
// same kind of serialize method that serves both directions. Fields are found by name here, so a
// member may be absent, and the tests fix what then happens to the target. Entering an array or
// object moves the serializer to that node until the matching leave call, and names have no effect
// on elements inside an array. The rest pins down the errors for wrong types, values too large for
// a field, and hex strings of the wrong length.
struct Mixed {
  uint8_t a = 0;
  int16_t b = 0;
  uint64_t c = 0;
  uint8_t d[2] = {};
  void serialize(cn::ISerializer& s) {
    s(a, "a");
    s(b, "b");
    s(c, "c");
    s.blob(d, sizeof(d), "d");
  }
};

TEST(JsonSerializer, WritesTheFieldMappingAndReadsItBack) {
  Mixed m;
  m.a = 200;
  m.b = -1;
  m.c = UINT64_MAX;
  m.d[0] = 0xab;
  m.d[1] = 0xcd;
  cn::JsonOutputStreamSerializer out;
  m.serialize(out);
  // Integers are held as signed 64-bit values, so UINT64_MAX appears as -1, and reading it into a
  // uint64_t restores the original bits. The raw bytes ab cd become lowercase hex.
  EXPECT_EQ("{\"a\":200,\"b\":-1,\"c\":-1,\"d\":\"abcd\"}", out.getValue().toString());

  Mixed back;
  cn::JsonInputValueSerializer in(out.getValue());
  back.serialize(in);
  EXPECT_EQ(200, back.a);
  EXPECT_EQ(-1, back.b);
  EXPECT_EQ(UINT64_MAX, back.c);
  EXPECT_EQ(0xab, back.d[0]);
  EXPECT_EQ(0xcd, back.d[1]);
}

struct Inner {
  uint32_t x = 0;
  void serialize(cn::ISerializer& s) { s(x, "x"); }
};

// Covers the container shapes: a vector of structures, a number array, a map, a pair and a hash
// list. Its serialize order differs from the alphabetical order of the names, which makes the
// ordering of the output visible.
struct Outer {
  std::string name;
  std::vector<Inner> items;
  std::vector<uint64_t> numbers;
  std::map<std::string, uint32_t> table;
  std::pair<uint64_t, uint64_t> pair{0, 0};
  std::vector<crypto::Hash> hashes;
  double ratio = 0;
  bool flag = false;
  void serialize(cn::ISerializer& s) {
    s(name, "name");
    s(items, "items");
    cn::serializeUint64Array(numbers, "numbers", s);
    s(table, "table");
    s(pair, "pair");
    cn::serializeHashListAsBlob(hashes, "hashes", s);
    s(ratio, "ratio");
    s(flag, "flag");
  }
};

TEST(JsonSerializer, ContainersBecomeArraysOfObjects) {
  Outer o;
  o.name = "n";
  o.items = {Inner{1}, Inner{2}};
  o.numbers = {5};
  o.table = {{"k", 7}};
  o.pair = {8, 9};
  o.hashes.resize(1);
  o.hashes[0].data[0] = 0xff;
  o.ratio = 0.5;
  o.flag = true;
  cn::JsonOutputStreamSerializer out;
  o.serialize(out);
  // Members come out sorted by name, not in the order they were serialized. A map turns into an
  // array of key/value objects, a pair into an object with first and second, and the hash list
  // into one string of 64 hex digits per hash.
  EXPECT_EQ(
      "{\"flag\":true,\"hashes\":\"ff" + std::string(62, '0') +
          "\",\"items\":[{\"x\":1},{\"x\":2}],\"name\":\"n\",\"numbers\":[5],"
          "\"pair\":{\"first\":8,\"second\":9},\"ratio\":0.5,\"table\":[{\"key\":\"k\",\"value\":7}]}",
      out.getValue().toString());

  Outer back;
  // Going through text, rather than handing over the tree, also covers the parser.
  cn::JsonInputValueSerializer in(JsonValue::parse(out.getValue().toString()));
  back.serialize(in);
  EXPECT_EQ(o.name, back.name);
  ASSERT_EQ(2u, back.items.size());
  EXPECT_EQ(2u, back.items[1].x);
  EXPECT_EQ(o.numbers, back.numbers);
  EXPECT_EQ(o.table, back.table);
  EXPECT_EQ(o.pair, back.pair);
  EXPECT_EQ(o.hashes, back.hashes);
  EXPECT_EQ(0.5, back.ratio);
  EXPECT_TRUE(back.flag);

  // Empty containers are written, not omitted.
  Outer empty;
  cn::JsonOutputStreamSerializer emptyOut;
  empty.serialize(emptyOut);
  EXPECT_EQ(
      "{\"flag\":false,\"hashes\":\"\",\"items\":[],\"name\":\"\",\"numbers\":[],"
      "\"pair\":{\"first\":0,\"second\":0},\"ratio\":0.0,\"table\":[]}",
      emptyOut.getValue().toString());
}

TEST(JsonSerializer, AbsentMembersKeepDefaultsAndWrongTypesThrow) {
  Outer o;
  o.name = "keep";
  o.numbers = {1, 2};
  o.ratio = 2;
  cn::JsonInputValueSerializer in(JsonValue::parse("{\"ratio\":3}"));
  o.serialize(in);
  EXPECT_EQ("keep", o.name);
  // An absent array is not treated like an absent scalar: the name keeps its value, but the vector
  // is emptied because the missing array reports a size of 0.
  EXPECT_TRUE(o.numbers.empty());
  EXPECT_EQ(3.0, o.ratio);

  uint64_t size = 5;
  cn::JsonInputValueSerializer absent(JsonValue::parse("{}"));
  EXPECT_FALSE(absent.enterArray(size, "a"));
  // The size is overwritten with 0 even though the call returns false, so a caller that resizes by
  // it without checking the result ends up with an empty container.
  EXPECT_EQ(0u, size);
  EXPECT_FALSE(absent.enterObject("o"));

  struct Case {
    const char* json;
    const char* error;
  };
  // A real field accepts integers too, so a string there fails with the INTEGER message. A number
  // given for items fails a check that would accept an array or an object, while an object given
  // for table passes that and fails where an array is required. In the hash cases, "abc" has an
  // odd number of digits, "zz" has bad digits, and "00" decodes to one byte, which is not a
  // multiple of 32.
  const Case cases[] = {
      {"{\"name\":1}", "JsonValue type is not STRING"},
      {"{\"ratio\":\"x\"}", "JsonValue type is not INTEGER"},
      {"{\"flag\":1}", "JsonValue type is not BOOL"},
      {"{\"items\":[1]}", "JsonValue type is not OBJECT"},
      // An array where an object belongs is not read by position.
      {"{\"pair\":[1,2]}", "JsonValue type is not OBJECT"},
      {"{\"items\":[[1]]}", "JsonValue type is not OBJECT"},
      {"{\"table\":{\"key\":1}}", "JsonValue type is not ARRAY"},
      {"{\"items\":3}", "JsonValue type is not ARRAY or OBJECT"},
      {"{\"numbers\":[\"1\"]}", "JsonValue type is not INTEGER"},
      {"{\"hashes\":\"abc\"}", "fromHex: invalid string size"},
      {"{\"hashes\":\"zz\"}", "fromHex: invalid character"},
      {"{\"hashes\":\"00\"}", "Invalid blob size given!"},
  };
  for (const auto& c : cases) {
    Outer target;
    cn::JsonInputValueSerializer reader(JsonValue::parse(c.json));
    expectRuntimeError([&] { target.serialize(reader); }, c.error);
  }
  // The root has to be an object because fields are looked up by name; the constructor itself
  // throws, before any field is read.
  expectRuntimeError([] { cn::JsonInputValueSerializer s{JsonValue(JsonValue::ARRAY)}; },
                     "Serializer doesn't support this type of serialization: Object expected.");
}

// The fields start at 1, not 0, so a test can tell an untouched field from one overwritten with a
// truncated value.
struct Narrow {
  uint8_t u8 = 1;
  uint16_t u16 = 1;
  uint32_t u32 = 1;
  int16_t i16 = 1;
  int32_t i32 = 1;
  void serialize(cn::ISerializer& s) {
    s(u8, "u8");
    s(u16, "u16");
    s(u32, "u32");
    s(i16, "i16");
    s(i32, "i32");
  }
};

TEST(JsonSerializer, NarrowFieldsAreRangeChecked) {
  Narrow edge;
  // These sit exactly on the limits of their types and must be accepted; several cases below go
  // one step past them.
  cn::JsonInputValueSerializer in(JsonValue::parse(
      "{\"u8\":255,\"u16\":65535,\"u32\":4294967295,\"i16\":-32768,\"i32\":-2147483648}"));
  edge.serialize(in);
  EXPECT_EQ(255, edge.u8);
  EXPECT_EQ(65535, edge.u16);
  EXPECT_EQ(4294967295u, edge.u32);
  EXPECT_EQ(-32768, edge.i16);
  EXPECT_EQ(INT32_MIN, edge.i32);

  const std::pair<const char*, const char*> cases[] = {
      {"{\"u8\":300}", "Integer value 300 is out of range for field \"u8\""},
      {"{\"u8\":-1}", "Integer value -1 is out of range for field \"u8\""},
      {"{\"u16\":65536}", "Integer value 65536 is out of range for field \"u16\""},
      {"{\"u32\":-1}", "Integer value -1 is out of range for field \"u32\""},
      {"{\"u32\":4294967296}", "Integer value 4294967296 is out of range for field \"u32\""},
      {"{\"i16\":32768}", "Integer value 32768 is out of range for field \"i16\""},
      {"{\"i32\":-2147483649}", "Integer value -2147483649 is out of range for field \"i32\""},
  };
  for (const auto& c : cases) {
    Narrow n;
    cn::JsonInputValueSerializer reader(JsonValue::parse(c.first));
    expectRuntimeError([&] { n.serialize(reader); }, c.second);
    // The range check comes before the store. Cutting 300 down to eight bits would leave 44 in u8,
    // and 4294967296 would leave 0 in u32.
    EXPECT_EQ(1, n.u8);
    EXPECT_EQ(1u, n.u32);
  }
}

TEST(JsonSerializer, RawBlobNeedsExactlyItsSize) {
  // A hash needs 64 digits. 62 digits decode to 31 bytes, too few for the block; 66 would need 33
  // bytes, more than the buffer holds; 63 is odd and cannot form whole bytes.
  const std::pair<size_t, const char*> cases[] = {
      {62, "Binary block size mismatch"},
      {66, "fromHex: invalid buffer size"},
      {63, "fromHex: invalid string size"},
  };
  for (const auto& c : cases) {
    JsonValue object(JsonValue::OBJECT);
    object.insert("h", JsonValue(std::string(c.first, 'a')));
    cn::JsonInputValueSerializer in(object);
    crypto::Hash hash{};
    expectRuntimeError([&] { in.blob(hash.data, sizeof(hash.data), "h"); }, c.second);
  }
  JsonValue object(JsonValue::OBJECT);
  // Uppercase digits are accepted on input, although the writer produces lowercase ones.
  object.insert("h", JsonValue(std::string(64, 'A')));
  cn::JsonInputValueSerializer in(object);
  crypto::Hash hash{};
  EXPECT_TRUE(in.blob(hash.data, sizeof(hash.data), "h"));
  EXPECT_EQ(0xaa, hash.data[31]);
  // An absent blob is reported by the return value and not by an exception, so the caller has to
  // check it where the field is required.
  EXPECT_FALSE(in.blob(hash.data, sizeof(hash.data), "missing"));
}

TEST(JsonSerializer, NamesAndArraysFollowTheTreeRules) {
  cn::JsonOutputStreamSerializer out;
  uint32_t first = 1, second = 2;
  out(first, "k");
  // The second insert under the same name is dropped without an error, so k remains 1.
  out(second, "k");
  uint64_t size = 1;
  out.enterArray(size, "arr");
  out(first, "ignored");
  // An array directly inside an array is refused because a new node needs a named place in an
  // object. The failed call neither adds an element nor changes the current node, so the single
  // leaveArray below returns to the root.
  expectRuntimeError([&] { out.enterArray(size, "nested"); }, "JsonValue type is not OBJECT");
  out.leaveArray();
  EXPECT_EQ("{\"arr\":[1],\"k\":1}", out.getValue().toString());

  cn::JsonInputValueSerializer in(JsonValue::parse("{\"arr\":[[1]]}"));
  ASSERT_TRUE(in.enterArray(size, "arr"));
  expectRuntimeError([&] { in.enterArray(size, ""); }, "JsonValue type is not OBJECT");
  in.leaveArray();

  // Reading past the announced elements is an out-of-range error.
  cn::JsonInputValueSerializer past(JsonValue::parse("{\"arr\":[1]}"));
  ASSERT_TRUE(past.enterArray(size, "arr"));
  past(first, "");
  // The count from enterArray is the caller's bound for element reads. std::out_of_range derives
  // from std::logic_error, so a handler for std::runtime_error would not catch it.
  EXPECT_THROW(past(first, ""), std::out_of_range);
}

TEST(JsonSerializer, DoubleFieldTakesIntegers) {
  double d = 0;
  // The integer 3 converts to 3.0, so a whole number needs no decimal point in the input.
  cn::JsonInputValueSerializer in(JsonValue::parse("{\"a\":3,\"b\":2.5}"));
  in(d, "a");
  EXPECT_EQ(3.0, d);
  in(d, "b");
  EXPECT_EQ(2.5, d);
}

}  // namespace
