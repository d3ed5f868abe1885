/*
 * Finds, loads and if need be converts the wallet that a user's name stands for. The name yields a
 * keys file name and a wallet file name, and these two and the bare name are probed on disk.
 * openOrConvertWalletFile picks one of three routes from what exists: load the bare file and
 * rename it, load the wallet file, or convert the keys file, which is also the fallback when a
 * wallet file beside it does not load. Files are renamed only after a load has succeeded.
 */
#include "wallet/wallet_opening.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "wallet/old_keys_file.h"
#include "wallet/wallet_file_lock.h"
#include "wallet/wallet_helper.h"

namespace cn {

namespace {

// The overload with an error code does not throw on a file system error, so a path that cannot be
// examined counts as absent.
bool exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

void renameFile(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  if (error) throw std::runtime_error("failed to rename file '" + from + "' to '" + to + "': " + error.message());
}

// Fails in two ways: a file that cannot be opened throws, while contents that do not load come
// back as an error code, which lets the caller still turn to the keys file.
std::error_code loadFile(IWalletLegacy& wallet, const std::string& path, const std::string& password) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("error opening wallet file '" + path + "'");
  return WalletHelper::loadFromStreamAndWait(wallet, file, password);
}

// Loads the keys file's account, then stores it as the wallet file; only then
// are the old files moved aside, so a failure leaves them where they were.
std::string convertAndStore(logging::LoggerHandle& logger, IWalletLegacy& wallet, const std::string& keysFile,
                            const std::string& walletFile, bool walletFileExists, const std::string& password) {
  std::stringstream image;
  convertOldKeysFile(keysFile, password, image);
  std::error_code error = WalletHelper::loadFromStreamAndWait(wallet, image, password);
  if (error) throw std::runtime_error("failed to load wallet: " + error.message());

  // The old wallet file must be out of the way before the store writes to the same name.
  if (walletFileExists) renameFile(walletFile, walletFile + ".back");
  logger(logging::INFO, logging::GREEN) << "Storing wallet...";
  try {
    WalletHelper::saveWalletFile(wallet, walletFile);
  } catch (const std::exception& e) {
    logger(logging::ERROR, logging::BRIGHT_RED) << "Failed to store wallet: " << e.what();
    if (walletFileExists) {
      // The error of this rename is dropped so that the user is told of the failed store, not of
      // the failed undo.
      std::error_code ignored;
      std::filesystem::rename(walletFile + ".back", walletFile, ignored);
    }
    throw std::runtime_error("error saving wallet file '" + walletFile + "'");
  }
  logger(logging::INFO, logging::BRIGHT_GREEN) << "Stored ok";
  // Moved last: if the store fails, the keys file still has its name and the next attempt can
  // convert it again.
  renameFile(keysFile, keysFile + ".back");
  return walletFile;
}

std::runtime_error notFound(const std::string& walletFile) {
  return std::runtime_error("wallet file '" + walletFile + "' is not found");
}

}  // namespace

bool walletFileFound(const std::string& name) {
  std::string keysFile, walletFile;
  WalletHelper::deriveWalletFileNames(name, keysFile, walletFile);
  return exists(walletFile) || exists(keysFile) || exists(name);
}

void requireWalletFile(const std::string& name) {
  if (!walletFileFound(name)) throw notFound(walletFileForName(name));
}

std::string openOrConvertWalletFile(logging::LoggerHandle& logger, IWalletLegacy& wallet, const std::string& name,
                                    const std::string& password) {
  std::string keysFile, walletFile;
  WalletHelper::deriveWalletFileNames(name, keysFile, walletFile);
  const bool keysFileExists = exists(keysFile);
  const bool walletFileExists = exists(walletFile);

  if (!keysFileExists && !walletFileExists && exists(name)) {
    // A wallet file saved under the bare name: it takes the wallet extension
    // once it is known to open.
    logger(logging::INFO, logging::GREEN) << "Loading wallet...";
    if (loadFile(wallet, name, password)) throw std::runtime_error("can't load wallet file '" + name + "', check password");
    renameFile(name, walletFile);
    return walletFile;
  }

  if (walletFileExists) {
    logger(logging::INFO, logging::GREEN) << "Loading wallet...";
    std::error_code error = loadFile(wallet, walletFile, password);
    if (!error) return walletFile;
    // Only without a keys file is a failed load final.
    if (!keysFileExists) throw std::runtime_error("can't load wallet file '" + walletFile + "', check password");
    return convertAndStore(logger, wallet, keysFile, walletFile, true, password);
  }

  if (keysFileExists) return convertAndStore(logger, wallet, keysFile, walletFile, false, password);

  throw notFound(walletFile);
}

}  // namespace cn
