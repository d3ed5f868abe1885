// The test-chain kit and its pre-mined fixtures: every block meets the
// difficulty the chain demands at its height, every signature verifies over
// rings resolved by an independent count of global output indexes, and
// forking, saving and loading keep the derived state.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "currency/format_utils.h"
#include "currency/transaction_checks.h"
#include "test_chain.h"

using namespace cn;
using namespace qova_test;

namespace {

// Loaded on first use and then shared by the tests of this program. It is const, so a test that
// needs to grow the chain works on a fork of it.
const TestChain& fixture() {
  static const TestChain chain = TestChain::load(testCurrency(true), fixturePath("testnet_chain40.bin"));
  return chain;
}

// The first call loads both branches, whichever is asked for. Callers pass 28 or 37; a different
// height would get the branch from 37.
const TestChain& branch(uint32_t forkAt) {
  static const TestChain branch28 = TestChain::load(testCurrency(true), fixturePath("testnet_branch_fork28.bin"));
  static const TestChain branch37 = TestChain::load(testCurrency(true), fixturePath("testnet_branch_fork37.bin"));
  return forkAt == 28 ? branch28 : branch37;
}

// Global indexes counted from the blocks alone: per amount and kind, in
// chain order, miner transaction first.
struct IndependentIndex {
  // The output pointer leads into the chain the index was built from, so that chain must outlive
  // the index and keep its blocks in place.
  struct Key {
    uint32_t height;
    const KeyOutput* output;
    uint64_t unlockTime;
  };
  std::map<uint64_t, std::vector<Key>> keys;
  // The whole output is kept here, not just its target, and its height is needed to check the term
  // of a spend.
  std::map<uint64_t, std::vector<std::pair<uint32_t, const TransactionOutput*>>> multisig;  // height, output
  std::map<std::pair<uint32_t, size_t>, std::vector<uint32_t>> indexes;  // (height, tx) -> per output

