#!/usr/bin/env python3
"""Console wallet tests against a real testnet daemon (see kit.py).

    QOVA_WALLET_PROGRAM=<morvantisvwallet> console_wallet.py <test name> --daemon <morvantisvd>
                      --helper <chain_helper> --work <folder>

Each wallet runs as a process of its own with its input and output on pipes;
the test types commands and waits (bounded) for what they print.
"""

import json
import os
import re
import signal
import subprocess
import sys
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kit import TestFailure, check, wait_for  # noqa: E402

def test_registry():
    """A script's table of tests and the decorator that enters a test in it."""
    tests = {}

    def test(function):
        tests[function.__name__] = function
        return function
    return tests, test


def run_script_tests(tests):
    """Runs the test named on the command line among the script's tests (run.py's runner)."""
    import run
    run.TESTS.clear()
    run.TESTS.update(tests)
    return run.main()


TESTS, test = test_registry()


class Wallet:
    """One morvantisvwallet process over pipes."""

    def __init__(self, kit, program, daemon, folder):
        self.kit = kit
        self.program = program
        self.daemon = daemon
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.process = None
        self.output = ""
        self.lock = threading.Lock()
        self.runs = 0

    def start(self, args, wait_prompt=True, testnet=True, launch=None):
        """Starts the wallet on the kit's daemon (--testnet unless testnet is false).

        launch(command, program) may return the (command, executable,
        preexec_fn) that run the program in surroundings of the test's making;
        the process it starts must become the wallet (exec), so that the kit
        ends the wallet by its id."""
        check(self.process is None or self.process.poll() is not None, "the wallet is already running")
        self.runs += 1
        self.output = ""
        # Installed in its folder, as a user would have it.
        argv0 = os.path.join(self.folder, "morvantisvwallet")
        network = ["--testnet"] if testnet else []
        command = [argv0] + network + ["--daemon-address", "127.0.0.1:%d" % self.daemon.rpc_port] + list(args)
        executable, preexec = self.program, None
        if launch is not None:
            command, executable, preexec = launch(command, self.program)
        self.process = subprocess.Popen(command, executable=executable, cwd=self.folder, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True,
                                        preexec_fn=preexec)
        self.kit.processes.append(self.process)
        threading.Thread(target=self._read, daemon=True).start()
        if wait_prompt:
            self.expect("[wallet ", timeout=120)
        return self

    def _read(self):
        stream = self.process.stdout
        while True:
            chunk = stream.read1(4096) if hasattr(stream, "read1") else stream.read(1)
            if not chunk:
                return
            with self.lock:
                self.output += chunk.decode("utf-8", "replace")

    def text(self):
        with self.lock:
            return self.output

    def type(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def expect(self, pattern, since=0, timeout=60):
        """Waits for the text (or a compiled pattern) after position since; returns its match."""
        def found():
            text = self.text()[since:]
            if isinstance(pattern, str):
                at = text.find(pattern)
                return (text, at) if at >= 0 else None
            match = pattern.search(text)
            return (text, match) if match else None
        if self.process.poll() is not None and not found():
            raise TestFailure("the wallet ended (status %s) before %r; output:\n%s" %
                              (self.process.returncode, pattern, self.text()[-3000:]))
        try:
            return wait_for("%r in the wallet's output" % pattern, found, timeout)[1]
        except TestFailure as failure:
            raise TestFailure("%s; the wallet's output ends:\n%s" % (failure, self.text()[-3000:]))

    def command(self, line, until, timeout=60):
        """Types a command and waits for `until` in what follows it; returns that text."""
        since = len(self.text())
        self.type(line)
        self.expect(until, since, timeout)
        return self.text()[since:]

    def run_to_end(self, args, typed="", testnet=True, timeout=120, launch=None):
        """Runs the wallet with `typed` as all of its input; returns (status, output)."""
        self.start(args, wait_prompt=False, testnet=testnet, launch=launch)
        self.process.stdin.write(typed.encode())
        self.process.stdin.close()
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure("the wallet did not end within %d s; output:\n%s" % (timeout, self.text()[-3000:]))
        time.sleep(0.2)  # the reader takes the last output
        return status, self.text()

    def exit(self, timeout=60):
        self.type("exit")
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure("the wallet did not end within %d s" % timeout)
        time.sleep(0.2)  # the reader takes the last output
        return status

    def log(self):
        # Beside the wallet file, which these tests name after the folder.
        path = os.path.join(self.folder, os.path.basename(self.folder) + ".log")
        # A missing log would let the secrecy checks pass on nothing.
        check(os.path.exists(path), "no log file at " + path)
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def read(self, name):
        with open(os.path.join(self.folder, name)) as f:
            return f.read()


def describe(words, status, text):
    """A run of the wallet for a failure message: its words, status and output's end."""
    return "%s: status %s, output:\n%s" % (" ".join(words)[:60], status, text[-3000:])


def wallet_program():
    """The wallet program the test runs, from QOVA_WALLET_PROGRAM."""
    program = os.environ.get("QOVA_WALLET_PROGRAM")
    check(program, "QOVA_WALLET_PROGRAM names no wallet program")
    return program


AMOUNT = re.compile(r"available balance: (\d+\.\d{6}), locked amount: (\d+\.\d{6}), total amount: (\d+\.\d{6})")


def balance(wallet):
    match = AMOUNT.search(wallet.command("balance", AMOUNT))
    return tuple(match.groups())


def mine_to(kit, daemon, address, count):
    """Mines count blocks paying the address (the helper solves them).

    The blocks keep the template's timestamp, the daemon's now: a new wallet
    scans only blocks from a day before its creation, and the kit's usual
    timestamps follow the pre-mined start, days in the past."""
    kit.seed(daemon)
    for _ in range(count):
        template = daemon.rpc("getblocktemplate", {"reserve_size": 0, "wallet_address": address})
        blob, _ = kit.helper.solve(template["blocktemplate_blob"], template["difficulty"], 0)
        result = daemon.rpc("submitblock", [blob])
        check(result.get("status") == "OK", "submitblock: %s" % result)


def synchronised(wallet, daemon):
    """Waits until the wallet's height reaches the daemon's top block."""
    top = daemon.height() - 1
    # The answer follows the prompt, or the progress line's carriage return.
    height = re.compile(r"(?:^|\]: |\r)(\d+)$", re.M)
    wait_for("the wallet at height %d" % top,
             lambda: int(height.search(wallet.command("bc_height", height)).group(1)) >= top, 60, 1)


@test
def two_wallets_transfer_deposit_prove_and_reopen(kit):
    daemon = kit.daemon("node").start()
    program = wallet_program()
    alice = Wallet(kit, program, daemon, os.path.join(kit.work_dir, "alice"))
    bob = Wallet(kit, program, daemon, os.path.join(kit.work_dir, "bob"))

    # Created through the start menu, the password read from the pipe.
    alice.start([], wait_prompt=False)
    alice.type("g")
    alice.type("alice")
    alice.type("secret")
    alice.expect("[wallet ", timeout=120)
    alice_address = alice.read("alice.address")
    bob.start(["--generate-new-wallet", "bob", "--password", "other"])
    bob_address = bob.read("bob.address")

    mine_to(kit, daemon, alice_address, 14)
    # A block pays 5 coins; the two sends below need an unlocked output each.
    wait_for("alice's mined money to unlock", lambda: float(balance(alice)[0]) >= 15, 120, 1)
    before = balance(alice)

    payment_id = "ab" * 32
    sent = alice.command("transfer %s 2.5 -p %s -m \"for the books\"" % (bob_address, payment_id),
                         "Transaction secret key ")
    tx_hash = re.search(r"transaction hash: ([0-9a-f]{64})", sent).group(1)
    tx_key = alice.expect(re.compile(r"Transaction secret key ([0-9a-f]{64})")).group(1)
    check(tx_key not in alice.log(), "a transaction secret key reached the log file")

    # A transaction with a time to live pays no fee and lives in the pool only.
    sent = alice.command("transfer %s 1.5 -ttl 60" % bob_address, "Transaction secret key ")
    ttl_hash = re.search(r"transaction hash: ([0-9a-f]{64})", sent).group(1)
    wait_for("the TTL transaction in the daemon's pool", lambda: ttl_hash in daemon.pool_ids(), 30, 0.5)

    # Once mined, bob sees the payment with its id, and its message.
    mine_to(kit, daemon, alice_address, 1)
    synchronised(bob, daemon)
    wait_for("bob's payment", lambda: payment_id + "\t" + tx_hash in bob.command("payments " + payment_id, "\n"),
             60, 1)
    check(ttl_hash in daemon.pool_ids(), "the TTL transaction stays in the pool")

    # The daemon checks the proofs alice makes.
    proof = re.search(r"Signature: (ProofV1\S+)",
                      alice.command("get_tx_proof %s %s" % (tx_hash, bob_address), "Signature: ")).group(1)
    checked = daemon.rpc("check_tx_proof", {"tx_id": tx_hash, "dest_address": bob_address, "signature": proof})
    check(checked.get("signature_valid") is True, "check_tx_proof: %s" % checked)
    alice.command("balance_proof all", "signature file saved to: reserve_proof_all_qova.txt")
    reserve = alice.read("reserve_proof_all_qova.txt")
    check(reserve.startswith("ReserveProofV1"), "reserve proof file: " + reserve[:40])
    checked = daemon.rpc("check_reserve_proof", {"address": alice_address, "message": "", "signature": reserve})
    check(checked.get("good") is True, "check_reserve_proof: %s" % checked)

    # Listings after a block has taken in a plain transfer.
    alice.command("transfer %s 1" % bob_address, "Transaction secret key ")
    mine_to(kit, daemon, alice_address, 2)
    synchronised(bob, daemon)
    listed = bob.command("list_transfers", "\n \n", timeout=60)
    check("1.000000" in listed, "bob's list_transfers: " + listed)
    check("Dust outputs: " in bob.command("show_dust", "Dust outputs: "), "show_dust")

    # Optimisation, a deposit and its refused early withdrawal.
    optimized = alice.command("optimize", re.compile(r"Money successfully sent|Error: "))
    check("Money successfully sent, transaction " in optimized, "optimize: " + optimized)
    # The optimisation took every unlocked output; new blocks unlock more.
    mine_to(kit, daemon, alice_address, 3)
    synchronised(alice, daemon)
    alice.type("deposit 1 10")
    alice.expect("Is this correct? (Y/N):")
    deposited = alice.command("y", re.compile(r"\tID: \d+|Error: "))
    check("\tID: 0" in deposited, "deposit: " + deposited)
    info = alice.command("deposit_info 0", "Status:")
    check("Amount:        10.000000" in info, "deposit_info: " + info)
    check("Locked" in alice.command("list_deposits", "Locked"), "list_deposits")
    refused = alice.command("withdraw 0", "Error: ")
    check("failed to withdraw deposit" in refused, "an early withdrawal: " + refused)

    # Keys to the terminal only; save; reset synchronises again.
    keys = alice.command("export_keys", "Private view key: ")
    spend_key = re.search(r"Private spend key: ([0-9a-f]{64})", keys).group(1)
    check(spend_key not in alice.log(), "a secret key reached the log file")
    alice.command("save", "Wallet data saved")
    alice.command("reset", "Reset completed successfully.", timeout=120)
    synchronised(alice, daemon)
    after = balance(alice)
    check(alice.exit() == 0, "alice's exit status")
    check("Wallet closed" in alice.text(), "alice closed")
    check(bob.exit() == 0, "bob's exit status")

    # Reopened, the wallet shows the same balances.
    alice.start(["--wallet-file", "alice", "--password", "secret"])
    synchronised(alice, daemon)
    check(balance(alice) == after, "balances after reopening: %s, before %s" % (balance(alice), after))
    check(after != before, "the transfers changed alice's balance")
    check(alice.exit() == 0, "alice's exit status after reopening")

    # The same file served by the program's JSON-RPC mode until Ctrl-C.
    alice.start(["--wallet-file", "alice", "--password", "secret", "--rpc-bind-port", "0"], wait_prompt=False)
    port = int(alice.expect(re.compile(r"listening on 127\.0\.0\.1:(\d+)")).group(1))
    request = urllib.request.Request("http://127.0.0.1:%d/json_rpc" % port, method="POST",
                                     headers={"Content-Type": "application/json"},
                                     data=json.dumps({"jsonrpc": "2.0", "id": 1, "method": "getbalance",
                                                      "params": {}}).encode())

    def served_balance():
        with urllib.request.urlopen(request, timeout=10) as reply:
            return json.loads(reply.read().decode())["result"]["available_balance"]
    expected = int(after[0].replace(".", ""))
    wait_for("the served balance %d" % expected, lambda: served_balance() == expected, 60, 1)
    os.kill(alice.process.pid, signal.SIGINT)
    check(alice.process.wait(timeout=60) == 0, "RPC mode's exit status")


if __name__ == "__main__":
    sys.exit(run_script_tests(TESTS))
