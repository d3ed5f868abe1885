"""The functional-test kit: real daemons talking over loopback.

Each test gets a Kit. The kit gives every daemon a fresh data folder and
free ports on 127.0.0.1, starts it with --testnet, waits for its RPC with a
bounded poll, mines through "getblocktemplate"/"submitblock" with the chain
helper solving the templates, and ends every process it started by its
process id when the test ends, pass or fail. A failing test prints the logs
of every daemon it ran.

run.py enters a fresh network namespace (unshare -n, lo brought up) when the
machine allows it, so nothing the daemons do can leave the machine.

Python 3 standard library only.
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request

class TestFailure(Exception):
    pass


class RpcError(Exception):
    def __init__(self, code, message):
        super().__init__("RPC error %s: %s" % (code, message))
        self.code = code
        self.message = message


def read_text(path):
    """A process's output or log as text; empty when there is none yet."""
    if not path or not os.path.exists(path):
        return ""
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def check(condition, message):
    if not condition:
        raise TestFailure(message)


def wait_for(what, predicate, timeout, interval=0.1):
    """Polls until predicate() returns a true value; returns it. Bounded."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except (OSError, RpcError, ValueError) as error:
            last_error = error
        if time.monotonic() >= deadline:
            detail = " (last error: %s)" % last_error if last_error else ""
            raise TestFailure("timed out after %.0f s waiting for %s%s" % (timeout, what, detail))
        time.sleep(interval)


P2P_HOST_IN_NAMESPACE = "10.77.0.1"


def p2p_host():
    """Where the nodes' P2P sockets listen: every node shares one address, so
    the address a node sees for a peer's connection is the one it listens on."""
    return P2P_HOST_IN_NAMESPACE if os.environ.get("QOVA_NETNS") == "1" else "127.0.0.1"


