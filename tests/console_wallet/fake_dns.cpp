/*
 * Builds DNS answer messages for tests and serves them from a file's records, logging names before
 * the lookup so that unknown ones show too.
 */
#include "fake_dns.h"

#include <fstream>

namespace console_test {

std::vector<uint8_t> txtAnswer(const std::vector<std::string>& texts) {
  std::vector<uint8_t> answer;
  auto put16 = [&](uint16_t v) {
    answer.push_back(static_cast<uint8_t>(v >> 8));
    answer.push_back(static_cast<uint8_t>(v));
  };
  // Question name "alias": any name works for the parser.
  answer = {0, 1, 0x81, 0x80, 0, 1, 0, static_cast<uint8_t>(texts.size()), 0, 0, 0, 0,
            5, 'a', 'l', 'i', 'a', 's', 0};
  put16(16);
  put16(1);
  for (const std::string& text : texts) {
    // Each record names itself by a pointer to offset 12, where the question name starts after the
    // header.
    answer.insert(answer.end(), {0xC0, 12});
    put16(16);
    put16(1);
    put16(0);
    put16(60);
    // The data length counts the length byte too: "ab" gives 3, then 2 and the text, which must
    // fit in 255 bytes.
    put16(static_cast<uint16_t>(text.size() + 1));
    answer.push_back(static_cast<uint8_t>(text.size()));
    answer.insert(answer.end(), text.begin(), text.end());
  }
  return answer;
}

// Splits at the first blank, so "a x y" gives name "a" and record "x y"; a repeated name collects
// its records.
FileDnsResolver::FileDnsResolver(const std::string& file) : m_file(file) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const size_t blank = line.find(' ');
    if (blank != std::string::npos) m_records[line.substr(0, blank)].push_back(line.substr(blank + 1));
  }
}

bool FileDnsResolver::queryTxt(const std::string& name, std::vector<uint8_t>& answer) {
  std::ofstream(m_file + ".queries", std::ios::app) << name << '\n';
  auto found = m_records.find(name);
  if (found == m_records.end()) return false;
  answer = txtAnswer(found->second);
  return true;
}

}  // namespace console_test
