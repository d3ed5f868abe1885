#!/usr/bin/env python3
"""Bodies waiting for room at a real daemon's RPC: large bodies that cannot
fit beside those held, slow bodies from many addresses, a slow honest link.
Honest callers from other addresses are answered meanwhile, and the bodies
that keep above the floor rate are not cut.

    front_door_waits.py <test name> --daemon <morvantisvd> --helper <chain_helper>
                        --work <folder>
    front_door_waits.py --list

Clients bind their sockets to source addresses 127.0.0.2 and up before they
connect, which works on lo (and inside the test's network namespace).
"""

import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kit import Kit, TestFailure, check, run_tests  # noqa: E402
from front_door import (Flood, answered_in_time, exchange, head, json_rpc, kv_document, kv_read,  # noqa: E402
                        read_response, request_bytes, sources)

TESTS = {}

# Just above the servers' floor rate of 16 KiB/s: such a body is never cut.
ABOVE_FLOOR = 17 * 1024
# What the wallet sends when it knows a full pool: 100,000 ids.
KNOWN_POOL_IDS = 100000


def test(function):
    TESTS[function.__name__] = function
    return function


def slow_bodies(port, addresses, uri, length):
    """One connection from each address sending a body of `length` to the
    URI just above the floor rate, opened again when the server closes it."""
    return Flood(port, addresses, 200, first=head(uri, length), pace=ABOVE_FLOOR, length=length)


def pool_query(node, count=KNOWN_POOL_IDS):
    """A wallet's pool query that lists `count` known ids (none in the pool)."""
    _, top = node.top()
    ids = b"".join(i.to_bytes(4, "little") + bytes(27) + b"\x77" for i in range(count))
    return request_bytes("/get_pool_changes.bin", kv_document({"tailBlockId": bytes.fromhex(top),
                                                               "knownTxsIds": ids}))


def pool_answered(status, body):
    return status == "HTTP/1.1 200 OK" and kv_read(body).get("status") == b"OK"


class HonestCalls(threading.Thread):
    """A request every half second from its own address, each on a new
    connection and not waiting for the one before; records how long every
    answer took (the client gives up after 10 s), and whether it came."""

    def __init__(self, port, data, expect, source, duration):
        super().__init__(daemon=True)
        self.port, self.data, self.expect, self.source, self.duration = port, data, expect, source, duration
        self.calls = []

    def run(self):
        end = time.monotonic() + self.duration
        threads = []
        while time.monotonic() < end:
            record = {}
            self.calls.append(record)
            thread = threading.Thread(target=self._call, args=(record,), daemon=True)
            thread.start()
            threads.append(thread)
            time.sleep(0.5)
        for thread in threads:
            thread.join(15)

    def _call(self, record):
        start = time.monotonic()
        try:
            status, _, body = exchange(self.port, self.data, self.source, timeout=10)
            record["answered"] = status.startswith("HTTP/1.1 200") and self.expect in body
            if not record["answered"]:
                record["failure"] = "%s %r" % (status, body[:100])
        except (OSError, TestFailure) as error:
            record["answered"] = False
            record["failure"] = str(error)
        record["latency"] = time.monotonic() - start

    # What answered_in_time reads.
    @property
    def answered(self):
        return [call.get("answered", False) for call in self.calls]

    @property
    def latencies(self):
        return [call.get("latency", 10.0) for call in self.calls]

    @property
    def failures(self):
        return [call["failure"] for call in self.calls if "failure" in call]


class PoolQueries(threading.Thread):
    """Pool queries from their own address at the given times (seconds from
    the start); records how long each took to be answered, or why not."""

    def __init__(self, port, data, source, at):
        super().__init__(daemon=True)
        self.port, self.data, self.source, self.at = port, data, source, at
        self.results = []

    def run(self):
        start = time.monotonic()
        for moment in self.at:
            time.sleep(max(0, start + moment - time.monotonic()))
            sent = time.monotonic()
            try:
                status, _, body = exchange(self.port, self.data, self.source, timeout=10)
                outcome = "answered" if pool_answered(status, body) else "%s %r" % (status, body[:100])
            except (OSError, TestFailure) as error:
                outcome = str(error)
            self.results.append((time.monotonic() - sent, outcome))


