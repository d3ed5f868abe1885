// A builder of real test chains: blocks mined against the real currency rules
// (versions by height, 120-second timestamps, the difficulty the chain will
// demand, a nonce search until the proof-of-work hash meets it) and
// transactions signed with real keys (ring spends of the kit's own outputs,
// deposits and their multisignature spends).
//
// The chain's derived state (global output indexes per amount, the kit's own
// outputs, difficulties, generated coins) is always recomputed from the
// blocks, so a chain that is forked, saved and loaded, or extended by hand,
// agrees with what a node would compute. Proof of work is slow under the
// sanitizers: mine a chain once (Release) and load it from a file.
//
// Timestamps run 120 s apart from the genesis time, so a chain of more than
// (now - genesis time + 7200) / 120 blocks lies in the future for a node that
// reads the real clock; long runs need a chain whose clock a test can set.
//
// Nothing here validates: a block that is appended is taken as it is, so
// tests can build invalid chains on purpose. Failures throw
// std::runtime_error with a message saying what was wrong.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "currency/core_types.h"
#include "currency/currency.h"

namespace qova_test {

// The currency of the network (testnet or main) with a logger that drops
// everything; built once per process.
const cn::Currency& testCurrency(bool testnet = true);

// Keys of a wallet the kit can spend from. fromSeed gives the same keys every
// run, so a saved chain can name its owner.
struct TestAccount {
  crypto::SecretKey spendSecretKey{};
  crypto::SecretKey viewSecretKey{};
  cn::AccountPublicAddress address;

  static TestAccount fromSeed(uint64_t seed);
  static TestAccount fromSecrets(const crypto::SecretKey& spend, const crypto::SecretKey& view);
};

// Where a main-chain output sits: its block, the transaction's position in
// the block (0 is the miner transaction) and the output's position.
struct OutputLocation {
  uint32_t height = 0;
  uint16_t transactionIndex = 0;
  uint16_t outputIndex = 0;
  crypto::Hash transactionHash{};
  uint64_t unlockTime = 0;
};

// One key output of the chain, as the chain numbers it.
struct KeyOutputRecord {
  OutputLocation location;
  crypto::PublicKey key{};
};

// One multisignature output of the chain; `used` once an input spends it.
struct MultisignatureOutputRecord {
  OutputLocation location;
  cn::MultisignatureOutput output;
  bool used = false;
};

// A key output that belongs to the kit's account.
struct OwnedOutput {
  uint64_t amount = 0;
  uint32_t globalIndex = 0;
  OutputLocation location;
  crypto::PublicKey key{};
  crypto::SecretKey secretKey{};
  crypto::KeyImage keyImage{};
  bool spent = false;  // a main-chain input carries its key image
};

// A multisignature output (a deposit when term > 0) whose keys the kit holds.
struct OwnedMultisignature {
  uint64_t amount = 0;
  uint32_t globalIndex = 0;
  OutputLocation location;
  cn::MultisignatureOutput output;
  std::vector<crypto::SecretKey> secretKeys;  // one per key, in key order
  bool spent = false;
};

// A block with its transactions and what the chain derives for it.
struct ChainBlock {
  cn::Block block;
  std::vector<cn::Transaction> transactions;  // in tx_hashes order
  crypto::Hash id{};
  uint32_t height = 0;
  uint64_t difficulty = 0;
  uint64_t cumulativeDifficulty = 0;
  uint64_t cumulativeSize = 0;  // miner transaction plus transactions, blob sizes
  uint64_t alreadyGeneratedCoins = 0;
  uint64_t feeSum = 0;
  // Global index of every output, miner transaction first, then the
  // transactions in block order.
  std::vector<std::vector<uint32_t>> globalIndexes;
};

struct Destination {
  cn::AccountPublicAddress address;
  uint64_t amount = 0;
};

// A multisignature output to the kit's own account; term 0 is a plain one.
struct DepositRequest {
  uint64_t amount = 0;
  uint32_t term = 0;
  uint8_t keyCount = 1;
  uint8_t requiredSignatures = 1;
};

struct TransferOptions {
  size_t ringSize = 1;  // members of each key input, the real one included
  uint64_t fee = 0;     // 0: the currency's minimum fee
  std::vector<Destination> destinations;
  std::vector<DepositRequest> deposits;
  bool splitChange = false;  // change as decimal denominations, not one output
  uint64_t unlockTime = 0;
  uint8_t version = 0;  // 0: 2 when multisignature inputs or outputs occur, else 1
  // Receives the transaction's secret key, for tests of transaction proofs.
  crypto::SecretKey* transactionSecretKey = nullptr;
};

struct BlockOptions {
  uint64_t timestamp = 0;           // 0: previous + the difficulty target
  int majorVersion = -1;            // -1: the version for the height
  bool searchNonce = true;          // false: nonce 0, for blocks that skip the proof
  size_t minerOutputs = 16;         // the reward split into at most this many outputs
  const cn::AccountPublicAddress* minerAddress = nullptr;  // null: the kit's account
  // Filler blocks for long runs (deposit terms): the miner transaction keeps
  // one fixed key pair and pays an address outside the kit, so a block costs
  // no key derivation. Takes no transactions; minerAddress is ignored.
  bool fillerMinerTransaction = false;
};

class TestChain {
 public:
  // A chain holding the currency's genesis block; the currency must outlive it.
  explicit TestChain(const cn::Currency& currency, const TestAccount& account = TestAccount::fromSeed(1));

