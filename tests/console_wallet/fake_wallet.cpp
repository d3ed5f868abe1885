/*
 * Plays the wallet engine in memory: calls change records under `mutex`, release it, and then tell
 * the observers, often from a background thread. The wallet has to be generated, built from keys
 * or loaded before the calls that check for it, and shutdown and reset wait for background work
 * first. A send passes through recordSend, which adds the transaction, and reportSend, which
 * settles its state and notifies. A save writes the text made by image, and a load parses it again
 * with readImage, so the field order of the two must change together.
 */
#include "fake_wallet.h"

#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "common/string_tools.h"
#include "crypto/crypto.h"
#include "crypto/random.h"
#include "currency/transaction_extra.h"

namespace console_test {

namespace {

using cn::error::WalletError;
using cn::error::makeWalletErrorCode;

std::system_error walletError(WalletError code) { return std::system_error(makeWalletErrorCode(code)); }

// The dash stands for an empty field: readImage splits on whitespace, so a field left blank would
// shift every later one. "ab" becomes "6162".
std::string hexOrDash(const std::string& bytes) { return bytes.empty() ? "-" : common::toHex(bytes.data(), bytes.size()); }

// Throws on bad hex; readImage catches that and reports InternalError.
std::string fromHexOrDash(const std::string& text) {
  if (text == "-") return std::string();
  std::vector<uint8_t> bytes;
  if (!common::tryFromHex(text, bytes)) throw std::runtime_error("bad hex");
  return std::string(bytes.begin(), bytes.end());
}

// Overwrites the raw bytes of T, so T must be a plain type such as a hash or key.
template <typename T>
T randomPod() {
  T value;
  crypto::fill_random_bytes(sizeof(value), &value);
  return value;
}

}  // namespace

FakeWallet::FakeWallet(const cn::Currency& currency) : m_currency(currency) {}

// Background work uses this object, and destroying a std::thread that is still joinable ends the
// program, so the threads are joined before the members go.
FakeWallet::~FakeWallet() { joinBackground(); }

// The lock is held while the thread starts, so its handle is in the list before joinBackground can
// swap the list out.
void FakeWallet::runInBackground(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(m_threadsMutex);
  m_threads.emplace_back(std::move(work));
}

// Loops until a pass finds no threads, because work being joined may start more: a successful load
// adds the thread that reports synchronisation.
void FakeWallet::joinBackground() {
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(m_threadsMutex);
      // The handles are moved out so that joining happens without m_threadsMutex; a joined thread
      // that calls runInBackground would otherwise wait for it forever.
      threads.swap(m_threads);
    }
    if (threads.empty()) return;
    for (std::thread& thread : threads) {
      // An observer called on a background thread may lead here, and a thread cannot join itself.
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
      } else {
        thread.join();
      }
    }
  }
}

void FakeWallet::requireInitialized() {
  if (!m_initialized) throw walletError(WalletError::NotInitialized);
}

void FakeWallet::requireNotInitialized() {
  if (m_initialized) throw walletError(WalletError::AlreadyInitialized);
}

// In Automatic mode a separate thread reports progress 1 of 2 and then success; in Manual mode
// nothing is reported until the test calls completeSync. Because of that thread, the
// synchronisation reports and initCompleted can arrive in either order.
void FakeWallet::startInitialized() {
  m_initialized = true;
  if (syncMode == SyncMode::Automatic) {
    runInBackground([this] {
      notify(&cn::IWalletLegacyObserver::syncProgressUpdated, uint32_t(1), uint32_t(2));
      notify(&cn::IWalletLegacyObserver::syncCompleted, std::error_code());
    });
  }
}

void FakeWallet::completeSync(std::error_code result) {
  notify(&cn::IWalletLegacyObserver::syncCompleted, result);
}

void FakeWallet::reportSyncProgress(uint32_t current, uint32_t total) {
  notify(&cn::IWalletLegacyObserver::syncProgressUpdated, current, total);
}

