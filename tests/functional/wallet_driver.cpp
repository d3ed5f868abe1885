// The functional tests' wallet: the wallet engine over the node proxy of a
// daemon on 127.0.0.1, driven one command per line on standard input, one
// answer line on standard output ("ok ..." or "error <reason>").
//   create <file> <password>     new keys (scanned from the chain's start), stored
//   open <file> <password>       loads a stored wallet
//   address                      -> ok <address>
//   balance                      -> ok <actual> <pending>
//   sync                         waits for the next completed synchronisation
//   send <address> <amount> <mixin>
//                                -> ok <transaction hash> once the daemon took it
//   transactions                 -> ok <count> then "<hash>:<amount>:<height>" per record
//   save                         stores the wallet in its file
//   close                        stores and shuts the engine down
//   quit
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "common/string_tools.h"
#include "currency/currency.h"
#include "logging/logger_group.h"
#include "node_client/node_rpc_proxy.h"
#include "wallet/wallet_errors.h"
#include "wallet/wallet_legacy.h"

namespace {

// Turns text commands into wallet operations: main reads a line, Driver::handle carries it out and
// returns one answer, and an exception becomes an error line. The engine reports completion
// through observer callbacks, so Waiter files each result under a name and the driver blocks until
// the name it needs appears. A result stays filed until it is taken, so one that arrives before
// the wait is not lost. For reused names, a leftover must be forgotten before the wait for a fresh
// event.
class Waiter : public cn::IWalletLegacyObserver {
 public:
  void initCompleted(std::error_code result) override { set("init", result); }
  void saveCompleted(std::error_code result) override { set("save", result); }
  void syncCompleted(std::error_code result) override {
    // A failed synchronisation is not recorded, so a wait for "sync" goes on until a later one
    // succeeds or time runs out.
    if (!result) set("sync", result);
  }
  void sendTransactionCompleted(size_t id, std::error_code result) override {
    set("send " + std::to_string(id), result);
  }

  // The result of the next event of that name; throws after two minutes.
  std::error_code wait(const std::string& name) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is tested before sleeping, so a result already filed returns at once. Events
    // of other names wake this wait but do not extend its two minutes.
    if (!m_changed.wait_for(lock, std::chrono::minutes(2), [&] { return m_results.count(name) != 0; })) {
      throw std::runtime_error("no " + name + " result");
    }
    const std::error_code result = m_results[name];
    // Each result serves one wait; the next wait for this name needs a new event.
    m_results.erase(name);
    return result;
  }
  void forget(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_results.erase(name);
  }

 private:
  void set(const std::string& name, std::error_code result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second event of the same name replaces an untaken first one.
    m_results[name] = result;
    m_changed.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<std::string, std::error_code> m_results;
};

void check(std::error_code result) {
  if (result) throw std::runtime_error(result.message());
}

class Driver {
 public:
  Driver(const cn::Currency& currency, uint16_t port) : m_currency(currency), m_node("127.0.0.1", port) {
    // The callback holds a reference to this local promise, so the constructor blocks until the
    // result is in. A failure throws, and main then exits with 1.
    std::promise<std::error_code> started;
    m_node.init([&](std::error_code result) { started.set_value(result); });
    check(started.get_future().get());
  }
  // The wallet was built on m_node, so it is destroyed before the node shuts down. Nothing is
  // stored here: changes since the last save are dropped.
  ~Driver() {
    if (m_wallet) m_wallet->removeObserver(&m_waiter);
    m_wallet.reset();
    m_node.shutdown();
  }

