// The JSON value: its reader (standard JSON, depth- and cost-bounded), its
// compact writer, and the accessors' errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with a macro of its own, while Clang answers through
// __has_feature.
#define JSON_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in its own nested #if because a preprocessor without __has_feature could
// not parse it in a combined condition.
#define JSON_TEST_ASAN 1
#endif
#endif
#ifdef JSON_TEST_ASAN
// Declared here: not every compiler ships the sanitizer allocator header.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "common/json_value.h"
#include "test_helpers.h"

namespace {

using common::JsonValue;
using qova_test::bytes;
using qova_test::expectRuntimeError;

const char* const PARSE = "Unable to parse";
const char* const END = "Unable to parse: unexpected end of stream";
const char* const TRAILING = "Unable to parse: unexpected data after the value";
const char* const DEEP = "Unable to parse: nesting too deep";

// One row of the table. The text is a std::string so that a row can be built at run time, such as
// the number of 401 digits with a negative exponent.
struct ParseCase {
  std::string text;
  std::string written;  // the value written back, or empty when `error` is set
  // Null marks a row that must parse; otherwise it is the message expected.
  const char* error;
};

// Input that stops inside a string, an array or an object gives END, but one that stops inside a
// number or a literal, such as "1e" or "tru", gives the plain PARSE error. Complete values
// followed by more text give TRAILING: "1.2.3" is read as 1.2 and then trips over ".3". Of two
// members with the same name the last one wins.
TEST(JsonValue, ParsesStandardJsonAndRefusesTheRest) {
  const ParseCase cases[] = {
      {"", "", END},
      {" \t\r\n", "", END},
      {"{}", "{}", nullptr},
      {" [ 1 , 2 ] \n", "[1,2]", nullptr},
      {"[1,]", "", PARSE},
      {"[1 2]", "", PARSE},
      {"[", "", END},
      {"{\"a\":1", "", END},
      {"{\"a\" 1}", "", PARSE},
      {"{a:1}", "", PARSE},
      {"{\"a\":1,}", "", PARSE},
      {"{\"k\":1,\"k\":2}", "{\"k\":2}", nullptr},
      {"{\"b\":1,\"a\":{}}", "{\"a\":{},\"b\":1}", nullptr},
      // numbers
      {"0", "0", nullptr},
      {"-0", "0", nullptr},
      {"0.5", "0.5", nullptr},
      {"-12.25", "-12.25", nullptr},
      {"00.5", "", PARSE},
      {"01", "", PARSE},
      {"-01", "", PARSE},
      {"-", "", PARSE},
      {"-a", "", PARSE},
      {"1.", "", PARSE},
      {".5", "", PARSE},
      {"1.2.3", "", TRAILING},
      {"1e5", "100000.0", nullptr},
      {"1E5", "100000.0", nullptr},
      {"1.5e+3", "1500.0", nullptr},
      {"1.5E3", "1500.0", nullptr},
      {"25e-2", "0.25", nullptr},
      {"1e", "", PARSE},
      {"1e+", "", PARSE},
      {"1e999", "", PARSE},
      {"-1e999", "", PARSE},
      {"1" + std::string(400, '0') + "e-10", "", PARSE},  // huge despite the negative exponent
      {"1e-400", "0.0", nullptr},  // too small for a double: the nearest is zero
      {"-1e-400", "-0.0", nullptr},
      {"0.000001e-400", "0.0", nullptr},
      {"[1e-99999999999999999999,2]", "[0.0,2]", nullptr},
      {"[1e5,2]", "[100000.0,2]", nullptr},
      {"9223372036854775807", "9223372036854775807", nullptr},
      {"-9223372036854775808", "-9223372036854775808", nullptr},
      {"9223372036854775808", "", PARSE},
      // literals
      {"true", "true", nullptr},
      {"[false,null]", "[false,null]", nullptr},
      {"truex", "", TRAILING},
      {"nul", "", PARSE},
      {"tru", "", PARSE},
      {"x", "", PARSE},
      // strings
      {"\"abc", "", END},
      {"\"a\\", "", END},
      {"\"\\x\"", "", PARSE},
      {"\"\\u12\"", "", PARSE},
      {"\"\\ud83d\"", "", PARSE},
      {"\"\\ude00\"", "", PARSE},
      {"\"\\ud83d\\u0041\"", "", PARSE},
      {"\"q\\\"b\\\\s\\/\"", "\"q\\\"b\\\\s/\"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.error) {
      expectRuntimeError([&] { JsonValue::parse(c.text); }, c.error);
    } else {
      // Comparing the written text checks the type as well as the amount. "1e5" comes back as
      // "100000.0", so an exponent makes a double, while "0" stays an integer. "-0" loses its sign
      // as an integer, and "-1e-400" keeps it as the double "-0.0".
      EXPECT_EQ(c.written, JsonValue::parse(c.text).toString());
    }
  }
}

// The strings are compared through getString, since toString would escape the control bytes again.
// The surrogate pair d83d de00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, which is f0 9f 98
// 80 in UTF-8. The zero byte is expected as a string of length 1, which a plain literal would cut
// to an empty one.
TEST(JsonValue, DecodesEscapesIntoUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"\"a\\nb\"", "a\nb"},
      {"\"\\b\\f\\n\\r\\t\"", "\b\f\n\r\t"},
      {"\"\\u0041\\u00e9\"", "A" + bytes("c3 a9")},
      {"\"\\u20AC\"", bytes("e2 82 ac")},
      {"\"\\ud83d\\ude00\"", bytes("f0 9f 98 80")},
      {"\"\\u0000\"", std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.second, JsonValue::parse(c.first).getString()) << c.first;
  }
}