// Only the transaction record is added: the balances and transfers stay as they are, so a test
// that needs them sets them itself. The observer is called on the caller's thread, before the
// index is returned.
size_t FakeWallet::receive(int64_t amount, uint32_t height, const std::string& extra) {
  size_t index;
  {
    std::lock_guard<std::mutex> lock(mutex);
    cn::WalletTransactionRecord record;
    record.totalAmount = amount;
    record.blockHeight = height;
    record.timestamp = 1700000000;
    record.hash = randomPod<crypto::Hash>();
    record.extra = extra;
    transactions.push_back(record);
    index = transactions.size() - 1;
  }
  // Sent after the lock is released, since an observer that reads the record through transactionAt
  // takes the same non-recursive mutex.
  notify(&cn::IWalletLegacyObserver::externalTransactionCreated, index);
  return index;
}

void FakeWallet::addObserver(cn::IWalletLegacyObserver* observer) { m_observers.add(observer); }

void FakeWallet::removeObserver(cn::IWalletLegacyObserver* observer) {
  // Waits for a notification in flight, which may still be calling it.
  std::lock_guard<std::recursive_mutex> lock(m_notifyMutex);
  m_observers.remove(observer);
}

// Unlike a load, this reports initCompleted on the caller's thread before it returns. A second
// call on an initialised wallet throws AlreadyInitialized and keeps the present keys.
void FakeWallet::generateNew(const std::string& newPassword) {
  requireNotInitialized();
  cn::WalletAccount account;
  account.generate();
  {
    std::lock_guard<std::mutex> lock(mutex);
    keys = account.m_keys;
    password = newPassword;
  }
  startInitialized();
  notify(&cn::IWalletLegacyObserver::initCompleted, std::error_code());
}

// Takes the keys as given, without checking that the public and secret halves belong together, and
// reports in the same way as generateNew.
void FakeWallet::initFromKeys(const cn::AccountKeys& accountKeys, const std::string& newPassword) {
  requireNotInitialized();
  {
    std::lock_guard<std::mutex> lock(mutex);
    keys = accountKeys;
    password = newPassword;
  }
  startInitialized();
  notify(&cn::IWalletLegacyObserver::initCompleted, std::error_code());
}

