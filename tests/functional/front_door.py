#!/usr/bin/env python3
"""The RPC front doors of a real daemon and a real RPC-mode wallet under
hostile clients: silent sockets, heads and bodies trickled a byte at a time,
from many loopback addresses; unauthenticated and oversized bodies, JSON
documents that cost far more than their size; and what callers may send (no
"params", no Content-Type, GET, an Origin).

    front_door.py <test name> --daemon <morvantisvd> --helper <chain_helper>
                  --wallet <morvantisvwallet> --work <folder>
    front_door.py --list

Clients bind their sockets to source addresses 127.0.0.2 and up before they
connect, which works on lo (and inside the test's network namespace).
Memory figures are the processes' resident sizes from /proc; the test runs
them with a small AddressSanitizer quarantine, so that a sanitized build
frees memory as a plain one does.
"""

import collections
import json
import os
import selectors
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import kit as kitmodule  # noqa: E402
from kit import TestFailure, check, wait_for  # noqa: E402
from wallet_run import make_kit  # noqa: E402

TESTS = {}

# The servers' deadlines: a request head within 5 s, the longest (a kept
# connection's wait, a body, a slow reader) 30 s.
HEAD_DEADLINE = 5
LONGEST_DEADLINE = 30

# Bodies the servers read: the daemon's "/sendrawtransaction" twice the
# largest block at the next height (1,000,000 bytes on a new chain) and a
# 16 KiB frame (daemon_body_limits gives every URI's); the wallet, on any
# URI, sixteen times the 24,400-byte transaction limit and a 16 KiB frame.
DAEMON_BODY_LIMIT = 2 * 1000000 + 16 * 1024
WALLET_BODY_LIMIT = 16 * 24400 + 16 * 1024

MIB = 1024 * 1024
COIN = 1000000


def test(function):
    TESTS[function.__name__] = function
    return function


# --- processes ---------------------------------------------------------------

def small_quarantine():
    """A sanitized build keeps freed memory in a 256 MiB quarantine; the
    daemons and wallets of these tests run with a small one, so their
    resident size says what a plain build's would."""
    options = os.environ.get("ASAN_OPTIONS", "")
    extra = "quarantine_size_mb=4:thread_local_quarantine_size_kb=64"
    os.environ["ASAN_OPTIONS"] = options + (":" if options else "") + extra


def rss_kb(pid):
    return _status_field(pid, "VmRSS")


def peak_kb(pid):
    return _status_field(pid, "VmHWM")


def reset_peak(pid):
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


def _status_field(pid, name):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    raise TestFailure("no %s for process %d" % (name, pid))


def settled_rss_kb(pid, seconds=3):
    """The smallest resident size seen over a few seconds: the figure once
    the process has handed back what it freed."""
    smallest = rss_kb(pid)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        time.sleep(0.2)
        smallest = min(smallest, rss_kb(pid))
    return smallest


def node_and_wallet(kit, user=None, password=None):
    small_quarantine()
    node = kit.daemon("node").start()
    wallet = kit.wallet("w", node)
    if user is not None:
        wallet.rpc_credentials = (user, password)
    wallet.create()
    wallet.start_rpc()
    return node, wallet


# --- raw HTTP ----------------------------------------------------------------

def head(uri, length, extra=()):
    lines = ["POST %s HTTP/1.1" % uri, "Host: 127.0.0.1", "Content-Type: application/json",
             "Content-Length: %d" % length] + list(extra)
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def request_bytes(uri, body, extra=()):
    return head(uri, len(body), extra) + body


def read_response(sock, deadline):
    """Status line, headers (lower-case names) and body of one answer; reads
    until its Content-Length is in or the server closes."""
    data = b""
    while True:
        end = data.find(b"\r\n\r\n")
        if end >= 0:
            lines = data[:end].decode("latin-1").split("\r\n")
            headers = {}
            for line in lines[1:]:
                name, _, value = line.partition(":")
                headers[name.strip().lower()] = value.strip()
            length = int(headers.get("content-length", "0"))
            if len(data) >= end + 4 + length:
                return lines[0], headers, data[end + 4:end + 4 + length]
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise TestFailure("no whole answer in time: %r" % data[:200])
        sock.settimeout(remaining)
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            raise TestFailure("the server closed before a whole answer: %r" % data[:200])
        data += chunk


def exchange(port, data, source="127.0.0.1", timeout=10):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0)) as sock:
        sock.sendall(data)
        return read_response(sock, time.monotonic() + timeout)


