/*
 * Keeps a JSON tree in memory, reads it from text and writes it back. The type tag of a value
 * decides which payload member is live, and destroy, copyFrom and moveFrom keep tag and owned
 * pointer in step. Parsing goes from parse or operator>> through a Reader over a character source,
 * where readValue recurses into readArray and readObject and each heap allocation is charged
 * against the input consumed so far. Writing recurses through writeValue, which appends to one
 * shared string.
 */
#include "common/json_value.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace common {

// The reader's memory budget leans on this size: a list element such as "1," is 2 bytes of text
// and so allows 32 bytes, which is two slots, enough for a vector that has just doubled its
// capacity.
static_assert(sizeof(JsonValue) == 16, "a type tag and one 8-byte payload");

// Strings, arrays and objects live behind a pointer so that every value is
// 16 bytes: a hostile document of tiny values then costs little per byte.
// An empty array or object owns nothing (null) until its first element.

JsonValue::JsonValue() : m_type(NONE), m_value() {}

JsonValue::JsonValue(Type type) : m_value() {
  switch (type) {
    case ARRAY:
      m_value.array = nullptr;
      break;
    case NONE:
      break;
    case OBJECT:
      m_value.object = nullptr;
      break;
    case STRING:
      m_value.string = new String();
      break;
    default:
      throw std::runtime_error("Invalid JsonValue type for constructor");
  }
  // Stored last, once the payload fits it. A type refused above never gets this far, and a
  // constructor that throws runs no destructor, so the unset tag is never read.
  m_type = type;
}

JsonValue::JsonValue(const JsonValue& other) : m_type(NONE), m_value() { copyFrom(other); }
JsonValue::JsonValue(JsonValue&& other) noexcept : m_type(NONE), m_value() { moveFrom(other); }
JsonValue::JsonValue(Bool value) : m_type(BOOL), m_value() { m_value.boolean = value; }
JsonValue::JsonValue(Integer value) : m_type(INTEGER), m_value() { m_value.integer = value; }
JsonValue::JsonValue(Real value) : m_type(DOUBLE), m_value() { m_value.real = value; }
JsonValue::JsonValue(const String& value) : m_type(STRING), m_value() { m_value.string = new String(value); }
JsonValue::JsonValue(String&& value) : m_type(STRING), m_value() { m_value.string = new String(std::move(value)); }
// The text must be nul-terminated. Without this overload a string literal would turn into a Bool,
// because the built-in pointer to bool conversion is preferred to building a String.
JsonValue::JsonValue(const char* value) : m_type(STRING), m_value() { m_value.string = new String(value); }

JsonValue::~JsonValue() { destroy(); }

JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) {
    // The copy is finished before anything is freed. If an allocation throws, this value is
    // unchanged, and the source may be an element inside this very tree.
    JsonValue copy(other);
    destroy();
    moveFrom(copy);
  }
  return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this != &other) {
    // The source may be a part of this value; detach it before destroying.
    JsonValue taken;
    taken.moveFrom(other);
    destroy();
    moveFrom(taken);
  }
  return *this;
}

JsonValue& JsonValue::operator=(Integer value) {
  // The number arrives by value, so it survives even when it was read from an element of the tree
  // freed here.
  destroy();
  m_type = INTEGER;
  m_value.integer = value;
  return *this;
}

JsonValue& JsonValue::operator=(Real value) {
  destroy();
  m_type = DOUBLE;
  m_value.real = value;
  return *this;
}

// Frees the payload and with it the whole subtree, as the container's own destructor destroys each
// child. Null containers need no check, since delete accepts null.
void JsonValue::destroy() {
  switch (m_type) {
    case ARRAY:
      delete m_value.array;
      break;
    case OBJECT:
      delete m_value.object;
      break;
    case STRING:
      delete m_value.string;
      break;
    default:
      break;
  }
  // The old pointer stays in the payload, but under NONE nothing reads it, so a second destroy
  // frees nothing. Callers may store a new payload right away.
  m_type = NONE;
}