  const cn::Currency& currency() const { return *m_currency; }
  const TestAccount& account() const { return m_account; }

  uint32_t blockCount() const { return static_cast<uint32_t>(m_blocks.size()); }
  const std::vector<ChainBlock>& blocks() const { return m_blocks; }
  const ChainBlock& block(uint32_t height) const { return m_blocks.at(height); }
  const ChainBlock& tip() const { return m_blocks.back(); }

  // The major version a block at the height must carry.
  uint8_t majorVersionForHeight(uint32_t height) const;
  // The difficulty the next block must meet, taken over the same blocks as
  // the chain takes them.
  uint64_t nextDifficulty() const;
  uint64_t difficultyForHeight(uint32_t height) const;  // of a stored block

  // The next block over these transactions, not appended. Its miner
  // transaction pays the reward plus the fees of `transactions`.
  ChainBlock buildBlock(const std::vector<cn::Transaction>& transactions = {},
                        const BlockOptions& options = BlockOptions()) const;
  // Appends a block as it is (nothing is checked but the parent) and records
  // its outputs, spends and the kit's own outputs. The transactions must be
  // those of block.tx_hashes, in order.
  const ChainBlock& append(const cn::Block& block, const std::vector<cn::Transaction>& transactions);
  const ChainBlock& mineBlock(const std::vector<cn::Transaction>& transactions = {},
                              const BlockOptions& options = BlockOptions());
  void mineBlocks(size_t count, const BlockOptions& options = BlockOptions());

  // Raises the nonce from its current value until the proof-of-work hash
  // meets the difficulty; false when no nonce does (practically never).
  static bool solve(cn::Block& block, uint64_t difficulty);
  static bool meetsDifficulty(const cn::Block& block, uint64_t difficulty);

  // A copy of the first `count` blocks, to build a competing branch on.
  TestChain fork(uint32_t count) const;

  // --- Outputs -------------------------------------------------------------
  const std::map<uint64_t, std::vector<KeyOutputRecord>>& keyOutputs() const { return m_keyOutputs; }
  const std::map<uint64_t, std::vector<MultisignatureOutputRecord>>& multisignatureOutputs() const {
    return m_multisignatureOutputs;
  }
  const std::vector<OwnedOutput>& ownedOutputs() const { return m_ownedOutputs; }
  const std::vector<OwnedMultisignature>& ownedMultisignatures() const { return m_ownedMultisignatures; }

  // Whether an output with this unlock time may be spent in the next block.
  bool isUnlockedForNextBlock(uint64_t unlockTime) const;
  // Unspent owned outputs, unlocked for the next block and not yet used by a
  // transaction this kit made; smallest amount first when amount is 0.
  std::vector<OwnedOutput> spendableOutputs(uint64_t amount = 0) const;
  // Unspent owned multisignature outputs whose deposit term has passed.
  std::vector<OwnedMultisignature> spendableMultisignatures() const;
  // Number of outputs of the amount that could serve as ring members now.
  size_t unlockedOutputCount(uint64_t amount) const;

  // --- Transactions --------------------------------------------------------
  // Spends `inputs` (owned key outputs) and `multisignatureInputs` (owned
  // multisignature outputs, signed with their first required keys), pays the
  // destinations and the deposits, returns the rest less the fee to the kit.
  // Each key input gets a ring of unlocked outputs of its amount, spread over
  // the chain. Throws when the amounts do not add up or a ring cannot be
  // filled. The inputs are then reserved: spendableOutputs skips them.
  cn::Transaction makeTransaction(const std::vector<OwnedOutput>& inputs,
                                  const std::vector<OwnedMultisignature>& multisignatureInputs,
                                  const TransferOptions& options = TransferOptions());
  // Picks unspent outputs worth at least amount + fee and spends them.
  cn::Transaction makeTransfer(const Destination& destination, const TransferOptions& options = TransferOptions());

  // Signs every input again after a test changed the prefix: key inputs of
  // owned key images over the ring their offsets name, multisignature inputs
  // of owned outputs with their first required keys. Throws when an input
  // is not the kit's or a ring member does not exist.
  void sign(cn::Transaction& transaction) const;
  // The same for the kit's own inputs only; any other input gets zero
  // signatures, one per ring member or required signature (placeholders
  // that verify against nothing), for transactions that name outputs the
  // chain does not have or the kit does not own.
  void signOwnInputs(cn::Transaction& transaction) const;
  // Signatures over the transaction's prefix hash by the keys at the given
  // positions of the owned multisignature output its input `inputIndex` names.
  std::vector<crypto::Signature> multisignatureSignatures(const cn::Transaction& transaction, size_t inputIndex,
                                                          const std::vector<size_t>& keyPositions) const;

