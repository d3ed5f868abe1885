#!/usr/bin/env python3
"""What a new user meets when a console wallet starts, on real processes (see
kit.py and console_wallet.py): a command given on the command line that
fails ends the program with status 1; a wallet name that is never opened or
made leaves its folder as it was; keys that are no keys are named in one
line; a wallet on a daemon of the other network says so and keeps the chain
state of its file.

    QOVA_WALLET_PROGRAM=<morvantisvwallet> wallet_start_and_status.py <test name> --daemon <morvantisvd>
                      --helper <chain_helper> --work <folder>
"""

import os
import re
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from console_wallet import (Wallet, balance, describe, mine_to, run_script_tests, test_registry,  # noqa: E402
                            wallet_program)
from kit import check, wait_for  # noqa: E402

TESTS, test = test_registry()


def listing(folder):
    return sorted(os.listdir(folder))


@test
def failed_command_line_commands_exit_1(kit):
    daemon = kit.daemon("node").start()
    alice = Wallet(kit, wallet_program(), daemon, os.path.join(kit.work_dir, "alice"))
    alice.start(["--generate-new-wallet", "alice", "--password", "secret"])
    mine_to(kit, daemon, alice.read("alice.address"), 14)
    # Enough for the deposit and its fee: the first blocks to unlock may hold less.
    wait_for("alice's mined money to unlock", lambda: float(balance(alice)[0]) >= 11, 120, 1)
    alice.type("deposit 1 10")
    alice.expect("Is this correct? (Y/N):")
    deposited = alice.command("y", re.compile(r"\tID: \d+|Error: "))
    check("\tID: 0" in deposited, "deposit: " + deposited)
    # Mined, so that it is a locked deposit rather than one not yet in a block.
    deposit = re.search(r"transaction hash: ([0-9a-f]{64})", deposited).group(1)
    wait_for("the deposit in the pool", lambda: deposit in daemon.pool_ids(), 30, 0.5)
    mine_to(kit, daemon, alice.read("alice.address"), 1)
    wait_for("the deposit in a block", lambda: re.search(r"Height:        \d+", alice.command("deposit_info 0", "Status:")),
             60, 1)
    check(alice.exit() == 0, "alice's exit status")

    opened = ["--wallet-file", "alice", "--password", "secret"]
    # (command, what is typed after it, the line it ends with)
    failures = (
        (["withdraw", "0"], "", "Error: failed to withdraw deposit: Deposit is locked"),
        (["withdraw", "7"], "", "Error: there is no deposit with id 7"),
        (["deposit", "1", "1.5"], "", "Error: bad lexical cast"),
        (["deposit", "1", "3000000"], "y\n", "Error: Insufficient funds"),
        (["deposit", "1", "5"], "", "Deposit is not being created."),
    )
    wrong = []
    for words, typed, line in failures:
        status, text = alice.run_to_end(opened + words, typed)
        if status != 1 or line not in text or "Money successfully sent" in text:
            wrong.append(describe(words, status, text))
    status, text = alice.run_to_end(opened + ["deposit_info", "0"])
    if status != 0 or "Amount:        10.000000" not in text:
        wrong.append(describe(["deposit_info", "0"], status, text))
    check(not wrong, "\n\n".join(wrong))


@test
def unopened_wallet_names_leave_nothing_behind(kit):
    daemon = kit.daemon("node").start()
    folder = os.path.join(kit.work_dir, "user")
    program = wallet_program()
    # An open wallet in the folder: its lock file is held, and must stay.
    held = Wallet(kit, program, daemon, folder)
    held.start(["--generate-new-wallet", "w", "--password", "p"])
    before = listing(folder)
    check("w.wallet.lock" in before and "w.log" in before, "the open wallet's files: %s" % before)

    other = Wallet(kit, program, daemon, folder)
    missing = os.path.join(folder, "w4x")
    # (arguments, typed input, status, line)
    runs = (
        (["--wallet-file", missing, "--password", "p"], "", 1, "wallet file '%s.wallet' is not found" % missing),
        ([], "o\nmistyped\n", 1, "wallet file 'mistyped.wallet' is not found"),
        # Cut short at the key prompt: the input ends, the user has left.
        ([], "i\nnew\nsecret\n", 0, "Private Spend Key: "),
        # Another process holds the file: refused, its lock file untouched.
        (["--wallet-file", "w", "--password", "p"], "", 1, "w.wallet is open in another process"),
        (["--generate-new-wallet", "w", "--password", "p"], "", 1, "w.wallet is open in another process"),
    )
    for args, typed, expected_status, line in runs:
        status, text = other.run_to_end(args, typed)
        words = args + typed.split("\n")
        check(status == expected_status and line in text, describe(words, status, text))
        check(listing(folder) == before, "%s: the folder holds %s, not %s" % (words, listing(folder), before))

    # Ctrl-C at the seed prompt.
    other.start([], wait_prompt=False)
    other.type("m")
    other.type("seeded")
    other.type("secret")
    other.expect("Mnemonics Phrase (25 words): ")
    os.kill(other.process.pid, signal.SIGINT)
    check(other.process.wait(timeout=60) == 0, "Ctrl-C at the seed prompt: status %s" % other.process.returncode)
    check(listing(folder) == before, "Ctrl-C at the seed prompt: the folder holds %s" % listing(folder))

    # The open wallet kept its file all along; once it ends, the next opens it.
    held.command("address", held.read("w.address"))
    check(held.exit() == 0, "the open wallet's exit status")
    status, text = other.run_to_end(["--wallet-file", "w", "--password", "p", "address"])
    check(status == 0 and held.read("w.address") in text, describe(["w", "address"], status, text))


