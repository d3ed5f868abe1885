#!/usr/bin/env python3
"""What a daemon does with peers that break the P2P rules, driven through the
hostile peer (hostile_peer.cpp) from loopback source addresses of its own.

    p2p_rules.py <test name> --daemon <morvantisvd> --helper <chain_helper> --hostile <hostile_peer> --work <folder>
    p2p_rules.py --list
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kit import check, wait_for  # noqa: E402
import hostile_peer  # noqa: E402
from hostile_peer import (hostile, Frame, source_address, TIMED_SYNC, GET_STAT_INFO,  # noqa: E402
                          GET_PEER_ID, NEW_TRANSACTIONS, REQUEST_CHAIN, REQUEST_GET_OBJECTS, RESPONSE_GET_OBJECTS,
                          RESPONSE_CHAIN_ENTRY)

TESTS = {}


def test(function):
    TESTS[function.__name__] = function
    return function


def read_to_the_end(peer, name, ms):
    """Every frame up to the end of the stream, then "closed" (or "timeout")."""
    frames = []
    while True:
        frame = peer.read(name, ms)
        frames.append(frame)
        if not isinstance(frame, Frame):
            return frames


@test
def nothing_before_the_handshake_and_nothing_unasked(kit):
    node = kit.daemon("node").start()
    kit.mine(node, 2)
    peer = hostile(kit)

    # Ping and the peer id are all a node serves before a handshake (other
    # nodes' back pings).
    peer.connect("early", node, source_address(1))
    check(peer.pings("early"), "a ping before the handshake is answered")
    peer.send("early", "request", GET_PEER_ID, {})
    frame = peer.expect("early", GET_PEER_ID, 10000)
    check(isinstance(frame, Frame) and peer.decode(GET_PEER_ID, "response", frame.body)["my_id"] != 0,
          "the peer id before the handshake: %s" % frame)

    # A timed sync before the handshake would hand out the node's sync data
    # and its peer list: it is not served (a reply, if any, is the empty one
    # of an unknown command) and the connection closes.
    peer.send("early", "request", TIMED_SYNC, {"payload_data": {"current_height": 1, "top_id": "00" * 32}})
    frames = read_to_the_end(peer, "early", 10000)
    check(frames[-1] == "closed", "a timed sync before the handshake closes the connection: %s" % frames)
    check(all(f.command == TIMED_SYNC and f.code == -6 and f.size == 0 for f in frames[:-1]),
          "nothing of the node in answer to a timed sync before the handshake: %s" % frames)

    # A chain entry nobody asked for, from a peer that is not synchronising
    # (it claims the node's own top): ignored, no block is requested, and
    # the connection stays.
    height, top = node.top()
    genesis = node.rpc("getblockhash", [0])
    peer.connect("unasked", node, source_address(2))
    answer = peer.handshake("unasked", height=height, top=top)
    check(answer not in ("closed", "timeout") and answer[0] == 1, "handshake: %s" % (answer,))
    unknown = "".join("%064x" % (0xabc000 + i) for i in range(9999))
    peer.send("unasked", "notify", RESPONSE_CHAIN_ENTRY,
              {"start_height": 0, "total_height": 10000, "m_block_ids": genesis + unknown})
    still_open, seen = peer.watch("unasked", 4000)
    check(still_open, "an unasked chain entry is ignored, the connection stays: %s" % seen)
    check(all(command != REQUEST_GET_OBJECTS for _, command in seen),
          "an unasked chain entry starts no request: %s" % seen)
    check(peer.pings("unasked"), "the connection still serves")
    check(node.height() == height, "nothing changed on the node")


@test
def refusals_arrive_before_the_close(kit):
    node = kit.daemon("node").start()
    peer = hostile(kit)

    # A handshake of another network: the refusal's empty reply, then the
    # end of the stream.
    peer.connect("stranger", node, source_address(1))
    answer = peer.handshake("stranger", network="5a" * 16)
    check(answer not in ("closed", "timeout"), "the refused handshake's reply arrives: %s" % (answer,))
    check(answer[1]["node_data"]["peer_id"] == 0, "the refusal gives nothing of the node: %s" % (answer,))
    check(peer.read("stranger", 10000) == "closed", "then the connection closes")

    # A statistics request whose trust proof fails: its empty reply, then
    # the end of the stream.
    peer.connect("asker", node, source_address(2))
    code, reply = peer.handshake("asker")
    proof = {"peer_id": reply["node_data"]["peer_id"], "time": int(time.time()), "sign": "00" * 64}
    peer.send("asker", "request", GET_STAT_INFO, {"tr": proof})
    frame = peer.expect("asker", GET_STAT_INFO, 10000)
    check(isinstance(frame, Frame) and frame.kind == "reply", "the refused request's reply arrives: %s" % frame)
    check(peer.decode(GET_STAT_INFO, "response", frame.body)["version"] == "", "the reply is empty")
    frames = read_to_the_end(peer, "asker", 10000)
    check(frames == ["closed"], "then the connection closes: %s" % frames)
    check("check_trust failed: sign check failed" in node.log(), "the node logs the refusal")


def cpu_seconds(daemon):
    """The CPU time the daemon's process has used so far (every thread)."""
    with open("/proc/%d/stat" % daemon.process.pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def random_id():
    return os.urandom(32).hex()


@test
def batch_that_does_not_connect_costs_no_proof_of_work(kit):
    node = kit.daemon("node").start()
    kit.mine(node, 1)
    height, top = node.top()
    peer = hostile(kit)

    # A peer claims a longer chain; the node asks it for the chain.
    peer.connect("liar", node, source_address(1))
    answer = peer.handshake("liar", height=height + 200, top=random_id())
    check(answer not in ("closed", "timeout"), "handshake: %s" % (answer,))
    check(isinstance(peer.expect("liar", REQUEST_CHAIN, 10000), Frame), "the node asks for the chain")

    # 128 blocks of a chain of their own, on a previous id nobody has: free
    # to make, and each costs a proof-of-work hash to check.
    blocks = []
    previous = random_id()
    for i in range(128):
        blob, block_id = peer.block(previous, height=height + i, major=1)
        blocks.append((blob, block_id))
        previous = block_id
    peer.send("liar", "notify", RESPONSE_CHAIN_ENTRY,
              {"start_height": height - 1, "total_height": height + 128,
               "m_block_ids": top + "".join(block_id for _, block_id in blocks)})
    frame = peer.expect("liar", REQUEST_GET_OBJECTS, 10000)
    check(isinstance(frame, Frame), "the node asks for the blocks: %s" % frame)
    asked = peer.decode(REQUEST_GET_OBJECTS, "request", frame.body)["blocks"]
    check(len(asked) == 128 * 64, "all 128 blocks are asked for: %d ids" % (len(asked) // 64))

    # What hashing them costs here, to read the node's CPU time against.
    one_hash = peer.pow_cost(blocks[0][0])
    before = cpu_seconds(node)
    started = time.monotonic()
    peer.send("liar", "notify", RESPONSE_GET_OBJECTS,
              {"blocks": [{"block": blob, "txs": []} for blob, _ in blocks], "current_blockchain_height": height + 128})
    frames = read_to_the_end(peer, "liar", 30000)
    dropped = time.monotonic() - started
    time.sleep(1.0)  # hashing threads, had any started, would still be busy
    spent = cpu_seconds(node) - before
    print("non-connecting batch of 128 blocks: peer dropped after %.2f s; the node spent %.3f CPU-s, "
          "%.1f proof-of-work hashes' worth (one hash: %.1f ms)" % (dropped, spent, spent / one_hash, one_hash * 1e3))
    check(spent < 3 * one_hash, "no proof of work is hashed for the batch: %.3f CPU-s, one hash %.3f s"
          % (spent, one_hash))
    check(frames[-1] == "closed", "the peer is dropped: %s" % frames)
    check("does not follow" in node.log(), "the node says why")
    check(node.top() == (height, top), "the chain is as it was")


def synchronised_peers(kit, node, names):
    """A hostile peer with a connection of each name, from source addresses 1, 2, ..., handshaked at the node's
    own top (so the node takes blocks and transactions from them at once)."""
    height, top = node.top()
    peer = hostile(kit)
    for source, name in enumerate(names, 1):
        peer.connect(name, node, source_address(source))
        answer = peer.handshake(name, height=height, top=top)
        check(answer not in ("closed", "timeout"), "handshake of %s: %s" % (name, answer))
    return peer


@test
def double_spend_race_keeps_both_peers(kit):
    node = kit.daemon("node").start()
    kit.mine(node, 20)
    # Two transactions that spend the same output, as two halves of a
    # network can see them.
    first_hex, first_id = kit.helper.transfer(1000000)
    second_hex, second_id = kit.helper.rival(first_hex)
    check(first_id != second_id, "two transactions")
    peer = synchronised_peers(kit, node, ("a", "b", "junk"))

    peer.send("a", "notify", NEW_TRANSACTIONS, {"txs": [first_hex]})
    wait_for("the first spend in the pool", lambda: node.pool_ids() == [first_id], 10)
    # A connection's frames are handled in order: the ping's answer comes
    # after the node has handled the transaction.
    peer.send("b", "notify", NEW_TRANSACTIONS, {"txs": [second_hex]})
    for name in ("b", "a"):
        check(peer.pings(name), "%s, which relayed one of the two, is still connected" % name)
    check(node.pool_ids() == [first_id], "the pool holds one of the two: %s" % node.pool_ids())

    # A blob that is no transaction at all still drops its sender.
    peer.send("junk", "notify", NEW_TRANSACTIONS, {"txs": ["03" * 40]})
    frames = read_to_the_end(peer, "junk", 10000)
    check(frames[-1] == "closed", "the sender of a garbage blob is dropped: %s" % frames)
    for name in ("a", "b"):
        check(peer.pings(name), "%s is still connected" % name)


def spoil_signature(tx_hex):
    """The transaction with a byte of its last signature changed: it no longer verifies."""
    blob = bytearray.fromhex(tx_hex)
    blob[-40] ^= 0x01
    return blob.hex()


@test
def refusals_for_the_nodes_view_cost_no_signatures(kit):
    node = kit.daemon("node").start()
    kit.mine(node, 20)
    # One input signed for real, one naming an output this chain does not
    # have: refused without blame however many times a peer sends it, so
    # it must cost what the same transaction costs with the unknown input
    # first, where no signature is ever reached.
    signed_first, unknown_first = kit.helper.unknown_input(1000000)
    # A ring of about 3,000 members, in the gap between the largest
    # transaction this chain's blocks take and the largest blob it parses;
    # and one of 1,500 members that fits, whose admission costs its ring.
    block_limit = 200000  # twice the full-reward zone, while the chain's blocks are small
    gap_hex, _ = kit.helper.big_ring(block_limit - 300)
    fits_hex, fits_id = kit.helper.big_ring(100000)
    bad_hex, bad_id = kit.helper.transfer(1000000)
    bad_hex = spoil_signature(bad_hex)

    peer = synchronised_peers(kit, node, ("a", "liar"))

    def frame(txs):
        body = peer.encode(NEW_TRANSACTIONS, "request", {"txs": txs})
        return peer.header("notify", NEW_TRANSACTIONS, len(body) // 2) + body

    def cost(frames):
        """The node's CPU seconds for handling the frames, in order, on one connection."""
        before = cpu_seconds(node)
        for data in frames:
            peer.raw("a", data)
        check(peer.pings("a", 120000), "the peer is still connected and served")
        return cpu_seconds(node) - before

    # Five notifications of 4,000 copies each, then 1,000 of one copy each.
    notifications, copies, singles = 5, 4000, 1000

    def stream(tx_hex):
        return [frame([tx_hex] * copies)] * notifications + [frame([tx_hex]) * singles]

    unknown_first_stream = stream(unknown_first)
    signed_first_stream = stream(signed_first)
    cost(unknown_first_stream)  # the node's buffers grow once, outside the figures
    reference = cost(unknown_first_stream)
    spent = cost(signed_first_stream)
    print("%d copies of a %d-byte transaction: %.3f CPU-s with a signed input first, %.3f with the unknown input "
          "first" % (notifications * copies + singles, len(signed_first) // 2, spent, reference))
    check(spent <= 2 * reference, "the signed input first costs %.3f CPU-s against %.3f with the unknown input "
          "first" % (spent, reference))

    gap = cost([frame([gap_hex])] * 3)
    ring = cost([frame([fits_hex])])
    print("three copies of a %d-byte transaction of %d bytes too many: %.3f CPU-s; admitting one of %d bytes "
          "(half the ring): %.3f CPU-s" % (len(gap_hex) // 2, len(gap_hex) // 2 - (block_limit - 600),
                                        gap, len(fits_hex) // 2, ring))
    check(fits_id in node.pool_ids(), "the transaction that fits is taken: %s" % node.pool_ids())
    check(gap < 0.5 * ring, "the refusals in the size gap cost %.3f CPU-s, one ring of half the size %.3f"
          % (gap, ring))
    check(node.pool_ids() == [fits_id], "nothing else is taken: %s" % node.pool_ids())

    # A signature that does not verify is no honest node's: its sender goes.
    peer.send("liar", "notify", NEW_TRANSACTIONS, {"txs": [bad_hex]})
    frames = read_to_the_end(peer, "liar", 30000)
    check(frames[-1] == "closed", "the sender of a bad signature is dropped: %s" % frames)
    check(bad_id not in node.pool_ids(), "the bad signature is not taken")
    check(peer.pings("a"), "the other peer stays")


def main():
    return hostile_peer.run_tests(TESTS, "Runs one P2P rules test against a real daemon.")


if __name__ == "__main__":
    sys.exit(main())
