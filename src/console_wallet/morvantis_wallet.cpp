/*
 * Registers the wallet's commands with a console handler, runs them from the prompt or from one
 * given command line, and turns engine and node notifications into console output. Notifications
 * arrive on other threads and meet the waiting code through m_sync_mutex and m_sync_cv:
 * syncProgressUpdated() and syncCompleted() number each event and wake the waits in run(), reset()
 * and wait_for_synchronization(). stop() sets its flag under the same mutex, so those waits and
 * the start of the loop cannot miss it. The engine and node must exist before run(),
 * run_command_line() or deinit() is called, because these use them without a null check.
 */
#include "console_wallet/morvantis_wallet.h"

#include <iostream>
#include <sstream>

#include "common/string_tools.h"
#include "console_wallet/console_text.h"
#include "node_client/daemon_network.h"
#include "node_client/node_errors.h"
#include "node_client/node_rpc_proxy.h"
#include "wallet/wallet_helper.h"

namespace cn {

namespace {

using Handler = bool (morvantis_wallet::*)(const std::vector<std::string>&);

// A menu line: the quoted command padded to the menu's width, then its text.
std::string menuLine(const std::string& command, size_t width, const std::string& text) {
  // The quotes count towards the width, so "help" takes six of the menu's columns. A command as
  // wide as the column would leave no gap before the dash.
  return common::padToWidth(width, "\"" + command + "\"") + "- " + text + "\n";
}

// Commands that answer from the keys alone (and the loop's own): they run
// at once, daemon or not. Every other command answers from the chain.
bool answersFromTheKeys(const std::string& command) {
  // A command that is missing here is treated as needing the chain, so a new command that uses
  // only the keys has to be added or run_command_line() makes it wait for the daemon. "reset" is
  // absent, so on the command line it waits for one synchronisation before it starts another.
  static const char* const commands[] = {"address",   "export_keys", "save_keys", "sign_message", "verify_signature",
                                         "create_integrated", "help",  "ext_help",  "set_log",      "exit",
                                         "save"};
  for (const char* name : commands) {
    if (command == name) return true;
  }
  return false;
}

// The daemon was not reached, or serves another network: waiting changes nothing.
bool cannotSynchronize(const std::error_code& result) {
  // These two results end the wait at once; any other failure gets the settle time in
  // wait_for_synchronization().
  return result == error::NodeError::ConnectError || result == error::NodeError::OtherNetwork;
}

// "10 minutes", "5 s" or "300 ms": the largest unit that divides it.
std::string durationText(std::chrono::milliseconds duration) {
  // 600000 gives "10 minutes", 90000 is no whole number of minutes and gives "90 s", and 1500
  // gives "1500 ms". Zero is divisible by everything, so it is tested apart and falls through to
  // "0 ms".
  const auto count = duration.count();
  if (count != 0 && count % 60000 == 0) return std::to_string(count / 60000) + " minutes";
  if (count != 0 && count % 1000 == 0) return std::to_string(count / 1000) + " s";
  return std::to_string(count) + " ms";
}

// The search resumes behind the inserted text, so a replacement that contains the searched text,
// such as a newline followed by spaces, is not replaced again. The searched text must not be
// empty: an empty string is found at every position and the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

// The colour is set on the console and not through the stream, so buffered text has to be flushed
// before each change. Otherwise earlier text could come out in this colour, or this text in the
// default one.
std::ostream& operator<<(std::ostream& stream, const ColouredMessage& message) {
  stream << std::flush;
  common::setConsoleTextColor(message.colour);
  stream << message.text << std::flush;
  common::setConsoleTextColor(common::ConsoleColor::Default);
  return stream;
}

// The top height is kept between calls and asked for again when it is older than half the block
// target time, or when the reported height has reached it.
void SyncProgressReporter::update(uint64_t height, bool force) {
  auto now = std::chrono::system_clock::now();
  auto halfTarget = std::chrono::seconds(wallet.currency().difficultyTarget() / 2);
  if (now - height_refresh_time > halfTarget || known_height <= height) {
    known_height = wallet.local_top_height();
    height_refresh_time = std::chrono::system_clock::now();
    // The node's answer can lag behind the engine. With a reported height of 105 and an answer of
    // 103 the line says "105 of 105", so the total is not below the height.
    known_height = std::max(known_height, height);
  }
  if (now - print_time > std::chrono::milliseconds(1) || force) {
    // The carriage return leaves the cursor on this line for the next report to overwrite. Code
    // that prints after the progress line therefore ends it with a newline first.
    std::cout << "Height " << height << " of " << known_height << '\r' << std::flush;
    print_time = now;
  }
}

// Members are initialised in the order the class declares them, not in the order of this list.
// m_services has to stay declared before m_input and m_dns_resolver, which read it, and m_input
// before m_console_handler, which is built on it. The progress reporter only stores the reference
// to this unfinished object.
morvantis_wallet::morvantis_wallet(platform_system::Dispatcher& dispatcher, const Currency& currency,
                                   logging::LoggerManager& log_manager, ConsoleWalletServices services)
    : m_services(std::move(services)),
      m_input(m_services.input != nullptr ? *m_services.input : common::ConsoleInput::instance()),
      m_dns_resolver(m_services.dnsResolver != nullptr ? m_services.dnsResolver : &common::systemDnsResolver()),
      m_console_handler(m_input),
      m_currency(currency),
      m_log_manager(log_manager),
      m_dispatcher(dispatcher),
      m_logger(log_manager, "morvantiswallet"),
      m_progress_reporter(*this) {
  // The usage strings go to the console handler, while the help commands print menu_text(), which
  // is written separately. A new command needs an entry in both.
  const struct {
    const char* name;
    Handler handler;
    const char* usage;
  } commands[] = {
      {"create_integrated", &morvantis_wallet::create_integrated,
       "create_integrated <payment_id> - Create an integrated address with a payment ID"},
      {"export_keys", &morvantis_wallet::export_keys, "Show the secret keys of the current wallet"},
      {"balance", &morvantis_wallet::show_balance, "Show current wallet balance"},
      {"sign_message", &morvantis_wallet::sign_message, "Sign a message with your wallet keys"},
      {"verify_signature", &morvantis_wallet::verify_signature, "Verify a signed message"},
      {"incoming_transfers", &morvantis_wallet::show_incoming_transfers, "Show incoming transfers"},
      {"outgoing_transfers", &morvantis_wallet::show_outgoing_transfers, "Show outgoing transfers"},
      {"list_transfers", &morvantis_wallet::list_transfers,
       "list_transfers <height> - Show all known transfers from a certain (optional) block height"},
      {"payments", &morvantis_wallet::show_payments,
       "payments <payment_id_1> [<payment_id_2> ... <payment_id_N>] - Show payments <payment_id_1>, ... "
       "<payment_id_N>"},
      {"get_tx_proof", &morvantis_wallet::get_tx_proof,
       "Generate a signature to prove payment: <txid> <address> [<txkey>]"},
      {"bc_height", &morvantis_wallet::show_blockchain_height, "Show blockchain height"},
      {"show_dust", &morvantis_wallet::show_dust, "Show the number of unmixable dust outputs"},
      {"outputs", &morvantis_wallet::show_unlocked_outputs_count,
       "Show the number of unlocked outputs available for a transaction"},
      {"optimize", &morvantis_wallet::optimize,
       "Combine many available outputs into a few by sending a transaction to self"},
      {"optimize_all", &morvantis_wallet::optimize_all,
       "Optimize your wallet several times so you can send large transactions"},
      {"transfer", &morvantis_wallet::transfer,
       "transfer <addr_1> <amount_1> [<addr_2> <amount_2> ... <addr_N> <amount_N>] [-p payment_id] - Transfer "
       "<amount_1>,... <amount_N> to <address_1>,... <address_N>, respectively. "},
      {"set_log", &morvantis_wallet::set_log, "set_log <level> - Change current log level, <level> is a number 0-4"},
      {"address", &morvantis_wallet::print_address, "Show current wallet public address"},
      {"save", &morvantis_wallet::save, "Save wallet synchronized data"},
      {"reset", &morvantis_wallet::reset, "Discard cache data and start synchronizing from the start"},
      {"help", &morvantis_wallet::help, "Show this help"},
      {"ext_help", &morvantis_wallet::extended_help, "Show this help"},
      {"exit", &morvantis_wallet::exit, "Close wallet"},
      {"balance_proof", &morvantis_wallet::balance_proof,
       "all|<amount> [<message>] - Generate a signature proving that you own at least <amount>, optionally with a "
       "challenge string <message>. "},
      {"save_keys", &morvantis_wallet::save_keys,
       "Saves wallet private keys to \"<wallet_name>_morvantis_backup.txt\""},
      {"list_deposits", &morvantis_wallet::list_deposits, "Show all known deposits from this wallet"},
      {"deposit", &morvantis_wallet::deposit, "deposit <months> <amount> - Create a deposit"},
      {"withdraw", &morvantis_wallet::withdraw, "withdraw <id> - Withdraw a deposit"},
      {"deposit_info", &morvantis_wallet::deposit_info, "deposit_info <id> - Get infomation for deposit <id>"},
  };
  for (const auto& command : commands) {
    Handler handler = command.handler;
    // The handler pointer is captured by value because the table and the loop variable are gone
    // when the command runs. The captured this ties the registered commands to this object's
    // address.
    m_console_handler.addCommand(
        command.name, [this, handler](const Arguments& args) { return (this->*handler)(args); }, command.usage);
  }
}

// The command loop is stopped before anything it uses is taken down. After deinit() the observers
// have been removed already, so the removals here can be second calls.
morvantis_wallet::~morvantis_wallet() {
  m_console_handler.stop();
  // The engine and the node notify from their threads until they are gone,
  // and the members they would touch are destroyed before them.
  if (m_wallet) m_wallet->removeObserver(this);
  if (m_node) m_node->removeObserver(this);
  if (m_proxy != nullptr) m_proxy->removeProxyObserver(this);
  // The engine is made with a reference to the node, so it has to be destroyed first.
  m_wallet.reset();
  m_node.reset();
}

std::string morvantis_wallet::menu_text(bool extended) {
  if (!extended) {
    // The longest entry, the transfer line, takes 29 columns with its quotes, which leaves one
    // space before the dash.
    const size_t w = 30;
    return std::string("\t\tMorvantis Velorum Wallet Menu\n\n") + "[ ] = Optional arg\n\n" +
           menuLine("help", w, "Shows this help dialog.") +
           menuLine("ext_help", w, "Shows this extended help dialog.") + "\n" +
           menuLine("address", w, "Shows wallet address.") +
           menuLine("balance", w, "Shows wallet main and deposit balance.") +
           menuLine("bc_height", w, "Shows current blockchain height.") +
           menuLine("deposit <months> <amount>", w, "Create a deposit to the blockchain.") +
           menuLine("deposit_info <id>", w, "Display full information for deposit <id>.") +
           menuLine("exit", w, "Safely exits the wallet application.") +
           menuLine("export_keys", w, "Displays backup keys.") +
           menuLine("list_deposits", w, "Show all known deposits.") +
           menuLine("list_transfers", w, "Show all known transfers, optionally from a certain height. | <block_height>") +
           menuLine("reset", w, "Reset cached blockchain data and starts synchronizing from block 0.") +
           menuLine("transfer <address> <amount>", w,
                    "Transfers <amount> to <address>. | [-p<payment_id>] [<amount_2>]...[<amount_N>] "
                    "[<address_2>]...[<address_n>]") +
           menuLine("save", w, "Save wallet synchronized blockchain data.") +
           menuLine("save_keys", w, "Saves wallet private keys to \"<wallet_name>_morvantis_backup.txt\".") +
           menuLine("withdraw <id>", w, "Withdraw a deposit from the blockchain.");
  }
  // The verify_signature entry takes 50 columns with its quotes, so 51 is the smallest width that
  // keeps a space before the dash.
  const size_t w = 51;
  return std::string("\t\tMorvantis Velorum Wallet Extended Menu\n\n") + "[ ] = Optional arg\n" +
         menuLine("balance_proof <amount>", w,
                  "Generate a signature proving that you own at least <amount> | [<message>]") +
         menuLine("create_integrated <payment_id>", w, "Create an integrated address with a payment ID.") +
         menuLine("get_tx_proof <txid> <address>", w, "Generate a signature to prove payment | [<txkey>]") +
         menuLine("incoming_transfers", w, "Show incoming transfers.") +
         menuLine("optimize", w, "Combine many available outputs into a few by sending a transaction to self.") +
         menuLine("optimize_all", w, "Optimize your wallet several times so you can send large transactions.") +
         menuLine("outputs", w, "Show the number of unlocked outputs available for a transaction.") +
         menuLine("payments <payment_id>", w, "Show payments from payment ID. | [<payment_id_2> ... <payment_id_N>]") +
         menuLine("set_log <level>", w, "Change current log level, default = 3, <level> is a number 0-4.") +
         menuLine("sign_message <message>", w, "Sign a message with your wallet keys.") +
         menuLine("show_dust", w, "Show the number of unmixable dust outputs.") +
         menuLine("verify_signature <message> <address> <signature>", w, "Verify a signed message.");
}

std::string morvantis_wallet::usage_text(bool extended) {
  // Every newline gains two spaces behind it, and the leading pair covers the first line. The
  // menu's last newline gains them too, so the text ends with a line of two spaces, closed by the
  // final newline.
  return "  " + replaceAll(menu_text(extended), "\n", "\n  ") + "\n";
}

// The message is returned with its prefix already in it, and the caller appends the rest.
logging::LoggerMessage morvantis_wallet::error_stream() const {
  logging::LoggerMessage message = m_logger(logging::ERROR, logging::BRIGHT_RED);
  message << "Error: ";
  return message;
}

logging::LoggerMessage morvantis_wallet::success_msg_writer(const std::string& colour) const {
  return m_logger(logging::INFO, colour);
}

logging::LoggerMessage morvantis_wallet::message_writer(const std::string& colour, logging::Level level) const {
  return m_logger(level, colour);
}

// Zero until init has made the node, so the progress reporter can ask at any stage; it then falls
// back on the height it was given.
uint32_t morvantis_wallet::local_top_height() const { return m_node ? m_node->localTopHeight() : 0; }

// Anything but a line counts as leaving. Setting the flag here lets callers just return false, and
// exit_requested() still tells a departure from a failure.
bool morvantis_wallet::read_line(std::string& line) {
  if (m_input.readLine(line, m_stop_requested) == common::ConsoleInput::Result::Line) return true;
  m_exit_requested = true;
  return false;
}

bool morvantis_wallet::ask(const std::string& prompt, std::string& line) {
  std::cout << prompt << std::flush;
  return read_line(line);
}

bool morvantis_wallet::ask_non_empty(const std::string& prompt, std::string& line) {
  do {
    if (!ask(prompt, line)) return false;
    // The caller receives the trimmed line. A line of spaces becomes empty here and the prompt is
    // shown again.
    line = console_text::trim(line);
  } while (line.empty());
  return true;
}

// The comparison is exact, so "yes" or "y" with a space behind it repeats the prompt. Unlike
// read_line(), this reads the input directly and leaves m_exit_requested alone.
bool morvantis_wallet::ask_yes_no(const std::string& prompt) {
  std::string line;
  for (;;) {
    std::cout << prompt << std::flush;
    // The end of input or a stop refuses; the command loop then ends.
    if (m_input.readLine(line, m_stop_requested) != common::ConsoleInput::Result::Line) {
      std::cout << std::endl;
      return false;
    }
    if (line == "y" || line == "Y") return true;
    if (line == "n" || line == "N") return false;
  }
}

bool morvantis_wallet::process_command(const std::vector<std::string>& args) {
  return m_console_handler.runCommand(args);
}

// "address" runs at once and "balance" waits first. An empty line or an unknown name goes straight
// to process_command(), which gives the result.
bool morvantis_wallet::run_command_line(const std::vector<std::string>& args) {
  // An unknown command needs no chain to be refused.
  if (!args.empty() && !answersFromTheKeys(args[0]) && m_console_handler.hasCommand(args[0])) {
    std::string reason;
    if (!wait_for_synchronization(reason)) {
      std::cout << std::endl;  // past the progress line
      error_stream() << "\"" << args[0] << "\" was not run: " << reason;
      return false;
    }
    std::cout << std::endl;
  }
  return process_command(args);
}

// Holds m_sync_mutex throughout and releases it only inside the timed wait, so the event counters
// and the last result read in one turn belong together.
bool morvantis_wallet::wait_for_synchronization(std::string& reason) {
  using Clock = std::chrono::steady_clock;
  const std::string daemon = "the wallet could not synchronise with the daemon at " + m_daemon_address + ": ";
  std::unique_lock<std::mutex> lock(m_sync_mutex);
  // The starting point for noticing movement. Both clocks start now, so a pass that failed before
  // this call still gets the full settle time.
  uint64_t events = m_sync_events;
  uint32_t localHeight = m_node->localTopHeight();
  uint32_t networkHeight = m_node->networkTopHeight();
  Clock::time_point lastMove = Clock::now();
  Clock::time_point failureSeen = lastMove;
  for (;;) {
    // Tested before success, so a stopped wallet does not go on to run the command.
    if (m_stop_requested) {
      reason = "the wallet was stopped before it synchronised";
      return false;
    }
    // One successful pass is enough, since a later failure does not clear this flag.
    if (m_sync_succeeded) return true;
    const Clock::time_point now = Clock::now();
    const uint32_t local = m_node->localTopHeight();
    const uint32_t network = m_node->networkTopHeight();
    const bool moved = m_sync_events != events || local != localHeight || network != networkHeight;
    // A finished pass counts as movement even when it failed, so a daemon that keeps answering
    // with errors restarts the stall clock each time.
    if (moved) {
      events = m_sync_events;
      localHeight = local;
      networkHeight = network;
      lastMove = now;
    }
    // The last pass failed, and no pass has brought blocks since.
    if (m_last_completion_event != 0 && m_last_progress_event < m_last_completion_event) {
      if (cannotSynchronize(m_last_sync_result)) {
        reason = daemon + m_last_sync_result.message();
        return false;
      }
      // The settle time starts again while the daemon says it is behind its
      // network (it refuses the wallet until it has caught up) and whenever
      // something moves (a chain that moved is about to be asked again).
      if (moved || static_cast<uint64_t>(local) + 1 < network) failureSeen = now;
      // One block behind counts as caught up. With a local height of 99 and a network height of
      // 100 the settle time runs on; at 98 it was restarted just above. The sum is made in 64 bits
      // so that the largest 32-bit height does not wrap to zero.
      if (now - failureSeen >= m_services.syncSettleTime) {
        reason = daemon + m_last_sync_result.message();
        return false;
      }
    }
    // This also ends the wait for a daemon that stays behind its network without moving: its
    // settle time restarts on every turn, but lastMove does not.
    if (now - lastMove >= m_services.syncStallLimit) {
      reason = daemon + "no block reached it or the wallet for " + durationText(m_services.syncStallLimit);
      return false;
    }
    // The node's heights are polled; the engine's events wake at once.
    m_sync_cv.wait_for(lock, std::chrono::milliseconds(100));
  }
}

bool morvantis_wallet::run() {
  {
    std::unique_lock<std::mutex> lock(m_sync_mutex);
    // The flag is set by a failed pass too, so the prompt appears even without a usable daemon.
    m_sync_cv.wait(lock, [this] { return m_wallet_synchronized || m_stop_requested; });
  }
  std::cout << std::endl;

  std::string address = m_wallet->address();
  std::string prompt = "[wallet " + address.substr(0, 6) + "]: ";
  // Closing the input counts as choosing to leave, just like the exit command.
  m_console_handler.setEndOfInputHandler([this] {
    m_exit_requested = true;
    m_console_handler.stopReader();
  });
  // The loop has its own thread so that a stop that comes while it starts
  // cannot be lost; this thread only waits for it.
  {
    std::lock_guard<std::mutex> lock(m_sync_mutex);
    // stop() sets its flag and stops the reader under this mutex. It therefore comes either before
    // this test, which then returns, or after start(), when there is a reader to stop.
    if (m_stop_requested) return true;
    m_console_handler.start(true, prompt, common::ConsoleColor::BrightYellow);
  }
  m_console_handler.wait();
  return true;
}

// The flag is set under the mutex because a waiter could otherwise test it, find it false and go
// to sleep just after the notification. The mutex is not recursive, so a caller must not hold
// m_sync_mutex. The input is woken after the flag is set, so that the woken read finds it.
void morvantis_wallet::stop() {
  {
    std::lock_guard<std::mutex> lock(m_sync_mutex);
    m_stop_requested = true;
    m_console_handler.stopReader();
  }
  m_input.wake();
  m_sync_cv.notify_all();
}

// The observers are removed before the wallet is stored, so that late notifications do not print
// while the program closes.
bool morvantis_wallet::deinit() {
  m_wallet->removeObserver(this);
  m_node->removeObserver(this);
  if (m_proxy != nullptr) m_proxy->removeProxyObserver(this);
  return close_wallet();
}

// The file is written while the engine is still running. When that fails the engine is not shut
// down, and the false result reaches the caller of deinit().
bool morvantis_wallet::close_wallet() {
  try {
    WalletHelper::saveWalletFile(*m_wallet, m_wallet_file);
  } catch (const std::exception& e) {
    error_stream() << e.what();
    return false;
  }
  m_wallet->removeObserver(this);
  m_wallet->shutdown();
  return true;
}

// Nothing is returned, so a body has to record its own success in a variable it captures, set as
// its last step. If it throws, that variable keeps its starting value.
void morvantis_wallet::report_errors(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    error_stream() << e.what();
  } catch (...) {
    error_stream() << "unknown error";
  }
}

// --- Observers --------------------------------------------------------------

void morvantis_wallet::initCompleted(std::error_code result) {
  std::lock_guard<std::mutex> lock(m_init_result_mutex);
  // A promise takes one value and throws on a second, so each start of an engine needs a fresh
  // one. The mutex keeps the pointer from being replaced during the call.
  if (m_init_result) m_init_result->set_value(result);
}

void morvantis_wallet::syncProgressUpdated(uint32_t current, uint32_t /*total*/) {
  std::lock_guard<std::mutex> lock(m_sync_mutex);
  // Progress and completion share one counter, so their order can be compared. Reports 1 and 2
  // followed by completion 3 mean that the last pass is over; a report numbered 4 means that a new
  // pass is bringing blocks.
  m_last_progress_event = ++m_sync_events;
  // Passes after the first one are silent, until reset() clears the flag and the progress line
  // returns.
  if (!m_wallet_synchronized) m_progress_reporter.update(current, false);
  m_sync_cv.notify_all();
}

void morvantis_wallet::syncCompleted(std::error_code result) {
  // A failed synchronisation ends the loop's wait too: the wallet is still
  // usable. A command that answers from the chain looks at the result.
  std::lock_guard<std::mutex> lock(m_sync_mutex);
  m_wallet_synchronized = true;
  m_last_completion_event = ++m_sync_events;
  m_last_sync_result = result;
  // Set on success and left alone on failure, unlike the last result, which each pass overwrites.
  if (!result) m_sync_succeeded = true;
  m_sync_cv.notify_all();
}

void morvantis_wallet::externalTransactionCreated(size_t transactionId) {
  WalletTransactionRecord record;
  // Without a record there is nothing to show, and the notification is dropped.
  if (!m_wallet->transactionAt(transactionId, record)) return;
  const bool unconfirmed = record.blockHeight == console_text::kUnconfirmedHeight;
  std::string head = unconfirmed ? "Unconfirmed" : "Height " + std::to_string(record.blockHeight) + ",";
  std::string hash = common::podToHex(record.hash);
  // A total of zero is reported as received.
  if (record.totalAmount >= 0) {
    success_msg_writer() << head << " transaction " << hash << ", received "
                         << m_currency.formatSignedAmount(record.totalAmount);
  } else {
    // The amount is negated in unsigned arithmetic, which gives 5 for -5 and also holds for the
    // most negative value, where a signed negation would overflow.
    message_writer(logging::MAGENTA) << head << " transaction " << hash << ", spent "
                                     << m_currency.amountToString(static_cast<uint64_t>(0) -
                                                                  static_cast<uint64_t>(record.totalAmount));
  }
  // The message has broken into the progress line, so it is written again without regard to the
  // time limit. An unconfirmed record carries a marker instead of a real height, so the node's top
  // height takes its place.
  m_progress_reporter.update(unconfirmed ? local_top_height() : record.blockHeight, true);
}

void morvantis_wallet::connectionStatusUpdated(bool connected) {
  if (connected) {
    success_msg_writer() << "Wallet connected to daemon.";
  } else {
    error_stream() << "wallet failed to connect to daemon (" << m_daemon_address << ").";
  }
}

void morvantis_wallet::daemonOnOtherNetwork(const crypto::Hash& daemonGenesisBlockHash) {
  error_stream() << otherNetworkDaemonText(m_currency, m_log_manager, m_daemon_address, daemonGenesisBlockHash);
}

// --- Commands of the loop itself --------------------------------------------

bool morvantis_wallet::help(const Arguments&) {
  message_writer() << usage_text(false);
  return true;
}

bool morvantis_wallet::extended_help(const Arguments&) {
  message_writer() << usage_text(true);
  return true;
}

// This runs inside the command loop, so it only signals the end; waiting for the loop is left to
// run().
bool morvantis_wallet::exit(const Arguments&) {
  m_exit_requested = true;
  stop();
  return true;
}

bool morvantis_wallet::save(const Arguments&) {
  try {
    WalletHelper::saveWalletFile(*m_wallet, m_wallet_file);
    message_writer() << "Wallet data saved";
  } catch (const std::exception& e) {
    error_stream() << e.what();
    return false;
  }
  return true;
}

bool morvantis_wallet::reset(const Arguments&) {
  {
    std::lock_guard<std::mutex> lock(m_sync_mutex);
    // Cleared before the engine is reset, because the new pass may finish at once on another
    // thread. Clearing it afterwards could wipe out that completion and leave the wait below
    // without an end. The lock is released before the reset so that notifications can take the
    // mutex meanwhile.
    m_wallet_synchronized = false;
  }
  m_wallet->reset();
  success_msg_writer() << "Reset completed successfully.";
  std::unique_lock<std::mutex> lock(m_sync_mutex);
  // A failed pass or a stop ends this wait as well, so the true result says that the cache was
  // discarded, not that the wallet has caught up.
  m_sync_cv.wait(lock, [this] { return m_wallet_synchronized || m_stop_requested; });
  std::cout << std::endl;
  return true;
}

bool morvantis_wallet::set_log(const Arguments& args) {
  if (args.size() != 1) {
    error_stream() << "use: set_log <log_level_number_0-4>";
    return false;
  }
  uint16_t level = 0;
  try {
    level = common::fromString<uint16_t>(args[0]);
  } catch (const std::exception&) {
    error_stream() << "wrong number format, use: set_log <log_level_number_0-4>";
    return false;
  }
  // The range is tested on the number before the cast, so a value such as 7 does not become a
  // level that the enumeration lacks.
  if (level > logging::TRACE) {
    error_stream() << "wrong number range, use: set_log <log_level_number_0-4>";
    return false;
  }
  // The limit is set on the log manager itself, not just on this wallet's own logger.
  m_log_manager.setMaxLevel(static_cast<logging::Level>(level));
  return true;
}

}  // namespace cn
