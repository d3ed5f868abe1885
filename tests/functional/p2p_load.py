#!/usr/bin/env python3
"""What a daemon's memory, RPC and relay do under peers that send documents
of the tiniest values at each command's body limit, and under peers that
start frames and never finish them, driven through the hostile peer
(hostile_peer.cpp) from loopback source addresses of its own.

    p2p_load.py <test name> --daemon <morvantisvd> --helper <chain_helper> --hostile <hostile_peer> --work <folder>
    p2p_load.py --list

Memory is read from /proc: VmRSS, and VmHWM (the peak, which writing 5 to
clear_refs sets back to the resident size). In a sanitized build the
daemon's allocator keeps freed blocks in a quarantine; these daemons run
with a small one (16 MB), so the resident figures follow what the node
holds, and the bounds below leave room for the rest.
"""

import http.client
import os
import statistics
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import kit as kitmodule  # noqa: E402
from kit import check, wait_for  # noqa: E402
import hostile_peer  # noqa: E402
from hostile_peer import (hostile, Frame, source_address, HANDSHAKE, TIMED_SYNC, PING,  # noqa: E402
                          NEW_BLOCK, NEW_TRANSACTIONS, REQUEST_GET_OBJECTS, RESPONSE_GET_OBJECTS, REQUEST_CHAIN,
                          RESPONSE_CHAIN_ENTRY, REQUEST_TX_POOL)

TESTS = {}
MB = 1024 * 1024


def test(function):
    TESTS[function.__name__] = function
    return function


def small_quarantine(daemon):
    """The daemon's sanitizer keeps 16 MB of freed blocks at most and hands
    free pages back; without a sanitizer the options mean nothing."""
    env = dict(os.environ)
    options = env.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (options + ":" if options else "") + \
        "quarantine_size_mb=16:thread_local_quarantine_size_kb=256:allocator_release_to_os_interval_ms=500"
    daemon.env = env
    return daemon


