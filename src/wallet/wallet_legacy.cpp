/*
 * Runs one wallet account on top of a synchroniser: it loads and saves the account on detached
 * threads, answers queries, starts sends and turns chain events into observer notifications.
 * m_cacheMutex guards the account, the records and the state, which goes from NotInitialized,
 * through Loading when a file is read, to Initialized, and to Saving and back during a save.
 * Events are collected under that lock and sent after its release, so an observer may call back
 * into the wallet. Threads and pending requests are counted in m_asyncOperations, which shutdown
 * and the destructor wait on before dropping what that work uses.
 */
#include "wallet/wallet_legacy.h"

#include <algorithm>
#include <array>
#include <functional>
#include <future>
#include <limits>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "crypto/random.h"
#include "logging/logger_ref.h"
#include "transactions/transaction_api.h"
#include "wallet/output_filters.h"
#include "wallet/wallet_balances.h"
#include "wallet/wallet_errors.h"
#include "wallet/wallet_file_serializer.h"
#include "wallet/wallet_proofs.h"

namespace cn {

namespace {

using error::WalletError;

// Deposits, withdrawals and fusion use this fee whatever the caller passes; so do ordinary
// transfers without a ttl.
constexpr uint64_t DEFAULT_FEE = 1000;
constexpr uint64_t TRANSACTION_SPENDABLE_AGE = 10;
// The password key derivation sees only the first (length mod 256) bytes.
constexpr size_t MAX_NEW_PASSWORD_SIZE = 255;
// One bucket for each possible digit count: the largest uint64_t, 18446744073709551615, has 20
// digits and lands in bucket 19.
constexpr size_t FUSION_BUCKET_COUNT = 20;

std::system_error walletError(WalletError code) { return std::system_error(error::makeWalletErrorCode(code)); }

// Called where a wallet is created. changePassword makes the same test but returns the code, and
// loadFromStream makes none, so the limit binds new passwords only.
void checkNewPassword(const std::string& password) {
  if (password.size() > MAX_NEW_PASSWORD_SIZE) throw walletError(WalletError::WrongParameters);
}

// Goes through the whole of a without stopping at the first difference, so the time taken does not
// tell where two passwords diverge. With unequal lengths a is compared with itself, which keeps
// the index in range, and the flag set beforehand makes the answer false.
bool equalInConstantTime(const std::string& a, const std::string& b) {
  uint8_t difference = a.size() == b.size() ? 0 : 1;
  const std::string& other = a.size() == b.size() ? b : a;
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<uint8_t>(a[i] ^ other[i]);
  return difference == 0;
}

// The bucket of an amount: its count of decimal digits less one, 19 at most;
// none for 0.
int fusionBucket(uint64_t amount) {
  if (amount == 0) return -1;
  int bucket = 0;
  // For 12345 the loop divides four times, to 1234, 123, 12 and 1, and gives bucket 4; 9 stays in
  // bucket 0 and 10 goes to bucket 1.
  while (amount >= 10 && bucket < static_cast<int>(FUSION_BUCKET_COUNT) - 1) {
    amount /= 10;
    ++bucket;
  }
  return bucket;
}

uint64_t randomUint64() { return crypto::random_value<uint64_t>(); }

// Picks `count` distinct positions out of `size` uniformly: a Fisher-Yates
// shuffle that keeps only the positions it swapped.
std::vector<size_t> randomDistinctPositions(size_t size, size_t count) {
  if (count > size) throw std::runtime_error("shuffle sequence ended");
  std::unordered_map<size_t, size_t> swapped;
  std::vector<size_t> taken;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t range = size - i;
    // Rejection sampling keeps the draw unbiased.
    const uint64_t limit = std::numeric_limits<uint64_t>::max() - std::numeric_limits<uint64_t>::max() % range;
    // limit is a multiple of range, so each remainder below it is equally likely. With a range of
    // 10 it is 18446744073709551610, and the six values from there up are drawn again.
    uint64_t draw;
    do {
      draw = randomUint64();
    } while (draw >= limit);
    const size_t j = i + static_cast<size_t>(draw % range);
    // A position missing from the map still holds its own number, so the map stands for a full
    // array of size entries while storing only the changed ones.
    auto at = [&swapped](size_t position) {
      auto it = swapped.find(position);
      return it == swapped.end() ? position : it->second;
    };
    // Read before position j is overwritten. Later draws start above i, so what position i would
    // receive need not be stored. With size 5, drawing j = 3 at i = 0 takes 3 and leaves 0 there;
    // drawing j = 3 again at i = 1 takes that 0, so no position comes out twice.
    const size_t chosen = at(j);
    swapped[j] = at(i);
    taken.push_back(chosen);
  }
  return taken;
}

// Runs its action when the scope is left by return or by exception. The action runs in a
// destructor, so it must not throw.
template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : m_f(std::move(f)) {}
  ~ScopeExit() { m_f(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F m_f;
};

// The returned object is built directly in the caller's variable, as C++17 guarantees. The class
// can be neither copied nor moved, so the action runs once.
template <typename F>
ScopeExit<F> onScopeExit(F f) {
  return ScopeExit<F>(std::move(f));
}

// What reset waits for: one save or one load result, while registered.
class ResultWaiter : public IWalletLegacyObserver {
 public:
  ResultWaiter(IWalletLegacy& wallet, bool save) : m_wallet(wallet), m_save(save) { m_wallet.addObserver(this); }
  ~ResultWaiter() override { m_wallet.removeObserver(this); }
  void initCompleted(std::error_code result) override {
    // A promise accepts one value only, so a waiter ignores reports of the other kind.
    if (!m_save) m_promise.set_value(result);
  }
  void saveCompleted(std::error_code result) override {
    if (m_save) m_promise.set_value(result);
  }
  std::error_code wait() { return m_result.get(); }

 private:
  IWalletLegacy& m_wallet;
  bool m_save;
  std::promise<std::error_code> m_promise;
  // Must stay declared after m_promise, since members are initialised in declaration order. Both
  // are ready before the constructor body registers the observer, so a report cannot find them
  // half made.
  std::future<std::error_code> m_result = m_promise.get_future();
};

}  // namespace

// Starts the synchroniser once a wallet is ready, then calls started (before
// any other observer hears of the wallet).
class SyncStarter : public IWalletLegacyObserver {
 public:
  SyncStarter(BlockchainSynchronizer& synchronizer, logging::ILogger& logger, std::function<void()> started)
      : m_synchronizer(synchronizer), m_logger(logger, "WalletLegacy"), m_started(std::move(started)) {}
  void initCompleted(std::error_code result) override {
    // A failed load leaves no account to follow, so the synchroniser stays stopped.
    if (result) return;
    try {
      m_synchronizer.start();
    } catch (const std::exception& e) {
      m_logger(logging::ERROR) << "Failed to start synchronization: " << e.what();
      return;
    }
    // Reached only after a successful start, because the sends handed over here need a running
    // synchroniser to answer for them.
    m_started();
  }

