#!/usr/bin/env python3
"""Runs one functional test against real daemons (see kit.py).

    run.py <test name> --daemon <morvantisvd> --helper <chain_helper> [--wallet <wallet_driver>] --work <folder>
    run.py --list
"""

import os
import re
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import kit as kitmodule  # noqa: E402
from kit import Kit, TestFailure, RpcError, check, same_top, wait_for  # noqa: E402
from kit import p2p_host as kit_p2p_host  # noqa: E402

TESTS = {}


def test(function):
    TESTS[function.__name__] = function
    return function


VERSION_PREFIX = "morvantisv v1.0.9.MorvantisV(1.0.9-g"


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


# --- The program's options ---------------------------------------------------

@test
def program_options(kit):
    data = os.path.join(kit.work_dir, "data")
    os.makedirs(data)

    status, out, err = kit.run(["--help", "--data-dir", data])
    check(status == 0, "--help exits with 0, not %s" % status)
    check(out.startswith(VERSION_PREFIX) and "Allowed options" in out, "--help text: " + out[:200])

    status, out, err = kit.run(["--version", "--data-dir", data])
    check(status == 0, "--version exits with 0, not %s" % status)
    check(re.search(r"^morvantisv v1\.0\.9\.MorvantisV\(1\.0\.9-g[0-9a-f]{7}\)$", out, re.M), "--version: " + out)

    status, out, err = kit.run(["--os-version", "--data-dir", data])
    check(status == 0 and re.search(r"^OS: .+$", out, re.M), "--os-version: %s %s" % (status, out))

    status, out, err = kit.run(["--print-genesis-tx", "--data-dir", data])
    check(status == 1, "--print-genesis-tx exits with 1, not %s" % status)
    check(re.search(r'^const char GENESIS_COINBASE_TX_HEX\[\] = "[0-9a-f]+";$', out, re.M), out)

    for args, reason in ((["--no-such-option"], "no-such-option"),
                         (["--log-level", "loud"], "log-level"),
                         (["testnet"], "positional")):
        status, out, err = kit.run(args + ["--data-dir", data])
        check(status == 1, "%s exits with 1, not %s" % (args, status))
        first = err.splitlines()[0] if err else ""
        check(first.startswith("Failed to parse arguments: ") and reason in first, "%s: %s" % (args, err[:300]))

    write(os.path.join(data, "morvantisv.conf"), "testnet=1\nmade-up-setting=3\n")
    status, out, err = kit.run(["--data-dir", data])
    check(status == 1 and "made-up-setting" in err.splitlines()[0], "unknown setting: %s %s" % (status, err[:300]))
    os.remove(os.path.join(data, "morvantisv.conf"))

    missing = os.path.join(kit.work_dir, "no-such-folder")
    status, out, err = kit.run(["--testnet", "--data-dir", missing, "--log-file", os.path.join(data, "x.log")])
    check(status == 1 and ("Exception: Directory does not exist: " + missing) in out,
          "missing data folder: %s %s" % (status, out[-300:]))

    # The version alone touches no folder: no log file, wherever the program is.
    status, out, err = kit.run(["--version", "--data-dir", data], argv0="/nonexistent-folder/morvantisvd")
    check(status == 0, "--version from an unwritable folder: %s" % status)
    check(os.listdir(data) == [], "--version wrote into the data folder: %s" % os.listdir(data))


@test
def command_line_wins_over_configuration_file(kit):
    node = kit.daemon("node")
    file_port = kit.free_port()
    # The file names another RPC port than the command line does, and a fee
    # address that only the file gives.
    write(os.path.join(node.data_dir, "morvantisv.conf"),
          "rpc-bind-port=%d\nfee-address=%s\n" % (file_port, kit.helper.address))
    node.start()
    info = node.info()
    check(info["status"] == "OK", "the command line's RPC port answers")
    check(info["fee_address"] == kit.helper.address, "the file's fee address applies: %s" % info["fee_address"])
    with socket.socket() as s:
        check(s.connect_ex(("127.0.0.1", file_port)) != 0, "nothing listens on the file's RPC port")
    check(node.stop(signal.SIGINT) == 0, "stopped")


# --- One daemon: stop and restart -------------------------------------------

def state(daemon):
    height, top = daemon.top()
    return height, top, daemon.pool_ids()