def json_rpc(method, params=None, request_id=1):
    body = {"jsonrpc": "2.0", "id": request_id, "method": method}
    if params is not None:
        body["params"] = params
    return json.dumps(body).encode()


# --- hostile sockets ----------------------------------------------------------

class Flood:
    """Connections from the given sources, each opened again (at most `rate`
    a second in all, once all were opened) when the server closes it. Each
    sends `first` at once, then one byte of `drip` at once and every `every`
    seconds (from its start again when it ends), or with `pace` a body of
    `length` spaces at that many bytes a second (a pause is not made up
    for); with none of these it stays silent."""

    def __init__(self, port, sources, rate, first=b"", drip=b"", every=None, pace=None, length=0):
        self.port = port
        self.rate = rate
        self.first, self.drip, self.every = first, drip, every
        self.pace, self.length = pace, length
        self.selector = selectors.DefaultSelector()
        self.pending = collections.deque(sources)
        self.states = {}
        self.closed_by_server = 0
        self.opened = 0
        self.sent_bytes = 0

    def step(self, elapsed):
        allowed = len(self.pending) if self.opened < 1000 else int(self.rate * elapsed)
        for _ in range(min(allowed, len(self.pending))):
            self._open(self.pending.popleft())
        now = time.monotonic()
        for sock, state in list(self.states.items()):
            self._queue(state, now)
            if state["out"]:
                try:
                    count = sock.send(state["out"])
                    del state["out"][:count]
                    self.sent_bytes += count
                except (BlockingIOError, InterruptedError):
                    pass  # still connecting, or the server is not reading
                except OSError:
                    self._closed(sock)
        for key, _ in self.selector.select(timeout=0):
            try:
                data = key.fileobj.recv(1)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                data = b""
            if not data:
                self._closed(key.fileobj)
            # the servers answer nothing to these clients before they close

    def _queue(self, state, now):
        if self.pace:
            due = min(self.length, int(self.pace * (now - state["next"])))
            if due > state["sent"]:
                # A connection the server does not read yet falls behind; it
                # keeps its pace from there rather than sending a burst.
                room = max(0, self.pace // 5 - len(state["out"]))
                state["out"] += b" " * min(due - state["sent"], room)
                state["sent"] = due
        elif not state["out"] and self.drip and now >= state["next"]:
            state["out"] += self.drip[state["sent"] % len(self.drip):][:1]
            state["sent"] += 1
            state["next"] += self.every

    def _open(self, source):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setblocking(False)
        sock.bind((source, 0))
        sock.connect_ex(("127.0.0.1", self.port))
        self.selector.register(sock, selectors.EVENT_READ, source)
        self.states[sock] = {"source": source, "out": bytearray(self.first), "sent": 0, "next": time.monotonic()}
        self.opened += 1

    def _closed(self, sock):
        state = self.states.pop(sock, None)
        if state is None:
            return
        self.selector.unregister(sock)
        sock.close()
        self.closed_by_server += 1
        self.pending.append(state["source"])

    def close(self):
        for sock in list(self.states):
            sock.close()
        self.states.clear()
        self.selector.close()


def sources(count, addresses, first=2):
    """count sockets spread evenly over addresses 127.0.0.<first> and up."""
    return ["127.0.0.%d" % (first + i % addresses) for i in range(count)]


def flood_sources():
    """500 sockets from one address and 500 more from 100 others."""
    return ["127.0.0.1"] * 500 + sources(500, 100)


def enough_descriptors(count):
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < count:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(count, hard), hard))


class HonestClient(threading.Thread):
    """A new connection from its own address every half second, one request
    each; records how long every answer took, and whether it came."""

    def __init__(self, port, data, expect, source, duration):
        super().__init__(daemon=True)
        self.port, self.data, self.expect, self.source, self.duration = port, data, expect, source, duration
        self.latencies = []
        self.failures = []
        self.answered = []

    def run(self):
        end = time.monotonic() + self.duration
        while time.monotonic() < end:
            start = time.monotonic()
            answered = False
            try:
                status, _, body = exchange(self.port, self.data, self.source, timeout=10)
                answered = status.startswith("HTTP/1.1 200") and self.expect in body
                if not answered:
                    self.failures.append("%s %r" % (status, body[:100]))
            except (OSError, TestFailure) as error:
                self.failures.append(str(error))
            self.latencies.append(time.monotonic() - start)
            self.answered.append(answered)
            time.sleep(0.5)


