// One process per wallet file: from opening (or creating) a wallet file to
// its final save, a wallet process holds the lock on "<wallet file>.lock"
// beside it (common::FileLock). Not on the wallet file itself: every save
// renames a new file over it, and a lock on the old one would go with it.
// Every name a user may give for one wallet ("w", "w.wallet", "w.keys") leads
// to the same wallet file and so to the same lock.
#pragma once

#include <string>

#include "common/file_lock.h"

namespace cn {

// The wallet file a name given by the user stands for.
std::string walletFileForName(const std::string& name);

// Locks the wallet file that `name` stands for into `lock`. On Busy or
// Failed, `message` is the one line for the user.
common::FileLock::Status lockWalletFile(const std::string& name, common::FileLock& lock, std::string& message);

}  // namespace cn
