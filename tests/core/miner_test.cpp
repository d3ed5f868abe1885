// The CPU miner over a fake core: options, extra messages and their saved
// position, nonce striding, the hand-over of found blocks, pause and resume,
// start and stop, hash failures, template requests and the hash rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/program_options.hpp>

#include "../blockchain/chain_fixtures.h"
#include "common/base64.h"
#include "common/string_tools.h"
#include "core/miner.h"
#include "core/miner_extra_messages.h"
#include "test_chain.h"

namespace {

namespace po = boost::program_options;
using chain_test::CapturingLogger;

// Polls until the condition holds; false after the deadline.
bool waitFor(const std::function<bool()>& condition, std::chrono::seconds deadline = std::chrono::seconds(120)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// What the miner handed over: the nonce, the number of the template request
// that made the block (kept in the first bytes of prev_id), and the worker
// thread that found it.
struct HandedBlock {
  uint32_t nonce;
  uint32_t templateNumber;
  std::thread::id worker{};
};

uint32_t templateNumberOf(const cn::Block& block) {
  uint32_t number = 0;
  std::memcpy(&number, block.prev_id.data, sizeof(number));
  return number;
}

// Templates are the testnet genesis block on the current proof-of-work
// variant, each marked with its request number.
class FakeHandler : public cn::IMinerHandler {
 public:
  bool handle_mined_block(cn::Block& block) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_handed.push_back({block.nonce, templateNumberOf(block), std::this_thread::get_id()});
      m_handedBlocks.push_back(block);
    }
    return onMinedBlock ? onMinedBlock(block) : false;
  }

  bool get_block_template(cn::Block& block, const cn::AccountPublicAddress& address, uint64_t& difficulty,
                          uint32_t& height, const cn::BinaryArray& extraNonce) override {
    const uint32_t number = ++m_requests;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_extraNonces.push_back(extraNonce);
      m_addresses.push_back(address);
    }
    if (onTemplateRequest) onTemplateRequest(number);
    if (refuseTemplates) return false;
    block = qova_test::testCurrency(true).genesisBlock();
    block.major_version = majorVersion;
    std::memcpy(block.prev_id.data, &number, sizeof(number));
    difficulty = this->difficulty;
    height = 1;
    return true;
  }

  std::vector<HandedBlock> handed() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handed;
  }
  size_t handedCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handed.size();
  }
  std::vector<cn::Block> handedBlocks() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handedBlocks;
  }
  std::vector<cn::BinaryArray> extraNonces() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_extraNonces;
  }
  std::vector<cn::AccountPublicAddress> addresses() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_addresses;
  }
  uint32_t requests() const { return m_requests; }

  std::function<bool(cn::Block&)> onMinedBlock;       // refuses every block when unset
  std::function<void(uint32_t)> onTemplateRequest;  // runs inside each request
  std::atomic<uint64_t> difficulty{1};              // 1: every hash is a block
  std::atomic<bool> refuseTemplates{false};
  uint8_t majorVersion = 3;

 private:
  std::mutex m_mutex;
  std::vector<HandedBlock> m_handed;
  std::vector<cn::Block> m_handedBlocks;
  std::vector<cn::BinaryArray> m_extraNonces;
  std::vector<cn::AccountPublicAddress> m_addresses;
  std::atomic<uint32_t> m_requests{0};
};

// Declared in this order so that the miner stops before the handler goes.
struct Rig {
  CapturingLogger logger;
  FakeHandler handler;
  cn::miner miner{qova_test::testCurrency(true), handler, logger};
  cn::AccountPublicAddress address = qova_test::TestAccount::fromSeed(5).address;

  // Accepts every block the way the core does: the chain moves on, so the
  // miner gets a new template before the hand-over returns.
  void acceptLikeTheCore() {
    handler.onMinedBlock = [this](cn::Block&) {
      miner.pause();
      miner.onBlockchainUpdate();
      miner.resume();
      return true;
    };
  }
};

cn::BinaryArray bytes(const std::string& text) { return cn::BinaryArray(text.begin(), text.end()); }

