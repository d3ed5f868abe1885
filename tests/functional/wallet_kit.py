"""Wallet processes for the functional-test kit (kit.py).

A Wallet is one wallet file in a folder of its own with the wallet program
beside it under that folder's name for argv[0]; its log file lies beside the
wallet file.
It is created by the program's "generate-new-wallet" path, then run either in
RPC mode (a JSON-RPC server on 127.0.0.1 and a free port) or as a console
wallet driven through its standard input. Every process is registered with
the kit, which ends it by its process id when the test ends.

Python 3 standard library only.
"""

import base64
import json
import os
import re
import signal
import subprocess
import time
import urllib.request

from kit import RpcError, TestFailure, check, read_text, wait_for


class Wallet:
    def __init__(self, kit, name, program, daemon):
        self.kit = kit
        self.name = name
        self.program = program
        self.daemon = daemon
        self.folder = os.path.join(kit.work_dir, name)
        os.makedirs(self.folder, exist_ok=True)
        self.path = os.path.join(self.folder, name)
        self.password = "pass-%s-7Qz" % name
        self.argv0 = os.path.join(self.folder, "morvantisvwallet")
        self.log_file = self.path + ".log"  # beside the wallet file
        self.address = None
        self.rpc_port = None
        # (user, password) for "--rpc-user"/"--rpc-password", sent with every call.
        self.rpc_credentials = None
        self.process = None
        self.runs = 0
        self.output_path = None

    def _common_arguments(self):
        return ["--testnet", "--password", self.password,
                "--daemon-address", "127.0.0.1:%d" % self.daemon.rpc_port,
                "--set_log", os.environ.get("QOVA_FUNCTIONAL_WALLET_LOG_LEVEL", "3")]

    def _spawn(self, arguments, stdin):
        self.runs += 1
        self.output_path = os.path.join(self.folder, "output-%d.txt" % self.runs)
        output = open(self.output_path, "wb")
        self.process = subprocess.Popen([self.argv0] + arguments, executable=self.program, stdin=stdin,
                                        stdout=output, stderr=subprocess.STDOUT, cwd=self.folder,
                                        start_new_session=True)
        output.close()
        self.kit.processes.append(self.process)
        return self.process

    def running(self):
        return self.process is not None and self.process.poll() is None

    def create(self, timeout=120):
        """Makes the wallet file; returns the address the program wrote."""
        process = self._spawn(["--generate-new-wallet", self.path] + self._common_arguments(), subprocess.DEVNULL)
        try:
            status = process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure("%s: creating the wallet did not end within %d s" % (self.name, timeout))
        address_file = self.path + ".address"
        check(os.path.exists(address_file), "%s: no address file after creation (status %s)" % (self.name, status))
        with open(address_file) as f:
            self.address = f.read().strip()
        check(len(self.address) == 99, "%s: address %r" % (self.name, self.address))
        return self.address

    # --- RPC mode -------------------------------------------------------------

    def start_rpc(self, timeout=120):
        check(not self.running(), self.name + " is already running")
        if self.rpc_port is None:
            self.rpc_port = self.kit.free_port()
        credentials = []
        if self.rpc_credentials:
            credentials = ["--rpc-user", self.rpc_credentials[0], "--rpc-password", self.rpc_credentials[1]]
        self._spawn(["--wallet-file", self.path, "--rpc-bind-ip", "127.0.0.1",
                     "--rpc-bind-port", str(self.rpc_port)] + credentials + self._common_arguments(),
                    subprocess.DEVNULL)

        def answered():
            if not self.running():
                raise TestFailure("%s ended with status %s before its RPC answered" %
                                  (self.name, self.process.returncode))
            return self.rpc("get_height") is not None
        wait_for(self.name + "'s RPC", answered, timeout)
        return self

    def authorization(self):
        """The Basic authorization header of the credentials, if any."""
        if not self.rpc_credentials:
            return {}
        token = base64.b64encode(("%s:%s" % self.rpc_credentials).encode()).decode()
        return {"Authorization": "Basic " + token}

    def post(self, body, headers=None, timeout=180):
        headers = dict(headers if headers is not None else {"Content-Type": "application/json"})
        headers.update(self.authorization())
        request = urllib.request.Request("http://127.0.0.1:%d/json_rpc" % self.rpc_port, data=body.encode(),
                                         method="POST", headers=headers)
        with urllib.request.urlopen(request, timeout=timeout) as reply:
            return reply.read().decode()

    def rpc(self, method, params=None):
        body = {"jsonrpc": "2.0", "id": self.name, "method": method}
        if params is not None:
            body["params"] = params
        reply = json.loads(self.post(json.dumps(body)))
        if "error" in reply:
            raise RpcError(reply["error"].get("code"), reply["error"].get("message"))
        return reply.get("result")

    def balance(self):
        return self.rpc("getbalance")

    def synced(self):
        """True once the wallet's node view and the daemon agree on the top."""
        return self.rpc("get_height")["height"] == self.daemon.height() - 1

    def stop(self, sig=signal.SIGINT, timeout=120):
        if self.running():
            os.kill(self.process.pid, sig)
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure("%s did not end within %d s" % (self.name, timeout))

    # --- console mode ---------------------------------------------------------

    def start_console(self):
        """The interactive wallet on this file, its commands written to its input."""
        check(not self.running(), self.name + " is already running")
        self._spawn(["--wallet-file", self.path] + self._common_arguments(), subprocess.PIPE)
        return self

    def command(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def expect(self, pattern, since=0, timeout=120, command=None, interval=1.0):
        """Waits until the output after offset since matches the pattern; the
        match. With a command, writes it again on every poll (a listing that
        has to catch up with the chain)."""
        regex = re.compile(pattern, re.M)

        def matched():
            if not self.running():
                raise TestFailure("%s ended with status %s" % (self.name, self.process.returncode))
            if command is not None:
                self.command(command)
                time.sleep(interval)
            return regex.search(self.output()[since:])
        return wait_for("%s's output to show %r" % (self.name, pattern), matched, timeout, 0.2)

    def output_size(self):
        return len(self.output())

    def exit_console(self, timeout=120):
        self.command("exit")
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure("%s did not end within %d s after exit" % (self.name, timeout))

    # --- what a failing test prints -------------------------------------------

    def output(self):
        return read_text(self.output_path)

    def log(self):
        return read_text(self.log_file)


def wait_synced(wallets, timeout=120):
    wait_for("wallets synchronised with the daemon", lambda: all(w.synced() for w in wallets), timeout, 0.5)


def print_wallet_logs(wallets):
    for wallet in wallets:
        for title, text in (("output", wallet.output()), ("log", wallet.log())):
            print("----- wallet %s %s (last 200 lines) -----" % (wallet.name, title))
            print("\n".join(text.splitlines()[-200:]))
