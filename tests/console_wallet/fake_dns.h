// Stand-ins for DNS: TXT answers built from the strings a test gives, so that
// no test sends a query. Each keeps the names it was asked for, in order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/dns_tools.h"

namespace console_test {

// One answer message with a TXT record per string.
std::vector<uint8_t> txtAnswer(const std::vector<std::string>& texts);

// For the wallet program as a child process: the records come from a file of
// "<name> <record>" lines, and every name asked for is appended as a line to
// "<file>.queries", which the test reads.
class FileDnsResolver : public common::IDnsResolver {
 public:
  explicit FileDnsResolver(const std::string& file);
  bool queryTxt(const std::string& name, std::vector<uint8_t>& answer) override;

 private:
  std::string m_file;
  std::map<std::string, std::vector<std::string>> m_records;
};

}  // namespace console_test