 private:
  BlockchainSynchronizer& m_synchronizer;
  logging::LoggerHandle m_logger;
  std::function<void()> m_started;
};

// Counts work that outlives the call that started it: load and save threads, and requests waiting
// for the node. The count must go up before the work is handed off, or a waiter could see zero
// while the work is still to come.
void AsyncOperationCounter::add() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_count;
}

void AsyncOperationCounter::remove() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Notified with the mutex still held, so a waiter about to destroy the wallet cannot wake and
  // free the condition variable while notify_all is using it.
  if (--m_count == 0) m_zero.notify_all();
}

void AsyncOperationCounter::wait() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_zero.wait(lock, [this] { return m_count == 0; });
}

WalletLegacy::WalletLegacy(const Currency& currency, INode& node, logging::ILogger& logger)
    : m_currency(currency),
      m_node(node),
      m_logger(logger),
      m_blockchainSync(node, currency.genesisBlockHash()),
      m_transfersSync(currency, logger, m_blockchainSync, node),
      m_transactionsCache(currency.poolTransactionLiveTime()),
      m_syncStarter(new SyncStarter(m_blockchainSync, logger, [this] { handOverLoadedSends(); })) {
  // Registered in the constructor, ahead of any observer a caller can add.
  m_observers.add(m_syncStarter.get());
}

WalletLegacy::~WalletLegacy() {
  // Taken out first, so a load that reports after this point does not start the synchroniser
  // again.
  m_observers.remove(m_syncStarter.get());
  {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    if (m_state != NotInitialized) {
      // A wallet that is still loading may have no sender yet.
      if (m_sender) m_sender->stop();
      // From here new sends and saves are refused, and a running save will not restart the
      // synchroniser that is stopped below.
      m_isStopping = true;
    }
  }
  m_blockchainSync.removeObserver(this);
  m_blockchainSync.stop();
  // Detached threads and node callbacks hold a pointer to this object, so its members must stay
  // until the count reaches zero. The wait is made without the lock because that work needs the
  // lock to finish.
  m_asyncOperations.wait();
  m_sender.reset();
}

void WalletLegacy::addObserver(IWalletLegacyObserver* observer) { m_observers.add(observer); }

void WalletLegacy::removeObserver(IWalletLegacyObserver* observer) { m_observers.remove(observer); }

void WalletLegacy::throwIfNotInitialized() const {
  // Saving passes this test, so queries and sends go on while a file is being written.
  if (m_state == NotInitialized || m_state == Loading) throw walletError(WalletError::NotInitialized);
}

void WalletLegacy::throwIfStopping() const {
  if (m_isStopping) throw walletError(WalletError::OperationCancelled);
}

// --- Lifecycle ---------------------------------------------------------------

void WalletLegacy::subscribeAccount() {
  AccountSubscription subscription;
  subscription.keys = m_account.m_keys;
  subscription.syncStart = accountSyncStart(m_account.m_creation_timestamp);
  subscription.transactionSpendableAge = TRANSACTION_SPENDABLE_AGE;

  ITransfersSubscription& transfers = m_transfersSync.addSubscription(subscription);
  // A borrowed pointer: the container goes away with its subscription, and unsubscribeAccount then
  // sets the pointer to null. The sender below needs the container, so the subscription has to be
  // made first.
  m_transferDetails = &transfers.getContainer();
  transfers.addObserver(this);
  m_sender.reset(
      new WalletTransactionSender(m_currency, m_transactionsCache, m_account.m_keys, *m_transferDetails, m_node));
  m_state = Initialized;
  m_blockchainSync.addObserver(this);
}

// Undoes subscribeAccount; the synchroniser must be stopped.
void WalletLegacy::unsubscribeAccount() {
  m_blockchainSync.removeObserver(this);
  const AccountPublicAddress& address = m_account.m_keys.m_account_address;
  if (ITransfersSubscription* subscription = m_transfersSync.getSubscription(address)) {
    subscription->removeObserver(this);
    m_transfersSync.removeSubscription(address);
  }
  m_transferDetails = nullptr;
}

void WalletLegacy::initialize(const AccountKeys* keys, const std::string& password) {
  // Tested before anything is changed, so a refused password leaves the wallet uninitialised and
  // free for another attempt.
  checkNewPassword(password);
  {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    if (m_state != NotInitialized) throw walletError(WalletError::AlreadyInitialized);
    // Null comes from generateNew and asks for fresh keys; initFromKeys passes the keys to copy.
    if (keys == nullptr) {
      m_account.generate();
    } else {
      m_account.m_keys = *keys;
      // Scan from the start of the chain: the keys may be older than any clock says.
      m_account.m_creation_timestamp = ACCOUNT_CREATE_TIME_ACCURACY;
    }
    m_password = password;
    subscribeAccount();
  }
  // Sent after the lock is released: SyncStarter reacts by calling handOverLoadedSends, which
  // takes the same non-recursive mutex.
  m_observers.notify(&IWalletLegacyObserver::initCompleted, std::error_code());
}

void WalletLegacy::generateNew(const std::string& password) { initialize(nullptr, password); }

void WalletLegacy::initFromKeys(const AccountKeys& accountKeys, const std::string& password) {
  initialize(&accountKeys, password);
}

