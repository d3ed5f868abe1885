// The console commands over the stand-in engine: the menus, unknown
// commands, set_log, the listings, transfers (options, aliases, the node fee),
// deposits with their range checks, keys, proofs, messages, integrated
// addresses and optimisation.
#include <sys/stat.h>

#include <ctime>

#include "common/base58.h"
#include "common/string_tools.h"
#include "console_fixture.h"
#include "console_wallet/console_text.h"
#include "console_wallet/deposit_text.h"
#include "console_wallet/transfer_arguments.h"
#include "crypto/crypto.h"
#include "currency/transaction_extra.h"
#include "transactions/extra_writers.h"
#include "mnemonics/seed_codec.h"

namespace console_test {
namespace {

using cn::error::WalletError;
using cn::error::makeWalletErrorCode;

// Each test starts with a fresh wallet and with the working directory inside its own folder. The
// output is cleared after the wallet is created, so texts compared in full hold only what the
// test's own commands printed.
class Commands : public ConsoleWalletTest {
 protected:
  void SetUp() override {
    const std::string cwd = std::filesystem::current_path().string();
    // The working directory belongs to the whole process, so it is remembered before the change
    // and put back in TearDown; otherwise later tests would resolve relative paths in this test's
    // folder.
    m_savedCwd = cwd;
    std::filesystem::current_path(folder.path());  // files the commands write land here
    createWallet();
    output.clear();
  }
  void TearDown() override { std::filesystem::current_path(m_savedCwd); }

  // Generates a new account on every call, so two calls give two different payees. The address
  // carries this currency's prefix and is therefore valid on the wallet's own network.
  std::string otherAddress() {
    cn::WalletAccount account;
    account.generate();
    return cn::accountAddressToString(currency.addressBase58Prefix(), account.m_keys.m_account_address);
  }

  // One deposit of 1 coin, made by a transaction in block 1000, and that
  // many unlocked outputs.
  void holdDepositAndOutputs(bool locked, size_t outputs) {
    // The deposit refers to its transaction by index, so the single record must stand at position
    // 0. Both lists are replaced, not extended. The outputs are default-constructed records that
    // serve only to make up the number.
    withEngine([&](FakeWallet& e) {
      e.transactions = {record(-1000000, 1000)};
      cn::WalletDepositRecord deposit;
      deposit.creatingTransactionId = 0;
      deposit.term = 22000;
      deposit.amount = 1000000;
      deposit.locked = locked;
      e.deposits = {deposit};
      e.outputs.resize(outputs);
    });
  }

  cn::WalletTransactionRecord record(int64_t total, uint32_t height, uint64_t timestamp = 1700000000) {
    cn::WalletTransactionRecord r;
    r.totalAmount = total;
    r.blockHeight = height;
    r.timestamp = timestamp;
    // The two bytes make hashes of different records differ: the first is the low byte of the
    // height, the last the low byte of the total. Heights that are 256 apart share the first byte,
    // so a test that needs distinct hashes must vary one of the two.
    r.hash.data[0] = static_cast<uint8_t>(height);
    r.hash.data[31] = static_cast<uint8_t>(total & 0xFF);
    return r;
  }

