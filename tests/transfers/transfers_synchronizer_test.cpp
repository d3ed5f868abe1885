// The transfers synchroniser: one consumer per view key, subscriptions and
// their errors, and the stream that stores every known block list and
// container: its bytes, round trips byte for byte, and loads that fail (any
// cut, another chain, a later version, bytes left in a state) with every
// state left as it was.
#include <gtest/gtest.h>

#include "chain_wallet.h"

namespace {

using namespace transfers_test;

std::string hexOf(const std::string& bytes) { return common::toHex(bytes.data(), bytes.size()); }

class TransfersSynchronizerTest : public ::testing::Test {
 protected:
  TransfersSynchronizerTest() { node.setChain(mainChain()); }

  // What a wallet shows: each subscription's container and known blocks.
  std::string view(ChainWallet& wallet, const std::vector<qova_test::TestAccount>& accounts) {
    std::string text;
    for (const auto& account : accounts) {
      text += wallet.state(account, hashes);
      for (const auto& id : wallet.transfers.getViewKeyKnownBlocks(account.address.m_view_public_key)) {
        text += common::podToHex(id).substr(0, 8) + " ";
      }
      text += "\n";
    }
    return text;
  }

  FakeNode node;
  const std::vector<crypto::Hash> hashes = transactionHashes({&mainChain()});
};

TEST_F(TransfersSynchronizerTest, AddressesOfOneViewKeyShareAConsumer) {
  ChainWallet wallet(node);
  cn::AccountKeys first = keysOf(miner());
  cn::AccountKeys second = first;
  const qova_test::TestAccount other = qova_test::TestAccount::fromSeed(40);
  second.m_spend_secret_key = other.spendSecretKey;
  second.m_account_address.m_spend_public_key = other.address.m_spend_public_key;
  wallet.transfers.addSubscription(subscriptionOf(first));
  wallet.transfers.addSubscription(subscriptionOf(second));
  std::vector<cn::AccountPublicAddress> addresses;
  wallet.transfers.getSubscriptions(addresses);
  EXPECT_EQ(2u, addresses.size());

  // The same view public key with another secret is refused, nothing added.
  cn::AccountKeys forged = first;
  forged.m_view_secret_key = other.viewSecretKey;
  forged.m_account_address.m_spend_public_key = payee().address.m_spend_public_key;
  EXPECT_THROW(wallet.transfers.addSubscription(subscriptionOf(forged)), std::runtime_error);
  EXPECT_EQ(nullptr, wallet.transfers.getSubscription(forged.m_account_address));

  // Removing: false without a consumer; true but nothing removed for an
  // address of a known view key that is not subscribed.
  EXPECT_FALSE(wallet.transfers.removeSubscription(payee().address));
  EXPECT_TRUE(wallet.transfers.removeSubscription(forged.m_account_address));
  EXPECT_NE(nullptr, wallet.transfers.getSubscription(first.m_account_address));
  EXPECT_TRUE(wallet.transfers.removeSubscription(first.m_account_address));
  EXPECT_TRUE(wallet.transfers.removeSubscription(second.m_account_address));
  EXPECT_THROW(wallet.transfers.getViewKeyKnownBlocks(first.m_account_address.m_view_public_key),
               std::invalid_argument);
  EXPECT_THROW(wallet.sync.start(), std::runtime_error);  // no consumer left
}

TEST_F(TransfersSynchronizerTest, AnEmptyStreamIsTheGenesisHashAndTwoZeros) {
  ChainWallet wallet(node);
  const std::string genesis(reinterpret_cast<const char*>(chainCurrency().genesisBlockHash().data), 32);
  EXPECT_EQ(hexOf(genesis) + "0000", hexOf(wallet.saved()));
}

TEST_F(TransfersSynchronizerTest, AStreamRoundTripsByteForByteAndTheWalletGoesOn) {
  ChainWallet wallet(node);
  wallet.subscribe(miner());
  wallet.subscribe(payee());
  ASSERT_FALSE(wallet.run());
  const std::string bytes = wallet.saved();

  ChainWallet restored(node);
  restored.subscribe(miner());
  restored.subscribe(payee());
  restored.load(bytes);
  EXPECT_EQ(bytes, restored.saved());
  EXPECT_EQ(view(wallet, {miner(), payee()}), view(restored, {miner(), payee()}));

  // It resumes where it was: nothing new, then a reorganisation.
  node.setChain(fixture("testnet_branch_fork37.bin"));
  ASSERT_FALSE(restored.run());
  ASSERT_FALSE(wallet.run());
  EXPECT_EQ(view(wallet, {miner(), payee()}), view(restored, {miner(), payee()}));
}

TEST_F(TransfersSynchronizerTest, EntriesOfViewKeysOrAddressesNotSubscribedAreSkipped) {
  ChainWallet wallet(node);
  wallet.subscribe(miner());
  wallet.subscribe(payee());
  ASSERT_FALSE(wallet.run());

  ChainWallet payeeOnly(node);
  payeeOnly.subscribe(payee());
  payeeOnly.load(wallet.saved());
  EXPECT_EQ(view(wallet, {payee()}), view(payeeOnly, {payee()}));
}

// Any failure puts back what the load had replaced: a stream cut anywhere
// (inside the second consumer's entry too), another chain, a later
// version, and a state string with a byte too many.
TEST_F(TransfersSynchronizerTest, AFailedLoadLeavesEveryStateAsItWas) {
  // The payee's stream is small enough to cut at every byte.
  ChainWallet source(node);
  source.subscribe(payee());
  source.subscribe(qova_test::TestAccount::fromSeed(41));
  ASSERT_FALSE(source.run());
  const std::string bytes = source.saved();

  std::vector<std::pair<std::string, std::string>> damaged;
  for (size_t length = 0; length < bytes.size(); ++length) {
    damaged.push_back({"cut at " + std::to_string(length), bytes.substr(0, length)});
  }
  std::string otherChain = bytes;
  otherChain[0] ^= 1;
  damaged.push_back({"another chain", otherChain});
  std::string laterVersion = bytes;
  laterVersion[32] = 1;
  damaged.push_back({"version 1", laterVersion});

  ChainWallet target(node);
  target.subscribe(payee());
  target.subscribe(qova_test::TestAccount::fromSeed(41));
  const std::string before = view(target, {payee(), qova_test::TestAccount::fromSeed(41)});
  const std::string beforeBytes = target.saved();
  for (const auto& [what, stream] : damaged) {
    std::istringstream in(stream);
    EXPECT_ANY_THROW(target.transfers.load(in)) << what;
    EXPECT_EQ(beforeBytes, target.saved()) << what;
  }
  EXPECT_EQ(before, view(target, {payee(), qova_test::TestAccount::fromSeed(41)}));

  for (const auto& [stream, message] : std::vector<std::pair<std::string, std::string>>{
           {otherChain, "Genesis block hash does not match stored state"},
           {laterVersion, "TransfersSyncronizer version mismatch"}}) {
    try {
      target.load(stream);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(message, e.what());
    }
  }

  // Nothing half-loaded stands in the way: the wallet synchronises again
  // and ends where the source did.
  ASSERT_FALSE(target.run());
  EXPECT_EQ(view(source, {payee(), qova_test::TestAccount::fromSeed(41)}),
            view(target, {payee(), qova_test::TestAccount::fromSeed(41)}));
}

TEST_F(TransfersSynchronizerTest, AStateWithBytesLeftOverIsRefused) {
  ChainWallet source(node);
  source.subscribe(payee());
  ASSERT_FALSE(source.run());
  const std::string bytes = source.saved();

  // Layout: genesis, version, consumer count, view key, then the state's
  // length (two varint bytes: 1 + 40 * 32) and the state.
  const size_t lengthAt = 32 + 1 + 1 + 32;
  uint64_t length = (static_cast<uint8_t>(bytes[lengthAt]) & 0x7f) | (static_cast<uint64_t>(bytes[lengthAt + 1]) << 7);
  ASSERT_EQ(1u + 40 * 32, length);
  std::string padded = bytes;
  const uint64_t longer = length + 1;
  padded[lengthAt] = static_cast<char>(0x80 | (longer & 0x7f));
  padded[lengthAt + 1] = static_cast<char>(longer >> 7);
  padded.insert(lengthAt + 2 + length, 1, '\0');

  ChainWallet target(node);
  target.subscribe(payee());
  const std::string beforeBytes = target.saved();
  try {
    target.load(padded);
    ADD_FAILURE() << "a state with a byte too many loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Synchronization state is damaged: bytes left after a stored state", e.what());
  }
  EXPECT_EQ(beforeBytes, target.saved());
}

TEST_F(TransfersSynchronizerTest, TheBigStreamIsRefusedWhereverItIsCut) {
  ChainWallet source(node);
  source.subscribe(miner());
  source.subscribe(payee());
  ASSERT_FALSE(source.run());
  const std::string bytes = source.saved();

  ChainWallet target(node);
  target.subscribe(miner());
  target.subscribe(payee());
  const std::string beforeBytes = target.saved();
  // Every cut in the header and the first entries, then a stride through
  // the rest, and every cut near the end.
  for (size_t length = 0; length < bytes.size(); length += length < 2000 || length + 200 > bytes.size() ? 1 : 97) {
    std::istringstream in(bytes.substr(0, length));
    EXPECT_ANY_THROW(target.transfers.load(in)) << length;
  }
  EXPECT_EQ(beforeBytes, target.saved());
}

}  // namespace
