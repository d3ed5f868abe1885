// The wallet program as a process: its options and exit statuses, the start
// menu and commands through pipes, the log file (which never sees a secret),
// password entry and Ctrl-C on a pseudo-terminal, transfers given on the
// command line, keys no one may own, and console lines over 64 KiB.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.h"
#include "common/string_tools.h"
#include "fake_daemon.h"
#include "old_keys_fixture.h"
#include "test_files.h"
#include "transactions/account.h"

namespace console_test {
namespace {

// One JSON POST on a connection of its own; the whole answer, headers too.
std::string postToLoopback(uint16_t port, const std::string& path, const std::string& body) {
  // A failure at any step gives an empty or shortened answer, not a test failure, so it is the
  // caller's search for the expected text that fails.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    // "Connection: close" asks the server to end the connection after its answer, which is how the
    // loop below learns that it has everything. Content-Length counts the bytes of the body alone.
    const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    // MSG_NOSIGNAL turns a closed peer into an error from send; a SIGPIPE would end the test
    // program. A request sent only in part is not waited on, and the answer stays empty.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
      char buffer[4096];
      // recv gives 0 at the end of the stream and -1 on an error; both end the loop and keep what
      // has arrived so far.
      for (ssize_t got; (got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;) answer.append(buffer, size_t(got));
    }
  }
  ::close(fd);
  return answer;
}

// The search restarts one character after each hit, so overlapping matches count too: "aa" is
// found twice in "aaa". The part should not be empty, as that matches at each position,
// text.size() + 1 times in all.
size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Gives each test a new folder and a fake daemon, and builds the options its child processes run
// with. A test keeps its children as local objects, so they are gone before the folder and the
// daemon they use are destroyed.
class WalletProgram : public ::testing::Test {
 protected:
  WalletProgram() {
    // The default answer names no fee address; the test with a fee-charging node replaces it.
    daemon.answer("/feeaddress", node_test::Answer{cn::HttpStatus::status200, R"({"fee_address":"","status":"OK"})"});
  }

  // The program as if installed in the test's folder: its log file lands there.
  ChildProcess::Options options(std::vector<std::string> args, ChildProcess::Mode mode = ChildProcess::Mode::Pipes,
                                const char* program = QOVA_WALLET_TEST_PROGRAM) {
    ChildProcess::Options o;
    o.program = program;
    o.argv0 = folder.path("morvantisvwallet");
    // The daemon options go in front of the test's own, so that a command at the end, such as
    // "transfer" with its address and amount, stays last and in one piece. The port is asked of
    // the daemon, not fixed.
    args.insert(args.begin(), {"--daemon-address", "127.0.0.1:" + std::to_string(daemon.port()), "--testnet"});
    o.args = args;
    // The folder is the working directory too, so a bare name such as "alice" means a file inside
    // it.
    o.directory = folder.path();
    o.mode = mode;
    return o;
  }

  // The log beside a wallet file: "alice.wallet" logs to "alice.log".
  std::string logFile(const std::string& wallet) const { return readFile(folder.path(wallet + ".log")); }

