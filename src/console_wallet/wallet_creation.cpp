// Creating a wallet, restoring one from its keys or its seed, and the seed of
// a spend key.
#include <iostream>

#include "common/string_tools.h"
#include "console_wallet/console_text.h"
#include "console_wallet/morvantis_wallet.h"
#include "crypto/crypto.h"
#include "mnemonics/seed_codec.h"
#include "mnemonics/seed_language.h"
#include "wallet/wallet_helper.h"

namespace cn {

namespace {

const char kStars[] = "**********************************************************************";

const char kNewWalletAdvice[] =
    "MorvantisVwallet is an open-source, client-side, free wallet which allow you to send and receive QOVA "
    "instantly on the blockchain. You are  in control of your funds & your keys. When you generate a new wallet, "
    "login, send, receive or deposit $qova everything happens locally. Your seed is never transmitted, received or "
    "stored. That's why its imperative to write, print or save your seed somewhere safe. The backup of keys is your "
    "responsibility. If you lose your seed, your account can not be recovered. The Morvantis Team doesn't take any "
    "responsibility for lost funds due to nonexistent/missing/lost private keys.";

}  // namespace

// Turns the engine's asynchronous start into a blocking call. The promise is fulfilled elsewhere
// while this thread waits, so the caller must have registered its observers first. The mutex
// guards the m_init_result pointer and is not held while waiting, which would block anyone who
// needs it to deliver the result.
std::error_code morvantis_wallet::wait_for_init(const std::function<void()>& start) {
  std::future<std::error_code> result;
  {
    std::lock_guard<std::mutex> lock(m_init_result_mutex);
    m_init_result.reset(new std::promise<std::error_code>());
    // The future is taken before start runs; a result set before get is called is kept in the
    // shared state.
    result = m_init_result->get_future();
  }
  try {
    start();
  } catch (...) {
    std::lock_guard<std::mutex> lock(m_init_result_mutex);
    // If start throws, no result is awaited, so the promise is withdrawn before the exception goes
    // on.
    m_init_result.reset();
    throw;
  }
  std::error_code error = result.get();
  std::lock_guard<std::mutex> lock(m_init_result_mutex);
  m_init_result.reset();
  return error;
}

// The shared path of a new and a restored wallet; start is the one step that differs. It returns
// false when the engine reports an error and throws when start or the save fails, and both callers
// turn the exception into false.
bool morvantis_wallet::start_new_wallet(const std::string& wallet_file, const std::function<void()>& start) {
  m_wallet_file = wallet_file;
  install_new_engine();
  m_node->addObserver(this);
  // Both observers must be in place before wait_for_init, which depends on a notification to end
  // its wait.
  m_wallet->addObserver(this);

  std::error_code error = wait_for_init(start);
  if (error) {
    error_stream() << "failed to generate new wallet: " << error.message();
    return false;
  }
  // Written only once the engine holds the new account.
  try {
    WalletHelper::saveWalletFile(*m_wallet, m_wallet_file);
  } catch (const std::exception& e) {
    error_stream() << "failed to save new wallet: " << e.what();
    // Rethrown so that wallet_file_ready is not reached for a wallet that is not on disk.
    throw;
  }
  wallet_file_ready();
  return true;
}

bool morvantis_wallet::create_wallet(const std::string& wallet_file, const std::string& password) {
  try {
    // The lambda holds the password by reference, which is sound because start_new_wallet runs it
    // before returning.
    if (!start_new_wallet(wallet_file, [&] { m_wallet->generateNew(password); })) return false;

    AccountKeys keys;
    // The keys are read back from the engine, as generateNew is given only the password. They
    // exist only once start_new_wallet has succeeded.
    m_wallet->accountKeys(keys);
    m_logger(logging::INFO, logging::BRIGHT_GREEN) << kNewWalletAdvice << "\n\n";

    // Secrets go to the terminal only, never through the logger.
    const std::string mnemonic = spend_key_mnemonic(keys.m_spend_secret_key);
    const auto value = [](const std::string& text) { return ColouredMessage{text, common::ConsoleColor::BrightMagenta}; };
    std::cout << "Wallet Address: " << value(m_wallet->address()) << "\n"
              << "Private spend key: " << value(common::podToHex(keys.m_spend_secret_key)) << "\n"
              << "Private view key: " << value(common::podToHex(keys.m_view_secret_key)) << "\n"
              << "Mnemonic Seed: " << value(mnemonic) << "\n";
    // Cleared as soon as the last secret is printed; the text below needs none of them.
    keys.clear();
    std::cout << "\n"
              << ColouredMessage{"Congratulations, your wallet has been created!", common::ConsoleColor::BrightGreen}
              << "\n\n"
              << WarningMessage("You should always use \"exit\" command when closing Morvantis-Velorum wallet to save")
              << "\n"
              << WarningMessage("your current session's state.") << "\n"
              << WarningMessage("Otherwise, you will possibly need to re-synchronize your chain.") << "\n\n"
              << ColouredMessage{"If you forget to use exit, your wallet is not at risk in anyway.",
                                 common::ConsoleColor::Yellow}
              << std::endl;
    return true;
  } catch (const std::exception& e) {
    error_stream() << "failed to generate new wallet: " << e.what();
    return false;
  }
}

// Derives both public keys from the secret ones, then follows the same path as a new wallet. The
// two secrets are checked one by one, so the error says which is wrong, and both checks come
// before any engine or file is touched.
bool morvantis_wallet::restore_wallet_from_keys(const crypto::SecretKey& spend_secret,
                                                const crypto::SecretKey& view_secret, const std::string& wallet_file,
                                                const std::string& password) {
  try {
    AccountKeys keys;
    keys.m_spend_secret_key = spend_secret;
    keys.m_view_secret_key = view_secret;
    // A key that is no reduced scalar has no public key: nothing to restore.
    if (!crypto::secret_key_to_public_key(spend_secret, keys.m_account_address.m_spend_public_key)) {
      keys.clear();
      throw std::runtime_error("the private spend key is not a valid key");
    }
    if (!crypto::secret_key_to_public_key(view_secret, keys.m_account_address.m_view_public_key)) {
      keys.clear();
      throw std::runtime_error("the private view key is not a valid key");
    }
    bool started = false;
    try {
      // keys is captured by reference and must stay filled until the start has finished, so it is
      // cleared after the call, on the throwing path as well as the normal one.
      started = start_new_wallet(wallet_file, [&] { m_wallet->initFromKeys(keys, password); });
    } catch (...) {
      keys.clear();
      throw;
    }
    keys.clear();
    if (!started) return false;

    m_logger(logging::INFO, logging::BRIGHT_WHITE) << "Imported wallet: " << m_wallet->address() << "\n";
    m_logger(logging::INFO, logging::DEFAULT) << kStars << "\n"
                                              << "Your wallet has been imported.\n"
                                              << "Use \"help\" command to see the list of available commands.\n"
                                              << "Always use \"exit\" command when closing morvantiswallet to save\n"
                                              << "current session's state. Otherwise, you will possibly need to "
                                                 "synchronize \n"
                                              << "your wallet again. Your wallet key is NOT under risk anyway.\n"
                                              << kStars;
    return true;
  } catch (const std::exception& e) {
    error_stream() << "failed to import wallet: " << e.what();
    return false;
  }
}

// Returns true only when the codec accepts the phrase. The count is checked first, so a phrase of
// 24 words gets the message about length and never reaches the codec. In both failures the unknown
// words are listed to help find a typing error.
bool morvantis_wallet::mnemonic_to_spend_key(const std::string& phrase, crypto::SecretKey& key) {
  std::vector<std::string> words = console_text::splitWords(phrase);
  if (words.size() != 25) {
    m_logger(logging::ERROR, logging::BRIGHT_RED) << "Invalid mnemonic phrase!";
    m_logger(logging::ERROR, logging::BRIGHT_RED) << "Seed phrase is not 25 words! Please try again.";
    report_unknown_words(words);
    return false;
  }
  // The codec finds the word list itself, so a seed of any language decodes;
  // it also tries the phrase lower-cased, which keeps capitalised lists whole.
  std::string language = "English";
  if (seed_codec::wordsToSecretKey(phrase, key, language)) return true;
  m_logger(logging::ERROR, logging::BRIGHT_RED) << "Invalid mnemonic phrase!";
  // When all 25 words are in the English list but the phrase still does not decode, this prints
  // nothing and the line above is the only message.
  report_unknown_words(words);
  return false;
}

void morvantis_wallet::report_unknown_words(std::vector<std::string> words) {
  // The words of a mistyped seed are still mostly the seed: terminal only.
  const seed_language::English* english = seed_language::English::shared();
  for (const std::string& word : words) {
    // Each word is lower-cased for the lookup but printed as typed, so "Word" is not reported
    // merely for its capital.
    if (english->wordIndex.count(console_text::asciiLower(word)) == 0) {
      std::cout << ColouredMessage{word + " is not in the english word list!", common::ConsoleColor::BrightRed}
                << std::endl;
    }
  }
}

// A failure is logged, not thrown: create_wallet carries on and prints whatever text is returned,
// since the wallet itself is already saved by then.
std::string morvantis_wallet::spend_key_mnemonic(const crypto::SecretKey& spend_secret) {
  std::string words;
  if (!seed_codec::keyToWords(spend_secret.data, sizeof(spend_secret.data), words, "English")) {
    m_logger(logging::ERROR, logging::BRIGHT_RED) << "Cant create the mnemonic for the private spend key!";
  }
  return words;
}

}  // namespace cn