// An initialised wallet is refused by an exception, while a wrong password or a damaged image is
// reported through initCompleted. After a failed load the wallet stays uninitialised, so another
// load may follow.
void FakeWallet::loadFromStream(std::istream& source, const std::string& givenPassword) {
  requireNotInitialized();
  // The whole stream is read before the call returns, so the caller may close it at once.
  std::string text((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
  runInBackground([this, text, givenPassword] {
    // A scripted result replaces the parsing altogether, so the records keep their old values. It
    // is cleared on the next line and affects one load only.
    std::error_code result = nextLoadResult ? nextLoadResult : readImage(text, givenPassword);
    nextLoadResult = std::error_code();
    if (!result) startInitialized();
    notify(&cn::IWalletLegacyObserver::initCompleted, result);
  });
}

// Joins first, so that a save under way has written its text and reported before the flag drops.
// The caller must not hold `mutex`, which that work may need. Keys, records and observers are
// kept.
void FakeWallet::shutdown() {
  requireInitialized();
  joinBackground();
  m_initialized = false;
  std::lock_guard<std::mutex> lock(mutex);
  ++shutdownCount;
}

// Drops the transactions, transfers and deposits but keeps the keys, password, balances and the
// lists of requests. It then starts synchronisation as a fresh start does, without reporting
// initCompleted, and does not require an initialised wallet.
void FakeWallet::reset() {
  joinBackground();
  {
    std::lock_guard<std::mutex> lock(mutex);
    ++resetCount;
    transactions.clear();
    transfers.clear();
    deposits.clear();
  }
  m_initialized = false;
  startInitialized();
}

// The stream is ignored; the password in memory decides.
bool FakeWallet::verifyPassword(std::istream&, const std::string& givenPassword) {
  std::lock_guard<std::mutex> lock(mutex);
  return givenPassword == password;
}

// The text is fixed before the thread starts, so later changes to the records do not reach it. The
// destination is held by reference and written from that thread: the caller must keep it alive and
// leave it alone until saveCompleted.
void FakeWallet::saveToStream(std::ostream& destination, bool saveDetails, bool) {
  if (saveThrows) throw walletError(WalletError::WrongState);
  requireInitialized();
  std::string text = image();
  if (!saveDetails) {
    // Keys and balances only, as the engine's keys-only image.
    std::istringstream in(text);
    std::string line, head;
    // Five lines cover the magic, password, secret keys, public keys and balances. The three zeros
    // that follow are the counts of transactions, transfers and deposits, which readImage still
    // expects.
    for (int i = 0; i < 5 && std::getline(in, line); ++i) head += line + "\n";
    text = head + "0\n0\n0\n";
  }
  runInBackground([this, &destination, text] {
    std::error_code result = nextSaveResult;
    nextSaveResult = std::error_code();
    // A scripted failure leaves the destination untouched, yet the save is still counted below.
    if (!result) destination << text;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Counted before the notification, so a test woken by saveCompleted sees the new value.
      ++saveCount;
    }
    notify(&cn::IWalletLegacyObserver::saveCompleted, result);
  });
}

// Changes the password in memory only; an image saved earlier still opens with the old one.
std::error_code FakeWallet::changePassword(const std::string& oldPassword, const std::string& newPassword) {
  std::lock_guard<std::mutex> lock(mutex);
  if (oldPassword != password) return makeWalletErrorCode(WalletError::WrongPassword);
  password = newPassword;
  return {};
}

std::string FakeWallet::address() {
  requireInitialized();
  std::lock_guard<std::mutex> lock(mutex);
  return cn::accountAddressToString(m_currency.addressBase58Prefix(), keys.m_account_address);
}

uint64_t FakeWallet::actualBalance() {
  std::lock_guard<std::mutex> lock(mutex);
  return actual;
}

uint64_t FakeWallet::dustBalance() {
  std::lock_guard<std::mutex> lock(mutex);
  return dust;
}

uint64_t FakeWallet::pendingBalance() {
  std::lock_guard<std::mutex> lock(mutex);
  return pending;
}

size_t FakeWallet::transactionCount() {
  std::lock_guard<std::mutex> lock(mutex);
  return transactions.size();
}

size_t FakeWallet::transferCount() {
  std::lock_guard<std::mutex> lock(mutex);
  return transfers.size();
}

size_t FakeWallet::depositCount() {
  std::lock_guard<std::mutex> lock(mutex);
  return deposits.size();
}

size_t FakeWallet::unlockedOutputCount() {
  std::lock_guard<std::mutex> lock(mutex);
  return outputs.size();
}

std::vector<cn::TransferRecord> FakeWallet::unlockedOutputs() {
  std::lock_guard<std::mutex> lock(mutex);
  return outputs;
}

// A transaction owns a half-open range of transfer ids: first 2 with count 3 covers 2, 3 and 4. A
// count of 0 matches nothing.
size_t FakeWallet::findTransactionOfTransfer(size_t transferId) {
  std::lock_guard<std::mutex> lock(mutex);
  for (size_t i = 0; i < transactions.size(); ++i) {
    const auto& t = transactions[i];
    if (transferId >= t.firstTransferId && transferId < t.firstTransferId + t.transferCount) return i;
  }
  return cn::WALLET_LEGACY_INVALID_INDEX;
}

void FakeWallet::accountKeys(cn::AccountKeys& out) {
  requireInitialized();
  std::lock_guard<std::mutex> lock(mutex);
  out = keys;
}

// Copies the record out under the lock, because a reference into the vector could dangle once a
// send makes it grow. An id out of range returns false and leaves the output as it was; transferAt
// and depositAt work alike.
bool FakeWallet::transactionAt(size_t transactionId, cn::WalletTransactionRecord& transaction) {
  std::lock_guard<std::mutex> lock(mutex);
  if (transactionId >= transactions.size()) return false;
  transaction = transactions[transactionId];
  return true;
}

bool FakeWallet::transferAt(size_t transferId, cn::WalletTransferRecord& transfer) {
  std::lock_guard<std::mutex> lock(mutex);
  if (transferId >= transfers.size()) return false;
  transfer = transfers[transferId];
  return true;
}

bool FakeWallet::depositAt(size_t depositId, cn::WalletDepositRecord& deposit) {
  std::lock_guard<std::mutex> lock(mutex);
  if (depositId >= deposits.size()) return false;
  deposit = deposits[depositId];
  return true;
}

// Returns one group per requested id, in the order asked, with an empty group where nothing
// matches. Transactions match in any state, failed ones included.
std::vector<cn::PaymentIdTransactions> FakeWallet::paymentsById(const std::vector<crypto::Hash>& paymentIds) {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<cn::PaymentIdTransactions> result;
  for (const crypto::Hash& id : paymentIds) {
    cn::PaymentIdTransactions group;
    group.paymentId = id;
    for (const auto& transaction : transactions) {
      crypto::Hash found;
      if (cn::findPaymentIdInExtra(cn::BinaryArray(transaction.extra.begin(), transaction.extra.end()), found) &&
          found == id) {
        group.transactions.push_back(transaction);
      }
    }
    result.push_back(group);
  }
  return result;
}

// Uses its arguments alone and does not look the transaction up. Each of the three values adds its
// first 8 hex digits, so the proof has 7 + 24 = 31 characters.
bool FakeWallet::makeTxProof(const crypto::Hash& transactionHash, const cn::AccountPublicAddress& address,
                             const crypto::SecretKey& transactionSecretKey, std::string& proof) {
  if (txProofFails) return false;
  // Not a real proof: enough to show which inputs reached the engine.
  proof = "ProofV1" + common::podToHex(transactionHash).substr(0, 8) +
          common::podToHex(address.m_view_public_key).substr(0, 8) +
          common::podToHex(transactionSecretKey).substr(0, 8);
  return true;
}

// The request is noted before any refusal, so a test can see refused ones as well. The scripted
// error comes before the balance checks, and a balance of 0 is refused even for a reserve of 0.
// Reserve 5 with message "hi" gives "ReserveProofV15/hi".
std::string FakeWallet::makeReserveProof(uint64_t reserve, const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex);
  reserveProofRequests.emplace_back(reserve, message);
  if (!reserveProofError.empty()) throw std::runtime_error(reserveProofError);
  if (actual == 0) throw std::runtime_error("Zero balance");
  if (actual < reserve) throw std::runtime_error("Not enough balance for the requested minimum reserve amount");
  return "ReserveProofV1" + std::to_string(reserve) + "/" + message;
}

