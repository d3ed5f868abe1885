// Reading the known-answer files in the data folder: one case per line,
// space-separated lowercase hex fields, "-" for an empty field, "#" comments.
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/types.h"

namespace hash_test {

using Bytes = std::vector<uint8_t>;

inline Bytes fromHex(const std::string& hex) {
  if (hex == "-") return {};
  if (hex.size() % 2 != 0) throw std::runtime_error("odd hex length");
  Bytes out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

inline std::string toHex(const uint8_t* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

inline std::string toHex(const Bytes& bytes) { return toHex(bytes.data(), bytes.size()); }
inline std::string toHex(const crypto::Hash& hash) { return toHex(hash.data, sizeof(hash.data)); }

// Every case of a vector file, each as its fields in hex.
inline std::vector<std::vector<std::string>> loadFields(const std::string& name) {
  std::ifstream file(std::string(QOVA_TEST_DATA_DIR) + "/" + name);
  if (!file) throw std::runtime_error("cannot open " + name);
  std::vector<std::vector<std::string>> cases;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::vector<std::string> row;
    for (std::string field; fields >> field;) row.push_back(field);
    cases.push_back(std::move(row));
  }
  return cases;
}

// Every case of a vector file, each as its decoded fields.
inline std::vector<std::vector<Bytes>> loadVectors(const std::string& name) {
  std::vector<std::vector<Bytes>> cases;
  for (const auto& fields : loadFields(name)) {
    std::vector<Bytes> row;
    for (const std::string& field : fields) row.push_back(fromHex(field));
    cases.push_back(std::move(row));
  }
  return cases;
}

}  // namespace hash_test