// Only starts the load. The source is passed on by reference and read by another thread, so the
// caller must keep it alive until initCompleted arrives.
void WalletLegacy::loadFromStream(std::istream& source, const std::string& password) {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  if (m_state != NotInitialized) throw walletError(WalletError::AlreadyInitialized);
  m_password = password;
  // State and count are set before the thread exists: a second load is refused at once, and a
  // destructor called right after this waits for the thread.
  m_state = Loading;
  m_asyncOperations.add();
  try {
    std::thread(&WalletLegacy::doLoad, this, std::ref(source)).detach();
  } catch (...) {
    // Creating a thread can fail. Undoing both steps leaves the wallet ready for another load and
    // keeps later waits from hanging on work that never began.
    m_state = NotInitialized;
    m_asyncOperations.remove();
    throw;
  }
}

void WalletLegacy::doLoad(std::istream& source) {
  // Declared first, so it runs last: the count drops only after the observers have been told and
  // the handed sends are settled, when this thread no longer needs the wallet.
  auto operationDone = onScopeExit([this] { m_asyncOperations.remove(); });
  std::error_code result;
  {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    // Tells the failure path whether there is a subscription to undo, since reading the file can
    // fail before one is made.
    bool subscribed = false;
    try {
      std::string cache;
      WalletFileSerializer(m_account, m_transactionsCache).deserialize(source, m_password, cache);
      m_transactionsCache.repriceDeposits(m_currency);
      // Sets m_transferDetails, which is read further down, and makes the state Initialized. The
      // lock is held until the whole load has succeeded or been undone, so no query sees a wallet
      // in between.
      subscribeAccount();
      subscribed = true;
      m_otherNetworkState.clear();
      if (!cache.empty()) {
        // A state that cannot be restored does not fail the load. The keys and records are already
        // in place, so the inner handlers log a warning and go on.
        try {
          std::stringstream stream(cache);
          m_transfersSync.load(stream);
        } catch (const GenesisMismatch& e) {
          // doSave writes this text back in place of the current state until syncProgressUpdated
          // clears it.
          m_otherNetworkState = cache;
          logging::LoggerHandle(m_logger, "WalletLegacy")(logging::WARNING)
              << "Synchronization state not restored: " << e.what()
              << "; it is kept in the wallet file for that network";
        } catch (const std::exception& e) {
          // The wallet then rebuilds its view from the start of its scan.
          logging::LoggerHandle(m_logger, "WalletLegacy")(logging::WARNING)
              << "Synchronization state not restored: " << e.what();
        }
      }
      std::vector<TransferRecord> transfers;
      m_transferDetails->getOutputs(transfers, output_filters::AllOutputs);
      std::cout << "Loaded " << transfers.size() << " known transfer(s)\r\n";
      for (const TransferRecord& transfer : transfers) {
        if (transfer.type == OutputType::Key) {
          m_transfersSync.markOutputKeySeen(m_account.m_keys.m_account_address, transfer.transactionHash,
                                            transfer.outputKey);
        }
      }
      m_transactionsCache.resolveUsedOutputs(transfers, m_account.m_keys);
      // Collected here under the lock and handed over later, once SyncStarter has the synchroniser
      // running.
      m_loadedSends = m_transactionsCache.unconfirmedSendTransactions();
    } catch (const std::system_error& e) {
      // A wrong password arrives as std::system_error and keeps its code; a malformed file throws
      // a plain std::runtime_error and becomes InternalError. system_error derives from
      // runtime_error, so this handler has to come first.
      result = e.code();
    } catch (const std::exception&) {
      result = error::makeWalletErrorCode(WalletError::InternalError);
    }
    if (result) {
      // Nothing of a failed load stays: no subscription, no records, no keys.
      if (subscribed) unsubscribeAccount();
      m_sender.reset();
      m_transactionsCache.clear();
      m_loadedSends.clear();
      m_account.m_keys.clear();
      m_account.m_creation_timestamp = 0;
      m_state = NotInitialized;
    }
  }
  // On success this call starts the synchroniser and hands over the loaded sends through
  // SyncStarter, so the next line has results to wait for. After a failed load there are none.
  m_observers.notify(&IWalletLegacyObserver::initCompleted, result);
  awaitHandedOverSends();
}

// The sends of a loaded file that no pool answer or block had shown go to the
// synchroniser as the wallet's own unconfirmed transactions: the containers
// take them, and the first pool query lists them, so one the daemons no
// longer hold is reported deleted and its money comes back, as an open
// wallet's would. Runs right after the synchroniser started, without the
// engine lock (the synchroniser calls back into the engine meanwhile).
void WalletLegacy::handOverLoadedSends() {
  std::vector<Transaction> sends;
  {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    // The swap empties the member under the lock, so the same sends are not handed over twice.
    sends.swap(m_loadedSends);
  }
  for (const Transaction& send : sends) {
    // Stored before the call, because the synchroniser is given the object itself and uses it
    // after this function returns. The member holds pointers, so adding more sends does not move
    // the objects already handed over.
    m_handedSends.push_back(createTransactionPrefixFromTransaction(send));
    try {
      m_handOverResults.push_back(m_blockchainSync.addUnconfirmedTransaction(*m_handedSends.back()));
    } catch (const std::exception&) {
      // Stopped meanwhile: the sends stay the wallet's own records as before.
      m_handedSends.pop_back();
      break;
    }
  }
}

// The synchroniser keeps only a pointer to each send it was handed.
void WalletLegacy::awaitHandedOverSends() {
  for (auto& result : m_handOverResults) {
    // Blocks until the synchroniser has answered for this send. The stored sends may be freed
    // below only when the last answer is in; a refusal is logged and changes nothing else.
    const std::error_code refused = result.get();
    if (refused) {
      logging::LoggerHandle(m_logger, "WalletLegacy")(logging::DEBUG)
          << "An unconfirmed send stays with the wallet's records: " << refused.message();
    }
  }
  m_handOverResults.clear();
  m_handedSends.clear();
}

