// Old keys files from arbitrary bytes: decoding either fills an account whose
// secret keys give its public keys, or fails with a wallet error; it never
// crashes and never allocates from an announced size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "crypto/crypto.h"
#include "wallet/old_keys_file.h"
#include "wallet/wallet_errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A fixed key: the password's slow hash would only slow the search down.
  static const crypto::ChachaKey key = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                         17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32}};
  cn::WalletAccount account;
  try {
    cn::decodeOldKeysFile(std::string(reinterpret_cast<const char*>(data), size), key, "fuzz.keys", account);
  } catch (const std::system_error& e) {
    if (e.code().category() != cn::error::WalletErrorCategory::instance()) std::abort();
    return 0;
  }
  crypto::PublicKey spend;
  if (!crypto::secret_key_to_public_key(account.m_keys.m_spend_secret_key, spend) ||
      !(spend == account.m_keys.m_account_address.m_spend_public_key)) {
    std::abort();
  }
  return 0;
}
