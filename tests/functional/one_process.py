#!/usr/bin/env python3
"""One process per data folder and per wallet file; the daemon's own texts.

    one_process.py <test name> --daemon <morvantisvd> --helper <chain_helper>
                   [--wallet <morvantisvwallet>] --work <folder>

A second daemon on a folder in use, or a second wallet on an open file, ends
with status 1 and one line and changes no byte there; a killed holder leaves
nothing that blocks the next start; each daemon logs into its own folder.
"""

import hashlib
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kit import Daemon, Kit, TestFailure, check, run_tests, wait_for  # noqa: E402
from wallet_kit import Wallet  # noqa: E402

TESTS = {}


def test(function):
    TESTS[function.__name__] = function
    return function


def checksums(folder):
    """Every file under the folder with the SHA-256 of its bytes."""
    sums = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                sums[os.path.relpath(path, folder)] = hashlib.sha256(f.read()).hexdigest()
    return sums


def lines(text):
    return [line for line in text.splitlines() if line.strip()]


def program_beside(kit):
    """argv[0] for a program 'installed' in a writable folder of the test, so a
    log file the daemon put beside its program would show there."""
    folder = os.path.join(kit.work_dir, "bin")
    os.makedirs(folder, exist_ok=True)
    return folder, os.path.join(folder, "morvantisvd")


def refused_daemon(kit, data_dir, extra, argv0):
    """Runs a second daemon on data_dir; its status, output and run time."""
    started = time.monotonic()
    status, out, err = kit.run(["--data-dir", data_dir, "--p2p-bind-ip", "127.0.0.1",
                                "--p2p-bind-port", str(kit.free_port()), "--rpc-bind-ip", "127.0.0.1",
                                "--rpc-bind-port", str(kit.free_port())] + extra, timeout=30, argv0=argv0)
    return status, out, err, time.monotonic() - started


@test
def second_daemon_on_a_folder_in_use_changes_nothing(kit):
    a = kit.daemon("a").start()
    kit.mine(a, 4)
    height = a.height()
    _, argv0 = program_beside(kit)
    expected = "The data folder %s is used by another daemon" % a.data_dir

    # Held with SIGSTOP, A writes nothing while the others try; it keeps its lock.
    a.send(signal.SIGSTOP)
    try:
        before = checksums(a.data_dir)
        check("testnet_blocks.dat" in before and "daemon.log" in before, "A's folder holds its files: %s" % sorted(before))
        # Main network with the default log, then testnet with A's own log file.
        for extra in ([], ["--testnet", "--log-file", a.log_file, "--allow-local-ip"]):
            status, out, err, seconds = refused_daemon(kit, a.data_dir, extra, argv0)
            what = " ".join(extra) or "main network"
            check(status == 1, "%s: a second daemon exits with 1, not %s (output %s)" % (what, status, out[-500:]))
            check(lines(err) == [expected] and lines(out) == [],
                  "%s: one line, not %r / %r" % (what, err[-500:], out[-500:]))
            check(seconds < 10, "%s: refused after %.1f s" % (what, seconds))
            after = checksums(a.data_dir)
            check(after == before, "%s: A's files changed: %s" % (
                what, sorted(set(before.items()) ^ set(after.items()))))
    finally:
        a.send(signal.SIGCONT)

    check(a.info()["status"] == "OK", "A answers after the refusals")
    kit.mine(a, 2)
    check(a.height() == height + 2, "A mines on: %d, was %d" % (a.height(), height))
    check(a.stop() == 0, "A stopped")


@test
def killed_daemon_leaves_nothing_that_blocks_the_next_start(kit):
    a = kit.daemon("a").start()
    kit.mine(a, 5)
    top = a.top()
    a.kill()
    check(os.path.exists(os.path.join(a.data_dir, "morvantisvd.lock")), "the lock file stays after SIGKILL")

    a.start()
    check(a.top() == top, "the next daemon keeps A's chain: %s, was %s" % (a.top(), top))
    # And it holds the folder in turn.
    status, out, err, _ = refused_daemon(kit, a.data_dir, ["--testnet", "--allow-local-ip"],
                                         program_beside(kit)[1])
    check(status == 1 and "is used by another daemon" in err, "the new holder refuses others: %s %s" % (status, err))
    check(a.stop() == 0, "stopped")