@test
def stop_and_restart_keep_the_chain_and_pool(kit):
    node = kit.daemon("node").start()
    kit.mine(node, 20)
    check(node.height() == kit.helper.prefix_count() + 20, "20 blocks mined: %s" % node.height())
    tx_hex, tx_id = kit.helper.transfer(1000000)
    node.send_transaction(tx_hex)
    before = state(node)
    check(before[2] == [tx_id], "the transfer waits in the pool: %s" % (before[2],))

    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        status = node.stop(sig)
        check(status == 0, "%s ends with 0, not %s" % (sig.name, status))
        check("Node stopped." in node.output(), sig.name + " runs the orderly stop")
        node.start()
        check(state(node) == before, "after %s: %s, before: %s" % (sig.name, state(node), before))

    # A second signal during the stop ends the process without saving; the
    # folder still opens. Held with SIGSTOP, both signals are pending when it
    # goes on, so the second surely comes while the first one's stop runs
    # (two of one kind would merge into one).
    node.send(signal.SIGSTOP)
    node.send(signal.SIGTERM)
    node.send(signal.SIGHUP)
    node.send(signal.SIGCONT)
    status = node.wait_exit()
    check(status != 0 and "Exiting without saving..." in node.output(),
          "second SIGTERM: status %s, output %s" % (status, node.output()[-300:]))
    node.start()
    check(node.top()[0] >= 1, "the folder opens after the hurried stop")
    check(node.stop() == 0, "stopped")


@test
def closed_standard_input_keeps_running(kit):
    import subprocess

    def cpu_seconds(pid):
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    # At end of input, and with no standard input at all.
    for name, console_input in (("eof", subprocess.DEVNULL), ("closed", "closed")):
        node = kit.daemon(name).start(console_input=console_input)
        time.sleep(1)
        first = cpu_seconds(node.process.pid)
        time.sleep(3)
        used = cpu_seconds(node.process.pid) - first
        check(node.running() and node.info()["status"] == "OK", name + ": still serving")
        check(used < 1.0, "%s: %.2f s of CPU in 3 s idle (spinning on the input?)" % (name, used))
        check(node.stop(signal.SIGTERM) == 0, name + ": stopped")


@test
def sigkill_during_mining_keeps_the_chain(kit):
    import subprocess
    node = kit.daemon("node")
    node.start(console_input=subprocess.PIPE)
    kit.mine(node, 2)
    mined = node.height()
    genesis = node.rpc("getblockhash", [0])
    ids = [node.rpc("getblockhash", [h]) for h in range(1, mined)]

    def console(line):
        node.process.stdin.write((line + "\n").encode())
        node.process.stdin.flush()

    console("start_mining %s 1" % kit.helper.address)
    wait_for("the built-in miner's first blocks", lambda: node.height() > mined + 1, 120, 0.2)
    time.sleep(0.5)
    killed_at = node.height()
    node.kill()

    node.start(console_input=subprocess.PIPE)
    height = node.height()
    check(mined <= height <= killed_at + 1, "restarted at %d, killed at %d" % (height, killed_at))
    check(node.rpc("getblockhash", [0]) == genesis, "the same genesis")
    check([node.rpc("getblockhash", [h]) for h in range(1, mined)] == ids, "the same chain below the kill")
    console("start_mining %s 1" % kit.helper.address)
    wait_for("a block after the restart", lambda: node.height() > height, 120, 0.2)
    console("stop_mining")
    check(node.stop() == 0, "stopped")


