// The wallet file: its outer layout, the encrypted inner layout, wrong
// passwords, tracking wallets, old format versions, and files cut short or
// decrypting to garbage, which are refused without a crash.
#include "wallet/wallet_file_serializer.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <system_error>

#include "common/string_tools.h"
#include "crypto/chacha.h"
#include "crypto/hash.h"
#include "currency/format_utils.h"
#include "test_chain.h"
#include "wallet/wallet_errors.h"
#include "wallet_file_support.h"
#include "wallet_test_support.h"

namespace {

using namespace wallet_test;
using cn::WalletFileSerializer;
using cn::WalletTransactionsCache;
using cn::error::WalletError;

// A whole file over a plaintext of the test's making.
std::string fileOf(uint8_t version, const std::string& plain, const std::string& password) {
  // A fixed iv makes the file depend on the arguments alone.
  crypto::ChachaIv iv{{1, 2, 3, 4, 5, 6, 7, 8}};
  // ChaCha combines the data with a key stream by xor, so the same call encrypts here and decrypts
  // in the tests below.
  const std::string data = cipher(plain, password, iv);
  // The outer layout in order: one version byte, 8 iv bytes, the length of the encrypted data as a
  // varint, then that data.
  std::string file(1, static_cast<char>(version));
  file.append(reinterpret_cast<const char*>(iv.data), 8);
  file += common::varintToString(data.size()) + data;
  return file;
}

// The keys as they begin the plaintext: the creation time as a varint, then 128 bytes of spend
// public, spend secret, view public and view secret key. The order has to match the serializer's,
// as the layout test compares byte for byte.
std::string keysRecord(const cn::WalletAccount& account) {
  const auto& k = account.m_keys;
  std::string bytes = common::varintToString(account.m_creation_timestamp);
  for (const auto* key : {k.m_account_address.m_spend_public_key.data, k.m_spend_secret_key.data,
                          k.m_account_address.m_view_public_key.data, k.m_view_secret_key.data}) {
    bytes.append(reinterpret_cast<const char*>(key), 32);
  }
  return bytes;
}

cn::WalletAccount freshAccount() {
  cn::WalletAccount account;
  account.generate();
  return account;
}

std::string save(cn::WalletAccount& account, WalletTransactionsCache& cache, const std::string& password, bool details,
                 const std::string& text = "") {
  std::ostringstream out;
  WalletFileSerializer(account, cache).serialize(out, password, details, text);
  return out.str();
}

// Turns a thrown system_error into its code and gives an empty code for success. Any other
// exception passes through and fails the calling test.
std::error_code loadError(const std::string& file, const std::string& password, cn::WalletAccount& account,
                          WalletTransactionsCache& cache) {
  std::istringstream in(file);
  std::string text;
  try {
    WalletFileSerializer(account, cache).deserialize(in, password, text);
  } catch (const std::system_error& e) {
    return e.code();
  }
  return {};
}

TEST(WalletFileSerializer, LayoutOfAFileWithoutDetails) {
  cn::WalletAccount account = freshAccount();
  WalletTransactionsCache cache(43200);
  const std::string first = save(account, cache, "pass", false);
  const std::string second = save(account, cache, "pass", false);

  const OuterFile outer = splitFile(first);
  EXPECT_EQ(2, outer.version);
  // Version, iv, length and data account for every byte, so nothing may follow the data.
  EXPECT_EQ(first.size(), 1 + 8 + common::varintToString(outer.data.size()).size() + outer.data.size());
  // The two zeros after the keys are the flag for no details and the length of the empty text.
  EXPECT_EQ(keysRecord(account) + std::string(2, '\0'), cipher(outer.data, "pass", outer.iv));

  const OuterFile again = splitFile(second);
  // Each save has to take a new iv. The same wallet and password then give different encrypted
  // bytes, and only their length stays the same.
  EXPECT_NE(0, std::memcmp(outer.iv.data, again.iv.data, 8));
  EXPECT_NE(outer.data, again.data);
  EXPECT_EQ(outer.data.size(), again.data.size());
}

TEST(WalletFileSerializer, RecordsAndTextRoundTripByteForByte) {
  cn::WalletAccount account = freshAccount();
  WalletTransactionsCache cache(43200);
  const size_t own = cache.addOutgoingTransaction(2000, 1000, "x", {{"addr", 1000}}, 0, {{"note", "addr"}});
  cache.setTransactionHash(own, hashOf(1));
  cache.insertDeposit(cn::WalletDepositRecord{}, 0, hashOf(1));
  // Saved under an empty password, which has to work like any other.
  const std::string file = save(account, cache, "", true, "synchroniser state");

  cn::WalletAccount loaded;
  WalletTransactionsCache loadedCache(43200);
  std::istringstream in(file);
  std::string text;
  WalletFileSerializer(loaded, loadedCache).deserialize(in, "", text);
  EXPECT_EQ("synchroniser state", text);
  EXPECT_EQ(account.m_creation_timestamp, loaded.m_creation_timestamp);
  EXPECT_EQ(account.m_keys.m_spend_secret_key, loaded.m_keys.m_spend_secret_key);
  EXPECT_EQ(account.m_keys.m_account_address, loaded.m_keys.m_account_address);

  const std::string again = save(loaded, loadedCache, "", true, text);
  const OuterFile a = splitFile(file), b = splitFile(again);
  // The decrypted contents are compared, because the new iv of each save makes the files
  // themselves differ.
  EXPECT_EQ(cipher(a.data, "", a.iv), cipher(b.data, "", b.iv));

  // Without details the records are not read back.
  cn::WalletAccount keysOnly;
  WalletTransactionsCache emptyCache(43200);
  std::istringstream noDetails(save(account, cache, "", false));
  WalletFileSerializer(keysOnly, emptyCache).deserialize(noDetails, "", text);
  EXPECT_EQ(0u, emptyCache.transactionCount());
  // text still held the state read from the first file, so this shows that reading overwrites it
  // with the empty text.
  EXPECT_EQ("", text);
}

TEST(WalletFileSerializer, WrongPasswordIsReportedAndLeavesTheAccount) {
  cn::WalletAccount account = freshAccount();
  WalletTransactionsCache cache(43200);
  const std::string file = save(account, cache, "right", true);

  cn::WalletAccount target;
  WalletTransactionsCache targetCache(43200);
  EXPECT_EQ(cn::error::makeWalletErrorCode(WalletError::WrongPassword), loadError(file, "wrong", target, targetCache));
  // The target's spend secret key is still the default one: a refused password must not leave
  // half-read keys behind.
  EXPECT_EQ(crypto::SecretKey{}, target.m_keys.m_spend_secret_key);

  // Two streams over the same file, since each check reads its own from the start.
  std::istringstream right(file), wrong(file);
  EXPECT_TRUE(WalletFileSerializer(target, targetCache).checkPassword(right, "right"));
  EXPECT_FALSE(WalletFileSerializer(target, targetCache).checkPassword(wrong, "wrong"));
  // Even the check that succeeded must only answer yes and not load the keys into the account.
  EXPECT_EQ(crypto::SecretKey{}, target.m_keys.m_view_secret_key);
}

TEST(WalletFileSerializer, EveryTruncationIsRefused) {
  cn::WalletAccount account = freshAccount();
  WalletTransactionsCache cache(43200);
  cache.addOutgoingTransaction(1, 1, "", {{"a", 1}}, 0, {});
  const std::string file = save(account, cache, "p", true, "text");
  // Runs from the empty file to one byte short; the full length is left out because that file is
  // valid.
  for (size_t length = 0; length < file.size(); ++length) {
    const std::string cut = file.substr(0, length);
    cn::WalletAccount target;
    WalletTransactionsCache targetCache(43200);
    std::istringstream in(cut), check(cut);
    std::string text;
    EXPECT_ANY_THROW(WalletFileSerializer(target, targetCache).deserialize(in, "p", text)) << length;
    // The two calls refuse differently: deserialize throws, while checkPassword has to return
    // false, and an exception from it would fail the test.
    EXPECT_FALSE(WalletFileSerializer(target, targetCache).checkPassword(check, "p")) << length;
  }
}

TEST(WalletFileSerializer, TrackingWalletNeedsAValidSpendPublicKey) {
  cn::WalletAccount account = freshAccount();
  // A zero spend secret key makes this a tracking wallet, which must still load with its full
  // address.
  account.m_keys.m_spend_secret_key = crypto::SecretKey{};
  WalletTransactionsCache cache(43200);
  cn::WalletAccount target;
  EXPECT_EQ(std::error_code(), loadError(save(account, cache, "t", false), "t", target, cache));
  EXPECT_EQ(account.m_keys.m_account_address, target.m_keys.m_account_address);

  // About half of all 32-byte strings are no point.
  auto& spend = account.m_keys.m_account_address.m_spend_public_key;
  // The generated key is valid, so the loop starts by writing 0 into the first byte, then 1, 2 and
  // so on, and stops at the first value that no longer gives a point.
  for (uint8_t n = 0; crypto::is_valid_public_key(spend); ++n) spend.data[0] = n;
  ASSERT_FALSE(crypto::is_valid_public_key(account.m_keys.m_account_address.m_spend_public_key));
  // The password is right here; a bad spend public key is reported with the same code as a wrong
  // password.
  EXPECT_EQ(cn::error::makeWalletErrorCode(WalletError::WrongPassword),
            loadError(save(account, cache, "t", false), "t", target, cache));
}

TEST(WalletFileSerializer, VersionOneReadsTheOldestRecordForm) {
  cn::WalletAccount account = freshAccount();
  // One record, no transfers, the store's sends (none), one locked deposit;
  // in the current form the store has three tables.
  WalletTransactionsCache source(43200);
  const size_t own = source.addOutgoingTransaction(10, 1, "", {}, 0, {});
  source.setTransactionHash(own, hashOf(3));
  source.insertDeposit(cn::WalletDepositRecord{}, 0, hashOf(3));
  const std::string current = binaryOf(source);
  // Looks for the three empty store tables followed by the 1 that counts the deposits. The length
  // 4 is needed because the pattern starts with zeros.
  const size_t storeAt = current.find(std::string("\x00\x00\x00\x01", 4));
  ASSERT_NE(std::string::npos, storeAt);
  // One zero replaces the three, and copying resumes at the deposit count, so the oldest form is
  // two bytes shorter.
  const std::string oldest = current.substr(0, storeAt) + std::string(1, '\0') + current.substr(storeAt + 3);

  // Any version but 1 reads the current form; the current form read as the
  // oldest takes the store's deposit tables for the deposits.
  const struct {
    uint8_t version;
    std::string details;
    size_t deposits;
  } cases[] = {{1, oldest, 1}, {2, current, 1}, {3, current, 1}, {1, current, 0}};
  for (const auto& c : cases) {
    // The 1 says that details follow, and the closing zero is the length of an empty text.
    const std::string plain = keysRecord(account) + '\x01' + c.details + '\0';
    cn::WalletAccount target;
    WalletTransactionsCache cache(43200);
    std::istringstream in(fileOf(c.version, plain, "v"));
    std::string text;
    WalletFileSerializer(target, cache).deserialize(in, "v", text);
    EXPECT_EQ(c.deposits, cache.depositCount()) << int(c.version);
  }
}

TEST(WalletFileSerializer, DetailsThatDecryptToGarbageAreRefusedWithoutACrash) {
  cn::WalletAccount account = freshAccount();
  const std::string keys = keysRecord(account);
  // A fixed seed, so every run tries the same 40 files.
  std::mt19937 random(12345);
  // Encrypting once and flipping the ciphertext gives garbage plaintexts
  // without a key derivation each (reading still makes one per file).
  const crypto::ChachaIv iv{{1, 2, 3, 4, 5, 6, 7, 8}};
  // The details are all zeros, so xoring garbage into the encrypted bytes makes exactly that
  // garbage come out when they are decrypted.
  std::string plain = keys + '\x01' + std::string(400, '\0');
  const std::string base = cipher(plain, "g", iv);
  size_t refused = 0;
  for (int round = 0; round < 40; ++round) {
    std::string garbage(400, '\0');
    for (char& c : garbage) c = static_cast<char>(random());
    std::string data = base;
    // The offset skips the keys and the one flag byte. They stay intact, so the password is
    // accepted and reading goes on into the garbage.
    for (size_t i = 0; i < garbage.size(); ++i) data[keys.size() + 1 + i] ^= garbage[i];
    std::string file(1, '\x02');
    file.append(reinterpret_cast<const char*>(iv.data), 8);
    file += common::varintToString(data.size()) + data;
    cn::WalletAccount target;
    WalletTransactionsCache cache(43200);
    std::istringstream in(file);
    std::string text;
    try {
      WalletFileSerializer(target, cache).deserialize(in, "g", text);
    } catch (const std::exception&) {
      // Only exceptions derived from std::exception count as a refusal; anything else fails the
      // test.
      ++refused;
    }
  }
  // Random bytes may happen to read as valid details, so more than 30 refusals out of 40 are asked
  // for and not all of them.
  EXPECT_GT(refused, 30u);
}

}  // namespace
