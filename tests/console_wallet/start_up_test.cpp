// The console wallet's start-up: the start menu and its prompts (the end of
// input at each of them), creating, opening, importing from keys and from a
// seed in every word list, the daemon options and the remote node's fee
// address.
#include <sys/stat.h>

#include "common/string_tools.h"
#include "console_fixture.h"
#include "console_wallet/start_up.h"
#include "crypto/crypto.h"
#include "mnemonics/seed_codec.h"
#include "old_keys_fixture.h"
#include "transactions/account.h"
#include "wallet/wallet_file_serializer.h"
#include "wallet/wallet_helper.h"
#include "wallet/wallet_legacy.h"

namespace console_test {
namespace {

// Runs the wallet's start-up inside the test process: a test types its lines ahead, calls init,
// and then looks at the captured output, the files left in its folder and exit_requested(). init
// returns false for two kinds of end, and exit_requested() tells them apart: true when the user
// left or the input ended, false when something failed. The folder, services and output last for a
// whole test, so a later step clears the output, and a session is ended before its wallet file is
// opened again. The expected address is computed here from the keys, independently of what the
// wallet prints.
std::string addressOf(const cn::Currency& currency, const cn::AccountKeys& keys) {
  return cn::accountAddressToString(currency.addressBase58Prefix(), keys.m_account_address);
}

TEST_F(ConsoleWalletTest, MenuTakesTheFirstLetterAndShowsItselfOnce) {
  const std::string name = folder.path("nowhere");
  // "xyz" is judged by its x, " o" by its blank, and the empty line has no letter at all, so all
  // three are unknown; "Open it, please" counts as "o". An empty name and one of blanks are then
  // asked for again, and the third name, which leads to no file, ends the start-up.
  type("xyz\n o\n\nOpen it, please\n\n  \n" + name + "\npass\n");
  EXPECT_FALSE(init({}));
  EXPECT_FALSE(wallet->exit_requested());
  const std::string text = out();
  EXPECT_EQ(1u, countOf(text, "How you would like to proceed?"));
  EXPECT_NE(std::string::npos, text.find("Unknown command: x\nUnknown command:  \nUnknown command: \n"));
  EXPECT_EQ(3u, countOf(text, "Wallet file name: "));
  EXPECT_NE(std::string::npos, text.find("Error: failed to load wallet: wallet file '" + name + ".wallet' is not found"));
}

TEST_F(ConsoleWalletTest, EndOfInputAtAnyPromptLeavesWithoutCreatingAnything) {
  // 64 digits make a well-formed key, so the import gets as far as the prompt for the view key.
  const std::string keyHex(64, '1');
  const struct {
    const char* where;
    std::string typed;
  } cases[] = {
      {"menu", ""},
      {"menu after an unknown choice", "q\n"},
      {"wallet name", "g\n"},
      {"blank wallet names", "g\n \n\n"},
      {"password", "g\nnew\n"},
      {"spend key", "i\nkeys\npass\n"},
      {"view key", "i\nkeys\npass\n" + keyHex + "\n"},
      {"seed", "m\nseed\npass\n"},
      {"seed after a wrong one", "m\nseed\npass\nnot a seed\n"},
  };
  for (const auto& c : cases) {
    output.clear();
    // Names are relative to the folder: the wallet would create them there.
    const std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(folder.path());
    type(c.typed);
    endInput();
    EXPECT_FALSE(init({})) << c.where;
    EXPECT_TRUE(wallet->exit_requested()) << c.where;
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(folder.names().empty()) << c.where;
    // This case's input has been ended, so the next one needs a new one.
    newInput();
  }
}

TEST_F(ConsoleWalletTest, ExitChoiceLeavesAtOnce) {
  type("E\n");
  EXPECT_FALSE(init({}));
  EXPECT_TRUE(wallet->exit_requested());
  EXPECT_EQ(std::string::npos, out().find("Wallet file name"));
}

TEST_F(ConsoleWalletTest, GeneratedWalletIsStoredShownOnceAndOpensAgain) {
  const std::string name = folder.path("w");
  type("g\n" + name + "\nsecret\n");
  ASSERT_TRUE(init({}));
  cn::AccountKeys keys;
  // The keys come from the engine, so the printed text is compared with what the wallet really
  // holds.
  engine->accountKeys(keys);
  const std::string address = addressOf(currency, keys);

  const std::string text = out();
  EXPECT_NE(std::string::npos, text.find("Wallet Address: " + address));
  EXPECT_NE(std::string::npos, text.find("Private spend key: " + common::podToHex(keys.m_spend_secret_key)));
  EXPECT_NE(std::string::npos, text.find("Private view key: " + common::podToHex(keys.m_view_secret_key)));
  std::string mnemonic;
  // 32 is the length of the key in bytes. The seed shown for a new wallet is expected in English,
  // with no language asked for.
  ASSERT_TRUE(seed_codec::keyToWords(keys.m_spend_secret_key.data, 32, mnemonic, "English"));
  EXPECT_NE(std::string::npos, text.find("Mnemonic Seed: " + mnemonic));
  EXPECT_NE(std::string::npos, text.find("Congratulations, your wallet has been created!"));

  EXPECT_EQ(address, readFile(name + ".address"));
  struct stat info;
  ASSERT_EQ(0, ::stat((name + ".wallet").c_str(), &info));
  // The mask keeps the permission bits and drops the file type. 0600 lets the owner read and write
  // and gives everyone else nothing.
  EXPECT_EQ(0600u, info.st_mode & 0777);
  // Ends the first session, so that the same file can be opened again below.
  EXPECT_TRUE(runCommands(""));

  output.clear();
  type("o\n" + name + "\nsecret\n");
  ASSERT_TRUE(init({}));
  EXPECT_NE(std::string::npos, out().find("Opened wallet: " + address));
  EXPECT_EQ(std::string::npos, out().find(common::podToHex(keys.m_spend_secret_key))) << "keys shown unasked";
}

TEST_F(ConsoleWalletTest, OpeningReportsAWrongPasswordAndAMissingFile) {
  createWallet("w", "right");
  ASSERT_TRUE(runCommands(""));
  const std::string walletFile = folder.path("w.wallet");
  // Kept to show that a failed attempt to open the wallet does not rewrite its file.
  const std::string before = readFile(walletFile);

  output.clear();
  EXPECT_FALSE(init({"--wallet-file", folder.path("w"), "--password", "wrong"}));
  EXPECT_FALSE(wallet->exit_requested());
  EXPECT_NE(std::string::npos,
            out().find("Error: failed to load wallet: can't load wallet file '" + walletFile + "', check password"));
  EXPECT_EQ(before, readFile(walletFile));

  output.clear();
  EXPECT_FALSE(init({"--wallet-file", folder.path("other.wallet"), "--password", "right"}));
  EXPECT_NE(std::string::npos,
            out().find("Error: failed to load wallet: wallet file '" + folder.path("other.wallet") + "' is not found"));
}

TEST_F(ConsoleWalletTest, ABareWalletFileTakesTheExtensionOnlyOnceItOpens) {
  createWallet("w", "right");
  ASSERT_TRUE(runCommands(""));
  // Taking the extension away gives a wallet file with a bare name.
  std::filesystem::rename(folder.path("w.wallet"), folder.path("plain"));

  // The wrong password comes first: a rename made before the contents are decrypted would also
  // touch files that the password does not open.
  EXPECT_FALSE(init({"--wallet-file", folder.path("plain"), "--password", "wrong"}));
  EXPECT_TRUE(folder.exists("plain"));
  EXPECT_FALSE(folder.exists("plain.wallet"));

  ASSERT_TRUE(init({"--wallet-file", folder.path("plain"), "--password", "right"}));
  EXPECT_FALSE(folder.exists("plain"));
  EXPECT_TRUE(folder.exists("plain.wallet"));
  EXPECT_TRUE(runCommands(""));
}

TEST_F(ConsoleWalletTest, AnOldKeysFileWithAWrongPasswordIsLeftAlone) {
  // A keys file whose contents are no keys file: it does not decode.
  folder.write("old.keys", "not a keys file");
  // There is no old.wallet, so the name "old" leads to old.keys.
  EXPECT_FALSE(init({"--wallet-file", folder.path("old"), "--password", "pass"}));
  EXPECT_NE(std::string::npos, out().find("Error: failed to load wallet: failed to deserialize"));
  // The whole folder is compared, so neither a wallet file nor a backup may have appeared.
  EXPECT_EQ(std::vector<std::string>{"old.keys"}, folder.names());
}

TEST_F(ConsoleWalletTest, AnOldKeysFileBecomesAWalletFileOnTheEngineOnlyWithItsPassword) {
  // The engine is replaced by a real WalletLegacy before the first init, because the file it
  // stores is decoded at the end of this test.
  services.makeWallet = [](const cn::Currency& c, cn::INode& node, logging::ILogger& logger) {
    return std::unique_ptr<cn::IWalletLegacy>(new cn::WalletLegacy(c, node, logger));
  };
  cn::WalletAccount account;
  account.generate();
  const std::string keysFile = oldKeysFile(account, "pass");
  folder.write("old.keys", keysFile);

  // ChaCha has no check of its own: a wrong password simply decrypts to other bytes. The wallet
  // has to notice that before it writes or renames anything.
  EXPECT_FALSE(init({"--wallet-file", folder.path("old"), "--password", "wrong"}));
  EXPECT_NE(std::string::npos, out().find("Error: failed to load wallet: The password is wrong")) << out();
  EXPECT_EQ(std::vector<std::string>{"old.keys"}, folder.names());

  output.clear();
  ASSERT_TRUE(init({"--wallet-file", folder.path("old"), "--password", "pass"}));
  EXPECT_NE(std::string::npos, out().find("Opened wallet: " + addressOf(currency, account.m_keys)));
  EXPECT_TRUE(wallet->deinit());
  // The old file is kept under the added extension .back with its bytes unchanged, so the
  // conversion loses nothing.
  EXPECT_EQ((std::vector<std::string>{"old.keys.back", "old.wallet"}), folder.names());
  EXPECT_EQ(keysFile, readFile(folder.path("old.keys.back")));

  std::ifstream stored(folder.path("old.wallet"), std::ios::binary);
  cn::WalletAccount loaded;
  cn::WalletTransactionsCache records(60);
  std::string cacheText;
  // Decodes the stored file directly, without the console wallet. It opens with the old file's
  // password and must hold both of the account's secret keys.
  cn::WalletFileSerializer(loaded, records).deserialize(stored, "pass", cacheText);
  EXPECT_EQ(account.m_keys.m_spend_secret_key, loaded.m_keys.m_spend_secret_key);
  EXPECT_EQ(account.m_keys.m_view_secret_key, loaded.m_keys.m_view_secret_key);
}

TEST_F(ConsoleWalletTest, ImportFromKeysRestoresTheAddressAndRefusesBadKeys) {
  cn::WalletAccount account;
  account.generate();
  const std::string spend = common::podToHex(account.m_keys.m_spend_secret_key);
  const std::string view = common::podToHex(account.m_keys.m_view_secret_key);

  // An empty line stands before the spend key and a line of two blanks before the view key; both
  // are passed over and the key is asked for again, not refused as badly formed.
  type("i\n" + folder.path("k") + "\npass\n\n" + spend + "\n  \n" + view + "\n");
  ASSERT_TRUE(init({}));
  const std::string address = addressOf(currency, account.m_keys);
  EXPECT_NE(std::string::npos, out().find("Imported wallet: " + address));
  EXPECT_EQ(address, readFile(folder.path("k.address")));
  EXPECT_EQ(std::string::npos, out().find("Private spend key")) << "nothing asked to show the keys";
  EXPECT_TRUE(runCommands(""));

  // The third spend key has the right length, but "zz" is not hexadecimal. All three cases must
  // give the same message.
  const struct {
    std::string spendKey;
    std::string viewKey;
  } bad[] = {
      {spend.substr(1), view},  // 63 digits
      {spend, view + "00"},     // 33 bytes
      {"zz" + spend.substr(2), view},
  };
  for (const auto& b : bad) {
    newInput();  // a refused spend key leaves the view key line unread
    output.clear();
    type("i\n" + folder.path("bad") + "\npass\n" + b.spendKey + "\n" + b.viewKey + "\n");
    EXPECT_FALSE(init({})) << b.spendKey;
    EXPECT_FALSE(wallet->exit_requested());
    EXPECT_FALSE(folder.exists("bad.wallet"));
    // Which key, and why, once; never the text that was typed.
    const std::string which = b.spendKey != spend ? "spend" : "view";
    EXPECT_EQ(1u, countOf(out(), "Error: the private " + which + " key must be 64 hexadecimal characters"))
        << out();
    // Twenty characters are enough to recognise a key that was printed back, even if only its
    // start was.
    EXPECT_EQ(std::string::npos, out().find(b.spendKey.substr(0, 20))) << out();
  }
}

// The wallet file is found before it is claimed, and claimed before it is
// read or made; the claim is kept only once the wallet is open or made.
TEST_F(ConsoleWalletTest, TheWalletFileIsFoundThenClaimedThenOpened) {
  std::vector<std::string> steps;
  // Records the name without its folder, to keep the expected steps short. In a name with no
  // slash, npos + 1 wraps round to 0 and the whole name is kept. Returning true grants the claim.
  services.walletFile.claim = [&](const std::string& name) {
    steps.push_back("claim " + name.substr(name.rfind('/') + 1));
    return true;
  };
  services.walletFile.opened = [&] { steps.push_back("opened"); };

  createWallet("w", "p");
  // The claim gets the name as it was given, "w" and not "w.wallet", and for a new wallet too it
  // comes before "opened".
  EXPECT_EQ((std::vector<std::string>{"claim w", "opened"}), steps);
  ASSERT_TRUE(runCommands(""));

  // A name that names nothing is refused before it is claimed or a password asked.
  steps.clear();
  newInput();
  output.clear();
  type("o\n" + folder.path("mistyped") + "\n");
  EXPECT_FALSE(init({}));
  // No steps at all: the missing file was found out before the claim.
  EXPECT_EQ(std::vector<std::string>{}, steps);
  EXPECT_NE(std::string::npos, out().find("Error: failed to load wallet: wallet file '" +
                                          folder.path("mistyped.wallet") + "' is not found"));
  EXPECT_FALSE(wallet->exit_requested()) << "the password was not asked: the input had none";

  // A wrong password: claimed, never opened; a right one: opened.
  steps.clear();
  EXPECT_FALSE(init({"--wallet-file", folder.path("w"), "--password", "wrong"}));
  // A claim without "opened" after it is one that must not be kept.
  EXPECT_EQ(std::vector<std::string>{"claim w"}, steps);
  steps.clear();
  ASSERT_TRUE(init({"--wallet-file", folder.path("w"), "--password", "p"}));
  EXPECT_EQ((std::vector<std::string>{"claim w", "opened"}), steps);

  // A refused claim ends the start-up before anything else.
  services.walletFile.claim = [](const std::string&) { return false; };
  output.clear();
  // The password is right and the file opened a moment ago, so only the refused claim can stop it.
  EXPECT_FALSE(init({"--wallet-file", folder.path("w"), "--password", "p"}));
  EXPECT_EQ(std::string::npos, out().find("Opened wallet")) << out();
}

TEST_F(ConsoleWalletTest, SeedsOfEveryWordListRestoreTheirWallet) {
  // These are the names by which the seed codec knows its lists, each in its own language.
  // EnglishOld is not here; it has a test further down.
  const char* languages[] = {"English",   "Nederlands", "Français", "Español",   "Deutsch",      "Italiano",
                             "Português", "русский язык", "日本語", "简体中文 (中国)", "Esperanto", "Lojban"};
  int n = 0;
  for (const char* language : languages) {
    cn::WalletAccount account;
    account.generate();
    std::string words;
    ASSERT_TRUE(seed_codec::keyToWords(account.m_keys.m_spend_secret_key.data, 32, words, language)) << language;
    // Each language gets a file of its own, seed0 to seed11, since a new wallet does not overwrite
    // an existing file.
    const std::string name = folder.path("seed" + std::to_string(n++));
    output.clear();
    // The language is not typed anywhere, so the wallet has to find the right list from the words
    // alone.
    type("m\n" + name + "\npass\n" + words + "\n");
    ASSERT_TRUE(init({})) << language << "\n" << out();
    EXPECT_NE(std::string::npos, out().find("Imported wallet: " + addressOf(currency, account.m_keys))) << language;
    EXPECT_TRUE(runCommands(""));
  }
}

TEST_F(ConsoleWalletTest, AWrongSeedIsAskedForAgainWithItsUnknownWords) {
  cn::WalletAccount account;
  account.generate();
  std::string words;
  ASSERT_TRUE(seed_codec::keyToWords(account.m_keys.m_spend_secret_key.data, 32, words, "English"));
  // Cut at the last blank, which leaves 24 of the 25 words.
  const std::string twentyFour = words.substr(0, words.rfind(' '));
  // Only the first word is replaced, so there are still 25: this seed passes the count and fails
  // on the word itself.
  const std::string misspelt = "zzzq" + words.substr(words.find(' '));

  type("m\n" + folder.path("s") + "\npass\n" + twentyFour + "\n" + misspelt + "\n" + words + "\n");
  ASSERT_TRUE(init({}));
  const std::string text = out();
  // Three prompts for three tries. The first two are refused, each for its own reason: one for the
  // number of words, the other for the unknown word.
  EXPECT_EQ(3u, countOf(text, "Mnemonics Phrase (25 words): "));
  EXPECT_EQ(2u, countOf(text, "Invalid mnemonic phrase!"));
  EXPECT_EQ(1u, countOf(text, "Seed phrase is not 25 words! Please try again."));
  EXPECT_EQ(1u, countOf(text, "zzzq is not in the english word list!"));
  EXPECT_NE(std::string::npos, text.find("Imported wallet: " + addressOf(currency, account.m_keys)));
}

TEST_F(ConsoleWalletTest, ASeedThatIsNoValidKeyIsRefused) {
  // Decodes through the EnglishOld list to bytes that are no reduced scalar.
  const std::string phrase =
      "across afraid after against agony ahead almost already also always amaze among apart army around arrow aside "
      "asleep aunt autumn avoid awkward baby begun across";
  type("m\n" + folder.path("old") + "\npass\n" + phrase + "\n");
  // Other than with a misspelt seed, the user is not asked again; the import fails.
  EXPECT_FALSE(init({}));
  EXPECT_NE(std::string::npos, out().find("Error: failed to import wallet: the private spend key is not a valid key"));
  EXPECT_NE(std::string::npos, out().find("account creation failed"));
  EXPECT_FALSE(folder.exists("old.wallet"));
}

TEST_F(ConsoleWalletTest, ExistingFilesAreNeverOverwrittenByANewWallet) {
  // What is in the file does not matter: that the name is taken is enough.
  folder.write("taken.wallet", "keep");
  // No password is given in the options, so a prompt for one would show up in the output.
  EXPECT_FALSE(init({"--generate-new-wallet", folder.path("taken")}));
  EXPECT_NE(std::string::npos, out().find("Error: " + folder.path("taken.wallet") + " already exists"));
  EXPECT_EQ(std::string::npos, out().find("password")) << "refused before the password";

  output.clear();
  folder.write("addr.address", "keep");
  // Here the wallet's own name is free and only its address file is in the way. That has to be
  // noticed before addr.wallet is written, or a refused start would leave a wallet behind.
  EXPECT_FALSE(init({"--generate-new-wallet", folder.path("addr"), "--password", "p"}));
  EXPECT_NE(std::string::npos, out().find("Address file already exists: " + folder.path("addr.address")));
  EXPECT_EQ("keep", readFile(folder.path("taken.wallet")));
  EXPECT_EQ("keep", readFile(folder.path("addr.address")));
  EXPECT_FALSE(folder.exists("addr.wallet"));
}

TEST_F(ConsoleWalletTest, ContradictoryOptionsAreRefused) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--generate-new-wallet", "a", "--wallet-file", "b"},
       "Error: you can't specify 'generate-new-wallet' and 'wallet-file' arguments simultaneously"},
      {{"--daemon-address", "127.0.0.1:1", "--daemon-host", "h"}, "Error: you can't specify daemon host or port several times"},
      {{"--daemon-address", "127.0.0.1:abc"}, "Error: failed to parse daemon address: 127.0.0.1:abc"},
  };
  for (const auto& c : cases) {
    output.clear();
    std::vector<std::string> args = c.args;
    wallet.reset(new cn::morvantis_wallet(dispatcher, currency, logManager, services));
    // Without the stand-in daemon's port, which would count as a port given.
    namespace po = boost::program_options;
    po::options_description description;
    cn::wallet_options::addWalletOptions(description);
    std::vector<const char*> argv{"morvantisvwallet"};
    // argv only borrows the characters of args, so args must stay unchanged until the options are
    // parsed.
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    po::variables_map vm;
    // The parser skips the first element, which is the program's name.
    po::store(po::command_line_parser(static_cast<int>(argv.size()), argv.data()).options(description).run(), vm);
    EXPECT_FALSE(wallet->init(vm));
    EXPECT_NE(std::string::npos, out().find(c.error)) << out();
  }
}