@test
def early_failures_end_with_status_one(kit):
    node = kit.daemon("node").start()
    kit.mine(node, 3)
    top = node.top()
    check(node.stop() == 0, "stopped")

    for which in ("rpc", "p2p"):
        with socket.socket() as blocker:
            blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            blocker.bind(("127.0.0.1", node.rpc_port) if which == "rpc" else (kit_p2p_host(), node.p2p_port))
            blocker.listen(1)
            node.start(wait=False)
            status = node.wait_exit(60)
        check(status == 1, "%s port in use: status %s" % (which, status))
        output = node.output()
        check("Address already in use" in output, "%s port in use: the reason is logged" % which)
        if which == "rpc":
            # What had started (P2P and core) went down the orderly way.
            check("Failed to start core rpc server on 127.0.0.1:%d: " % node.rpc_port in output and
                  "Deinitializing core..." in output and "Deinitializing p2p..." in output, output[-800:])
        else:
            check("Failed to initialize p2p server." in output and "Deinitializing core..." not in output,
                  output[-800:])
        node.start()
        check(node.top() == top, "the chain survives the failed start (%s)" % which)
        check(node.stop() == 0, "stopped")

    # Settings the RPC server cannot use stop the start the same way; the view
    # key itself never reaches the log.
    for args, reason in ((["--fee-address", "not-an-address"], "Bad fee address: not-an-address"),
                         (["--view-key", "00" * 31 + "zz"], "Bad view key")):
        node.extra_args = args
        node.start(wait=False)
        check(node.wait_exit(60) == 1, "%s: status 1" % args)
        check(reason in node.output() and "00" * 31 + "zz" not in node.log(), "%s: %s" % (args, node.output()[-500:]))
    node.extra_args = []

    # One of the pair of block files gone: the node refuses to start rather
    # than begin a new chain over the old one.
    index = [n for n in os.listdir(node.data_dir) if n.endswith("blockindexes.dat")]
    check(len(index) == 1, "one block index file: %s" % os.listdir(node.data_dir))
    os.rename(os.path.join(node.data_dir, index[0]), os.path.join(kit.work_dir, index[0]))
    blocks = [n for n in os.listdir(node.data_dir) if n.endswith("blocks.dat")][0]
    size = os.path.getsize(os.path.join(node.data_dir, blocks))
    node.start(wait=False)
    check(node.wait_exit(60) == 1, "a missing index file stops the start")
    check("Failed to initialize core" in node.output(), "the reason is logged")
    check(os.path.getsize(os.path.join(node.data_dir, blocks)) == size, "the block file is left as it was")


# --- The console --------------------------------------------------------------

LOG_LINE = re.compile(r"^\d\d:\d\d:\d\d(\.\d+)? [A-Z]+ ")


