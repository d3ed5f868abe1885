// An old keys file as earlier versions of the wallet wrote it.
#pragma once

#include <cstring>
#include <string>

#include "common/string_output_stream.h"
#include "crypto/chacha.h"
#include "crypto/hash.h"
#include "serialization/binary_output_stream_serializer.h"
#include "serialization/kv_binary_output_stream_serializer.h"
#include "transactions/account.h"
#include "wallet/old_keys_file.h"

namespace console_test {

// Serialises a copy of the account to key-value binary, encrypts that record with ChaCha under a
// key hashed from the password, and wraps the initial vector and the ciphertext in the layout of
// the old keys file. The returned string is the file's whole contents, ready to be written to
// disk.
inline std::string oldKeysFile(const cn::WalletAccount& account, const std::string& password) {
  cn::WalletAccount copy = account;
  cn::KVBinaryOutputStreamSerializer kv;
  copy.serialize(kv);
  std::string record;
  common::StringOutputStream recordStream(record);
  kv.dump(recordStream);

  crypto::SlowHashContext context;
  crypto::Hash hash;
  crypto::cryptonight_full(context, password.data(), password.size(), hash);
  crypto::ChachaKey key;
  std::memcpy(key.data, hash.data, sizeof(key.data));
  cn::OldKeysFileData data;
  data.iv = crypto::ChachaIv{{1, 2, 3, 4, 5, 6, 7, 8}};
  // Sized first because chacha writes through a raw pointer, and its output is as long as its
  // input.
  data.account_data.resize(record.size());
  crypto::chacha(crypto::CHACHA8_DOUBLE_ROUNDS, record.data(), record.size(), key, data.iv, &data.account_data[0]);

  std::string file;
  common::StringOutputStream fileStream(file);
  cn::BinaryOutputStreamSerializer out(fileStream);
  data.serialize(out);
  return file;
}

}  // namespace console_test