  TempFolder folder;
  node_test::FakeDaemon daemon;
};

// These cases run QOVA_WALLET_PROGRAM in place of the default test program. Nothing is typed in
// any of them, so each process has to end by itself.
TEST_F(WalletProgram, InformationAndOptionErrorsAndTheirStatus) {
  ChildProcess version(options({"--version"}, ChildProcess::Mode::Pipes, QOVA_WALLET_PROGRAM));
  EXPECT_EQ(0, version.waitForExit());
  // Only the first 43 characters, up to and including "-g", are compared; what follows is left
  // open.
  EXPECT_EQ("MorvantisV Wallet v1.0.9.MorvantisV(1.0.9-g", version.out.substr(0, 43));
  EXPECT_EQ(1u, std::count(version.out.begin(), version.out.end(), '\n'));
  EXPECT_FALSE(folder.exists("morvantisvwallet.log")) << "logging starts after the options";

  // With both options given, --version must not keep the help from being printed.
  ChildProcess help(options({"--version", "--help"}, ChildProcess::Mode::Pipes, QOVA_WALLET_PROGRAM));
  EXPECT_EQ(0, help.waitForExit());
  EXPECT_NE(std::string::npos, help.out.find("Usage: morvantisvwallet [--wallet-file=<file>|--generate-new-wallet"));
  EXPECT_NE(std::string::npos, help.out.find("--rpc-bind-port"));
  EXPECT_NE(std::string::npos, help.out.find("  \t\tMorvantis Velorum Wallet Menu"));

  // 70000 is above 65535, the highest port 16 bits can hold, so the options must not parse. The
  // message has to start the error stream, at position 0, and the list of options comes after it.
  ChildProcess badPort(options({"--daemon-port", "70000"}, ChildProcess::Mode::Pipes, QOVA_WALLET_PROGRAM));
  EXPECT_EQ(1, badPort.waitForExit());
  EXPECT_EQ(0u, badPort.err.find("Failed to parse arguments: "));
  EXPECT_NE(std::string::npos, badPort.err.find("Wallet options:"));

  // With an RPC port but no wallet file the program does not fall back on the start menu: it says
  // what is missing and ends with status 1.
  ChildProcess rpc(options({"--rpc-bind-port", "0"}, ChildProcess::Mode::Pipes, QOVA_WALLET_PROGRAM));
  EXPECT_EQ(1, rpc.waitForExit());
  EXPECT_NE(std::string::npos, rpc.out.find("Wallet file not set.")) << rpc.out;
}

TEST_F(WalletProgram, TheRpcPortServesTheWalletUntilCtrlCThenStoresIt) {
  ChildProcess create(options({}));
  // "g" chooses a new wallet in the start menu; its name and password follow. This process must
  // have ended before the server starts, because a wallet file open in one process is refused to
  // another.
  create.write("g\nalice\nsecret\nexit\n");
  ASSERT_EQ(0, create.waitForExit()) << create.out;

  ChildProcess server(options({"--wallet-file", "alice", "--password", "secret", "--rpc-bind-port", "0"}));
  const std::string marker = "listening on 127.0.0.1:";
  // Port 0 lets the system pick a free port, so the real one has to be read from the line that
  // announces it. stoul stops at the first character that is no digit, so the rest of the output
  // does no harm.
  ASSERT_TRUE(server.waitForOutput(marker)) << server.out;
  const uint16_t port = uint16_t(std::stoul(server.out.substr(server.out.find(marker) + marker.size())));
  const std::string answer =
      postToLoopback(port, "/json_rpc", R"({"jsonrpc":"2.0","id":7,"method":"getbalance","params":{}})");
  // A new wallet holds nothing, and the answer carries the id of its request, as JSON-RPC asks.
  EXPECT_NE(std::string::npos, answer.find("\"available_balance\":0")) << answer;
  EXPECT_NE(std::string::npos, answer.find("\"id\":7")) << answer;

  // Sent only once the request has been answered. In this mode SIGINT is the ordinary way to stop,
  // so the status is 0 and not that of a killed process.
  server.signal(SIGINT);
  EXPECT_EQ(0, server.waitForExit()) << server.out;
  EXPECT_TRUE(folder.exists("alice.wallet"));
  EXPECT_NE(std::string::npos, server.out.find("Wallet RPC server listening")) << server.out;
}

TEST_F(WalletProgram, EachWalletLogsBesideItsFileAndNothingIsLoggedBeforeOneIsChosen) {
  ChildProcess::Options o = options({});
  // With HOME inside the test's folder, a log written to a data folder in the user's home would
  // show up in names() as well.
  o.environment = {"HOME=" + folder.path()};
  ChildProcess leaves(o);
  leaves.write("e\n");
  EXPECT_EQ(0, leaves.waitForExit());
  EXPECT_NE(std::string::npos, leaves.out.find("MorvantisV Wallet v")) << "the console has the lines";
  EXPECT_EQ(folder.names(), std::vector<std::string>{}) << "no log beside the program or in the data folder";

  // Two wallets started from one program: two logs, each beside its file.
  for (const char* name : {"one", "two"}) {
    // Each wallet gets a folder of its own, made beforehand: "one/w" should log to "one/w.log" and
    // "two/w" to "two/w.log".
    std::filesystem::create_directory(folder.path(name));
    ChildProcess create(options({"--generate-new-wallet", std::string(name) + "/w", "--password", "p"}));
    create.write("exit\n");
    ASSERT_EQ(0, create.waitForExit()) << create.out;
  }
  // Still just the two folders at the top, so neither run left a log beside the program.
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"one", "two"}));
  for (const char* name : {"one", "two"}) {
    // From when the wallet is made: the lines before it went to the console.
    const std::string log = logFile(std::string(name) + "/w");
    EXPECT_EQ(std::string::npos, log.find("MorvantisV Wallet v")) << name;
    // One "Wallet closed" means that the log holds one run. Two would mean the wallets shared a
    // log, and none that the end of the run was not logged.
    size_t closed = 0;
    for (size_t at = log.find("Wallet closed"); at != std::string::npos; at = log.find("Wallet closed", at + 1)) ++closed;
    EXPECT_EQ(1u, closed) << "only its own run: " << log;
  }
}

