// The wallet file: a small header (format version, the cipher's IV) and,
// encrypted under a key derived from the password, the account's keys and
// creation time, optionally the wallet's records, and the synchroniser's
// state as an opaque text. The cipher has no authentication tag, so a wrong
// password shows only as keys that fail their checks.
//
// Short-lived: made over an account and a cache for one call; no state of its
// own, no lock.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "transactions/account.h"
#include "wallet/wallet_transactions_cache.h"

namespace cn {

class WalletFileSerializer {
 public:
  WalletFileSerializer(WalletAccount& account, WalletTransactionsCache& cache);

  // Writes one whole file and flushes the stream; passes on the stream's or
  // the cache's failure (the stream may then hold part of a file).
  void serialize(std::ostream& stream, const std::string& password, bool saveDetails, const std::string& cache);
  // The same in two steps: the file's bytes, which read the account and the
  // cache, and their writing, which reads neither (a caller can take the
  // bytes under its lock and write them outside it).
  std::string fileBytes(const std::string& password, bool saveDetails, const std::string& cache);
  static void write(std::ostream& stream, const std::string& bytes);
  // Reads one file into the account and the cache and returns the
  // synchroniser's text. Keys that do not decode or do not match throw
  // std::system_error with WalletError::WrongPassword and leave the account
  // as it was; a malformed file throws std::runtime_error (the cache may then
  // hold part of its records).
  void deserialize(std::istream& stream, const std::string& password, std::string& cache);
  // Whether the stored keys decrypt and match with the password; never throws.
  bool checkPassword(std::istream& stream, const std::string& password);

 private:
  WalletAccount& m_account;
  WalletTransactionsCache& m_cache;
  uint32_t m_formatVersion = 2;
};

}  // namespace cn