class KeptClient(threading.Thread):
    """One connection from its own address, never opened again: a request
    every `interval` seconds; records each answer's time and body. A closed
    connection ends it as a failure."""

    def __init__(self, port, data, source, duration, interval=0.5):
        super().__init__(daemon=True)
        self.port, self.data, self.source, self.duration, self.interval = port, data, source, duration, interval
        self.latencies = []
        self.bodies = []
        self.failures = []

    def run(self):
        end = time.monotonic() + self.duration
        try:
            sock = socket.create_connection(("127.0.0.1", self.port), timeout=10, source_address=(self.source, 0))
        except OSError as error:
            self.failures.append("connect: %s" % error)
            return
        with sock:
            while time.monotonic() < end:
                start = time.monotonic()
                try:
                    sock.sendall(self.data() if callable(self.data) else self.data)
                    status, _, body = read_response(sock, start + 60)
                except (OSError, TestFailure) as error:
                    self.failures.append("request %d: %s" % (len(self.bodies) + 1, error))
                    return
                self.latencies.append(time.monotonic() - start)
                self.bodies.append(body)
                if not status.startswith("HTTP/1.1 200"):
                    self.failures.append("%s %r" % (status, body[:100]))
                time.sleep(self.interval)


def run_floods(floods, clients, duration, clients_after=2):
    """Steps the floods for `duration` seconds; the clients start once the
    floods are in, and are waited for."""
    start = time.monotonic()
    started = False
    try:
        while time.monotonic() - start < duration:
            for flood in floods:
                flood.step(0.02)
            if not started and time.monotonic() - start > clients_after:
                for client in clients:
                    client.start()
                started = True
            time.sleep(0.02)
    finally:
        for client in clients:
            if client.is_alive():
                client.join(70)
        for flood in floods:
            flood.close()


def answered_in_time(name, client, expected_requests, share=0.95, bound=2.0):
    """What fell short of at least `share` of the honest requests answered,
    each within the bound; None when nothing did."""
    in_time = sum(1 for answered, latency in zip(client.answered, client.latencies) if answered and latency < bound)
    total = len(client.latencies)
    slowest = max(client.latencies) if client.latencies else 0
    print("%s: %d of %d honest requests answered within %.0f s, slowest %.3f s" % (name, in_time, total, bound,
                                                                                   slowest))
    if total < expected_requests:
        return "%s: only %d honest requests" % (name, total)
    if in_time < share * total:
        return "%s: %d of %d honest requests answered within %.0f s: %s" % (name, in_time, total, bound,
                                                                          client.failures[:3])
    return None


def honest_callers(node, wallet, duration):
    """A caller of each server from an address of its own."""
    return [
        HonestClient(node.rpc_port, request_bytes("/json_rpc", json_rpc("getblockcount")), b'"count":1',
                     "127.0.0.200", duration),
        HonestClient(wallet.rpc_port, request_bytes("/json_rpc", json_rpc("getbalance")), b'"balance":0',
                     "127.0.0.201", duration),
    ]


def honest_callers_answered_beside(node, wallet, floods, duration, what):
    """Runs the floods of the daemon and the wallet with an honest caller of
    each; at least 95% of their requests are answered, each within 2 s."""
    honest = honest_callers(node, wallet, duration - 2)
    run_floods(floods, honest, duration)
    shortfalls = []
    for name, client, flood in zip(("daemon", "wallet"), honest, floods):
        print("%s: %d %s opened, %d closed by the server" % (name, flood.opened, what, flood.closed_by_server))
        shortfalls.append(answered_in_time(name, client, (duration - 2) / 1.5))
    check(not any(shortfalls), "; ".join(s for s in shortfalls if s))
    check(node.running() and wallet.running(), "a server ended beside the %s" % what)


@test
def silent_sockets_never_lock_honest_clients_out(kit):
    node, wallet = node_and_wallet(kit)
    enough_descriptors(4096)
    duration = LONGEST_DEADLINE + 4
    honest = honest_callers(node, wallet, duration - 2)
    floods = [Flood(node.rpc_port, flood_sources(), 200), Flood(wallet.rpc_port, flood_sources(), 200)]
    run_floods(floods, honest, duration)
    for name, client, flood in (("daemon", honest[0], floods[0]), ("wallet", honest[1], floods[1])):
        slowest = max(client.latencies) if client.latencies else None
        print("%s: %d honest requests, slowest %.3f s; %d silent sockets opened, %d closed by the server" %
              (name, len(client.latencies), slowest or 0, flood.opened, flood.closed_by_server))
        check(not client.failures, "%s: honest requests failed: %s" % (name, client.failures[:5]))
        check(len(client.latencies) >= (duration - 2) / 1.5, "%s: only %d honest requests" %
              (name, len(client.latencies)))
        check(slowest < 2.0, "%s: an honest request took %.3f s" % (name, slowest))
        # The table was full and silent sockets were closed to make room.
        check(flood.closed_by_server > 1000, "%s closed only %d silent sockets" % (name, flood.closed_by_server))
    check(node.running() and wallet.running(), "a server ended under the flood")


