/*
 * Turns the engine's asynchronous load, save and send reports into blocking calls. The load and
 * save helpers take a future from a local observer, register it, start the operation and block
 * until the engine's callback fulfils the promise. saveWalletFile builds on the save helper: the
 * wallet is written to memory first and reaches the disk as one complete image. The send observer
 * instead shares a map, under its mutex, between the reporting and the waiting thread.
 */
#include "wallet/wallet_helper.h"

#include <sstream>
#include <stdexcept>

#include "common/path_tools.h"
#include "common/string_tools.h"

namespace cn {
namespace WalletHelper {

void SendCompleteResultObserver::sendTransactionCompleted(size_t transactionId, std::error_code result) {
  std::lock_guard<std::mutex> lock(mutex);
  results[transactionId] = result;
  // Sends of other commands may report here too, so every waiter looks again.
  condition.notify_all();
}

std::error_code SendCompleteResultObserver::wait(size_t transactionId) {
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate is tested before the first sleep, so a result stored earlier returns at once;
  // wake-ups for other indexes just test it again.
  condition.wait(lock, [&] { return results.count(transactionId) != 0; });
  lastResult = results[transactionId];
  return lastResult;
}

ObserverRegistration::ObserverRegistration(IWalletLegacy& wallet, IWalletLegacyObserver& observer)
    : m_wallet(wallet), m_observer(observer) {
  m_wallet.addObserver(&m_observer);
}

ObserverRegistration::~ObserverRegistration() {
  if (!m_removed) m_wallet.removeObserver(&m_observer);
}

void ObserverRegistration::removeNow() {
  if (m_removed) return;
  m_wallet.removeObserver(&m_observer);
  m_removed = true;
}

std::error_code loadFromStreamAndWait(IWalletLegacy& wallet, std::istream& stream, const std::string& password) {
  InitWalletResultObserver observer;
  std::future<std::error_code> result = observer.resultPromise.get_future();
  // Registered before the load starts, so an immediate report still finds the observer. Being
  // declared last, it is unregistered before the observer and its promise are destroyed.
  ObserverRegistration registration(wallet, observer);
  wallet.loadFromStream(stream, password);
  return result.get();
}

std::error_code saveToStreamAndWait(IWalletLegacy& wallet, std::ostream& stream, bool saveDetails, bool saveCache) {
  SaveWalletResultObserver observer;
  std::future<std::error_code> result = observer.resultPromise.get_future();
  // The registration lives inside the try block, so the observer is already unregistered when a
  // handler runs.
  try {
    ObserverRegistration registration(wallet, observer);
    wallet.saveToStream(stream, saveDetails, saveCache);
    return result.get();
  } catch (const std::system_error& e) {
    return e.code();
  } catch (const std::exception&) {
    return std::make_error_code(std::errc::invalid_argument);
  }
}

void saveWalletFile(IWalletLegacy& wallet, const std::string& walletFileName) {
  // The whole image is made first, so a refused or failed save touches no file.
  std::ostringstream image(std::ios::binary);
  std::error_code result = saveToStreamAndWait(wallet, image, true, true);
  if (result) throw std::system_error(result);
  if (!image) throw std::runtime_error("error writing wallet image for file: " + walletFileName);

  std::string reason;
  if (!common::saveStringToFile(walletFileName, image.str(), true, reason)) {
    std::string directory = common::pathDirectory(walletFileName);
    // An empty directory part leaves nothing to test, so it gets the saving message; a named
    // directory that is missing counts as an opening failure.
    if (!directory.empty() && !common::directoryExists(directory)) {
      throw std::runtime_error("error opening file: " + walletFileName + ": " + reason);
    }
    throw std::runtime_error("error saving file: " + walletFileName + ": " + reason);
  }
}

void deriveWalletFileNames(const std::string& path, std::string& keysFileName, std::string& walletFileName) {
  const std::string extension = common::getExtension(path);
  if (extension == ".wallet") {
    keysFileName = common::removeExtension(path) + ".keys";
    walletFileName = path;
  } else if (extension == ".keys") {
    keysFileName = path;
    walletFileName = common::removeExtension(path) + ".wallet";
  } else {
    keysFileName = path + ".keys";
    walletFileName = path + ".wallet";
  }
}

}  // namespace WalletHelper
}  // namespace cn