TEST(JsonValue, WritesCompactTextInKeyOrder) {
  JsonValue object(JsonValue::OBJECT);
  object.insert("b", JsonValue(JsonValue::Integer(-1)));
  // insert returns a reference to the stored value, so the appends below change the array inside
  // the object. The reference is last used before the next insert, so nothing here depends on it
  // staying valid after that.
  JsonValue& array = object.insert("a", JsonValue(JsonValue::ARRAY));
  array.append(JsonValue(true));
  array.append(JsonValue());
  array.append(JsonValue(2.0));
  object.insert("c", JsonValue("x"));
  EXPECT_EQ("{\"a\":[true,null,2.0],\"b\":-1,\"c\":\"x\"}", object.toString());

  // Byte-wise key order: upper case before lower case, a prefix first, and
  // bytes above 0x7f last.
  JsonValue keys(JsonValue::OBJECT);
  // The keys go in out of order. They sort as unsigned bytes, 0x42 before 0x61 before 0xc3;
  // compared as signed chars, the last key would come first.
  for (const char* k : {"\xc3\xa9", "ab", "a", "B"}) keys.insert(k, JsonValue(JsonValue::Integer(0)));
  EXPECT_EQ("{\"B\":0,\"a\":0,\"ab\":0,\"\xc3\xa9\":0}", keys.toString());
}

// JSON has no form for NaN or infinity, so they become null. Small amounts can be lost in writing:
// 1e-12 comes out as "0.0". Negative zero keeps its sign.
TEST(JsonValue, WritesDoublesWithAtLeastOneFractionDigitAndNeverNanOrInf) {
  const std::pair<double, const char*> cases[] = {
      {2, "2.0"},         {1.5, "1.5"},    {0.1, "0.1"},      {-0.25, "-0.25"},
      {1e-12, "0.0"},     {100, "100.0"},  {-0.0, "-0.0"},    {123456789.125, "123456789.125"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.second, JsonValue(c.first).toString());
  }
  // Compared without tolerance: even at this magnitude the written text must read back as the very
  // same double.
  EXPECT_EQ(1e300, JsonValue::parse(JsonValue(1e300).toString()).getDouble());
}

TEST(JsonValue, EscapesControlBytesInValuesAndKeysAndRoundTripsEveryByte) {
  JsonValue object(JsonValue::OBJECT);
  object.insert(std::string("k\x01\"", 3), JsonValue(std::string("a\\\n\x1f\x7f")));
  EXPECT_EQ("{\"k\\u0001\\\"\":\"a\\\\\\n\\u001f\x7f\"}", object.toString());

  std::string all;
  // The counter is an int because a char cannot reach 256, and the loop would not end.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  JsonValue keyed(JsonValue::OBJECT);
  // The same 256 bytes serve as name and value, so both writing paths are covered. The upper half
  // is not valid UTF-8, so the round trip also requires raw bytes from 0x80 up to pass unchanged.
  keyed.insert(all, JsonValue(all));
  std::string text = keyed.toString();
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would fail the
  // comparison.
  for (char c : text) EXPECT_GE(static_cast<unsigned char>(c), 0x20);
  JsonValue back = JsonValue::parse(text);
  EXPECT_EQ(all, back.member(all).getString());
}

TEST(JsonValue, NestingIsBounded) {
  // The depth is the number of open brackets, the empty innermost array included: 100 is the
  // deepest accepted and 101 the first refused.
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_EQ(nested(100), JsonValue::parse(nested(100)).toString());
  expectRuntimeError([&] { JsonValue::parse(nested(101)); }, DEEP);

  std::string objects;
  // These objects are opened but not closed, so the depth error has to come while descending,
  // before the reader meets the end of the text.
  for (int i = 0; i < 101; ++i) objects += "{\"a\":";
  expectRuntimeError([&] { JsonValue::parse(objects); }, DEEP);

  // A hostile body of a million brackets fails without exhausting the stack.
  expectRuntimeError([&] { JsonValue::parse(std::string(1000000, '[')); }, DEEP);
}