@test
def trickled_heads_never_lock_honest_clients_out(kit):
    """100 sockets from 4 addresses, each sending a byte of a head every 2 s
    and opened again when closed, fill each server's table; an honest caller
    from a fifth address, a new connection per request, is still answered."""
    node, wallet = node_and_wallet(kit)
    drip = b"POST /json_rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
    floods = [Flood(port, sources(100, 4), 200, drip=drip, every=2) for port in (node.rpc_port, wallet.rpc_port)]
    honest_callers_answered_beside(node, wallet, floods, 32, "trickling sockets")


@test
def trickled_bodies_never_lock_honest_clients_out(kit):
    """Sockets that announce large bodies and send a byte a second: 40 of
    1 MiB from 2 addresses at the daemon, 96 of 256 KiB from 3 at the wallet,
    opened again when closed. An honest JSON-RPC caller from another address
    is still answered."""
    node, wallet = node_and_wallet(kit)
    floods = [Flood(node.rpc_port, sources(40, 2), 200, first=head("/json_rpc", MIB), drip=b" ", every=1),
              Flood(wallet.rpc_port, sources(96, 3), 200, first=head("/json_rpc", 256 * 1024), drip=b" ", every=1)]
    honest_callers_answered_beside(node, wallet, floods, 42, "trickling bodies")


@test
def silent_sockets_leave_kept_connections_and_wallet_transfers_alone(kit):
    """2,000 silent sockets from 100 addresses at each server: a client that
    holds one kept connection, waits between requests and never opens
    another is answered every time within 2 s, and an RPC-mode wallet's
    transfers, made through its own kept connections to the flooded daemon,
    all go through."""
    node, wallet = node_and_wallet(kit)
    enough_descriptors(8192)
    kit.mine(node, 12, follow=False, address=wallet.address)
    kit.mine(node, 10, follow=False)
    wait_for("the wallet's mined coins unlocked",
             lambda: wallet.rpc("getbalance")["available_balance"] >= 12 * COIN, 120, 0.5)

    duration = 34
    transfer_count = [0]

    def transfer():
        transfer_count[0] += 1
        return request_bytes("/json_rpc", json_rpc("transfer", {
            "destinations": [{"amount": COIN, "address": kit.helper.address}], "fee": 1000, "mixin": 0,
            "unlock_time": 0}, transfer_count[0]))
    # Clients that wait between requests: under the flood, the connections
    # idle longest are theirs.
    kept = [KeptClient(node.rpc_port, request_bytes("/json_rpc", json_rpc("getblockcount")), "127.0.0.200",
                       duration - 2, interval=2),
            KeptClient(wallet.rpc_port, request_bytes("/json_rpc", json_rpc("getbalance")), "127.0.0.201",
                       duration - 2, interval=2)]
    transfers = KeptClient(wallet.rpc_port, transfer, "127.0.0.202", duration - 6, interval=3)
    floods = [Flood(node.rpc_port, sources(2000, 100), 200), Flood(wallet.rpc_port, sources(2000, 100), 200)]
    run_floods(floods, kept + [transfers], duration)
    for name, client, flood in (("daemon", kept[0], floods[0]), ("wallet", kept[1], floods[1])):
        slowest = max(client.latencies) if client.latencies else 0
        print("%s: %d requests on one kept connection, slowest %.3f s; %d silent sockets opened, "
              "%d closed by the server" % (name, len(client.latencies), slowest, flood.opened,
                                           flood.closed_by_server))
        check(not client.failures, "%s: the kept connection failed: %s" % (name, client.failures[:5]))
        check(len(client.latencies) >= (duration - 2) / 2.5, "%s: only %d requests" % (name, len(client.latencies)))
        check(slowest < 2.0, "%s: a request took %.3f s" % (name, slowest))
        check(flood.closed_by_server > 1000, "%s closed only %d silent sockets" % (name, flood.closed_by_server))
    replies = [json.loads(body) for body in transfers.bodies]
    sent = [reply["result"]["tx_hash"] for reply in replies if "result" in reply]
    print("wallet: %d transfers through the flooded daemon, %d went through" % (len(replies), len(sent)))
    check(not transfers.failures, "transfers' kept connection: %s" % transfers.failures[:5])
    check(len(replies) >= 6 and len(sent) == len(replies),
          "transfers: %s" % [reply.get("error") for reply in replies if "result" not in reply])
    pool = set(node.pool_ids())
    check(all(tx in pool for tx in sent), "sent transfers missing from the pool: %s" % (set(sent) - pool))
    check(node.running() and wallet.running(), "a server ended under the flood")