// One process holds alice.wallet while five others try to reach it in turn; the file's bytes and
// the folder's names must come out unchanged.
TEST_F(WalletProgram, AWalletFileOpenInAnotherProcessIsRefusedAndLeftAsItIs) {
  ChildProcess create(options({"--generate-new-wallet", "alice", "--password", "secret"}));
  create.write("exit\n");
  ASSERT_EQ(0, create.waitForExit());
  const std::string stored = readFile(folder.path("alice.wallet"));

  ChildProcess holder(options({"--wallet-file", "alice", "--password", "secret"}));
  // The holder has to report the open wallet before the others start, or one of them could claim
  // the file first.
  ASSERT_TRUE(holder.waitForOutput("Opened wallet: ")) << holder.out;
  // Listed while the holder runs, so files it keeps beside the wallet are expected, and a refused
  // process may add none.
  const std::vector<std::string> names = folder.names();
  const std::string line = "alice.wallet is open in another process\n";
  // Every way in names the same wallet file: the console and RPC modes by
  // either name, a new wallet of that name, the start menu's open and import.
  const struct {
    std::vector<std::string> args;
    std::string typed;
  } cases[] = {
      {{"--wallet-file", "alice", "--password", "secret"}, ""},
      {{"--wallet-file", "alice.wallet", "--password", "secret", "--rpc-bind-port", "0"}, ""},
      {{"--generate-new-wallet", "alice", "--password", "other"}, ""},
      {{}, "o\nalice.wallet\nsecret\n"},
      {{}, "i\nalice\n"},
  };
  for (const auto& c : cases) {
    ChildProcess second(options(c.args));
    second.write(c.typed);
    // With its input at an end, a process that wrongly went on to a prompt would not wait there
    // forever.
    second.closeInput();
    EXPECT_EQ(1, second.waitForExit()) << c.typed << second.out;
    // When the options name the wallet, the refusal comes before any other output. In the other
    // cases the menu has already been used, so the line is only searched for in the error stream.
    if (c.typed.empty()) {
      EXPECT_EQ(line, second.err) << "one line and nothing else";
      EXPECT_EQ("", second.out);
    } else {
      EXPECT_NE(std::string::npos, second.err.find(line)) << second.err;
    }
  }
  EXPECT_EQ(stored, readFile(folder.path("alice.wallet")));
  EXPECT_EQ(names, folder.names());

  // The holder goes on; once it ends, the next process opens the file. A
  // killed holder blocks nothing either.
  holder.write("address\nexit\n");
  EXPECT_EQ(0, holder.waitForExit()) << holder.out;
  ChildProcess next(options({"--wallet-file", "alice", "--password", "secret"}));
  ASSERT_TRUE(next.waitForOutput("Opened wallet: ")) << next.out << next.err;
  // SIGKILL cannot be caught, so no clean-up code runs in that process; the claim has to vanish
  // with it. The status is given as 128 plus the signal's number, here 128 + 9 = 137.
  next.signal(SIGKILL);
  EXPECT_EQ(128 + SIGKILL, next.waitForExit());
  ChildProcess after(options({"--wallet-file", "alice", "--password", "secret"}));
  after.write("exit\n");
  EXPECT_EQ(0, after.waitForExit()) << after.out << after.err;
}