// An unknown hash yields the value-initialised key; a caller that must tell the difference uses
// findTxSecretKey.
crypto::SecretKey FakeWallet::txSecretKey(const crypto::Hash& transactionHash) {
  crypto::SecretKey key{};
  findTxSecretKey(transactionHash, key);
  return key;
}

bool FakeWallet::findTxSecretKey(const crypto::Hash& transactionHash, crypto::SecretKey& transactionSecretKey) {
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& entry : txKeys) {
    if (entry.first == transactionHash) {
      transactionSecretKey = entry.second;
      return true;
    }
  }
  return false;
}

// Takes `mutex` itself, so callers must have released it. The record stays in the Sending state
// until reportSend, and its key is also filed in txKeys, where findTxSecretKey looks.
size_t FakeWallet::recordSend(int64_t total, uint64_t fee, const std::string& extra, crypto::SecretKey& secretKey) {
  std::lock_guard<std::mutex> lock(mutex);
  cn::WalletTransactionRecord record;
  record.totalAmount = total;
  record.fee = fee;
  record.extra = extra;
  record.hash = randomPod<crypto::Hash>();
  record.state = cn::WalletTransactionState::Sending;
  secretKey = randomPod<crypto::SecretKey>();
  record.secretKey = secretKey;
  txKeys.emplace_back(record.hash, secretKey);
  transactions.push_back(record);
  return transactions.size() - 1;
}