  explicit IndependentIndex(const TestChain& chain) {
    for (const auto& entry : chain.blocks()) {
      // The bound is inclusive because slot 0 is the miner transaction: t = 1 is transactions[0].
      // The same numbering is used to look up the chain's own globalIndexes.
      for (size_t t = 0; t <= entry.transactions.size(); ++t) {
        const Transaction& tx = t == 0 ? entry.block.miner_tx : entry.transactions[t - 1];
        // Taking the reference creates the entry even for a transaction without outputs, and it
        // stays valid while the other maps grow.
        std::vector<uint32_t>& list = indexes[{entry.height, t}];
        for (const auto& output : tx.vout) {
          if (const auto* key = std::get_if<KeyOutput>(&output.target)) {
            // The size before the push is the new output's index, so the first output of an amount
            // gets 0 and the second gets 1. Key and multisignature outputs count separately, which
            // lets one of each share an amount and an index.
            list.push_back(static_cast<uint32_t>(keys[output.amount].size()));
            keys[output.amount].push_back({entry.height, key, tx.unlock_time});
          } else {
            list.push_back(static_cast<uint32_t>(multisig[output.amount].size()));
            multisig[output.amount].push_back({entry.height, &output});
          }
        }
      }
    }
  }
};

// A point of the prime-order subgroup times the group order gives the identity, while a
// small-order part would survive the multiplication. Such a part would allow several images for
// one key, and a second spend would not be seen as a repeat. The identity is encoded as y = 1,
// hence a first byte of 1 followed by zeros.
bool inPrimeOrderSubgroup(const crypto::KeyImage& image) {
  crypto::PublicKey identity{};
  identity.data[0] = 1;
  return crypto::scalar_mult_public_key(image, crypto::GROUP_ORDER) == identity;
}

// The chain's walk: keys in order, each signature must match a later key.
bool multisignatureVerifies(const crypto::Hash& prefixHash, const MultisignatureOutput& output,
                            const std::vector<crypto::Signature>& signatures) {
  // The key position never moves back. With three keys and signatures by keys 0 and 2, the first
  // stops at 0, the second skips 1 and stops at 2. The same two in reverse order fail, because key
  // 0 has been passed. The walk does not compare the number of signatures with
  // required_signatures.
  size_t key = 0;
  for (const auto& signature : signatures) {
    while (key < output.keys.size() && !crypto::verify_signature(prefixHash, output.keys[key], signature)) ++key;
    if (key == output.keys.size()) return false;
    // Stepping past the matched key prevents the same signature from counting twice.
    ++key;
  }
  return true;
}

// Blocks made with these options need not meet their difficulty, so they suit tests of the derived
// state and not of the proof of work.
BlockOptions withoutProof() {
  BlockOptions options;
  options.searchNonce = false;
  return options;
}

// A file that cannot be opened gives an empty string rather than an error, so callers have to
// check for that.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncation matters where one path is reused: a shorter case must not keep the tail of a longer
// one before it.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

TEST(FixtureChains, ShapeAndBranches) {
  const TestChain& chain = fixture();
  ASSERT_EQ(40u, chain.blockCount());
  EXPECT_EQ(testCurrency(true).genesisBlockHash(), chain.block(0).id);

  bool ring3 = false, deposit = false, multisigSpend = false;
  for (const auto& entry : chain.blocks()) {
    for (const auto& tx : entry.transactions) {
      for (const auto& input : tx.vin) {
        // A key input has one offset per ring member, so the number of offsets is the ring size.
        if (const auto* key = std::get_if<KeyInput>(&input)) ring3 |= key->key_offsets.size() == 3;
        multisigSpend |= std::holds_alternative<MultisignatureInput>(input);
      }
      for (const auto& output : tx.vout) {
        const auto* multisig = std::get_if<MultisignatureOutput>(&output.target);
        // The minimum term tells a deposit from the plain multisignature output, whose term is 0.
        deposit |= multisig != nullptr && multisig->term >= testCurrency(true).depositMinTerm();
      }
    }
  }
  EXPECT_TRUE(ring3);
  EXPECT_TRUE(deposit);
  EXPECT_TRUE(multisigSpend);

  for (uint32_t forkAt : {28u, 37u}) {
    const TestChain& other = branch(forkAt);
    ASSERT_EQ(41u, other.blockCount());
    // A fork at 28 shares blocks 0 to 27, so block 27 must be equal and block 28 the first to
    // differ.
    EXPECT_EQ(chain.block(forkAt - 1).id, other.block(forkAt - 1).id) << forkAt;
    EXPECT_NE(chain.block(forkAt).id, other.block(forkAt).id) << forkAt;
    // Greater height alone does not make a chain win; the branches serve as switch targets because
    // their summed difficulty is higher.
    EXPECT_GT(other.tip().cumulativeDifficulty, chain.tip().cumulativeDifficulty) << forkAt;
  }
}

// Proof of work, version, timestamp spacing and the miner's pay for every
// block of the fixtures.
TEST(FixtureChains, EveryBlockMeetsItsDifficulty) {
  const Currency& currency = testCurrency(true);
  // Each branch starts at its fork height, as the blocks below it are already covered by the main
  // fixture. The first height must be at least 1, because the loop reads the block before.
  struct Range {
    const TestChain* chain;
    uint32_t first;
  } ranges[] = {{&fixture(), 1}, {&branch(28), 28}, {&branch(37), 37}};

  for (const auto& range : ranges) {
    const TestChain& chain = *range.chain;
    for (uint32_t h = range.first; h < chain.blockCount(); ++h) {
      const ChainBlock& entry = chain.block(h);
      EXPECT_EQ(chain.difficultyForHeight(h), entry.difficulty) << h;
      EXPECT_TRUE(TestChain::meetsDifficulty(entry.block, entry.difficulty)) << h;
      EXPECT_EQ(chain.majorVersionForHeight(h), entry.block.major_version) << h;
      // The fixed gap makes the difficulties reproducible, since the formula works from the
      // timestamps.
      EXPECT_EQ(chain.block(h - 1).block.timestamp + 120, entry.block.timestamp) << h;
      EXPECT_EQ(h, getBlockHeight(entry.block)) << h;
      EXPECT_EQ(h + currency.minedMoneyUnlockWindow(), entry.block.miner_tx.unlock_time) << h;

      std::vector<uint64_t> sizes;
      // The window is up to 100 blocks before h, without h itself: height 5 uses blocks 0 to 4.
      // The test on h keeps the unsigned subtraction from wrapping.
      for (uint32_t i = h > 100 ? h - 100 : 0; i < h; ++i) sizes.push_back(chain.block(i).cumulativeSize);
      std::sort(sizes.begin(), sizes.end());
      // An even count takes the mean of the two middle sizes, so 300 and 500 give 400. There is at
      // least one size here because h starts at 1 or higher.
      uint64_t medianSize = sizes.size() % 2 ? sizes[sizes.size() / 2]
                                             : (sizes[sizes.size() / 2 - 1] + sizes[sizes.size() / 2]) / 2;
      uint64_t reward = 0;
      int64_t emission = 0;
      // The reward depends on the coins that existed before this block, so the total is taken from
      // the block below. Fees go in as well, since the miner's outputs must add up to reward and
      // fees together.
      ASSERT_TRUE(currency.getBlockReward(medianSize, entry.cumulativeSize, chain.block(h - 1).alreadyGeneratedCoins,
                                          entry.feeSum, h, reward, emission));
      EXPECT_EQ(reward, totalOutputAmount(entry.block.miner_tx)) << h;
    }
  }
}

// The first blocks of a testnet chain: version 2 from block 1, version 3
// from block 3; difficulty 1 until the first V3 sample, then 100 while the
// sample holds at most 10 blocks, then the V3 formula over 120-second gaps.
TEST(FixtureChains, DifficultyAndVersionsOfTheFirstBlocks) {
  const TestChain& chain = fixture();
  const uint8_t versions[] = {1, 2, 2, 3, 3};
  for (uint32_t h = 0; h < 5; ++h) EXPECT_EQ(versions[h], chain.block(h).block.major_version) << h;

  const uint64_t difficulties[] = {1, 1, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 99};
  for (uint32_t h = 0; h < 13; ++h) EXPECT_EQ(difficulties[h], chain.block(h).difficulty) << h;
  // Two blocks of difficulty 1, ten of 100 (heights 2 to 11) and one of 99 add up to 1101.
  EXPECT_EQ(chain.block(12).cumulativeDifficulty, 1 + 1 + 10 * 100 + 99u);

  // The main network moves to version 2 one block later than the testnet. The chain holds no mined
  // blocks; the versions are asked for heights still to come.
  const TestChain mainChain(testCurrency(false));
  EXPECT_EQ(1, mainChain.majorVersionForHeight(1));
  EXPECT_EQ(2, mainChain.majorVersionForHeight(2));
  EXPECT_EQ(3, mainChain.majorVersionForHeight(3));
}

TEST(FixtureChains, EverySignatureVerifies) {
  const Currency& currency = testCurrency(true);
  for (const TestChain* chain : {&fixture(), &branch(28), &branch(37)}) {
    IndependentIndex index(*chain);
    // These sets start afresh for each chain. The branches share their early blocks with the
    // fixture, so a set kept across chains would report the shared spends as repeats.
    std::set<crypto::KeyImage> images;
    std::set<std::pair<uint64_t, uint32_t>> usedMultisig;
    size_t checked = 0;
    for (const auto& entry : chain->blocks()) {
      for (const auto& tx : entry.transactions) {
        const crypto::Hash prefixHash = getTransactionPrefixHash(tx);
        // There is one signature list per input, and the loop below uses i for both.
        ASSERT_EQ(tx.vin.size(), tx.signatures.size());
        // A deposit pays interest when it is spent, so the inputs are valued at this block's
        // height. What exceeds the outputs is the fee.
        EXPECT_GE(currency.inputAmountWithInterest(tx, entry.height), totalOutputAmount(tx));
        for (size_t i = 0; i < tx.vin.size(); ++i) {
          if (const auto* input = std::get_if<KeyInput>(&tx.vin[i])) {
            EXPECT_TRUE(images.insert(input->k_image).second) << "key image used twice";
            EXPECT_TRUE(inPrimeOrderSubgroup(input->k_image));
            std::vector<const crypto::PublicKey*> ring;
            // Offsets are stored as distances from the one before: 5, 2, 1 stand for the indexes
            // 5, 7, 8.
            for (uint32_t absolute : absoluteOutputIndexes(input->key_offsets)) {
              const auto& list = index.keys[input->amount];
              // An unknown amount gives an empty list through operator[], so this check must come
              // before the element is read.
              ASSERT_LT(absolute, list.size());
              ASSERT_LT(list[absolute].height, entry.height) << "ring member from a later block";
              // Spendable by the block that holds the input (height unlock, delta 1).
              EXPECT_LE(list[absolute].unlockTime, entry.height) << "locked ring member";
              // The keys must stay in offset order, because the ring signature has one part per
              // position.
              ring.push_back(&list[absolute].output->key);
            }
            EXPECT_TRUE(crypto::verify_ring_signature(prefixHash, input->k_image, ring.data(), ring.size(),
                                                      tx.signatures[i].data()));
            ++checked;
          } else {
            const auto& spend = std::get<MultisignatureInput>(tx.vin[i]);
            const auto& list = index.multisig[spend.amount];
            ASSERT_LT(spend.outputIndex, list.size());
            // Multisignature inputs carry no key image. The amount and index together name the
            // output, so meeting the pair again means a double spend.
            EXPECT_TRUE(usedMultisig.insert({spend.amount, spend.outputIndex}).second);
            const auto& output = std::get<MultisignatureOutput>(list[spend.outputIndex].second->target);
            EXPECT_EQ(output.required_signatures, spend.signatures);
            EXPECT_EQ(output.term, spend.term);
            // The 2-of-3 output of block 15 has term 0 and is spent in block 16: 15 + 0 <= 16.
            EXPECT_LE(list[spend.outputIndex].first + output.term, entry.height);
            EXPECT_TRUE(multisignatureVerifies(prefixHash, output, tx.signatures[i]));
            ++checked;
          }
        }
      }
    }
    // Guards against passing with nothing checked. The ring-3 spend, the one that funds the
    // deposit, and the multisignature and ring-2 spends lie in blocks 14 to 16, below both forks,
    // so each chain has at least these four.
    EXPECT_GE(checked, 4u);
  }
}

TEST(FixtureChains, OutputIndexesAreConsistent) {
  for (const TestChain* chain : {&fixture(), &branch(28)}) {
    IndependentIndex index(*chain);
    for (const auto& entry : chain->blocks()) {
      for (size_t t = 0; t <= entry.transactions.size(); ++t) {
        // The extra parentheses keep the macro from splitting its argument at the comma inside the
        // braces.
        EXPECT_EQ((index.indexes[{entry.height, t}]), entry.globalIndexes.at(t)) << entry.height << "/" << t;
      }
    }
    for (const auto& [amount, list] : chain->keyOutputs()) {
      ASSERT_EQ(index.keys[amount].size(), list.size()) << amount;
      for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(index.keys[amount][i].output->key, list[i].key);
    }
    for (const auto& owned : chain->ownedOutputs()) {
      ASSERT_LT(owned.globalIndex, index.keys[owned.amount].size());
      EXPECT_EQ(owned.key, index.keys[owned.amount][owned.globalIndex].output->key);
      crypto::PublicKey publicKey;
      // Deriving the public key from the stored secret proves that the kit can really spend the
      // output, not just that it recorded the right index.
      ASSERT_TRUE(crypto::secret_key_to_public_key(owned.secretKey, publicKey));
      EXPECT_EQ(owned.key, publicKey);
    }
    for (const auto& owned : chain->ownedMultisignatures()) {
      ASSERT_LT(owned.globalIndex, index.multisig[owned.amount].size());
      EXPECT_EQ(owned.output, std::get<MultisignatureOutput>(index.multisig[owned.amount][owned.globalIndex]
                                                                 .second->target));
    }
  }
  // The genesis output is not the kit's but is the first of its amount.
  EXPECT_EQ(0u, fixture().block(0).globalIndexes[0][0]);
  EXPECT_FALSE(fixture().ownedOutputs().empty());
  // The deposit and the 2-of-3 output, both from block 15. The latter was spent in block 16 and
  // still counts, because owned outputs stay listed after their spend.
  EXPECT_EQ(2u, fixture().ownedMultisignatures().size());
}

// Building, forking, saving and loading on a chain whose blocks skip the
// proof, so this runs quickly under the sanitizers.
TEST(TestChainKit, SpendForkSaveLoad) {
  TestChain chain(testCurrency(true), TestAccount::fromSeed(7));
  chain.mineBlocks(13, withoutProof());
  // A ring of three needs three unlocked outputs of one amount, here the miner outputs of 5000000.
  ASSERT_GE(chain.unlockedOutputCount(5000000), 3u);

  TransferOptions options;
  options.ringSize = 3;
  Transaction transfer = chain.makeTransfer(Destination{TestAccount::fromSeed(8).address, 1234567}, options);
  const auto* spentInput = std::get_if<KeyInput>(&transfer.vin.at(0));
  ASSERT_NE(nullptr, spentInput);
  EXPECT_EQ(3u, spentInput->key_offsets.size());
  // The transfer is not mined yet, but its input must already be gone from the spendable outputs.
  // Otherwise two transfers built for the same block could pick the same one.
  for (const auto& owned : chain.spendableOutputs()) EXPECT_NE(spentInput->k_image, owned.keyImage);
  chain.mineBlock({transfer}, withoutProof());
  chain.mineBlocks(2, withoutProof());

  size_t spent = 0;
  for (const auto& owned : chain.ownedOutputs()) spent += owned.spent ? 1 : 0;
  // One input of 5000000 covers the payment and the fee, so exactly one owned output is marked.
  EXPECT_EQ(1u, spent);
  uint64_t change = 5000000 - 1234567 - testCurrency(true).minimumFee();
  // The change, 3765433 less the fee, is looked up by its exact amount and must have come back as
  // a single output.
  EXPECT_EQ(1u, chain.spendableOutputs(change).size());

  const std::string path = ::testing::TempDir() + "kit_chain.bin";
  chain.save(path);
  TestChain loaded = TestChain::load(testCurrency(true), path);
  std::remove(path.c_str());
  ASSERT_EQ(chain.blockCount(), loaded.blockCount());
  for (uint32_t h = 0; h < chain.blockCount(); ++h) {
    EXPECT_EQ(chain.block(h).id, loaded.block(h).id);
    EXPECT_EQ(chain.block(h).cumulativeDifficulty, loaded.block(h).cumulativeDifficulty);
    EXPECT_EQ(chain.block(h).alreadyGeneratedCoins, loaded.block(h).alreadyGeneratedCoins);
  }
  // load is given no account, so equal key images and spent marks show that the owner's keys came
  // back along with the blocks.
  ASSERT_EQ(chain.ownedOutputs().size(), loaded.ownedOutputs().size());
  for (size_t i = 0; i < chain.ownedOutputs().size(); ++i) {
    EXPECT_EQ(chain.ownedOutputs()[i].keyImage, loaded.ownedOutputs()[i].keyImage);
    EXPECT_EQ(chain.ownedOutputs()[i].spent, loaded.ownedOutputs()[i].spent);
  }

  // The chain has 17 blocks by now. Forking at 14 keeps heights 0 to 13 and drops block 14 with
  // the transfer, so its input must be unspent again.
  TestChain early = chain.fork(14);
  EXPECT_EQ(14u, early.blockCount());
  EXPECT_EQ(chain.block(13).id, early.tip().id);
  for (const auto& owned : early.ownedOutputs()) EXPECT_FALSE(owned.spent);
  // The difference of three is the 5000000 miner output of each dropped block, 14, 15 and 16.
  EXPECT_EQ(chain.keyOutputs().at(5000000).size() - 3, early.keyOutputs().at(5000000).size());
}

// A changed prefix signed again verifies; a changed prefix alone does not.
TEST(TestChainKit, SignAgainAfterTampering) {
  TestChain chain = fixture().fork(40);
  TransferOptions options;
  options.ringSize = 3;
  Transaction transfer = chain.makeTransfer(Destination{TestAccount::fromSeed(2).address, 1000000}, options);
  // The unlock time is part of the signed prefix, so changing it alters the hash while the inputs,
  // and with them the ring and key image, stay the same.
  transfer.unlock_time = 50;
  const auto& input = std::get<KeyInput>(transfer.vin[0]);
  // The pointers lead into the chain's own key lists, so no block may be added while the ring is
  // in use.
  auto ringOf = [&](const KeyInput& key) {
    std::vector<const crypto::PublicKey*> ring;
    for (uint32_t i : absoluteOutputIndexes(key.key_offsets)) ring.push_back(&chain.keyOutputs().at(key.amount)[i].key);
    return ring;
  };
  auto ring = ringOf(input);
  EXPECT_FALSE(crypto::verify_ring_signature(getTransactionPrefixHash(transfer), input.k_image, ring.data(),
                                             ring.size(), transfer.signatures[0].data()));
  chain.sign(transfer);
  EXPECT_TRUE(crypto::verify_ring_signature(getTransactionPrefixHash(transfer), input.k_image, ring.data(),
                                            ring.size(), transfer.signatures[0].data()));
}

TEST(TestChainKit, SolveFindsANonce) {
  TestChain chain(testCurrency(false));
  // The nonce search is left out here so that solve has to do the work. At difficulty 8 about one
  // hash in eight passes, which keeps the search short.
  ChainBlock built = chain.buildBlock({}, withoutProof());
  ASSERT_TRUE(TestChain::solve(built.block, 8));
  EXPECT_TRUE(TestChain::meetsDifficulty(built.block, 8));
}

TEST(TestChainKit, LoadRefusesBadFiles) {
  const std::string good = readFile(fixturePath("testnet_chain40.bin"));
  // readFile returns an empty string for a missing fixture, and the cut and changed cases below
  // need real bytes to work on.
  ASSERT_FALSE(good.empty());
  std::string flipped = good;
  // XOR with a value other than zero is certain to change the byte.
  flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x5a);