void WalletLegacy::saveToStream(std::ostream& destination, bool saveDetails, bool saveCache) {
  {
    std::unique_lock<std::mutex> lock(m_cacheMutex);
    if (m_isStopping) {
      // Released first, since an observer may call back in. The cancellation is reported as a
      // finished save and not thrown, so a caller blocked on saveCompleted wakes up.
      lock.unlock();
      m_observers.notify(&IWalletLegacyObserver::saveCompleted,
                         error::makeWalletErrorCode(WalletError::OperationCancelled));
      return;
    }
    // A wallet that is not open, or is already saving, is refused by exception, and no
    // saveCompleted follows.
    if (m_state != Initialized) throw walletError(WalletError::WrongState);
    m_state = Saving;
    m_asyncOperations.add();
    try {
      // The destination goes to the thread by reference and must stay alive until saveCompleted
      // arrives.
      std::thread(&WalletLegacy::doSave, this, std::ref(destination), saveDetails, saveCache).detach();
    } catch (...) {
      m_state = Initialized;
      m_asyncOperations.remove();
      throw;
    }
  }
}

void WalletLegacy::restartSynchronizer() {
  // A shutdown or the destructor stops it for good.
  if (m_isStopping) return;
  // A failed restart is logged and does not turn the save into a failure.
  try {
    m_blockchainSync.start();
  } catch (const std::exception& e) {
    logging::LoggerHandle(m_logger, "WalletLegacy")(logging::ERROR) << "Failed to restart synchronization: " << e.what();
  }
}

void WalletLegacy::doSave(std::ostream& destination, bool saveDetails, bool saveCache) {
  auto operationDone = onScopeExit([this] { m_asyncOperations.remove(); });
  std::error_code result;
  try {
    // Stopped before the lock is taken: the synchroniser's callbacks into this class need
    // m_cacheMutex and could not finish while this thread held it.
    m_blockchainSync.stop();
    std::string bytes;
    {
      std::lock_guard<std::mutex> lock(m_cacheMutex);
      try {
        std::string cache;
        // State kept for another network is written back unchanged; otherwise a save made before
        // any block came in would replace it. With saveCache false the text stays empty, and a
        // later load then restores no synchronisation state.
        if (saveCache && !m_otherNetworkState.empty()) {
          cache = m_otherNetworkState;
        } else if (saveCache) {
          std::stringstream stream;
          m_transfersSync.save(stream);
          cache = stream.str();
        }
        bytes = WalletFileSerializer(m_account, m_transactionsCache).fileBytes(m_password, saveDetails, cache);
      } catch (const std::system_error& e) {
        result = e.code();
      } catch (const std::exception&) {
        result = error::makeWalletErrorCode(WalletError::InternalError);
      }
      // The state is taken (and a failed save must not leave the wallet deaf
      // to the chain): the chain goes on while the file is written.
      restartSynchronizer();
    }
    // Outside the lock: a slow disk holds no query and no event back. The
    // state stays Saving until then, so a second save is refused meanwhile.
    if (!result) {
      try {
        WalletFileSerializer::write(destination, bytes);
      } catch (const std::exception&) {
        result = error::makeWalletErrorCode(WalletError::InternalError);
      }
    }
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    // Set back after a failed save too, and before the observers are told, so an observer may
    // start the next save from its callback.
    m_state = Initialized;
  } catch (const std::exception&) {
    result = error::makeWalletErrorCode(WalletError::InternalError);
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    m_state = Initialized;
  }
  m_observers.notify(&IWalletLegacyObserver::saveCompleted, result);
}

// Tests the password against the keys stored in source, not against m_password, so it does not
// need an open wallet.
bool WalletLegacy::verifyPassword(std::istream& source, const std::string& password) {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  return WalletFileSerializer(m_account, m_transactionsCache).checkPassword(source, password);
}

// Changes the password in memory only. A file written earlier still opens with the old one until
// the next save encrypts under the new one.
std::error_code WalletLegacy::changePassword(const std::string& oldPassword, const std::string& newPassword) {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  throwIfNotInitialized();
  if (!equalInConstantTime(oldPassword, m_password)) return error::makeWalletErrorCode(WalletError::WrongPassword);
  if (newPassword.size() > MAX_NEW_PASSWORD_SIZE) return error::makeWalletErrorCode(WalletError::WrongParameters);
  m_password = newPassword;
  return {};
}

void WalletLegacy::shutdown() {
  {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    // m_isStopping is still set while an earlier shutdown waits below, so this refuses a second
    // one running beside it.
    if (m_isStopping) throw std::runtime_error("The behavior is not defined!");
    // Refused without a trace, so the engine stays usable.
    if (m_state == NotInitialized) throw walletError(WalletError::NotInitialized);
    // A load or save in progress is refused, not waited for; the caller waits for its report and
    // then shuts down.
    if (m_state != Initialized) throw walletError(WalletError::WrongState);
    m_isStopping = true;
    m_sender->stop();
  }
  // These three steps run without the lock, because synchroniser callbacks and request completions
  // need it to finish. The wait covers pending sends and the tail of a load that is still settling
  // its handed sends.
  m_blockchainSync.removeObserver(this);
  m_blockchainSync.stop();
  m_asyncOperations.wait();

  std::lock_guard<std::mutex> lock(m_cacheMutex);
  m_sender.reset();
  // Clearing the flag and the state lets the same object load or generate another wallet, as reset
  // does.
  m_isStopping = false;
  m_state = NotInitialized;
  unsubscribeAccount();
  m_transactionsCache.clear();
  m_otherNetworkState.clear();
  m_loadedSends.clear();
  m_lastNotifiedActualBalance = 0;
  m_lastNotifiedPendingBalance = 0;
}

void WalletLegacy::reset() {
  try {
    std::string password;
    {
      std::lock_guard<std::mutex> lock(m_cacheMutex);
      password = m_password;
    }
    std::stringstream keysOnly;
    {
      ResultWaiter saved(*this, true);
      // Writes neither records nor synchronisation state. The reload therefore starts from the
      // keys and the creation time alone, and the history is built again from the chain.
      saveToStream(keysOnly, false, false);
      // A failed save ends the reset here, with the wallet still open and its records untouched.
      if (saved.wait()) return;
    }
    shutdown();
    {
      ResultWaiter loaded(*this, false);
      loadFromStream(keysOnly, password);
      // The wait also keeps keysOnly alive until the load thread has finished reading it.
      loaded.wait();
    }
  } catch (const std::exception& e) {
    // A wallet that is not open ends here too: saveToStream throws WrongState before anything has
    // been changed.
    std::cout << "exception in reset: " << e.what() << std::endl;
  }
}

