// Knows from which height blocks of one target major version begin: either
// the height the currency fixes, or the window after miners' votes (minor
// version 1 on blocks of the previous major version) completed. The owner
// tells it of every pushed and popped block and runs init() once the stored
// chain is loaded. No lock of its own; the chain calls it under its lock.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "common/string_tools.h"
#include "currency/currency.h"
#include "currency/format_utils.h"
#include "logging/logger_ref.h"

namespace cn {

// Stands for "no height" in two places: a currency that fixes no height for this version, and
// voting that has not completed. Callers must test for it before doing arithmetic on a height.
constexpr uint32_t UNDEF_HEIGHT = 0xFFFFFFFF;

// Blocks is an indexable store whose entries have a `block` member.
template <typename Blocks>
class UpgradeDetector {
 public:
  // Currency and block store are held by reference, so both must outlive the detector. The inner
  // `logger` in the first initializer is the parameter, not the member.
  UpgradeDetector(const Currency& currency, Blocks& blocks, uint8_t targetVersion, logging::ILogger& logger)
      : logger(logger, "upgrade"), m_currency(currency), m_blocks(blocks), m_targetVersion(targetVersion) {}

  // Checks the stored chain against the rule; false, with the offending
  // block logged, when it breaks it.
  bool init() {
    const uint32_t fixed = m_currency.upgradeHeight(m_targetVersion);
    const uint64_t count = m_blocks.size();
    if (fixed != UNDEF_HEIGHT) {
      // The fixed height names the last old block, so the target version starts one above it: 100
      // fixed means block 101 is checked. The sum is done in 64 bits to match the block count.
      const uint64_t first = uint64_t(fixed) + 1;
      if (first < count) {
        const uint8_t version = m_blocks[first].block.major_version;
        if (version != m_targetVersion) {
          logger(logging::ERROR, logging::BRIGHT_RED) << "Internal error: block at height " << first
                                                      << " has invalid version " << int(version) << ", expected "
                                                      << int(m_targetVersion);
          return false;
        }
      } else if (count > 0) {
        const uint8_t version = m_blocks[count - 1].block.major_version;
        // The chain has not passed the fixed height yet, so even its newest block must still be
        // below the target version.
        if (version >= m_targetVersion) {
          logger(logging::ERROR, logging::BRIGHT_RED)
              << "Internal error: block at height " << count - 1 << " has invalid version " << int(version)
              << ", expected " << int(m_targetVersion - 1) << " or less";
          return false;
        }
      }
      return true;
    }

    // Forgets any earlier result, so a repeated init() depends on the stored chain alone.
    m_votingCompleteHeight = UNDEF_HEIGHT;
    if (count == 0) {
      return true;
    }
    const uint8_t lastVersion = m_blocks[count - 1].block.major_version;
    if (lastVersion == m_targetVersion - 1) {
      // The upgrade has not happened, but voting may already be complete with its window still
      // running. Finding nothing is a normal result here and leaves the height undefined.
      m_votingCompleteHeight = findVotingCompleteHeight(static_cast<uint32_t>(count - 1));
      return true;
    }
    if (lastVersion >= m_targetVersion) {
      // The first block whose version is not below the target.
      uint64_t low = 0;
      uint64_t high = count - 1;
      // Binary search that relies on versions not falling as height grows. The block at `high` is
      // at or above the target throughout, which the check on the last block establishes, so `low`
      // ends on the first such block.
      while (low < high) {
        const uint64_t middle = low + (high - low) / 2;
        if (m_blocks[middle].block.major_version >= m_targetVersion) {
          high = middle;
        } else {
          low = middle + 1;
        }
      }
      // The first block past the old versions must carry exactly the target; a chain that jumps
      // over it is refused.
      if (m_blocks[low].block.major_version != m_targetVersion) {
        logger(logging::ERROR, logging::BRIGHT_RED) << "Internal error: upgrade height isn't found";
        return false;
      }
      // Blocks of the target version can only follow completed voting, so here, unlike in the
      // branch above, an undefined result is an error.
      m_votingCompleteHeight = findVotingCompleteHeight(static_cast<uint32_t>(low));
      if (m_votingCompleteHeight == UNDEF_HEIGHT) {
        logger(logging::ERROR, logging::BRIGHT_RED)
            << "Internal error: voting complete height isn't found, upgrade height = " << low;
        return false;
      }
    }
    return true;
  }

  uint8_t targetVersion() const { return m_targetVersion; }
  uint32_t votingCompleteHeight() const { return m_votingCompleteHeight; }

  // The height of the last block below the target version.
  uint32_t upgradeHeight() const {
    const uint32_t fixed = m_currency.upgradeHeight(m_targetVersion);
    if (fixed != UNDEF_HEIGHT) {
      return fixed;
    }
    if (m_votingCompleteHeight == UNDEF_HEIGHT) {
      return UNDEF_HEIGHT;
    }
    // With voting complete at 100 and a window of 10, block 110 is the last old one and 111 the
    // first new one.
    return m_votingCompleteHeight + m_currency.upgradeWindow();
  }

