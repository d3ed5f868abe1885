// One process per wallet file: from opening (or creating) a wallet file to
// its final save, a wallet process holds the lock on "<wallet file>.lock"
// beside it (common::FileLock). Not on the wallet file itself: every save
// renames a new file over it, and a lock on the old one would go with it.
// Every name a user may give for one wallet ("w", "w.wallet", "w.keys") leads
// to the same wallet file and so to the same lock.
//
// An existing wallet is found first, then locked, then read; a new one is
// locked before it is made. A name that is never opened or made leaves
// nothing behind: the lock file the claim created goes when the claim ends
// unkept (a lock file it found, or one another process holds, stays).
#pragma once

#include <functional>
#include <string>

#include "common/file_lock.h"

namespace cn {

// The wallet file a name given by the user stands for.
std::string walletFileForName(const std::string& name);

// Locks the wallet file that `name` stands for into `lock`. On Busy or
// Failed, `message` is the one line for the user.
common::FileLock::Status lockWalletFile(const std::string& name, common::FileLock& lock, std::string& message);

// This process's hold on the wallet file it uses, until it ends.
class WalletFileClaim {
 public:
  WalletFileClaim() = default;
  WalletFileClaim(const WalletFileClaim&) = delete;
  WalletFileClaim& operator=(const WalletFileClaim&) = delete;
  ~WalletFileClaim();

  // Locks the wallet file `name` stands for (held already: nothing to do).
  // False, with the one line in `message`, when it is refused.
  bool claim(const std::string& name, std::string& message);
  // The wallet is open or made: the lock file stays beside it.
  void keep() { m_kept = true; }
  bool kept() const { return m_kept; }
  bool held() const { return m_lock.locked(); }

 private:
  void release();

  common::FileLock m_lock;
  std::string m_walletFile;
  bool m_kept = false;
};

// How a front end takes its wallet file: `claim` before the file is read or
// made (false: refused, said already), `opened` once the wallet is open or
// made. Empty members: nothing to take.
struct WalletFileGate {
  std::function<bool(const std::string& name)> claim;
  std::function<void()> opened;
};

}  // namespace cn
