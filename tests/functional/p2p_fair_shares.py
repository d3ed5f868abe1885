#!/usr/bin/env python3
"""What a daemon shares fairly under hostile peers, driven through the hostile
peer (hostile_peer.cpp) from loopback source addresses of its own: peers that
ask for large answers and never read them, large frames from many addresses
that start and stall, and an honest peer behind a link of 1 Mbit/s.

    p2p_fair_shares.py <test name> --daemon <morvantisvd> --helper <chain_helper> --hostile <hostile_peer> --work <folder>
    p2p_fair_shares.py --list

Memory is read from /proc as p2p_load.py does (the daemons run with a small
sanitizer quarantine).
"""

import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kit import check, wait_for, same_top  # noqa: E402
import hostile_peer  # noqa: E402
from hostile_peer import (hostile, Frame, source_address, NEW_BLOCK, NEW_TRANSACTIONS, REQUEST_CHAIN,  # noqa: E402
                          REQUEST_TX_POOL)
from p2p_load import small_quarantine, settled_rss, peak, reset_peak  # noqa: E402

TESTS = {}
MB = 1024 * 1024
KIB = 1024


def test(function):
    TESTS[function.__name__] = function
    return function


def handshaken(peer, name, node, source, height, top, **connect):
    peer.connect(name, node, source, **connect)
    answer = peer.handshake(name, height=height, top=top)
    check(answer not in ("closed", "timeout"), "handshake of %s: %s" % (name, answer))


def while_running(work, every, probe):
    """Runs work on another thread and probe() every `every` seconds until it
    ends; (work's result, the probe's results)."""
    result = {}

    def run():
        result["value"] = work()

    thread = threading.Thread(target=run)
    thread.start()
    seen = []
    while thread.is_alive():
        seen.append(probe())
        time.sleep(every)
    thread.join()
    check("value" in result, "the hostile peer's work ended without an answer")
    return result["value"], seen


def timed_info(node):
    """How long getinfo took; a time-out (30 s) counts as its time."""
    asked = time.monotonic()
    try:
        node.info()
    except OSError:
        pass
    return time.monotonic() - asked


@test
def peers_that_never_read_cost_no_memory_and_rpc_answers(kit):
    node = small_quarantine(kit.daemon("node")).start()
    peer = hostile(kit)

    # A chain of 1,000 blocks, which the node takes from the hostile peer.
    count, top = peer.chain(1000)
    handshaken(peer, "source", node, source_address(1), count, top)
    peer.serve("source", 3000)
    wait_for("the node at the served chain's top", lambda: node.top() == (count, top), 60)
    peer.close("source")

    # A pool of eleven transfers of about 20,000 bytes each.
    pool = 0
    for _ in range(11):
        tx_hex, _ = kit.helper.transfer(1000000, 20000)
        node.send_transaction(tx_hex)
        pool += len(tx_hex) // 2
    check(pool >= 200000, "a pool of %d bytes" % pool)

    genesis = node.rpc("getblockhash", [0])
    chain_request = peer.encode(REQUEST_CHAIN, "request", {"block_ids": genesis})
    pool_request = peer.encode(REQUEST_TX_POOL, "request", {"txs": ""})

    # Twenty peers ask for the chain from genesis (1,000 ids, 32 KB an answer)
    # and twenty for the pool, every 10 ms for 20 s: first peers whose
    # receive buffers are 4 KB and that never read, then peers that read.
    for reading in (False, True):
        kind = "reading" if reading else "never reading"
        chains = ["chain%d%s" % (i, kind[0]) for i in range(20)]
        pools = ["pool%d%s" % (i, kind[0]) for i in range(20)]
        for i, name in enumerate(chains + pools):
            handshaken(peer, name, node, source_address(10 + i + (0 if reading else 100)), count, top,
                       rcvbuf=None if reading else 4096)
        start = settled_rss(node)
        reset_peak(node)
        (sent, skipped, received, closed), latencies = while_running(
            lambda: peer.barrage(20, 10, reading, [(chains, "notify", REQUEST_CHAIN, chain_request),
                                                   (pools, "notify", REQUEST_TX_POOL, pool_request)]),
            0.25, lambda: timed_info(node))
        grown = peak(node) - start
        print("%s peers: %d requests sent (%d held back by their sockets), %.1f MB read, %d closed by the node; "
              "getinfo answered %d times, median %.3f s, longest %.3f s; node peak +%.1f MB"
              % (kind, sent, skipped, received / MB, closed, len(latencies), statistics.median(latencies),
                 max(latencies), grown / MB))
        check(sent >= 2000, "the peers sent %d requests" % sent)
        check(grown < 128 * MB, "%s peers took the node %.1f MB over its start" % (kind, grown / MB))
        check(max(latencies) < 1.0, "getinfo answers within 1 s while %s peers ask: longest %.3f s"
              % (kind, max(latencies)))
        for name in chains + pools:
            peer.close(name)
    check(node.top() == (count, top), "the node still holds its chain")


