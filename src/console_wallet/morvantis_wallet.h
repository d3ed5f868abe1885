// The interactive console wallet: start-up (daemon, start menu, password,
// creating, restoring or opening a wallet), the table of console commands and
// the command loop, and what the wallet prints when the engine or the daemon
// connection reports something.
//
// Everything runs on the thread that calls init() and run(), apart from the
// observer notifications (engine and node threads, which only print and wake
// waits) and stop(), which any thread may call (the signal watcher does):
// it ends every wait for input, the first-synchronisation wait and a reset's
// wait, and the command loop after the command in progress.
//
// Output goes through the logger (category "morvantiswallet"), so the log
// level filters it, except the prompts, the start menu, the progress line and
// every secret (keys, seed words, transaction keys): those are written to
// standard output only and never reach the log file.
#pragma once

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include <boost/program_options/variables_map.hpp>

#include "common/console_handler.h"
#include "common/console_input.h"
#include "common/console_tools.h"
#include "common/dns_tools.h"
#include "currency/currency.h"
#include "logging/logger_manager.h"
#include "logging/logger_message.h"
#include "logging/logger_ref.h"
#include "node_client/i_node.h"
#include "transactions/account.h"
#include "wallet/i_wallet_legacy.h"
#include "wallet/i_wallet_legacy_observer.h"
#include "wallet/wallet_file_lock.h"

namespace platform_system {
class Dispatcher;
}

namespace cn {

class NodeRpcProxy;
class morvantis_wallet;

// How the console wallet reaches the world, so that tests can stand in for
// the daemon proxy, the engine, the DNS resolver and standard input.
struct ConsoleWalletServices {
  using NodeFactory = std::function<std::unique_ptr<INode>(const std::string& host, uint16_t port)>;
  using WalletFactory =
      std::function<std::unique_ptr<IWalletLegacy>(const Currency& currency, INode& node, logging::ILogger& logger)>;

  NodeFactory makeNode;      // empty: the daemon proxy over HTTP
  WalletFactory makeWallet;  // empty: the wallet engine
  common::IDnsResolver* dnsResolver = nullptr;  // null: the system resolver
  common::ConsoleInput* input = nullptr;        // null: standard input
  // Takes the wallet file a name stands for before it is read or made, and
  // keeps it once the wallet is open or made.
  WalletFileGate walletFile;
  // A command given on the program's command line that needs the chain
  // waits for a synchronisation that succeeds. After a failed one it waits
  // this long for a sign that the daemon is still synchronising (it says it
  // is behind its network, or a new pass makes progress) before it gives
  // up; and it gives up when nothing moves for the stall limit. Tests
  // shorten both.
  std::chrono::milliseconds syncSettleTime{std::chrono::seconds(5)};
  std::chrono::milliseconds syncStallLimit{std::chrono::minutes(10)};
};

// Text written to standard output in a colour.
struct ColouredMessage {
  std::string text;
  common::ConsoleColor colour;
};
std::ostream& operator<<(std::ostream& stream, const ColouredMessage& message);
inline ColouredMessage WarningMessage(const std::string& text) {
  return ColouredMessage{text, common::ConsoleColor::BrightYellow};
}

// The synchronisation progress line ("Height h of k", ended by a carriage
// return), written at most once a millisecond unless forced.
struct SyncProgressReporter {
  explicit SyncProgressReporter(morvantis_wallet& owner) : wallet(owner) {}
  void update(uint64_t height, bool force);

  morvantis_wallet& wallet;
  uint64_t known_height = 0;
  std::chrono::system_clock::time_point height_refresh_time{};
  std::chrono::system_clock::time_point print_time{};
};

class morvantis_wallet : public INodeObserver, public IWalletLegacyObserver, public INodeRpcProxyObserver {
 public:
  morvantis_wallet(platform_system::Dispatcher& dispatcher, const Currency& currency,
                   logging::LoggerManager& log_manager, ConsoleWalletServices services = ConsoleWalletServices());
  ~morvantis_wallet() override;
  morvantis_wallet(const morvantis_wallet&) = delete;
  morvantis_wallet& operator=(const morvantis_wallet&) = delete;