// Expects this value to be NONE.
void JsonValue::copyFrom(const JsonValue& other) {
  switch (other.m_type) {
    case ARRAY:
      // Copying the vector copies each element through the copy constructor, which makes this a
      // deep copy. A null container stays null, so empty values remain free of heap memory.
      m_value.array = other.m_value.array != nullptr ? new Array(*other.m_value.array) : nullptr;
      break;
    case OBJECT:
      m_value.object = other.m_value.object != nullptr ? new Object(*other.m_value.object) : nullptr;
      break;
    case STRING:
      m_value.string = new String(*other.m_value.string);
      break;
    default:
      m_value = other.m_value;  // a scalar
      break;
  }
  // Set after the allocation, so a failed one leaves this value NONE with nothing to free.
  m_type = other.m_type;
}

// Expects this value to be NONE; leaves the source NONE.
void JsonValue::moveFrom(JsonValue& other) noexcept {
  m_type = other.m_type;
  m_value = other.m_value;  // a scalar or the owning pointer
  // The source must let go of the pointer, or both values would delete it.
  other.m_type = NONE;
  other.m_value = Payload();
}

// An empty object owns no map, which keeps "{}" as cheap as a number.
JsonValue::Object& JsonValue::members() {
  // Null and an allocated but empty map both mean an empty object, so code that reads the pointer
  // directly must handle both. Even a failed look-up through the non-const member() leaves an
  // allocated map behind.
  if (m_value.object == nullptr) {
    m_value.object = new Object();
  }
  return *m_value.object;
}

JsonValue::Array& JsonValue::elements() {
  if (m_value.array == nullptr) {
    m_value.array = new Array();
  }
  return *m_value.array;
}

// Runs before the payload is touched, because the union is only meaningful through the member that
// the tag names.
void JsonValue::requireType(Type type, const char* error) const {
  if (m_type != type) {
    throw std::runtime_error(error);
  }
}

JsonValue::Bool JsonValue::getBool() const {
  requireType(BOOL, "JsonValue type is not BOOL");
  return m_value.boolean;
}

JsonValue::Integer JsonValue::getInteger() const {
  requireType(INTEGER, "JsonValue type is not INTEGER");
  return m_value.integer;
}

JsonValue::Real JsonValue::getDouble() const {
  requireType(DOUBLE, "JsonValue type is not DOUBLE");
  return m_value.real;
}

const JsonValue::String& JsonValue::getString() const {
  requireType(STRING, "JsonValue type is not STRING");
  return *m_value.string;
}

const JsonValue::Array& JsonValue::getArray() const {
  requireType(ARRAY, "JsonValue type is not ARRAY");
  // One shared empty array stands in for the null pointer, so const callers get a valid reference
  // without an allocation.
  static const Array empty;
  return m_value.array != nullptr ? *m_value.array : empty;
}

const JsonValue::Object& JsonValue::getObject() const {
  requireType(OBJECT, "JsonValue type is not OBJECT");
  static const Object empty;
  return m_value.object != nullptr ? *m_value.object : empty;
}

size_t JsonValue::size() const {
  if (m_type == ARRAY) {
    return m_value.array != nullptr ? m_value.array->size() : 0;
  }
  if (m_type == OBJECT) {
    return m_value.object != nullptr ? m_value.object->size() : 0;
  }
  throw std::runtime_error("JsonValue type is not ARRAY or OBJECT");
}

JsonValue& JsonValue::element(size_t index) {
  requireType(ARRAY, "JsonValue type is not ARRAY");
  // at() throws std::out_of_range for an index past the end. The reference returned lasts only
  // until the array grows, since growth moves the elements.
  return elements().at(index);
}

const JsonValue& JsonValue::element(size_t index) const {
  return getArray().at(index);
}

void JsonValue::reserve(size_t count) {
  requireType(ARRAY, "JsonValue type is not ARRAY");
  // A count of zero keeps an empty array without a heap vector.
  if (count != 0) {
    elements().reserve(count);
  }
}