// During a conversion old.keys and old.wallet belong to one claim: a second process giving either
// "old" or "old.keys" is refused with a line that names old.wallet.
TEST_F(WalletProgram, AnOldKeysFileBeingConvertedIsHeldToo) {
  cn::WalletAccount account;
  account.generate();
  {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the program reads it.
    std::ofstream(folder.path("old.keys"), std::ios::binary) << oldKeysFile(account, "pw");
  }
  // The real engine: the conversion's wallet file is what it stores.
  ChildProcess holder(options({"--wallet-file", "old", "--password", "pw"}, ChildProcess::Mode::Pipes,
                              QOVA_WALLET_PROGRAM));
  ASSERT_TRUE(holder.waitForOutput("Opened wallet: ")) << holder.out << holder.err;
  const std::string stored = readFile(folder.path("old.wallet"));
  for (const char* name : {"old", "old.keys"}) {
    ChildProcess second(options({"--wallet-file", name, "--password", "pw"}));
    second.closeInput();
    EXPECT_EQ(1, second.waitForExit());
    EXPECT_EQ("old.wallet is open in another process\n", second.err);
  }
  EXPECT_EQ(stored, readFile(folder.path("old.wallet")));
  holder.write("exit\n");
  EXPECT_EQ(0, holder.waitForExit());
}

TEST_F(WalletProgram, CreateUseAndReopenThroughPipesWithoutSecretsInTheLog) {
  ChildProcess create(options({}));
  create.write("g\nalice\nsecret\nbalance\nexport_keys\n");
  // The seed is the sign that export_keys has run; only then is "exit" typed.
  ASSERT_TRUE(create.waitForOutput("Mnemonic seed: "));
  create.write("exit\n");
  ASSERT_EQ(0, create.waitForExit()) << create.out << create.err;
  EXPECT_NE(std::string::npos, create.out.find("Wallet closed"));

  const size_t at = create.out.find("Private spend key: ");
  ASSERT_NE(std::string::npos, at);
  // "Private spend key: " is 19 characters long, and a key of 32 bytes is 64 hexadecimal digits,
  // so the key is the 64 characters from at + 19.
  const std::string spendKey = create.out.substr(at + 19, 64);
  const std::string log = logFile("alice");
  // The log must hold the balance and the closing line. Otherwise an empty or missing log would
  // also pass the two checks that no secret is in it.
  EXPECT_NE(std::string::npos, log.find("available balance: 0.000000"));
  EXPECT_NE(std::string::npos, log.find("Wallet closed"));
  EXPECT_EQ(std::string::npos, log.find(spendKey)) << "a secret key reached the log file";
  EXPECT_EQ(std::string::npos, log.find("Mnemonic")) << "the seed reached the log file";
  EXPECT_TRUE(folder.exists("alice.wallet"));
  EXPECT_TRUE(folder.exists("alice.address"));

  // Reopened with the password on the command line and a command to run first.
  ChildProcess reopen(options({"--wallet-file", "alice", "--password", "secret", "address"}));
  reopen.write("exit\n");
  ASSERT_EQ(0, reopen.waitForExit());
  EXPECT_NE(std::string::npos, reopen.out.find("can be read by other users of this machine"));
  const std::string address = readFile(folder.path("alice.address"));
  EXPECT_NE(std::string::npos, reopen.out.find("Opened wallet: " + address + "\n"));
  // The address stands in the "Opened wallet: " line and must come again as the output of the
  // command. The label is 15 characters long, so a search from 20 past its start begins inside the
  // first copy and can only match a later one.
  EXPECT_NE(std::string::npos, reopen.out.find(address + "\n", reopen.out.find("Opened wallet: ") + 20))
      << "the command given with the options ran";
}