  // False when no wallet is ready: exit_requested() then tells whether the
  // user chose to leave (the menu's exit, the end of input, Ctrl-C) or
  // something failed (reported before it returns).
  bool init(const boost::program_options::variables_map& vm);
  bool exit_requested() const { return m_exit_requested; }
  // Waits for the first synchronisation, then runs the command loop until
  // exit, the end of input or stop().
  bool run();
  void stop();
  // Stores the wallet and shuts the engine down; false when the store failed.
  bool deinit();
  // One command line given as words, the command name first; false when the
  // command is unknown or failed: every handler that printed an error, or
  // did not do what it was asked (a deposit not confirmed), returns false.
  // The command loop goes on either way.
  bool process_command(const std::vector<std::string>& args);
  // The command given on the program's command line. One whose answer
  // depends on the chain runs once the wallet has synchronised; when it
  // cannot synchronise (no daemon, a daemon of the other network) the
  // command is not run and the result is false, after a line that says why.
  // Commands that need only the keys run at once.
  bool run_command_line(const std::vector<std::string>& args);
  // True once this wallet sent a transaction: a failed store after it (or at
  // exit) must not make a script send it again.
  bool sent_transaction() const { return m_sent_transaction; }

  static std::string menu_text(bool extended);
  static std::string usage_text(bool extended);

  // The node's view of the top block, for the progress line.
  uint32_t local_top_height() const;
  const Currency& currency() const { return m_currency; }

 private:
  using Arguments = std::vector<std::string>;

  // --- IWalletLegacyObserver / INodeRpcProxyObserver ---------------------
  void initCompleted(std::error_code result) override;
  void syncProgressUpdated(uint32_t current, uint32_t total) override;
  void syncCompleted(std::error_code result) override;
  void externalTransactionCreated(size_t transactionId) override;
  void connectionStatusUpdated(bool connected) override;
  void daemonOnOtherNetwork(const crypto::Hash& daemonGenesisBlockHash) override;

  logging::LoggerMessage error_stream() const;
  logging::LoggerMessage success_msg_writer(const std::string& colour = logging::GREEN) const;
  logging::LoggerMessage message_writer(const std::string& colour = logging::DEFAULT,
                                        logging::Level level = logging::INFO) const;

  // --- Input -------------------------------------------------------------
  // The next line of input; false at the end of input or after stop(),
  // which both mean that the user leaves.
  bool read_line(std::string& line);
  // Writes the prompt, then reads a line.
  bool ask(const std::string& prompt, std::string& line);
  // Repeats the prompt until a line that is not blank; false as read_line.
  bool ask_non_empty(const std::string& prompt, std::string& line);
  // Lines until exactly one of y, Y, n, N; the end of input counts as no.
  bool ask_yes_no(const std::string& prompt);

  // --- Start-up ----------------------------------------------------------
  void handle_command_line(const boost::program_options::variables_map& vm);
  std::string fetch_fee_address();
  enum class StartChoice { Open, Generate, ImportKeys, ImportSeed, Exit };
  StartChoice start_menu(std::string& name);
  // False at the end of input, and (said) for text that is no key.
  bool read_secret_key(const std::string& prompt, const char* which, crypto::SecretKey& key);
  void wallet_file_ready();
  bool init_node();
  bool create_wallet(const std::string& wallet_file, const std::string& password);
  bool restore_wallet_from_keys(const crypto::SecretKey& spend_secret, const crypto::SecretKey& view_secret,
                                const std::string& wallet_file, const std::string& password);
  bool mnemonic_to_spend_key(const std::string& phrase, crypto::SecretKey& key);
  void report_unknown_words(std::vector<std::string> words);
  std::string spend_key_mnemonic(const crypto::SecretKey& spend_secret);
  void install_new_engine();
  // A fresh engine started by `start` and stored; false (reported) when the
  // engine refused, an exception when the store failed.
  bool start_new_wallet(const std::string& wallet_file, const std::function<void()>& start);
  // Runs a command's body; what it throws is shown as "Error: " and its text.
  void report_errors(const std::function<void()>& body);
  std::error_code wait_for_init(const std::function<void()>& start);
  bool close_wallet();
  // Until a synchronisation succeeds; false, with the reason, when the
  // wallet cannot synchronise or is stopped first.
  bool wait_for_synchronization(std::string& reason);