// --- Queries -------------------------------------------------------------

std::string WalletLegacy::address() {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  throwIfNotInitialized();
  return m_currency.accountAddressAsString(m_account.m_keys.m_account_address);
}

uint64_t WalletLegacy::actualBalanceLocked() {
  return actualBalanceOf(*m_transferDetails, m_transactionsCache, m_account.m_keys);
}

uint64_t WalletLegacy::pendingBalanceLocked() { return pendingBalanceOf(*m_transferDetails, m_transactionsCache); }

uint64_t WalletLegacy::depositValue(uint32_t filter) {
  std::vector<TransferRecord> deposits;
  m_transferDetails->getOutputs(deposits, filter);
  uint64_t value = 0;
  for (const TransferRecord& deposit : deposits) {
    TransactionRecord info;
    // A deposit whose transaction information is missing is priced with the unconfirmed height.
    // Its value is the amount plus the interest due at the first withdrawal.
    const uint32_t height = m_transferDetails->getTransactionInformation(deposit.transactionHash, info)
                                ? info.blockHeight
                                : WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT;
    value += deposit.amount + interestAtFirstWithdrawal(m_currency, deposit.amount, deposit.term, height);
  }
  return value;
}

uint64_t WalletLegacy::actualDepositBalanceLocked() {
  // Withdrawals already sent but not yet confirmed are taken off, so a deposit on its way out is
  // not offered a second time.
  return depositValue(output_filters::UnlockedDeposits) - m_transactionsCache.unconfirmedWithdrawalAmount();
}

uint64_t WalletLegacy::pendingDepositBalanceLocked() { return depositValue(output_filters::LockedDeposits); }

std::vector<TransferRecord> WalletLegacy::spendableOutputsLocked() {
  return spendableOutputsOf(*m_transferDetails, m_transactionsCache, m_account.m_keys);
}

uint64_t WalletLegacy::actualBalance() {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  throwIfNotInitialized();
  return actualBalanceLocked();
}

uint64_t WalletLegacy::dustBalance() {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  throwIfNotInitialized();
  uint64_t dust = 0;
  for (const TransferRecord& output : spendableOutputsLocked()) {
    // The comparison is strict: an output exactly at the threshold is not dust.
    if (output.amount < m_currency.dustThreshold()) dust += output.amount;
  }
  return dust;
}

uint64_t WalletLegacy::pendingBalance() {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  throwIfNotInitialized();
  return pendingBalanceLocked();
}

uint64_t WalletLegacy::actualDepositBalance() {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  throwIfNotInitialized();
  return actualDepositBalanceLocked();
}

uint64_t WalletLegacy::pendingDepositBalance() {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  throwIfNotInitialized();
  return pendingDepositBalanceLocked();
}

size_t WalletLegacy::transactionCount() {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  throwIfNotInitialized();
  return m_transactionsCache.transactionCount();
}

size_t WalletLegacy::transferCount() {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  throwIfNotInitialized();
  return m_transactionsCache.transferCount();
}

size_t WalletLegacy::depositCount() {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  throwIfNotInitialized();
  return m_transactionsCache.depositCount();
}

// The container queries take the engine lock too: shutdown destroys the
// container, and a query must not read it meanwhile.
size_t WalletLegacy::unlockedOutputCount() { return unlockedOutputs().size(); }

std::vector<TransferRecord> WalletLegacy::unlockedOutputs() {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  throwIfNotInitialized();
  std::vector<TransferRecord> outputs;
  m_transferDetails->getOutputs(outputs, output_filters::UnlockedKeyOutputs);
  return outputs;
}

size_t WalletLegacy::findTransactionOfTransfer(size_t transferId) {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  throwIfNotInitialized();
  return m_transactionsCache.findTransactionByTransferId(transferId);
}

void WalletLegacy::accountKeys(AccountKeys& keys) {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  if (m_state == NotInitialized) throw walletError(WalletError::NotInitialized);
  keys = m_account.m_keys;
}

bool WalletLegacy::isTrackingWallet() {
  AccountKeys keys;
  accountKeys(keys);
  return keys.m_spend_secret_key == crypto::SecretKey{};
}

bool WalletLegacy::transactionAt(size_t transactionId, WalletTransactionRecord& transaction) {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  throwIfNotInitialized();
  return m_transactionsCache.copyTransaction(transactionId, transaction);
}

bool WalletLegacy::transferAt(size_t transferId, WalletTransferRecord& transfer) {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  throwIfNotInitialized();
  return m_transactionsCache.copyTransfer(transferId, transfer);
}

bool WalletLegacy::depositAt(size_t depositId, WalletDepositRecord& deposit) {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  throwIfNotInitialized();
  return m_transactionsCache.copyDeposit(depositId, deposit);
}

WalletDepositRecord WalletLegacy::depositById(size_t depositId) {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  return m_transactionsCache.depositRecord(depositId);
}

std::vector<PaymentIdTransactions> WalletLegacy::paymentsById(const std::vector<crypto::Hash>& paymentIds) {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  return m_transactionsCache.transactionsByPaymentIds(paymentIds);
}

// Drops the found flag; a caller that must tell a missing key apart uses findTxSecretKey.
crypto::SecretKey WalletLegacy::txSecretKey(const crypto::Hash& transactionHash) {
  crypto::SecretKey key{};
  findTxSecretKey(transactionHash, key);
  return key;
}