  struct Case {
    const char* what;
    std::string bytes;
    bool testnet;
  } cases[] = {
      {"empty", "", true},
      {"cut in half", good.substr(0, good.size() / 2), true},
      {"one byte short", good.substr(0, good.size() - 1), true},
      {"a byte changed", flipped, true},
      {"other network", good, false},
      {"trailing bytes", good + "x", true},
  };
  const std::string path = ::testing::TempDir() + "kit_bad_chain.bin";
  for (const auto& c : cases) {
    writeFile(path, c.bytes);
    try {
      TestChain::load(testCurrency(c.testnet), path);
      ADD_FAILURE() << c.what << ": loaded";
    } catch (const std::runtime_error& e) {
      // rfind from position 0 tests for a prefix. A damaged file must be reported by the loader in
      // its own words; a different exception type would escape the catch and fail the test.
      EXPECT_EQ(0, std::string(e.what()).rfind("TestChain: ", 0)) << c.what << ": " << e.what();
    }
  }
  std::remove(path.c_str());
  // The file has just been removed, so this covers a path that does not exist.
  EXPECT_THROW(TestChain::load(testCurrency(true), path), std::runtime_error);
}

// Filler blocks carry a long run cheaply: the fixture's deposit becomes
// spendable exactly when the chain holds its block height plus its term.
TEST(TestChainKit, FillerBlocksReachTheDepositTerm) {
  TestChain chain = fixture().fork(40);
  std::vector<OwnedMultisignature> deposits;
  for (const auto& owned : chain.ownedMultisignatures()) {
    // The plain multisignature output has term 0 and is skipped, leaving the deposit.
    if (owned.output.term != 0) deposits.push_back(owned);
  }
  ASSERT_EQ(1u, deposits.size());
  const OwnedMultisignature deposit = deposits[0];
  // A block added now gets the current block count as its height, so the count must reach the
  // deposit's height plus its term before the next block may spend it.
  const uint32_t unlockCount = deposit.location.height + deposit.output.term;

  BlockOptions filler = withoutProof();
  filler.fillerMinerTransaction = true;
  // Stops one block short to test the boundary from below. The term must reach past the 40 blocks
  // already there, or the unsigned subtraction would wrap.
  chain.mineBlocks(unlockCount - 1 - chain.blockCount(), filler);
  EXPECT_TRUE(chain.spendableMultisignatures().empty());
  chain.mineBlock({}, filler);
  ASSERT_EQ(unlockCount, chain.blockCount());
  ASSERT_EQ(1u, chain.spendableMultisignatures().size());
  EXPECT_EQ(deposit.globalIndex, chain.spendableMultisignatures()[0].globalIndex);
  EXPECT_EQ(fixture().ownedOutputs().size(), chain.ownedOutputs().size());  // fillers pay someone else
  EXPECT_EQ(1u, chain.nextDifficulty());

  const Currency& currency = testCurrency(true);
  Transaction withdrawal = chain.makeTransaction({}, chain.spendableMultisignatures(), TransferOptions());
  ASSERT_EQ(1u, withdrawal.vout.size());
  // blockCount() is the height of the block that will hold the withdrawal, so the interest matches
  // the one computed from spent.height further down.
  EXPECT_EQ(deposit.amount + currency.interestForTerm(deposit.amount, deposit.output.term, chain.blockCount()) -
                currency.minimumFee(),
            withdrawal.vout[0].amount);
  EXPECT_TRUE(multisignatureVerifies(getTransactionPrefixHash(withdrawal), deposit.output, withdrawal.signatures[0]));
  const ChainBlock& spent = chain.mineBlock({withdrawal}, withoutProof());
  // New coins come from two sources: the interest paid out by the withdrawal, and the miner's
  // outputs less the fees. Fees are coins that already existed and must not be counted again.
  EXPECT_EQ(currency.interestForTerm(deposit.amount, deposit.output.term, spent.height) +
                chain.block(spent.height - 1).alreadyGeneratedCoins +
                (totalOutputAmount(spent.block.miner_tx) - spent.feeSum),
            spent.alreadyGeneratedCoins);
}
