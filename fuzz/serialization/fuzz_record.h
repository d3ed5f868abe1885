// A record that exercises every serializer operation, shared by the
// serialization fuzz targets.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "crypto/types.h"
#include "serialization/i_serializer.h"
#include "serialization/serialization_overloads.h"

namespace qova_fuzz {

// Mixes integer widths and signs with a string and a bool. Record holds it both alone and in a
// vector, so nested objects and arrays of objects are both covered.
struct Leaf {
  uint8_t a = 0;
  uint16_t b = 0;
  int32_t c = 0;
  int16_t e = 0;
  uint64_t d = 0;
  int64_t g = 0;
  std::string s;
  bool f = false;

  // One function both reads and writes, depending on the serializer passed in, so the two
  // directions cannot drift apart in order or keys.
  void serialize(cn::ISerializer& ser) {
    ser(a, "a");
    ser(b, "b");
    ser(c, "c");
    ser(e, "e");
    ser(d, "d");
    ser(g, "g");
    ser(s, "s");
    ser(f, "f");
  }
};

struct Record {
  uint32_t version = 0;
  std::string name;
  Leaf leaf;
  std::vector<Leaf> leaves;
  std::vector<uint64_t> numbers;
  std::vector<std::string> strings;
  std::map<uint32_t, std::string> table;
  std::vector<crypto::Hash> hashes;
  crypto::Hash id{};
  std::string extra;
  double ratio = 0;  // not in the binary form, which refuses doubles

  // The extra flag means callers invoke this directly, and a record must be read with the same
  // flag it was written with.
  void serialize(cn::ISerializer& ser, bool withDouble) {
    ser(version, "version");
    ser(name, "name");
    ser(leaf, "leaf");
    ser(leaves, "leaves");
    cn::serializeUint64Array(numbers, "numbers", ser);
    cn::serializeStringList(strings, "strings", ser);
    ser(table, "table");
    cn::serializeHashListAsBlob(hashes, "hashes", ser);
    // id has a fixed size, passed along with its buffer, while extra below is a string whose
    // length can vary.
    ser.blob(id.data, sizeof(id.data), "id");
    ser.blob(extra, "extra");
    if (withDouble) {
      ser(ratio, "ratio");
    }
  }
};

}  // namespace qova_fuzz