@test
def console_commands(kit):
    import subprocess
    node = kit.daemon("node")
    node.start(console_input=subprocess.PIPE)
    kit.mine(node, 2)
    count = node.height()
    top = count - 1
    genesis = node.rpc("getblockhash", [0])
    tx_hex, tx_id = kit.helper.transfer(2000000)
    node.send_transaction(tx_hex)

    position = [0]
    marker_number = [0]

    def run(line):
        """Sends one command; returns the lines it printed that are not log
        lines, and the whole text (a log message may span several lines)."""
        marker_number[0] += 1
        marker = "f%063x" % marker_number[0]  # a letter: no height, an unknown id
        node.process.stdin.write(("%s\nprint_block %s\n" % (line, marker)).encode())
        node.process.stdin.flush()
        end_text = "block wasn't found: " + marker
        text = wait_for("the output of " + line, lambda: end_text in node.output()[position[0]:] and
                        node.output(), 20)
        end = text.index(end_text, position[0])
        chunk = text[position[0]:end]
        position[0] = end + len(end_text)
        # The miner prints its hash rate whenever it updates, between any two
        # commands once show_hr asked for it.
        lines = [l for l in chunk.splitlines() if l.strip() and not l.startswith("hashrate: ")]
        return [l for l in lines if not LOG_LINE.match(l)], chunk

    address = kit.helper.address
    cases = [
        # command, lines expected exactly (None: not checked), text expected in what it printed or logged
        ("help", None, None),
        ("status", ["Height: %d" % count, "Net-Type: Testnet", "Software Version: 1.0.9"], None),
        ("print_bc", ["need block index parameter"], None),
        ("print_bc 10 x", ["wrong end block index parameter"], None),
        ("print_bc %d" % (count + 5), ["end block index should be greater than starter block index"], None),
        ("print_bc 2 %d" % (count + 5), ["end block index parameter shouldn't be greater than %d" % count], None),
        ("print_bc 1 3", None, "height 1, timestamp "),
        ("print_block", ["expected: print_block (<block_hash> | <block_height>)"], None),
        ("print_block 12abc", [], None),
        ("print_block %d" % (count + 30),
         ["block wasn't found. Current block chain height: %d, requested: %d" % (top, count + 30)], None),
        ("print_block 0", None, None),
        ("print_block " + genesis, None, None),
        ("print_stat %d" % (count + 30), None, None),
        ("print_tx", ["expected: print_tx <transaction hash>"], None),
        ("print_tx " + "ab" * 32, ["transaction wasn't found: <" + "ab" * 32 + ">"], None),
        ("print_tx " + tx_id, None, None),
        ("print_pool", None, "Pool state: "),
        ("print_pool_sh", None, "Pool state: "),
        ("print_pl", None, "Peerlist white:"),
        ("print_cn", None, "Connections: "),
        ("show_hr", ["Mining is not started. You need to start mining before you can see hash rate."], None),
        ("start_mining", ["Please, specify wallet address to mine for: start_mining <addr> [threads=1]"], None),
        ("start_mining nonsense", ["target account address has wrong format"], None),
        ("set_log", ["use: set_log <log_level_number_0-5>"], None),
        ("set_log 5", ["wrong number range, use: set_log <log_level_number_0-4>"], None),
        ("set_log x", ["wrong number format, use: set_log <log_level_number_0-4>"], None),
        ("set_log 2", [], None),
        ("rollback_chain", ["expected: rollback_chain <block_height>"], None),
        ("rollback_chain xyz", [], None),
        ("save", [], None),
        ("no_such_command", ["Unknown command: no_such_command"], None),
        ("start_mining %s 1" % address, None, "Mining has started with 1 threads"),
        ("show_hr", [], None),
        ("hide_hr", [], None),
        ("stop_mining", None, "Mining has been stopped"),
    ]
    for line, plain, logged in cases:
        got, text = run(line)
        if plain is not None:
            check(got == plain, "%s printed %s, expected %s" % (line, got, plain))
        if logged is not None:
            check(logged in text, "%s printed %r, expected %r" % (line, text, logged))
        if line == "help":
            names = [l.split()[0] for l in got if l.startswith("  ") and l.strip()]
            check(names == sorted(names) and len(names) == 18 and "rollback_chain" in names, "help: %s" % got)
        if line in ("print_block 0", "print_block " + genesis):
            check(got[-1].startswith("{") and '"timestamp"' in got[-1], "%s: %s" % (line, got))
        if line == "print_block 0":
            check(got[0] == "block_id: <%s>" % genesis, "block id line: %s" % got)
        if line == "print_stat %d" % (count + 30):
            check(got[0] == "printing for last available block: %d" % top and got[1] == "Block height: %d" % top,
                  str(got))
        if line == "print_tx " + tx_id:
            check(len(got) == 1 and '"vin"' in got[0], "the pool transaction: %s" % got)

    # Rolling back, then "exit": the same stop as a signal.
    run("rollback_chain %d" % (count - 5))
    got, _ = run("status")
    check(got[0] in ("Height: %d" % (count - 5), "Height: %d" % (count - 4)),
          "after rollback_chain %d (from %d): %s" % (count - 5, count, got))
    node.process.stdin.write(b"exit\n")
    node.process.stdin.flush()
    check(node.wait_exit(60) == 0, "exit ends with 0")
    check("Node stopped." in node.output(), "exit runs the orderly stop")


# --- Three nodes ----------------------------------------------------------------

def line_of_three(kit):
    """A - B - C: B dials only A, C only B, and B and C announce no port, so
    A learns of no one and every block and transaction to C passes B."""
    a = kit.daemon("a", "--allow-local-ip")
    a.start()
    b = kit.daemon("b", "--allow-local-ip", "--hide-my-port", "--add-exclusive-node", a.p2p_address())
    b.start()
    c = kit.daemon("c", "--allow-local-ip", "--hide-my-port", "--add-exclusive-node", b.p2p_address())
    c.start()
    return a, b, c


@test
def three_nodes_sync_and_relay(kit):
    a, b, c = line_of_three(kit)
    kit.mine(a, 200)
    height, top = same_top([a, b, c], 60)
    check(height == kit.helper.prefix_count() + 200, "all at the same height: %s" % height)

    started = time.monotonic()
    new_id = kit.mine(a, 1)[0]
    wait_for("the new block on C", lambda: c.top()[1] == new_id, 5, 0.05)

    tx_hex, tx_id = kit.helper.transfer(3000000)
    a.send_transaction(tx_hex)
    wait_for("the new transaction on C", lambda: tx_id in c.pool_ids(), 5, 0.05)
    print("relay of a block and a transaction to C took %.2f s" % (time.monotonic() - started))