# --- bodies and JSON ------------------------------------------------------------

def json_bomb(limit, shape):
    """A JSON-RPC request of `limit` bytes whose params are many tiny values."""
    frame = b'{"jsonrpc":"2.0","id":1,"method":"getblockcount","params":[%s]}'
    item = {"digits": b"7", "empty lists": b"[]", "empty strings": b'""', "one-element lists": b"[1]",
            "small objects": b'{"a":"b"}'}[shape]
    count = (limit - len(frame % b"")) // (len(item) + 1)
    body = frame % b",".join([item] * count)
    return body + b" " * (limit - len(body))


def send_all_at_once(port, requests, source="127.0.0.1", timeout=60):
    """Sends every request on a connection of its own at the same time;
    the answers' status lines, in order."""
    results = [None] * len(requests)

    def one(index):
        try:
            results[index] = exchange(port, requests[index], source, timeout)[0]
        except (OSError, TestFailure) as error:
            results[index] = "failed: %s" % error
    threads = [threading.Thread(target=one, args=(i,), daemon=True) for i in range(len(requests))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout + 5)
    return results


def bomb_peak_mb(process, port, limit, extra, rounds=1, concurrency=16):
    """Peak resident growth (MiB) while 16 connections at a time each send
    a bomb as large as the server reads, of every shape; and what is left
    resident once they are answered."""
    before = settled_rss_kb(process.pid)
    reset_peak(process.pid)
    shapes = ["digits", "empty lists", "empty strings", "one-element lists", "small objects"]
    bombs = {shape: request_bytes("/json_rpc", json_bomb(limit, shape), extra) for shape in shapes}
    for _ in range(rounds):
        for shape in shapes:
            statuses = send_all_at_once(port, [bombs[shape]] * concurrency)
            check(all(s == "HTTP/1.1 200 OK" for s in statuses), "bombs of %s: %s" % (shape, statuses[:3]))
    peak = (peak_kb(process.pid) - before) / 1024
    left = (settled_rss_kb(process.pid) - before) / 1024
    return peak, left