bool WalletLegacy::findTxSecretKey(const crypto::Hash& transactionHash, crypto::SecretKey& transactionSecretKey) {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  throwIfNotInitialized();
  WalletTransactionRecord record;
  record.secretKey = crypto::SecretKey{};
  m_transactionsCache.copyTransaction(m_transactionsCache.findTransactionByHash(transactionHash), record);
  // The record's key is optional. A record without one gives a blank key, which the last line
  // reports as not found.
  transactionSecretKey = record.secretKey ? *record.secretKey : crypto::SecretKey{};
  return !(transactionSecretKey == crypto::SecretKey{});
}

bool WalletLegacy::makeTxProof(const crypto::Hash& transactionHash, const AccountPublicAddress& address,
                               const crypto::SecretKey& transactionSecretKey, std::string& proof) {
  return makeTransactionProof(transactionHash, address, transactionSecretKey, proof);
}

std::string WalletLegacy::makeReserveProof(uint64_t reserve, const std::string& message) {
  AccountKeys keys;
  {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    // Copied so that the lock can be released: actualBalance takes the same mutex, and taking it
    // twice on one thread would deadlock.
    keys = m_account.m_keys;
  }
  if (keys.m_spend_secret_key == crypto::SecretKey{}) {
    throw std::runtime_error("Reserve proof can only be generated by a full wallet");
  }
  if (actualBalance() == 0) throw std::runtime_error("Zero balance");
  if (actualBalance() < reserve) throw std::runtime_error("Not enough balance for the requested minimum reserve amount");
  std::vector<TransferRecord> outputs;
  {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    throwIfNotInitialized();
    // Outputs a pending send already spends prove nothing; deposits are no key outputs.
    outputs = spendableOutputsLocked();
  }
  // Works on copies of the keys and outputs with the lock released, so building the proof holds up
  // no other call.
  return cn::makeReserveProof(keys, std::move(outputs), reserve, message);
}

// --- Fusion --------------------------------------------------------------

// Fusion works on the outputs no pending send spends: the others would make
// a transaction the daemon refuses.
std::vector<TransferRecord> WalletLegacy::fusionCandidates() {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  throwIfNotInitialized();
  return spendableOutputsLocked();
}

size_t WalletLegacy::estimateFusion(uint64_t) {
  std::array<size_t, FUSION_BUCKET_COUNT> buckets{};
  for (const TransferRecord& output : fusionCandidates()) {
    const int bucket = fusionBucket(output.amount);
    if (bucket >= 0) ++buckets[static_cast<size_t>(bucket)];
  }
  size_t count = 0;
  for (size_t size : buckets) {
    // A bucket counts in full or not at all. If the minimum were 12, buckets of 15, 4 and 12
    // outputs would give 27.
    if (size >= m_currency.fusionMinInputCount()) count += size;
  }
  return count;
}

std::list<TransferRecord> WalletLegacy::selectFusionInputs(uint64_t, size_t minInputCount, size_t maxInputCount) {
  const std::vector<TransferRecord> outputs = fusionCandidates();
  std::array<size_t, FUSION_BUCKET_COUNT> buckets{};
  for (const TransferRecord& output : outputs) {
    const int bucket = fusionBucket(output.amount);
    if (bucket >= 0) ++buckets[static_cast<size_t>(bucket)];
  }

  std::array<int, FUSION_BUCKET_COUNT> order;
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  // The bucket order is shuffled, so when several buckets hold enough outputs the choice among
  // them is random and not always the smallest amounts.
  std::mt19937 generator(crypto::random_value<uint32_t>());
  for (size_t i = 1; i < order.size(); ++i) {
    std::swap(order[i], order[std::uniform_int_distribution<size_t>(0, i)(generator)]);
  }
  auto chosen = std::find_if(order.begin(), order.end(),
                             [&](int bucket) { return buckets[static_cast<size_t>(bucket)] >= minInputCount; });
  // An empty list means that no bucket holds minInputCount outputs.
  if (chosen == order.end()) return {};

  std::vector<TransferRecord> candidates;
  for (const TransferRecord& output : outputs) {
    // Zero amounts have bucket -1 and never match, since the chosen bucket is between 0 and 19.
    if (fusionBucket(output.amount) == *chosen) candidates.push_back(output);
  }
  std::vector<TransferRecord> taken;
  // A bucket above the maximum is cut to a random subset of exactly maxInputCount outputs; a
  // smaller one is taken whole.
  if (candidates.size() > maxInputCount) {
    for (size_t position : randomDistinctPositions(candidates.size(), maxInputCount)) {
      taken.push_back(candidates[position]);
    }
  } else {
    taken = std::move(candidates);
  }
  // Puts the inputs in ascending order of amount, whatever order they were drawn in.
  std::sort(taken.begin(), taken.end(),
            [](const TransferRecord& a, const TransferRecord& b) { return a.amount < b.amount; });
  return std::list<TransferRecord>(taken.begin(), taken.end());
}

// --- Sends ---------------------------------------------------------------

size_t WalletLegacy::sendRequest(const std::function<std::unique_ptr<WalletRequest>(size_t&, WalletEventQueue&)>& start,
                                 bool queueBalances) {
  // The common path of the sends: start prepares the request under the lock, the queued events go
  // out after it, and then the request goes to the node. The index stays invalid unless start sets
  // it.
  size_t transactionId = WALLET_LEGACY_INVALID_INDEX;
  WalletEventQueue events;
  std::unique_ptr<WalletRequest> request;
  {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    throwIfNotInitialized();
    throwIfStopping();
    request = start(transactionId, events);
    // Without a request nothing goes to the node, so nothing is counted, but events that start
    // queued are still sent.
    if (request) {
      if (queueBalances) queueBalanceChangeEvents(events);
      // Counted before the lock goes, so a shutdown waits for this send.
      m_asyncOperations.add();
    }
  }
  // Events from the preparation go out before the request starts, so they cannot arrive after
  // those of its completion.
  notifyEvents(events, m_observers);
  // Called without the lock, so a node that answers at once can run requestCompleted on this same
  // thread without a deadlock.
  if (request) executeRequest(std::move(request), true);
  return transactionId;
}

