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

}  // namespace cn