JsonValue& JsonValue::append(const JsonValue& value) {
  requireType(ARRAY, "JsonValue type is not ARRAY");
  Array& array = elements();
  array.push_back(value);
  return array.back();
}

JsonValue& JsonValue::append(JsonValue&& value) {
  requireType(ARRAY, "JsonValue type is not ARRAY");
  Array& array = elements();
  array.push_back(std::move(value));
  return array.back();
}

// Answers false only for an OBJECT without the key; a value of another type throws.
bool JsonValue::hasMember(const Key& key) const {
  return getObject().count(key) != 0;
}

JsonValue& JsonValue::member(const Key& key) {
  requireType(OBJECT, "JsonValue type is not OBJECT");
  return members().at(key);
}

const JsonValue& JsonValue::member(const Key& key) const {
  return getObject().at(key);
}

// try_emplace builds nothing when the key is already there.
JsonValue& JsonValue::insert(const Key& key, const JsonValue& value) {
  requireType(OBJECT, "JsonValue type is not OBJECT");
  return members().try_emplace(key, value).first->second;
}

JsonValue& JsonValue::insert(const Key& key, JsonValue&& value) {
  requireType(OBJECT, "JsonValue type is not OBJECT");
  return members().try_emplace(key, std::move(value)).first->second;
}

JsonValue& JsonValue::setMember(const Key& key, JsonValue&& value) {
  requireType(OBJECT, "JsonValue type is not OBJECT");
  // A new key first gets a NONE member and an existing one keeps its old value until the move
  // assignment, so one line covers both creating and replacing.
  members()[key] = std::move(value);
  return *this;
}

// ---------------------------------------------------------------- reader

namespace {

const char* const PARSE_ERROR = "Unable to parse";
const char* const END_ERROR = "Unable to parse: unexpected end of stream";

[[noreturn]] void fail(const char* text) { throw std::runtime_error(text); }

// Takes an int so that the end mark -1 can be passed in; it matches no character here or in
// isDigit.
bool isWhitespace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Characters from a memory block.
class BufferSource {
 public:
  BufferSource(const char* begin, const char* end) : m_begin(begin), m_position(begin), m_end(end) {}
  // The cast to unsigned char keeps byte 0xff as 255; as a signed char it would be -1 and look
  // like the end of the text.
  int get() { return m_position == m_end ? -1 : static_cast<unsigned char>(*m_position++); }
  int peek() const { return m_position == m_end ? -1 : static_cast<unsigned char>(*m_position); }
  size_t consumed() const { return static_cast<size_t>(m_position - m_begin); }

  // Appends the characters up to the next quote or backslash in one go.
  void takePlainRun(std::string& out) {
    const char* start = m_position;
    while (m_position != m_end && *m_position != '"' && *m_position != '\\') {
      ++m_position;
    }
    out.append(start, static_cast<size_t>(m_position - start));
  }

 private:
  const char* m_begin;
  const char* m_position;
  const char* m_end;
};

// Characters from a standard stream; what follows the value stays in it.
class StreamSource {
 public:
  explicit StreamSource(std::istream& in) : m_in(in) {}
  int get() {
    auto c = m_in.get();
    if (c == std::istream::traits_type::eof()) return -1;
    // Counts only characters really taken, as the memory allowance grows with this number. A peek
    // is not counted.
    ++m_consumed;
    return static_cast<unsigned char>(c);
  }
  size_t consumed() const { return m_consumed; }
  int peek() {
    auto c = m_in.peek();
    return c == std::istream::traits_type::eof() ? -1 : static_cast<unsigned char>(c);
  }

  // Takes nothing, because finding the end of a run needs a look at each character anyway.
  // readString then collects the text one get() at a time.
  void takePlainRun(std::string&) {}