def peer_state(path):
    """Reads p2pstate.bin: (white list, gray list, peer id)."""
    with open(path, "rb") as f:
        data = f.read()
    position = [0]

    def varint():
        value = 0
        shift = 0
        while True:
            byte = data[position[0]]
            position[0] += 1
            value |= (byte & 0x7F) << shift
            shift += 7
            if byte < 0x80:
                return value

    check(varint() == 1, "state file version")
    check(varint() == 1, "peer list version")
    lists = []
    for _ in range(2):
        entries = []
        for _ in range(varint()):
            entries.append((varint(), varint(), varint(), varint()))
        lists.append(entries)
    return lists[0], lists[1], varint()


@test
def restarted_node_keeps_peer_id_and_peers(kit):
    """B's peer id and peer lists survive its restart.

    Nodes never keep loopback peers, so the lists fill only where the nodes
    listen on the namespace's private address; on the plain loopback (no
    namespace) only the peer id is shown."""
    a, b, c = line_of_three(kit)
    kit.mine(a, 5)
    same_top([a, b, c], 60)
    check(b.stop() == 0, "B stopped")
    state_file = os.path.join(b.data_dir, "testnet_p2pstate.bin")
    white, gray, peer_id = peer_state(state_file)
    check(peer_id != 0, "B saved its peer id")
    if kit_p2p_host() != "127.0.0.1":
        check(a.p2p_port in [e[1] for e in white], "B keeps A in its white list: %s" % (white,))

    b.start()
    kit.mine(a, 1)
    same_top([a, b, c], 60)
    check(b.stop() == 0, "B stopped again")
    white_after, gray_after, peer_id_after = peer_state(state_file)
    check(peer_id_after == peer_id, "the peer id survives a restart")
    addresses = lambda entries: sorted((e[0], e[1]) for e in entries)
    check(set(addresses(white)) <= set(addresses(white_after + gray_after)) and
          set(addresses(gray)) <= set(addresses(white_after + gray_after)),
          "the peers survive a restart: %s %s then %s %s" % (white, gray, white_after, gray_after))
    check("Generated new peer ID" not in b.log().split("Node stopped.")[-2],
          "the second run read the saved peer id")


@test
def reorganisation_spreads_along_the_line(kit):
    """A branch of 12 blocks replaces the last 10 of A, then of B and C.

    The chain takes an alternative block only within 10 blocks of its top,
    so 10 popped blocks is the deepest switch a node can make."""
    a, b, c = line_of_three(kit)
    kit.mine(a, 20, follow=False)
    same_top([a, b, c], 60)
    # D copies the chain from A, then leaves and mines a branch alone
    # (dialling only a port where nothing listens, from a port no one knows).
    d = kit.daemon("d", "--allow-local-ip", "--hide-my-port", "--add-exclusive-node", a.p2p_address())
    d.start()
    same_top([a, d], 60)
    check(d.stop() == 0, "D stopped")
    fork_height = a.height()
    kit.mine(a, 10, follow=False)
    same_top([a, b, c], 60)
    old_top = a.top()

    d.extra_args = ["--allow-local-ip", "--hide-my-port", "--add-exclusive-node",
                    "%s:%d" % (kit_p2p_host(), kit.free_port())]
    d.p2p_port = kit.free_port()
    d.start()
    kit.mine(d, 12, follow=False)
    check(d.height() == fork_height + 12, "D's branch is 12 blocks long")
    check(d.stop() == 0, "D stopped")

    d.extra_args = ["--allow-local-ip", "--hide-my-port", "--add-exclusive-node", a.p2p_address()]
    d.start()
    height, top = same_top([a, d], 60)
    check(height == fork_height + 12 and (height, top) != old_top,
          "A switched to D's branch: %s (A had %s)" % ((height, top), old_top))
    # A new block on top of the branch reaches B, which then fetches the
    # branch from A; the next one reaches C the same way through B. (Without
    # new blocks each node learns of the branch at its next timed sync.)
    for follower in (b, c):
        kit.mine(a, 1, follow=False)
        wait_for(follower.name + " on the branch", lambda: follower.top() == a.top(), 60, 0.1)
    same_top([a, b, c, d], 30)


# --- Wallets on a daemon -------------------------------------------------------

WALLET_DRIVER = None


