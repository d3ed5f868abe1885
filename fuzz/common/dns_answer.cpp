// The DNS TXT answer parser on arbitrary bytes: never crashes, never reads
// past the answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/dns_tools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> answer(data, data + size);  // exact-size copy so ASan sees overreads
  std::vector<std::string> records;
  common::parseDnsTxtAnswer(answer.data(), answer.size(), records);
  return 0;
}