// Heap bytes in use by the whole process.
size_t heapInUse() {
#ifdef JSON_TEST_ASAN
  // The sanitizer replaces malloc, so the C library's own statistics would not see the blocks of
  // this program.
  return __sanitizer_get_current_allocated_bytes();
#else
  // mallinfo2 reports in size_t, where the older mallinfo has int fields that wrap on large heaps.
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;  // small blocks and mapped ones
#endif
}

// Builds a list of at least the given size: with "[", "7", "]" and 5 it grows from "[" to "[7," to
// "[7,7,", and the last comma then turns into the bracket, giving "[7,7]". The size must exceed
// that of the opening text, or no item is added and the opening bracket itself is overwritten. Of
// the closing text just the first character is used.
std::string repeated(const std::string& open, const std::string& item, const std::string& close, size_t bytes) {
  std::string text = open;
  while (text.size() < bytes) text += item + ",";
  text.back() = close[0];
  return text;
}

TEST(JsonValue, ADocumentMayCostOnlyASmallMultipleOfItsSize) {
  std::string fields = "{";
  // The zero-padded number makes each name different, so no member replaces another and all of
  // them take memory. With about 21 bytes a member, i stays near 48000 and the text fits the
  // buffer.
  for (int i = 0; fields.size() < 1000000; ++i) {
    char member[32];
    std::snprintf(member, sizeof(member), "\"field%07d\":%d,", i, i);
    fields += member;
  }
  fields.back() = '}';
  const std::string hash(64, 'a');
  // Refused rows are those whose values take far more memory than their text. Empty strings appear
  // twice: the 2000-byte document passes thanks to COST_FLOOR, while the same pattern at a
  // megabyte exceeds the share per input byte.
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  } cases[] = {
      {"one-digit numbers", repeated("[", "7", "]", 1000000), true},
      {"named fields", fields, true},
      {"a hex blob", "\"" + std::string(2000000, 'f') + "\"", true},
      {"hashes", repeated("[", "\"" + hash + "\"", "]", 1000000), true},
      {"empty lists and objects", repeated("[", "[],{}", "]", 1000000), true},
      {"a few empty strings", repeated("[", "\"\"", "]", 2000), true},
      {"empty strings", repeated("[", "\"\"", "]", 1000000), false},
      {"one-element lists", repeated("[", "[1]", "]", 1000000), false},
      {"short strings in objects", repeated("[", "{\"a\":\"b\"}", "]", 1000000), false},
  };
  for (const auto& c : cases) {
    // Taken after the case texts have been built, so the difference below covers the parsed value
    // and not its source.
    size_t before = heapInUse();
    try {
      JsonValue value = JsonValue::parse(c.text);
      // Measured while the value is still alive; after the scope ends its memory would be gone.
      size_t held = heapInUse() - before;
      EXPECT_TRUE(c.accepted) << c.name;
      // What the reader counts is what the value really holds, or more.
      EXPECT_LE(held, JsonValue::COST_FLOOR + JsonValue::COST_PER_INPUT_BYTE * c.text.size()) << c.name;
    } catch (const std::runtime_error& e) {
      // An accepted row that throws ends here and fails with the reader's message. Exceptions of
      // other types are not caught and fail the test on their own.
      EXPECT_FALSE(c.accepted) << c.name << ": " << e.what();
      EXPECT_STREQ(e.what(), "Unable to parse: the document costs too much memory for its size") << c.name;
    }
  }
}

TEST(JsonValue, StreamReadingLeavesWhatFollows) {
  // Reading stops right after the closing bracket, so even the space before "rest" stays in the
  // stream. JsonValue::parse, in contrast, refuses text after the value.
  std::istringstream in("[1,\"a\"] rest");
  JsonValue value;
  in >> value;
  EXPECT_EQ("[1,\"a\"]", value.toString());
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(" rest", rest);

  // A number has no closing mark, so the reader must look at the next character to find its end,
  // and that character must still be there afterwards.
  std::istringstream number("12x");
  number >> value;
  EXPECT_EQ(12, value.getInteger());
  EXPECT_EQ('x', number.peek());

  std::ostringstream out;
  out << JsonValue::parse("{\"a\":[1.5]}");
  EXPECT_EQ("{\"a\":[1.5]}", out.str());
}