TEST_F(WalletProgram, StartUpFailuresAndTheUsersExitHaveTheirStatus) {
  const struct {
    std::vector<std::string> args;
    std::string typed;
    int status;
    const char* line;  // in the output, when not empty
  } cases[] = {
      {{}, "", 0, ""},                         // end of input at the menu
      {{}, "e\n", 0, ""},                      // the menu's exit
      {{}, "o\nnobody\npw\n", 1, "Failed to initialize wallet"},
      {{"--generate-new-wallet", "bob"}, "", 0, ""},  // end of input at the password
  };
  for (const auto& c : cases) {
    ChildProcess child(options(c.args));
    child.write(c.typed);
    // In the cases with nothing typed, this end of input is itself the thing under test.
    child.closeInput();
    EXPECT_EQ(c.status, child.waitForExit()) << c.typed << child.out;
    if (*c.line != '\0') {
      EXPECT_NE(std::string::npos, child.out.find(c.line)) << c.typed;
    }
    // Leaving by choice or by the end of input is no failure, so status 0 must not come with the
    // failure line.
    if (c.status == 0) {
      EXPECT_EQ(std::string::npos, child.out.find("Failed to initialize wallet")) << c.typed;
    }
  }
  // The end of input at bob's password prompt must not leave a wallet behind.
  EXPECT_FALSE(folder.exists("bob.wallet"));

  ChildProcess create(options({"--generate-new-wallet", "carol", "--password", "right"}));
  create.write("exit\n");
  ASSERT_EQ(0, create.waitForExit());
  // The input stays open here, yet the program has to end: a wrong password given as an option is
  // not asked for again.
  ChildProcess wrong(options({"--wallet-file", "carol", "--password", "wrong"}));
  EXPECT_EQ(1, wrong.waitForExit());
  EXPECT_NE(std::string::npos, wrong.out.find("check password"));
  EXPECT_NE(std::string::npos, wrong.out.find("Failed to initialize wallet"));
}

TEST_F(WalletProgram, ATransfersSecretKeyIsShownButNeverLogged) {
  ChildProcess create(options({"--generate-new-wallet", "dave", "--password", "p"}));
  create.write("exit\n");
  ASSERT_EQ(0, create.waitForExit());
  // The address file gives a valid address to pay, so the wallet pays itself.
  const std::string own = readFile(folder.path("dave.address"));

  ChildProcess send(options({"--wallet-file", "dave", "--password", "p"}));
  send.write("transfer " + own + " 1\nexit\n");
  ASSERT_EQ(0, send.waitForExit());
  const size_t at = send.out.find("Transaction secret key ");
  ASSERT_NE(std::string::npos, at) << send.out;
  // "Transaction secret key " is 23 characters long, and the key after it is 64 hexadecimal
  // digits.
  const std::string key = send.out.substr(at + 23, 64);
  // The log must report the transfer; without that, the missing key would prove nothing.
  EXPECT_NE(std::string::npos, logFile("dave").find("Money successfully sent, transaction hash: "));
  EXPECT_EQ(std::string::npos, logFile("dave").find(key));
}

TEST_F(WalletProgram, PasswordEntryOnATerminalIsHiddenAndRestored) {
  ChildProcess child(options({"--generate-new-wallet", "erin"}, ChildProcess::Mode::Terminal));
  ASSERT_TRUE(child.waitForOutput("password: "));
  child.write("sx");
  // Two stars before Enter is pressed show that characters are masked as they are typed.
  ASSERT_TRUE(child.waitForOutput("password: **"));
  // Both erase codes are tried: 0x7f removes the x, "ecret" follows the s, 0x08 removes the last
  // t, which is typed again, and \r is Enter. What is typed goes from "sx" to "s", "secret",
  // "secre" and "secret". The literal is split because the e and c would otherwise be read as more
  // digits of \x7f.
  child.write("\x7f" "ecret\x08t\r");
  ASSERT_TRUE(child.waitForOutput("Congratulations, your wallet has been created!")) << child.out;
  // An erased character is drawn over as back, blank, back. So the line has two stars, one erased,
  // five for "ecret", one erased, and one for the final t.
  EXPECT_NE(std::string::npos, child.out.find("password: **\b \b*****\b \b*\r\n"));
  EXPECT_EQ(std::string::npos, child.out.find("secret")) << "the password was echoed";
  child.write("exit\n");
  ASSERT_EQ(0, child.waitForExit());

  // Read after the child has ended, so these are the modes it left behind: echo and line-by-line
  // input have to be on again.
  termios modes;
  ASSERT_TRUE(child.terminalModes(modes));
  EXPECT_TRUE(modes.c_lflag & ECHO);
  EXPECT_TRUE(modes.c_lflag & ICANON);

  // The password typed was "secret": it opens the wallet.
  ChildProcess open(options({"--wallet-file", "erin", "--password", "secret"}));
  open.write("exit\n");
  EXPECT_EQ(0, open.waitForExit()) << open.out;
}