@test
def imported_keys_that_are_no_keys_are_named(kit):
    daemon = kit.daemon("node").start()
    folder = os.path.join(kit.work_dir, "importer")
    wallet = Wallet(kit, wallet_program(), daemon, folder)
    key = "01" + "00" * 31  # the scalar 1: a key
    spend_line = "Error: the private spend key must be 64 hexadecimal characters"
    view_line = "Error: the private view key must be 64 hexadecimal characters"
    cases = (
        ("g" * 64, key, spend_line),
        ("a" * 63, key, spend_line),
        (key + "0", key, spend_line),
        (key, "b" * 63, view_line),
        (key, "0x" + "1" * 62, view_line),
    )
    wrong = []
    for spend, view, line in cases:
        before = listing(folder)
        status, text = wallet.run_to_end([], "i\nimported\nsecret\n%s\n%s\n" % (spend, view))
        # The key's text is a secret, or nearly one: never repeated.
        if status != 1 or text.count(line) != 1 or spend in text or view in text:
            wrong.append(describe([spend, view], status, text))
        if listing(folder) != before:
            wrong.append("%s %s: the folder holds %s" % (spend, view, listing(folder)))
    check(not wrong, "\n\n".join(wrong))


LOADED = re.compile(r"Loaded (\d+) known transfer\(s\)")


def reopened(wallet, testnet):
    wallet.start(["--wallet-file", "t", "--password", "secret"], testnet=testnet)
    return wallet.text()


@test
def wallet_on_a_daemon_of_the_other_network_keeps_its_chain(kit):
    daemon = kit.daemon("node").start()  # a test network daemon
    wallet = Wallet(kit, wallet_program(), daemon, os.path.join(kit.work_dir, "t"))
    wallet.start(["--generate-new-wallet", "t", "--password", "secret"])
    mine_to(kit, daemon, wallet.read("t.address"), 3)
    wait_for("the mined money in the wallet", lambda: balance(wallet)[2] != "0.000000", 120, 1)
    check(wallet.exit() == 0, "the new wallet's exit status")
    text = reopened(wallet, True)
    known = LOADED.search(text)
    check(known and int(known.group(1)) > 0, "reopened on its network:\n" + text[-3000:])
    money = balance(wallet)
    check(wallet.exit() == 0, "the reopened wallet's exit status")

    # Without --testnet: one line, and nothing from the daemon.
    line = ("Error: the daemon at 127.0.0.1:%d follows the test network, not the main network of this wallet, "
            "which does not synchronise from it; start the wallet with --testnet to use it" % daemon.rpc_port)
    text = reopened(wallet, False)
    wallet.expect(line)
    check(balance(wallet) == ("0.000000",) * 3, "the wrong network shows nothing")
    check(wallet.exit() == 0, "exit status on the wrong network")
    check(wallet.text().count(line) == 1, "the line, once:\n" + wallet.text()[-3000:])

    # The same in RPC mode, until Ctrl-C.
    wallet.start(["--wallet-file", "t", "--password", "secret", "--rpc-bind-port", "0"], wait_prompt=False,
                 testnet=False)
    wallet.expect(line[len("Error: "):])
    wallet.expect(re.compile(r"listening on 127\.0\.0\.1:\d+"))
    os.kill(wallet.process.pid, signal.SIGINT)
    check(wallet.process.wait(timeout=60) == 0, "RPC mode's exit status on the wrong network")

    # With --testnet again: what the file held, at once, with no rescan.
    text = reopened(wallet, True)
    loaded = LOADED.search(text)
    check(loaded and loaded.group(1) == known.group(1), "the chain state after the wrong network:\n" + text[-3000:])
    check(balance(wallet) == money, "the balance after the wrong network: %s, before %s" % (balance(wallet), money))
    check("follows the" not in wallet.text(), "no line on the right network")
    check(wallet.exit() == 0, "the last exit status")


if __name__ == "__main__":
    sys.exit(run_script_tests(TESTS))