TEST(JsonValue, AFailedReadLeavesTheTargetAsItWas) {
  // Two elements have been read when the text runs out, and neither may show up in the target.
  std::istringstream in("[1,2,");
  JsonValue value(JsonValue::Integer(5));
  EXPECT_THROW(in >> value, std::runtime_error);
  EXPECT_EQ(5, value.getInteger());
}

TEST(JsonValue, AccessorsCheckTheType) {
  JsonValue integer(JsonValue::Integer(3));
  JsonValue array(JsonValue::ARRAY);
  JsonValue object(JsonValue::OBJECT);
  JsonValue none;
  expectRuntimeError([&] { integer.getString(); }, "JsonValue type is not STRING");
  expectRuntimeError([&] { none.getBool(); }, "JsonValue type is not BOOL");
  expectRuntimeError([&] { object.getInteger(); }, "JsonValue type is not INTEGER");
  expectRuntimeError([&] { integer.size(); }, "JsonValue type is not ARRAY or OBJECT");
  expectRuntimeError([&] { object.element(0); }, "JsonValue type is not ARRAY");
  expectRuntimeError([&] { object.append(JsonValue()); }, "JsonValue type is not ARRAY");
  expectRuntimeError([&] { array.hasMember("a"); }, "JsonValue type is not OBJECT");
  expectRuntimeError([&] { array.insert("a", JsonValue()); }, "JsonValue type is not OBJECT");
  // Only some types can be made from their tag alone: ARRAY and OBJECT work above, while these
  // scalars need an actual value.
  expectRuntimeError([&] { JsonValue v(JsonValue::BOOL); }, "Invalid JsonValue type for constructor");
  expectRuntimeError([&] { JsonValue v(JsonValue::INTEGER); }, "Invalid JsonValue type for constructor");
  expectRuntimeError([&] { JsonValue v(JsonValue::DOUBLE); }, "Invalid JsonValue type for constructor");
  // With the right type but an absent element or name the error is std::out_of_range, a
  // logic_error, so a handler for std::runtime_error does not catch it.
  EXPECT_THROW(array.element(0), std::out_of_range);
  EXPECT_THROW(object.member("a"), std::out_of_range);
  EXPECT_EQ(0u, array.size());
  EXPECT_EQ(0u, object.size());
}

TEST(JsonValue, InsertKeepsSetMemberReplacesAndMoveEmpties) {
  JsonValue object(JsonValue::OBJECT);
  object.insert("k", JsonValue("first"));
  // Inserting under a name already present stores the new value, and the returned reference reads
  // it. The size of 1 checked after the move confirms that no second member was added.
  EXPECT_EQ("first", object.insert("k", JsonValue("second")).getString());
  object.setMember("k", JsonValue("third"));
  EXPECT_EQ("third", object.member("k").getString());

  JsonValue copy = object;
  copy.setMember("k", JsonValue(JsonValue::Integer(1)));
  EXPECT_EQ("third", object.member("k").getString());

  // Copies own their arrays and strings; the original stays as it was.
  JsonValue array = JsonValue::parse("[\"s\",[]]");
  JsonValue arrayCopy = array;
  arrayCopy.append(JsonValue::Integer(1));
  // Changing the nested array of the copy shows that the copy is deep, not just separate at the
  // top level.
  arrayCopy.element(1).append(JsonValue());
  EXPECT_EQ("[\"s\",[]]", array.toString());
  EXPECT_EQ("[\"s\",[null],1]", arrayCopy.toString());
  JsonValue empty(JsonValue::ARRAY);
  JsonValue emptyCopy = empty;
  emptyCopy.append(JsonValue(true));
  EXPECT_EQ(0u, empty.size());
  EXPECT_EQ(1u, emptyCopy.size());

  JsonValue moved = std::move(object);
  EXPECT_TRUE(object.isNil());
  EXPECT_EQ(1u, moved.size());

  // Assigning a part of a value to the value itself.
  JsonValue tree = JsonValue::parse("{\"a\":{\"b\":[1,2]}}");
  // The source lives inside the target, so the assignment must secure it before releasing the old
  // tree; otherwise it would read freed memory. The next assignment checks the same for copying.
  tree = std::move(tree.member("a"));
  EXPECT_EQ("{\"b\":[1,2]}", tree.toString());
  tree = tree.member("b");
  EXPECT_EQ("[1,2]", tree.toString());

  JsonValue number;
  // Assigning a plain number replaces the type too: nil becomes an integer here and a double
  // below.
  number = JsonValue::Integer(7);
  EXPECT_TRUE(number.isInteger());
  number = 0.5;
  EXPECT_EQ("0.5", number.toString());
}

}  // namespace