TEST_F(WalletProgram, CtrlCAtThePasswordLeavesTheTerminalAsItWas) {
  ChildProcess child(options({"--generate-new-wallet", "frank"}, ChildProcess::Mode::Terminal));
  ASSERT_TRUE(child.waitForOutput("password: "));
  child.write("abc");
  // The stars show that hidden entry is under way, so Ctrl-C comes while the terminal's modes are
  // changed.
  ASSERT_TRUE(child.waitForOutput("***"));
  child.write("\x03");  // Ctrl-C, as the terminal sends it
  // Ctrl-C at the password is the user leaving, not a failure: the status is 0 and no wallet is
  // made.
  EXPECT_EQ(0, child.waitForExit()) << child.out;
  termios modes;
  ASSERT_TRUE(child.terminalModes(modes));
  EXPECT_TRUE(modes.c_lflag & ECHO);
  EXPECT_TRUE(modes.c_lflag & ICANON);
  EXPECT_FALSE(folder.exists("frank.wallet"));
}

TEST_F(WalletProgram, CtrlCEndsTheFirstSynchronisationWaitAndSaves) {
  ChildProcess create(options({"--generate-new-wallet", "gina", "--password", "p"}));
  create.write("exit\n");
  ASSERT_EQ(0, create.waitForExit());

  ChildProcess::Options o = options({"--wallet-file", "gina.wallet", "--password", "p"}, ChildProcess::Mode::Terminal);
  // Set for this child alone, so that the balance command below has a first synchronisation to
  // wait for.
  o.environment = {"QOVA_TEST_SYNC=manual"};
  ChildProcess child(o);
  ASSERT_TRUE(child.waitForOutput("Opened wallet: "));
  child.write("balance\n");  // waits: the loop is not running yet
  child.write("\x03");
  EXPECT_EQ(0, child.waitForExit()) << child.out;
  EXPECT_NE(std::string::npos, child.out.find("Wallet closed"));
  // The waiting command is dropped, not finished: no balance is printed, but the wallet still
  // closes in the normal way.
  EXPECT_EQ(std::string::npos, child.out.find("available balance"));
}