void WalletLegacy::executeRequest(std::unique_ptr<WalletRequest> request, bool firstOfChain) {
  // The callback keeps a bare pointer to the wallet. It stays valid because the request was
  // counted before this call, and the count drops only in requestCompleted.
  request->execute(m_node, [this, firstOfChain](WalletRequest::Continuation continuation, std::error_code result) {
    requestCompleted(continuation, result, firstOfChain);
  });
}

void WalletLegacy::requestCompleted(const WalletRequest::Continuation& continuation, std::error_code result,
                                    bool firstOfChain) {
  auto operationDone = onScopeExit([this] { m_asyncOperations.remove(); });
  WalletEventQueue events;
  std::unique_ptr<WalletRequest> next;
  {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    // Runs under the lock, and may queue events and leave a follow-up request in next.
    continuation(events, next, result);
    if (firstOfChain) queueDepositBalanceChangeEvents(events);
    // Counted before this request is uncounted at the end of the function. The count therefore
    // cannot touch zero between two linked requests and let a shutdown through while the send is
    // unfinished.
    if (next) m_asyncOperations.add();
  }
  notifyEvents(events, m_observers);
  // The follow-up passes false, so deposit balances are checked here only for the first answer of
  // a chain.
  if (next) executeRequest(std::move(next), false);
}

size_t WalletLegacy::sendTransfers(crypto::SecretKey& transactionSecretKey, std::vector<WalletTransferRecord>& transfers,
                                   uint64_t fee, const std::string& extra, uint64_t mixIn, uint64_t unlockTimestamp,
                                   const std::vector<TransferMessage>& messages, uint64_t ttl) {
  bool optimize = false;
  // An empty list asks for an optimisation: the caller's own vector receives one transfer of 0 to
  // this wallet's address.
  if (transfers.empty()) {
    transfers.push_back(WalletTransferRecord{address(), 0});
    optimize = true;
    fee = DEFAULT_FEE;
  } else if (ttl == 0) {
    // The caller's fee survives only with a non-zero ttl: for a normal transfer with ttl 0, a fee
    // of 5000 becomes 1000.
    fee = DEFAULT_FEE;
  }
  return sendRequest(
      [&](size_t& transactionId, WalletEventQueue& events) {
        return m_sender->startTransfer(transactionSecretKey, optimize, transactionId, events, transfers, fee, extra,
                                       mixIn, unlockTimestamp, messages, ttl);
      },
      false);
}

size_t WalletLegacy::sendTransfer(crypto::SecretKey& transactionSecretKey, const WalletTransferRecord& transfer,
                                  uint64_t fee, const std::string& extra, uint64_t mixIn, uint64_t unlockTimestamp,
                                  const std::vector<TransferMessage>& messages, uint64_t ttl) {
  std::vector<WalletTransferRecord> transfers{transfer};
  return sendTransfers(transactionSecretKey, transfers, fee, extra, mixIn, unlockTimestamp, messages, ttl);
}

size_t WalletLegacy::sendFusion(const std::list<TransferRecord>& fusionInputs, uint64_t, const std::string& extra,
                                uint64_t, uint64_t unlockTimestamp) {
  uint64_t total = 0;
  for (const TransferRecord& input : fusionInputs) total += input.amount;
  // The fusion pays its inputs back to this wallet less the fee: inputs of 4000 and 6000 give one
  // transfer of 9000. address() takes m_cacheMutex, so the list is made here and not in the
  // lambda, which runs with that mutex held.
  const std::vector<WalletTransferRecord> destinations{
      {address(), static_cast<int64_t>(total - DEFAULT_FEE)}};
  return sendRequest(
      [&](size_t& transactionId, WalletEventQueue& events) {
        return m_sender->startFusion(transactionId, events, destinations, fusionInputs, DEFAULT_FEE, extra, 0,
                                     unlockTimestamp);
      },
      false);
}

size_t WalletLegacy::createDeposit(uint32_t term, uint64_t amount, uint64_t, uint64_t mixIn) {
  // The final true queues changes of all four balances as soon as the request is built, before the
  // node has answered; withdrawals do the same. Transfers and fusion pass false.
  return sendRequest(
      [&](size_t& transactionId, WalletEventQueue& events) {
        return m_sender->startDeposit(transactionId, events, term, amount, DEFAULT_FEE, mixIn);
      },
      true);
}

size_t WalletLegacy::withdrawDeposit(size_t depositId, uint64_t) {
  return sendRequest(
      [&](size_t& transactionId, WalletEventQueue& events) {
        return m_sender->startWithdrawal(transactionId, events, depositId, DEFAULT_FEE);
      },
      true);
}

size_t WalletLegacy::withdrawDeposits(const std::vector<size_t>& depositIds, uint64_t) {
  return sendRequest(
      [&](size_t& transactionId, WalletEventQueue& events) {
        return m_sender->startWithdrawals(transactionId, events, depositIds, DEFAULT_FEE);
      },
      true);
}

// Refuses whatever index is given: a send that has been started cannot be taken back through this
// call.
std::error_code WalletLegacy::cancelTransaction(size_t) {
  return error::makeWalletErrorCode(WalletError::CancelImpossible);
}

// --- Balance changes -----------------------------------------------------

namespace {

template <typename Event>
std::unique_ptr<WalletLegacyEvent> changeEvent(std::atomic<uint64_t>& lastNotified, uint64_t value) {
  // exchange stores the new value and returns the previous one in a single step. If 500 was
  // announced last, another 500 gives null, while 700 gives an event and becomes the value to
  // compare with next time.
  if (lastNotified.exchange(value) == value) return nullptr;
  return std::make_unique<Event>(value);
}

}  // namespace

std::unique_ptr<WalletLegacyEvent> WalletLegacy::actualDepositBalanceChangeEvent() {
  return changeEvent<WalletActualDepositBalanceUpdatedEvent>(m_lastNotifiedActualDepositBalance,
                                                             actualDepositBalanceLocked());
}

std::unique_ptr<WalletLegacyEvent> WalletLegacy::pendingDepositBalanceChangeEvent() {
  return changeEvent<WalletPendingDepositBalanceUpdatedEvent>(m_lastNotifiedPendingDepositBalance,
                                                              pendingDepositBalanceLocked());
}

