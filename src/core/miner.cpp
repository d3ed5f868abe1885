/*
 * Searches for proof of work on a group of threads and keeps them supplied with block templates.
 * requestBlockTemplate stores a template under m_templateLock and moves m_templateNumber on; a
 * worker that sees a number other than its own takes a fresh copy and then tries nonces on it. A
 * nonce that meets the difficulty goes through handOverBlock, which also advances and saves the
 * extra message position. start and stop exclude each other through m_threadsLock, and m_stop is
 * the flag that ends the workers. init must run before onSynchronized for a start-up address to
 * take effect.
 */
#include "core/miner.h"

#include <chrono>
#include <ctime>
#include <exception>
#include <iomanip>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <system_error>

#include "common/string_tools.h"
#include "core/miner_extra_messages.h"
#include "crypto/hash.h"
#include "crypto/random.h"
#include "currency/format_utils.h"
#include "currency/transaction_extra.h"

namespace cn {

using namespace logging;

const common::OptionDescriptor<std::string> MinerConfig::arg_extra_messages = {
    "extra-messages-file", "Specify file for extra messages to include into coinbase transactions", "", true};
const common::OptionDescriptor<std::string> MinerConfig::arg_start_mining = {
    "start-mining", "Specify wallet address to mining for", "", true};
const common::OptionDescriptor<uint32_t> MinerConfig::arg_mining_threads = {
    "mining-threads", "Specify mining threads count", 0, true};

void MinerConfig::initOptions(boost::program_options::options_description& options) {
  common::addOption(options, arg_extra_messages);
  common::addOption(options, arg_start_mining);
  common::addOption(options, arg_mining_threads);
}

// An option without a value leaves its field as it was; miningThreads then stays 0, which
// miner::init reads as one thread.
void MinerConfig::init(const boost::program_options::variables_map& options) {
  if (common::hasOptionValue(options, arg_extra_messages)) {
    extraMessages = common::getOptionValue(options, arg_extra_messages);
  }
  if (common::hasOptionValue(options, arg_start_mining)) {
    startMining = common::getOptionValue(options, arg_start_mining);
  }
  if (common::hasOptionValue(options, arg_mining_threads)) {
    miningThreads = common::getOptionValue(options, arg_mining_threads);
  }
}

namespace {

// More than this must pass, not just this much: with a last refresh at 100, intervalDue is false
// at 105 and true at 106.
constexpr uint64_t TEMPLATE_INTERVAL_SECONDS = 5;
constexpr uint64_t HASHRATE_INTERVAL_SECONDS = 2;

// True when more than interval seconds passed since last; a wall clock
// that stepped back counts as due, so the refresh never stalls.
bool intervalDue(uint64_t now, uint64_t last, uint64_t interval) { return now < last || now - last > interval; }

uint64_t wallSeconds() { return static_cast<uint64_t>(std::time(nullptr)); }

// Counts from the steady clock's own starting point, so a single reading means nothing by itself,
// but differences are not disturbed when the system time is set.
uint64_t monotonicMilliseconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Where the nonce sits in the hashing blob: the last four bytes of the
// header, which opens the blob.
bool buildHashingBlob(const Block& block, BinaryArray& blob, size_t& nonceOffset) {
  // The worker reuses one buffer for successive templates, so nothing of the previous one may
  // remain, even when this returns false.
  blob.clear();
  const size_t headerSize = serializedSize(static_cast<const BlockHeader&>(block));
  // A header shorter than the nonce would make the subtraction below wrap. The size test on the
  // blob then ensures that nonceOffset + 4 lies inside it, which putNonce relies on without
  // checking.
  if (headerSize == SERIALIZATION_FAILED_SIZE || headerSize < sizeof(uint32_t)) return false;
  if (!buildBlockHashInput(block, blob) || blob.size() < headerSize) return false;
  nonceOffset = headerSize - sizeof(uint32_t);
  return true;
}

// Writes the low byte first: nonce 0x01020304 is stored as 04 03 02 01.
void putNonce(BinaryArray& blob, size_t offset, uint32_t nonce) {
  for (size_t i = 0; i < sizeof(nonce); ++i) blob[offset + i] = static_cast<uint8_t>(nonce >> (8 * i));
}

}  // namespace

// Keeps references to the currency and the handler, so both must outlive the miner. No thread runs
// until start, as m_stop begins as true.
miner::miner(const Currency& currency, IMinerHandler& handler, ILogger& logger)
    : m_currency(currency),
      m_handler(handler),
      m_logger(logger, "miner"),
      m_seconds(wallSeconds),
      m_milliseconds(monotonicMilliseconds) {}

// The workers have to be joined first: destroying a std::thread that is still joinable terminates
// the process.
miner::~miner() { stop(); }

void miner::setClocks(std::function<uint64_t()> seconds, std::function<uint64_t()> milliseconds) {
  m_seconds = std::move(seconds);
  m_milliseconds = std::move(milliseconds);
}

// m_mineAtSynchronization is set last, so when a first init fails, a later onSynchronized starts
// nothing.
bool miner::init(const MinerConfig& config) {
  if (!config.extraMessages.empty()) {
    std::string text;
    if (!common::loadFileToString(config.extraMessages, text)) {
      m_logger(ERROR, BRIGHT_RED) << "Failed to load file with extra messages: " << config.extraMessages;
      return false;
    }
    m_extraMessages = parseExtraMessages(text);
    // The coinbase cannot carry a longer nonce; mining would stall at it.
    for (size_t i = 0; i < m_extraMessages.size(); ++i) {
      if (m_extraMessages[i].size() > TX_EXTRA_NONCE_MAX_COUNT) {
        m_logger(ERROR, BRIGHT_RED) << "Extra message " << i + 1 << " of " << config.extraMessages << " is "
                                    << m_extraMessages[i].size() << " bytes long, at most "
                                    << TX_EXTRA_NONCE_MAX_COUNT << " fit a coinbase";
        // Leaves no half-checked list behind; extraNonceAt then gives an empty nonce for any
        // index.
        m_extraMessages.clear();
        return false;
      }
    }

    // Beside the messages file, wherever that is; never at a guessed place.
    const size_t slash = config.extraMessages.rfind('/');
    // "/data/messages.txt" gives "/data/" plus the state file's name; a bare "messages.txt" gives
    // the name alone, relative to the working directory.
    m_statePath = (slash == std::string::npos ? std::string() : config.extraMessages.substr(0, slash + 1)) +
                  MINER_STATE_FILE_NAME;
    uint64_t index = 0;
    std::string state;
    // A state file that cannot be loaded is not an error: index stays 0 and the messages begin
    // with the first. Text that cannot be understood has the same effect.
    if (common::loadFileToString(m_statePath, state) && !minerStateFromJson(state, index)) {
      index = 0;
    }
    m_extraMessageIndex.store(index);
    m_logger(INFO, GREEN) << "Loaded " << m_extraMessages.size() << " extra messages, current index " << index;
  }

  if (!config.startMining.empty()) {
    if (!m_currency.parseAddress(config.startMining, m_startupAddress)) {
      m_logger(ERROR) << "Target account address " << common::escapeForLog(config.startMining)
                      << " has wrong format, starting daemon canceled";
      return false;
    }
    const uint32_t threads = config.miningThreads != 0 ? config.miningThreads : 1;
    if (threads > MAX_THREADS) {
      m_logger(ERROR) << "Too many mining threads: " << threads << ", at most " << MAX_THREADS;
      return false;
    }
    m_startupThreads = threads;
    m_mineAtSynchronization = true;
  }
  return true;
}

// Takes crypto::random_lock for the draw, so a caller must not hold it already.
// requestBlockTemplate calls this with m_templateLock held, which fixes the order of the two
// locks.
uint32_t miner::drawStarterNonce() {
  uint32_t nonce = 0;
  std::lock_guard<std::mutex> lock(crypto::random_lock);
  crypto::fill_random_bytes(sizeof(nonce), &nonce);
  return nonce;
}

bool miner::start(const AccountPublicAddress& address, size_t threadsCount) {
  // A quick refusal without the lock. Two starts that both pass it are settled below, where the
  // second finds m_threads filled.
  if (isMining()) {
    m_logger(ERROR) << "Starting miner but it's already started";
    return false;
  }

  std::lock_guard<std::mutex> threadsLock(m_threadsLock);
  if (!m_threads.empty()) {
    m_logger(ERROR) << "Unable to start miner because there are active mining threads";
    return false;
  }
  if (threadsCount == 0 || threadsCount > MAX_THREADS) {
    m_logger(ERROR) << "Unable to start miner with " << threadsCount << " threads, it takes 1 to " << MAX_THREADS;
    return false;
  }

  {
    // A template from an earlier run may pay another address or build on
    // a block that is no longer the tip: never mine it again.
    std::lock_guard<std::mutex> lock(m_templateLock);
    m_mineAddress = address;
    m_templateNumber.store(0);
  }
  // The workers use this as the step between their nonces, so it must be set before the first of
  // them runs.
  m_threadsTotal.store(static_cast<uint32_t>(threadsCount));
  m_starterNonce.store(drawStarterNonce());
  requestBlockTemplate();  // on failure the workers wait for the idle refresh

  // Must come before the threads are created: a worker tests the flag on entering its loop and
  // would end at once.
  m_stop.store(false);
  try {
    for (uint32_t i = 0; i < threadsCount; ++i) {
      m_threads.emplace_back(&miner::workerThread, this, i);
    }
  } catch (const std::system_error& e) {
    // The system may refuse a thread after others have started. Those already running are told to
    // end and joined, so a failed start leaves the list empty and a later one can succeed.
    m_stop.store(true);
    wakeWorkers();
    for (auto& thread : m_threads) thread.join();
    m_threads.clear();
    m_logger(ERROR, BRIGHT_RED) << "Unable to start mining threads: " << e.what();
    return false;
  }

  m_logger(INFO, GREEN) << "Mining has started with " << threadsCount << " threads, good luck!";
  return true;
}

// The caller sets m_stop first, without m_wakeLock. Taking the lock briefly here closes the gap
// between a waiter's test of the flag and its going to sleep; a notify falling into that gap would
// be lost and the worker would sleep out its full time.
void miner::wakeWorkers() {
  { std::lock_guard<std::mutex> lock(m_wakeLock); }
  m_wake.notify_all();
}

bool miner::stop() {
  // Under the thread lock: a start under way would clear a flag set before
  // it, and its workers would then never end.
  std::lock_guard<std::mutex> threadsLock(m_threadsLock);
  m_stop.store(true);
  wakeWorkers();
  const size_t finished = m_threads.size();
  for (auto& thread : m_threads) thread.join();
  m_threads.clear();
  m_logger(INFO, YELLOW) << "- Miner - Mining has been stopped, " << finished << " finished";
  return true;
}

// The old count plus one equals 1 just for the outermost pause, so nested ones log nothing. Two
// pauses and one resume leave the count at 1, and the workers stay idle.
void miner::pause() {
  std::lock_guard<std::mutex> lock(m_pauseLock);
  if (m_pauseCount.fetch_add(1) + 1 == 1 && isMining()) {
    m_logger(TRACE) << "MINING PAUSED";
  }
}

void miner::resume() {
  std::lock_guard<std::mutex> lock(m_pauseLock);
  int32_t count = m_pauseCount.fetch_sub(1) - 1;
  if (count < 0) {
    // An unmatched resume is taken back to 0. Were the count left at -1, the next pause would
    // raise it to 0 and the workers would go on hashing.
    m_pauseCount.store(0);
    count = 0;
    m_logger(ERROR) << "Unexpected miner::resume() called";
  }
  if (count == 0 && isMining()) {
    m_logger(TRACE) << "MINING RESUMED";
  }
}

// Takes a ticket, lets the core build the block without holding m_templateLock, and then stores
// the result under it. Workers can thus copy the current template while a slow request is under
// way. A failure leaves the stored template and m_stop as they were.
bool miner::requestBlockTemplate() {
  // Tickets order concurrent requests: a request that began earlier saw an
  // older chain, so its answer must not replace a later one's.
  const uint32_t ticket = m_requestTicket.fetch_add(1) + 1;

  const BinaryArray extraNonce = extraNonceAt(m_extraMessageIndex.load());

  AccountPublicAddress address;
  {
    std::lock_guard<std::mutex> lock(m_templateLock);
    address = m_mineAddress;
  }

  Block block;
  uint64_t difficulty = 0;
  uint32_t height = 0;
  bool built = false;
  try {
    // An exception counts as a refusal. This can run on a worker, where an exception leaving the
    // thread function would end the process.
    built = m_handler.get_block_template(block, address, difficulty, height, extraNonce);
  } catch (const std::exception& e) {
    m_logger(ERROR) << "Block template request failed: " << e.what();
  }
  if (!built) {
    m_logger(ERROR) << "Failed to get_block_template(), stopping mining";
    return false;
  }

  std::lock_guard<std::mutex> lock(m_templateLock);
  // The signed difference keeps the order across wrap-around: ticket 5 against a stored 7 gives -2
  // and is dropped, while ticket 1 against 0xFFFFFFFF gives 2 and counts as later. Without a
  // template there is nothing to compare with, so the answer is stored.
  if (m_templateNumber.load() != 0 && static_cast<int32_t>(ticket - m_templateTicket) < 0) {
    return true;  // a later request already stored a newer template
  }
  m_template = std::move(block);
  m_difficulty = difficulty;
  m_templateTicket = ticket;
  m_starterNonce.store(drawStarterNonce());
  // Workers test the number for inequality alone, so wrapping does no harm as long as 0 is
  // skipped: 0xFFFFFFFF is followed by 1.
  uint32_t number = m_templateNumber.load() + 1;
  if (number == 0) number = 1;  // 0 means no template
  m_templateNumber.store(number);
  return true;
}

bool miner::onBlockchainUpdate() {
  if (!isMining()) return true;
  return requestBlockTemplate();
}

// The flag is not cleared, so a later call tries again; while the miner runs, start refuses it and
// the result is dropped.
void miner::onSynchronized() {
  if (m_mineAtSynchronization) {
    start(m_startupAddress, m_startupThreads);
  }
}

bool miner::onIdle() {
  const uint64_t now = m_seconds();
  if (intervalDue(now, m_lastTemplateRefresh.load(), TEMPLATE_INTERVAL_SECONDS)) {
    if (isMining()) requestBlockTemplate();
    // Noted even when the request failed or nothing is mining, so a core that cannot give a
    // template is asked again after the interval and not at every call.
    m_lastTemplateRefresh.store(now);
  }
  if (intervalDue(now, m_lastHashrateUpdate.load(), HASHRATE_INTERVAL_SECONDS)) {
    updateHashrate();
    m_lastHashrateUpdate.store(now);
  }
  return true;
}

// update comes first in the condition, so the period is closed and the count reset whether or not
// printing is on. The line is put together before it is written, so that it goes out in one piece:
// 1234.5 prints as "hashrate: 1234.5000".
void miner::updateHashrate() {
  if (m_hashrate.update(m_milliseconds(), isMining()) && m_printHashrate.load()) {
    std::ostringstream line;
    line << "hashrate: " << std::fixed << std::setprecision(4) << m_hashrate.average() << '\n';
    std::cout << line.str() << std::flush;
  }
}

// The last recorded rate outlives the mining run, hence the test.
uint64_t miner::getSpeed() const { return isMining() ? m_hashrate.current() : 0; }

// Block, difficulty, number and starter nonce are read under one lock, so they belong to the same
// template. On false, work is unchanged.
bool miner::takeTemplate(Template& work) {
  std::lock_guard<std::mutex> lock(m_templateLock);
  const uint32_t number = m_templateNumber.load();
  if (number == 0) return false;
  work.block = m_template;
  work.difficulty = m_difficulty;
  work.number = number;
  work.starterNonce = m_starterNonce.load();
  return true;
}

// The predicate makes a stop that came before the wait return at once, and keeps a spurious
// wake-up from ending the sleep early.
void miner::idleFor(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(m_wakeLock);
  m_wake.wait_for(lock, duration, [this] { return m_stop.load(); });
}

void miner::stopOnHashFailure(const char* reason) {
  // Every worker of a broken template fails; one line says why.
  if (!m_stop.exchange(true)) {
    m_logger(ERROR) << reason;
  }
  wakeWorkers();
}

// One pass of the loop handles a pause, picks up a newer template, and hashes a single nonce, so a
// pause, a stop or a new template takes effect after one hash at most. Relaxed loads are enough
// because the flags carry no data; the template itself passes under m_templateLock.
void miner::workerThread(uint32_t index) {
  m_logger(INFO, GREEN) << "Miner thread was started [" << index << "]";

  std::unique_ptr<crypto::SlowHashContext> context;
  try {
    context = std::make_unique<crypto::SlowHashContext>();
  } catch (const std::bad_alloc&) {
    // context stays null, so the loop below is skipped and the thread ends in the normal way, to
    // be joined by stop.
    stopOnHashFailure("Failed to allocate the proof-of-work hash memory");
  }

  Template work;
  BinaryArray blob;
  size_t nonceOffset = 0;
  bool blobBuilt = false;
  uint32_t nonce = 0;

  while (context && !m_stop.load(std::memory_order_relaxed)) {
    if (m_pauseCount.load(std::memory_order_relaxed) > 0) {
      idleFor(std::chrono::milliseconds(100));
      continue;
    }
    if (work.number != m_templateNumber.load(std::memory_order_relaxed) && takeTemplate(work)) {
      // Workers share out the nonces by offset and step. With 4 threads and a starter nonce of
      // 100, worker 1 tries 101, 105, 109 and so on, so no two try the same nonce before the
      // 32-bit value wraps.
      nonce = work.starterNonce + index;
      blobBuilt = buildHashingBlob(work.block, blob, nonceOffset);
    }
    if (work.number == 0) {
      m_logger(TRACE) << "Block template not set yet";
      idleFor(std::chrono::milliseconds(1000));
      continue;
    }

    crypto::Hash hash;
    bool hashed = false;
    if (blobBuilt) {
      // Just the four nonce bytes change between hashes; the rest of the blob is serialised once
      // per template.
      putNonce(blob, nonceOffset, nonce);
      try {
        hashed = getBlobPowHash(*context, work.block.major_version, blob, hash);
      } catch (const std::exception&) {
        hashed = false;
      }
    }
    // hash holds no value here, so the loop must end before the difficulty test reads it.
    if (!hashed) {
      stopOnHashFailure("Failed to get block long hash");
      break;
    }

    if (!m_stop.load(std::memory_order_relaxed) && hashMeetsDifficulty(hash, work.difficulty)) {
      // Until now the winning nonce was in the blob alone; the block handed over must carry it
      // too.
      work.block.nonce = nonce;
      handOverBlock(work.block, work.difficulty);
    }
    nonce += m_threadsTotal.load(std::memory_order_relaxed);
    m_hashrate.countHash();
  }

  m_logger(INFO, YELLOW) << "Miner thread stopped [" << index << "]";
}

// The list is not repeated: with 3 messages, index 3 and beyond give an empty nonce.
BinaryArray miner::extraNonceAt(uint64_t index) const {
  return index < m_extraMessages.size() ? m_extraMessages[index] : BinaryArray();
}

// With the index at 4, the hand-over runs at 5; an accepted block saves 5, a refused one puts 4
// back.
void miner::handOverBlock(Block& block, uint64_t difficulty) {
  std::lock_guard<std::mutex> lock(m_foundBlockLock);
  // Raised before the hand-over: templates requested while the core takes
  // the block already carry the next message.
  const uint64_t index = m_extraMessageIndex.fetch_add(1) + 1;
  const uint32_t ticketBefore = m_requestTicket.load();
  m_logger(INFO, GREEN) << "Found block for difficulty: " << difficulty;

  bool added = false;
  try {
    added = m_handler.handle_mined_block(block);
  } catch (const std::exception& e) {
    m_logger(ERROR) << "Found block was not taken: " << e.what();
  }
  if (!added) {
    m_extraMessageIndex.store(index - 1);
    // A template asked for meanwhile carries the message after the one now
    // due; mining it would skip a message and repeat the next.
    if (m_requestTicket.load() != ticketBefore && extraNonceAt(index) != extraNonceAt(index - 1) && isMining()) {
      // The index is already restored, so this request reads the message now due, and its later
      // ticket lets it replace the template built in between. Equal nonces, such as two positions
      // past the end of the list, need no new template.
      requestBlockTemplate();
    }
    return;
  }
  saveState(index);
}

// A failed write is logged and mining goes on with the index in memory; after a restart the older
// saved position would apply.
void miner::saveState(uint64_t index) {
  if (m_statePath.empty()) return;  // no messages file, so no place for its state
  std::string reason;
  if (!common::saveStringToFile(m_statePath, minerStateToJson(index), false, reason)) {
    m_logger(ERROR) << "Failed to save miner state to " << m_statePath << ": " << reason;
  }
}

}  // namespace cn
