/*
 * Fetches the TXT records of a name in two stages: a resolver supplies the raw answer message,
 * then parseDnsTxtAnswer() walks its answer section and turns matching records into text.
 * fetchDnsTxtRecords() joins the stages and collects into a local list, so the caller's list
 * changes only on success.
 */
#include "common/dns_tools.h"

#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <cstring>

namespace common {

namespace {

class SystemDnsResolver : public IDnsResolver {
 public:
  // Each call sets up and closes its own resolver state, so concurrent queries share none.
  bool queryTxt(const std::string& name, std::vector<uint8_t>& answer) override {
    struct __res_state state;
    std::memset(&state, 0, sizeof(state));
    if (res_ninit(&state) != 0) return false;
    answer.resize(NS_MAXMSG);
    int size = res_nquery(&state, name.c_str(), ns_c_in, ns_t_txt, answer.data(), static_cast<int>(answer.size()));
    res_nclose(&state);
    if (size < 0) return false;
    // res_nquery may report a length greater than the buffer, hence the limit.
    answer.resize(std::min(static_cast<size_t>(size), answer.size()));
    return true;
  }
};

// The character strings of one TXT record's data; false when a length runs
// past the data.
bool readTxtData(const uint8_t* data, size_t size, std::string& record) {
  size_t pos = 0;
  while (pos < size) {
    size_t length = data[pos++];
    // Compared with the bytes left, so the sum pos + length is never formed beyond the data. The
    // bytes 2 'a' 'b' 1 'c' give "ab\nc\n", while 5 'a' 'b' fails because 5 > 2.
    if (length > size - pos) return false;
    record.append(reinterpret_cast<const char*>(data + pos), length);
    record.push_back('\n');
    pos += length;
  }
  return true;
}

}  // namespace

IDnsResolver& systemDnsResolver() {
  static SystemDnsResolver resolver;
  return resolver;
}

bool parseDnsTxtAnswer(const uint8_t* answer, size_t size, std::vector<std::string>& records) {
  ns_msg message;
  // The size is checked before the cast to int.
  if (size > NS_MAXMSG || ns_initparse(answer, static_cast<int>(size), &message) != 0) return false;
  if (ns_msg_getflag(message, ns_f_rcode) != ns_r_noerror) return false;
  int count = ns_msg_count(message, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr record;
    if (ns_parserr(&message, ns_s_an, i, &record) != 0) return false;
    // An answer section can also hold other types, such as the CNAME records of an alias.
    if (ns_rr_type(record) != ns_t_txt || ns_rr_class(record) != ns_c_in) continue;
    std::string text;
    if (readTxtData(ns_rr_rdata(record), ns_rr_rdlen(record), text)) records.push_back(std::move(text));
  }
  return true;
}

bool fetchDnsTxtRecords(const std::string& name, std::vector<std::string>& records, IDnsResolver& resolver) {
  if (name.empty()) return false;
  std::vector<uint8_t> answer;
  if (!resolver.queryTxt(name, answer)) return false;
  std::vector<std::string> found;
  // A failure part way through parsing may leave earlier records in found; they are discarded with
  // it.
  if (!parseDnsTxtAnswer(answer.data(), answer.size(), found) || found.empty()) return false;
  records.insert(records.end(), found.begin(), found.end());
  return true;
}

bool fetchDnsTxtRecords(const std::string& name, std::vector<std::string>& records) {
  return fetchDnsTxtRecords(name, records, systemDnsResolver());
}

}  // namespace common
