// The keys file that earlier versions of the wallet wrote instead of a wallet
// file: an 8-byte ChaCha IV and the account record (key-value binary form),
// ChaCha8-encrypted under the CryptoNight hash of the password. Read only;
// the front-ends convert it into a wallet file once.
#pragma once

#include <ostream>
#include <string>

#include "crypto/chacha.h"
#include "transactions/account.h"

namespace cn {

class ISerializer;

struct OldKeysFileData {
  crypto::ChachaIv iv{};
  std::string account_data;

  void serialize(ISerializer& serializer);
};

// Fills the account from the file. Throws std::system_error with
// WalletError::InternalError for a file that cannot be read ("failed to
// load") or decoded, trailing bytes included ("failed to deserialize"), and
// with WalletError::WrongPassword when the decrypted record does not decode
// or its secret keys do not give its public keys.
void loadOldKeysFile(const std::string& keysFileName, const std::string& password, WalletAccount& account);

// The same over the file's bytes and the key the password gives; the name
// only goes into the error texts.
void decodeOldKeysFile(const std::string& content, const crypto::ChachaKey& key, const std::string& keysFileName,
                       WalletAccount& account);
crypto::ChachaKey oldKeysFileKey(const std::string& password);

// Writes a wallet file image of the keys file's account (no records, no
// synchroniser state) to the stream; throws what loadOldKeysFile throws.
void convertOldKeysFile(const std::string& keysFileName, const std::string& password, std::ostream& destination);

}  // namespace cn
