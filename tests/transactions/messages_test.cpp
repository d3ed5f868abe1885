// Encrypted messages in the extra: each recipient reads exactly its own,
// whatever else the extra holds, and nothing else decrypts into a message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "currency/transaction_extra.h"
#include "transactions/account.h"
#include "transactions/extra_writers.h"

namespace {

cn::AccountKeys newAccount() {
  cn::WalletAccount account;
  account.generate();
  return account.m_keys;
}

cn::KeyPair newKeyPair() {
  cn::KeyPair pair;
  crypto::generate_key_pair(pair.publicKey, pair.secretKey);
  return pair;
}

using Texts = std::vector<std::string>;

TEST(Messages, EachRecipientReadsOnlyItsOwn) {
  const cn::AccountKeys alice = newAccount();
  const cn::AccountKeys bob = newAccount();
  const cn::AccountKeys carol = newAccount();
  const cn::KeyPair transactionKey = newKeyPair();

  struct Outgoing {
    std::string text;
    const cn::AccountKeys* to;  // null: stored unencrypted
  };
  const std::vector<Outgoing> outgoing = {
      {"to alice", &alice}, {"to bob", &bob}, {"", &alice}, {"for anyone", nullptr}, {"alice again", &alice}};
  cn::BinaryArray extra;
  cn::appendExtraPublicKey(extra, transactionKey.publicKey);
  for (size_t i = 0; i < outgoing.size(); ++i) {
    cn::tx_extra_message message;
    ASSERT_TRUE(message.encrypt(i, outgoing[i].text, outgoing[i].to ? &outgoing[i].to->m_account_address : nullptr,
                                transactionKey));
    EXPECT_EQ(outgoing[i].text.size() + 4, message.data.size());
    ASSERT_TRUE(cn::appendMessageToExtra(extra, message));
    if (i == 1) cn::appendTtlToExtra(extra, 1234);  // other fields do not count
  }

  const auto read = [&](const crypto::SecretKey* key) { return cn::getMessagesFromExtra(extra, transactionKey.publicKey, key); };
  EXPECT_EQ((Texts{"to alice", "", "alice again"}), read(&alice.m_spend_secret_key));
  EXPECT_EQ((Texts{"to bob"}), read(&bob.m_spend_secret_key));
  EXPECT_TRUE(read(&carol.m_spend_secret_key).empty());
  EXPECT_EQ((Texts{"for anyone"}), read(nullptr));
  // The view key is not the key messages are read with.
  EXPECT_TRUE(read(&alice.m_view_secret_key).empty());
  // Nor is another transaction's key.
  EXPECT_TRUE(cn::getMessagesFromExtra(extra, newKeyPair().publicKey, &alice.m_spend_secret_key).empty());
}

TEST(Messages, ShortFieldsCountAndMalformedExtrasHoldNone) {
  const cn::AccountKeys alice = newAccount();
  const cn::KeyPair transactionKey = newKeyPair();

  // A 3-byte field is not a message but still takes index 0, so the next one
  // is read as message 1, the index it was written with.
  cn::BinaryArray extra;
  ASSERT_TRUE(cn::appendMessageToExtra(extra, cn::tx_extra_message{"abc"}));
  cn::tx_extra_message second;
  ASSERT_TRUE(second.encrypt(1, "second", &alice.m_account_address, transactionKey));
  ASSERT_TRUE(cn::appendMessageToExtra(extra, second));
  EXPECT_EQ((Texts{"second"}), cn::getMessagesFromExtra(extra, transactionKey.publicKey, &alice.m_spend_secret_key));

  // The same message written with the wrong index does not decrypt.
  cn::BinaryArray wrongIndex;
  cn::tx_extra_message misplaced;
  ASSERT_TRUE(misplaced.encrypt(1, "misplaced", &alice.m_account_address, transactionKey));
  ASSERT_TRUE(cn::appendMessageToExtra(wrongIndex, misplaced));
  EXPECT_TRUE(cn::getMessagesFromExtra(wrongIndex, transactionKey.publicKey, &alice.m_spend_secret_key).empty());

  // A message field whose length runs past the end: the whole extra is
  // refused, so the good message before it is not read either.
  cn::BinaryArray cut;
  cn::tx_extra_message first;
  ASSERT_TRUE(first.encrypt(0, "first", &alice.m_account_address, transactionKey));
  ASSERT_TRUE(cn::appendMessageToExtra(cut, first));
  for (uint8_t byte : {cn::TX_EXTRA_MESSAGE_TAG, uint8_t(0xff), uint8_t(0xff), uint8_t(0x03), uint8_t('x')}) {
    cut.push_back(byte);
  }
  EXPECT_TRUE(cn::getMessagesFromExtra(cut, transactionKey.publicKey, &alice.m_spend_secret_key).empty());
  cut.resize(cut.size() - 5);
  EXPECT_EQ((Texts{"first"}), cn::getMessagesFromExtra(cut, transactionKey.publicKey, &alice.m_spend_secret_key));

  // Garbage of every short length is never a message and never a crash.
  for (size_t size = 0; size < 8; ++size) {
    cn::tx_extra_message garbage{std::string(size, '\x5a')};
    std::string text;
    EXPECT_FALSE(garbage.decrypt(0, transactionKey.publicKey, &alice.m_spend_secret_key, text));
    EXPECT_FALSE(garbage.decrypt(0, transactionKey.publicKey, nullptr, text));
  }
}

TEST(Messages, RecipientKeyThatIsNotAPointIsRefused) {
  const cn::KeyPair transactionKey = newKeyPair();
  cn::AccountPublicAddress broken;
  std::fill(std::begin(broken.m_spend_public_key.data), std::end(broken.m_spend_public_key.data), 0xff);
  cn::tx_extra_message message{"before"};
  EXPECT_FALSE(message.encrypt(0, "text", &broken, transactionKey));
  EXPECT_EQ("before", message.data);

  // A transaction key that is not a point decrypts nothing.
  crypto::PublicKey notAPoint;
  std::fill(std::begin(notAPoint.data), std::end(notAPoint.data), 0xff);
  const cn::AccountKeys alice = newAccount();
  ASSERT_TRUE(message.encrypt(0, "text", &alice.m_account_address, transactionKey));
  std::string text = "untouched";
  EXPECT_FALSE(message.decrypt(0, notAPoint, &alice.m_spend_secret_key, text));
  EXPECT_EQ("untouched", text);
}

}  // namespace