// The state is settled before the thread starts, so an observer that reads the transaction finds
// Active or Failed. The notification may reach it before the send call has returned the index.
// sendResult is not cleared and goes on applying to later sends.
void FakeWallet::reportSend(size_t index) {
  std::error_code result = sendResult;
  {
    std::lock_guard<std::mutex> lock(mutex);
    transactions[index].state = result ? cn::WalletTransactionState::Failed : cn::WalletTransactionState::Active;
  }
  runInBackground([this, index, result] {
    notify(&cn::IWalletLegacyObserver::sendTransactionCompleted, index, result);
  });
}

// The knobs act at different depths. With sendThrows nothing is recorded; with sendReturnsInvalid
// the request lands in `sent` but no transaction is made; with a failing sendResult the
// transaction and its transfers are kept and marked Failed.
size_t FakeWallet::sendTransfers(crypto::SecretKey& transactionSecretKey,
                                 std::vector<cn::WalletTransferRecord>& destinations, uint64_t fee,
                                 const std::string& extra, uint64_t mixIn, uint64_t unlockTimestamp,
                                 const std::vector<cn::TransferMessage>& messages, uint64_t ttl) {
  requireInitialized();
  if (sendThrows) throw std::system_error(sendThrows);
  {
    std::lock_guard<std::mutex> lock(mutex);
    sent.push_back({destinations, fee, extra, mixIn, unlockTimestamp, messages, ttl});
  }
  if (sendReturnsInvalid) return cn::WALLET_LEGACY_INVALID_INDEX;
  int64_t total = 0;
  for (const auto& destination : destinations) total -= destination.amount;
  // The given fee counts only when ttl is not 0; otherwise 1000 is charged whatever was asked.
  // Amounts 500 and 700 with ttl 0 give a total of -2200 and a fee of 1000; with ttl 60 and fee 0
  // they give -1200 and 0.
  size_t index = recordSend(total - static_cast<int64_t>(ttl != 0 ? fee : 1000), ttl != 0 ? fee : 1000, extra,
                            transactionSecretKey);
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Must be read before the insert below: with 3 transfers stored and 2 new ones, the range
    // starts at 3 and has count 2.
    transactions[index].firstTransferId = transfers.size();
    transactions[index].transferCount = destinations.size();
    transfers.insert(transfers.end(), destinations.begin(), destinations.end());
  }
  reportSend(index);
  return index;
}

// Goes through sendTransfers, so the same knobs apply and the request appears in `sent` with one
// destination.
size_t FakeWallet::sendTransfer(crypto::SecretKey& transactionSecretKey, const cn::WalletTransferRecord& transfer,
                                uint64_t fee, const std::string& extra, uint64_t mixIn, uint64_t unlockTimestamp,
                                const std::vector<cn::TransferMessage>& messages, uint64_t ttl) {
  std::vector<cn::WalletTransferRecord> destinations{transfer};
  return sendTransfers(transactionSecretKey, destinations, fee, extra, mixIn, unlockTimestamp, messages, ttl);
}

// The three fusion calls agree that there is nothing to fuse: the estimate is 0, no inputs are
// selected and sending throws.
size_t FakeWallet::estimateFusion(uint64_t) { return 0; }

std::list<cn::TransferRecord> FakeWallet::selectFusionInputs(uint64_t, size_t, size_t) { return {}; }

