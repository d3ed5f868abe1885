// The console wallet's start-up: daemon address and fee address, the start
// menu, the password and the choice of creating, restoring or opening.
#include <algorithm>
#include <filesystem>
#include <iostream>

#include "common/json_value.h"
#include "common/string_tools.h"
#include "console_wallet/console_text.h"
#include "console_wallet/morvantis_wallet.h"
#include "console_wallet/password_prompt.h"
#include "console_wallet/start_up.h"
#include "console_wallet/wallet_options.h"
#include "http/http_client.h"
#include "node_client/daemon_address.h"
#include "node_client/node_rpc_proxy.h"
#include "wallet/wallet_helper.h"
#include "wallet/wallet_legacy.h"
#include "wallet/wallet_opening.h"

namespace cn {

namespace {

namespace po = boost::program_options;
using namespace wallet_options;

const char* const kBanner[] = {
    "        QQQQ              OOOO        VVV          VVV        AAAA            ",
    "      QQ::::QQ          OO::::OO      V:V          V:V       A::::A           ",
    "    QQ:::QQ:::QQ      OO:::OO:::OO    V:V          V:V       A::::A           ",
    "    Q::QQ  QQ::Q      O::OO  OO::O    V::V        V::V      A::::::A          ",
    "   Q::Q      Q::Q    O::O      O::O   V::V        V::V      A::::::A          ",
    "   Q:Q        Q:Q    O:O        O:O    V::V      V::V      A:::AA:::A         ",
    "  Q::Q        Q::Q  O::O        O::O   V::V      V::V      A::A  A::A         ",
    "  Q::Q        Q::Q  O::O        O::O    V::V    V::V      A:::A  A:::A        ",
    "  Q::Q        Q::Q  O::O        O::O    V::V    V::V      A::A    A::A        ",
    "  Q::Q    QQQ Q::Q  O::O        O::O     V::V  V::V      A::::AAAA::::A       ",
    "   Q:Q     Q:Q::Q    O:O        O:O      V::V  V::V      A::::::::::::A       ",
    "   Q::Q     Q:::Q    O::O      O::O       V::VV::V      A:::AAAAAAAA:::A      ",
    "    Q::QQ  Q:::Q      O::OO  OO::O        V::::::V      A::A        A::A      ",
    "    QQ:::QQ:::Q:Q     OO:::OO:::OO         V::::V       A::A        A::A      ",
    "      QQ::::QQ Q:Q      OO::::OO           V::::V       A:A          A:A      ",
    "        QQQQ    QQ        OOOO              VVVV        AAA          AAA      ",
};

const char kStars[] = "**********************************************************************";
// An exclusive limit: 255 bytes pass and 256 are refused, since 256 mod 256 is 0. It is applied
// only when a wallet is made, so opening an existing one puts no such bound on its password.
constexpr size_t kMaxNewPasswordLength = 256;

// The key zero is everyone's: a wallet on it is no one's own.
bool isZeroKey(const crypto::SecretKey& key) {
  return std::all_of(std::begin(key.data), std::end(key.data), [](uint8_t byte) { return byte == 0; });
}

// The error_code overload does not throw on a file system error. A path that cannot be examined
// gives false, just like one that is absent.
bool fileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

}  // namespace

// True means the reply was an object with a string "fee_address", and the string may be empty:
// {"fee_address":""} succeeds with no address, while {"fee_address":5}, an empty body or broken
// JSON gives false. On false feeAddress keeps its old value.
bool parseFeeAddressReply(const std::string& body, std::string& feeAddress) {
  try {
    common::JsonValue reply = common::JsonValue::parse(body);
    if (!reply.isObject() || !reply.hasMember("fee_address")) return false;
    const common::JsonValue& member = reply.member("fee_address");
    if (!member.isString()) return false;
    feeAddress = member.getString();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The suffix goes after the name as the user gave it, so "name.wallet" becomes
// "name.wallet.address".
std::string addressFileName(const std::string& name) { return name + ".address"; }

bool storeAddressFile(const std::string& path, const std::string& address, std::string& reason) {
  return common::saveStringToFile(path, address, false, reason);
}

// Has to run before the rest of init, which reads these members. An empty string or a port of 0 is
// taken there as "not given".
void morvantis_wallet::handle_command_line(const po::variables_map& vm) {
  m_wallet_file_arg = common::getOptionValue(vm, arg_wallet_file);
  m_generate_new = common::getOptionValue(vm, arg_generate_new_wallet);
  m_daemon_address = common::getOptionValue(vm, arg_daemon_address);
  m_daemon_host = common::getOptionValue(vm, arg_daemon_host);
  m_daemon_port = common::getOptionValue(vm, arg_daemon_port);
}

// Needs m_daemon_host and m_daemon_port settled. Nothing that goes wrong here stops the start-up:
// each trouble is logged and the result is an empty string, which init takes as no fee address.
// After an exception the checks below still run on whatever response holds, so one failed
// connection can log several errors.
std::string morvantis_wallet::fetch_fee_address() {
  HttpResponse response;
  bool answered = false;
  try {
    HttpClient client(m_dispatcher, m_daemon_host, m_daemon_port);
    HttpRequest request;
    request.setUrl("/feeaddress");
    client.request(request, response);
    answered = true;
  } catch (const std::exception& e) {
    error_stream() << "Error connecting to the remote node: " << e.what();
  }
  if (response.getStatus() != HttpStatus::status200) {
    error_stream() << "Remote node returned code " << static_cast<uint32_t>(response.getStatus());
  }
  std::string feeAddress;
  if (!parseFeeAddressReply(response.getBody(), feeAddress)) {
    error_stream() << "Failed to parse remote node response";
    feeAddress.clear();
  } else if (!feeAddress.empty()) {
    // The daemon's word is not trusted with where our money goes.
    AccountPublicAddress parsed;
    // Only the verdict is used; the parsed form is dropped and the text itself is returned.
    if (!m_currency.parseAddress(feeAddress, parsed)) {
      m_logger(logging::WARNING, logging::BRIGHT_YELLOW)
          << "The remote node's fee address is not an address of this network and is ignored: "
          << common::escapeForLog(feeAddress);
      feeAddress.clear();
    }
  }
  // This tells only whether the request ended without an exception. A node that replies with
  // another status or an unusable body is still logged as connected.
  if (answered) {
    m_logger(logging::INFO, logging::BRIGHT_WHITE) << "Connected to remote node: " << m_daemon_host;
  } else {
    m_logger(logging::INFO, logging::BRIGHT_WHITE) << "Remote node (not reachable yet): " << m_daemon_host;
  }
  return feeAddress;
}

// Exit is returned for the E key, for input that read_line could not supply and for a file name
// that ask_non_empty could not get. The name is to be used only with the other choices.
morvantis_wallet::StartChoice morvantis_wallet::start_menu(std::string& name) {
  std::cout << "  \n  \n";
  for (const char* line : kBanner) std::cout << line << '\n';
  std::cout << "  \n  \n";
  std::cout << "How you would like to proceed?\n\n\t[O]pen an existing wallet\n\t[G]enerate a new wallet file\n\t[I]mport "
               "wallet from keys\n\t[M]nemonic seed import\n\t[E]xit.\n\n"
            << std::flush;

  StartChoice choice;
  for (;;) {
    std::string line;
    if (!read_line(line)) return StartChoice::Exit;
    // Just the first character counts, so "open" and "O" choose the same. An empty line becomes
    // '\0', which matches no case and reaches the default branch instead of indexing an empty
    // string.
    char c = line.empty() ? '\0' : line[0];
    switch (c) {
      case 'O': case 'o': choice = StartChoice::Open; break;
      case 'G': case 'g': choice = StartChoice::Generate; break;
      case 'I': case 'i': choice = StartChoice::ImportKeys; break;
      case 'M': case 'm': choice = StartChoice::ImportSeed; break;
      case 'E': case 'e':
        // init returns false for an exit as well as for an error; this flag marks that the user
        // asked to leave.
        m_exit_requested = true;
        return StartChoice::Exit;
      default:
        std::cout << "Unknown command: " << (line.empty() ? std::string() : std::string(1, c)) << std::endl;
        continue;
    }
    // The breaks above leave only the switch, and this one leaves the loop. An unknown command
    // skips it with continue, so choice has been set whenever control gets here.
    break;
  }

  std::cout << "Specify wallet file name (e.g., name.wallet).\n";
  if (!ask_non_empty("Wallet file name: ", name)) return StartChoice::Exit;
  return choice;
}

// On false the key may be partly written and must not be used. The typed text is overwritten
// before the outcome is looked at, so that happens for valid and invalid input alike.
bool morvantis_wallet::read_secret_key(const std::string& prompt, const char* which, crypto::SecretKey& key) {
  std::string text;
  if (!ask_non_empty(prompt, text)) return false;
  size_t size = 0;
  // The size has to match exactly, since shorter text can be valid hexadecimal and still leave the
  // end of the key unfilled. A key of 32 bytes takes 64 characters.
  const bool valid = common::tryFromHex(text, &key, sizeof(key), size) && size == sizeof(key);
  std::fill(text.begin(), text.end(), '\0');
  // The text itself is a secret, or nearly one: never repeated.
  if (!valid) {
    error_stream() << "the private " << which << " key must be " << 2 * sizeof(key) << " hexadecimal characters";
  }
  return valid;
}

void morvantis_wallet::wallet_file_ready() {
  if (m_services.walletFile.opened) m_services.walletFile.opened();
}

// Makes the node and blocks until its init has reported. It must come before install_new_engine,
// which dereferences m_node.
bool morvantis_wallet::init_node() {
  if (m_services.makeNode) {
    m_node = m_services.makeNode(m_daemon_host, m_daemon_port);
  } else {
    m_node.reset(new NodeRpcProxy(m_daemon_host, m_daemon_port));
  }
  // m_proxy is a second view of the object m_node owns, and is null when makeNode supplied some
  // other kind of node. The genesis hash and the proxy observer are then left out.
  m_proxy = dynamic_cast<NodeRpcProxy*>(m_node.get());
  if (m_proxy != nullptr) {
    // A daemon of the other network would show an empty wallet, and its
    // chain would replace the one the wallet file holds.
    m_proxy->setGenesisBlockHash(m_currency.genesisBlockHash());
    // Registered before init is called, so that events during the node's start already reach this
    // object.
    m_proxy->addProxyObserver(this);
  }

  // The promise is shared with the callback because get() can wake this thread while set_value is
  // still returning on another one. The callback's share keeps the promise alive after this
  // function has ended. It may report only once: a second set_value would throw.
  auto initialized = std::make_shared<std::promise<std::error_code>>();
  std::future<std::error_code> result = initialized->get_future();
  m_node->init([initialized](std::error_code error) { initialized->set_value(error); });
  std::error_code error = result.get();
  if (error) {
    error_stream() << "failed to init NodeRPCProxy: " << error.message();
    return false;
  }
  return true;
}

// The old engine stops notifying this object and is destroyed before the new one is made, so the
// two never exist side by side. If the factory throws, m_wallet stays empty. The new engine has no
// observer yet; the caller adds it.
void morvantis_wallet::install_new_engine() {
  if (m_wallet) m_wallet->removeObserver(this);
  m_wallet.reset();
  if (m_services.makeWallet) {
    m_wallet = m_services.makeWallet(m_currency, *m_node, m_log_manager);
  } else {
    m_wallet.reset(new WalletLegacy(m_currency, *m_node, m_log_manager));
  }
}

// True means a wallet is open or newly made; false means an error or that the user left. The order
// matters: options and daemon address first, then the menu if no file was named, then the claim on
// the file, the password, the node and at last the wallet. The cheap refusals thus come before a
// password is asked, and the engine finds its node ready.
bool morvantis_wallet::init(const po::variables_map& vm) {
  handle_command_line(vm);

  // Must stand before the defaults below: once host and port are filled in, they could not be told
  // from values the user gave, and every use of a daemon address would be refused.
  if (!m_daemon_address.empty() && (!m_daemon_host.empty() || m_daemon_port != 0)) {
    error_stream() << "you can't specify daemon host or port several times";
    return false;
  }
  if (m_daemon_host.empty()) m_daemon_host = "localhost";
  if (m_daemon_port == 0) m_daemon_port = kDefaultDaemonRpcPort;

  if (!m_daemon_address.empty()) {
    // Writes the host and port over the defaults just set, which is why the fee address is fetched
    // only afterwards.
    if (!parseDaemonAddress(m_daemon_address, m_daemon_host, m_daemon_port)) {
      error_stream() << "failed to parse daemon address: " << m_daemon_address;
      return false;
    }
    m_fee_address = fetch_fee_address();
  } else {
    m_fee_address = fetch_fee_address();
    m_daemon_address = "http://" + m_daemon_host + ":" + std::to_string(m_daemon_port);
  }
  if (!m_fee_address.empty()) {
    m_logger(logging::INFO, logging::BRIGHT_WHITE) << "Fee address: " << m_fee_address;
  }

  // Both imports store their file name in m_import_path, so this flag alone tells the seed from
  // the keys.
  bool importFromSeed = false;
  if (m_generate_new.empty() && m_wallet_file_arg.empty()) {
    std::string name;
    // The answer goes into the same members the command line fills, so the steps below need not
    // know where it came from.
    switch (start_menu(name)) {
      case StartChoice::Exit: return false;
      case StartChoice::Open: m_wallet_file_arg = name; break;
      case StartChoice::Generate: m_generate_new = name; break;
      case StartChoice::ImportKeys: m_import_path = name; break;
      case StartChoice::ImportSeed:
        m_import_path = name;
        importFromSeed = true;
        break;
    }
  }

  // The menu sets just one of these, so only command line options can lead here.
  if (!m_generate_new.empty() && !m_wallet_file_arg.empty()) {
    error_stream() << "you can't specify 'generate-new-wallet' and 'wallet-file' arguments simultaneously";
    return false;
  }

  // From here on an empty newName means opening an existing wallet, and a non-empty one means
  // making a wallet, whether generated or restored.
  const std::string& newName = !m_generate_new.empty() ? m_generate_new : m_import_path;
  if (newName.empty()) {
    // Found before it is locked, so a name that names nothing leaves nothing
    // behind, and no password is asked for it.
    try {
      requireWalletFile(m_wallet_file_arg);
    } catch (const std::exception& e) {
      error_stream() << "failed to load wallet: " << e.what();
      return false;
    }
  }
  // Before anything reads or makes the file: another process may have it open.
  if (m_services.walletFile.claim && !m_services.walletFile.claim(!newName.empty() ? newName : m_wallet_file_arg)) {
    return false;
  }
  std::string keysFile, walletFile;
  if (!newName.empty()) {
    WalletHelper::deriveWalletFileNames(newName, keysFile, walletFile);
    // An existing wallet file is never replaced, as it may hold the only copy of its keys.
    if (fileExists(walletFile)) {
      error_stream() << walletFile << " already exists";
      return false;
    }
  }

  // Lives until init returns, and its destructor wipes the text on every way out. The reference
  // named password below points into it, so it must not be moved to a narrower scope.
  PasswordPrompt passwordPrompt;
  if (common::hasOptionValue(vm, arg_password)) {
    passwordPrompt.assign(common::getOptionValue(vm, arg_password));
    m_logger(logging::WARNING, logging::BRIGHT_YELLOW)
        << "A password given on the command line can be read by other users of this machine; "
           "leave out --password to type it instead";
  } else {
    // A terminal only when the input is the process's own standard input.
    const bool terminal = &m_input == &common::ConsoleInput::instance() && common::isStandardInputTerminal();
    // Ended input and a stop request count as the user leaving and set the exit flag. A terminal
    // that cannot hide the typing is an error and does not.
    switch (passwordPrompt.read(m_input, m_stop_requested, terminal)) {
      case PasswordPrompt::Result::Read: break;
      case PasswordPrompt::Result::Ended:
        m_exit_requested = true;
        return false;
      case PasswordPrompt::Result::Failed:
        error_stream() << "failed to read wallet password";
        return false;
    }
  }
  const std::string& password = passwordPrompt.password;
  // The file's key is derived from the first (length mod 256) bytes only, so
  // a longer password would protect less than it seems to.
  if (!newName.empty() && password.size() >= kMaxNewPasswordLength) {
    error_stream() << "the password of a new wallet must be shorter than " << kMaxNewPasswordLength << " bytes";
    return false;
  }

  if (!init_node()) return false;

  if (!newName.empty()) {
    // Looked for before any wallet is made, so that a refusal here leaves no new wallet file
    // behind.
    const std::string addressFile = addressFileName(newName);
    if (fileExists(addressFile)) {
      m_logger(logging::ERROR, logging::BRIGHT_RED) << "Address file already exists: " << addressFile;
      return false;
    }

    bool created;
    if (!m_generate_new.empty()) {
      created = create_wallet(walletFile, password);
    } else {
      crypto::SecretKey spendKey{};
      crypto::SecretKey viewKey{};
      if (!importFromSeed) {
        if (!read_secret_key("Private Spend Key: ", "spend", spendKey)) return false;
        if (!read_secret_key("Private View Key: ", "view", viewKey)) return false;
      } else {
        // Asks again until a phrase decodes; input that ends is the other way out. Each phrase is
        // overwritten whether or not it decoded.
        for (;;) {
          std::string phrase;
          if (!ask_non_empty("Mnemonics Phrase (25 words): ", phrase)) return false;
          bool decoded = mnemonic_to_spend_key(console_text::trim(phrase), spendKey);
          std::fill(phrase.begin(), phrase.end(), '\0');
          if (decoded) break;
        }
        crypto::PublicKey viewPublicKey;
        // The seed yields only the spend key, and the view key is computed from it. The public
        // view key is a by-product that is not used here.
        deriveViewKeysFromSpendKey(spendKey, viewKey, viewPublicKey);
      }
      // Covers both imports, for instance a key typed as nothing but zeros. If both keys are zero,
      // the message names the spend key.
      if (isZeroKey(spendKey) || isZeroKey(viewKey)) {
        const char* which = isZeroKey(spendKey) ? "spend" : "view";
        error_stream() << (importFromSeed ? "the seed gives" : "the keys give") << " a private " << which
                       << " key of zero, which everyone knows; no wallet is made from it";
        spendKey = crypto::SecretKey{};
        viewKey = crypto::SecretKey{};
        return false;
      }
      created = restore_wallet_from_keys(spendKey, viewKey, walletFile, password);
      // The local copies are cleared whether or not the restore succeeded; nothing below needs
      // them.
      spendKey = crypto::SecretKey{};
      viewKey = crypto::SecretKey{};
    }
    if (!created) {
      m_logger(logging::ERROR, logging::BRIGHT_RED) << "account creation failed";
      return false;
    }
    std::string reason;
    // The wallet already exists by now, so a failed write is only a warning and the start-up still
    // succeeds.
    if (!storeAddressFile(addressFile, m_wallet->address(), reason)) {
      m_logger(logging::WARNING, logging::BRIGHT_RED)
          << "Couldn't write wallet address file: " << addressFile << ": " << reason;
    }
    return true;
  }

  try {
    // Inside the try because the factory may throw as well as the load; either way the user sees
    // one "failed to load wallet" message.
    install_new_engine();
    // Observing from before the load, so that a synchronisation that ends
    // right after it is not missed.
    m_wallet->addObserver(this);
    m_node->addObserver(this);
    // The name this call returns, not the argument, is what m_wallet_file keeps.
    m_wallet_file = openOrConvertWalletFile(m_logger, *m_wallet, m_wallet_file_arg, password);
  } catch (const std::exception& e) {
    error_stream() << "failed to load wallet: " << e.what();
    return false;
  }

  // Reached only after the load succeeded, so the hook is not told of a wallet that failed to
  // open.
  wallet_file_ready();
  m_logger(logging::INFO, logging::BRIGHT_WHITE) << "Opened wallet: " << m_wallet->address();
  m_logger(logging::INFO, logging::DEFAULT) << kStars << "\n"
                                            << "Use \"help\" command to see the list of available commands.\n"
                                            << kStars;
  return true;
}

}  // namespace cn
