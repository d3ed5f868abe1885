/*
 * Keeps a block chain in memory for tests, together with the outputs and secrets of one account,
 * so that blocks can be mined and real signed transactions built on top of it. Blocks enter
 * through append, whether they come from the constructor, mineBlock, fork or load; it recomputes
 * sizes, difficulty and coin supply, then updates the output lists and the account's holdings.
 * makeTransaction spends those holdings and reserves them, and append turns a reservation into a
 * spent mark once the transaction is in a block. A saved file holds just blocks and secrets,
 * because replaying them through append restores the rest.
 */
#include "test_chain.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "currency/format_utils.h"
#include "currency/transaction_checks.h"
#include "currency/transaction_extra.h"
#include "logging/logger_group.h"

namespace qova_test {

using namespace cn;

namespace {

const char CHAIN_FILE_MAGIC[] = "qova-test-chain";
constexpr uint32_t CHAIN_FILE_VERSION = 1;

// Marked noreturn so that callers can use it as a dead end: code after a failed check may rely on
// the check having passed.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error("TestChain: " + message); }

// Takes the values by copy because sorting reorders them. An even count averages the two middle
// values with integer division, so {40, 10, 25, 20} gives (20 + 25) / 2 = 22. No values give 0,
// which is what the genesis block gets.
uint64_t median(std::vector<uint64_t> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  if (values.size() % 2 == 1) return values[middle];
  return (values[middle - 1] + values[middle]) / 2;
}

// The secret of key `keyIndex` of multisignature output `outputIndex`: key 0
// is the usual one-time key, the others come from a hash only the owner can
// form (view-key derivation plus spend secret).
crypto::SecretKey multisignatureSecret(const crypto::KeyDerivation& derivation, uint64_t outputIndex,
                                       uint8_t keyIndex, const crypto::SecretKey& spendSecret) {
  crypto::SecretKey secret;
  if (keyIndex == 0) {
    crypto::derive_secret_key(derivation, outputIndex, spendSecret, secret);
    return secret;
  }
  // The hashed layout is the derivation at 0, the output index at 32 in little-endian order, the
  // key index at 40 and the spend secret at 41, 73 bytes together. makeTransaction and
  // scanTransaction both come here, so a changed layout would also stop a saved chain from
  // recognising its own deposits.
  uint8_t buffer[32 + 8 + 1 + 32];
  std::memcpy(buffer, derivation.data, 32);
  for (int i = 0; i < 8; ++i) buffer[32 + i] = static_cast<uint8_t>(outputIndex >> (8 * i));
  buffer[40] = keyIndex;
  std::memcpy(buffer + 41, spendSecret.data, 32);
  crypto::hash_to_scalar(buffer, sizeof(buffer), secret);
  return secret;
}

crypto::PublicKey publicOf(const crypto::SecretKey& secret) {
  crypto::PublicKey key;
  if (!crypto::secret_key_to_public_key(secret, key)) fail("secret key is not reduced");
  return key;
}

// Expects ascending indexes: {3, 7, 12} becomes {3, 4, 5}. With a descending pair the unsigned
// subtraction would wrap, which is why chooseRing sorts its result first.
std::vector<uint32_t> toRelative(const std::vector<uint32_t>& absolute) {
  std::vector<uint32_t> relative(absolute.size());
  for (size_t i = 0; i < absolute.size(); ++i) relative[i] = i == 0 ? absolute[0] : absolute[i] - absolute[i - 1];
  return relative;
}

crypto::Hash prefixHashOf(const Transaction& transaction) {
  crypto::Hash hash;
  if (!getTransactionPrefixHash(transaction, hash)) fail("transaction prefix does not serialize");
  return hash;
}

// Turns the serializer's failure value into an exception, so that it can't slip into the size sums
// of buildBlock and append as if it were a length.
uint64_t blobSize(const Transaction& transaction) {
  size_t size = serializedSize(transaction);
  if (size == SERIALIZATION_FAILED_SIZE) fail("transaction does not serialize");
  return size;
}

// What a transaction leaves to the miner at the height (deposit interest
// counts as input).
uint64_t feeOf(const Currency& currency, const Transaction& transaction, uint32_t height) {
  uint64_t in = currency.inputAmountWithInterest(transaction, height);
  uint64_t out = totalOutputAmount(transaction);
  // Outputs above the inputs count as a fee of 0; a plain unsigned subtraction would wrap to a
  // huge fee and inflate the reward.
  return in > out ? in - out : 0;
}

// On-disk form of a chain: the owner's secrets and every block as blobs.
struct FileBlock {
  std::string block;
  std::vector<std::string> transactions;

  // The same method serves writing in save and reading in load, so the order of these calls is
  // part of the file format.
  void serialize(ISerializer& s) {
    s(block, "block");
    s(transactions, "transactions");
  }
};

// Heights, global indexes and difficulties are not stored, since append derives them again. A
// change to the fields or their order needs a new CHAIN_FILE_VERSION, which load compares before
// it uses the blocks.
struct ChainFile {
  std::string magic;
  uint32_t formatVersion = 0;
  bool testnet = false;
  crypto::SecretKey spendSecretKey{};
  crypto::SecretKey viewSecretKey{};
  std::vector<FileBlock> blocks;