class Wallet:
    """One wallet_driver process: the wallet engine over the daemon's RPC."""

    def __init__(self, kit, name, daemon):
        check(WALLET_DRIVER, "this test needs --wallet")
        self.name = name
        self.file = os.path.join(kit.work_dir, name + ".wallet")
        log = open(os.path.join(kit.work_dir, name + "-wallet.log"), "wb")
        self.process = subprocess.Popen([WALLET_DRIVER, str(daemon.rpc_port)], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=log, text=True, bufsize=1,
                                        start_new_session=True)
        log.close()
        kit.processes.append(self.process)

    def ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().split()
        # The engine itself tells on standard output what a load found.
        while answer and answer[0] == "Loaded":
            answer = self.process.stdout.readline().split()
        check(answer, "wallet %s ended (asked: %s)" % (self.name, line))
        check(answer[0] == "ok", "wallet %s: %s: %s" % (self.name, line, " ".join(answer[1:])))
        return answer[1:]

    def balance(self):
        actual, pending = self.ask("balance")
        return int(actual), int(pending)

    def transactions(self):
        return sorted(self.ask("transactions")[1:])

    def close(self):
        self.ask("close")
        self.process.stdin.write("quit\n")
        self.process.stdin.flush()
        check(self.process.wait(timeout=30) == 0, "wallet %s ends with 0" % self.name)


@test
def wallets_send_and_agree_after_reload(kit):
    node = kit.daemon("node").start()
    a = Wallet(kit, "a", node)
    b = Wallet(kit, "b", node)
    a.ask("create %s pa" % a.file)
    b.ask("create %s pb" % b.file)
    a_address = a.ask("address")[0]
    b_address = b.ask("address")[0]

    kit.mine(node, 3, follow=False, address=a_address)
    kit.mine(node, 11, follow=False)  # the rewards unlock
    funded = wait_for("A's unlocked rewards", lambda: a.balance()[0] > 0 and a.balance()[1] == 0 and a.balance(),
                      60, 0.5)
    amount = 1234567
    tx = a.ask("send %s %d 0" % (b_address, amount))[0]
    check(tx in node.pool_ids(), "the daemon's pool holds the send")
    kit.mine(node, 11, follow=False)  # the send is confirmed and unlocks
    wait_for("B's unlocked money", lambda: b.balance() == (amount, 0), 60, 0.5)
    # The change's dust (below 10 units) is not paid out: it goes to the fee.
    expected = funded[0] - amount - 1000

    def settled():
        actual, pending = a.balance()
        return pending == 0 and 0 <= expected - actual < 10
    try:
        wait_for("A's balance after the send", settled, 60, 0.5)
    except TestFailure:
        raise TestFailure("A's balance %s, expected %s less dust; A's records %s" %
                          (a.balance(), expected, a.transactions()))

    a_seen = [entry for entry in a.transactions() if entry.startswith(tx + ":")]
    b_seen = [entry for entry in b.transactions() if entry.startswith(tx + ":")]
    check(len(a_seen) == 1 and a_seen[0].split(":")[1] == str(-(amount + 1000)), "A records the send: %s" % a_seen)
    check(len(b_seen) == 1 and b_seen[0].split(":")[1] == str(amount), "B records the receipt: %s" % b_seen)
    check(a_seen[0].split(":")[2] == b_seen[0].split(":")[2], "both in one block: %s %s" % (a_seen, b_seen))

    before = {w.name: (w.balance(), w.transactions()) for w in (a, b)}
    for wallet, password in ((a, "pa"), (b, "pb")):
        wallet.close()
        again = Wallet(kit, wallet.name, node)
        again.ask("open %s %s" % (wallet.file, password))
        check((again.balance(), again.transactions()) == before[wallet.name],
              "%s after its reload: %s, before: %s" % (wallet.name, (again.balance(), again.transactions()),
                                                        before[wallet.name]))
        again.close()


def make_kit(args):
    global WALLET_DRIVER
    WALLET_DRIVER = os.path.abspath(args.wallet) if args.wallet else None
    return Kit(os.path.abspath(args.daemon), os.path.abspath(args.helper), os.path.abspath(args.work), args.test)


def main():
    """Runs the test the command line names (console_wallet.py runs its own tests through it)."""
    return kitmodule.run_tests(TESTS, "Runs one functional test against real daemons.", make_kit,
                               optional_arguments=["--wallet"])


if __name__ == "__main__":
    sys.exit(main())