  // --- Files ---------------------------------------------------------------
  // The blocks and transactions as binary blobs, with the account's keys.
  void save(const std::string& path) const;
  // Throws on a file that is not a chain of this currency, is cut short, or
  // whose blocks do not link up.
  static TestChain load(const cn::Currency& currency, const std::string& path);

 private:
  struct Member {
    uint32_t globalIndex;
    crypto::PublicKey key;
  };

  // Records the kit's own outputs of a transaction whose outputs got `indexes`.
  void scanTransaction(const cn::Transaction& transaction, const OutputLocation& base,
                       const std::vector<uint32_t>& indexes);
  std::vector<Member> chooseRing(uint64_t amount, uint32_t realIndex, size_t ringSize) const;
  void signKeyInput(cn::Transaction& transaction, const crypto::Hash& prefixHash, size_t inputIndex) const;
  void signInputs(cn::Transaction& transaction, bool othersAllowed) const;
  const OwnedMultisignature* findOwnedMultisignature(uint64_t amount, uint32_t globalIndex) const;
  std::vector<uint64_t> lastBlockSizes(size_t count) const;
  cn::Transaction fillerMinerTransaction(uint32_t height, uint64_t medianSize, uint64_t transactionsSize) const;

  const cn::Currency* m_currency;
  TestAccount m_account;
  std::vector<ChainBlock> m_blocks;
  std::map<uint64_t, std::vector<KeyOutputRecord>> m_keyOutputs;
  std::map<uint64_t, std::vector<MultisignatureOutputRecord>> m_multisignatureOutputs;
  std::vector<OwnedOutput> m_ownedOutputs;
  std::vector<OwnedMultisignature> m_ownedMultisignatures;
  std::set<crypto::KeyImage> m_spentKeyImages;
  std::set<crypto::KeyImage> m_reservedKeyImages;
  std::set<std::pair<uint64_t, uint32_t>> m_reservedMultisignatures;
  mutable cn::Transaction m_fillerTemplate;  // built on first use
  crypto::PublicKey m_lastForeignTransactionKey{};  // pays no output of the kit
};

// The fixture chains that make_fixture writes under tests/support/data:
// "testnet_chain40.bin" (40 blocks with a ring-3 spend, a deposit, a 2-of-3
// multisignature output and its spend, and at height 30 a ring-3 spend), and
// branches of it for reorganisation tests:
// - "testnet_branch_fork28.bin": the first 28 blocks, then 13 others;
// - "testnet_branch_fork28_spend30.bin": the same, but carrying the
//   original block-30 spend at height 30;
// - "testnet_branch_fork37.bin": the first 37 blocks, then 4 others;
// - "testnet_branch_fork37_bad39.bin": the same, but block 39 pays its
//   miner one unit too much;
// - "testnet_branch_fork37_tx38.bin": the same, but with a transfer of its
//   own at height 38;
// - "testnet_branch_fork37_timelock.bin": 5 blocks after the first 37;
//   block 38 spends an output of block 37 time-locked until an hour after
//   a node reading the original tip's time + 600 s may spend it;
// - "testnet_branch_fork37_timelock_busy38.bin": that branch with a block
//   38 that first makes a transfer (payment id, deposit, 2-of-2
//   multisignature output) and then spends the time-locked output, mined
//   on to 42 blocks;
// - "testnet_branch_fork37_long.bin": 5 blocks after the first 37;
// - "testnet_branch_fork37_spends_own38.bin": 4 blocks after the first 37,
//   block 38 holding a transfer and a spend of its output.
// Block 40 for a node holding the 40 blocks: "testnet_chain41.bin" is the
// honest one, a transfer paying the kit a key output of 1234567 units and a
// 1-of-1 multisignature output of 7654321 units. The others are solved
// attacks: "testnet_block40_spends_own_output.bin" and
// "testnet_block40_spends_own_multisignature.bin" put that transfer before
// a spend of one of its outputs; "testnet_block40_spends_own_coinbase.bin"
// spends its own miner output; "testnet_block40_miner_deposit_term1.bin",
// "..._long_term.bin" (264001 blocks) and "..._small.bin" (999999 units)
// lock miner money in deposits outside the limits;
// "testnet_block40_merge_mining_tag.bin" carries a merge-mining tag, as do
// blocks 1 and 2 of "testnet_merge_mining_tags.bin".
// - "testnet_chain_easy.bin": blocks 720 s apart until the difficulty the
//   chain demands is 1; blocks 120 s apart on top of it need no nonce search.
std::string fixturePath(const std::string& fileName);

// Appends nonce fields to the extra until the transaction's blob has at
// least blobSize bytes (at most a field more); sign it again afterwards.
void padExtra(cn::Transaction& transaction, size_t blobSize);

}  // namespace qova_test