void WalletLegacy::queueDepositBalanceChangeEvents(WalletEventQueue& events) {
  // The pointer is null before an account is subscribed and after a shutdown, when a late callback
  // can still arrive with no container left to sum.
  if (m_transferDetails == nullptr) return;
  if (auto event = actualDepositBalanceChangeEvent()) events.push_back(std::move(event));
  if (auto event = pendingDepositBalanceChangeEvent()) events.push_back(std::move(event));
}

void WalletLegacy::queueBalanceChangeEvents(WalletEventQueue& events) {
  // Needs an initialised wallet: the deposit part returns early without a container, but the two
  // balances below read it directly.
  queueDepositBalanceChangeEvents(events);
  if (auto event = changeEvent<WalletActualBalanceUpdatedEvent>(m_lastNotifiedActualBalance, actualBalanceLocked())) {
    events.push_back(std::move(event));
  }
  if (auto event =
          changeEvent<WalletPendingBalanceUpdatedEvent>(m_lastNotifiedPendingBalance, pendingBalanceLocked())) {
    events.push_back(std::move(event));
  }
}

void WalletLegacy::announceBalanceChanges() {
  WalletEventQueue events;
  {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    // The balances read the container, which does not exist in these states, so a report that
    // arrives then is dropped.
    if (m_state == NotInitialized || m_state == Loading) return;
    if (auto event = changeEvent<WalletActualBalanceUpdatedEvent>(m_lastNotifiedActualBalance, actualBalanceLocked())) {
      events.push_back(std::move(event));
    }
    if (auto event =
            changeEvent<WalletPendingBalanceUpdatedEvent>(m_lastNotifiedPendingBalance, pendingBalanceLocked())) {
      events.push_back(std::move(event));
    }
  }
  notifyEvents(events, m_observers);
}

void WalletLegacy::announceDepositBalanceChanges() {
  WalletEventQueue events;
  {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    queueDepositBalanceChangeEvents(events);
  }
  notifyEvents(events, m_observers);
}

// --- Reactions to synchronisation ----------------------------------------

void WalletLegacy::announceDeletedTransactions(uint32_t current, uint32_t total, bool progress) {
  std::vector<size_t> deleted;
  {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    if (m_state == NotInitialized || m_state == Loading) return;
    deleted = m_transactionsCache.deleteOutdatedTransactions();
  }
  // Progress is announced first, then the deleted transactions, and the balances last, since the
  // deletions may have changed them.
  if (progress) m_observers.notify(&IWalletLegacyObserver::syncProgressUpdated, current, total);
  for (size_t id : deleted) m_observers.notify(&IWalletLegacyObserver::transactionUpdated, id);
  announceBalanceChanges();
}

void WalletLegacy::syncProgressUpdated(uint32_t current, uint32_t total) {
  {
    // Blocks of this wallet's own network came in: its state is the one to keep.
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    m_otherNetworkState.clear();
  }
  announceDeletedTransactions(current, total, true);
}

void WalletLegacy::syncCompleted(std::error_code result) {
  // An interrupted run is dropped without a word to the observers. Other errors are passed on, and
  // only a successful run goes on to remove outdated transactions.
  if (result == std::errc::interrupted) return;
  m_observers.notify(&IWalletLegacyObserver::syncCompleted, result);
  if (result) return;
  // The two zeros are placeholders: with progress false they are not announced.
  announceDeletedTransactions(0, 0, false);
}

void WalletLegacy::transactionUpdated(ITransfersSubscription*, const crypto::Hash& transactionHash) {
  TransactionRecord info;
  uint64_t amountIn = 0;
  uint64_t amountOut = 0;
  WalletEventQueue events;
  {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    // The report may come after the container is gone, or for a transaction it does not know.
    // Without the amounts there is nothing to record, so no event is sent.
    if (m_transferDetails == nullptr ||
        !m_transferDetails->getTransactionInformation(transactionHash, info, &amountIn, &amountOut)) {
      return;
    }
    const auto newDeposits = m_transferDetails->getTransactionOutputs(transactionHash, output_filters::AllDeposits);
    const auto spentDeposits = m_transferDetails->getTransactionInputs(transactionHash, output_filters::DepositInputs);
    // The unsigned subtraction wraps when more goes in than comes out, and the cast restores the
    // sign: 1000 in and 300 out give -700, a net spend.
    events = m_transactionsCache.onTransactionUpdated(info, static_cast<int64_t>(amountOut - amountIn), newDeposits,
                                                      spentDeposits, m_currency);
    queueDepositBalanceChangeEvents(events);
  }
  notifyEvents(events, m_observers);
}

void WalletLegacy::transactionDeleted(ITransfersSubscription*, const crypto::Hash& transactionHash) {
  WalletEventQueue events;
  {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    events = m_transactionsCache.onTransactionDeleted(transactionHash);
    // Queued after the transaction's own events, so observers hear of the deletion before the
    // balances that follow from it.
    queueDepositBalanceChangeEvents(events);
  }
  notifyEvents(events, m_observers);
}

void WalletLegacy::transfersUnlocked(ITransfersSubscription*, const std::vector<TransferRecord>& unlocked) {
  std::vector<size_t> deposits;
  {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    deposits = m_transactionsCache.unlockDeposits(unlocked);
  }
  // The report can consist of ordinary outputs alone; observers hear of it only when a deposit is
  // affected.
  if (deposits.empty()) return;
  m_observers.notify(&IWalletLegacyObserver::depositsUpdated, deposits);
  // Called after the lock above is released, because it takes the same mutex to read the new
  // deposit balances.
  announceDepositBalanceChanges();
}

void WalletLegacy::transfersLocked(ITransfersSubscription*, const std::vector<TransferRecord>& locked) {
  std::vector<size_t> deposits;
  {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    // The counterpart of unlockDeposits: deposits reported as locked again are marked in the
    // records before the deposit balances are compared and announced.
    deposits = m_transactionsCache.lockDeposits(locked);
  }
  if (deposits.empty()) return;
  m_observers.notify(&IWalletLegacyObserver::depositsUpdated, deposits);
  announceDepositBalanceChanges();
}

}  // namespace cn
