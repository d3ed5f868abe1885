#!/usr/bin/env python3
"""Console wallet transfers to a node that charges a fee, and console lines
over 64 KiB, on real processes (see kit.py and console_wallet.py).

    QOVA_WALLET_PROGRAM=<morvantisvwallet> console_fees_and_lines.py <test name> --daemon <morvantisvd>
                      --helper <chain_helper> --work <folder>
"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from console_wallet import Wallet, balance, mine_to, run_script_tests, test_registry, wallet_program  # noqa: E402
from kit import check, wait_for  # noqa: E402

TESTS, test = test_registry()


SENT_WITH_FEE = re.compile(r"Money successfully sent, transaction hash: ([0-9a-f]{64}), remote node fee: 0\.010000$",
                           re.M)


@test
def transfers_to_a_fee_charging_node_need_no_answer(kit):
    fee_address = kit.helper.address
    daemon = kit.daemon("node", "--fee-address", fee_address).start()
    alice = Wallet(kit, wallet_program(), daemon, os.path.join(kit.work_dir, "alice"))
    alice.start(["--generate-new-wallet", "alice", "--password", "secret"])
    check("Fee address: " + fee_address in alice.text(), "the wallet took the node's fee address")
    address = alice.read("alice.address")
    mine_to(kit, daemon, address, 14)
    # A block pays 5 coins: the second transfer runs before the reopened
    # wallet synchronises, so it needs an unlocked output the first left.
    wait_for("alice's mined money to unlock", lambda: float(balance(alice)[0]) >= 15, 120, 1)

    # Through the pipe: no question to answer, the fee in the line of the send.
    sent = alice.command("transfer %s 1" % address, re.compile(r"Transaction secret key |Error: |y/n"))
    match = SENT_WITH_FEE.search(sent)
    check(match and "y/n" not in sent, "a transfer through the pipe: " + sent)
    piped = match.group(1)
    wait_for("the piped transfer in the pool", lambda: piped in daemon.pool_ids(), 30, 0.5)
    check(alice.exit() == 0, "alice's exit status")

    # On the command line, with the input at its end from the start.
    status, text = alice.run_to_end(["--wallet-file", "alice", "--password", "secret", "transfer", address, "2"])
    match = SENT_WITH_FEE.search(text)
    check(status == 0 and match and "y/n" not in text,
          "a transfer on the command line: status %s, output:\n%s" % (status, text[-3000:]))
    given = match.group(1)
    wait_for("the command line's transfer in the pool", lambda: given in daemon.pool_ids(), 30, 0.5)

    # Not sent: a line says why and the status says it failed; a mistyped
    # address is no alias name and never reaches DNS.
    mistyped = address[:-1] + ("b" if address[-1] == "a" else "a")
    for words, line in ((["transfer", mistyped, "1"], "Invalid address: " + mistyped),
                        (["transfer", address], "Error: unexpected end of arguments")):
        status, text = alice.run_to_end(["--wallet-file", "alice", "--password", "secret"] + words)
        check(status == 1 and line in text and "alias" not in text,
              "%s: status %s, output:\n%s" % (" ".join(words)[:40], status, text[-3000:]))


@test
def console_lines_over_64_kib_are_refused_whole(kit):
    refused = "Error: a line longer than 65536 bytes is ignored whole"
    # Cut at 64 KiB, the tail "status" would run as a command of its own.
    long_line = "help " + "x" * 65531 + "status"

    daemon = kit.daemon("node")
    daemon.start(console_input=subprocess.PIPE)
    marker = "f%063x" % 1  # a letter: no height, an unknown id

    def console(text):
        since = len(daemon.output())
        daemon.process.stdin.write((text + "print_block %s\n" % marker).encode())
        daemon.process.stdin.flush()
        end = "block wasn't found: " + marker
        return wait_for("the daemon's console", lambda: end in daemon.output()[since:] and
                        daemon.output()[since:], 30)

    text = console(long_line + "\n")
    check("Height: " not in text and "Shutdown the daemon" not in text, "part of the line ran: " + text[:2000])
    check(text.count(refused) == 1, "the refusal, once: " + text[:2000])
    text = console("status\n")
    check("Height: " in text and refused not in text, "the console goes on: " + text[:2000])

    wallet = Wallet(kit, wallet_program(), daemon, os.path.join(kit.work_dir, "wallet"))
    wallet.start(["--generate-new-wallet", "w", "--password", "p"])
    since = len(wallet.text())
    wallet.type(long_line.replace("status", "balance"))
    wallet.command("balance", "available balance: ")
    text = wallet.text()[since:]
    check(text.count("available balance: ") == 1 and "Shows this help dialog" not in text,
          "part of the line ran in the wallet's console: " + text[:2000])
    check(text.count(refused) == 1, "the wallet's refusal, once: " + text[:2000])
    check(wallet.exit() == 0, "the wallet's exit status")
    daemon.process.stdin.write(b"exit\n")
    daemon.process.stdin.flush()
    check(daemon.wait_exit(60) == 0, "the daemon's exit status")


if __name__ == "__main__":
    sys.exit(run_script_tests(TESTS))
