// A wallet's account: the spend and view key pairs with the time the account
// was made, how view keys follow from a spend key, and the serialized forms of
// these records and of two small fields the wallet's stored records use.
//
// Plain values; nothing here keeps state or takes a lock other than the
// random generator's (inside generate). These records hold secret keys: they
// are written only into the wallet's own (encrypted) files, never into logs.
#pragma once

#include <cstdint>

#include "common/string_view.h"
#include "crypto/chacha.h"
#include "crypto/types.h"
#include "currency/core_types.h"

namespace cn {

class ISerializer;

struct AccountKeys {
  AccountPublicAddress m_account_address;
  crypto::SecretKey m_spend_secret_key{};  // all zero in a wallet that only holds view keys
  crypto::SecretKey m_view_secret_key{};

  // Zeroes all four keys.
  AccountKeys& clear();
};

struct WalletAccount {
  AccountKeys m_keys;
  uint64_t m_creation_timestamp = 0;  // Unix seconds

  // A fresh random spend key pair, the view keys that follow from it, and now
  // as the creation time.
  void generate();
  // The 128 key bytes, then the timestamp as a varint.
  void serialize(ISerializer& serializer);
};

// view secret = Keccak-256(spend secret) mod l, view public = view secret * G.
// Restoring from a spend key this way gives the keys generate() gave.
void deriveViewKeysFromSpendKey(const crypto::SecretKey& spendSecretKey, crypto::SecretKey& viewSecretKey,
                                crypto::PublicKey& viewPublicKey);

// Both public keys inside "m_account_address", then the two secret keys.
void serializeAccountKeys(AccountKeys& keys, ISerializer& serializer);

// Exactly 8 raw bytes, no length.
bool serializeChachaIv(crypto::ChachaIv& iv, common::StringView name, ISerializer& serializer);

// Written as uint32; read as uint64 and narrowed: all ones reads as
// 0xFFFFFFFF, anything else above it throws "Deserialization error: wrong
// value".
void serializeAsUint32(ISerializer& serializer, uint32_t& value, common::StringView name);

}  // namespace cn
