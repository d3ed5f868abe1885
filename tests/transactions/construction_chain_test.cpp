// construct_tx over real outputs of the mined fixture chain: rings of 1, 3
// and 11 members, several destinations, messages and a time-to-live, judged
// by the chain's own checks; and no changed signature byte gets through.
#include <gtest/gtest.h>

#include <memory>

#include "chain_judge.h"
#include "currency/format_utils.h"
#include "transactions/extra_writers.h"
#include "transactions/transaction_api.h"
#include "transactions/transaction_construction.h"
#include "wallet_fixtures.h"

namespace {

using qova_test::TestAccount;
using wallet_test::ChainJudge;
using wallet_test::fixtureChain;
using wallet_test::keysOf;

constexpr uint64_t AMOUNT = 5000000;  // the amount the fixture has 30 unlocked outputs of
// This is 32 bytes as 64 lower-case hex digits. A test compares the string with podToHex's text,
// so the length and the letter case both matter.
const std::string PAYMENT_ID = "9d1cf2c48b4dbeafdf2a8a5a5a0ec8b6d9f85f8a38a2a0c9b8e8f1a7c0f3e2d1";

// What one construct_tx call leaves for the tests to check. The secret key and the time-to-live
// are kept beside the transaction so that its extra can be compared with them.
struct Built {
  cn::Transaction tx;
  crypto::SecretKey txSecretKey;
  uint64_t ttl;
};

// All tests share one judge and one built transaction, because the judge's constructor pushes the
// kit's blocks again, too much work to repeat per test. A test that changes the judge's chain has
// to restore it before it ends, or the later ones see spent key images.
class ConstructionOnChain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_judge = new ChainJudge(fixtureChain());
    s_built = new Built(build());
  }
  // Deleting the judge also closes its chain and removes the temporary folder, so the folder lasts
  // as long as the suite.
  static void TearDownTestSuite() {
    delete s_built;
    delete s_judge;
  }

  static TestAccount bob() { return TestAccount::fromSeed(2); }
  static TestAccount carol() { return TestAccount::fromSeed(3); }

  static Built build() {
    const qova_test::TestChain& kit = fixtureChain();
    const auto owned = wallet_test::ownedOfAmount(kit, AMOUNT, 3);
    // One source per ring size. The second argument picks a different owned output each time, as
    // the three inputs must not share a key image.
    const std::vector<cn::SpendSource> sources = {wallet_test::sourceFor(kit, owned[0], 1),
                                                  wallet_test::sourceFor(kit, owned[1], 3),
                                                  wallet_test::sourceFor(kit, owned[2], 11)};
    const uint64_t fee = kit.currency().minimumFee();
    // The third amount is the change: 15000000 in, 10000000 to bob and carol, so 5000000 less the
    // fee goes back. The outputs then fall short of the inputs by exactly the minimum fee. The
    // subtraction is unsigned and needs a fee of at most 5000000.
    const std::vector<cn::PaymentDestination> destinations = {
        {6000000, bob().address}, {4000000, carol().address}, {3 * AMOUNT - 10000000 - fee, kit.account().address}};
    const std::vector<cn::OutgoingMessage> messages = {
        {"to bob", true, bob().address}, {"to carol", true, carol().address}, {"for anyone", false, {}}};
    cn::BinaryArray extra;
    EXPECT_TRUE(cn::addPaymentIdToExtra(PAYMENT_ID, extra));

    Built built;
    // An absolute time, an hour after the tip block. It is counted from the chain's timestamps, as
    // the judge's clock is, and not from the machine's time.
    built.ttl = kit.tip().block.timestamp + 3600;
    wallet_test::LineLogger logger;
    // EXPECT and not ASSERT, since an ASSERT can only return from a void function and this one
    // returns a value.
    EXPECT_TRUE(cn::construct_tx(keysOf(kit.account()), sources, destinations, messages, built.ttl, extra, built.tx, 0,
                                 logger, built.txSecretKey))
        << logger.text();
    return built;
  }

  static ChainJudge& judge() { return *s_judge; }
  static const cn::Transaction& tx() { return s_built->tx; }

  static ChainJudge* s_judge;
  static Built* s_built;
};

ChainJudge* ConstructionOnChain::s_judge = nullptr;
Built* ConstructionOnChain::s_built = nullptr;