def enter_network_namespace():
    """Re-runs this script in a new network namespace with only lo, when allowed.

    Sets QOVA_NETNS to "1" inside one and "0" when the machine refuses, in
    which case the tests run on the plain loopback (RPC is on 127.0.0.1 either
    way; P2P is on a private address of the namespace inside one)."""
    state = os.environ.get("QOVA_NETNS")
    if state == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        # A private address of the namespace's own: nodes never keep loopback
        # peers, so only on it do peer lists fill and survive restarts.
        subprocess.run(["ip", "addr", "add", P2P_HOST_IN_NAMESPACE + "/32", "dev", "lo"], check=True)
        return
    if state == "0":
        return
    allowed = shutil.which("unshare") and shutil.which("ip") and subprocess.run(
        ["unshare", "-n", "true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    if allowed:
        os.environ["QOVA_NETNS"] = "1"
        sys.stdout.flush()
        os.execvp("unshare", ["unshare", "-n", "--", sys.executable] + sys.argv)
    os.environ["QOVA_NETNS"] = "0"
    print("note: no network namespace could be made; running on the plain loopback")


class ChainHelper:
    """The chain helper co-process (chain_helper.cpp)."""

    def __init__(self, path, log):
        self.process = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=log, text=True, bufsize=1)
        self.address = self._ask("address")[0]

    def _ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().split()
        if not answer:
            raise TestFailure("the chain helper ended (asked: %s)" % line[:40])
        if answer[0] != "ok":
            raise TestFailure("chain helper: " + " ".join(answer[1:]))
        return answer[1:]

    def prefix_count(self):
        return int(self._ask("prefix_count")[0])

    def prefix_block(self, height):
        return self._ask("prefix %d" % height)[0]

    def timestamp(self, height):
        return int(self._ask("timestamp %d" % height)[0])

    def solve(self, blob, difficulty, timestamp, pad=0):
        """pad: the block grows to about that many bytes (its miner transaction's extra)."""
        blob, block_id = self._ask("solve %s %d %d %d" % (blob, difficulty, timestamp, pad))
        return blob, block_id

    def accepted(self, blob):
        return int(self._ask("accepted " + blob)[0])

    def transfer(self, amount, pad=0):
        """pad: the transaction grows to about that many bytes (its extra)."""
        tx_hex, tx_id = self._ask("transfer %d %d" % (amount, pad))
        return tx_hex, tx_id

    def rival(self, tx_hex):
        """A double spend of the transaction: its inputs again, one unit more fee."""
        rival_hex, rival_id = self._ask("rival " + tx_hex)
        return rival_hex, rival_id

    def unknown_input(self, amount):
        """A transfer with one more input naming an output no chain has: (hex with that input last, hex with it
        first), each signed for its own inputs."""
        last_hex, first_hex = self._ask("unknown_input %d" % amount)
        return last_hex, first_hex

    def big_ring(self, size):
        """A signed transfer of one input whose ring repeats its own output, of about size bytes."""
        tx_hex, tx_id = self._ask("big_ring %d" % size)
        return tx_hex, tx_id

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.flush()
                self.process.wait(timeout=5)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()


class Daemon:
    """One morvantisvd process, started and stopped by the kit."""

    def __init__(self, kit, name, extra_args):
        self.kit = kit
        self.name = name
        self.data_dir = os.path.join(kit.work_dir, name)
        os.makedirs(self.data_dir, exist_ok=True)
        self.p2p_port = kit.free_port()
        self.rpc_port = kit.free_port()
        self.extra_args = list(extra_args)
        self.log_file = os.path.join(self.data_dir, "daemon.log")
        self.process = None
        self.runs = 0
        self.output_path = None
        self.env = None  # the environment of the process, when not the test's own

    def arguments(self):
        local = [] if "--allow-local-ip" in self.extra_args else ["--allow-local-ip"]
        return ["--testnet", "--data-dir", self.data_dir, "--log-file", self.log_file,
                "--p2p-bind-ip", p2p_host(), "--p2p-bind-port", str(self.p2p_port),
                "--rpc-bind-ip", "127.0.0.1", "--rpc-bind-port", str(self.rpc_port),
                # QOVA_FUNCTIONAL_LOG_LEVEL=3 or 4 for a closer look at a failing test.
                "--log-level", os.environ.get("QOVA_FUNCTIONAL_LOG_LEVEL", "2")] + local + self.extra_args

    def p2p_address(self):
        return "%s:%d" % (p2p_host(), self.p2p_port)

    def start(self, console_input=None, wait=True, timeout=60):
        """Starts the daemon; console_input None gives it an open, silent pipe."""
        check(self.process is None or self.process.poll() is not None, self.name + " is already running")
        self.runs += 1
        self.output_path = os.path.join(self.data_dir, "output-%d.txt" % self.runs)
        output = open(self.output_path, "wb")
        # "closed" starts it with no standard input at all.
        closed = console_input == "closed"
        stdin = subprocess.PIPE if console_input is None else (subprocess.DEVNULL if closed else console_input)
        # A test may set argv0 to start the program as if installed elsewhere.
        argv0 = getattr(self, "argv0", None) or self.kit.daemon_path
        self.process = subprocess.Popen([argv0] + self.arguments(), executable=self.kit.daemon_path, stdin=stdin,
                                        stdout=output, stderr=subprocess.STDOUT, start_new_session=True,
                                        preexec_fn=(lambda: os.close(0)) if closed else None, env=self.env)
        output.close()
        self.kit.processes.append(self.process)
        if wait:
            self.wait_rpc(timeout)
        return self

    def running(self):
        return self.process is not None and self.process.poll() is None

    def wait_rpc(self, timeout=60):
        def answered():
            if not self.running():
                raise TestFailure("%s ended with status %s before its RPC answered" %
                                  (self.name, self.process.returncode))
            return self.info()
        wait_for(self.name + "'s RPC", answered, timeout)

    def send(self, sig):
        if self.running():
            os.kill(self.process.pid, sig)

    def wait_exit(self, timeout=60):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure("%s did not end within %d s" % (self.name, timeout))

    def stop(self, sig=signal.SIGINT, timeout=90):
        """Stops the daemon with a signal and returns its exit status."""
        self.send(sig)
        return self.wait_exit(timeout)

    def kill(self):
        self.send(signal.SIGKILL)
        if self.process is not None:
            self.process.wait()

    def output(self):
        return read_text(self.output_path)

    def log(self):
        return read_text(self.log_file)

    # --- RPC -------------------------------------------------------------

    def _post(self, uri, body, timeout=30):
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.rpc_port, uri),
                                         data=body.encode(), method="POST",
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=timeout) as reply:
            return reply.read().decode()

    def get(self, uri, request=None):
        text = self._post(uri, json.dumps(request if request is not None else {}))
        return json.loads(text) if text else {}

    def rpc(self, method, params=None):
        body = {"jsonrpc": "2.0", "id": "kit", "method": method}
        if params is not None:
            body["params"] = params
        reply = json.loads(self._post("/json_rpc", json.dumps(body)))
        if "error" in reply:
            raise RpcError(reply["error"].get("code"), reply["error"].get("message"))
        return reply.get("result")

    def info(self):
        return self.get("/getinfo")

    def height(self):
        return self.info()["height"]

    def top(self):
        info = self.info()
        return info["height"], info["top_block_hash"]

    def pool_ids(self):
        reply = self.get("/getrawtransactionspool")
        return sorted(entry["hash"] for entry in reply.get("transactions", []))

    def send_transaction(self, tx_hex):
        reply = self.get("/sendrawtransaction", {"tx_as_hex": tx_hex})
        check(reply.get("status") == "OK", "%s refused the transaction: %s" % (self.name, reply))