 private:
  std::istream& m_in;
  size_t m_consumed = 0;
};

// What the values read cost on the heap, in glibc's chunks (the size asked
// for plus its header, in steps of 16): a document of tiny values costs far
// more than its text, so the reader counts it as it goes and refuses one
// that outgrows a small multiple of the input read so far.
constexpr size_t heapChunk(size_t size) { return (size + 8 + 15) / 16 * 16; }
// A string outside the value, and its own buffer once too long for the
// string's inner storage.
size_t stringCost(const std::string& text) {
  // The limit of 15 is the inner storage of a libstdc++ string. With a 32-byte string object, a
  // short text costs heapChunk(32) = (32 + 23) / 16 * 16 = 48 bytes, and one with capacity 30
  // costs another heapChunk(31) = 48.
  return heapChunk(sizeof(std::string)) + (text.capacity() > 15 ? heapChunk(text.capacity() + 1) : 0);
}
// A member's tree node: the node's links and colour, the key and the value.
constexpr size_t kMemberNodeCost = heapChunk(4 * sizeof(void*) + sizeof(std::string) + sizeof(JsonValue));
// This and kArrayCost are charged only when a container gets its first entry, matching the
// allocation made by members() and elements().
constexpr size_t kObjectCost = heapChunk(sizeof(JsonValue::Object));
constexpr size_t kArrayCost = heapChunk(sizeof(JsonValue::Array));

// Writes one code point as one to four bytes. For example 0x20ac takes the three-byte branch: 0xe0
// | 2, 0x80 | 0x02 and 0x80 | 0x2c give e2 82 ac. The caller has already joined surrogate pairs,
// so no surrogate arrives and the largest code is 0x10ffff.
void appendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  }
}

// A recursive descent parser over any source with get, peek, consumed and takePlainRun. Each read
// function receives or has already consumed the first character of its value and stops right after
// the last one. Errors leave by exception, and one Reader keeps one running cost, so it serves one
// document.
template <typename Source>
class Reader {
 public:
  explicit Reader(Source& source) : m_source(source) {}

  void readTop(JsonValue& target) { readValue(target, nextSignificant(), 0); }

  // The next character that is not whitespace, -1 at the end.
  int skipWhitespace() {
    // The character returned has been consumed, so callers hand it on as an argument rather than
    // reading it again.
    int c;
    do {
      c = m_source.get();
    } while (c != -1 && isWhitespace(c));
    return c;
  }

 private:
  int nextSignificant() {
    int c = skipWhitespace();
    if (c == -1) {
      fail(END_ERROR);
    }
    return c;
  }

  // The target changes only when the whole value has been read.
  void readValue(JsonValue& target, int c, unsigned depth) {
    switch (c) {
      case '"': {
        std::string text;
        readString(text);
        // Charged after the text was read, so its own characters already count towards the
        // allowance. Moving the string afterwards keeps the capacity that was charged.
        charge(stringCost(text));
        target = JsonValue(std::move(text));
        return;
      }
      case '[':
      case '{':
        // The top value has depth 0 and each container passes on one more, so 100 nested
        // containers use depths 0 to 99 and the 101st is refused. This bounds the recursion here
        // and later when the parsed tree is copied, written or destroyed.
        if (depth >= JsonValue::MAX_NESTING_DEPTH) {
          fail("Unable to parse: nesting too deep");
        }
        if (c == '[') {
          readArray(target, depth + 1);
        } else {
          readObject(target, depth + 1);
        }
        return;
      case 't':
        expectLiteral("rue");
        target = JsonValue(true);
        return;
      case 'f':
        expectLiteral("alse");
        target = JsonValue(false);
        return;
      case 'n':
        expectLiteral("ull");
        target = JsonValue();
        return;
      default:
        if (c == '-' || isDigit(c)) {
          readNumber(target, c);
          return;
        }
        fail(PARSE_ERROR);
    }
  }

  // The first letter was consumed by the switch. A character following the literal is not looked
  // at here: in "[truex]" the x is refused by readArray, which expects a comma or a bracket.
  void expectLiteral(const char* rest) {
    for (; *rest != 0; ++rest) {
      if (m_source.get() != static_cast<unsigned char>(*rest)) {
        fail(PARSE_ERROR);
      }
    }
  }