// The node's fee needs no answer, so a transfer from a script is sent, and
// the fee is in the line that reports it; a transfer not sent says so, and
// given on the command line it fails the program.
TEST_F(WalletProgram, TransfersOnTheCommandLineAndThroughAPipeToAFeeChargingNode) {
  ChildProcess create(options({"--generate-new-wallet", "hal", "--password", "p"}));
  create.write("exit\n");
  ASSERT_EQ(0, create.waitForExit());
  const std::string own = readFile(folder.path("hal.address"));
  // Changed only after the wallet is made, because its own address serves as the node's fee
  // address. The children started below get this answer.
  daemon.answer("/feeaddress", node_test::Answer{cn::HttpStatus::status200,
                                                R"({"fee_address":")" + own + R"(","status":"OK"})"});
  // The children answer look-ups from this file, named in QOVA_TEST_DNS: pay.example leads to the
  // wallet's own address.
  folder.write("dns", "pay.example oa1:qova recipient_address=" + own + ";\n");
  std::string mistyped = own;
  // A final "a" becomes "b" and any other character becomes "a", so the address differs from the
  // real one whatever it ends in.
  mistyped.back() = mistyped.back() == 'a' ? 'b' : 'a';

  const std::string sent = "Money successfully sent, transaction hash: ";
  const std::string fee = ", remote node fee: 0.010000\n";
  const std::string notConfirmed = "Error: the payees were not confirmed; nothing was sent";
  // A transfer in the options decides the exit status, while one typed at the console does not:
  // "n" to the same question gives status 1 in the first case and 0 in the second, where "exit"
  // follows. The end of input counts as "n"; the program then ends the prompt's line itself, hence
  // "y/n: \n".
  const struct {
    std::vector<std::string> command;  // after the options
    std::string typed;                 // then the input ends
    int status;
    std::vector<std::string> lines;
  } cases[] = {
      {{"transfer", own, "1"}, "", 0, {sent, fee}},
      {{}, "transfer " + own + " 1\nexit\n", 0, {sent, fee}},
      {{"transfer", "pay.example", "1"}, "", 1, {"y/n: \n" + notConfirmed}},
      {{"transfer", "pay.example", "1"}, "n\n", 1, {"y/n: " + notConfirmed}},
      {{}, "transfer pay.example 1\nn\nexit\n", 0, {"y/n: " + notConfirmed}},
      {{}, "transfer pay.example 1\ny\nexit\n", 0, {sent, fee}},
      {{"transfer", mistyped, "1"}, "", 1, {"Invalid address: " + mistyped + "\n"}},
      {{"transfer", own}, "", 1, {"Error: unexpected end of arguments"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--wallet-file", "hal", "--password", "p"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    ChildProcess::Options o = options(args);
    o.environment = {"QOVA_TEST_DNS=" + folder.path("dns")};
    ChildProcess child(o);
    child.write(c.typed);
    child.closeInput();
    std::string what;
    for (const std::string& word : c.command) what += word + " ";
    what += "| " + c.typed;
    EXPECT_EQ(c.status, child.waitForExit()) << what << "\n" << child.out;
    for (const std::string& line : c.lines) EXPECT_NE(std::string::npos, child.out.find(line)) << what << child.out;
    EXPECT_EQ(std::string::npos, child.out.find("remote node charges")) << what;
    EXPECT_NE(std::string::npos, child.out.find("Wallet closed")) << "stored either way: " << what;
  }
  // One look-up per alias transfer, none of the mistyped address.
  EXPECT_EQ("pay.example\npay.example\npay.example\npay.example\n", readFile(folder.path("dns.queries")));
}

// The seed "abbey" x 25 and the hex key zero give keys everyone knows.
TEST_F(WalletProgram, AZeroSecretKeyIsRefusedFromTheSeedAndFromKeysAndNothingIsWritten) {
  cn::WalletAccount account;
  account.generate();
  // A real account supplies the good key of each pair, so only the zero key can be the reason for
  // a refusal.
  const std::string spend = common::podToHex(account.m_keys.m_spend_secret_key);
  const std::string view = common::podToHex(account.m_keys.m_view_secret_key);
  const std::string zero(64, '0');
  std::string abbey = "abbey";
  // One word is there already and the loop adds 24, which makes the 25 words of a seed.
  for (int i = 1; i < 25; ++i) abbey += " abbey";
  const struct {
    std::string typed;
    std::string line;
  } cases[] = {
      {"m\nz\npass\n" + abbey + "\n", "Error: the seed gives a private spend key of zero"},
      {"i\nz\npass\n" + zero + "\n" + view + "\n", "Error: the keys give a private spend key of zero"},
      {"i\nz\npass\n" + spend + "\n" + zero + "\n", "Error: the keys give a private view key of zero"},
  };
  for (const auto& c : cases) {
    ChildProcess child(options({}, ChildProcess::Mode::Pipes, QOVA_WALLET_PROGRAM));
    child.write(c.typed);
    child.closeInput();
    EXPECT_EQ(1, child.waitForExit()) << c.line << "\n" << child.out;
    // Counted, not just found: the right key is named once, and the second count shows that no
    // other message blames a zero key.
    EXPECT_EQ(1u, countOf(child.out, c.line)) << child.out;
    EXPECT_EQ(1u, countOf(child.out, "key of zero")) << child.out;
    for (const char* name : {"z", "z.wallet", "z.keys", "z.address"}) {
      EXPECT_FALSE(folder.exists(name)) << name << " written for: " << c.line;
    }
  }
}

// Cut at 64 KiB, the line's tail would run as a command of its own.
TEST_F(WalletProgram, AConsoleLineOver64KiBIsRefusedWholeAndTheConsoleGoesOn) {
  ChildProcess create(options({"--generate-new-wallet", "ivy", "--password", "p"}));
  create.write("exit\n");
  ASSERT_EQ(0, create.waitForExit());
  ChildProcess child(options({"--wallet-file", "ivy", "--password", "p"}));
  // The line is 5 + 65531 + 7 = 65543 bytes, above the limit of 65536. "help " and the x's fill
  // exactly 65536, so a cut at the limit would leave "balance", a valid command, as the tail.
  child.write("help " + std::string(65531, 'x') + "balance\nbalance\nexit\n");
  ASSERT_EQ(0, child.waitForExit()) << child.out.substr(0, 4000);
  EXPECT_EQ(1u, countOf(child.out, "Error: a line longer than 65536 bytes is ignored whole\n"));
  EXPECT_EQ(std::string::npos, child.out.find("Shows this help dialog")) << "help ran";
  // Two balances would mean that the tail had run as well as the line after it.
  EXPECT_EQ(1u, countOf(child.out, "available balance: ")) << "only the next line ran";
}

}  // namespace
}  // namespace console_test
