// Pinned block ids by height. A block at a pinned height must have exactly
// the pinned id, and an alternative block must lie above the highest pinned
// height the chain has reached. Only built-in checkpoints mark the range in
// which the expensive checks may be skipped; ids learnt from DNS
// (unauthenticated) are pinned too but never widen that range. Filled at
// start-up, read-only afterwards; copyable.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "common/dns_tools.h"
#include "crypto/types.h"
#include "logging/i_logger.h"
#include "logging/logger_ref.h"

namespace cn {

class Checkpoints {
 public:
  explicit Checkpoints(logging::ILogger& logger);

  // A built-in checkpoint. False for a text that is not 64 hex digits, or
  // when the height already has one (which stays).
  bool addCheckpoint(uint32_t height, const std::string& hashText);

  // True without a checkpoint at the height, or when the id matches.
  bool checkBlock(uint32_t height, const crypto::Hash& id) const;
  bool checkBlock(uint32_t height, const crypto::Hash& id, bool& isCheckpoint) const;

  // The height is at or below the highest built-in checkpoint.
  bool isCoveredByCheckpoints(uint32_t height) const;
  // A built-in (not a DNS) checkpoint exists at the height.
  bool isBuiltIn(uint32_t height) const { return m_builtInHeights.count(height) != 0; }
  bool isReorganizationAllowed(uint64_t chainHeight, uint64_t blockHeight) const;

  // The name whose TXT records hold "height:id" lines; empty (the default)
  // sends no query at all.
  void setDnsDomain(const std::string& domain) { m_dnsDomain = domain; }
  const std::string& dnsDomain() const { return m_dnsDomain; }
  // Adds the records' checkpoints that do not clash with existing heights;
  // always true.
  bool addDnsCheckpoints();
  bool addDnsCheckpoints(common::IDnsResolver& resolver);
  // One checkpoint as read from a DNS record: pinned, never trusted.
  bool addDnsCheckpoint(uint32_t height, const std::string& hashText) { return insert(height, hashText, false); }

  // Built-in and DNS checkpoints together, by height.
  const std::map<uint32_t, crypto::Hash>& points() const { return m_points; }

 private:
  bool insert(uint32_t height, const std::string& hashText, bool builtIn);

  std::map<uint32_t, crypto::Hash> m_points;
  std::set<uint32_t> m_builtInHeights;
  std::string m_dnsDomain;
  logging::LoggerHandle m_logger;
};

// Adds every built-in checkpoint of this network.
void addBuiltInCheckpoints(Checkpoints& checkpoints);

}  // namespace cn