@test
def bodies_are_decided_on_their_head_and_cost_what_they_may(kit):
    user, password = "front", "door-5Xq"
    node, wallet = node_and_wallet(kit, user, password)
    auth = ["Authorization: " + wallet.authorization()["Authorization"]]

    # getblockcount without params answers the count.
    _, _, body = exchange(node.rpc_port, request_bytes("/json_rpc", json_rpc("getblockcount")))
    check(json.loads(body)["result"]["count"] == 1, "getblockcount without params: %r" % body)

    # 100 unauthenticated connections announce 50 MB bodies and start
    # sending them: each gets 401 at once, and the wallet holds none.
    wallet_start = settled_rss_kb(wallet.process.pid)
    reset_peak(wallet.process.pid)
    sockets = []
    started = time.monotonic()
    for i in range(100):
        sock = socket.create_connection(("127.0.0.1", wallet.rpc_port), timeout=10,
                                        source_address=("127.0.0.%d" % (2 + i), 0))
        sock.sendall(head("/json_rpc", 50 * 1000 * 1000) + b"[" * 60000)
        sockets.append(sock)
    statuses = [read_response(sock, started + 10)[0] for sock in sockets]
    took = time.monotonic() - started
    for sock in sockets:
        sock.close()
    check(all(s == "HTTP/1.1 401 Unauthorized" for s in statuses), "unauthenticated bodies: %s" % statuses[:3])
    check(took < 5, "the 401 answers took %.1f s" % took)
    growth = (peak_kb(wallet.process.pid) - wallet_start) / 1024
    print("wallet: 100 unauthenticated 50 MB bodies answered 401 in %.2f s, peak resident growth %.1f MiB" %
          (took, growth))
    check(growth < 8, "the wallet's resident size grew %.1f MiB" % growth)

    # One byte over the limit is refused on the head alone; the limit itself
    # is read.
    json_rpc_limit = daemon_body_limits(node.height())["/json_rpc"]
    for name, port, limit, extra in (("daemon", node.rpc_port, json_rpc_limit, []),
                                     ("wallet", wallet.rpc_port, WALLET_BODY_LIMIT, auth)):
        status, _, _ = exchange(port, head("/json_rpc", limit + 1, extra))
        check(status == "HTTP/1.1 413 Payload Too Large", "%s, one byte over: %s" % (name, status))
        body = json_rpc("getblockcount")
        status, _, _ = exchange(port, request_bytes("/json_rpc", body + b" " * (limit - len(body)), extra))
        check(status == "HTTP/1.1 200 OK", "%s, a body at the limit: %s" % (name, status))
        # The bombs: 30 MB of small values, four at once.
        statuses = send_all_at_once(port, [head("/json_rpc", 30 * 1000 * 1000, extra)] * 4)
        check(all(s == "HTTP/1.1 413 Payload Too Large" for s in statuses), "%s, 30 MB: %s" % (name, statuses))

    # Bombs as large as each server reads, sixteen at a time: the peak stays
    # within the bodies held at once and one document at the cost bound;
    # what is freed goes back.
    bounds = {"daemon": (96, 16), "wallet": (32, 8)}
    for name, process, port, limit, extra in (("daemon", node.process, node.rpc_port, DAEMON_BODY_LIMIT, []),
                                              ("wallet", wallet.process, wallet.rpc_port, WALLET_BODY_LIMIT, auth)):
        peak, left = bomb_peak_mb(process, port, limit, extra)
        print("%s: bombs of %d bytes, peak resident growth %.1f MiB, %.1f MiB left after" % (name, limit, peak, left))
        check(peak < bounds[name][0], "%s: peak resident growth %.1f MiB" % (name, peak))
        check(left < bounds[name][1], "%s: %.1f MiB still resident after the bombs" % (name, left))
    # "/json_rpc" reads a reserve proof of a wallet's whole balance: bombs of
    # that size are read one at a time (the bodies held at once hold one),
    # each within the reader's cost bound of 16 bytes a byte.
    peak, left = bomb_peak_mb(node.process, node.rpc_port, json_rpc_limit, [], concurrency=1)
    print("daemon: bombs of %d bytes, peak resident growth %.1f MiB, %.1f MiB left after" %
          (json_rpc_limit, peak, left))
    check(peak < 16 * json_rpc_limit / MIB + 32, "daemon: peak resident growth %.1f MiB" % peak)
    check(left < 16, "daemon: %.1f MiB still resident after the bombs" % left)
    check(node.running() and wallet.running(), "a server ended under the bombs")


