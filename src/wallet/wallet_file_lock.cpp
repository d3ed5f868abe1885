/*
 * Maps a wallet name to its file and holds a lock file beside it for as long as the claim lasts.
 * claim() releases what it held before locking another file, and the destructor releases what is
 * left, so one claim covers one wallet at a time.
 */
#include "wallet/wallet_file_lock.h"

#include "common/string_tools.h"
#include "wallet/wallet_helper.h"

namespace cn {

std::string walletFileForName(const std::string& name) {
  std::string keysFile;
  std::string walletFile;
  WalletHelper::deriveWalletFileNames(name, keysFile, walletFile);
  return walletFile;
}

common::FileLock::Status lockWalletFile(const std::string& name, common::FileLock& lock, std::string& message) {
  const std::string walletFile = walletFileForName(name);
  common::FileLock::Status status = lock.lock(walletFile + ".lock");
  if (status == common::FileLock::Status::Busy) {
    message = common::escapeForLog(walletFile) + " is open in another process";
  } else if (status == common::FileLock::Status::Failed) {
    message = "Cannot lock " + common::escapeForLog(walletFile) + ": " + lock.error();
  }
  return status;
}

WalletFileClaim::~WalletFileClaim() { release(); }

bool WalletFileClaim::claim(const std::string& name, std::string& message) {
  const std::string walletFile = walletFileForName(name);
  // Compares the derived file names, so "w" followed by "w.keys" counts as the same claim and
  // keeps the lock without a gap.
  if (m_lock.locked() && walletFile == m_walletFile) return true;
  release();
  if (lockWalletFile(name, m_lock, message) != common::FileLock::Status::Locked) return false;
  m_walletFile = walletFile;
  return true;
}

void WalletFileClaim::release() {
  // Only while it is held: removing a lock file someone else holds would
  // let a third process in beside them.
  if (m_lock.created() && !m_kept) {
    m_lock.unlockAndRemove();
  } else {
    m_lock.unlock();
  }
  // The next claim starts unkept and needs its own keep().
  m_kept = false;
}

}  // namespace cn