  // Must run after the block is in the store, once per block: it tests only the voting window that
  // ends at the newest block. Once completion is recorded, later blocks without votes do not undo
  // it.
  void blockPushed() {
    if (m_currency.upgradeHeight(m_targetVersion) != UNDEF_HEIGHT) {
      return;
    }
    const uint64_t count = m_blocks.size();
    if (count == 0) {
      return;
    }
    if (m_votingCompleteHeight == UNDEF_HEIGHT) {
      if (isVotingComplete(static_cast<uint32_t>(count - 1))) {
        m_votingCompleteHeight = static_cast<uint32_t>(count - 1);
        logger(logging::TRACE, logging::BRIGHT_GREEN)
            << "###### UPGRADE voting complete at block index " << m_votingCompleteHeight
            << "! UPGRADE is going to happen after block index " << upgradeHeight() << "!";
      }
      return;
    }
    const uint64_t upgrade = upgradeHeight();
    if (upgrade < count && count == upgrade + 1) {
      logger(logging::TRACE, logging::BRIGHT_GREEN)
          << "###### UPGRADE has happened! Starting from block index " << upgrade + 1
          << " blocks with major version below " << int(m_targetVersion) << " will be rejected!";
    } else if (upgrade >= count) {
      // Announces progress about once an hour of chain growth: a 120-second target gives every
      // 30th block. A target above 3600 gives 0, which the next test catches before the modulo.
      const uint64_t every = 3600 / m_currency.difficultyTarget();
      if (every != 0 && count % every == 0) {
        // Blocks still to come up to the first new one. With count 90 and upgrade 109 the last
        // index is 89 and the first new one 110, so 109 - 90 + 2 = 21 blocks, or 2520 seconds at
        // 120 each.
        const uint64_t interval = m_currency.difficultyTarget() * (upgrade - count + 2);
        std::time_t at = std::time(nullptr) + static_cast<std::time_t>(interval);
        std::tm local{};
        localtime_r(&at, &local);
        char when[64];
        std::strftime(when, sizeof(when), "%H:%M:%S %Y.%m.%d", &local);
        logger(logging::TRACE, logging::BRIGHT_GREEN)
            << "###### UPGRADE is going to happen after block index " << upgrade << " at about " << when << " (in "
            << common::formatTimeInterval(interval) << ")! Current last block index " << count - 1 << ", hash "
            << getBlockHash(m_blocks[count - 1].block);
      }
    }
  }

  void blockPopped() {
    // Expects the block to be already removed: if voting completed at 100, popping block 100
    // leaves a size of 100. The test is for equality, so pops must be reported one by one. With a
    // fixed height nothing is recorded and this does nothing.
    if (m_votingCompleteHeight != UNDEF_HEIGHT && m_blocks.size() == m_votingCompleteHeight) {
      logger(logging::TRACE, logging::BRIGHT_YELLOW)
          << "###### UPGRADE after block index " << upgradeHeight() << " has been canceled!";
      // Cleared after the message, because upgradeHeight() reads it.
      m_votingCompleteHeight = UNDEF_HEIGHT;
    }
  }

  // Votes among the window that ends at index.
  size_t getNumberOfVotes(uint32_t index) {
    const uint32_t window = m_currency.upgradeVotingWindow();
    // A window that would reach below block 0 counts as having no votes, even if the blocks
    // present voted.
    if (window == 0 || index + 1 < window) {
      return 0;
    }
    size_t votes = 0;
    for (uint64_t i = uint64_t(index) + 1 - window; i <= index; ++i) {
      votes += isVote(i) ? 1 : 0;
    }
    return votes;
  }

 private:
  bool isVotingComplete(uint32_t index) {
    // Cross-multiplied to avoid rounding: with a window of 10 and 90 percent, 9 votes give 900 >=
    // 900 and pass, 8 give 800 and fail.
    return uint64_t(getNumberOfVotes(index)) * 100 >=
           uint64_t(m_currency.upgradeVotingPercent()) * m_currency.upgradeVotingWindow();
  }

  bool isVote(uint64_t index) {
    const auto& block = m_blocks[index].block;
    return block.major_version == m_targetVersion - 1 && block.minor_version == 1;
  }

  // A sliding count over the window, so the search reads each block twice.
  uint32_t findVotingCompleteHeight(uint32_t probingIndex) {
    const uint64_t window = m_currency.upgradeVotingWindow();
    const uint64_t needed = uint64_t(m_currency.upgradeVotingPercent()) * window;
    const uint64_t back = uint64_t(7) * m_currency.upgradeWindow();
    // Limits the search to seven upgrade windows back, clamped at block 0: with a window of 10,
    // probing 200 starts at 130.
    const uint64_t start = probingIndex <= back ? 0 : probingIndex - back;
    uint64_t votes = 0;
    for (uint64_t j = start + 1 >= window ? start + 1 - window : 0; j <= start; ++j) {
      votes += isVote(j) ? 1 : 0;
    }
    for (uint64_t i = start;; ++i) {
      // The length test keeps an incomplete window near block 0 from passing: with a window of 10
      // and 90 percent, nine votes in blocks 0 to 8 would otherwise be enough.
      if (window != 0 && i + 1 >= window && votes * 100 >= needed) {
        return static_cast<uint32_t>(i);
      }
      // Tested before the step, so block `i + 1` below never lies past `probingIndex`.
      if (i == probingIndex) {
        return UNDEF_HEIGHT;
      }
      votes += isVote(i + 1) ? 1 : 0;
      if (i + 1 >= window) {
        // Drops the block that leaves as `i + 1` enters: with a window of 10, going from 130 to
        // 131 adds 131 and removes 121.
        votes -= isVote(i + 1 - window) ? 1 : 0;
      }
    }
  }

  logging::LoggerHandle logger;
  const Currency& m_currency;
  Blocks& m_blocks;
  uint8_t m_targetVersion;
  // Set only when the currency fixes no height; upgradeHeight() derives the switch from it.
  uint32_t m_votingCompleteHeight = UNDEF_HEIGHT;
};

}  // namespace cn