 private:
  std::string m_savedCwd;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(Commands, HelpMenusAndUnknownCommands) {
  const std::string help = command("help");
  EXPECT_EQ(cn::morvantis_wallet::usage_text(false) + "\n", help);
  EXPECT_EQ(0u, help.find("  \t\tMorvantis Velorum Wallet Menu\n  \n  [ ] = Optional arg\n"));
  EXPECT_TRUE(contains(help, "\n  \"transfer <address> <amount>\" - Transfers <amount> to <address>."));
  EXPECT_TRUE(contains(help, "\n  \"exit\"                        - Safely exits the wallet application.\n"));
  // The searched text is four characters long and starts five from the end, so exactly one
  // character follows it: the line end that the command adds after the menu.
  EXPECT_EQ(help.size() - 5, help.rfind("\n  \n")) << "the menu's last line end, two blanks, a line end";

  const std::string extended = command("ext_help");
  EXPECT_TRUE(contains(extended, "\n  \"verify_signature <message> <address> <signature>\" - Verify a signed message.\n"));
  EXPECT_TRUE(contains(extended, "\n  \"optimize\"                                         - Combine many"));

  // The message names only the command word; the argument "now" does not appear in it.
  EXPECT_EQ("Unknown command: frobnicate\n", command("frobnicate now"));
}

TEST_F(Commands, SetLogChecksItsArgumentAndFiltersCommandOutput) {
  const struct {
    // The rows separate the kinds of refusal: a wrong number of words, text that is no number, and
    // a number outside the range. The accepted rows must print nothing at all, which is why they
    // are compared with the empty string and not just searched for an error.
    const char* line;
    const char* error;  // empty: accepted
  } cases[] = {
      {"set_log", "Error: use: set_log <log_level_number_0-4>"},
      {"set_log 1 2", "Error: use: set_log <log_level_number_0-4>"},
      {"set_log abc", "Error: wrong number format, use: set_log <log_level_number_0-4>"},
      {"set_log 6", "Error: wrong number range, use: set_log <log_level_number_0-4>"},
      {"set_log 5", ""},
      {"set_log 3x", ""},
  };
  for (const auto& c : cases) {
    const std::string text = command(c.line);
    if (*c.error == '\0') {
      EXPECT_EQ("", text) << c.line;
    } else {
      EXPECT_TRUE(contains(text, c.error)) << c.line << ": " << text;
    }
  }
  // The level also filters what commands print: at 2 the balance disappears while an error still
  // comes through. Setting level 3 brings the ordinary output back, so a silent command here does
  // not mean a failed one.
  command("set_log 2");
  EXPECT_EQ("", command("balance"));
  EXPECT_TRUE(contains(command("set_log 9"), "Error: wrong number range"));
  command("set_log 3");
  EXPECT_TRUE(contains(command("balance"), "available balance"));
}

TEST_F(Commands, BalanceAddressHeightDustAndOutputs) {
  // Amounts are held in units of a millionth of a coin, so 1500000 prints as 1.500000. The total
  // is the sum of the available and the locked part, 1.750000. The dust value is a count and is
  // printed without decimals.
  withEngine([](FakeWallet& e) {
    e.actual = 1500000;
    e.pending = 250000;
    e.dust = 7;
    cn::TransferRecord output;
    output.amount = 2000000;
    output.transactionPublicKey.data[0] = 0xAB;
    e.outputs = {output};
  });
  node->topHeight = 4321;
  // The added word shows that balance ignores arguments.
  EXPECT_EQ("available balance: 1.500000, locked amount: 0.250000, total amount: 1.750000\n", command("balance extra"));
  EXPECT_EQ(engine->address() + "\n", command("address"));
  EXPECT_EQ("4321\n", command("bc_height"));
  EXPECT_EQ("Dust outputs: 7\n", command("show_dust"));
  EXPECT_EQ("Count: 1\nKey: <ab" + std::string(62, '0') + "> amount: 2.000000\n", command("outputs"));
}

TEST_F(Commands, TransferListingsOfAnEmptyWallet) {
  EXPECT_EQ("No incoming transfers\n", command("incoming_transfers"));
  EXPECT_EQ("No outgoing transfers\n", command("outgoing_transfers"));
  EXPECT_EQ("No transfers\n", command("list_transfers"));
  EXPECT_EQ("No deposits\n", command("list_deposits"));
}

TEST_F(Commands, TransferListingsSelectAndShowTheirRecords) {
  const std::string to = otherAddress();
  // The payment ID is not a field of the record; it is encoded into the extra bytes, and the
  // listing has to find it there.
  cn::BinaryArray extra;
  ASSERT_TRUE(cn::addPaymentIdToExtra(std::string(62, '0') + "2a", extra));
  withEngine([&](FakeWallet& e) {
    cn::WalletTransactionRecord in = record(1500000, 10);
    in.extra.assign(extra.begin(), extra.end());
    cn::WalletTransactionRecord out = record(-2001000, 20);
    // The total of -2001000 is the 2000000 sent plus the fee of 1000. The two fields after the fee
    // point at the destination by position: one entry, starting at index 0 of the engine's
    // transfer list.
    out.fee = 1000;
    out.firstTransferId = 0;
    out.transferCount = 1;
    // The last three records each test one selection rule: not yet in a block, failed, and a time
    // just past the year 9999, which the four-digit form cannot show.
    cn::WalletTransactionRecord pendingIn = record(300, cn::console_text::kUnconfirmedHeight);
    cn::WalletTransactionRecord failed = record(-5, 30);
    failed.state = cn::WalletTransactionState::Failed;
    cn::WalletTransactionRecord late = record(7, 40, 253402300800);  // 10000-01-01
    e.transactions = {in, out, pendingIn, failed, late};
    e.transfers = {{to, 2000000}};
  });

  const std::string incoming = command("incoming_transfers");
  // The heading is printed once per record. Three records have a positive total (1500000, 300 and
  // 7), so it must occur three times.
  EXPECT_EQ(3u, countOf(incoming, "        amount       \t                              tx id\n"));
  EXPECT_TRUE(contains(incoming, "             1.500000\t"));
  EXPECT_TRUE(contains(incoming, "             0.000300\t")) << "unconfirmed ones are listed";
  const std::string outgoing = command("outgoing_transfers");
  EXPECT_TRUE(contains(outgoing, "            -2.001000\t"));
  EXPECT_TRUE(contains(outgoing, "            -0.000005\t")) << "failed ones are listed";

  const std::string all = command("list_transfers");
  const std::string heading =
      "timestamp (UTC)      hash                                                              total amount          "
      "fee             block    unlock time";
  EXPECT_EQ(0u, all.find(heading + "\n" + std::string(heading.size(), '-') + "\n"));
  EXPECT_TRUE(contains(all, "2023-11-14 22:13:20"));
  EXPECT_TRUE(contains(all, "payment ID: " + std::string(62, '0') + "2a\n"));
  EXPECT_TRUE(contains(all, "transfers:\n" + to + "              2.000000\n"));
  EXPECT_TRUE(contains(all, "    after year 9999")) << "a timestamp the form cannot hold";
  EXPECT_FALSE(contains(all, "0.000300")) << "unconfirmed ones are left out";
  EXPECT_FALSE(contains(all, "-0.000005")) << "failed ones are left out";
  EXPECT_EQ(3u, countOf(all, "\n \n")) << "each record is ended by a blank line";

  // The argument is a minimum block height: 15 drops the record at height 10 and keeps the one at
  // 20.
  const std::string fromHeight = command("list_transfers 15");
  EXPECT_FALSE(contains(fromHeight, "1.500000"));
  EXPECT_TRUE(contains(fromHeight, "-2.001000"));
  // A wallet that has transfers, none of which is selected, still prints the heading and its rule.
  // The text "No transfers" belongs to a wallet without any.
  EXPECT_EQ(heading + "\n" + std::string(heading.size(), '-') + "\n", command("list_transfers 1000"));
  EXPECT_EQ(heading + "\n" + std::string(heading.size(), '-') + "\n", command("list_transfers -1"));
  EXPECT_TRUE(contains(command("list_transfers abc"), "1.500000")) << "no number means no minimum";
}

TEST_F(Commands, PaymentsByIdSortedOnceAndChecked) {
  const std::string id = std::string(62, '0') + "2a";
  const std::string none = std::string(64, 'b');
  cn::BinaryArray extra;
  ASSERT_TRUE(cn::addPaymentIdToExtra(id, extra));
  withEngine([&](FakeWallet& e) {
    cn::WalletTransactionRecord in = record(1500000, cn::console_text::kUnconfirmedHeight);
    in.extra.assign(extra.begin(), extra.end());
    e.transactions = {in};
  });
  EXPECT_EQ("Error: expected at least one payment ID\n", command("payments"));
  // Removing one digit leaves 63 characters. The single bad ID refuses the whole command: the
  // expected text is the complete output and holds nothing about the valid ID typed before it.
  EXPECT_EQ("Error: show_payments exception: payment ID has invalid format: \"" + id.substr(1) +
                "\", expected 64-character string\n",
            command("payments " + none + " " + id.substr(1)));
  const std::string text = command("payments " + none + " " + id + " " + id);
  // The ID was typed twice but its payment is listed once. The height in the next check,
  // 4294967295, is the marker for a transaction that is in no block, printed as a plain number.
  EXPECT_EQ(1u, countOf(text, id + "\t"));
  EXPECT_TRUE(contains(text, "\t4294967295\t"));
  EXPECT_TRUE(contains(text, "No payments with id " + none));
  // The ID with a payment starts with "0" and the other with "b", so it comes first although it
  // was typed second.
  EXPECT_LT(text.find(id + "\t"), text.find("No payments with id")) << "sorted by id text";
}

TEST_F(Commands, TransferRefusesBadWordsBeforeSending) {
  const std::string to = otherAddress();
  const std::string max = currency.amountToString(UINT64_MAX);
  // Each row breaks one rule. 0.0000001 has seven decimals where six can be held.
  // 9223372036854.775808 is 2^63 in the smallest unit, one more than a signed 64-bit amount can
  // hold, and must be refused although it is below the stated maximum.
  const struct {
    std::string words;
    std::string error;
  } cases[] = {
      {"", "At least one destination address is required"},
      {to, "Error: unexpected end of arguments"},
      {to + " 1 -m", "Error: unexpected end of arguments"},
      {to + " 1 -p 12", "payment ID has invalid format: \"12\", expected 64-character string"},
      {to + " 1 -ttl 0", "TTL has invalid format: \"0\", enter time from 1 to 720 minutes"},
      {to + " 1 -ttl 721", "TTL has invalid format: \"721\", enter time from 1 to 720 minutes"},
      {to + " 1 -ttl soon", "TTL has invalid format: \"soon\", enter time from 1 to 720 minutes"},
      {to + " 0", "amount is wrong: " + to + " 0, expected number from 0 to " + max},
      {to + " 0.0000001", "amount is wrong: " + to + " 0.0000001, expected number from 0 to " + max},
      {to + " 9223372036854.775808", "amount is wrong: " + to + " 9223372036854.775808"},
  };
  for (const auto& c : cases) {
    const std::string text = command("transfer " + c.words);
    EXPECT_TRUE(contains(text, c.error)) << c.words << ": " << text;
  }
  // Checked once after all rows: a single transfer that slipped through in any of them would show
  // here.
  EXPECT_TRUE(engine->sent.empty());
}

TEST_F(Commands, TransferHandsTheEngineWhatWasTyped) {
  const std::string a = otherAddress();
  const std::string b = otherAddress();
  const std::string id = std::string(63, '0') + "7";
  const uint64_t before = static_cast<uint64_t>(std::time(nullptr));
  // One line mixes two payees with options between them. The unknown option "-x" is skipped
  // together with its word, a quoted "-m" still counts as the option, and the quotes keep "hello
  // there" as one message.
  const std::string text =
      command("transfer " + a + " 1 -p " + id + " -x ignored \"-m\" \"hello there\" -m again " + b + " 2.5 -ttl 720");
  ASSERT_EQ(1u, engine->sent.size()) << text;
  const SentTransfer& sent = engine->sent[0];
  ASSERT_EQ(2u, sent.destinations.size());
  EXPECT_EQ(a, sent.destinations[0].address);
  EXPECT_EQ(1000000, sent.destinations[0].amount);
  EXPECT_EQ(2500000, sent.destinations[1].amount);
  EXPECT_EQ(0u, sent.fee) << "a transfer with a time to live pays no fee of its own";
  // The time to live is handed on as an absolute time: now plus 720 * 60 = 43200 seconds. The
  // clock is read before and after the command, so the check holds even if a second passes during
  // it.
  EXPECT_GE(sent.ttl, before + 43200);
  EXPECT_LE(sent.ttl, static_cast<uint64_t>(std::time(nullptr)) + 43200);
  EXPECT_EQ(0u, sent.mixIn);
  // Two messages and two payees make four entries. The first carries "hello there", and the last
  // is addressed to the second payee.
  ASSERT_EQ(4u, sent.messages.size()) << "each message to each destination";
  EXPECT_EQ("hello there", sent.messages[0].message);
  EXPECT_EQ(b, sent.messages[3].address);
  crypto::Hash paymentId;
  ASSERT_TRUE(cn::findPaymentIdInExtra(cn::BinaryArray(sent.extra.begin(), sent.extra.end()), paymentId));
  EXPECT_EQ(id, common::podToHex(paymentId));

  // The engine's own record supplies the hash and the secret key, so the printed text is compared
  // with values that the test does not have to know beforehand.
  cn::WalletTransactionRecord made;
  ASSERT_TRUE(engine->transactionAt(0, made));
  EXPECT_TRUE(contains(text, "Money successfully sent, transaction hash: " + common::podToHex(made.hash)));
  EXPECT_TRUE(contains(text, "Transaction secret key " + common::podToHex(*made.secretKey)));
  EXPECT_TRUE(folder.exists("w.wallet"));

  // The same fixture then sends without any options, which shows that the fee of 0 above came from
  // the time to live and is not the default.
  command("transfer " + a + " 1");
  EXPECT_EQ(1000u, engine->sent.at(1).fee) << "without a time to live the fee is the minimum";
  EXPECT_EQ(0u, engine->sent.at(1).ttl);
}

TEST_F(Commands, TransferReportsTheEnginesVerdict) {
  const std::string a = otherAddress();
  // Not sent: the line says why and the command fails.
  engine->sendResult = makeWalletErrorCode(WalletError::InsufficientFunds);
  EXPECT_TRUE(contains(command("transfer " + a + " 1"), "Error: Insufficient funds"));
  EXPECT_FALSE(wallet->process_command({"transfer", a, "1"}));
  engine->sendResult = std::error_code();
  engine->sendReturnsInvalid = true;
  EXPECT_TRUE(contains(command("transfer " + a + " 1"), "Error: Can't send money"));
  EXPECT_FALSE(wallet->process_command({"transfer", a, "1"}));
  engine->sendReturnsInvalid = false;
  engine->sendThrows = makeWalletErrorCode(WalletError::MixinTooBig);
  EXPECT_TRUE(contains(command("transfer " + a + " 1"), "Error: MixIn count is too big"));
  EXPECT_FALSE(wallet->process_command({"transfer", a, "1"}));
  engine->sendThrows = std::error_code();
  EXPECT_FALSE(wallet->process_command({"transfer", a}));
  EXPECT_FALSE(wallet->process_command({"transfer"}));
  // With every failure switched off the same words succeed, so the refusals above came from the
  // engine and not from the arguments.
  EXPECT_TRUE(wallet->process_command({"transfer", a, "1"}));

}

// A transaction that went out stays sent whatever the store after it does:
// every sending command succeeds, and a line of its own says that the
// transaction was sent and the file not saved, with the system's reason.
TEST_F(Commands, ASendWhoseStoreFailsIsStillASuccess) {
  // The deposit must be unlocked for the withdrawal to go out, and 100 outputs are the fewest that
  // give optimize_all a round.
  holdDepositAndOutputs(false, 100);
  EXPECT_FALSE(wallet->sent_transaction());
  // A folder where the wallet file was: every store fails.
  std::filesystem::remove(folder.path("w.wallet"));
  std::filesystem::create_directory(folder.path("w.wallet"));
  // The expected line carries the operating system's reason for a directory in the file's place,
  // followed by the statement that the transaction did go out.
  const std::string notSaved = "Error: error saving file: " + folder.path("w.wallet") +
                               ": Is a directory; the transaction was sent, but the wallet file was not saved";
  const struct {
    std::string line;
    std::string typed;
  } cases[] = {{"transfer " + otherAddress() + " 1", ""},
               {"deposit 1 5", "y\n"},
               {"withdraw 0", ""},
               {"optimize", ""},
               {"optimize_all", ""}};
  // All five commands run against the same wallet, so the output is cleared each time; the count
  // of one then proves that every command reported the failed store exactly once.
  for (const auto& c : cases) {
    output.clear();
    type(c.typed);
    EXPECT_TRUE(wallet->process_command(common::ConsoleHandler::splitCommandLine(c.line))) << c.line << ": " << out();
    EXPECT_TRUE(contains(out(), "successfully sent")) << c.line << ": " << out();
    EXPECT_EQ(1u, countOf(out(), notSaved)) << c.line << ": " << out();
  }
  // Transfer, optimize and the single round of optimize_all make three sends. The deposit and the
  // withdrawal are recorded in lists of their own.
  EXPECT_EQ(3u, engine->sent.size());
  EXPECT_EQ(1u, engine->createdDeposits.size());
  EXPECT_EQ(1u, engine->withdrawn.size());
  // It was false before the first command, and the failed stores do not keep it from becoming
  // true.
  EXPECT_TRUE(wallet->sent_transaction());
}

TEST_F(Commands, TheNodeFeeIsAddedPerDestinationAndShownWithTheResult) {
  const std::string feeAddress = otherAddress();
  daemon.answer("/feeaddress", node_test::Answer{cn::HttpStatus::status200,
                                                R"({"fee_address":")" + feeAddress + R"(","status":"OK"})"});
  // The wallet made in SetUp predates the daemon's answer above, so a new one is created with the
  // fee address in place.
  createWallet("fee");
  const std::string a = otherAddress();
  const std::string b = otherAddress();

  // The typed refusal is a trap: if the command asked about the fee, it would read "n" and send
  // nothing. The successful send below shows that the line was left unread.
  type("n\n");  // what a question about the fee would read
  const std::string text = command("transfer " + a + " 1 " + b + " 2");
  EXPECT_EQ(std::string::npos, text.find("y/n")) << text;
  cn::WalletTransactionRecord made;
  ASSERT_TRUE(engine->transactionAt(0, made)) << text;
  EXPECT_TRUE(contains(text, "Money successfully sent, transaction hash: " + common::podToHex(made.hash) +
                                 ", remote node fee: 0.020000\n"))
      << text;
  ASSERT_EQ(1u, engine->sent.size());
  const auto& d = engine->sent[0].destinations;
  // Each payee is followed by its own entry for the node, so two payees make four destinations.
  // The fee is 10000 units each time, which gives the 0.020000 shown with the result.
  ASSERT_EQ(4u, d.size());
  EXPECT_EQ(a, d[0].address);
  EXPECT_EQ(feeAddress, d[1].address);
  EXPECT_EQ(10000, d[1].amount);
  EXPECT_EQ(b, d[2].address);
  EXPECT_EQ(feeAddress, d[3].address);
}

TEST_F(Commands, AliasesAreLookedUpOnceConfirmedAndRefusedWhenBroken) {
  const std::string resolved = otherAddress();
  // One record is complete and the others have one defect each: an address that lacks a character,
  // a missing closing semicolon, and a marker that belongs to another coin.
  dns.records["pay.example"] = {"oa1:qova recipient_address=" + resolved + "; recipient_name=Shop;"};
  dns.records["short.example"] = {"oa1:qova recipient_address=" + resolved.substr(1) + ";"};
  dns.records["open.example"] = {"oa1:qova recipient_address=" + resolved};
  dns.records["other.example"] = {"oa1:foreign recipient_address=" + resolved + ";"};

  type("y\n");
  // The alias is used for both payees but queried once, and the question lists each payment
  // separately with the resolved address, so the user can compare it before answering.
  std::string text = command("transfer pay.example 1 pay.example 2");
  EXPECT_TRUE(contains(text, "Money successfully sent, transaction hash: ")) << text;
  EXPECT_FALSE(contains(text, "remote node fee")) << "this node charges none";
  EXPECT_EQ(std::vector<std::string>{"pay.example"}, dns.queries) << "one look-up per alias";
  EXPECT_TRUE(contains(text, "Would you like to send money to the following addresses?\n" + resolved +
                                 "              1.000000  pay.example\n" + resolved + "              2.000000  pay.example\n"));
  ASSERT_EQ(1u, engine->sent.size());
  EXPECT_EQ(resolved, engine->sent[0].destinations.at(1).address);

  // The defects end in different messages. A missing record is a failed look-up, a short address
  // or a foreign marker is an unreadable answer, and the unterminated record is read but yields an
  // empty address, which is refused afterwards.
  const struct {
    const char* alias;
    std::string error;
  } broken[] = {
      {"missing.example", "Error: Couldn't resolve alias: Failed to lookup DNS record, alias: missing.example"},
      {"short.example", "Error: Couldn't resolve alias: Failed to parse server response, alias: short.example"},
      {"other.example", "Error: Couldn't resolve alias: Failed to parse server response, alias: other.example"},
      {"open.example", "Error: Couldn't resolve alias: Address \"\" is invalid, alias: open.example"},
  };
  for (const auto& b : broken) EXPECT_TRUE(contains(command(std::string("transfer ") + b.alias + " 1"), b.error)) << b.alias;
  EXPECT_EQ(1u, engine->sent.size());

  // A refusal, and the end of input at the question, send nothing, say so
  // and fail the command.
  const std::string notSent = "Error: the payees were not confirmed; nothing was sent\n";
  type("n\n");
  EXPECT_TRUE(contains(command("transfer pay.example 1"), "y/n: " + notSent)) << out();
  type("n\n");
  EXPECT_FALSE(wallet->process_command({"transfer", "pay.example", "1"}));
  // The end of input comes last because nothing can be answered after it. The expected text has an
  // extra line end after the prompt, since no typed line supplied one.
  endInput();
  EXPECT_TRUE(contains(command("transfer pay.example 1"), "y/n: \n" + notSent)) << out();
  EXPECT_EQ(1u, engine->sent.size());
}

// Only a word that can be a host name is looked up as an alias; any other
// word that is no address of this network is refused without a query.
TEST_F(Commands, AWordThatIsNoAddressAndNoHostNameIsRefusedWithoutALookUp) {
  const std::string to = otherAddress();
  std::string mistyped = to;
  // Replacing the last character by another letter of the alphabet keeps the length and the look
  // of an address, so only decoding can tell that it is wrong.
  mistyped.back() = mistyped.back() == 'a' ? 'b' : 'a';
  cn::WalletAccount account;
  account.generate();
  const std::string otherNetwork =
      cn::accountAddressToString(currency.addressBase58Prefix() + 1, account.m_keys.m_account_address);
  // Creates a real integrated address and cuts it out of the command's output; 20 is the length of
  // the label "Integrated address: ". Its damaged copy below has one character changed in the
  // middle.
  const std::string integrated = [&] {
    const std::string text = command("create_integrated " + std::string(64, 'a'));
    const size_t at = text.find("Integrated address: ") + 20;
    return text.substr(at, text.find('\n', at) - at);
  }();
  std::string badIntegrated = integrated;
  badIntegrated[100] = badIntegrated[100] == 'a' ? 'b' : 'a';
  // The words cover damaged and foreign addresses as well as names that cannot be hosts: one with
  // "@", one with an underscore, one without a dot. The text must name the word and must not
  // mention an alias, so that a mistyped address is not reported as a failed look-up.
  for (const std::string& word : {mistyped, otherNetwork, to.substr(1), std::string("alice@pay.example"),
                                  std::string("pay_example.com"), std::string("nodot"), badIntegrated}) {
    const std::string text = command("transfer " + word + " 1");
    EXPECT_TRUE(contains(text, "Invalid address: " + word + "\n")) << word << ": " << text;
    EXPECT_FALSE(contains(text, "alias")) << word << ": " << text;
    EXPECT_FALSE(wallet->process_command({"transfer", word, "1"})) << word;
  }
  EXPECT_TRUE(dns.queries.empty()) << dns.queries.front();
  EXPECT_TRUE(engine->sent.empty());

  // A dotted name is still an alias.
  dns.records["pay.example"] = {"oa1:qova recipient_address=" + to + ";"};
  // This is the counter-check: a proper dotted name still leads to exactly one query, so the empty
  // query list above is not the result of look-ups being switched off.
  type("y\n");
  EXPECT_TRUE(wallet->process_command({"transfer", "pay.example", "1"}));
  EXPECT_EQ(std::vector<std::string>{"pay.example"}, dns.queries);
  ASSERT_EQ(1u, engine->sent.size());
  EXPECT_EQ(to, engine->sent[0].destinations.at(0).address);
}

TEST_F(Commands, IntegratedAddressesRoundTripThroughTransfer) {
  const std::string id = std::string(62, 'a') + "01";
  const std::string text = command("create_integrated " + id);
  const size_t at = text.find("Integrated address: ");
  ASSERT_NE(std::string::npos, at);
  // Takes the text between the 20-character label and the line end, so the later length check
  // counts the address alone.
  const std::string integrated = text.substr(at + 20, text.find('\n', at) - at - 20);
  ASSERT_EQ(187u, integrated.size());
  uint64_t tag = 0;
  std::string data;
  ASSERT_TRUE(common::base58DecodeAddress(integrated, tag, data));
  EXPECT_EQ(currency.addressBase58Prefix(), tag);
  // The decoded data begins with the payment ID as 64 hex characters, not as 32 raw bytes, so the
  // comparison is made on text.
  EXPECT_EQ(id, data.substr(0, 64));

  command("transfer " + integrated + " 3");
  ASSERT_EQ(1u, engine->sent.size());
  // The payee is the wallet's own address, because create_integrated combines the ID with it. The
  // ID has to reach the extra bytes although no "-p" was typed.
  EXPECT_EQ(engine->address(), engine->sent[0].destinations[0].address);
  crypto::Hash paymentId;
  ASSERT_TRUE(cn::findPaymentIdInExtra(
      cn::BinaryArray(engine->sent[0].extra.begin(), engine->sent[0].extra.end()), paymentId));
  EXPECT_EQ(id, common::podToHex(paymentId));

  // The three refused IDs have capital letters, only 62 digits, and a letter outside the hex
  // digits at the right length.
  for (const std::string& bad : {std::string(64, 'A'), std::string(62, 'a'), std::string(63, 'a') + "g"}) {
    EXPECT_EQ("Error: Invalid payment ID\n", command("create_integrated " + bad));
  }
  EXPECT_EQ("Error: Please enter a payment ID\n", command("create_integrated"));
}

TEST_F(Commands, AliasRecordParsing) {
  const size_t n = 99;
  const std::string address(n, 'Q');
  // The return value and the address are separate results: a record without a closing semicolon
  // parses, yet gives an empty address, so a caller must check both. The marker has to stand at
  // the start; the row that has it at the end fails. Text before the address field and after its
  // semicolon is ignored.
  const struct {
    std::string record;
    bool parsed;
    std::string address;
  } cases[] = {
      {"oa1:qova recipient_address=" + address + ";", true, address},
      {"oa1:qova tx_description=x; recipient_address=" + address + "; more", true, address},
      {"oa1:qova recipient_address=" + address.substr(1) + ";", false, ""},
      {"oa1:qova recipient_address=" + address, true, ""},
      {"oa1:qova recipient_address=", true, ""},
      {"recipient_address=" + address + "; oa1:qova", false, ""},
      {"oa1:qov", false, ""},
  };
  for (const auto& c : cases) {
    // A new string for each row keeps an address found earlier from hiding a row that should leave
    // it empty.
    std::string found;
    EXPECT_EQ(c.parsed, cn::parse_alias_record(c.record, found, n)) << c.record;
    EXPECT_EQ(c.address, found) << c.record;
  }
}

TEST_F(Commands, DepositArgumentsAreRangeCheckedFirst) {
  // A term is valid from 1 to 12 months, and the rows touch both edges from outside. The huge
  // month count times 22000 exceeds 2^64 by 4384, so a range check made on the product would see a
  // small number of blocks; the months must be compared before multiplying. The amount is in whole
  // coins, which is why "1.5" does not convert.
  const struct {
    const char* words;
    const char* error;
  } cases[] = {
      {"deposit 1", "Usage: deposit <months> <amount>"},
      {"deposit 0 5", "Deposit term is too small: 0 months; the shortest term is 1 month (22000 blocks)"},
      {"deposit -1 5", "Deposit term is too small: -1 months; the shortest term is 1 month (22000 blocks)"},
      {"deposit 13 5", "Deposit term is too big: 13 months; the longest term is 12 months (264000 blocks)"},
      {"deposit 838488366986798 5", "Deposit term is too big: 838488366986798 months"},  // * 22000 wraps to 0
      {"deposit 1 1.5", "Error: bad lexical cast: source type value could not be interpreted as target"},
      {"deposit x 5", "Error: bad lexical cast: source type value could not be interpreted as target"},
      {"deposit 1 0", "amount is wrong: 0, expected number from 1 to 21000000.000000"},
  };
  for (const auto& c : cases) {
    const std::string text = command(c.words);
    EXPECT_TRUE(contains(text, c.error)) << c.words << ": " << text;
  }
  EXPECT_TRUE(engine->createdDeposits.empty());
}

TEST_F(Commands, DepositIsConfirmedByTheFirstLetterOfTheAnswer) {
  // Leading blanks are skipped and "x" is taken as the answer. A wrong letter is not asked about
  // again: it prints the hint and declines the deposit.
  type("\n  x\n");
  std::string text = command("deposit 12 100");
  EXPECT_TRUE(contains(text, "Confirm deposit details:\n\tAmount: 100.000000\n\tMonths: 12\n\tInterest: 1.100000\n"));
  EXPECT_TRUE(contains(text, "Bad input, please enter either Y or N.\nDeposit is not being created.\n"));
  type("N\n");
  EXPECT_EQ(1u, countOf(command("deposit 1 100"), "Deposit is not being created."));
  EXPECT_TRUE(engine->createdDeposits.empty());

  // "yes" confirms, and its rest is not read as a command afterwards.
  type("  yes\nbalance\n");
  text = command("deposit 12 100");
  ASSERT_EQ(1u, engine->createdDeposits.size());
  // The typed values are converted for the engine: 12 months * 22000 blocks is 264000, and 100
  // coins are 100000000 units. Unlike a transfer in these tests, which uses a mix-in of 0, the
  // deposit asks for 5.
  EXPECT_EQ(264000u, engine->createdDeposits[0].term);
  EXPECT_EQ(100000000u, engine->createdDeposits[0].amount);
  EXPECT_EQ(1000u, engine->createdDeposits[0].fee);
  EXPECT_EQ(5u, engine->createdDeposits[0].mixIn);
  EXPECT_TRUE(contains(text, "Creating deposit...\n"));
  EXPECT_TRUE(contains(text, "Money successfully sent, transaction hash: "));
  EXPECT_TRUE(contains(text, "\n\tID: 0\n"));
  std::string next;
  // The next line read must be the whole word "balance". This proves that the rest of "yes" and
  // its line end were consumed with the answer and that nothing beyond that line was taken.
  ASSERT_EQ(common::ConsoleInput::Result::Line, input->readLine(next, std::atomic<bool>(false)));
  EXPECT_EQ("balance", next);
}

TEST_F(Commands, DepositListingsInfoAndWithdrawals) {
  // Three deposits cover the states: locked, unlocked, and one whose creating transaction is in no
  // block yet. The copies share their term and amount, so rows in the table differ only by state
  // and height.
  withEngine([&](FakeWallet& e) {
    cn::WalletTransactionRecord created = record(-1000000, 1000);
    cn::WalletTransactionRecord pending = record(-2000000, cn::console_text::kUnconfirmedHeight);
    e.transactions = {created, pending};
    cn::WalletDepositRecord locked;
    locked.creatingTransactionId = 0;
    locked.term = 22000;
    locked.amount = 1000000;
    locked.interest = 12;
    cn::WalletDepositRecord unlocked = locked;
    unlocked.locked = false;
    cn::WalletDepositRecord waiting = locked;
    waiting.creatingTransactionId = 1;
    e.deposits = {locked, unlocked, waiting};
  });

  const std::string table = command("list_deposits");
  const std::string header =
      "ID       | Amount               | Interest             | Unlock Height    | State     ";
  ASSERT_EQ(86u, header.size());
  // The first 88 characters are a line end, the 86 of the header and another line end; the 87
  // after them are the rule and its line end.
  EXPECT_EQ("\n" + header + "\n" + std::string(86, '=') + "\n", table.substr(0, 88 + 87));
  // The unlock height is the block of the creating transaction plus the term: 1000 + 22000 =
  // 23000. While that transaction is unconfirmed there is no block to count from, so "Please
  // wait." stands in both places.
  EXPECT_TRUE(contains(table, "0        | 1.000000             | 0.000012             | 23000            | Locked    \n"));
  EXPECT_TRUE(contains(table, "| Unlocked  \n"));
  EXPECT_TRUE(contains(table, "2        | 1.000000             | 0.000012             | Please wait.     | Locked"));

  EXPECT_TRUE(contains(command("deposit_info 2"), "Height:        Please wait.\nUnlock Height: Please wait.\n"));
  EXPECT_TRUE(contains(command("deposit_info 0"), "ID:            0\nAmount:        1.000000\nInterest:      0.000012\n"
                                                  "Height:        1000\nUnlock Height: 23000\nStatus:        Locked\n"));
  // Ids are positions starting at 0, so with three deposits the first unknown one is 3. Both
  // commands must refuse it with the same words, range included.
  EXPECT_EQ("Error: there is no deposit with id 3; the ids of this wallet run from 0 to 2\n", command("deposit_info 3"));
  EXPECT_EQ("Error: there is no deposit with id 3; the ids of this wallet run from 0 to 2\n", command("withdraw 3"));
  EXPECT_EQ("Usage: deposit_info <id>\n", command("deposit_info"));
  EXPECT_EQ("Error: failed to withdraw deposit: Deposit is locked\n", command("withdraw 0"));
  EXPECT_TRUE(contains(command("withdraw 1"), "Money successfully sent, transaction hash: "));
  // The withdrawal changes the state of the deposit in the engine at once, from unlocked to spent;
  // a later listing would show it that way.
  EXPECT_EQ("Spent", cn::deposit_state_text(engine->depositById(1)));
}

TEST_F(Commands, WithdrawOnAWalletWithoutDeposits) {
  // The two commands word the empty case differently: withdraw gives plain information, while
  // deposit_info reports the requested id as an error.
  EXPECT_EQ("No deposits have been made in this wallet.\n", command("withdraw 0"));
  EXPECT_EQ("Error: there is no deposit with id 0; this wallet has no deposits\n", command("deposit_info 0"));
}

TEST_F(Commands, ExportAndSaveKeysOnlyWhereAsked) {
  cn::AccountKeys keys;
  engine->accountKeys(keys);
  std::string mnemonic;
  // The expected words are computed from the 32 bytes of the spend key, independently of the
  // command that prints them.
  ASSERT_TRUE(seed_codec::keyToWords(keys.m_spend_secret_key.data, 32, mnemonic, "English"));
  const std::string spend = common::podToHex(keys.m_spend_secret_key);
  const std::string view = common::podToHex(keys.m_view_secret_key);

  const std::string exported = command("export_keys anything");
  EXPECT_TRUE(contains(exported, "Private spend key: " + spend + "\nPrivate view key: " + view + "\n"));
  EXPECT_TRUE(contains(exported, "Mnemonic seed: " + mnemonic + "\n\n"));

  // An extra word is ignored when the keys are only displayed but refused here, where the command
  // would write a file.
  EXPECT_EQ("Usage: \"export_keys\"\n", command("save_keys now"));
  const std::string saved = command("save_keys");
  // The backup is named after the wallet file without its extension, so "w.wallet" leads to
  // "w_morvantis_backup.txt" in the same folder.
  const std::string cut = folder.path("w");
  EXPECT_TRUE(contains(saved, "is located as \"" + cut + "_morvantis_backup.txt\"."));
  const std::string backup = readFile(cut + "_morvantis_backup.txt");
  EXPECT_EQ("\t\tMorvantis Keys Backup\n\nWallet file name: " + cut + "\nPrivate spend key: " + spend +
                "\nPrivate view key: " + view + "\nMnemonic seed: " + mnemonic + "\n",
            backup);
  struct stat info;
  ASSERT_EQ(0, ::stat((cut + "_morvantis_backup.txt").c_str(), &info));
  // The file holds private keys in plain text, so only its owner may read or write it; the mask
  // drops the file-type bits from the comparison.
  EXPECT_EQ(0600u, info.st_mode & 0777);
  command("save");
  EXPECT_TRUE(folder.exists("w.wallet")) << "saves still go to the wallet file";

  // A wallet of two unrelated keys has no seed.
  withEngine([](FakeWallet& e) { e.keys.m_view_secret_key.data[0] ^= 1; });
  EXPECT_FALSE(contains(command("export_keys"), "Mnemonic seed"));
}

TEST_F(Commands, AKeyBackupThatCannotBeWrittenIsAFailure) {
  // A directory under the backup's name makes the write fail, and the message has to carry the
  // system's own reason.
  std::filesystem::create_directory(folder.path("w_morvantis_backup.txt"));
  EXPECT_EQ("Error: failed to save the wallet keys to \"" + folder.path("w") +
                "_morvantis_backup.txt\": Is a directory\n",
            command("save_keys"));
}

TEST_F(Commands, ReserveProofsGoToTheirFile) {
  withEngine([](FakeWallet& e) { e.actual = 5000000; });
  EXPECT_EQ("signature file saved to: reserve_proof_all_qova.txt\n", command("balance_proof all"));
  // The file is opened by its bare name, which works because SetUp moved the working directory to
  // the test's folder.
  EXPECT_EQ("ReserveProofV15000000/", readFile("reserve_proof_all_qova.txt"));
  command("balance_proof 1.5 \"two words\"");
  // The file name repeats the amount as typed, 1.5, while the content has it in units, 1500000.
  // The quoted words arrive as one message.
  EXPECT_EQ("ReserveProofV11500000/two words", readFile("reserve_proof_1.5_qova.txt"));
  // Only the lower-case "all" is the keyword; "ALL" is treated as an amount and fails as one. The
  // next check asks for 6 coins from a wallet that holds 5.
  EXPECT_EQ("Error: amount is wrong: ALL\n", command("balance_proof ALL"));
  EXPECT_EQ("Error: Not enough balance for the requested minimum reserve amount\n", command("balance_proof 6"));
  EXPECT_EQ("Error: Usage: get_reserve_proof (all|<amount>) [<message>]\n", command("balance_proof"));
}

TEST_F(Commands, TransactionProofsNeedTheTransactionsKey) {
  const std::string to = otherAddress();
  // A real transfer comes first so that the wallet holds a transaction with a stored secret key,
  // which the proof can use without being given one.
  command("transfer " + to + " 1");
  cn::WalletTransactionRecord sent;
  ASSERT_TRUE(engine->transactionAt(0, sent));
  const std::string hash = common::podToHex(sent.hash);
  const std::string key = common::podToHex(*sent.secretKey);

  EXPECT_TRUE(contains(command("get_tx_proof " + hash + " " + to), "Signature: ProofV1"));
  // Supplying the key the wallet already has is accepted; only a different one, as in the table
  // below, is a conflict.
  EXPECT_TRUE(contains(command("get_tx_proof " + hash + " " + to + " " + key), "Signature: ProofV1"));
  // This key has the right length and digits, so it passes parsing and reaches the comparison with
  // the stored key.
  const std::string otherKey = std::string(63, '0') + "1";
  const std::string unknown = std::string(64, 'c');
  const struct {
    std::string args;
    std::string error;
  } cases[] = {
      {hash.substr(1) + " " + to, "Error: Failed to parse txid"},
      {hash + " nowhere", "Error: Failed to parse address nowhere"},
      {hash + " " + to + " 12", "Error: failed to parse tx_key"},
      {hash + " " + to + " " + otherKey, "Error: Tx secret key was found for the given txid, but you've also provided"},
      {unknown + " " + to, "Error: Tx secret key wasn't found in the wallet file."},
      {hash, "Error: Usage: get_tx_proof <txid> <dest_address> [<txkey>]"},
  };
  for (const auto& c : cases) EXPECT_TRUE(contains(command("get_tx_proof " + c.args), c.error)) << c.args;
  // For a transaction the wallet does not know, the key from the command line is enough. The table
  // has the same request without a key, and it fails.
  EXPECT_TRUE(contains(command("get_tx_proof " + unknown + " " + to + " " + otherKey), "Signature: ProofV1"));
  engine->txProofFails = true;
  EXPECT_EQ("Error: failed to make the transaction proof\n", command("get_tx_proof " + hash + " " + to));
}

TEST_F(Commands, SignedMessagesVerifyOnlyForTheirMessageAndAddress) {
  const std::string signed_ = command("sign_message \"pay me\"");
  ASSERT_EQ(0u, signed_.find("Sig"));
  // The line end printed after the signature is dropped, which leaves the three letters of the
  // prefix and 88 more characters.
  const std::string signature = signed_.substr(0, signed_.size() - 1);
  EXPECT_EQ(91u, signature.size());
  const std::string own = engine->address();
  EXPECT_EQ("Valid\n", command("verify_signature \"pay me\" " + own + " " + signature));
  EXPECT_EQ("Invalid\n", command("verify_signature \"pay you\" " + own + " " + signature));
  EXPECT_EQ("Invalid\n", command("verify_signature \"pay me\" " + otherAddress() + " " + signature));
  // Text that is no address counts as a signature that does not match, just like a truncated
  // signature. Only a wrong prefix, which is case-sensitive, or missing words are reported as
  // errors.
  EXPECT_EQ("Invalid\n", command("verify_signature \"pay me\" notanaddress " + signature));
  EXPECT_EQ("Invalid\n", command("verify_signature \"pay me\" " + own + " Sig123"));
  EXPECT_EQ("Error: Invalid signature prefix\n", command("verify_signature \"pay me\" " + own + " sig" + signature.substr(3)));
  EXPECT_EQ("Error: Use: verify_signature <message> <address> <signature>\n", command("verify_signature a b"));
  EXPECT_EQ("Error: Use: sign_message <message>\n", command("sign_message"));
}

TEST_F(Commands, OptimizationRoundsFollowTheOutputCount) {
  // A round needs 100 outputs, so the number of rounds is the count divided by 100 and rounded
  // down: 99 gives 0 and 250 gives 2.
  withEngine([](FakeWallet& e) { e.outputs.resize(99); });
  EXPECT_EQ("Total outputs: 99\nTotal optimization rounds: 0\n", command("optimize_all"));
  EXPECT_TRUE(engine->sent.empty());

  withEngine([](FakeWallet& e) { e.outputs.resize(250); });
  const std::string text = command("optimize_all");
  EXPECT_TRUE(contains(text, "Total optimization rounds: 2\n1. Optimization transaction successfully sent"));
  EXPECT_TRUE(contains(text, "\n2. Optimization transaction successfully sent"));
  ASSERT_EQ(2u, engine->sent.size());
  // An optimisation pays nobody: it is a send without destinations that still carries the minimum
  // fee of 1000.
  EXPECT_TRUE(engine->sent[0].destinations.empty());
  EXPECT_EQ(1000u, engine->sent[0].fee);

  const std::string one = command("optimize");
  EXPECT_LT(one.find("Money successfully sent, transaction "), one.find("Transaction secret key "));

  engine->sendResult = makeWalletErrorCode(WalletError::InsufficientFunds);
  EXPECT_EQ("Total outputs: 250\nTotal optimization rounds: 2\nError: Insufficient funds\n", command("optimize_all"));
}

// What a command given on the program's command line makes of its status:
// every handler that printed an error, or did not do what it was asked,
// fails; one that did its work succeeds.
TEST_F(Commands, EveryCommandThatFailsSaysSoToItsCaller) {
  // The deposit is locked so that withdrawing it must fail, and 120 outputs give optimize_all one
  // round that can succeed.
  holdDepositAndOutputs(true, 120);
  const std::string id(64, 'a');
  const std::string address = otherAddress();
  const std::string own = engine->address();
  // Made before the table because several rows need a genuine signature of "hello" by this wallet.
  const std::string signed_ = command("sign_message hello");
  const std::string signature = signed_.substr(0, signed_.size() - 1);
  // The rows run in order on one wallet, so what an earlier row does is still in force for the
  // later ones: a deposit that was confirmed stays, and so does the log level. A new row must not
  // disturb those after it.
  const struct {
    std::string line;
    std::string typed;  // the answer to a question the command asks
    bool succeeds;
  } cases[] = {
      {"create_integrated", "", false},
      {"create_integrated " + id.substr(1), "", false},
      {"create_integrated " + id, "", true},
      {"sign_message", "", false},
      {"sign_message hello", "", true},
      {"verify_signature hello " + address, "", false},
      {"verify_signature hello " + address + " Xig", "", false},
      {"verify_signature hello " + own + " " + signature, "", true},
      {"verify_signature other " + own + " " + signature, "", false},  // prints "Invalid"
      {"verify_signature hello " + address + " " + signature, "", false},
      {"payments", "", false},
      {"payments xyz", "", false},
      {"payments " + id, "", true},
      {"get_tx_proof " + id, "", false},
      {"get_tx_proof " + id + " " + address, "", false},
      {"set_log", "", false},
      {"set_log 6", "", false},
      {"set_log x", "", false},
      {"set_log 5", "", true},
      {"balance_proof", "", false},
      {"balance_proof lots", "", false},
      {"save_keys now", "", false},
      {"save_keys", "", true},
      {"deposit 1", "", false},
      {"deposit 1 1.5", "", false},
      {"deposit 0 5", "", false},
      {"deposit 1 0", "", false},
      {"deposit 1 5", "n\n", false},
      {"deposit 1 5", "y\n", true},
      {"withdraw", "", false},
      {"withdraw 7", "", false},
      {"withdraw 0", "", false},
      {"deposit_info", "", false},
      {"deposit_info 7", "", false},
      {"deposit_info 0", "", true},
      {"transfer " + address, "", false},
      {"transfer " + address + " 1", "", true},
      {"optimize", "", true},
      {"optimize_all", "", true},
      {"balance", "", true},
      {"list_deposits", "", true},
      {"bc_height", "", true},
      {"save", "", true},
      {"frobnicate", "", false},
      {"deposit 1 5", "", false},  // the input ends at the question
  };
  for (const auto& c : cases) {
    output.clear();
    if (!c.typed.empty()) type(c.typed);
    // Only the last row runs with the input ended. It is found by its position, so new rows belong
    // before it; a row placed after it would take over the ended input.
    if (&c == &cases[sizeof(cases) / sizeof(cases[0]) - 1]) endInput();
    EXPECT_EQ(c.succeeds, wallet->process_command(common::ConsoleHandler::splitCommandLine(c.line)))
        << c.line << " / " << c.typed << ": " << out();
  }

  // Failures of the engine and of the store.
  newInput();
  createWallet("again");
  engine->reserveProofError = "Zero balance";
  EXPECT_FALSE(wallet->process_command({"balance_proof", "all"}));
  engine->sendResult = makeWalletErrorCode(WalletError::InsufficientFunds);
  EXPECT_FALSE(wallet->process_command({"optimize"}));
  // With 100 outputs there is one round, so the command reaches the failing send; with fewer it
  // would have nothing to send.
  withEngine([](FakeWallet& e) { e.outputs.resize(100); });
  EXPECT_FALSE(wallet->process_command({"optimize_all"}));
  // The send error is cleared first, so the failed save can only come from the directory put in
  // the file's place.
  engine->sendResult = std::error_code();
  std::filesystem::remove(folder.path("again.wallet"));
  std::filesystem::create_directory(folder.path("again.wallet"));
  EXPECT_FALSE(wallet->process_command({"save"}));
}

TEST_F(Commands, IncomingTransactionsArePrintedAsTheyArrive) {
  // The three calls cover a confirmed receipt, an unconfirmed one of zero, and a loss. Zero counts
  // as received, and a negative amount is printed as spent without its sign.
  engine->receive(1500000, 7);
  engine->receive(0, cn::console_text::kUnconfirmedHeight);
  engine->receive(-250000, 8);
  const std::string text = out();
  EXPECT_TRUE(contains(text, "Height 7, transaction "));
  // The progress text ends in a carriage return instead of a line end, so the next output
  // overwrites it on a terminal. For the unconfirmed transaction it shows the top height, 100 of
  // 100, and not the marker value.
  EXPECT_TRUE(contains(text, ", received 1.500000\nHeight 7 of 100\r"));
  EXPECT_TRUE(contains(text, "Unconfirmed transaction "));
  EXPECT_TRUE(contains(text, ", received 0.000000\nHeight 100 of 100\r"));
  EXPECT_TRUE(contains(text, ", spent 0.250000\n"));
}

TEST_F(Commands, SaveAndResetWaitForTheEngine) {
  EXPECT_EQ("Wallet data saved\n", command("save"));
  engine->nextSaveResult = makeWalletErrorCode(WalletError::InternalError);
  // The command passes on the engine's own message, and the full comparison shows that "Wallet
  // data saved" is not printed as well.
  EXPECT_EQ("Error: Internal error occurred\n", command("save"));

  const std::string text = command("reset");
  // Checks that the reset reached the engine exactly once, since the success message alone would
  // not prove it.
  EXPECT_EQ(1, engine->resetCount);
  EXPECT_TRUE(contains(text, "Reset completed successfully.\n"));
}

}  // namespace
}  // namespace console_test
