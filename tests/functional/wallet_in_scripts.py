#!/usr/bin/env python3
"""The console wallet as a script uses it, on real processes (see kit.py and
console_wallet.py): a command that sent a transaction ends with status 0
even when the wallet file cannot be stored after it; a command given on the
command line answers from the synchronised wallet, or ends with status 1
saying why it could not synchronise; a signature that does not verify ends
with status 1.

    QOVA_WALLET_PROGRAM=<morvantisvwallet> wallet_in_scripts.py <test name> --daemon <morvantisvd>
                      --helper <chain_helper> --work <folder>
"""

import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from console_wallet import (Wallet, balance, describe, mine_to, run_script_tests, synchronised,  # noqa: E402
                            test_registry, wallet_program)
from kit import check, wait_for  # noqa: E402

TESTS, test = test_registry()


SENT = re.compile(r"Money successfully sent, transaction hash: ([0-9a-f]{64})")


class FullDisk:
    """The folder of a wallet whose writes fail as on a full disk, one wallet
    process at a time.

    Where the machine allows it (root, mount namespaces), a full tmpfs
    mounted over the folder in a mount namespace of the wallet's own, with
    the wallet file copied in: the system's reason is "No space left on
    device". Elsewhere a file-size limit of the wallet file's size on the
    process, which the next store passes: "File too large". Either way the
    room can be given back while the wallet runs."""

    # Mounts the tmpfs over the working folder, copies the wallet file in,
    # fills what is left and becomes the wallet: $1 the wallet file, $2 the
    # program, $3 its argv[0], the rest its arguments.
    SCRIPT = ('set -e; disk="$PWD"; mount -t tmpfs -o size=16m qova-full-disk "$disk"; cd "$disk"; '
              'cp "$1" .; dd if=/dev/zero of=filler bs=64k >/dev/null 2>&1 || true; '
              'program="$2"; name="$3"; shift 3; exec -a "$name" "$program" "$@"')

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        probe = os.path.join(folder, "probe")
        os.makedirs(probe, exist_ok=True)
        self.tmpfs = shutil.which("unshare") is not None and subprocess.run(
            ["unshare", "-m", "sh", "-c", 'mount -t tmpfs -o size=64k qova-probe "%s"' % probe],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
        os.rmdir(probe)
        self.reason = "No space left on device" if self.tmpfs else "File too large"
        self.source = None

    def use(self, wallet_file):
        """The next wallet starts on a copy of the wallet file."""
        self.source = wallet_file
        if not self.tmpfs:
            for name in os.listdir(self.folder):
                os.remove(os.path.join(self.folder, name))
            shutil.copy(wallet_file, self.folder)

    def launch(self, command, program):
        if self.tmpfs:
            return (["unshare", "-m", "bash", "-c", self.SCRIPT, "bash", self.source, program] + command,
                    "unshare", None)
        limit = os.path.getsize(os.path.join(self.folder, os.path.basename(self.source)))

        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails, nothing more
            # The soft limit only, which the test may raise again without privileges.
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))
        return command, program, limited

    def make_room(self, pid):
        if self.tmpfs:
            os.remove("/proc/%d/root%s/filler" % (pid, os.path.abspath(self.folder)))
        else:
            resource.prlimit(pid, resource.RLIMIT_FSIZE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))


def new_wallet(kit):
    """A daemon, the wallet program and alice's new wallet, open at its prompt."""
    daemon = kit.daemon("node").start()
    program = wallet_program()
    alice = Wallet(kit, program, daemon, os.path.join(kit.work_dir, "alice"))
    alice.start(["--generate-new-wallet", "alice", "--password", "secret"])
    return daemon, program, alice


@test
def sent_transactions_end_0_when_the_wallet_file_cannot_be_stored(kit):
    daemon, program, alice = new_wallet(kit)
    mine_to(kit, daemon, alice.read("alice.address"), 16)
    # A transfer, a deposit of 10 and a transfer again, each with its fee.
    wait_for("alice's mined money to unlock", lambda: float(balance(alice)[0]) >= 20, 120, 1)
    check(alice.exit() == 0, "alice's exit status")

    disk = FullDisk(os.path.join(alice.folder, "disk"))
    full = Wallet(kit, program, daemon, disk.folder)
    opened = ["--wallet-file", "alice", "--password", "secret"]
    not_saved = re.compile(r"^Error: error saving file: alice\.wallet: %s; the transaction was sent, but the wallet "
                           r"file was not saved \(the wallet tries again when it closes\)$" % disk.reason, re.M)
    # (words, typed answer): each sends one transaction from the same stale
    # file; the block mined after each takes it out of the pool.
    for words, typed in ((["transfer", kit.helper.address, "1"], ""), (["deposit", "1", "10"], "y\n")):
        disk.use(os.path.join(alice.folder, "alice.wallet"))
        status, text = full.run_to_end(opened + words, typed, launch=disk.launch)
        sent = SENT.search(text)
        # The store after the send and the one at exit: both say why.
        check(status == 0 and sent and len(not_saved.findall(text)) == 1 and
              text.count("error saving file: alice.wallet: " + disk.reason) == 2, describe(words, status, text))
        check(daemon.pool_ids() == [sent.group(1)], "%s: the pool holds %s" % (words[0], daemon.pool_ids()))
        mine_to(kit, daemon, alice.read("alice.address"), 1)
        wait_for("an empty pool", lambda: daemon.pool_ids() == [], 30, 0.5)

    # Typed at the prompt: once the disk has room again, the store at exit
    # saves what the send could not.
    disk.use(os.path.join(alice.folder, "alice.wallet"))
    full.start(opened, launch=disk.launch)
    sent = full.command("transfer %s 1" % kit.helper.address, not_saved)
    check(SENT.search(sent), "a transfer at the prompt: " + sent)
    disk.make_room(full.process.pid)
    check(full.exit() == 0 and "Wallet closed" in full.text(), "the exit with room again:\n" + full.text()[-3000:])