size_t FakeWallet::sendFusion(const std::list<cn::TransferRecord>&, uint64_t, const std::string&, uint64_t,
                              uint64_t) {
  throw walletError(WalletError::NoInputsToOptimize);
}

// Links the deposit and its transaction both ways, by creatingTransactionId and firstDepositId.
// The total is the amount plus the fee, negated: 5000 with fee 10 gives -5010. The secret key is
// not returned but can be found in txKeys by the transaction's hash.
size_t FakeWallet::createDeposit(uint32_t term, uint64_t amount, uint64_t fee, uint64_t mixIn) {
  requireInitialized();
  if (sendThrows) throw std::system_error(sendThrows);
  {
    std::lock_guard<std::mutex> lock(mutex);
    createdDeposits.push_back({term, amount, fee, mixIn});
  }
  if (sendReturnsInvalid) return cn::WALLET_LEGACY_INVALID_INDEX;
  crypto::SecretKey key;
  size_t index = recordSend(-static_cast<int64_t>(amount + fee), fee, std::string(), key);
  {
    std::lock_guard<std::mutex> lock(mutex);
    cn::WalletDepositRecord deposit;
    deposit.creatingTransactionId = index;
    deposit.term = term;
    deposit.amount = amount;
    deposit.interest = m_currency.depositInterest(amount, term);
    deposits.push_back(deposit);
    transactions[index].firstDepositId = deposits.size() - 1;
    transactions[index].depositCount = 1;
  }
  reportSend(index);
  return index;
}

// The id is noted before the checks, so refused withdrawals show in `withdrawn` too. The
// transaction's total is 0: neither the amount nor the interest is entered, and the deposit stays
// in the list with its spending transaction set.
size_t FakeWallet::withdrawDeposit(size_t depositId, uint64_t fee) {
  requireInitialized();
  {
    std::lock_guard<std::mutex> lock(mutex);
    withdrawn.push_back(depositId);
    if (depositId >= deposits.size()) throw walletError(WalletError::DepositNotFound);
    if (deposits[depositId].locked) throw walletError(WalletError::DepositLocked);
  }
  if (sendReturnsInvalid) return cn::WALLET_LEGACY_INVALID_INDEX;
  crypto::SecretKey key;
  size_t index = recordSend(0, fee, std::string(), key);
  {
    std::lock_guard<std::mutex> lock(mutex);
    deposits[depositId].spendingTransactionId = index;
  }
  reportSend(index);
  return index;
}

// Makes a separate transaction, with the full fee, for each id and returns the index of the last;
// an empty list gives the invalid index. If one id is refused by an exception, the withdrawals
// before it stand.
size_t FakeWallet::withdrawDeposits(const std::vector<size_t>& depositIds, uint64_t fee) {
  size_t index = cn::WALLET_LEGACY_INVALID_INDEX;
  for (size_t id : depositIds) index = withdrawDeposit(id, fee);
  return index;
}

std::error_code FakeWallet::cancelTransaction(size_t) { return makeWalletErrorCode(WalletError::CancelImpossible); }

// Throws std::out_of_range for an unknown id, where depositAt returns false.
cn::WalletDepositRecord FakeWallet::depositById(size_t depositId) {
  std::lock_guard<std::mutex> lock(mutex);
  return deposits.at(depositId);
}

