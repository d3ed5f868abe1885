// TXT records of a DNS name. The answer parser is a pure function over the
// answer bytes; the query goes through a resolver interface so that tests can
// replace it and never send a query.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace common {

class IDnsResolver {
 public:
  virtual ~IDnsResolver() = default;
  // The raw answer message for a TXT query of the name; false when the query
  // fails (no such name, no network).
  virtual bool queryTxt(const std::string& name, std::vector<uint8_t>& answer) = 0;
};

// The system resolver (res_nquery of libresolv). Thread-safe.
IDnsResolver& systemDnsResolver();

// Appends one string per TXT record of the answer section, in order: each of
// the record's character strings followed by '\n'. Other record types are
// skipped. False for a malformed answer or an error code; records whose data
// does not fit their length are dropped.
bool parseDnsTxtAnswer(const uint8_t* answer, size_t size, std::vector<std::string>& records);

// True when at least one record was appended. An empty name sends no query.
bool fetchDnsTxtRecords(const std::string& name, std::vector<std::string>& records, IDnsResolver& resolver);
bool fetchDnsTxtRecords(const std::string& name, std::vector<std::string>& records);

}  // namespace common