@test
def command_line_commands_answer_from_the_synchronised_wallet(kit):
    daemon, program, alice = new_wallet(kit)
    check(alice.exit() == 0, "alice's exit status")
    # A second copy of the file saved before the blocks, for the transfer.
    copy = Wallet(kit, program, daemon, os.path.join(kit.work_dir, "copy"))
    shutil.copy(os.path.join(alice.folder, "alice.wallet"), copy.folder)
    mine_to(kit, daemon, alice.read("alice.address"), 30)

    opened = ["--wallet-file", "alice", "--password", "secret"]
    status, text = alice.run_to_end(opened + ["balance"])
    answered = re.search(r"available balance: (\d+\.\d{6}), locked amount: (\d+\.\d{6}), total amount: (\d+\.\d{6})",
                         text)
    check(status == 0 and answered, describe(["balance"], status, text))
    # What the wallet shows once it has synchronised at the prompt.
    alice.start(opened)
    synchronised(alice, daemon)
    check(answered.groups() == balance(alice), "--command balance answered %s, the synchronised wallet shows %s" %
          (answered.groups(), balance(alice)))
    check(float(balance(alice)[0]) > 10, "the 30 blocks' money: %s" % (balance(alice),))
    check(alice.exit() == 0, "alice's exit status")

    status, text = copy.run_to_end(opened + ["transfer", kit.helper.address, "10"])
    sent = SENT.search(text)
    check(status == 0 and sent, describe(["transfer"], status, text))
    check(sent.group(1) in daemon.pool_ids(), "the transfer in the pool: %s" % daemon.pool_ids())

    # A daemon of the other network: the command is not run.
    status, text = alice.run_to_end(opened + ["balance"], testnet=False)
    check(status == 1 and 'Error: "balance" was not run: the wallet could not synchronise with the daemon at '
          '127.0.0.1:%d: Daemon follows another network' % daemon.rpc_port in text and
          "available balance" not in text, describe(["balance", "(main network)"], status, text))

    # No daemon at all: what needs the chain fails and says why, what needs
    # the keys only answers.
    nobody = types.SimpleNamespace(rpc_port=kit.free_port())
    alone = Wallet(kit, program, nobody, alice.folder)
    status, text = alone.run_to_end(opened + ["balance"])
    check(status == 1 and 'Error: "balance" was not run: the wallet could not synchronise with the daemon at '
          "127.0.0.1:%d: Can't connect to daemon" % nobody.rpc_port in text and "available balance" not in text,
          describe(["balance", "(no daemon)"], status, text))
    status, text = alone.run_to_end(opened + ["address"])
    check(status == 0 and alice.read("alice.address") in text, describe(["address", "(no daemon)"], status, text))


@test
def verify_signature_ends_1_for_a_signature_that_does_not_verify(kit):
    # Signing and checking need the keys only: no daemon.
    nobody = types.SimpleNamespace(rpc_port=kit.free_port())
    wallet = Wallet(kit, wallet_program(), nobody, os.path.join(kit.work_dir, "signer"))
    status, text = wallet.run_to_end(["--generate-new-wallet", "signer", "--password", "secret"])
    check(status == 0, describe(["generate"], status, text))
    address = wallet.read("signer.address")
    opened = ["--wallet-file", "signer", "--password", "secret"]
    status, text = wallet.run_to_end(opened + ["sign_message", "pay me"])
    signature = re.search(r"^(Sig\S{88})$", text, re.M)
    check(status == 0 and signature, describe(["sign_message"], status, text))

    cases = ((["pay me", address], 0, "Valid"), (["pay you", address], 1, "Invalid"))
    for (message, by), expected_status, line in cases:
        words = ["verify_signature", message, by, signature.group(1)]
        status, text = wallet.run_to_end(opened + words)
        check(status == expected_status and re.search("^%s$" % line, text, re.M), describe(words, status, text))


if __name__ == "__main__":
    sys.exit(run_script_tests(TESTS))