def honest_callers_beside(node, flood, duration):
    """Runs the flood for `duration` seconds with an honest getblockcount
    every half second and two wallet-sized pool queries, each from an
    address of its own: at least 95% of the first answered within 2 s, and
    every pool query within 10 s."""
    honest = HonestCalls(node.rpc_port, request_bytes("/json_rpc", json_rpc("getblockcount")), b'"count":',
                         "127.0.0.200", duration - 4)
    pools = PoolQueries(node.rpc_port, pool_query(node), "127.0.0.201", [3, duration - 16])
    start = time.monotonic()
    started = False
    try:
        while time.monotonic() - start < duration:
            flood.step(0.05)
            if not started and time.monotonic() - start > 2:
                honest.start()
                pools.start()
                started = True
            time.sleep(0.05)
        honest.join(30)
        pools.join(30)
        print("flood: %d connections opened, %d closed by the server, %.1f MB sent" %
              (flood.opened, flood.closed_by_server, flood.sent_bytes / 1e6))
    finally:
        flood.close()
    # Above the floor rate, and none waits out its wait's bound (40 s).
    check(flood.closed_by_server == 0, "the server closed %d of the flood's bodies" % flood.closed_by_server)
    for took, outcome in pools.results:
        print("a pool query of %d known ids: %s in %.2f s" % (KNOWN_POOL_IDS, outcome, took))
    shortfall = answered_in_time("daemon", honest, (duration - 4) / 0.5 - 4)
    check(shortfall is None, shortfall or "")
    check(len(pools.results) == 2 and all(outcome == "answered" and took < 10 for took, outcome in pools.results),
          "pool queries: %s" % pools.results)
    check(node.running(), "the node ended under the flood")


def largest_bodies(node, addresses):
    """"/json_rpc" bodies of 12,800,000 bytes (the URI takes 12.9 MB)."""
    return slow_bodies(node.rpc_port, sources(addresses, addresses), "/json_rpc", 12800000)


@test
def largest_bodies_from_two_addresses_hold_no_honest_caller_back(kit):
    node = kit.daemon("node").start()
    honest_callers_beside(node, largest_bodies(node, 2), 30)


@test
def a_body_too_large_to_fit_holds_no_honest_caller_back(kit):
    """Ten of these bodies fill the 128 MiB the node holds at once; the
    eleventh cannot fit beside them, and nobody holds more than it would."""
    node = kit.daemon("node").start()
    honest_callers_beside(node, largest_bodies(node, 11), 30)


@test
def slow_bodies_from_forty_addresses_hold_no_honest_caller_back(kit):
    """Forty addresses each send a 3 MB pool query just above the floor
    rate."""
    node = kit.daemon("node").start()
    honest_callers_beside(node, slow_bodies(node.rpc_port, sources(40, 40), "/get_pool_changes.bin", 3000000), 30)


@test
def a_pool_query_over_a_slow_link_is_answered(kit):
    """A wallet-sized pool query over a 512 kbit/s link takes about 50 s to
    send, well past the request deadline: it is answered."""
    node = kit.daemon("node").start()
    data = pool_query(node)
    rate = 512 * 1000 // 8
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", node.rpc_port), timeout=10,
                                  source_address=("127.0.0.2", 0)) as sock:
        sent = 0
        try:
            while sent < len(data):
                due = min(len(data), int(rate * (time.monotonic() - started)))
                if due > sent:
                    sock.sendall(data[sent:due])
                    sent = due
                time.sleep(0.1)
            status, _, body = read_response(sock, time.monotonic() + 30)
        except (OSError, TestFailure) as error:
            raise TestFailure("after %d of %d bytes in %.1f s: %s" % (sent, len(data), time.monotonic() - started,
                                                                      error))
    took = time.monotonic() - started
    print("a pool query of %d bytes at %d bytes/s: %s in %.1f s" % (len(data), rate, status, took))
    check(pool_answered(status, body), "the slow pool query: %s %r" % (status, body[:100]))
    check(node.running(), "the node ended")


def make_kit(args):
    return Kit(os.path.abspath(args.daemon), os.path.abspath(args.helper), os.path.abspath(args.work), args.test)


if __name__ == "__main__":
    sys.exit(run_tests(TESTS, "Runs one test of bodies waiting for room at the RPC.", make_kit))