TEST_F(ConsoleWalletTest, APasswordOnTheCommandLineWorksWithAWarning) {
  // The helper passes the password as an option, so the warning comes even when the password is
  // empty.
  createWallet("w", "");
  EXPECT_NE(std::string::npos, out().find("A password given on the command line can be read by other users"));
  EXPECT_TRUE(runCommands(""));
  output.clear();
  type("\n");  // the empty password, typed
  // Without --password the wallet asks, and the empty line typed above is the answer. A typed
  // password brings no warning.
  ASSERT_TRUE(init({"--wallet-file", folder.path("w.wallet")}));
  EXPECT_EQ(std::string::npos, out().find("can be read by other users"));
}

TEST_F(ConsoleWalletTest, ANewWalletsPasswordMustBeShorterThan256Bytes) {
  // 255 and 256 bytes are the two sides of the limit: the first is accepted, the second refused.
  const std::string longest(255, 'p');
  const std::string tooLong(256, 'p');
  EXPECT_FALSE(init({"--generate-new-wallet", folder.path("long"), "--password", tooLong}));
  EXPECT_FALSE(wallet->exit_requested());
  EXPECT_NE(std::string::npos, out().find("Error: the password of a new wallet must be shorter than 256 bytes"));
  EXPECT_TRUE(folder.names().empty());

  output.clear();
  // The same limit holds for an import. The refusal comes right after the password, before any key
  // is asked for, so no keys are typed here.
  type("i\n" + folder.path("typed") + "\n" + tooLong + "\n");
  EXPECT_FALSE(init({}));
  EXPECT_NE(std::string::npos, out().find("must be shorter than 256 bytes")) << "typed, for an import";
  EXPECT_TRUE(folder.names().empty());

  createWallet("w", longest);
  EXPECT_TRUE(runCommands(""));
  // An existing wallet opens with whatever password it has.
  output.clear();
  EXPECT_TRUE(init({"--wallet-file", folder.path("w"), "--password", longest}));
  EXPECT_TRUE(runCommands(""));
}