  // --- Commands (the arguments after the command name) -------------------
  bool create_integrated(const Arguments& args);
  bool export_keys(const Arguments& args);
  bool show_balance(const Arguments& args);
  bool sign_message(const Arguments& args);
  bool verify_signature(const Arguments& args);
  bool show_incoming_transfers(const Arguments& args);
  bool show_outgoing_transfers(const Arguments& args);
  bool list_transfers(const Arguments& args);
  bool show_payments(const Arguments& args);
  bool get_tx_proof(const Arguments& args);
  bool show_blockchain_height(const Arguments& args);
  bool show_dust(const Arguments& args);
  bool show_unlocked_outputs_count(const Arguments& args);
  bool optimize(const Arguments& args);
  bool optimize_all(const Arguments& args);
  bool transfer(const Arguments& args);
  bool set_log(const Arguments& args);
  bool print_address(const Arguments& args);
  bool save(const Arguments& args);
  bool reset(const Arguments& args);
  bool help(const Arguments& args);
  bool extended_help(const Arguments& args);
  bool exit(const Arguments& args);
  bool balance_proof(const Arguments& args);
  bool save_keys(const Arguments& args);
  bool list_deposits(const Arguments& args);
  bool deposit(const Arguments& args);
  bool withdraw(const Arguments& args);
  bool deposit_info(const Arguments& args);

  // --- Command helpers ---------------------------------------------------
  std::string resolve_alias(const std::string& alias);
  // Asks about payees named by alias; false for no, and at the end of input.
  bool confirm_alias_transfers(const std::map<std::string, std::vector<WalletTransferRecord>>& aliases);
  bool confirm_deposit(uint64_t term, uint64_t amount);
  // Runs the send with a result observer registered first and waits for the
  // engine's verdict; false (reported) when nothing was sent or it failed.
  bool send_and_wait(const std::function<size_t()>& send, const std::string& cannot_send_text, size_t& index);
  // One optimisation transaction; false (reported) when it was not sent.
  bool send_optimization(size_t& index, crypto::SecretKey& secret_key);
  // After a send: a failed store is its own line (false), which says that
  // the transaction stays sent; the caller's result must not change for it.
  bool save_after_send();
  // The transaction's hash as the success lines show it.
  std::string transaction_hash_text(size_t index);
  // The mnemonic of the wallet when its view key follows from its spend key.
  std::string deterministic_mnemonic(const AccountKeys& keys, bool& deterministic);

  friend struct SyncProgressReporter;

  std::string m_fee_address;
  std::string m_wallet_file_arg;
  std::string m_generate_new;
  std::string m_import_path;
  std::string m_daemon_address;
  std::string m_daemon_host;
  uint16_t m_daemon_port = 0;
  std::string m_wallet_file;
  std::unique_ptr<std::promise<std::error_code>> m_init_result;
  std::mutex m_init_result_mutex;

  ConsoleWalletServices m_services;
  common::ConsoleInput& m_input;
  common::IDnsResolver* m_dns_resolver;
  common::ConsoleHandler m_console_handler;
  const Currency& m_currency;
  logging::LoggerManager& m_log_manager;
  platform_system::Dispatcher& m_dispatcher;
  logging::LoggerHandle m_logger;

  std::unique_ptr<INode> m_node;
  std::unique_ptr<IWalletLegacy> m_wallet;
  NodeRpcProxy* m_proxy = nullptr;  // m_node when it is the daemon proxy

  std::atomic<bool> m_stop_requested{false};
  std::atomic<bool> m_exit_requested{false};
  SyncProgressReporter m_progress_reporter;
  bool m_wallet_synchronized = false;
  // The engine's synchronisation events in order, under m_sync_mutex: the
  // number of the last progress report and of the last completed pass.
  uint64_t m_sync_events = 0;
  uint64_t m_last_progress_event = 0;
  uint64_t m_last_completion_event = 0;
  std::error_code m_last_sync_result;
  bool m_sync_succeeded = false;
  std::atomic<bool> m_sent_transaction{false};
  std::mutex m_sync_mutex;
  std::condition_variable m_sync_cv;
};

}  // namespace cn