  void serialize(ISerializer& s) {
    s(magic, "magic");
    s(formatVersion, "format_version");
    s(testnet, "testnet");
    s(spendSecretKey, "spend_secret_key");
    s(viewSecretKey, "view_secret_key");
    s(blocks, "blocks");
  }
};

template <typename T>
std::string toBlobString(const T& value) {
  BinaryArray blob;
  if (!toBinaryArray(value, blob)) fail("value does not serialize");
  return std::string(blob.begin(), blob.end());
}

}  // namespace

const Currency& testCurrency(bool testnet) {
  // Declared before the currencies built with it, so it is constructed first and destroyed last.
  // The currencies are static too, which keeps valid the pointer that a TestChain holds to one of
  // them.
  static logging::LoggerGroup silent(logging::FATAL);
  static const Currency testnetCurrency = CurrencyBuilder(silent).testnet(true).currency();
  static const Currency mainCurrency = CurrencyBuilder(silent).testnet(false).currency();
  return testnet ? testnetCurrency : mainCurrency;
}

// The same seed gives the same account on each run. Nine prefix bytes and the low seven bytes of
// the seed fill the 16 bytes hashed into the spend secret, and the view secret is a hash of the
// spend secret.
TestAccount TestAccount::fromSeed(uint64_t seed) {
  uint8_t material[16] = {'q', 'o', 'v', 'a', '-', 't', 'e', 's', 't'};
  for (int i = 0; i < 7; ++i) material[9 + i] = static_cast<uint8_t>(seed >> (8 * i));
  crypto::SecretKey spend;
  crypto::SecretKey view;
  crypto::hash_to_scalar(material, sizeof(material), spend);
  crypto::hash_to_scalar(spend.data, sizeof(spend.data), view);
  return fromSecrets(spend, view);
}

// Both public keys are computed from the secrets, so the address can't disagree with them. A
// secret that is not reduced throws.
TestAccount TestAccount::fromSecrets(const crypto::SecretKey& spend, const crypto::SecretKey& view) {
  TestAccount account;
  account.spendSecretKey = spend;
  account.viewSecretKey = view;
  account.address.m_spend_public_key = publicOf(spend);
  account.address.m_view_public_key = publicOf(view);
  return account;
}

// Reaches at least blobSize, not exactly that size. With 300 bytes missing, the first round adds
// 255 filler bytes plus tag and length, 257 in total; the second sees 43 missing and adds 45,
// ending 2 over, or slightly more if the length prefix of extra grows. The extra field is part of
// the signed prefix, so a transaction padded after signing has to be signed again.
void padExtra(Transaction& transaction, size_t blobSize) {
  while (serializedSize(transaction) < blobSize) {
    const size_t missing = blobSize - serializedSize(transaction);
    // The length has to fit the single byte written below, hence the cap of 255.
    const size_t length = std::min<size_t>(255, std::max<size_t>(1, missing));
    transaction.extra.push_back(TX_EXTRA_NONCE);
    transaction.extra.push_back(static_cast<uint8_t>(length));
    transaction.extra.insert(transaction.extra.end(), length, 'x');
  }
}

std::string fixturePath(const std::string& fileName) { return std::string(QOVA_CHAIN_FIXTURE_DIR) + "/" + fileName; }

// Keeps a pointer to the currency, which must outlive the chain. Appending the genesis block here
// means that the other methods can count on a tip.
TestChain::TestChain(const Currency& currency, const TestAccount& account) : m_currency(&currency), m_account(account) {
  append(currency.genesisBlock(), {});
}

// The comparison is strict: with an upgrade height of 100 for version 2, block 100 is still
// version 1 and block 101 is the first of version 2. Version 3 is tested first because a height
// past its upgrade can be past the earlier one too.
uint8_t TestChain::majorVersionForHeight(uint32_t height) const {
  if (height > m_currency->upgradeHeight(3)) return 3;
  if (height > m_currency->upgradeHeight(2)) return 2;
  return 1;
}

uint64_t TestChain::nextDifficulty() const { return difficultyForHeight(blockCount()); }

// The difficulty of the block at `height` over the blocks below it: the
// window follows that block's version, the formula the version after it,
// and block 0 never enters the sample.
uint64_t TestChain::difficultyForHeight(uint32_t height) const {
  // A height equal to the block count is allowed, because that is the next block, which needs just
  // the blocks below it.
  if (height > m_blocks.size()) fail("no blocks below height " + std::to_string(height));
  size_t window = m_currency->difficultyBlocksCountByBlockVersion(majorVersionForHeight(height));
  // The window is cut to the blocks that exist. Height 100 with a window of 30 samples blocks 70
  // to 99; height 5 with the same window starts at 0, is moved to 1 and samples blocks 1 to 4.
  // Heights 0 and 1 pass empty samples.
  size_t first = height - std::min<size_t>(window, height);
  if (first == 0) first = 1;
  std::vector<uint64_t> timestamps;
  std::vector<uint64_t> cumulativeDifficulties;
  for (size_t i = first; i < height; ++i) {
    timestamps.push_back(m_blocks[i].block.timestamp);
    cumulativeDifficulties.push_back(m_blocks[i].cumulativeDifficulty);
  }
  // If version 3 has upgrade height 500, block 500 still takes its window from the older version
  // but already uses the V3 formula, since block 501 is version 3.
  if (majorVersionForHeight(height + 1) < 3) {
    return m_currency->computeDifficulty(timestamps, cumulativeDifficulties);
  }
  return m_currency->computeDifficultyV3(timestamps, cumulativeDifficulties);
}

// Oldest first, and fewer than count when the chain is shorter. append calls this before it stores
// the new block, so a block's own size doesn't enter the median its reward is based on.
std::vector<uint64_t> TestChain::lastBlockSizes(size_t count) const {
  std::vector<uint64_t> sizes;
  size_t first = m_blocks.size() - std::min(count, m_blocks.size());
  for (size_t i = first; i < m_blocks.size(); ++i) sizes.push_back(m_blocks[i].cumulativeSize);
  return sizes;
}

// Leaves the chain's blocks unchanged, so a test can alter the result before handing it to append.
// The cumulative fields of the result are not filled in; append works them out for its own entry.
ChainBlock TestChain::buildBlock(const std::vector<Transaction>& transactions, const BlockOptions& options) const {
  const uint32_t height = blockCount();
  ChainBlock result;
  result.height = height;
  Block& block = result.block;
  // A negative majorVersion means the version due at this height, and a timestamp of 0 means one
  // target interval after the tip, so a literal timestamp of 0 can't be requested.
  block.major_version = options.majorVersion >= 0 ? static_cast<uint8_t>(options.majorVersion)
                                                  : majorVersionForHeight(height);
  block.minor_version = 0;
  block.timestamp = options.timestamp != 0 ? options.timestamp : tip().block.timestamp + m_currency->difficultyTarget();
  block.prev_id = tip().id;
  block.nonce = 0;

  uint64_t fees = 0;
  uint64_t transactionsSize = 0;
  for (const auto& transaction : transactions) {
    // Hashes are listed in the order of the transactions, which append compares position by
    // position.
    block.tx_hashes.push_back(getObjectHash(transaction));
    fees += feeOf(*m_currency, transaction, height);
    transactionsSize += blobSize(transaction);
  }
  result.transactions = transactions;

  // The reward depends on the block's size, which includes the miner
  // transaction itself: repeat until its size settles.
  const AccountPublicAddress& address = options.minerAddress != nullptr ? *options.minerAddress : m_account.address;
  const uint64_t medianSize = median(lastBlockSizes(m_currency->rewardBlocksWindow()));
  uint64_t minerSize = 0;
  if (options.fillerMinerTransaction) {
    // The filler miner transaction is built with a fee of 0, so fees of other transactions would
    // be lost.
    if (!transactions.empty()) fail("filler blocks take no transactions");
    block.miner_tx = fillerMinerTransaction(height, medianSize, transactionsSize);
  }
  // The first round assumes a miner size of 0. If it yields 90 bytes, the second builds with 90
  // and the loop ends if the size is 90 again; then the reward matches the final size. After eight
  // builds without agreement it gives up. Filler blocks skip the loop because their transaction is
  // already complete.
  for (int attempt = 0; !options.fillerMinerTransaction; ++attempt) {
    if (attempt == 8) fail("miner transaction size does not settle");
    if (!m_currency->constructMinerTx(height, medianSize, tip().alreadyGeneratedCoins, transactionsSize + minerSize,
                                      fees, address, block.miner_tx, BinaryArray(), options.minerOutputs)) {
      fail("constructMinerTx refused height " + std::to_string(height));
    }
    uint64_t size = blobSize(block.miner_tx);
    if (size == minerSize) break;
    minerSize = size;
  }

  result.difficulty = nextDifficulty();
  // The nonce search has to come before the id is taken, since the nonce is part of the hashed
  // block. Without searchNonce the nonce stays 0 and the block may miss its difficulty; append
  // accepts it all the same.
  if (options.searchNonce && !solve(block, result.difficulty)) fail("no nonce meets the difficulty");
  result.id = getBlockHash(block);
  return result;
}

// Constructs a miner transaction once and then reuses it with a new height, unlock time and
// amount. The copies share one transaction key, which lets scanTransaction skip the key derivation
// for a run of filler blocks.
Transaction TestChain::fillerMinerTransaction(uint32_t height, uint64_t medianSize, uint64_t transactionsSize) const {
  if (m_fillerTemplate.vout.empty()) {
    const TestAccount outsider = TestAccount::fromSeed(0xf111e7);
    if (!m_currency->constructMinerTx(height, medianSize, tip().alreadyGeneratedCoins, transactionsSize, 0,
                                      outsider.address, m_fillerTemplate, BinaryArray(), 1)) {
      fail("constructMinerTx refused height " + std::to_string(height));
    }
  }
  Transaction tx = m_fillerTemplate;
  // The height in the input has to be replaced for each block; it also gives the copies different
  // hashes.
  tx.vin = {BaseInput{height}};
  tx.unlock_time = height + m_currency->minedMoneyUnlockWindow();
  uint64_t size = 0;
  // The same settling as in buildBlock: the reward depends on the size, and a different amount can
  // change the encoded size. The transaction is returned once the size used for the reward equals
  // its real size.
  for (int attempt = 0;; ++attempt) {
    if (attempt == 8) fail("miner transaction size does not settle");
    uint64_t reward = 0;
    int64_t emissionChange = 0;
    if (!m_currency->getBlockReward(medianSize, transactionsSize + size, tip().alreadyGeneratedCoins, 0, height,
                                    reward, emissionChange)) {
      fail("no reward for a filler block at height " + std::to_string(height));
    }
    tx.vout[0].amount = reward;
    uint64_t newSize = blobSize(tx);
    if (newSize == size) return tx;
    size = newSize;
  }
}

// Searches upwards from the nonce already in the block and leaves the winning one there. The limit
// is tested before the increment, so UINT32_MAX is tried as well and the nonce doesn't wrap into
// an endless loop. One hash context serves the whole search.
bool TestChain::solve(Block& block, uint64_t difficulty) {
  crypto::SlowHashContext context;
  for (;;) {
    crypto::Hash hash;
    if (getBlockPowHash(context, block, hash) && hashMeetsDifficulty(hash, difficulty)) return true;
    if (block.nonce == UINT32_MAX) return false;
    ++block.nonce;
  }
}

// Tests the block with the nonce it has, without changing it.
bool TestChain::meetsDifficulty(const Block& block, uint64_t difficulty) {
  crypto::SlowHashContext context;
  crypto::Hash hash;
  return getBlockPowHash(context, block, hash) && hashMeetsDifficulty(hash, difficulty);
}

// Only the block and its transactions are passed on; append computes the id and difficulty anew,
// so mined and loaded blocks get their entries the same way.
const ChainBlock& TestChain::mineBlock(const std::vector<Transaction>& transactions, const BlockOptions& options) {
  ChainBlock built = buildBlock(transactions, options);
  return append(built.block, built.transactions);
}

// The options apply to each block, so a fixed timestamp would be repeated in all of them.
void TestChain::mineBlocks(size_t count, const BlockOptions& options) {
  for (size_t i = 0; i < count; ++i) mineBlock({}, options);
}

// Checks the link and the transaction hashes, but not proof of work, signatures, timestamps or
// double spends, so a chain can hold blocks that a node would refuse. These checks and the sums
// that can throw come before the first change to the chain's records.
const ChainBlock& TestChain::append(const Block& block, const std::vector<Transaction>& transactions) {
  const uint32_t height = blockCount();
  // The genesis block has no tip to link to, so the check starts with the second block.
  if (!m_blocks.empty() && block.prev_id != tip().id) {
    fail("block at height " + std::to_string(height) + " does not link to the tip");
  }
  if (transactions.size() != block.tx_hashes.size()) fail("block lists another number of transactions");
  for (size_t i = 0; i < transactions.size(); ++i) {
    if (getObjectHash(transactions[i]) != block.tx_hashes[i]) {
      fail("transaction " + std::to_string(i) + " is not the one the block names");
    }
  }

  ChainBlock entry;
  entry.block = block;
  entry.transactions = transactions;
  entry.id = getBlockHash(block);
  entry.height = height;
  // Has to run before the entry is stored: the height still equals the block count, and the sample
  // covers just the blocks below.
  entry.difficulty = difficultyForHeight(height);
  entry.cumulativeDifficulty = entry.difficulty + (m_blocks.empty() ? 0 : tip().cumulativeDifficulty);

  uint64_t interest = 0;
  entry.cumulativeSize = blobSize(block.miner_tx);
  for (const auto& transaction : transactions) {
    entry.cumulativeSize += blobSize(transaction);
    entry.feeSum += feeOf(*m_currency, transaction, height);
    interest += m_currency->totalInputInterest(transaction, height);
  }
  uint64_t previouslyGenerated = m_blocks.empty() ? 0 : tip().alreadyGeneratedCoins;
  uint64_t reward = 0;
  int64_t emissionChange = 0;
  // The reward call can refuse the block, for instance because of its size. The block is kept even
  // then, with no emission counted for it.
  if (!m_currency->getBlockReward(median(lastBlockSizes(m_currency->rewardBlocksWindow())), entry.cumulativeSize,
                                  previouslyGenerated, entry.feeSum, height, reward, emissionChange)) {
    emissionChange = 0;
  }
  // Emission can be negative when fees exceed what the block issues. The cast wraps modulo 2^64
  // and the addition wraps back: 100 coins and a change of -5 give 95. Deposit interest is new
  // money as well and is added separately.
  entry.alreadyGeneratedCoins = previouslyGenerated + static_cast<uint64_t>(emissionChange) + interest;

  // Inputs first: a transaction's own outputs cannot be spent by itself.
  for (const auto& transaction : transactions) {
    for (const auto& input : transaction.vin) {
      if (const auto* key = std::get_if<KeyInput>(&input)) {
        // Images are recorded even when the account doesn't own the output yet. If two
        // transactions of one block are chained, the second one's image is stored here before the
        // first one's output is scanned, and scanTransaction then marks that output as spent.
        m_spentKeyImages.insert(key->k_image);
        // The reservation from makeTransaction has done its job, as the spent mark takes over from
        // here.
        m_reservedKeyImages.erase(key->k_image);
        for (auto& owned : m_ownedOutputs) {
          if (owned.keyImage == key->k_image) owned.spent = true;
        }
      } else if (const auto* multisig = std::get_if<MultisignatureInput>(&input)) {
        auto list = m_multisignatureOutputs.find(multisig->amount);
        // An input that names an unknown output is passed over, so the index has to be checked
        // before the record is touched.
        if (list != m_multisignatureOutputs.end() && multisig->outputIndex < list->second.size()) {
          list->second[multisig->outputIndex].used = true;
        }
        m_reservedMultisignatures.erase({multisig->amount, multisig->outputIndex});
        for (auto& owned : m_ownedMultisignatures) {
          if (owned.amount == multisig->amount && owned.globalIndex == multisig->outputIndex) owned.spent = true;
        }
      }
    }
  }

  // Outputs: numbered per amount (and kind) in chain order, miner first.
  for (size_t t = 0; t <= transactions.size(); ++t) {
    const Transaction& transaction = t == 0 ? block.miner_tx : transactions[t - 1];
    OutputLocation base;
    base.height = height;
    base.transactionIndex = static_cast<uint16_t>(t);
    base.transactionHash = t == 0 ? getObjectHash(transaction) : block.tx_hashes[t - 1];
    base.unlockTime = transaction.unlock_time;
    std::vector<uint32_t> indexes;
    for (size_t k = 0; k < transaction.vout.size(); ++k) {
      const TransactionOutput& output = transaction.vout[k];
      OutputLocation location = base;
      location.outputIndex = static_cast<uint16_t>(k);
      if (const auto* key = std::get_if<KeyOutput>(&output.target)) {
        auto& list = m_keyOutputs[output.amount];
        // The index is the list's length before the insertion, so the first output of an amount
        // gets 0. Key and multisignature outputs have separate lists, and both kinds can have an
        // index 0 for the same amount. One index is pushed per output, which keeps the indexes
        // aligned with vout for the scan.
        indexes.push_back(static_cast<uint32_t>(list.size()));
        list.push_back(KeyOutputRecord{location, key->key});
      } else {
        const auto& multisig = std::get<MultisignatureOutput>(output.target);
        auto& list = m_multisignatureOutputs[output.amount];
        indexes.push_back(static_cast<uint32_t>(list.size()));
        list.push_back(MultisignatureOutputRecord{location, multisig, false});
      }
    }
    scanTransaction(transaction, base, indexes);
    entry.globalIndexes.push_back(std::move(indexes));
  }
  m_blocks.push_back(std::move(entry));
  return m_blocks.back();
}

// Finds the account's outputs by deriving, from the transaction key and the view secret, the key
// that a payment to this account would carry at each position, and comparing it with the one
// present. Matches are stored with the secrets needed to spend them.
void TestChain::scanTransaction(const Transaction& transaction, const OutputLocation& base,
                                const std::vector<uint32_t>& indexes) {
  crypto::PublicKey transactionKey = findExtraPublicKey(transaction.extra);
  crypto::KeyDerivation derivation;
  // The comparison with the last foreign key stands before the derivation so that repeated filler
  // transactions don't pay for that curve operation.
  if (transactionKey == crypto::PublicKey{} || transactionKey == m_lastForeignTransactionKey ||
      !crypto::generate_key_derivation(transactionKey, m_account.viewSecretKey, derivation)) {
    return;
  }
  size_t ownedBefore = m_ownedOutputs.size() + m_ownedMultisignatures.size();
  for (size_t k = 0; k < transaction.vout.size(); ++k) {
    const TransactionOutput& output = transaction.vout[k];
    OutputLocation location = base;
    location.outputIndex = static_cast<uint16_t>(k);
    if (const auto* key = std::get_if<KeyOutput>(&output.target)) {
      crypto::PublicKey expected;
      // The position k is part of the derivation, so it has to be the same number that
      // makeTransaction used, the output's place in vout.
      if (!crypto::derive_public_key(derivation, k, m_account.address.m_spend_public_key, expected) ||
          expected != key->key) {
        continue;
      }
      OwnedOutput owned;
      owned.amount = output.amount;
      owned.globalIndex = indexes[k];
      owned.location = location;
      owned.key = key->key;
      crypto::derive_secret_key(derivation, k, m_account.spendSecretKey, owned.secretKey);
      crypto::generate_key_image(owned.key, owned.secretKey, owned.keyImage);
      owned.spent = m_spentKeyImages.count(owned.keyImage) != 0;
      m_ownedOutputs.push_back(owned);
    } else {
      const auto& multisig = std::get<MultisignatureOutput>(output.target);
      // The key position goes into the secret as a single byte, so longer key lists can't be
      // matched.
      if (multisig.keys.empty() || multisig.keys.size() > 255) continue;
      OwnedMultisignature owned;
      bool ours = true;
      // The output counts as owned if all of its keys match, and the loop stops at the first that
      // doesn't. The secrets are collected in key order, so secretKeys[j] belongs to keys[j];
      // multisignatureSignatures depends on that.
      for (size_t j = 0; j < multisig.keys.size() && ours; ++j) {
        crypto::SecretKey secret =
            multisignatureSecret(derivation, k, static_cast<uint8_t>(j), m_account.spendSecretKey);
        ours = publicOf(secret) == multisig.keys[j];
        owned.secretKeys.push_back(secret);
      }
      if (!ours) continue;
      owned.amount = output.amount;
      owned.globalIndex = indexes[k];
      owned.location = location;
      owned.output = multisig;
      m_ownedMultisignatures.push_back(owned);
    }
  }
  // Filler blocks repeat one transaction key; remember that it is not ours.
  if (m_ownedOutputs.size() + m_ownedMultisignatures.size() == ownedBefore) {
    m_lastForeignTransactionKey = transactionKey;
  }
}

// The count includes the genesis block: fork(1) keeps just that, and fork(10) keeps heights 0 to
// 9. The replay starts at 1 because the constructor has already added block 0. Reservations are
// not carried over, so outputs tied up in unmined transactions here are spendable in the copy.
TestChain TestChain::fork(uint32_t count) const {
  if (count == 0 || count > blockCount()) fail("cannot fork at " + std::to_string(count) + " blocks");
  TestChain copy(*m_currency, m_account);
  for (uint32_t i = 1; i < count; ++i) copy.append(m_blocks[i].block, m_blocks[i].transactions);
  return copy;
}

bool TestChain::isUnlockedForNextBlock(uint64_t unlockTime) const {
  // Small values are block heights and larger ones Unix times. With 10 blocks and a delta of 1, an
  // unlock height of 10 passes (9 + 1 >= 10) and 11 doesn't. The time branch reads the system
  // clock, not block timestamps, so mining blocks doesn't release such an output.
  if (unlockTime < m_currency->maxBlockHeight()) {
    return static_cast<uint64_t>(blockCount() - 1) + m_currency->lockedTxDeltaBlocks() >= unlockTime;
  }
  return static_cast<uint64_t>(std::time(nullptr)) + m_currency->lockedTxDeltaSeconds() >= unlockTime;
}

// An amount of 0 means outputs of whatever amount. The result is sorted by rising amount, and the
// stable sort keeps equal amounts in chain order.
std::vector<OwnedOutput> TestChain::spendableOutputs(uint64_t amount) const {
  std::vector<OwnedOutput> result;
  for (const auto& owned : m_ownedOutputs) {
    if (owned.spent || m_reservedKeyImages.count(owned.keyImage) != 0) continue;
    if (amount != 0 && owned.amount != amount) continue;
    if (!isUnlockedForNextBlock(owned.location.unlockTime)) continue;
    result.push_back(owned);
  }
  std::stable_sort(result.begin(), result.end(),
                   [](const OwnedOutput& a, const OwnedOutput& b) { return a.amount < b.amount; });
  return result;
}

std::vector<OwnedMultisignature> TestChain::spendableMultisignatures() const {
  std::vector<OwnedMultisignature> result;
  for (const auto& owned : m_ownedMultisignatures) {
    if (owned.spent || m_reservedMultisignatures.count({owned.amount, owned.globalIndex}) != 0) continue;
    if (!isUnlockedForNextBlock(owned.location.unlockTime)) continue;
    // A deposit made at height 20 with a term of 10 is held back while the chain has 29 blocks and
    // released at 30, when the next block has height 30. The sum is taken in 64 bits because a
    // long term could wrap a 32-bit one.
    if (owned.output.term != 0 && static_cast<uint64_t>(owned.location.height) + owned.output.term > blockCount()) {
      continue;
    }
    result.push_back(owned);
  }
  return result;
}

// Counts outputs of other owners and spent ones too, since both can serve as ring members.
size_t TestChain::unlockedOutputCount(uint64_t amount) const {
  auto list = m_keyOutputs.find(amount);
  if (list == m_keyOutputs.end()) return 0;
  return static_cast<size_t>(std::count_if(list->second.begin(), list->second.end(), [this](const KeyOutputRecord& r) {
    return isUnlockedForNextBlock(r.location.unlockTime);
  }));
}

// Decoys spread evenly over the unlocked outputs of the amount.
std::vector<TestChain::Member> TestChain::chooseRing(uint64_t amount, uint32_t realIndex, size_t ringSize) const {
  if (ringSize == 0) fail("a ring needs at least one member");
  auto list = m_keyOutputs.find(amount);
  if (list == m_keyOutputs.end() || realIndex >= list->second.size()) fail("unknown output of the real input");
  std::vector<uint32_t> candidates;
  for (uint32_t i = 0; i < list->second.size(); ++i) {
    // The real output is left out so that it can't appear twice in the ring. Its own lock and
    // spent state are not tested here; that is up to the caller.
    if (i != realIndex && isUnlockedForNextBlock(list->second[i].location.unlockTime)) candidates.push_back(i);
  }
  size_t decoys = ringSize - 1;
  if (candidates.size() < decoys) {
    fail("only " + std::to_string(candidates.size()) + " decoys of amount " + std::to_string(amount) +
         " for a ring of " + std::to_string(ringSize));
  }
  std::vector<uint32_t> chosen{realIndex};
  // With 10 candidates and 3 decoys the positions are 0, 3 and 6. There are at least as many
  // candidates as decoys, so the positions differ and stay in range. A ring of one has no decoys,
  // and the division isn't reached.
  for (size_t i = 0; i < decoys; ++i) chosen.push_back(candidates[i * candidates.size() / decoys]);
  std::sort(chosen.begin(), chosen.end());
  std::vector<Member> ring;
  for (uint32_t index : chosen) ring.push_back(Member{index, list->second[index].key});
  return ring;
}

// Adds inputs, then destinations, deposits and change, then signs. The given inputs are not tested
// for being spent or reserved, so a double spend can be built by passing the same output again.
Transaction TestChain::makeTransaction(const std::vector<OwnedOutput>& inputs,
                                       const std::vector<OwnedMultisignature>& multisignatureInputs,
                                       const TransferOptions& options) {
  const uint32_t height = blockCount();
  // A fee of 0 in the options stands for the minimum fee, not for a free transaction.
  const uint64_t fee = options.fee != 0 ? options.fee : m_currency->minimumFee();
  Transaction transaction;
  bool multisignature = !multisignatureInputs.empty() || !options.deposits.empty();
  transaction.version = options.version != 0 ? options.version : (multisignature ? 2 : 1);
  transaction.unlock_time = options.unlockTime;

  KeyPair transactionKey = generateKeyPair();
  // The receiver's scan reads this key from the extra field; without it, the outputs couldn't be
  // recognised.
  appendExtraPublicKey(transaction.extra, transactionKey.publicKey);
  if (options.transactionSecretKey != nullptr) *options.transactionSecretKey = transactionKey.secretKey;

  uint64_t available = 0;
  for (const auto& owned : inputs) {
    std::vector<Member> ring = chooseRing(owned.amount, owned.globalIndex, options.ringSize);
    KeyInput input;
    input.amount = owned.amount;
    std::vector<uint32_t> absolute;
    for (const auto& member : ring) absolute.push_back(member.globalIndex);
    input.key_offsets = toRelative(absolute);
    input.k_image = owned.keyImage;
    transaction.vin.push_back(input);
    available += owned.amount;
  }
  for (const auto& owned : multisignatureInputs) {
    MultisignatureInput input;
    input.amount = owned.amount;
    // This count is copied from the output and later decides how many signatures signInputs
    // produces.
    input.signatures = owned.output.required_signatures;
    input.outputIndex = owned.globalIndex;
    input.term = owned.output.term;
    transaction.vin.push_back(input);
    available += owned.amount;
    // Interest is worked out for the next block's height, the one at which append would count it
    // if the transaction is mined at once.
    if (owned.output.term != 0) available += m_currency->interestForTerm(owned.amount, owned.output.term, height);
  }

  // The fee gets no output of its own; it is what the outputs leave over. Inputs of 100, a fee of
  // 1 and a payment of 60 make 61 spent and 39 change, so the outputs total 99. The check below
  // also keeps the subtraction for the change from wrapping.
  uint64_t spent = fee;
  for (const auto& destination : options.destinations) spent += destination.amount;
  for (const auto& deposit : options.deposits) spent += deposit.amount;
  if (spent > available) {
    fail("inputs of " + std::to_string(available) + " do not cover " + std::to_string(spent));
  }

  auto derivationFor = [&](const AccountPublicAddress& address) {
    crypto::KeyDerivation derivation;
    if (!crypto::generate_key_derivation(address.m_view_public_key, transactionKey.secretKey, derivation)) {
      fail("destination view key does not decode");
    }
    return derivation;
  };
  auto payKey = [&](const AccountPublicAddress& address, uint64_t amount) {
    crypto::PublicKey key;
    // The current length of vout is the position the new output is about to take, so the key has
    // to be derived before the output is pushed.
    if (!crypto::derive_public_key(derivationFor(address), transaction.vout.size(), address.m_spend_public_key, key)) {
      fail("destination spend key does not decode");
    }
    transaction.vout.push_back(TransactionOutput{amount, KeyOutput{key}});
  };

  for (const auto& destination : options.destinations) payKey(destination.address, destination.amount);
  // The transaction secret with the account's view public key gives the same derivation as the
  // transaction public key with the view secret, which is how scanTransaction later finds these
  // deposits.
  const crypto::KeyDerivation own = derivationFor(m_account.address);
  for (const auto& deposit : options.deposits) {
    MultisignatureOutput output;
    for (uint8_t j = 0; j < deposit.keyCount; ++j) {
      output.keys.push_back(
          publicOf(multisignatureSecret(own, transaction.vout.size(), j, m_account.spendSecretKey)));
    }
    output.required_signatures = deposit.requiredSignatures;
    output.term = deposit.term;
    transaction.vout.push_back(TransactionOutput{deposit.amount, output});
  }
  uint64_t change = available - spent;
  // Exact payments get no change output.
  if (change != 0) {
    std::vector<uint64_t> parts;
    if (options.splitChange) {
      splitIntoDenominations(change, m_currency->dustThreshold(), parts);
    } else {
      parts.push_back(change);
    }
    for (uint64_t part : parts) payKey(m_account.address, part);
  }

  // Signatures cover the prefix with its inputs, outputs and extra, so signing comes last.
  // Reserving follows it, so a failure up to this point leaves the outputs available.
  sign(transaction);
  for (const auto& owned : inputs) m_reservedKeyImages.insert(owned.keyImage);
  for (const auto& owned : multisignatureInputs) m_reservedMultisignatures.insert({owned.amount, owned.globalIndex});
  return transaction;
}

// Picks key outputs greedily from the largest down until the payment, fee and deposits are
// covered, then leaves the rest to makeTransaction. Multisignature outputs are not drawn on.
Transaction TestChain::makeTransfer(const Destination& destination, const TransferOptions& options) {
  uint64_t need = destination.amount + (options.fee != 0 ? options.fee : m_currency->minimumFee());
  for (const auto& deposit : options.deposits) need += deposit.amount;
  std::vector<OwnedOutput> candidates = spendableOutputs();
  std::reverse(candidates.begin(), candidates.end());  // largest first
  std::vector<OwnedOutput> chosen;
  uint64_t sum = 0;
  for (const auto& candidate : candidates) {
    if (sum >= need) break;
    // The count includes the candidate itself, so a ring of 4 needs 4 unlocked outputs: the real
    // one and 3 decoys. Amounts with fewer are passed over here because chooseRing would throw on
    // them.
    if (unlockedOutputCount(candidate.amount) < options.ringSize) continue;
    chosen.push_back(candidate);
    sum += candidate.amount;
  }
  if (sum < need) fail("not enough spendable outputs for " + std::to_string(need));
  TransferOptions withDestination = options;
  // Put in front of the other destinations, so this payment becomes output 0.
  withDestination.destinations.insert(withDestination.destinations.begin(), destination);
  return makeTransaction(chosen, {}, withDestination);
}

// An input carries just a key image and offsets, so the owned output is looked up by its image and
// the ring keys are read again from the chain's records. The signature list must already have an
// entry for this input, which signInputs provides. Spent outputs are signed as well.
void TestChain::signKeyInput(Transaction& transaction, const crypto::Hash& prefixHash, size_t inputIndex) const {
  const auto& input = std::get<KeyInput>(transaction.vin[inputIndex]);
  const OwnedOutput* owned = nullptr;
  for (const auto& candidate : m_ownedOutputs) {
    if (candidate.keyImage == input.k_image) owned = &candidate;
  }
  if (owned == nullptr) fail("input " + std::to_string(inputIndex) + " does not spend an output of the kit");
  auto list = m_keyOutputs.find(input.amount);
  std::vector<crypto::PublicKey> keys;
  // Starts one past the last ring position as a mark for not found. The loop adds one key per
  // offset, so an unchanged value equals keys.size() in the check below.
  uint64_t realIndex = input.key_offsets.size();
  for (uint32_t index : absoluteOutputIndexes(input.key_offsets)) {
    if (list == m_keyOutputs.end() || index >= list->second.size()) {
      fail("ring member " + std::to_string(index) + " of amount " + std::to_string(input.amount) + " does not exist");
    }
    if (list->second[index].key == owned->key) realIndex = keys.size();
    keys.push_back(list->second[index].key);
  }
  if (realIndex == keys.size()) fail("the ring of input " + std::to_string(inputIndex) + " lacks the real output");
  // The pointers are taken after the key list is complete, because a growing vector could move its
  // elements and leave them dangling.
  std::vector<const crypto::PublicKey*> pointers;
  for (const auto& key : keys) pointers.push_back(&key);
  std::vector<crypto::Signature>& signatures = transaction.signatures[inputIndex];
  signatures.resize(keys.size());
  if (!crypto::generate_ring_signature(prefixHash, input.k_image, pointers.data(), pointers.size(), owned->secretKey,
                                       realIndex, signatures.data())) {
    fail("ring signature refused");
  }
}

// Returns null when the account doesn't own the output; signInputs uses that to tell foreign
// inputs apart. Amount and index are both needed, as indexes start again at 0 for each amount.
const OwnedMultisignature* TestChain::findOwnedMultisignature(uint64_t amount, uint32_t globalIndex) const {
  for (const auto& owned : m_ownedMultisignatures) {
    if (owned.amount == amount && owned.globalIndex == globalIndex) return &owned;
  }
  return nullptr;
}

// Throws on an input the account doesn't own, whereas signOwnInputs fills its place with zeroed
// signatures.
void TestChain::sign(Transaction& transaction) const { signInputs(transaction, false); }

void TestChain::signOwnInputs(Transaction& transaction) const { signInputs(transaction, true); }

void TestChain::signInputs(Transaction& transaction, bool othersAllowed) const {
  const crypto::Hash prefixHash = prefixHashOf(transaction);
  // Drops earlier signatures and makes one list per input. The prefix hash above stays valid while
  // they are filled in, since signatures are not part of the prefix.
  transaction.signatures.assign(transaction.vin.size(), {});
  for (size_t i = 0; i < transaction.vin.size(); ++i) {
    const TransactionInput& input = transaction.vin[i];
    if (const auto* key = std::get_if<KeyInput>(&input)) {
      const bool owned = std::any_of(m_ownedOutputs.begin(), m_ownedOutputs.end(),
                                     [key](const OwnedOutput& candidate) { return candidate.keyImage == key->k_image; });
      if (owned || !othersAllowed) {
        signKeyInput(transaction, prefixHash, i);
      } else {
        // One zeroed signature per ring member, so the list has the length of a real one until the
        // other owner's signatures replace it.
        transaction.signatures[i].assign(key->key_offsets.size(), crypto::Signature{});
      }
    } else if (const auto* multisig = std::get_if<MultisignatureInput>(&input)) {
      if (othersAllowed && findOwnedMultisignature(multisig->amount, multisig->outputIndex) == nullptr) {
        transaction.signatures[i].assign(multisig->signatures, crypto::Signature{});
        continue;
      }
      std::vector<size_t> positions;
      // Signs with the first keys: an input asking for 2 signatures on an output of 3 keys uses
      // positions 0 and 1. Other combinations come from calling multisignatureSignatures directly.
      for (size_t j = 0; j < multisig->signatures; ++j) positions.push_back(j);
      transaction.signatures[i] = multisignatureSignatures(transaction, i, positions);
    } else {
      fail("input " + std::to_string(i) + " is a coinbase input");
    }
  }
}

// Returns the signatures in the order of keyPositions and leaves the transaction as it is.
// Positions {2, 0} give key 2's signature first, and neither the order nor the number is compared
// with what the input asks for.
std::vector<crypto::Signature> TestChain::multisignatureSignatures(const Transaction& transaction, size_t inputIndex,
                                                                   const std::vector<size_t>& keyPositions) const {
  const auto* input = std::get_if<MultisignatureInput>(&transaction.vin.at(inputIndex));
  if (input == nullptr) fail("input " + std::to_string(inputIndex) + " is not a multisignature input");
  const OwnedMultisignature* owned = findOwnedMultisignature(input->amount, input->outputIndex);
  if (owned == nullptr) fail("input " + std::to_string(inputIndex) + " does not spend an output of the kit");
  const crypto::Hash prefixHash = prefixHashOf(transaction);
  std::vector<crypto::Signature> signatures;
  for (size_t position : keyPositions) {
    if (position >= owned->secretKeys.size()) fail("no key at position " + std::to_string(position));
    crypto::Signature signature;
    crypto::generate_signature(prefixHash, owned->output.keys[position], owned->secretKeys[position], signature);
    signatures.push_back(signature);
  }
  return signatures;
}

// Stores the account's secrets with the blocks, since load needs them to find the owned outputs
// again. Reservations are not stored, so they are gone after loading.
void TestChain::save(const std::string& path) const {
  ChainFile file;
  file.magic = CHAIN_FILE_MAGIC;
  file.formatVersion = CHAIN_FILE_VERSION;
  file.testnet = m_currency->isTestnet();
  file.spendSecretKey = m_account.spendSecretKey;
  file.viewSecretKey = m_account.viewSecretKey;
  for (const auto& entry : m_blocks) {
    FileBlock stored;
    stored.block = toBlobString(entry.block);
    for (const auto& transaction : entry.transactions) stored.transactions.push_back(toBlobString(transaction));
    file.blocks.push_back(std::move(stored));
  }
  std::string blob = toBlobString(file);

  // Written beside the target and renamed at the end, so a failed write doesn't leave a cut-off
  // file under the final name. The inner scope closes the stream before the rename.
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(blob.data(), static_cast<std::streamsize>(blob.size()));
    // Flushing brings buffered write errors out before the stream is tested; the destructor would
    // swallow them.
    out.flush();
    if (!out) fail("cannot write " + temporary);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) fail("cannot rename " + temporary + " to " + path);
}

