#!/usr/bin/env python3
"""A wallet in RPC mode whose daemon answers slowly: a proxy between the two
holds back the exchanges a send makes (the decoys, then the relay), and the
wallet's answer must be the send's outcome, never a guessed failure.

    slow_daemon_send.py <test name> --daemon <morvantisvd> --helper <chain_helper>
                        --wallet <morvantisvwallet> --work <folder> [--delay <seconds>]
    slow_daemon_send.py --list

--delay is how long each held exchange waits (2 s by default, so the test
stays quick). A send makes two, so a delay above half of any time limit the
wallet set itself shows what that limit did.

Python 3 standard library only.
"""

import http.client
import http.server
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import kit as kitmodule  # noqa: E402
from kit import RpcError, check, wait_for  # noqa: E402
from wallet_run import COIN, confirm, make_kit, unlocked_at_least, wait_value  # noqa: E402

TESTS = {}

DECOYS = "/getrandom_outs.bin"
RELAY = "/sendrawtransaction"


def test(function):
    TESTS[function.__name__] = function
    return function


class DelayingProxy:
    """An HTTP proxy on 127.0.0.1 in front of a daemon's RPC: it passes every
    request on as it came, except that the URIs it is told to hold wait
    first, and those it is told to refuse get a 500 and never reach the
    daemon. It notes when each held request reached the daemon."""

    def __init__(self, kit, daemon):
        self.daemon = daemon
        self.port = kit.free_port()
        self.lock = threading.Lock()
        self.delays = {}
        self.refused = set()
        self.passed_on = {}
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                self.forward("POST")

            def do_GET(self):
                self.forward("GET")

            def forward(self, method):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with proxy.lock:
                    delay = proxy.delays.get(self.path, 0)
                    refuse = self.path in proxy.refused
                if delay:
                    time.sleep(delay)
                if refuse:
                    self.answer(500, "text/plain", b"refused by the test's proxy")
                    return
                upstream = http.client.HTTPConnection("127.0.0.1", proxy.daemon.rpc_port, timeout=120)
                try:
                    headers = {"Content-Type": self.headers.get("Content-Type", "application/octet-stream")}
                    upstream.request(method, self.path, body, headers)
                    reply = upstream.getresponse()
                    data = reply.read()
                    if delay:
                        with proxy.lock:
                            proxy.passed_on.setdefault(self.path, []).append(time.monotonic())
                    self.answer(reply.status, reply.getheader("Content-Type", "application/octet-stream"), data)
                finally:
                    upstream.close()

            def answer(self, status, content_type, data):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", self.port), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    # What a Wallet reads of its daemon: the port it dials, and the height.
    @property
    def rpc_port(self):
        return self.port

    def height(self):
        return self.daemon.height()

    def hold(self, uri, seconds):
        with self.lock:
            self.delays[uri] = seconds

    def refuse(self, uri, refused=True):
        with self.lock:
            if refused:
                self.refused.add(uri)
            else:
                self.refused.discard(uri)

    def reached_daemon(self, uri):
        with self.lock:
            return list(self.passed_on.get(uri, []))

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def transfer(wallet, address, amount):
    return wallet.rpc("transfer", {"destinations": [{"amount": amount, "address": address}], "mixin": 2})


@test
def rpc_send_through_a_slow_daemon_answers_with_its_outcome(kit):
    """The decoys and the relay of a send with ring size 3 each wait --delay
    seconds at the proxy: the answer comes after both, names the
    transaction, and the daemon's pool holds it. A relay the proxy refuses
    is answered -4, and that transaction is in no pool."""
    delay = float(kit.args.delay or 2)
    node = kit.daemon("node").start()
    kit.seed(node)
    proxy = DelayingProxy(kit, node)
    try:
        a = kit.wallet("a", proxy)
        a.create()
        a.start_rpc()
        kit.mine(node, 6, follow=False, address=a.address)
        confirm(kit, node)
        wait_value("A's mined coins unlocked", lambda: unlocked_at_least(a, 3 * COIN))

        proxy.hold(DECOYS, delay)
        proxy.hold(RELAY, delay)
        before = set(node.pool_ids())
        asked = time.monotonic()
        try:
            sent = transfer(a, kit.helper.address, COIN)
        except RpcError as error:
            answered = time.monotonic()
            # What a caller that retries on -4 would pay again for.
            arrived = wait_for("the relay to reach the daemon", lambda: proxy.reached_daemon(RELAY), 3 * delay + 30)
            pool = wait_for("the send in the daemon's pool", lambda: set(node.pool_ids()) - before, 30)
            check(False, "the send was answered %s: %s, %.1f s after the request; the relay reached the daemon "
                  "%.1f s after the request and its pool holds %s" %
                  (error.code, error.message, answered - asked, arrived[0] - asked, sorted(pool)))
        answered = time.monotonic()
        tx_hash = sent["tx_hash"]
        relayed = proxy.reached_daemon(RELAY)
        check(len(relayed) == 1 and relayed[0] <= answered,
              "the answer came %.1f s after the request, before the relay reached the daemon (%s)" %
              (answered - asked, relayed))
        check(answered - asked >= 2 * delay, "answered after %.1f s, the held exchanges take %.1f s" %
              (answered - asked, 2 * delay))
        check(tx_hash in node.pool_ids(), "the daemon's pool %s lacks the send %s" % (node.pool_ids(), tx_hash))
        print("slow send: answered %.1f s after the request with %s, which the daemon's pool holds" %
              (answered - asked, tx_hash))

        # A relay that fails is the one case for -4.
        proxy.hold(DECOYS, 0)
        proxy.hold(RELAY, 0)
        proxy.refuse(RELAY)
        before = set(node.pool_ids())
        try:
            transfer(a, kit.helper.address, COIN)
            check(False, "a send whose relay failed was answered as sent")
        except RpcError as error:
            check(error.code == -4, "a failed relay answered %s: %s" % (error.code, error.message))
        check(set(node.pool_ids()) == before, "the daemon's pool changed after a failed relay: %s" % node.pool_ids())
    finally:
        proxy.close()


def make_slow_kit(args):
    kit = make_kit(args)
    kit.args = args
    return kit


if __name__ == "__main__":
    sys.exit(kitmodule.run_tests(TESTS, "Runs one test of a send through a slow daemon.", make_slow_kit,
                                 ["--wallet"], ["--delay"]))