TEST_F(ConsoleWalletTest, TheRemoteNodesFeeAddressIsCheckedBeforeUse) {
  cn::WalletAccount account;
  account.generate();
  const std::string valid = addressOf(currency, account.m_keys);
  const struct {
    node_test::Answer answer;
    std::vector<std::string> expected;
    std::string feeAddressLine;
  } cases[] = {
      {{cn::HttpStatus::status200, R"({"fee_address":")" + valid + R"(","status":"OK"})"},
       {"Connected to remote node: localhost"}, "Fee address: " + valid},
      {{cn::HttpStatus::status200, R"({"fee_address":"QvA1notanaddress\u001b[2J","status":"OK"})"},
       {"fee address is not an address of this network and is ignored: QvA1notanaddress\\x1b[2J"}, ""},
      {{cn::HttpStatus::status404, ""},
       {"Error: Remote node returned code 2", "Error: Failed to parse remote node response"}, ""},
      {{cn::HttpStatus::status200, R"({"status":"OK"})"}, {"Error: Failed to parse remote node response"}, ""},
  };
  for (const auto& c : cases) {
    output.clear();
    daemon.answer("/feeaddress", c.answer);
    // Leaving at the menu is enough: the node's answer is reported even if no wallet is opened.
    type("E\n");
    EXPECT_FALSE(init({}));
    for (const std::string& line : c.expected) EXPECT_NE(std::string::npos, out().find(line)) << out();
    if (c.feeAddressLine.empty()) {
      EXPECT_EQ(std::string::npos, out().find("Fee address: "));
    } else {
      EXPECT_NE(std::string::npos, out().find(c.feeAddressLine));
    }
  }
}

TEST_F(ConsoleWalletTest, AnUnreachableDaemonDoesNotStopTheWallet) {
  // A port nobody listens on: the stand-in daemon's, once it is gone.
  uint16_t closedPort;
  {
    node_test::FakeDaemon gone;
    // The port is noted while the daemon still has it; the end of this block then closes it.
    closedPort = gone.port();
  }
  wallet.reset(new cn::morvantis_wallet(dispatcher, currency, logManager, services));
  namespace po = boost::program_options;
  po::options_description description;
  cn::wallet_options::addWalletOptions(description);
  const std::string port = std::to_string(closedPort);
  const std::string name = folder.path("w");
  // The array borrows from port and name, so both have to be variables that outlive the parsing
  // and not temporaries. It has seven entries, the number given to the parser below.
  const char* argv[] = {"w", "--daemon-port", port.c_str(), "--generate-new-wallet", name.c_str(), "--password", "p"};
  po::variables_map vm;
  po::store(po::command_line_parser(7, argv).options(description).run(), vm);
  // The connection error is reported, yet init succeeds, so a wallet can be made and used while
  // its node is down.
  ASSERT_TRUE(wallet->init(vm));
  EXPECT_NE(std::string::npos, out().find("Error: Error connecting to the remote node: "));
  EXPECT_NE(std::string::npos, out().find("Remote node (not reachable yet): localhost"));
  EXPECT_TRUE(runCommands(""));
}

TEST(StartUpPieces, FeeAddressReplyAndAddressFile) {
  // Only fee_address decides: it has to be a string, possibly empty, in a JSON object, and a
  // missing status does no harm. A number, an array, plain text and an empty body are all refused.
  const struct {
    const char* body;
    bool parses;
    const char* address;
  } replies[] = {
      {R"({"fee_address":"abc","status":"OK"})", true, "abc"},
      {R"({"fee_address":""})", true, ""},
      {R"({"fee_address":5})", false, ""},
      {R"(["fee_address"])", false, ""},
      {"not json", false, ""},
      {"", false, ""},
  };
  for (const auto& r : replies) {
    // New for each reply, so that a failed parse is seen to leave it empty.
    std::string address;
    EXPECT_EQ(r.parses, cn::parseFeeAddressReply(r.body, address)) << r.body;
    EXPECT_EQ(r.address, address) << r.body;
  }
  // The extension is added to the name as it stands and nothing is taken off: "w.wallet" gives
  // "w.wallet.address", where "w" gives "w.address".
  EXPECT_EQ("w.wallet.address", cn::addressFileName("w.wallet"));
}

}  // namespace
}  // namespace console_test