@test
def callers_may_leave_out_params_and_content_type(kit):
    user, password = "front", "door-5Xq"
    node, wallet = node_and_wallet(kit, user, password)
    url = "http://127.0.0.1:%d/json_rpc" % wallet.rpc_port
    body = '{"jsonrpc":"2.0","id":1,"method":"getbalance"}'

    def curl(*arguments):
        result = subprocess.run(["curl", "-s", "-i", "--noproxy", "*", "--max-time", "10", "-u",
                                 "%s:%s" % (user, password)] + list(arguments) + [url],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        return result.stdout.decode("utf-8", "replace")

    # curl -d sends application/x-www-form-urlencoded; -H 'Content-Type:'
    # sends none; a GET with the same body.
    for arguments in (["-d", body], ["-H", "Content-Type:", "-d", body], ["-X", "GET", "-d", body]):
        answer = curl(*arguments)
        check(answer.startswith("HTTP/1.1 200 OK") and '"available_balance":0' in answer,
              "curl %s: %s" % (" ".join(arguments), answer[:300]))
    for origin in ("http://evil.example", "null"):
        answer = curl("-H", "Origin: " + origin, "-d", body)
        check(answer.startswith("HTTP/1.1 403 Forbidden"), "Origin %s: %s" % (origin, answer[:300]))
    # Without the credential nothing is served, whatever else the request says.
    answer = subprocess.run(["curl", "-s", "-i", "--noproxy", "*", "--max-time", "10", "-d", body, url],
                            stdout=subprocess.PIPE, timeout=30).stdout.decode()
    check(answer.startswith("HTTP/1.1 401 Unauthorized"), "no credential: %s" % answer[:300])
    check(answer.lower().count("content-type:") == 1, "the 401 answer's content types: %s" % answer[:300])

    # JSON-RPC 2.0 without "params" on both servers.
    reply = json.loads(exchange(node.rpc_port, request_bytes("/json_rpc", json_rpc("getblockcount")))[2])
    check(reply.get("result", {}).get("count") == 1, "daemon getblockcount: %s" % reply)
    reply = json.loads(wallet.post(json.dumps({"jsonrpc": "2.0", "id": 2, "method": "get_height"})))
    check("result" in reply, "wallet get_height: %s" % reply)


# --- body limits per URI --------------------------------------------------------

KV_SIGNATURE = bytes.fromhex("011101010101020101")
KV_STRING, KV_BOOL, KV_OBJECT, KV_ARRAY = 10, 11, 12, 0x80
KV_FIXED = {1: "<q", 2: "<i", 3: "<h", 4: "<b", 5: "<Q", 6: "<I", 7: "<H", 8: "<B", 9: "<d"}


def kv_size(value):
    for limit, mark, width in ((63, 0, 1), (16383, 1, 2), (1073741823, 2, 4)):
        if value <= limit:
            return ((value << 2) | mark).to_bytes(width, "little")
    return ((value << 2) | 3).to_bytes(8, "little")


def kv_document(fields):
    """A key-value binary document of byte-string members."""
    body = kv_size(len(fields))
    for name, value in fields.items():
        body += bytes([len(name)]) + name.encode() + bytes([KV_STRING]) + kv_size(len(value)) + value
    return KV_SIGNATURE + body


def kv_read(data):
    """A key-value binary document as a dict (nested sections as dicts, arrays as lists)."""
    import struct
    check(data[:9] == KV_SIGNATURE, "not a key-value document: %r" % data[:16])
    position = [9]

    def take(count):
        chunk = data[position[0]:position[0] + count]
        check(len(chunk) == count, "the document ends early")
        position[0] += count
        return chunk

    def size():
        width = 1 << (data[position[0]] & 3)
        return int.from_bytes(take(width), "little") >> 2

    def value(kind):
        if kind == KV_STRING:
            return take(size())
        if kind == KV_BOOL:
            return take(1) != b"\0"
        if kind == KV_OBJECT:
            return section()
        return struct.unpack(KV_FIXED[kind], take(struct.calcsize(KV_FIXED[kind])))[0]

    def section():
        fields = {}
        for _ in range(size()):
            name = take(take(1)[0]).decode()
            kind = take(1)[0]
            if kind & KV_ARRAY:
                fields[name] = [value(kind & ~KV_ARRAY) for _ in range(size())]
            else:
                fields[name] = value(kind)
        return fields
    return section()


def post_raw(port, uri, body, timeout=120):
    status, _, answer = exchange(port, request_bytes(uri, body), timeout=timeout)
    return status, answer


KV_FRAME = 1024
JSON_FRAME = 16 * 1024
KNOWN_POOL_IDS = 100000
RESERVE_PROOF_OUTPUTS = 20000


def reserve_proof_text_length(outputs):
    """The longest text of a reserve proof: each entry an id, an index of up
    to ten varint bytes, a point, a key image and two signatures; a count
    and a signature; in hex, in Base58, after its header."""
    binary = len(varint(outputs)) + outputs * (32 + 10 + 32 + 32 + 64 + 64) + 64
    hex_length = 2 * binary
    return len("ReserveProofV1") + hex_length // 8 * 11 + [0, 2, 3, 5, 6, 7, 9, 10, 11][hex_length % 8]


def varint(value):
    out = b""
    while value >= 0x80:
        out += bytes([value & 0x7F | 0x80])
        value >>= 7
    return out + bytes([value])


def daemon_body_limits(height):
    """Each URI's limit: the largest request an honest caller sends to it."""
    block = 1000000 + height * 102400 // 262800
    summary = (10 + 2 * 32 + 1) * 32 + KV_FRAME
    limits = {
        "/get_pool_changes.bin": KNOWN_POOL_IDS * 32 + KV_FRAME,
        "/get_pool_changes_lite.bin": KNOWN_POOL_IDS * 32 + KV_FRAME,
        "/getblocks.bin": summary, "/queryblocks.bin": summary, "/queryblockslite.bin": summary,
        "/get_o_indexes.bin": 32 + KV_FRAME,
        "/getrandom_outs.bin": 1000 * 8 + KV_FRAME,
        "/getrandom_outs": 2 * 1000 * 21 + JSON_FRAME,
        "/gettransactions": 2 * 1000 * 67 + JSON_FRAME,
        "/get_raw_transactions_by_heights": 2 * 1000 * 11 + JSON_FRAME,
        "/sendrawtransaction": 2 * block + JSON_FRAME,
        "/json_rpc": max(2 * block, reserve_proof_text_length(RESERVE_PROOF_OUTPUTS)) + JSON_FRAME,
        "/no_such_uri": JSON_FRAME,
    }
    for uri in ("/getinfo", "/getheight", "/feeaddress", "/peers", "/getpeers", "/getrawtransactionspool"):
        limits[uri] = JSON_FRAME
    return limits


@test
def each_uri_takes_the_largest_request_its_callers_send(kit):
    small_quarantine()
    node = kit.daemon("node").start()
    kit.mine(node, 2)
    height, top = node.top()
    limits = daemon_body_limits(height)

    # A wallet's pool query after a flood it saw leave the pool: as many
    # known ids as it sends, every one reported deleted.
    ids = [i.to_bytes(4, "little") + bytes(27) + b"\x99" for i in range(KNOWN_POOL_IDS)]
    query = kv_document({"tailBlockId": bytes.fromhex(top), "knownTxsIds": b"".join(ids)})
    check(len(query) <= limits["/get_pool_changes.bin"], "the query is %d bytes" % len(query))
    for uri in ("/get_pool_changes_lite.bin", "/get_pool_changes.bin"):
        started = time.monotonic()
        status, body = post_raw(node.rpc_port, uri, query)
        check(status == "HTTP/1.1 200 OK", "%s of %d known ids: %s %r" % (uri, KNOWN_POOL_IDS, status, body[:100]))
        answer = kv_read(body)
        deleted = answer.get("deletedTxsIds", b"")
        check(answer.get("status") == b"OK" and answer.get("isTailBlockActual") is True,
              "%s: %s" % (uri, {k: v for k, v in answer.items() if k != "deletedTxsIds"}))
        check(sorted(deleted[i:i + 32] for i in range(0, len(deleted), 32)) == sorted(ids),
              "%s reported %d of the %d ids deleted" % (uri, len(deleted) // 32, KNOWN_POOL_IDS))
        print("%s: %d bytes listing %d known ids answered OK in %.2f s, every id deleted" %
              (uri, len(query), KNOWN_POOL_IDS, time.monotonic() - started))

    # A reserve proof of a wallet of 20,000 unspent outputs: the outputs the
    # helper's account owns, signed as a wallet signs, padded to 20,000
    # entries whose key images nobody signed. The node checks the real ones
    # through and finds the first padded one bad; the real ones alone are good.
    def check_proof(entries):
        address, proof, real = kit.helper._ask("reserve_proof %d front-door" % entries)
        params = {"address": address, "message": "front-door", "signature": proof}
        body = json_rpc("check_reserve_proof", params)
        started = time.monotonic()
        status, answer = post_raw(node.rpc_port, "/json_rpc", body)
        took = time.monotonic() - started
        check(status == "HTTP/1.1 200 OK", "check_reserve_proof of %d entries: %s" % (entries, status))
        reply = json.loads(answer)
        check("result" in reply, "check_reserve_proof of %d entries: %s" % (entries, str(reply)[:300]))
        return int(real), len(body), reply["result"], took
    real, size, own, took = check_proof(0)
    print("check_reserve_proof of the account's %d unspent outputs, %d bytes: %s in %.2f s" % (real, size, own, took))
    check(own["good"] is True and own["total"] > 0, "the account's own proof: %s" % own)
    _, size, result, took = check_proof(RESERVE_PROOF_OUTPUTS)
    print("check_reserve_proof of %d entries (%d real), %d bytes: %s in %.2f s" %
          (RESERVE_PROOF_OUTPUTS, real, size, result, took))
    check(size <= limits["/json_rpc"], "the proof's request is %d bytes" % size)
    # Every real entry counted before the first padded one failed.
    check(result["good"] is False and result["total"] == own["total"], "a padded proof: %s" % result)

    # One byte over each URI's limit is refused on its head alone.
    for uri, limit in sorted(limits.items()):
        status, _, _ = exchange(node.rpc_port, head(uri, limit + 1))
        check(status == "HTTP/1.1 413 Payload Too Large", "%s, %d bytes: %s" % (uri, limit + 1, status))
    print("one byte over each of %d URIs' limits: 413 on the head" % len(limits))
    check(node.running(), "the node ended")


if __name__ == "__main__":
    sys.exit(kitmodule.run_tests(TESTS, "Runs one test of the RPC front doors.", make_kit, ["--wallet"]))