@test
def help_succeeds_and_a_bad_option_gets_one_line(kit):
    data = os.path.join(kit.work_dir, "data")
    os.makedirs(data)
    _, argv0 = program_beside(kit)
    status, out, err = kit.run(["--help"], argv0=argv0)
    check(status == 0, "--help exits with 0, not %s" % status)
    check("Allowed options" in out and "--data-dir" in out, "--help prints the options: " + out[:300])

    for args, named in ((["--no-such-option"], "'--no-such-option'"), (["--log-level", "loud"], "log-level")):
        status, out, err = kit.run(args + ["--data-dir", data], argv0=argv0)
        check(status == 1, "%s exits with 1, not %s" % (args, status))
        check(len(lines(err)) == 1 and named in err and (argv0 + " --help") in err and "Allowed options" not in err,
              "%s: one line naming the option and --help, not %r" % (args, err[:500]))
    check(os.listdir(data) == [], "refused options wrote nothing: %s" % os.listdir(data))


class DefaultLogDaemon(Daemon):
    """A daemon started without "log-file", its program in a folder of the test."""

    def __init__(self, kit, name, argv0):
        super().__init__(kit, name, ())
        self.argv0 = argv0
        self.log_file = os.path.join(self.data_dir, "morvantisvd.log")

    def arguments(self):
        arguments = super().arguments()
        at = arguments.index("--log-file")
        del arguments[at:at + 2]
        return arguments


@test
def two_daemons_keep_their_logs_in_their_folders(kit):
    bin_folder, argv0 = program_beside(kit)
    nodes = [DefaultLogDaemon(kit, name, argv0) for name in ("a", "b")]
    kit.daemons.extend(nodes)
    for node in nodes:
        node.start()
    for node in nodes:
        check(node.stop() == 0, node.name + " stopped")
    check(not os.path.exists(os.path.join(bin_folder, "morvantisvd.log")), "no shared log beside the program")
    for node, other in (nodes, nodes[::-1]):
        log = node.log()
        check(("Starting core rpc server on address 127.0.0.1:%d" % node.rpc_port) in log,
              "%s's log in its folder holds its start: %r" % (node.name, log[-500:]))
        check(("127.0.0.1:%d" % other.rpc_port) not in log, "%s's log holds only its own lines" % node.name)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


@test
def second_wallet_on_an_open_file_is_refused(kit):
    check(WALLET_PROGRAM, "give the wallet program with --wallet")
    node = kit.daemon("node").start()
    first = Wallet(kit, "w", WALLET_PROGRAM, node)
    first.create()
    first.start_console()
    first.expect(r"Opened wallet: ")
    wallet_file = first.path + ".wallet"
    before = sha256(wallet_file)
    expected = "%s is open in another process" % wallet_file

    # An RPC-mode wallet, then a second console wallet, on the file the first holds.
    for mode, extra in (("RPC mode", ["--rpc-bind-ip", "127.0.0.1", "--rpc-bind-port", str(kit.free_port())]),
                        ("console", [])):
        process = subprocess.Popen([first.argv0, "--wallet-file", first.path] + first._common_arguments() + extra,
                                   executable=WALLET_PROGRAM, cwd=first.folder, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        kit.processes.append(process)
        try:
            out, err = process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            raise TestFailure("%s: a second wallet on the open file kept running" % mode)
        out, err = out.decode("utf-8", "replace"), err.decode("utf-8", "replace")
        check(process.returncode == 1, "%s: exits with 1, not %s (%r)" % (mode, process.returncode, out[-500:]))
        check(lines(err) == [expected] and lines(out) == [], "%s: one line, not %r / %r" % (mode, err, out[-500:]))
        check(sha256(wallet_file) == before, "%s: the wallet file changed" % mode)

    # The first goes on; once it has saved and ended, the next one opens the file.
    first.command("address")
    first.expect(first.address)
    check(first.exit_console() == 0, "the first wallet ends with 0")
    first.start_console()
    first.expect(r"Opened wallet: " + first.address)
    check(first.exit_console() == 0, "the next wallet opened the file and ended with 0")


def make_kit(args):
    global WALLET_PROGRAM
    WALLET_PROGRAM = os.path.abspath(args.wallet) if args.wallet else None
    return Kit(os.path.abspath(args.daemon), os.path.abspath(args.helper), os.path.abspath(args.work), args.test)


WALLET_PROGRAM = None

if __name__ == "__main__":
    sys.exit(run_tests(TESTS, "One process per data folder and per wallet file.", make_kit,
                       optional_arguments=["--wallet"]))