TestChain TestChain::load(const Currency& currency, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open " + path);
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  BinaryArray blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail("cannot read " + path);

  ChainFile file;
  if (!fromBinaryArray(file, blob)) fail(path + " is not a chain file or is cut short");
  if (file.magic != CHAIN_FILE_MAGIC) fail(path + " is not a chain file");
  if (file.formatVersion != CHAIN_FILE_VERSION) {
    fail(path + " has format version " + std::to_string(file.formatVersion));
  }
  if (file.testnet != currency.isTestnet()) fail(path + " holds a chain of the other network");
  if (file.blocks.empty()) fail(path + " holds no blocks");

  auto parse = [&](const std::string& bytes, auto& value, const std::string& what) {
    if (!fromBinaryArray(value, bytes.data(), bytes.size())) fail(path + ": " + what + " does not parse");
  };
  // Parsed just for the comparison: the constructor adds the currency's own genesis block, and the
  // replay below starts at block 1.
  Block genesis;
  parse(file.blocks[0].block, genesis, "block 0");
  if (getBlockHash(genesis) != currency.genesisBlockHash()) fail(path + " starts with another genesis block");

  TestChain chain(currency, TestAccount::fromSecrets(file.spendSecretKey, file.viewSecretKey));
  for (size_t i = 1; i < file.blocks.size(); ++i) {
    Block block;
    parse(file.blocks[i].block, block, "block " + std::to_string(i));
    std::vector<Transaction> transactions(file.blocks[i].transactions.size());
    for (size_t t = 0; t < transactions.size(); ++t) {
      parse(file.blocks[i].transactions[t], transactions[t], "transaction " + std::to_string(t) + " of block " +
                                                                  std::to_string(i));
    }
    // Replaying through append checks links and transaction hashes again and rebuilds indexes,
    // holdings and spent marks in chain order. A block that doesn't fit throws, and no partial
    // chain is returned.
    chain.append(block, transactions);
  }
  return chain;
}

}  // namespace qova_test