TEST_F(ConstructionOnChain, TheChainAcceptsItAndEachRecipientFindsItsOutputAndMessage) {
  ASSERT_TRUE(judge().accepts(tx())) << judge().logger().text();

  ASSERT_EQ(3u, tx().vin.size());
  EXPECT_EQ(1, tx().version);
  // Each input carries one signature per ring member, so the sizes repeat the ring sizes in source
  // order.
  EXPECT_EQ((std::vector<size_t>{1, 3, 11}),
            (std::vector<size_t>{tx().signatures[0].size(), tx().signatures[1].size(), tx().signatures[2].size()}));

  // The extra: the caller's payment id, the transaction key, the messages in
  // order, the time-to-live last.
  std::vector<cn::TransactionExtraField> fields;
  ASSERT_TRUE(cn::readExtraFields(tx().extra, fields));
  // One payment id, one key, three messages and one time-to-live make six. The indexes below are
  // positions in the field variant: 2 is the nonce holding the payment id, 1 the public key, 4 a
  // message, 5 the time-to-live.
  ASSERT_EQ(6u, fields.size());
  EXPECT_EQ(2u, fields[0].index());
  EXPECT_EQ(1u, fields[1].index());
  for (size_t i = 2; i < 5; ++i) EXPECT_EQ(4u, fields[i].index());
  ASSERT_EQ(5u, fields[5].index());
  EXPECT_EQ(s_built->ttl, std::get<cn::TransactionExtraTTL>(fields[5]).ttl);
  crypto::Hash paymentId;
  ASSERT_TRUE(cn::findPaymentIdInExtra(tx().extra, paymentId));
  EXPECT_EQ(PAYMENT_ID, common::podToHex(paymentId));
  crypto::PublicKey publicKey;
  // The secret key handed back to the caller must belong to the public key in the extra, or it
  // would prove nothing about this transaction.
  ASSERT_TRUE(crypto::secret_key_to_public_key(s_built->txSecretKey, publicKey));
  EXPECT_EQ(cn::findExtraPublicKey(tx().extra), publicKey);

  struct Recipient {
    TestAccount account;
    uint64_t amount;
    std::vector<std::string> messages;
  };
  const uint64_t change = 3 * AMOUNT - 10000000 - fixtureChain().currency().minimumFee();
  for (const Recipient& r : {Recipient{bob(), 6000000, {"to bob"}}, Recipient{carol(), 4000000, {"to carol"}},
                             Recipient{fixtureChain().account(), change, {}}}) {
    auto reader = cn::createTransactionPrefixFromTransaction(tx());
    std::vector<uint32_t> outputs;
    uint64_t amount = 0;
    // The address and the view secret key are enough to find outputs; the spend secret key is
    // needed only for the messages below.
    reader->findOutputsToAccount(r.account.address, r.account.viewSecretKey, outputs, amount);
    EXPECT_EQ(1u, outputs.size());
    EXPECT_EQ(r.amount, amount);
    // With a spend key only the messages encrypted to that key come back. The plain one is left
    // out, which is why the change owner expects an empty list.
    EXPECT_EQ(r.messages, cn::getMessagesFromExtra(tx().extra, publicKey, &r.account.spendSecretKey));
  }
  EXPECT_EQ((std::vector<std::string>{"for anyone"}), cn::getMessagesFromExtra(tx().extra, publicKey, nullptr));
}

TEST_F(ConstructionOnChain, EveryChangedSignatureByteIsRefused) {
  size_t refused = 0;
  for (size_t input = 0; input < tx().signatures.size(); ++input) {
    for (size_t member = 0; member < tx().signatures[input].size(); ++member) {
      // Even bytes flip bit 0 and odd bytes flip bit 7. The last byte of each 32-byte scalar, 31
      // and 63, is odd and so gets the top bit.
      for (size_t byte = 0; byte < sizeof(crypto::Signature); ++byte) {
        cn::Transaction changed = tx();
        // Low bits break the equations, the top bit the scalars' range.
        changed.signatures[input][member].data[byte] ^= byte % 2 == 0 ? 0x01 : 0x80;
        // The input check is called directly and not through accepts(), so a refusal cannot come
        // from one of the other rules.
        if (!judge().chain().checkTransactionInputs(changed, nullptr)) {
          ++refused;
        } else {
          ADD_FAILURE() << "input " << input << " member " << member << " byte " << byte;
        }
      }
    }
  }
  EXPECT_EQ((1 + 3 + 11) * sizeof(crypto::Signature), refused);
}

TEST_F(ConstructionOnChain, ABlockCarryingItJoinsTheChainAndSpendsItsKeyImages) {
  // A fork at the full height copies the whole chain, so appending here leaves the shared fixture
  // as it was.
  qova_test::TestChain kit = fixtureChain().fork(fixtureChain().blockCount());
  qova_test::BlockOptions unsolved;
  // No nonce is searched; push() takes the block in under a checkpoint instead.
  unsolved.searchNonce = false;
  const qova_test::ChainBlock& block = kit.append(kit.buildBlock({tx()}, unsolved).block, {tx()});
  judge().push(block);
  for (const auto& input : tx().vin) EXPECT_TRUE(judge().chain().isKeyImageSpent(std::get<cn::KeyInput>(input).k_image));
  // Spent now: the same transaction is refused.
  EXPECT_FALSE(judge().accepts(tx()));
  // Taking the block off must release the key images again, which the last check shows. It also
  // returns the shared judge to the state the other tests expect.
  ASSERT_TRUE(judge().chain().removeLastBlock());
  EXPECT_TRUE(judge().accepts(tx())) << judge().logger().text();
}

}  // namespace