  int nextInString() {
    int c = m_source.get();
    if (c == -1) {
      fail(END_ERROR);
    }
    return c;
  }

  uint32_t readHex4() {
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      int c = nextInString();
      // Makes room for the next four bits: "00e9" goes through 0, 0, 0xe and ends as 0xe9.
      code <<= 4;
      if (c >= '0' && c <= '9') {
        code |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        fail(PARSE_ERROR);
      }
    }
    return code;
  }

  // After the opening quote, up to and including the closing one.
  void readString(std::string& out) {
    for (;;) {
      m_source.takePlainRun(out);
      // From a memory block this is a quote, a backslash or the end, as the plain run stopped
      // there. From a stream it can be any character, which the branch below appends.
      int c = nextInString();
      if (c == '"') {
        return;
      }
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      c = nextInString();
      switch (c) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          uint32_t code = readHex4();
          if (code >= 0xdc00 && code <= 0xdfff) {
            fail(PARSE_ERROR);  // a low surrogate without its high half
          }
          if (code >= 0xd800 && code <= 0xdbff) {
            if (nextInString() != '\\' || nextInString() != 'u') {
              fail(PARSE_ERROR);
            }
            uint32_t low = readHex4();
            if (low < 0xdc00 || low > 0xdfff) {
              fail(PARSE_ERROR);
            }
            // Each half carries ten bits. For d83d and de00 this is 0x10000 + (0x3d << 10) + 0x200
            // = 0x1f600.
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
          }
          appendUtf8(out, code);
          break;
        }
        default:
          fail(PARSE_ERROR);
      }
    }
  }

  void takeDigits(std::string& text) {
    // Looks before taking, so the character that ends the number is left for the caller. The end
    // mark is no digit and stops the loop too.
    while (isDigit(m_source.peek())) {
      text.push_back(static_cast<char>(m_source.get()));
    }
  }

  void takeAtLeastOneDigit(std::string& text) {
    if (!isDigit(m_source.peek())) {
      fail(PARSE_ERROR);
    }
    takeDigits(text);
  }

  // For a number text of the grammar below: whether its magnitude is below 1,
  // from the place of its first significant digit and the exponent.
  static bool isBelowOne(const std::string& text) {
    // Works on digit places, since the value itself may not fit a double. In "0.0012e2" the point
    // stands after 1 digit and the first nonzero digit has index 3, so 1 - 3 - 1 + 2 = -1 and the
    // number, 0.12, is below 1. "12e-1" gives 2 - 0 - 1 - 1 = 0, so it is not.
    size_t i = text[0] == '-' ? 1 : 0;
    int64_t pointAt = -1;  // digits before the point
    int64_t digits = 0;
    int64_t firstSignificant = -1;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
      if (text[i] == '.') {
        pointAt = digits;
        continue;
      }
      if (firstSignificant < 0 && text[i] != '0') firstSignificant = digits;
      ++digits;
    }
    // Only zeros before the exponent: the number is zero whatever the exponent says.
    if (firstSignificant < 0) return true;
    if (pointAt < 0) pointAt = digits;
    int64_t exponent = 0;
    bool negative = false;
    if (i < text.size()) {
      ++i;
      if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
      // Stops adding digits once the exponent reaches 1000000000, which keeps it below ten times
      // that and far from overflowing 64 bits.
      for (; i < text.size() && exponent < 1000000000; ++i) exponent = exponent * 10 + (text[i] - '0');
    }
    return pointAt - firstSignificant - 1 + (negative ? -exponent : exponent) < 0;
  }

  // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?; the character after
  // the number stays in the source.
  void readNumber(JsonValue& target, int first) {
    std::string text(1, static_cast<char>(first));
    int leading = first;
    if (first == '-') {
      if (!isDigit(m_source.peek())) {
        fail(PARSE_ERROR);
      }
      leading = m_source.get();
      text.push_back(static_cast<char>(leading));
    }
    if (leading == '0') {
      // A zero may not be followed by another digit, so "01" and "-01" are refused while "0",
      // "0.5" and "0e1" pass.
      if (isDigit(m_source.peek())) {
        fail(PARSE_ERROR);
      }
    } else {
      takeDigits(text);
    }
    // The spelling decides the type, not the value: "1" becomes INTEGER, while "1.0" and "1e0"
    // become DOUBLE.
    bool isReal = false;
    if (m_source.peek() == '.') {
      isReal = true;
      text.push_back(static_cast<char>(m_source.get()));
      takeAtLeastOneDigit(text);
    }
    int c = m_source.peek();
    if (c == 'e' || c == 'E') {
      isReal = true;
      text.push_back(static_cast<char>(m_source.get()));
      c = m_source.peek();
      if (c == '+' || c == '-') {
        text.push_back(static_cast<char>(m_source.get()));
      }
      takeAtLeastOneDigit(text);
    }
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (isReal) {
      double value = 0;
      auto result = std::from_chars(begin, end, value);
      // from_chars reports the same error for too large and too small and leaves value alone, so
      // the text has to tell them apart: "1e-400" becomes zero, "1e400" is refused. The sign is
      // kept as -0.0.
      if (result.ec == std::errc::result_out_of_range && result.ptr == end && isBelowOne(text)) {
        value = first == '-' ? -0.0 : 0.0;  // too small for a double: the nearest is zero
      } else if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) {
        fail(PARSE_ERROR);
      }
      target = JsonValue(value);
    } else {
      int64_t value = 0;
      auto result = std::from_chars(begin, end, value);
      if (result.ec != std::errc() || result.ptr != end) {
        fail(PARSE_ERROR);  // outside the signed 64-bit range
      }
      target = JsonValue(static_cast<JsonValue::Integer>(value));
    }
  }

  void readArray(JsonValue& target, unsigned depth) {
    // Built apart from the target and moved there at the end, so a failure halfway drops the
    // partial array and leaves the target as it was.
    JsonValue array(JsonValue::ARRAY);
    int c = nextSignificant();
    if (c != ']') {
      charge(kArrayCost);
      for (;;) {
        // Charges only the slots that an append adds: growing from 4 to 8 costs 4 * 16 = 64 bytes,
        // and the appends that fit in the spare capacity cost nothing.
        size_t before = array.getArray().capacity();
        JsonValue& element = array.append(JsonValue());
        charge((array.getArray().capacity() - before) * sizeof(JsonValue));
        // Reads straight into the slot. The reference stays valid because nothing is appended to
        // this array until its element is complete.
        readValue(element, c, depth);
        c = nextSignificant();
        if (c == ']') {
          break;
        }
        if (c != ',') {
          fail(PARSE_ERROR);
        }
        // The character after a comma must start a value, so the bracket in "[1,]" reaches
        // readValue and is refused there.
        c = nextSignificant();
      }
    }
    target = std::move(array);
  }

  void readObject(JsonValue& target, unsigned depth) {
    JsonValue object(JsonValue::OBJECT);
    int c = nextSignificant();
    if (c != '}') {
      charge(kObjectCost);
      for (;;) {
        // Also reached after a comma, which is why a trailing comma before the closing brace is
        // refused.
        if (c != '"') {
          fail(PARSE_ERROR);
        }
        std::string key;
        readString(key);
        if (nextSignificant() != ':') {
          fail(PARSE_ERROR);
        }
        // The node copies the key, so its buffer is as long as the key.
        charge(kMemberNodeCost + (key.size() > 15 ? heapChunk(key.size() + 1) : 0));
        // Read into a local first, so the member enters the map only when its value is complete. A
        // repeated key is charged again each time, although the map holds one node for it.
        JsonValue value;
        readValue(value, nextSignificant(), depth);
        // A repeated key keeps the last value read.
        object.setMember(key, std::move(value));
        c = nextSignificant();
        if (c == '}') {
          break;
        }
        if (c != ',') {
          fail(PARSE_ERROR);
        }
        c = nextSignificant();
      }
    }
    target = std::move(object);
  }

  void charge(size_t bytes) {
    // The total only grows; memory of temporaries or replaced members is not given back. After
    // 1000 bytes of input the limit is 65536 + 16 * 1000 = 81536, and reaching it exactly is still
    // accepted.
    m_cost += bytes;
    if (m_cost > JsonValue::COST_FLOOR + JsonValue::COST_PER_INPUT_BYTE * m_source.consumed()) {
      fail("Unable to parse: the document costs too much memory for its size");
    }
  }

  Source& m_source;
  size_t m_cost = 0;
};