  std::string handle(const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "create" || command == "open") {
      if (!(words >> m_file >> m_password)) throw std::runtime_error("usage: create|open <file> <password>");
      m_wallet = std::make_unique<cn::WalletLegacy>(m_currency, m_node, m_logger);
      m_wallet->addObserver(&m_waiter);
      if (command == "create") {
        cn::WalletAccount account;
        account.generate();
        m_waiter.forget("init");
        m_wallet->initFromKeys(account.m_keys, m_password);
        check(m_waiter.wait("init"));
        store();
      } else {
        std::ifstream in(m_file, std::ios::binary);
        if (!in) throw std::runtime_error("cannot open " + m_file);
        m_wallet->loadFromStream(in, m_password);
        // Waiting inside this block also keeps the input stream alive until loading has reported.
        check(m_waiter.wait("init"));
      }
      return "ok";
    }
    // Without a wallet, even an unknown command gets this error.
    if (!m_wallet) throw std::runtime_error("no wallet");
    if (command == "address") return "ok " + m_wallet->address();
    if (command == "balance") {
      return "ok " + std::to_string(m_wallet->actualBalance()) + " " + std::to_string(m_wallet->pendingBalance());
    }
    if (command == "sync") {
      // A synchronisation that finished before this command does not count.
      m_waiter.forget("sync");
      check(m_waiter.wait("sync"));
      return "ok";
    }
    if (command == "send") {
      std::string address;
      int64_t amount = 0;
      uint64_t mixin = 0;
      if (!(words >> address >> amount >> mixin)) throw std::runtime_error("usage: send <address> <amount> <mixin>");
      crypto::SecretKey key{};
      std::vector<cn::WalletTransferRecord> transfers{{address, amount}};
      // The id names the event to wait for: id 3 is filed as "send 3", so results of different
      // transfers stay apart.
      const size_t id = m_wallet->sendTransfers(key, transfers, 1000, "", mixin);
      check(m_waiter.wait("send " + std::to_string(id)));
      cn::WalletTransactionRecord record;
      m_wallet->transactionAt(id, record);
      return "ok " + common::podToHex(record.hash);
    }
    if (command == "transactions") {
      std::string answer = "ok " + std::to_string(m_wallet->transactionCount());
      for (size_t i = 0; i < m_wallet->transactionCount(); ++i) {
        cn::WalletTransactionRecord record;
        m_wallet->transactionAt(i, record);
        answer += " " + common::podToHex(record.hash) + ":" + std::to_string(record.totalAmount) + ":" +
                  std::to_string(record.blockHeight);
      }
      return answer;
    }
    if (command == "save") {
      store();
      return "ok";
    }
    if (command == "close") {
      // If storing throws, the wallet stays open and the command can be repeated.
      store();
      m_wallet->shutdown();
      m_wallet->removeObserver(&m_waiter);
      m_wallet.reset();
      return "ok";
    }
    throw std::runtime_error("unknown command " + command);
  }

 private:
  // The image is built in memory and written only after the save succeeded, so a failed save
  // leaves the existing file untouched.
  void store() {
    std::stringstream image;
    m_waiter.forget("save");
    m_wallet->saveToStream(image, true, true);
    check(m_waiter.wait("save"));
    if (!common::saveStringToFile(m_file, image.str(), true)) throw std::runtime_error("cannot write " + m_file);
  }

  const cn::Currency& m_currency;
  logging::LoggerGroup m_logger{logging::ERROR};
  cn::NodeRpcProxy m_node;
  Waiter m_waiter;
  // Declared after the logger, node and waiter it uses, so it is also destroyed before them.
  std::unique_ptr<cn::WalletLegacy> m_wallet;
  std::string m_file;
  std::string m_password;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: wallet_driver <daemon RPC port on 127.0.0.1>\n";
    return 1;
  }
  logging::LoggerGroup silent(logging::ERROR);
  // Driver keeps only a reference, so this must outlive it.
  const cn::Currency currency = cn::CurrencyBuilder(silent).testnet(true).currency();
  try {
    Driver driver(currency, static_cast<uint16_t>(std::stoul(argv[1])));
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "quit") break;
      std::string answer;
      // A failed command is answered and the loop goes on; the outer handler covers failures while
      // starting up.
      try {
        answer = driver.handle(line);
      } catch (const std::exception& e) {
        answer = std::string("error ") + e.what();
      }
      // The flush lets a process reading through a pipe see each answer before sending its next
      // command.
      std::cout << answer << std::endl;
    }
  } catch (const std::exception& e) {
    std::cout << "error " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
