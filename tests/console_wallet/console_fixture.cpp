#include "console_fixture.h"

namespace console_test {

// One answer message (question name "alias", any name works for the parser)
// with a TXT record per string the test set.
bool ConsoleWalletTest::FakeResolver::queryTxt(const std::string& name, std::vector<uint8_t>& answer) {
  queries.push_back(name);
  auto found = records.find(name);
  if (found == records.end()) return false;
  auto put16 = [&](uint16_t v) {
    answer.push_back(static_cast<uint8_t>(v >> 8));
    answer.push_back(static_cast<uint8_t>(v));
  };
  answer = {0, 1, 0x81, 0x80, 0, 1, 0, static_cast<uint8_t>(found->second.size()), 0, 0, 0, 0,
            5, 'a', 'l', 'i', 'a', 's', 0};
  put16(16);
  put16(1);
  for (const std::string& text : found->second) {
    answer.insert(answer.end(), {0xC0, 12});
    put16(16);
    put16(1);
    put16(0);
    put16(60);
    put16(static_cast<uint16_t>(text.size() + 1));
    answer.push_back(static_cast<uint8_t>(text.size()));
    answer.insert(answer.end(), text.begin(), text.end());
  }
  return true;
}

}  // namespace console_test
