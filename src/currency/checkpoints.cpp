/*
 * Keeps a map from height to required block id and answers whether a block, or a switch to another
 * branch, agrees with it. Built-in and DNS entries both pass through insert, which pins the id;
 * built-in heights also go into a second set, and coverage is decided from that set. The checks
 * read these containers without changing them, so both sources should be loaded before blocks are
 * judged.
 */
#include "currency/checkpoints.h"

#include <algorithm>

#include "common/string_tools.h"
#include "currency/currency_constants.h"

namespace cn {

using namespace logging;

namespace {

// Digits only after optional leading white space, within 32 bits.
bool parseHeight(const std::string& text, uint32_t& height) {
  size_t start = text.find_first_not_of(" \t\r\n\f\v");
  if (start == std::string::npos) return false;
  uint64_t value = 0;
  size_t i = start;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    // Testing after each digit keeps value within 32 bits before the next multiplication, so the
    // 64-bit sum cannot wrap: 4294967295 passes, 4294967296 fails on its last digit.
    if (value > UINT32_MAX) return false;
  }
  // Refuses a text without digits and one with anything after them, even a trailing space.
  if (i == start || i != text.size()) return false;
  height = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

Checkpoints::Checkpoints(ILogger& logger) : m_logger(logger, "checkpoints") {}

bool Checkpoints::addCheckpoint(uint32_t height, const std::string& hashText) {
  return insert(height, hashText, true);
}

bool Checkpoints::insert(uint32_t height, const std::string& hashText, bool builtIn) {
  crypto::Hash hash;
  if (!hashFromHex(hashText, hash)) {
    m_logger(ERROR) << "<< Checkpoints << " << "Incorrect hash in checkpoints";
    return false;
  }
  if (m_points.count(height) != 0) {
    m_logger(DEBUG) << "Checkpoint already exists for height " << height;
    return false;
  }
  m_points.emplace(height, hash);
  if (builtIn) m_builtInHeights.insert(height);
  return true;
}

bool Checkpoints::checkBlock(uint32_t height, const crypto::Hash& id) const {
  bool ignored = false;
  return checkBlock(height, id, ignored);
}

bool Checkpoints::checkBlock(uint32_t height, const crypto::Hash& id, bool& isCheckpoint) const {
  auto it = m_points.find(height);
  isCheckpoint = it != m_points.end();
  if (!isCheckpoint || it->second == id) return true;
  m_logger(ERROR) << "<< Checkpoints << " << "Checkpoint failed for height " << height << ". Expected hash: <"
                  << common::podToHex(it->second) << ">, Fetched hash: <" << common::podToHex(id) << ">";
  return false;
}

bool Checkpoints::isCoveredByCheckpoints(uint32_t height) const {
  return !m_builtInHeights.empty() && height <= *m_builtInHeights.rbegin();
}

bool Checkpoints::isReorganizationAllowed(uint64_t chainHeight, uint64_t blockHeight) const {
  if (blockHeight == 0) return false;
  // At chain height 100 a block at 90 passes and one at 89 is too deep, unless a built-in
  // checkpoint at 89 or above covers it. The range test comes before the cast, which would cut a
  // larger height down to a wrong one.
  if (blockHeight + 10 < chainHeight &&
      !(blockHeight <= UINT32_MAX && isCoveredByCheckpoints(static_cast<uint32_t>(blockHeight)))) {
    m_logger(DEBUG, WHITE) << "<< Checkpoints << " << "Reorganization depth too deep : "
                           << chainHeight - blockHeight << ". Block Rejected";
    return false;
  }
  // Steps back from the first checkpoint above the chain height to the highest one reached. With
  // pins at 95 and 200 and chain height 100, block 95 is refused and 96 allowed.
  auto it = m_points.upper_bound(static_cast<uint32_t>(std::min<uint64_t>(chainHeight, UINT32_MAX)));
  if (it == m_points.begin()) return true;
  --it;
  return it->first < blockHeight;
}

bool Checkpoints::addDnsCheckpoints() { return addDnsCheckpoints(common::systemDnsResolver()); }

bool Checkpoints::addDnsCheckpoints(common::IDnsResolver& resolver) {
  if (m_dnsDomain.empty()) return true;

  m_logger(DEBUG) << "<< Checkpoints << " << "Fetching DNS checkpoint records from " << m_dnsDomain;
  std::vector<std::string> records;
  // A failed lookup is logged but does not change the result.
  if (!common::fetchDnsTxtRecords(m_dnsDomain, records, resolver)) {
    m_logger(DEBUG) << "<< Checkpoints << " << "Failed to lookup DNS checkpoint records from " << m_dnsDomain;
  }

  for (const auto& record : records) {
    size_t colon = record.find(':');
    if (colon == std::string::npos) continue;
    std::string heightText = record.substr(0, colon);
    // Takes at most 64 characters, so text after the hash is ignored.
    std::string hashText = record.substr(colon + 1, 64);
    uint32_t height = 0;
    crypto::Hash hash;
    if (!parseHeight(heightText, height) || !hashFromHex(hashText, hash)) {
      m_logger(INFO, RED) << "- Checkpoints - " << "Failed to parse DNS checkpoint record: "
                          << common::escapeForLog(record);
      continue;
    }
    // Also catches a height repeated among the records: the first valid one wins.
    if (m_points.count(height) != 0) {
      m_logger(DEBUG) << "- Checkpoints - " << "Checkpoint already exists for height: " << height
                      << ". Ignoring DNS checkpoint.";
      continue;
    }
    insert(height, hashText, false);
    m_logger(DEBUG) << "<< Checkpoints << " << "Added DNS checkpoint: " << common::escapeForLog(heightText) << ":"
                    << hashText;
  }
  return true;
}

void addBuiltInCheckpoints(Checkpoints& checkpoints) {
  for (size_t i = 0; i < CHECKPOINT_COUNT; ++i) {
    checkpoints.addCheckpoint(CHECKPOINTS[i].height, CHECKPOINTS[i].blockId);
  }
}

}  // namespace cn