@test
def hostile_frames_hold_no_honest_frame_back(kit):
    node = small_quarantine(kit.daemon("node")).start()
    kit.mine(node, 2)
    other = kit.daemon("other", "--add-exclusive-node", node.p2p_address()).start()
    same_top([node, other], 60)
    tx_hex, _ = kit.helper.transfer(3000000)
    node.send_transaction(tx_hex)
    height, top = node.top()
    peer = hostile(kit)

    # 200 connections from 40 addresses each announce a block of 2 MB and
    # send 1,000 bytes of it: more than all connections may hold together.
    header = peer.header("notify", NEW_BLOCK, 2000000)
    for i in range(200):
        name = "big%d" % i
        handshaken(peer, name, node, source_address(1 + i // 5), height, top)
        peer.raw(name, header)
        peer.ask("fill %s 1000 1000" % name)
    time.sleep(1)

    # An honest frame over 64 KiB from an address holding nothing: a pool
    # request listing 3,000 ids, answered with the node's pool.
    handshaken(peer, "honest", node, source_address(100), height, top)
    request = peer.encode(REQUEST_TX_POOL, "request", {"txs": os.urandom(32 * 3000).hex()})
    asked = time.monotonic()
    peer.send("honest", "notify", REQUEST_TX_POOL, hex=request)
    frame = peer.expect("honest", NEW_TRANSACTIONS, 20000)
    answered = time.monotonic() - asked
    print("a pool request of %d bytes beside 200 stalled frames of 2 MB: answered after %.2f s"
          % (len(request) // 2, answered))
    check(isinstance(frame, Frame), "the honest pool request is answered: %s" % frame)
    check(tx_hex in peer.decode(NEW_TRANSACTIONS, "request", frame.body)["txs"], "the answer holds the pool")
    check(answered < 3, "the honest frame is read and answered within 3 s: %.2f s" % answered)

    # A block of about 90 KB, mined on the honest node and relayed to this one.
    block_id = kit.mine(other, 1, pad=90000)[0]
    mined = time.monotonic()
    wait_for("the relayed block", lambda: node.top()[1] == block_id, 20, 0.05)
    arrived = time.monotonic() - mined
    print("a block of about 90 KB relayed by an honest node arrived after %.2f s" % arrived)
    check(arrived < 3, "the honest node's block arrives within 3 s: %.2f s" % arrived)


@test
def slow_honest_link_syncs_and_stalled_frames_are_cut(kit):
    node = kit.daemon("node").start()
    kit.seed(node)
    start = node.height()

    # 130 blocks of about 68,000 bytes on the node's chain: its first batch of
    # 128 blocks is an answer of 8.7 MB, which a peer writes at 128 KiB/s
    # (1 Mbit/s) and so takes 66 s.
    server = hostile(kit)
    count, top = server.chain(start + 130, pad=68000)
    handshaken(server, "server", node, source_address(1), count, top)

    # Meanwhile a peer from another address sends most of a frame at once
    # and then nothing.
    staller = hostile(kit)
    handshaken(staller, "stall", node, source_address(2), *node.top())
    staller.raw("stall", staller.header("notify", NEW_BLOCK, 2000000))
    sent = int(staller.ask("fill stall 1900000 10000")[1])
    stalled_at = time.monotonic()
    check(sent == 1900000, "the node took the frame's first bytes: %d" % sent)
    cut = {}

    def watch_stall():
        still_open, _ = staller.watch("stall", 60000)
        cut["after"] = None if still_open else time.monotonic() - stalled_at

    watcher = threading.Thread(target=watch_stall)
    watcher.start()

    began = time.monotonic()
    (still_open, chains, objects, blocks, bytes_sent), heights = while_running(
        lambda: server.serve("server", 5000, rate=128 * KIB), 1.0, node.height)
    took = time.monotonic() - began
    watcher.join()
    print("served %d chain answers and %d objects answers (%d blocks, %.1f MB) at 128 KiB/s in %.0f s, "
          "connection %s; the node at %d of %d"
          % (chains, objects, blocks, bytes_sent / MB, took, "open" if still_open else "closed", node.height(), count))
    print("the stalled frame was cut after %s" % ("%.1f s" % cut["after"] if cut.get("after") else "- (not cut)"))
    check(still_open, "the slow link's connection stays open: the node closed it, at %d of %d"
          % (node.height(), count))
    # The last blocks may still be going in when the answers are done.
    wait_for("the node behind the slow link at the served chain's top", lambda: node.top() == (count, top), 60)
    check(cut.get("after") is not None, "a frame that makes no progress for 30 s is cut")
    check(29 <= cut["after"] < 40, "the stalled frame is cut at 30 s of no progress: %.1f s" % cut["after"])


def main():
    return hostile_peer.run_tests(TESTS, "Runs one P2P fair-share test against a real daemon.")


if __name__ == "__main__":
    sys.exit(main())
