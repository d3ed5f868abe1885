// Accounts: generation and restoring from a spend key, the stored forms of
// the records, and the address text (plain and integrated).
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "common/base58.h"
#include "common/vector_output_stream.h"
#include "common/memory_input_stream.h"
#include "crypto/crypto.h"
#include "currency/format_utils.h"
#include "serialization/binary_input_stream_serializer.h"
#include "serialization/binary_output_stream_serializer.h"
#include "test_chain.h"
#include "transactions/account.h"
#include "wallet_fixtures.h"

namespace {

// Every test here uses the main network's currency, so the address prefix and the text lengths
// checked below are those of that network.
const cn::Currency& currency() { return qova_test::testCurrency(false); }

// Works on two fresh random accounts, so the derivation from spend secret to the other three keys
// is checked on different keys each run, and generate() is shown not to repeat itself.
TEST(Account, GeneratedAndRestoredAccountsHaveTheSameKeys) {
  cn::WalletAccount first;
  cn::WalletAccount second;
  const uint64_t before = static_cast<uint64_t>(std::time(nullptr));
  first.generate();
  second.generate();
  EXPECT_NE(first.m_keys.m_spend_secret_key, second.m_keys.m_spend_secret_key);
  // Both bounds are inclusive because the clock counts whole seconds: generation usually finishes
  // within the second in which `before` was read.
  EXPECT_LE(before, first.m_creation_timestamp);
  EXPECT_LE(first.m_creation_timestamp, static_cast<uint64_t>(std::time(nullptr)));

  for (const cn::WalletAccount* account : {&first, &second}) {
    const cn::AccountKeys& keys = account->m_keys;
    // Restored from the spend secret alone.
    cn::AccountKeys restored;
    restored.m_spend_secret_key = keys.m_spend_secret_key;
    // The public half of the spend pair is computed separately; the call below fills only the view
    // pair. Together they complete the address compared afterwards.
    ASSERT_TRUE(crypto::secret_key_to_public_key(restored.m_spend_secret_key,
                                                 restored.m_account_address.m_spend_public_key));
    cn::deriveViewKeysFromSpendKey(restored.m_spend_secret_key, restored.m_view_secret_key,
                                   restored.m_account_address.m_view_public_key);
    EXPECT_EQ(keys.m_account_address, restored.m_account_address);
    EXPECT_EQ(keys.m_view_secret_key, restored.m_view_secret_key);

    // The view secret is Keccak-256 of the spend secret, reduced.
    crypto::SecretKey reduced;
    crypto::hash_to_scalar(keys.m_spend_secret_key.data, 32, reduced);
    EXPECT_EQ(reduced, keys.m_view_secret_key);
  }

  cn::AccountKeys cleared = first.m_keys;
  // Comparing addresses of objects shows that clear() returns the object itself, not a copy; the
  // checks below then show that this same object was emptied.
  EXPECT_EQ(&cleared, &cleared.clear());
  EXPECT_EQ(cn::AccountKeys().m_account_address, cleared.m_account_address);
  EXPECT_EQ(crypto::SecretKey{}, cleared.m_spend_secret_key);
  EXPECT_EQ(crypto::SecretKey{}, cleared.m_view_secret_key);
}

// Returns the bytes that `write` produces for a value. The value is a non-const reference because
// one serializer interface serves both reading and writing, so constants must be copied into a
// variable first.
template <typename T, typename Write>
cn::BinaryArray binaryOf(T& value, Write write) {
  cn::BinaryArray blob;
  common::VectorOutputStream stream(blob);
  cn::BinaryOutputStreamSerializer out(stream);
  write(value, out);
  return blob;
}

TEST(Account, StoredForms) {
  cn::WalletAccount account;
  account.generate();
  // A fixed time keeps the expected size predictable. 1700000000 needs 31 bits, and at 7 bits per
  // varint byte that makes 5 bytes.
  account.m_creation_timestamp = 1700000000;
  const cn::BinaryArray blob = binaryOf(account, [](cn::WalletAccount& a, cn::ISerializer& s) { a.serialize(s); });
  // Four 32-byte keys come first, 128 bytes with no length prefixes, then the time. This must be
  // an ASSERT: the comparisons below read up to offset 128 and would run past a shorter blob.
  ASSERT_EQ(128u + 5u, blob.size());
  EXPECT_TRUE(std::equal(account.m_keys.m_account_address.m_spend_public_key.data,
                         account.m_keys.m_account_address.m_spend_public_key.data + 32, blob.begin()));
  EXPECT_TRUE(std::equal(account.m_keys.m_view_secret_key.data, account.m_keys.m_view_secret_key.data + 32,
                         blob.begin() + 96));

  cn::WalletAccount read;
  common::MemoryInputStream stream(blob.data(), blob.size());
  cn::BinaryInputStreamSerializer in(stream);
  read.serialize(in);
  EXPECT_EQ(account.m_keys.m_account_address, read.m_keys.m_account_address);
  EXPECT_EQ(account.m_keys.m_spend_secret_key, read.m_keys.m_spend_secret_key);
  EXPECT_EQ(account.m_keys.m_view_secret_key, read.m_keys.m_view_secret_key);
  EXPECT_EQ(account.m_creation_timestamp, read.m_creation_timestamp);

  // The keyed form names every field.
  cn::WalletAccount kvRead;
  // The first callback writes the account and the second fills an empty one from the result, so a
  // field stored under one name and read under another would show up as a difference.
  wallet_test::keyValueRoundTrip([&](cn::ISerializer& s) { account.serialize(s); },
                                 [&](cn::ISerializer& s) { kvRead.serialize(s); });
  EXPECT_EQ(account.m_keys.m_view_secret_key, kvRead.m_keys.m_view_secret_key);
  EXPECT_EQ(account.m_keys.m_account_address, kvRead.m_keys.m_account_address);
  EXPECT_EQ(account.m_creation_timestamp, kvRead.m_creation_timestamp);

  crypto::ChachaIv iv{{1, 2, 3, 4, 5, 6, 7, 8}};
  const cn::BinaryArray ivBlob =
      binaryOf(iv, [](crypto::ChachaIv& v, cn::ISerializer& s) { EXPECT_TRUE(cn::serializeChachaIv(v, "iv", s)); });
  // The eight bytes stand alone: the binary form writes neither the name "iv" nor a length.
  EXPECT_EQ(cn::BinaryArray(iv.data, iv.data + 8), ivBlob);
}

TEST(Account, Uint32FieldsStoredAs64Bits) {
  struct Case {
    uint64_t stored;
    bool accepted;
    uint32_t value;
  };
  // The largest 64-bit value is accepted and becomes the largest 32-bit one, while 0x100000000,
  // the first value that does not fit, is refused rather than cut down to 0.
  for (const Case& c : {Case{0xFFFFFFFFu, true, 0xFFFFFFFFu}, Case{UINT64_MAX, true, 0xFFFFFFFFu},
                        Case{0x100000000ull, false, 0}, Case{7, true, 7}}) {
    SCOPED_TRACE(c.stored);
    uint64_t stored = c.stored;
    const cn::BinaryArray blob = binaryOf(stored, [](uint64_t& v, cn::ISerializer& s) { s(v, "height"); });
    common::MemoryInputStream stream(blob.data(), blob.size());
    cn::BinaryInputStreamSerializer in(stream);
    uint32_t value = 0;
    if (c.accepted) {
      cn::serializeAsUint32(in, value, "height");
      EXPECT_EQ(c.value, value);
    } else {
      // The exception is caught by hand so that its exact message can be compared; an exception of
      // another type leaves the test and fails it.
      try {
        cn::serializeAsUint32(in, value, "height");
        ADD_FAILURE() << "accepted";
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ("Deserialization error: wrong value", error.what());
      }
    }
  }
  uint32_t value = 300;
  const cn::BinaryArray blob =
      binaryOf(value, [](uint32_t& v, cn::ISerializer& s) { cn::serializeAsUint32(s, v, "height"); });
  // 300 is 2 * 128 + 44: the low seven bits, 0x2c, come first with the continuation bit set
  // (0xac), then 0x02.
  EXPECT_EQ((cn::BinaryArray{0xac, 0x02}), blob);
}

TEST(AddressText, PlainAndIntegratedAddressesRoundTripAndRefuseAnyChangedCharacter) {
  cn::WalletAccount account;
  account.generate();
  const cn::AccountPublicAddress& address = account.m_keys.m_account_address;

  const std::string text = currency().accountAddressAsString(address);
  ASSERT_EQ(99u, text.size());
  EXPECT_EQ(cn::accountAddressToString(currency().addressBase58Prefix(), address), text);
  cn::AccountPublicAddress parsed;
  ASSERT_TRUE(currency().parseAddress(text, parsed));
  EXPECT_EQ(address, parsed);
  // Another prefix is refused.
  EXPECT_FALSE(currency().parseAddress(cn::accountAddressToString(currency().addressBase58Prefix() + 1, address), parsed));

  // Integrated: the payment id as 64 hex characters, then the binary address.
  const std::string paymentId(64, 'a');
  const cn::BinaryArray binaryAddress = cn::toBinaryArray(address);
  // The payment id goes in as text, not decoded to 32 bytes, so the binary address starts at
  // offset 64 of the decoded data.
  const std::string integrated = common::base58EncodeAddress(
      currency().addressBase58Prefix(), paymentId + std::string(binaryAddress.begin(), binaryAddress.end()));
  // Base58 turns each 8-byte block into 11 characters, so the 64 added bytes cost 88 characters:
  // 99 + 88 = 187.
  ASSERT_EQ(187u, integrated.size());
  uint64_t prefix = 0;
  std::string data;
  ASSERT_TRUE(common::base58DecodeAddress(integrated, prefix, data));
  EXPECT_EQ(currency().addressBase58Prefix(), prefix);
  EXPECT_EQ(paymentId, data.substr(0, 64));
  cn::AccountPublicAddress embedded;
  ASSERT_TRUE(cn::fromBinaryArray(embedded, data.data() + 64, data.size() - 64));
  EXPECT_EQ(address, embedded);
  // The prefix is the same as a plain address's, so the refusal has to come from the longer
  // payload.
  EXPECT_FALSE(currency().parseAddress(integrated, parsed));  // not a plain address

  // Every single-character change is refused, in both forms.
  const std::string alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  for (const std::string* original : {&text, &integrated}) {
    for (size_t i = 0; i < original->size(); ++i) {
      std::string changed = *original;
      // The shift runs from 1 to 57 in an alphabet of 58, so it never lands on the same character.
      // At i = 0 a '1' becomes '2'; at i = 56 a '2' moves 57 places and wraps round to '1'.
      changed[i] = alphabet[(alphabet.find(changed[i]) + 1 + i % 57) % alphabet.size()];
      uint64_t changedPrefix = 0;
      std::string changedData;
      // The new character is still valid Base58, so the decoder must notice the change in the
      // value or its checksum. For the integrated form this is the check that counts, since
      // parseAddress refuses even the unchanged text.
      EXPECT_FALSE(common::base58DecodeAddress(changed, changedPrefix, changedData)) << i;
      EXPECT_FALSE(currency().parseAddress(changed, parsed)) << i;
    }
  }
}

}  // namespace
