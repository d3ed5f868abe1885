#!/usr/bin/env python3
"""What a daemon shares fairly under hostile peers, driven through the hostile
peer (hostile_peer.cpp) from loopback source addresses of its own: peers that
ask for large answers and never read them, large frames from many addresses
that start and stall or trickle, an honest peer behind a link of 1 Mbit/s,
frames that wait for room, a full incoming table and peers that reconnect
to ask for the pool.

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
import kit as kitmodule  # noqa: E402
from hostile_peer import (hostile, Frame, source_address, NEW_BLOCK, NEW_TRANSACTIONS, REQUEST_CHAIN,  # noqa: E402
                          REQUEST_TX_POOL, PING)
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


@test
def frames_waiting_for_room_are_not_cut_for_their_wait(kit):
    node = small_quarantine(kit.daemon("node")).start()
    kit.seed(node)
    start = node.height()
    servers = hostile(kit)
    count, top = servers.chain(start + 20, pad=95000)
    # An address may hold an eighth of the 128 MiB of bodies all connections
    # hold at once.
    share = 16 * MB
    answer = share - 50 * KIB

    # Eight addresses each answer the node's objects request with nearly
    # their share at 128 KiB/s (1 Mbit/s), 128 s each: together they hold all
    # the bodies may. Two more answer at once, but 15 s later: they wait for
    # room until the first are done.
    slow = ["slow%d" % i for i in range(8)]
    late = ["late%d" % i for i in range(2)]
    for i, name in enumerate(slow + late):
        handshaken(servers, name, node, source_address(1 + i), count, top)
    # A second connection from the first slow address relays the chain's next
    # block (95 KB): its address's share is taken, so it waits too.
    relay = hostile(kit)
    handshaken(relay, "relay", node, source_address(1), *node.top())
    block = relay.encode(NEW_BLOCK, "request", {"b": {"block": servers.chain_block(start)},
                                                "current_blockchain_height": start + 1, "hop": 1})
    check(len(block) // 2 > 64 * KIB, "the relayed block takes a share: %d bytes" % (len(block) // 2))

    began = time.monotonic()
    served = {}

    def serve():
        served["result"] = servers.serve_many([(name, 128 * KIB) for name in slow] +
                                              [(name, None, 15000) for name in late], 5000, objects=answer)
        served["took"] = time.monotonic() - began

    thread = threading.Thread(target=serve)
    thread.start()
    time.sleep(8)
    relay.send("relay", "notify", NEW_BLOCK, hex=block)
    relayed = time.monotonic()
    relay.send("relay", "request", PING, {})
    pong = relay.expect("relay", PING, 240000)
    waited = time.monotonic() - relayed
    thread.join(240)
    check("result" in served, "the serving peer's work ended without an answer")
    closed, chains, objects, blocks, sent = served["result"]
    print("%d objects answers of %.1f MB (%d at 128 KiB/s, %d at once 15 s later) taken in %.0f s, %.0f MB in all; "
          "connections the node closed: %s" % (objects, answer / MB, len(slow), len(late), served["took"], sent / MB,
                                                ",".join(closed) or "none"))
    print("a block of %d bytes from the address of a slow answer, behind its share: %s after %.1f s"
          % (len(block) // 2, "taken" if isinstance(pong, Frame) else pong, waited))
    check(not closed, "no connection is cut for its wait: %s closed" % ",".join(closed))
    check(objects == len(slow) + len(late), "every objects answer went out: %d" % objects)
    check(isinstance(pong, Frame), "the relayed block and the ping behind it are taken: %s" % pong)
    check(waited > 40, "the relayed block waited for its address's share: %.1f s" % waited)
    wait_for("the node at the served chain's top", lambda: node.top() == (count, top), 30)


@test
def a_full_incoming_table_makes_room_for_another_address(kit):
    node = kit.daemon("node").start()
    kit.mine(node, 10)
    height, top = node.top()
    # 64 addresses with 4 handshaked connections each: the 256 incoming
    # connections the node takes.
    peer = hostile(kit)
    names = []
    for address in range(64):
        for i in range(4):
            name = "a%dc%d" % (address, i)
            handshaken(peer, name, node, source_address(1 + address), height, top)
            names.append(name)

    # An honest node from another address.
    other = kit.daemon("other", "--add-exclusive-node", node.p2p_address()).start()
    began = time.monotonic()
    try:
        wait_for("the honest node at the node's top", lambda: other.top() == (height, top), 30, 0.05)
    except kitmodule.TestFailure:
        pass
    took = time.monotonic() - began
    closed = peer.closed(names)
    print("an honest node beside 256 handshaked connections from 64 addresses: %s after %.1f s; "
          "hostile connections closed: %d" % ("synced %d blocks" % height if other.top() == (height, top)
                                              else "not synced", took, len(closed)))
    check(other.top() == (height, top), "the honest node syncs the node's chain")
    check(took < 10, "the honest node syncs within 10 s: %.1f s" % took)
    check(len(closed) == 1, "one connection of an address holding the most makes room: %d closed" % len(closed))


@test
def pool_requests_are_answered_once_a_minute_per_address(kit):
    node = kit.daemon("node").start()
    kit.mine(node, 2)
    tx_hex, _ = kit.helper.transfer(1000000, 20000)
    node.send_transaction(tx_hex)
    height, top = node.top()
    peer = hostile(kit)
    request = peer.encode(REQUEST_TX_POOL, "request", {"txs": ""})

    # Peers of three addresses connect, handshake, ask for the pool and
    # close, again and again for 20 s.
    addresses = (1, 2, 3)
    asked = {address: 0 for address in addresses}
    answered = {address: 0 for address in addresses}
    end = time.monotonic() + 20
    while time.monotonic() < end:
        for address in addresses:
            name = "pool%d" % address
            handshaken(peer, name, node, source_address(address), height, top)
            peer.send(name, "notify", REQUEST_TX_POOL, hex=request)
            frame = peer.expect(name, NEW_TRANSACTIONS, 500)
            asked[address] += 1
            if isinstance(frame, Frame):
                check(tx_hex in peer.decode(NEW_TRANSACTIONS, "request", frame.body)["txs"],
                      "the answer holds the pool")
                answered[address] += 1
            peer.close(name)
    print("pool requests on %d new connections from %d addresses in 20 s: %d answered (%s)"
          % (sum(asked.values()), len(addresses), sum(answered.values()),
             ", ".join("%d of %d" % (answered[a], asked[a]) for a in addresses)))
    check(all(asked[a] >= 5 for a in addresses), "each address asked again and again: %s" % asked)
    check(all(answered[a] == 1 for a in addresses), "each address is answered once in the minute: %s" % answered)


@test
def slow_link_syncs_beside_trickled_frames_from_many_addresses(kit):
    node = small_quarantine(kit.daemon("node")).start()
    kit.seed(node)
    start = node.height()
    # 370 blocks of about 20 KB behind a link of 128 KiB/s (1 Mbit/s).
    server = hostile(kit)
    count, top = server.chain(start + 370, pad=20000)
    tx_hex, tx_id = kit.helper.transfer(1000000, 90000)

    # 70 addresses each trickle a block frame of 2 MB at 17 KB/s, above the
    # floor rate, so none is cut for its pace: together more than the 128 MiB
    # of bodies all connections may hold, for 118 s.
    tricklers = hostile(kit)
    names = ["trickle%d" % i for i in range(70)]
    for i, name in enumerate(names):
        handshaken(tricklers, name, node, source_address(100 + i), *node.top())
    trickling = {}

    def trickle():
        trickling["result"] = tricklers.trickle(names, NEW_BLOCK, 2000000, 17000, 200)

    trickler = threading.Thread(target=trickle)
    trickler.start()
    began = time.monotonic()
    time.sleep(5)

    # A transaction of about 90 KB relayed from another address fits beside
    # them.
    relay = hostile(kit)
    handshaken(relay, "relay", node, source_address(2), *node.top())
    relay.send("relay", "notify", NEW_TRANSACTIONS, {"txs": [tx_hex]})
    relayed = time.monotonic()
    wait_for("the relayed transaction in the pool", lambda: tx_id in node.pool_ids(), 60, 0.05)
    relay_took = time.monotonic() - relayed

    # The honest peer's answers (2.6 MB a batch) wait for room. It serves
    # until the node closes the link, or the test ends: an answer that waits
    # unread in the sockets' buffers looks written to it.
    handshaken(server, "server", node, source_address(1), count, top)
    serving = {}

    def serve():
        try:
            serving["result"] = server.serve("server", 300000, rate=128 * KIB)
        except kitmodule.TestFailure:
            pass  # ended with the test

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    synced = None
    while time.monotonic() - began < 240:
        if node.top() == (count, top):
            synced = time.monotonic() - began
            break
        if not thread.is_alive():
            break
        time.sleep(0.5)
    reached = node.height()
    trickler.join(120)
    check("result" in trickling, "the trickling peer's work ended without an answer")
    sent, closed = trickling["result"]
    print("beside 70 addresses trickling 2 MB frames at 17 KB/s (%.0f MB sent, %d connections closed): a relayed "
          "transaction of %d bytes in the pool after %.2f s; a node syncing %d blocks at 128 KiB/s %s"
          % (sent / MB, closed, len(tx_hex) // 2, relay_took, count - start,
             "took all after %.1f s" % synced if synced is not None
             else "was at %d of %d after %.0f s, the link %s" % (
                 reached, count, time.monotonic() - began, "closed" if "result" in serving else "open")))
    check(relay_took < 3, "the relayed transaction is taken within 3 s: %.2f s" % relay_took)
    check("result" not in serving, "the slow link stays open: the node closed it at %d of %d" % (reached, count))
    check(synced is not None, "the node takes every block: at %d of %d" % (reached, count))


def main():
    return hostile_peer.run_tests(TESTS, "Runs one P2P fair-share test against a real daemon.")


if __name__ == "__main__":
    sys.exit(main())