// ---------------------------------------------------------------- writer

void writeString(std::string& out, const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and fall into the control range
    // below. As unsigned they are copied unchanged, which preserves UTF-8 text.
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(digits[c >> 4]);
          out.push_back(digits[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void writeDouble(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";  // JSON has no text for these
    return;
  }
  // Fixed notation of the largest double needs 309 digits, and a sign, a point and 11 decimals
  // bring that to 322 characters, so the conversion cannot run out of room.
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 11);
  size_t length = static_cast<size_t>(result.ptr - buffer);
  // Drops trailing zeros but keeps one after the point: 1.50000000000 becomes 1.5 and
  // 2.00000000000 becomes 2.0, which reads back as DOUBLE rather than INTEGER.
  while (length > 1 && buffer[length - 1] == '0' && buffer[length - 2] != '.') {
    --length;
  }
  out.append(buffer, length);
}

void writeValue(std::string& out, const JsonValue& value) {
  switch (value.getType()) {
    case JsonValue::NONE:
      out += "null";
      break;
    case JsonValue::BOOL:
      out += value.getBool() ? "true" : "false";
      break;
    case JsonValue::INTEGER: {
      // The longest text, -9223372036854775808, has 20 characters.
      char buffer[24];
      auto result = std::to_chars(buffer, buffer + sizeof(buffer), value.getInteger());
      out.append(buffer, static_cast<size_t>(result.ptr - buffer));
      break;
    }
    case JsonValue::DOUBLE:
      writeDouble(out, value.getDouble());
      break;
    case JsonValue::STRING:
      writeString(out, value.getString());
      break;
    case JsonValue::ARRAY: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value.getArray()) {
        if (!first) out.push_back(',');
        first = false;
        writeValue(out, element);
      }
      out.push_back(']');
      break;
    }
    case JsonValue::OBJECT: {
      out.push_back('{');
      bool first = true;
      for (const auto& member : value.getObject()) {
        if (!first) out.push_back(',');
        first = false;
        writeString(out, member.first);
        out.push_back(':');
        writeValue(out, member.second);
      }
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

JsonValue JsonValue::parse(const std::string& text) {
  // The source only points into text, which outlives the reader within this call.
  BufferSource source(text.data(), text.data() + text.size());
  Reader<BufferSource> reader(source);
  JsonValue value;
  reader.readTop(value);
  if (reader.skipWhitespace() != -1) {
    throw std::runtime_error("Unable to parse: unexpected data after the value");
  }
  return value;
}

std::string JsonValue::toString() const {
  std::string out;
  writeValue(out, *this);
  return out;
}

// Reads one value and stops, so several can be read from a stream in turn, each with a fresh
// memory budget. Bad text throws instead of setting the fail bit; the value is then unchanged, but
// the characters read are gone from the stream.
std::istream& operator>>(std::istream& in, JsonValue& value) {
  StreamSource source(in);
  Reader<StreamSource> reader(source);
  reader.readTop(value);
  return in;
}

std::ostream& operator<<(std::ostream& out, const JsonValue& value) {
  std::string text = value.toString();
  // write() ignores any field width set on the stream, so no padding gets into the output.
  return out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace common