class Kit:
    """Everything one test starts, ended when the test ends."""

    def __init__(self, daemon_path, helper_path, work_dir, name):
        self.daemon_path = daemon_path
        self.helper_path = helper_path
        self.name = name
        self.work_dir = os.path.join(work_dir, name)
        shutil.rmtree(self.work_dir, ignore_errors=True)
        os.makedirs(self.work_dir)
        self.processes = []
        self.daemons = []
        self.used_ports = set()
        self._helper = None

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        failed = kind is not None
        self.close(failed)
        return False

    def close(self, failed):
        for process in self.processes:
            if process.poll() is None:
                try:
                    os.kill(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                process.wait()
        if self._helper is not None:
            self._helper.close()
        if failed:
            for daemon in self.daemons:
                for title, text in (("output", daemon.output()), ("log", daemon.log())):
                    print("----- %s %s (last 200 lines) -----" % (daemon.name, title))
                    print("\n".join(text.splitlines()[-200:]))
        else:
            shutil.rmtree(self.work_dir, ignore_errors=True)

    def free_port(self):
        for _ in range(100):
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
                s.bind(("127.0.0.1", 0))
                port = s.getsockname()[1]
            if port not in self.used_ports:
                self.used_ports.add(port)
                return port
        raise TestFailure("no free port")

    def daemon(self, name, *extra_args):
        daemon = Daemon(self, name, extra_args)
        self.daemons.append(daemon)
        return daemon

    def run(self, args, timeout=60, argv0=None, cwd=None):
        """Runs the daemon program to its end; returns (status, stdout, stderr)."""
        process = subprocess.Popen([argv0 or self.daemon_path] + list(args), executable=self.daemon_path,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   cwd=cwd or self.work_dir, start_new_session=True)
        self.processes.append(process)
        try:
            out, err = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = process.communicate()
            raise TestFailure("the daemon did not end within %d s: %s" % (timeout, " ".join(args)))
        return process.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")

    @property
    def helper(self):
        if self._helper is None:
            log = open(os.path.join(self.work_dir, "helper.log"), "wb")
            self._helper = ChainHelper(self.helper_path, log)
            log.close()
        return self._helper

    def seed(self, daemon):
        """Gives a daemon with a new chain the helper's pre-mined start."""
        count = self.helper.prefix_count()
        for height in range(daemon.height(), count):
            result = daemon.rpc("submitblock", [self.helper.prefix_block(height)])
            check(result.get("status") == "OK", "pre-mined block %d: %s" % (height, result))

    def block_timestamp(self, height):
        """The timestamp a block mined at the height gets."""
        return self.helper.timestamp(height)

    def mine(self, daemon, count, follow=True, address=None, pad=0):
        """Mines count blocks on the daemon; returns the ids in order.

        A daemon on a new chain gets the pre-mined start first. Blocks are
        stamped 120 s apart from the start's last block, which keeps the
        difficulty at 1. They pay the helper, or address when given. With
        follow, the helper records every block so it can spend their outputs
        later; blocks must then extend the helper's own chain. pad makes each
        block about that many bytes."""
        self.seed(daemon)
        ids = []
        for _ in range(count):
            template = daemon.rpc("getblocktemplate",
                                  {"reserve_size": 0, "wallet_address": address or self.helper.address})
            blob, block_id = self.helper.solve(template["blocktemplate_blob"], template["difficulty"],
                                               self.block_timestamp(template["height"]), pad)
            result = daemon.rpc("submitblock", [blob])
            check(result.get("status") == "OK", "submitblock: %s" % result)
            if follow:
                self.helper.accepted(blob)
            ids.append(block_id)
        return ids


def same_top(daemons, timeout):
    """Waits until every daemon reports the same height and top block."""
    def agreed():
        tops = [d.top() for d in daemons]
        return tops[0] if all(t == tops[0] for t in tops) else None
    return wait_for("the same top block on " + ", ".join(d.name for d in daemons), agreed, timeout, 0.2)


def run_tests(tests, description, make_kit, extra_arguments=(), optional_arguments=()):
    """The command line of a test runner: runs the one named test (or lists
    them) in a network namespace when allowed; the exit status."""
    import argparse
    import traceback
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("test", nargs="?")
    parser.add_argument("--daemon")
    parser.add_argument("--helper")
    for name in list(extra_arguments) + list(optional_arguments):
        parser.add_argument(name)
    parser.add_argument("--work", default=os.path.join(os.getcwd(), "functional-work"))
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()
    if args.list:
        print("\n".join(sorted(tests)))
        return 0
    needed = ["daemon", "helper"] + [name.lstrip("-") for name in extra_arguments]
    if args.test not in tests or not all(getattr(args, name) for name in needed):
        parser.error("name a test (--list) and give " + ", ".join("--" + name for name in needed))
    enter_network_namespace()
    started = time.monotonic()
    try:
        with make_kit(args) as kit:
            tests[args.test](kit)
    except (TestFailure, RpcError, OSError, ValueError, KeyError) as error:
        traceback.print_exc()
        print("FAILED %s: %s" % (args.test, error))
        print("0 passed, 1 failed")
        return 1
    print("PASSED %s in %.1f s" % (args.test, time.monotonic() - started))
    print("1 passed, 0 failed")
    return 0