// Writes fields separated by whitespace, each list led by its count. Transaction secret keys and
// outputs are not part of the image, so a load does not bring them back.
std::string FakeWallet::image() {
  std::lock_guard<std::mutex> lock(mutex);
  std::ostringstream out;
  out << "qova-test-wallet\n" << hexOrDash(password) << "\n"
      << common::podToHex(keys.m_spend_secret_key) << ' ' << common::podToHex(keys.m_view_secret_key) << "\n"
      << common::podToHex(keys.m_account_address.m_spend_public_key) << ' '
      << common::podToHex(keys.m_account_address.m_view_public_key) << "\n"
      << actual << ' ' << pending << ' ' << dust << "\n";
  out << transactions.size() << "\n";
  for (const auto& t : transactions) {
    // The state is stored as its number, so reordering the enumeration would change the meaning of
    // saved images.
    out << t.totalAmount << ' ' << t.fee << ' ' << common::podToHex(t.hash) << ' ' << t.blockHeight << ' '
        << t.timestamp << ' ' << t.unlockTime << ' ' << static_cast<int>(t.state) << ' ' << t.firstTransferId << ' '
        << t.transferCount << ' ' << t.firstDepositId << ' ' << t.depositCount << ' ' << hexOrDash(t.extra) << "\n";
  }
  out << transfers.size() << "\n";
  for (const auto& t : transfers) out << t.address << ' ' << t.amount << "\n";
  out << deposits.size() << "\n";
  for (const auto& d : deposits) {
    out << d.creatingTransactionId << ' ' << d.spendingTransactionId << ' ' << d.term << ' ' << d.amount << ' '
        << d.interest << ' ' << d.locked << "\n";
  }
  return out.str();
}

// Checks the magic, then the password, then the keys, before touching any record. The lock covers
// the rest, so a test that reads under it does not see a half-loaded wallet.
std::error_code FakeWallet::readImage(const std::string& text, const std::string& givenPassword) {
  try {
    std::istringstream in(text);
    std::string magic, passwordHex, spend, view, spendPublic, viewPublic;
    in >> magic >> passwordHex >> spend >> view >> spendPublic >> viewPublic;
    if (!in || magic != "qova-test-wallet") return makeWalletErrorCode(WalletError::InternalError);
    if (fromHexOrDash(passwordHex) != givenPassword) return makeWalletErrorCode(WalletError::WrongPassword);
    cn::AccountKeys loaded;
    if (!common::podFromHex(spend, loaded.m_spend_secret_key) || !common::podFromHex(view, loaded.m_view_secret_key) ||
        !common::podFromHex(spendPublic, loaded.m_account_address.m_spend_public_key) ||
        !common::podFromHex(viewPublic, loaded.m_account_address.m_view_public_key)) {
      return makeWalletErrorCode(WalletError::InternalError);
    }
    std::lock_guard<std::mutex> lock(mutex);
    in >> actual >> pending >> dust;
    size_t count = 0;
    in >> count;
    transactions.assign(count, cn::WalletTransactionRecord());
    for (auto& t : transactions) {
      std::string hash, extra;
      int state = 0;
      in >> t.totalAmount >> t.fee >> hash >> t.blockHeight >> t.timestamp >> t.unlockTime >> state >>
          t.firstTransferId >> t.transferCount >> t.firstDepositId >> t.depositCount >> extra;
      common::podFromHex(hash, t.hash);
      t.extra = fromHexOrDash(extra);
      t.state = static_cast<cn::WalletTransactionState>(state);
    }
    in >> count;
    transfers.assign(count, cn::WalletTransferRecord());
    for (auto& t : transfers) in >> t.address >> t.amount;
    in >> count;
    deposits.assign(count, cn::WalletDepositRecord());
    for (auto& d : deposits) in >> d.creatingTransactionId >> d.spendingTransactionId >> d.term >> d.amount >> d.interest >> d.locked;
    // A failed stream stays failed, so one check after the last field covers all the reads above.
    // Keys and password are replaced only once it has passed.
    if (!in) return makeWalletErrorCode(WalletError::InternalError);
    keys = loaded;
    password = givenPassword;
    return {};
  } catch (const std::exception&) {
    // Bad hex, or a count too large to allocate, ends here.
    return makeWalletErrorCode(WalletError::InternalError);
  }
}

bool FakeNode::addObserver(cn::INodeObserver* observer) { return m_observers.add(observer); }
bool FakeNode::removeObserver(cn::INodeObserver* observer) { return m_observers.remove(observer); }

}  // namespace console_test