struct TempFolder {
  boost::filesystem::path path = chain_test::freshFolder("miner");
  ~TempFolder() { boost::filesystem::remove_all(path); }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

void writeFile(const std::string& path, const std::string& text) { ASSERT_TRUE(common::saveStringToFile(path, text)); }

std::string readFile(const std::string& path) {
  std::string text;
  return common::loadFileToString(path, text) ? text : "<missing>";
}

// Gives the miner an extra-messages file with this text in the folder.
void useMessages(Rig& rig, const TempFolder& folder, const std::string& text) {
  writeFile(folder.file("messages.txt"), text);
  cn::MinerConfig config;
  config.extraMessages = folder.file("messages.txt");
  ASSERT_TRUE(rig.miner.init(config));
}

// ---------------------------------------------------------------------------

TEST(MinerOptions, RegistersItsThreeOptionsWithoutDefaultsAndCopiesWhatWasGiven) {
  po::options_description options("settings");
  cn::MinerConfig::initOptions(options);
  ASSERT_EQ(3u, options.options().size());
  EXPECT_EQ("extra-messages-file", options.options()[0]->long_name());
  EXPECT_EQ("Specify file for extra messages to include into coinbase transactions",
            options.options()[0]->description());
  EXPECT_EQ("start-mining", options.options()[1]->long_name());
  EXPECT_EQ("Specify wallet address to mining for", options.options()[1]->description());
  EXPECT_EQ("mining-threads", options.options()[2]->long_name());
  EXPECT_EQ("Specify mining threads count", options.options()[2]->description());

  struct Case {
    std::vector<const char*> args;
    bool parses;
    std::string extraMessages, startMining;
    uint32_t threads;
  };
  const Case cases[] = {
      {{}, true, "", "", 0},
      {{"--extra-messages-file=/x/m.txt", "--start-mining=addr", "--mining-threads=6"}, true, "/x/m.txt", "addr", 6},
      {{"--mining-threads=0"}, true, "", "", 0},
      {{"--mining-threads=-1"}, false, "", "", 0},
      {{"--mining-threads=4294967296"}, false, "", "", 0},
      {{"--mining-threads=2x"}, false, "", "", 0},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"morvantisvd"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    po::variables_map values;
    bool parsed = true;
    try {
      po::store(po::parse_command_line(static_cast<int>(argv.size()), argv.data(), options), values);
      po::notify(values);
    } catch (const std::exception&) {
      parsed = false;
    }
    ASSERT_EQ(c.parses, parsed) << (c.args.empty() ? "" : c.args[0]);
    if (!parsed) continue;
    cn::MinerConfig config;
    config.init(values);
    EXPECT_EQ(c.extraMessages, config.extraMessages);
    EXPECT_EQ(c.startMining, config.startMining);
    EXPECT_EQ(c.threads, config.miningThreads);
  }
}

TEST(MinerOptions, StartUpMiningBeginsAtSynchronisationWithOneThreadUnlessToldOtherwise) {
  const std::string address = qova_test::testCurrency(true).accountAddressAsString(qova_test::TestAccount::fromSeed(9).address);
  struct Case {
    std::string startMining;
    uint32_t threads;
    const char* started;  // log line, or null when nothing starts
  };
  const Case cases[] = {
      {address, 0, "Mining has started with 1 threads, good luck!"},
      {address, 3, "Mining has started with 3 threads, good luck!"},
      {"", 3, nullptr},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.handler.difficulty = UINT64_MAX;
    cn::MinerConfig config;
    config.startMining = c.startMining;
    config.miningThreads = c.threads;
    ASSERT_TRUE(rig.miner.init(config));
    EXPECT_FALSE(rig.miner.isMining());
    rig.miner.onSynchronized();
    if (c.started == nullptr) {
      EXPECT_FALSE(rig.miner.isMining());
      EXPECT_EQ(0u, rig.handler.requests());
      continue;
    }
    EXPECT_TRUE(rig.miner.isMining());
    EXPECT_TRUE(rig.logger.has(c.started));
    EXPECT_EQ(qova_test::TestAccount::fromSeed(9).address, rig.handler.addresses().at(0));
    rig.miner.onSynchronized();  // once running, a second hand-over changes nothing
    EXPECT_TRUE(rig.logger.has("Starting miner but it's already started"));
  }
}

TEST(MinerInit, RefusesAnUnreadableMessagesFileABadAddressAndTooManyThreads) {
  TempFolder folder;
  const std::string address = qova_test::testCurrency(true).accountAddressAsString(qova_test::TestAccount::fromSeed(9).address);
  struct Case {
    std::string extraMessages, startMining;
    uint32_t threads;
    std::string logged;
  };
  const Case cases[] = {
      {folder.file("absent.txt"), "", 0, "Failed to load file with extra messages: " + folder.file("absent.txt")},
      {folder.file("long.txt"), "", 0, "Extra message 3 of " + folder.file("long.txt") + " is 256 bytes long, at most 255"},
      {"", "QOVAnot-an-address", 0, "Target account address QOVAnot-an-address has wrong format, starting daemon canceled"},
      {"", address.substr(0, address.size() - 1) + "1", 0, "has wrong format, starting daemon canceled"},
      {"", "bad\x1b[2J", 0, "Target account address bad\\x1b[2J has wrong format"},
      {"", address, static_cast<uint32_t>(cn::miner::MAX_THREADS + 1), "Too many mining threads: 257"},
  };
  // 255 bytes fit a coinbase nonce, 256 do not.
  writeFile(folder.file("long.txt"), "QQ==\n" + common::base64Encode(std::string(255, 'x')) + "\n" +
                                         common::base64Encode(std::string(256, 'y')));
  ASSERT_EQ(256u, cn::parseExtraMessages(readFile(folder.file("long.txt")))[2].size());
  for (const Case& c : cases) {
    Rig rig;
    cn::MinerConfig config;
    config.extraMessages = c.extraMessages;
    config.startMining = c.startMining;
    config.miningThreads = c.threads;
    EXPECT_FALSE(rig.miner.init(config)) << c.logged;
    EXPECT_TRUE(rig.logger.has(c.logged)) << c.logged;
  }
}

// ---------------------------------------------------------------------------

TEST(ExtraMessages, EachLineIsOneTrimmedBase64Entry) {
  struct Case {
    const char* text;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {"QQ==\n\nQkM=", {"A", "BC"}},                    // a run of line feeds is one separator
      {"QQ==\n\nQkM=\n", {"A", "BC", ""}},              // a final line feed adds an empty entry
      {"  QQ== \t\n\tQkM=\r\n", {"A", "BC", ""}},       // blanks and carriage returns are trimmed
      {"\n\n\nQQ==", {"", "A"}},                        // leading feeds give one empty entry
      {"", {""}},                                       // an empty file is one empty entry
      {"   \nQQ==", {"", "A"}},                         // a blank line is an empty entry
      {"!!!!\nQkM*QQ==\nQ", {"", "BC", ""}},            // decoding stops at a bad character
      {"SGVsbG8gd29ybGQ=", {"Hello world"}},
  };
  for (const Case& c : cases) {
    std::vector<cn::BinaryArray> expected;
    for (const auto& entry : c.entries) expected.push_back(bytes(entry));
    EXPECT_EQ(expected, cn::parseExtraMessages(c.text)) << common::escapeForLog(c.text);
  }
}

TEST(ExtraMessages, StateFileTextRoundTripsEveryIndexAndRefusesOtherText) {
  for (uint64_t index : {uint64_t(0), uint64_t(7), uint64_t(1) << 63, UINT64_MAX}) {
    const std::string text = cn::minerStateToJson(index);
    uint64_t read = 12345;
    ASSERT_TRUE(cn::minerStateFromJson(text, read)) << text;
    EXPECT_EQ(index, read);
  }
  EXPECT_EQ("{\"current_extra_message_index\":7}", cn::minerStateToJson(7));

  uint64_t index = 99;
  EXPECT_TRUE(cn::minerStateFromJson("", index));
  EXPECT_EQ(0u, index);
  for (const char* text : {"{", "[]", "7", "{\"other\":1}", "{\"current_extra_message_index\":\"3\"}",
                           "{\"current_extra_message_index\":1.5}", "{\"current_extra_message_index\":3} x"}) {
    index = 99;
    EXPECT_FALSE(cn::minerStateFromJson(text, index)) << text;
    EXPECT_EQ(99u, index) << text;
  }
}

// ---------------------------------------------------------------------------

TEST(MinerNonces, WorkersStrideDisjointlyThroughTheirTemplateFromTheStarter) {
  for (uint32_t threads : {1u, 4u}) {
    Rig rig;
    ASSERT_TRUE(rig.miner.start(rig.address, threads));
    // Every hash meets difficulty 1 and every block is refused, so the
    // handler sees each nonce tried, in each worker's order. Waiting for
    // every worker, not for a total: under load one may start late.
    const size_t wanted = 3;
    auto perWorker = [&] {
      std::map<std::thread::id, std::vector<uint32_t>> nonces;
      for (const auto& block : rig.handler.handed()) nonces[block.worker].push_back(block.nonce);
      return nonces;
    };
    ASSERT_TRUE(waitFor([&] {
      const auto nonces = perWorker();
      return nonces.size() == threads && std::all_of(nonces.begin(), nonces.end(), [&](const auto& worker) {
               return worker.second.size() >= wanted;
             });
    }));
    rig.miner.stop();

    const auto handed = rig.handler.handed();
    const uint32_t first = handed.front().nonce;
    int64_t lowest = 0;
    for (const auto& block : handed) {
      EXPECT_EQ(1u, block.templateNumber);
      lowest = std::min<int64_t>(lowest, static_cast<int32_t>(block.nonce - first));
    }
    const uint32_t starter = first + static_cast<uint32_t>(lowest);

    // Worker i tries starter + i, starter + i + n, starter + i + 2n, ...
    const auto nonces = perWorker();
    ASSERT_EQ(threads, nonces.size());
    std::set<uint32_t> lanes;
    std::vector<uint32_t> offsets;
    for (const auto& worker : nonces) {
      const uint32_t lane = (worker.second.front() - starter) % threads;
      lanes.insert(lane);
      for (size_t k = 0; k < worker.second.size(); ++k) {
        const uint32_t offset = worker.second[k] - starter;
        offsets.push_back(offset);
        EXPECT_EQ(lane + k * threads, offset) << threads << " threads, worker " << lane << ", step " << k;
      }
    }
    EXPECT_EQ(threads, lanes.size()) << "two workers on one lane";
    std::sort(offsets.begin(), offsets.end());
    EXPECT_EQ(offsets.end(), std::adjacent_find(offsets.begin(), offsets.end())) << "a nonce was tried twice";
  }
}

TEST(MinerFoundBlock, ReachesTheHandlerOnceAndMiningMovesToTheNewTemplate) {
  const uint32_t threads = 3;
  Rig rig;
  std::atomic<bool> accepted{false};
  HandedBlock acceptedBlock{};
  rig.handler.onMinedBlock = [&](cn::Block& block) {
    if (accepted || templateNumberOf(block) != 1) return false;
    accepted = true;
    acceptedBlock = {block.nonce, 1};
    rig.miner.pause();
    rig.miner.onBlockchainUpdate();
    rig.miner.resume();
    return true;
  };
  ASSERT_TRUE(rig.miner.start(rig.address, threads));
  ASSERT_TRUE(waitFor([&] {
    const auto handed = rig.handler.handed();
    return std::count_if(handed.begin(), handed.end(), [](const HandedBlock& b) { return b.templateNumber == 2; }) >=
           2 * threads;
  }));
  rig.miner.stop();

  const auto handed = rig.handler.handed();
  size_t acceptedAt = handed.size();
  size_t timesHanded = 0;
  for (size_t i = 0; i < handed.size(); ++i) {
    if (handed[i].templateNumber == 1 && handed[i].nonce == acceptedBlock.nonce) {
      ++timesHanded;
      acceptedAt = std::min(acceptedAt, i);
    }
  }
  EXPECT_EQ(1u, timesHanded);
  // Workers already hashing the old template may still hand in one block
  // each; after that only the new template is mined.
  size_t oldAfterAccept = 0;
  for (size_t i = acceptedAt + 1; i < handed.size(); ++i) {
    if (handed[i].templateNumber == 1) {
      ++oldAfterAccept;
    } else {
      EXPECT_EQ(2u, handed[i].templateNumber);
    }
  }
  EXPECT_LE(oldAfterAccept, threads - 1);
  EXPECT_EQ(2u, rig.handler.requests());
}

TEST(MinerFoundBlock, AHandedBlockCarriesTheNonceWhoseHashMetTheDifficulty) {
  Rig rig;
  rig.handler.difficulty = 3;
  ASSERT_TRUE(rig.miner.start(rig.address, 2));
  ASSERT_TRUE(waitFor([&] { return rig.handler.handedCount() >= 6; }));
  rig.miner.stop();
  crypto::SlowHashContext context;
  for (const cn::Block& block : rig.handler.handedBlocks()) {
    crypto::Hash hash;
    ASSERT_TRUE(cn::getBlockPowHash(context, block, hash));
    EXPECT_TRUE(cn::hashMeetsDifficulty(hash, 3)) << block.nonce;
  }
}

TEST(MinerFoundBlock, ExtraMessagesRotateWithAcceptedBlocksAndTheirPositionIsSavedBesideTheFile) {
  TempFolder folder;
  writeFile(folder.file("miner_conf.json"), "{\"current_extra_message_index\":1}");
  Rig rig;
  useMessages(rig, folder, "QQ==\nQkM=\nREVG\n");  // "A", "BC", "DEF", ""
  EXPECT_TRUE(rig.logger.has("Loaded 4 extra messages, current index 1"));

  // Accept, refuse, accept, accept: a refusal moves nothing.
  std::atomic<int> calls{0};
  std::vector<std::string> savedAfterAccept;
  rig.handler.onMinedBlock = [&](cn::Block&) {
    const int call = calls++;
    if (call >= 4) return false;
    rig.miner.pause();
    rig.miner.onBlockchainUpdate();
    rig.miner.resume();
    return call != 1;
  };
  ASSERT_TRUE(rig.miner.start(rig.address, 1));
  ASSERT_TRUE(waitFor([&] { return calls >= 5; }));
  rig.miner.stop();

  // Start, then one template per block handed while the chain moves on,
  // and one more after the refusal, for the message due again.
  const auto nonces = rig.handler.extraNonces();
  ASSERT_EQ(6u, nonces.size());
  EXPECT_EQ(bytes("BC"), nonces[0]);   // index 1 at start
  EXPECT_EQ(bytes("DEF"), nonces[1]);  // accepted: 2
  EXPECT_EQ(bytes(""), nonces[2]);     // asked while the core held the next block: 3, the empty last line
  EXPECT_EQ(bytes("DEF"), nonces[3]);  // that block was refused: back to 2
  EXPECT_EQ(bytes(""), nonces[4]);     // accepted: 3
  EXPECT_EQ(bytes(""), nonces[5]);     // accepted: 4, past the list
  EXPECT_EQ("{\"current_extra_message_index\":4}", readFile(folder.file("miner_conf.json")));
}

TEST(MinerFoundBlock, SimultaneousFindsNeverInterleaveTheIndexAndItsFile) {
  TempFolder folder;
  Rig rig;
  useMessages(rig, folder, "QQ==");

  // Four workers find a block on every hash; every second one is refused.
  std::atomic<int> inHandler{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> calls{0};
  std::atomic<int> acceptedCount{0};
  rig.handler.onMinedBlock = [&](cn::Block&) {
    if (inHandler.fetch_add(1) != 0) ++overlaps;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const bool accept = calls++ % 2 == 0;
    if (accept) ++acceptedCount;
    inHandler.fetch_sub(1);
    return accept;
  };
  ASSERT_TRUE(rig.miner.start(rig.address, 4));
  ASSERT_TRUE(waitFor([&] { return calls >= 24; }));
  rig.miner.stop();
  EXPECT_EQ(0, overlaps.load());
  EXPECT_EQ(cn::minerStateToJson(acceptedCount.load()), readFile(folder.file("miner_conf.json")));
}

TEST(MinerFoundBlock, WithoutAMessagesFileNoStateFileIsWritten) {
  TempFolder folder;
  const auto workingFolder = boost::filesystem::current_path();
  boost::filesystem::current_path(folder.path);
  const bool rootHadOne = boost::filesystem::exists("/miner_conf.json");
  {
    Rig rig;
    ASSERT_TRUE(rig.miner.init(cn::MinerConfig()));
    rig.acceptLikeTheCore();
    ASSERT_TRUE(rig.miner.start(rig.address, 1));
    ASSERT_TRUE(waitFor([&] { return rig.handler.handedCount() >= 2; }));
    rig.miner.stop();
  }
  boost::filesystem::current_path(workingFolder);
  EXPECT_TRUE(boost::filesystem::is_empty(folder.path));
  EXPECT_EQ(rootHadOne, boost::filesystem::exists("/miner_conf.json"));
}

TEST(MinerFoundBlock, AHandlerThatThrowsIsARefusalAndMiningGoesOn) {
  TempFolder folder;
  Rig rig;
  useMessages(rig, folder, "QQ==\nQkM=");
  std::atomic<int> calls{0};
  rig.handler.onMinedBlock = [&](cn::Block&) -> bool {
    ++calls;
    throw std::runtime_error("pool failure");
  };
  ASSERT_TRUE(rig.miner.start(rig.address, 1));
  ASSERT_TRUE(waitFor([&] { return calls >= 3; }));
  EXPECT_TRUE(rig.miner.isMining());
  rig.miner.stop();
  EXPECT_TRUE(rig.logger.has("Found block was not taken: pool failure"));
  EXPECT_EQ("<missing>", readFile(folder.file("miner_conf.json")));
}

// ---------------------------------------------------------------------------

// True when over a second at most `inFlight` blocks arrive: those whose hash
// had begun. A working miner hands in several per worker in that time.
bool staysIdle(Rig& rig, size_t inFlight = 0) {
  const size_t before = rig.handler.handedCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  return rig.handler.handedCount() <= before + inFlight;
}

bool makesProgress(Rig& rig) {
  const size_t before = rig.handler.handedCount();
  return waitFor([&] { return rig.handler.handedCount() >= before + 2; }, std::chrono::seconds(60));
}

TEST(MinerLifecycle, PausesNestAndAnUnmatchedResumeIsRefused) {
  Rig rig;
  rig.miner.resume();  // before anything: refused, the count stays at 0
  EXPECT_TRUE(rig.logger.has("Unexpected miner::resume() called"));

  ASSERT_TRUE(rig.miner.start(rig.address, 2));
  ASSERT_TRUE(makesProgress(rig));
  rig.miner.pause();
  rig.miner.pause();
  EXPECT_EQ(1u, rig.logger.count("MINING PAUSED"));
  EXPECT_TRUE(staysIdle(rig, 2));
  rig.miner.resume();
  EXPECT_TRUE(staysIdle(rig, 2)) << "one pause is still held";
  EXPECT_FALSE(rig.logger.has("MINING RESUMED"));
  rig.miner.resume();
  EXPECT_EQ(1u, rig.logger.count("MINING RESUMED"));
  EXPECT_TRUE(makesProgress(rig));

  rig.miner.resume();  // unmatched while mining: the count stays at 0, so one pause stops the work
  EXPECT_EQ(2u, rig.logger.count("Unexpected miner::resume() called"));
  rig.miner.pause();
  EXPECT_TRUE(staysIdle(rig, 2));
  rig.miner.resume();
  EXPECT_TRUE(makesProgress(rig));
}

TEST(MinerLifecycle, StartIsRefusedWhileMiningAndForZeroOrTooManyThreads) {
  Rig rig;
  rig.handler.difficulty = UINT64_MAX;
  EXPECT_FALSE(rig.miner.start(rig.address, 0));
  EXPECT_FALSE(rig.miner.start(rig.address, cn::miner::MAX_THREADS + 1));
  EXPECT_EQ(2u, rig.logger.count("Unable to start miner with "));
  EXPECT_FALSE(rig.miner.isMining());

  ASSERT_TRUE(rig.miner.start(rig.address, 2));
  EXPECT_FALSE(rig.miner.start(rig.address, 2));
  EXPECT_TRUE(rig.logger.has("Starting miner but it's already started"));
  EXPECT_TRUE(rig.miner.stop());
  EXPECT_TRUE(rig.logger.has("- Miner - Mining has been stopped, 2 finished"));
  EXPECT_FALSE(rig.miner.isMining());
  EXPECT_EQ(0u, rig.miner.getSpeed());
}

TEST(MinerLifecycle, AHashFailureStopsMiningWithOneLineAndStopMakesItRestartable) {
  Rig rig;
  rig.handler.majorVersion = cn::BLOCK_MAJOR_VERSION_MAX + 1;  // a header that cannot be serialized
  ASSERT_TRUE(rig.miner.start(rig.address, 3));
  ASSERT_TRUE(waitFor([&] { return rig.logger.count("Miner thread stopped [") == 3; }));
  EXPECT_FALSE(rig.miner.isMining());
  EXPECT_EQ(1u, rig.logger.count("Failed to get block long hash"));

  EXPECT_FALSE(rig.miner.start(rig.address, 3));
  EXPECT_TRUE(rig.logger.has("Unable to start miner because there are active mining threads"));

  rig.miner.stop();
  EXPECT_TRUE(rig.logger.has("Mining has been stopped, 3 finished"));
  rig.handler.majorVersion = 3;
  ASSERT_TRUE(rig.miner.start(rig.address, 3));
  EXPECT_TRUE(makesProgress(rig));
}

TEST(MinerLifecycle, StopFromAnotherThreadWhileWorkersHashThenRestart) {
  Rig rig;
  ASSERT_TRUE(rig.miner.start(rig.address, 4));
  ASSERT_TRUE(makesProgress(rig));
  std::thread console([&] { EXPECT_TRUE(rig.miner.stop()); });
  console.join();
  EXPECT_FALSE(rig.miner.isMining());
  EXPECT_TRUE(rig.logger.has("Mining has been stopped, 4 finished"));
  EXPECT_EQ(4u, rig.logger.count("Miner thread stopped ["));
  const size_t afterStop = rig.handler.handedCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(afterStop, rig.handler.handedCount());

  const cn::AccountPublicAddress other = qova_test::TestAccount::fromSeed(6).address;
  ASSERT_TRUE(rig.miner.start(other, 2));
  EXPECT_TRUE(makesProgress(rig));
  // The restart mines a template of its own, for its own address.
  EXPECT_EQ(other, rig.handler.addresses().back());
  EXPECT_EQ(rig.handler.requests(), rig.handler.handed().back().templateNumber);
}

// Synchronisation may start the miner while the console stops it. A stop
// that comes while a start is under way ends the workers that start makes,
// rather than waiting for them for ever.
TEST(MinerLifecycle, AStopDuringAStartEndsTheWorkersThatStartMakes) {
  Rig rig;
  rig.handler.difficulty = UINT64_MAX;  // nothing is found: only a stop ends the workers
  std::atomic<bool> stopping{false};
  rig.handler.onTemplateRequest = [&](uint32_t number) {
    if (number != 1) return;
    waitFor([&] { return stopping.load(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the stop is waiting by now
  };
  std::thread synchronised([&] { EXPECT_TRUE(rig.miner.start(rig.address, 2)); });
  ASSERT_TRUE(waitFor([&] { return rig.handler.requests() == 1; }));
  auto console = std::async(std::launch::async, [&] {
    stopping = true;
    return rig.miner.stop();
  });
  const bool ended = console.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the stop waits for workers that nothing stops";
  if (!ended) {
    // A template the workers cannot hash ends them, so the test can finish.
    rig.handler.majorVersion = cn::BLOCK_MAJOR_VERSION_MAX + 1;
    rig.miner.requestBlockTemplate();
  }
  console.get();
  synchronised.join();
  EXPECT_FALSE(rig.miner.isMining());
  EXPECT_TRUE(rig.logger.has("Mining has been stopped, 2 finished"));
  EXPECT_EQ(2u, rig.logger.count("Miner thread stopped ["));
}

// ---------------------------------------------------------------------------

TEST(MinerTemplates, AnOlderRequestNeverReplacesANewerTemplate) {
  Rig rig;
  std::mutex gate;
  std::condition_variable opened;
  bool open = false;
  std::atomic<bool> holdNext{false};
  rig.handler.onTemplateRequest = [&](uint32_t) {
    if (!holdNext.exchange(false)) return;
    std::unique_lock<std::mutex> lock(gate);
    opened.wait(lock, [&] { return open; });
  };
  ASSERT_TRUE(rig.miner.start(rig.address, 2));  // template 1

  holdNext = true;
  std::thread idle([&] { EXPECT_TRUE(rig.miner.requestBlockTemplate()); });  // template 2, held
  ASSERT_TRUE(waitFor([&] { return rig.handler.requests() == 2; }));
  EXPECT_TRUE(rig.miner.onBlockchainUpdate());  // template 3, after the chain moved on
  {
    std::lock_guard<std::mutex> lock(gate);
    open = true;
  }
  opened.notify_all();
  idle.join();

  const size_t before = rig.handler.handedCount();
  ASSERT_TRUE(waitFor([&] { return rig.handler.handedCount() >= before + 8; }));
  rig.miner.stop();
  // The held answer (template 2) is never mined; of template 1 only the
  // hashes in flight at the switch still arrive.
  const auto handed = rig.handler.handed();
  // A worker descheduled in the middle of a hash of template 1 may hand it
  // in after the other has handed in many of template 3, so count, not order.
  size_t oldAfterSwitch = 0;
  size_t newAfterSwitch = 0;
  for (size_t i = 0; i < handed.size(); ++i) {
    EXPECT_NE(2u, handed[i].templateNumber);
    if (i >= before && handed[i].templateNumber == 1) ++oldAfterSwitch;
    if (i >= before && handed[i].templateNumber == 3) ++newAfterSwitch;
  }
  EXPECT_LE(oldAfterSwitch, 2u);
  EXPECT_GE(newAfterSwitch, 6u);
}

TEST(MinerTemplates, IdleRefreshesTheTemplateAfterFiveSecondsAndARefusalKeepsTheOldOne) {
  Rig rig;
  std::atomic<uint64_t> seconds{1000};
  std::atomic<uint64_t> milliseconds{50000};
  rig.miner.setClocks([&] { return seconds.load(); }, [&] { return milliseconds.load(); });

  rig.miner.onIdle();  // not mining: nothing is asked
  EXPECT_EQ(0u, rig.handler.requests());

  rig.handler.difficulty = UINT64_MAX;
  ASSERT_TRUE(rig.miner.start(rig.address, 1));
  EXPECT_EQ(1u, rig.handler.requests());
  seconds = 1005;
  rig.miner.onIdle();
  EXPECT_EQ(1u, rig.handler.requests()) << "5 s is not more than 5 s";
  seconds = 1006;
  rig.miner.onIdle();
  EXPECT_EQ(2u, rig.handler.requests());
  seconds = 900;  // the wall clock stepped back: the refresh does not stall
  rig.miner.onIdle();
  EXPECT_EQ(3u, rig.handler.requests());

  rig.handler.difficulty = 1;
  rig.handler.refuseTemplates = true;
  seconds = 2000;
  rig.miner.onIdle();
  EXPECT_EQ(4u, rig.handler.requests());
  EXPECT_TRUE(rig.logger.has("Failed to get_block_template(), stopping mining"));
  EXPECT_TRUE(rig.miner.isMining());
  // Still the impossible template 3: nothing is found.
  EXPECT_TRUE(staysIdle(rig));
  rig.miner.stop();
}

TEST(MinerTemplates, WorkersWaitWhileTheCoreGivesNoTemplate) {
  Rig rig;
  rig.handler.refuseTemplates = true;
  ASSERT_TRUE(rig.miner.start(rig.address, 2));
  EXPECT_TRUE(rig.miner.isMining());
  EXPECT_TRUE(staysIdle(rig));
  rig.handler.refuseTemplates = false;
  EXPECT_TRUE(rig.miner.requestBlockTemplate());
  EXPECT_TRUE(makesProgress(rig));
}

// ---------------------------------------------------------------------------

TEST(MinerHashrate, RatesAreHashesPerSecondAndTheAverageCoversTheLastNineteen) {
  cn::MinerHashrate meter;
  for (int i = 0; i < 50; ++i) meter.countHash();
  EXPECT_FALSE(meter.update(10000, true));  // the first update only starts a period
  EXPECT_EQ(0u, meter.current());
  EXPECT_EQ(0.0f, meter.average());

  for (int i = 0; i < 30; ++i) meter.countHash();
  EXPECT_TRUE(meter.update(10000 + 2999, true));
  EXPECT_EQ(10u, meter.current());  // 30 * 1000 / (2999 + 1)

  for (int i = 0; i < 30; ++i) meter.countHash();
  EXPECT_FALSE(meter.update(20000, false));  // not mining: nothing recorded, the count restarts
  EXPECT_EQ(10u, meter.current());
  EXPECT_TRUE(meter.update(20999, true));
  EXPECT_EQ(0u, meter.current());

  // Rates 1..25 over 1000 ms each: the average is that of 7..25.
  uint64_t now = 20999;
  for (uint64_t rate = 1; rate <= 25; ++rate) {
    for (uint64_t i = 0; i < rate; ++i) meter.countHash();
    now += 999;
    ASSERT_TRUE(meter.update(now, true));
    EXPECT_EQ(rate, meter.current());
  }
  EXPECT_FLOAT_EQ(16.0f, meter.average());
}

TEST(MinerHashrate, TheIdleCallUpdatesEveryTwoSecondsAndPrintsTheAverageWhenAsked) {
  Rig rig;
  std::atomic<uint64_t> seconds{1000};
  std::atomic<uint64_t> milliseconds{50000};
  rig.miner.setClocks([&] { return seconds.load(); }, [&] { return milliseconds.load(); });
  rig.miner.setPrintHashrate(true);
  ASSERT_TRUE(rig.miner.start(rig.address, 2));

  testing::internal::CaptureStdout();
  rig.miner.onIdle();  // starts the first period
  // Once three more blocks are in, some worker has counted a hash since.
  const size_t base = rig.handler.handedCount();
  ASSERT_TRUE(waitFor([&] { return rig.handler.handedCount() >= base + 3; }));
  seconds = 1002;
  milliseconds = 50050;
  rig.miner.onIdle();  // 2 s is not more than 2 s
  seconds = 1003;
  milliseconds = 50100;
  rig.miner.onIdle();
  const std::string printed = testing::internal::GetCapturedStdout();

  ASSERT_EQ(1u, std::count(printed.begin(), printed.end(), '\n')) << printed;
  EXPECT_EQ(0u, printed.find("hashrate: "));
  const std::string number = printed.substr(10, printed.size() - 11);
  ASSERT_GT(number.size(), 5u);
  EXPECT_EQ('.', number[number.size() - 5]) << number;  // fixed, four decimals
  // At least one hash in 100 ms of the fake clock.
  EXPECT_GT(std::stod(number), 0.0) << number;
  EXPECT_GT(rig.miner.getSpeed(), 0u);
  rig.miner.stop();
  EXPECT_EQ(0u, rig.miner.getSpeed());
}

}  // namespace
