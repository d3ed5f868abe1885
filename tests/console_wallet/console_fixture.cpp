/*
 * Answers the fixture's DNS queries from its record map, noting each name first, even one without
 * records.
 */
#include "console_fixture.h"

#include "fake_dns.h"

namespace console_test {

bool ConsoleWalletTest::FakeResolver::queryTxt(const std::string& name, std::vector<uint8_t>& answer) {
  queries.push_back(name);
  auto found = records.find(name);
  if (found == records.end()) return false;
  answer = txtAnswer(found->second);
  return true;
}

}  // namespace console_test