def status_kb(daemon, key):
    with open("/proc/%d/status" % daemon.process.pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    raise kitmodule.TestFailure("no %s for %s" % (key, daemon.name))


def rss(daemon):
    return status_kb(daemon, "VmRSS")


def peak(daemon):
    return status_kb(daemon, "VmHWM")


def reset_peak(daemon):
    with open("/proc/%d/clear_refs" % daemon.process.pid, "w") as f:
        f.write("5")


def settled_rss(daemon, seconds=3.0):
    """The resident size once freed memory had a moment to go back."""
    time.sleep(seconds)
    return rss(daemon)


def body_limits(top):
    """The largest body the node takes for each command from a handshaked peer,
    as it computes them: blocks and transactions by the block size limit of
    the heights a peer can bring it to (1,000,000 bytes growing by
    102400/262800 a block, twice over, plus 4 KiB), id lists by their caps,
    everything else 64 KiB (an objects answer nobody asked for too)."""
    height = top[0] - 1 + 10000 + 2 * 128
    block = 2 * (1000000 + height * 102400 // 262800) + 4096
    small = 64 * 1024
    return {NEW_BLOCK: block, NEW_TRANSACTIONS: block, REQUEST_GET_OBJECTS: 2 * 1000 * 32 + 4096,
            REQUEST_CHAIN: small, RESPONSE_CHAIN_ENTRY: 10000 * 32 + 4096, REQUEST_TX_POOL: 16384 * 32 + 4096,
            TIMED_SYNC: small, PING: small, RESPONSE_GET_OBJECTS: small, 2005: small}


def check_limit(peer, node, command, limit, source, top):
    """One byte over the limit closes the connection before the body comes."""
    name = "over%d" % command
    peer.connect(name, node, source)
    answer = peer.handshake(name, height=top[0], top=top[1])
    check(answer not in ("closed", "timeout"), "handshake: %s" % (answer,))
    peer.raw(name, peer.header("notify", command, limit + 1))
    still_open, _ = peer.watch(name, 10000)
    check(not still_open, "a body of %d bytes for %d closes the connection" % (limit + 1, command))
    peer.close(name)


def finished(peer, name, ms=30000):
    """Waits until the node has handled what was sent: a ping answered, or the
    connection closed. True when it is still open."""
    try:
        return peer.pings(name, ms)
    except kitmodule.TestFailure:
        return False


def synchronising_peer(peer, node, name, source, top, blocks):
    """A peer that claims a longer chain and, asked for it, names `blocks`
    ids after the genesis block; returns once the node asked for those."""
    genesis = node.rpc("getblockhash", [0])
    peer.connect(name, node, source)
    answer = peer.handshake(name, height=top[0] + 1000, top=os.urandom(32).hex())
    check(answer not in ("closed", "timeout"), "handshake of %s: %s" % (name, answer))
    check(isinstance(peer.expect(name, REQUEST_CHAIN, 10000), Frame), "the node asks %s for its chain" % name)
    ids = "".join(os.urandom(32).hex() for _ in range(blocks))
    peer.send(name, "notify", RESPONSE_CHAIN_ENTRY,
              {"start_height": 0, "total_height": top[0] + 1000, "m_block_ids": genesis + ids})
    frame = peer.expect(name, REQUEST_GET_OBJECTS, 10000)
    check(isinstance(frame, Frame), "the node asks %s for the blocks: %s" % (name, frame))


def allowance(shape, size):
    """The most a document of the shape and size may take the node over its
    start: the frame once (twice while its buffer grows) when the message
    reads none of its values; the frame and three times its size for the
    message when it reads them; and 48 MB for everything else a process does
    meanwhile."""
    read = shape in ("strings:txs", "blocks")
    return (4 if read else 2) * size + 48 * MB


def kv_tiny_strings(member, size):
    """A key-value document of size bytes: one array of empty strings."""
    head = b"\x01\x11\x01\x01\x01\x01\x02\x01\x01" + struct.pack("<Q", 1 << 2 | 3) + \
        bytes([len(member)]) + member.encode() + b"\x8a"
    count = size - len(head) - 8
    return head + struct.pack("<Q", count << 2 | 3) + bytes(count)


def post(daemon, uri, body, timeout=120):
    connection = http.client.HTTPConnection("127.0.0.1", daemon.rpc_port, timeout=timeout)
    try:
        connection.request("POST", uri, body=body, headers={"Content-Type": "application/octet-stream"})
        reply = connection.getresponse()
        reply.read()
        return reply.status
    except (OSError, http.client.HTTPException):
        return None
    finally:
        connection.close()


@test
def tiny_documents_at_each_limit_keep_the_node_small(kit):
    node = small_quarantine(kit.daemon("node")).start()
    kit.mine(node, 2)
    top = node.top()
    peer = hostile(kit)
    sources = iter(range(1, 1000))

    limits = body_limits(top)
    print("body limits: %s" % ", ".join("%d: %d" % item for item in sorted(limits.items())))
    for command, limit in sorted(limits.items()):
        check_limit(peer, node, command, limit, source_address(next(sources)), top)

    # Each document of the tiniest values at its command's limit, from a
    # handshaked peer (a new connection when the node dropped the last one).
    documents = [(command, "strings:junk") for command in sorted(limits)] + [
        (NEW_TRANSACTIONS, "strings:txs"), (NEW_TRANSACTIONS, "objects:junk"), (NEW_BLOCK, "members"),
        (REQUEST_TX_POOL, "members"), (RESPONSE_CHAIN_ENTRY, "members")]
    for warm_up in (True, False):
        start = settled_rss(node)
        reset_peak(node)
        worst = 0
        for command, shape in documents:
            name = "doc%d" % next(sources)
            peer.connect(name, node, source_address(next(sources)))
            check(peer.handshake(name, height=top[0], top=top[1]) not in ("closed", "timeout"), "handshake")
            peer.send(name, "request" if command in (TIMED_SYNC, PING) else "notify", command,
                      tiny=(shape, limits[command]))
            finished(peer, name)
            peer.close(name)
            grown = peak(node) - start
            worst = max(worst, grown)
            if not warm_up:
                print("%d %s, %d bytes: peak +%.1f MB" % (command, shape, limits[command], grown / MB))
                check(grown < allowance(shape, limits[command]),
                      "%d of %s at its limit of %d bytes took the node %.1f MB over its start"
                      % (command, shape, limits[command], grown / MB))
            reset_peak(node)
    after = settled_rss(node)
    print("one peer, every document at its limit: start %.1f MB, worst peak +%.1f MB, after %.1f MB"
          % (start / MB, worst / MB, after / MB))
    check(after < start + 24 * MB, "the node's resident size comes back: %.1f MB from %.1f MB" % (after / MB, start / MB))

    # Before the handshake the limit is the small one: a handshake of tiny
    # values at it.
    peer.connect("early", node, source_address(next(sources)))
    peer.send("early", "request", HANDSHAKE, tiny=("strings:junk", limits[TIMED_SYNC]))
    finished(peer, "early")
    check(peak(node) - after < allowance("strings:junk", limits[TIMED_SYNC]), "a handshake of tiny values")

    # An objects answer, as large as the blocks the node asked for: four
    # blocks (their lists read, and refused past what their size allows),
    # then a whole batch of 128 (a hundred million bytes of unread values).
    for blocks, shape in ((4, "blocks"), (128, "strings:junk")):
        name = "sync%d" % blocks
        synchronising_peer(peer, node, name, source_address(next(sources)), top, blocks)
        size = min(100000000, blocks * limits[NEW_BLOCK] + 4096)
        start = settled_rss(node)
        reset_peak(node)
        peer.send(name, "notify", RESPONSE_GET_OBJECTS, tiny=(shape, size))
        finished(peer, name, 60000)
        peer.close(name)
        grown = peak(node) - start
        print("objects answer for %d blocks, %s, %d bytes: peak +%.1f MB" % (blocks, shape, size, grown / MB))
        check(grown < allowance(shape, size), "an objects answer of %d bytes took the node %.1f MB" % (size, grown / MB))
    after = settled_rss(node)
    print("after the objects answers: %.1f MB (start %.1f MB)" % (after / MB, start / MB))
    check(after < start + 24 * MB, "the node's resident size comes back after a hundred-million-byte answer: "
          "%.1f MB from %.1f MB" % (after / MB, start / MB))

    # The RPC's ".bin" URIs read the same format: requests of tiny values to
    # /get_pool_changes.bin, one as large as it takes a body (100,000 ids and
    # a 1 KiB frame) and one of 32 MiB, refused on its head.
    for size, refused in ((100000 * 32 + 1024, False), (32 * MB, True)):
        bomb = kv_tiny_strings("junk", size)
        start = settled_rss(node)
        reset_peak(node)
        status = post(node, "/get_pool_changes.bin", bomb)
        grown = peak(node) - start
        after = settled_rss(node)
        print("/get_pool_changes.bin of %.1f MB of tiny values: HTTP %s, peak +%.1f MB, after %.1f MB (start %.1f MB)"
              % (size / MB, status, grown / MB, after / MB, start / MB))
        if refused:
            check(status in (413, None), "a body over the RPC's limit is refused: HTTP %s" % status)
        else:
            check(status is not None and status != 413, "a body within the RPC's limit is read: HTTP %s" % status)
        check(grown < 3 * size + 48 * MB, "the .bin request took the node %.1f MB over its start" % (grown / MB))
        check(after < start + 24 * MB, "the node's resident size comes back after the .bin request")
        check(node.info()["height"] == top[0], "the node still answers")


def flood_specs(limits):
    return ["notify:%d:strings:junk:%d" % (NEW_TRANSACTIONS, limits[NEW_TRANSACTIONS]),
            "notify:%d:strings:txs:%d" % (NEW_TRANSACTIONS, limits[NEW_TRANSACTIONS]),
            "notify:%d:objects:junk:%d" % (NEW_BLOCK, limits[NEW_BLOCK]),
            "notify:%d:members:%d" % (REQUEST_TX_POOL, limits[REQUEST_TX_POOL]),
            "notify:%d:strings:junk:%d" % (REQUEST_GET_OBJECTS, limits[REQUEST_GET_OBJECTS]),
            "notify:%d:strings:junk:%d" % (RESPONSE_CHAIN_ENTRY, limits[RESPONSE_CHAIN_ENTRY]),
            "request:%d:strings:junk:%d" % (TIMED_SYNC, limits[TIMED_SYNC])]


@test
def documents_back_to_back_leave_rpc_and_relay_answering(kit):
    node = small_quarantine(kit.daemon("node")).start()
    kit.mine(node, 2)
    other = kit.daemon("other", "--add-exclusive-node", node.p2p_address()).start()
    kitmodule.same_top([node, other], 60)
    top = node.top()
    peer = hostile(kit)
    limits = body_limits(top)
    peer.connect("flood", node, source_address(20))
    check(peer.handshake("flood", height=top[0], top=top[1]) not in ("closed", "timeout"), "handshake")

    # Sixty seconds of documents at their limits, back to back, on another
    # thread; meanwhile getinfo every quarter second, and a block mined on
    # the node after twenty seconds must reach the other node.
    seconds = 60
    result = {}

    def flood():
        result["words"] = peer.ask("flood flood %d %s" % (seconds, " ".join(flood_specs(limits))))

    flooding = threading.Thread(target=flood)
    start = rss(node)
    reset_peak(node)
    begun = time.monotonic()
    flooding.start()
    latencies = []
    mined = None
    relayed_after = None
    while flooding.is_alive():
        asked = time.monotonic()
        node.info()
        latencies.append(time.monotonic() - asked)
        if mined is None and asked - begun > 20:
            ids = kit.mine(node, 1)
            mined = (time.monotonic(), ids[-1])
        if mined is not None and relayed_after is None and other.top()[1] == mined[1]:
            relayed_after = time.monotonic() - mined[0]
        time.sleep(0.25)
    flooding.join()
    words = result.get("words", [])
    check(len(words) == 4 and words[0] == "ok", "the flood ran: %s" % words)
    frames, sent, reconnects = int(words[1]), int(words[2]), int(words[3])
    grown = peak(node) - start
    print("%d documents, %.0f MB in %d s from one peer (%d reconnections after drops); getinfo answered %d times, "
          "median %.3f s, longest %.3f s; the mined block reached the other node %s; node peak +%.1f MB"
          % (frames, sent / MB, seconds, reconnects, len(latencies), statistics.median(latencies), max(latencies),
             "after %.1f s" % relayed_after if relayed_after is not None else "not during the flood", grown / MB))
    check(frames >= 100, "the flood sent %d documents" % frames)
    check(max(latencies) < 1.0, "getinfo answers within 1 s during the flood: longest %.3f s" % max(latencies))
    check(mined is not None, "a block was mined during the flood")
    if relayed_after is None:
        wait_for("the mined block on the other node", lambda: other.top()[1] == mined[1], 10)
    check(relayed_after is not None, "the block mined during the flood reached the other node while it lasted")


@test
def unfinished_frames_are_cut_and_bounded(kit):
    node = small_quarantine(kit.daemon("node")).start()
    kit.mine(node, 2)
    top = node.top()
    peer = hostile(kit)
    limit = body_limits(top)[NEW_TRANSACTIONS]
    # As the node's defaults have it: a frame is cut once 30 s pass without
    # 4 KiB of it arriving, and the bodies over 64 KiB that all connections
    # hold together are bounded by 128 MiB, an eighth of it for an address
    # (one body always).
    stall = 30
    bound = 128 * MB
    count = 150

    # Four connections from each address, handshaked and idle first, so that
    # what they cost the node is in the start figure.
    names = ["cut%d" % i for i in range(count)]
    address_of = {name: source_address(10 + i // 4) for i, name in enumerate(names)}
    for name in names:
        peer.connect(name, node, address_of[name])
        check(peer.handshake(name, height=top[0], top=top[1]) not in ("closed", "timeout"), "handshake of " + name)
    start = settled_rss(node)
    reset_peak(node)

    # Each starts a frame at the limit and sends all of it but its last
    # byte, as far as the node takes it.
    header = peer.header("notify", NEW_TRANSACTIONS, limit)
    started = {}
    sent = {name: 0 for name in names}
    for name in names:
        peer.raw(name, header)
        started[name] = time.monotonic()
    for _ in range(2):
        for name in names:
            if sent[name] < limit - 1:
                try:
                    sent[name] += int(peer.ask("fill %s %d 50" % (name, limit - 1 - sent[name]))[1])
                except kitmodule.TestFailure:
                    pass  # cut already
    print("%d connections started frames of %d bytes; %.0f MB of bodies sent; a frame without progress is cut "
          "after %d s" % (count, limit, sum(sent.values()) / MB, stall))

    # Every connection is cut: some at once, to make room for the frames of
    # addresses holding less; the others once they made no progress for the
    # stall time from when they got room, in turns as the bodies before them
    # go (a wait for room is not a frame's own slowness).
    turns = -(-count * limit // bound)
    closed_at = {}
    samples = []
    end = time.monotonic() + turns * stall + 20
    while len(closed_at) < count and time.monotonic() < end:
        for name in names:
            if name not in closed_at:
                still_open, _ = peer.watch(name, 10)
                if not still_open:
                    closed_at[name] = time.monotonic()
        samples.append(rss(node) - start)
        time.sleep(0.5)
    held = max(peak(node) - start, max(samples))
    after = {name: closed_at[name] - started[name] for name in closed_at}
    early = [name for name in after if after[name] < stall - 2]
    print("cut: %d of %d, %d of them to make room; the last after %.1f s; the node held at most +%.1f MB (bound %d MB)"
          % (len(closed_at), count, len(early), max(after.values()) if after else -1, held / MB, bound // MB))
    check(len(closed_at) == count, "every connection with an unfinished frame is cut: %d of %d"
          % (len(closed_at), count))
    # Room is made only from addresses holding more than one body: each
    # address keeps one until it makes no progress.
    for address in sorted(set(address_of.values())):
        kept = [after[name] for name in names if address_of[name] == address and name not in early]
        check(kept, "an address keeps one frame until the stall time: %s lost all early" % address)
    check(all(after[name] < turns * stall + 8 for name in names), "every frame is cut within the stall time of "
          "its turn (%d turns): the last after %.1f s" % (turns, max(after.values())))
    # The bodies themselves, and what each connection's growing buffer and
    # the rest of the process add.
    check(held < bound + 48 * MB, "the bodies held together stay under the bound: +%.1f MB" % (held / MB))
    check(node.info()["height"] == top[0], "the node still answers")


def main():
    return hostile_peer.run_tests(TESTS, "Runs one P2P load test against a real daemon.")


if __name__ == "__main__":
    sys.exit(main())
