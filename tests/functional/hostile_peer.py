"""The hostile peer of the P2P tests (hostile_peer.cpp) as a Python object.

    peer = HostilePeer(kit, path)
    peer.connect("a", daemon, source_address(1))
    code, reply = peer.handshake("a", height=500, top="00" * 32)
    peer.send("a", "notify", 2002, {"txs": [tx_hex]})
    frame = peer.read("a", 5000)          # a Frame, or "closed" / "timeout"

Every byte string in a message's JSON (ids, blobs and texts alike) is hex.
The co-process is ended with the kit's other processes, by its process id.
"""

import json
import os
import subprocess

import kit as kitmodule
from kit import Kit, TestFailure, p2p_host

# The hostile peer's program, from the runner's --hostile.
PROGRAM = None

# Command ids of the node server and the relay protocol.
HANDSHAKE, TIMED_SYNC, PING, GET_STAT_INFO, GET_NETWORK_STATE, GET_PEER_ID = 1001, 1002, 1003, 1004, 1005, 1006
NEW_BLOCK, NEW_TRANSACTIONS, REQUEST_GET_OBJECTS, RESPONSE_GET_OBJECTS = 2001, 2002, 2003, 2004
REQUEST_CHAIN, RESPONSE_CHAIN_ENTRY, REQUEST_TX_POOL = 2006, 2007, 2008


def source_address(n):
    """The n-th loopback source address (n from 1): 127.0.x.y, never 127.0.0.1."""
    n += 1
    return "127.%d.%d.%d" % ((n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF)


def hex_text(text):
    return text.encode().hex()


class Frame:
    """A frame the node sent: kind is "request", "notify" or "reply"."""

    def __init__(self, words):
        self.kind = words[0]
        self.command = int(words[1])
        self.code = int(words[2])
        self.size = int(words[3])
        self.body = "" if words[4] == "-" else words[4]

    def __repr__(self):
        return "<%s %d code %d, %d bytes>" % (self.kind, self.command, self.code, self.size)


class HostilePeer:
    def __init__(self, kit, path):
        self.kit = kit
        log = open(os.path.join(kit.work_dir, "hostile_peer.log"), "wb")
        self.process = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=log, text=True, bufsize=1)
        log.close()
        kit.processes.append(self.process)

    def ask(self, line):
        """The answer line's words; "error" answers raise."""
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline()
        if not answer:
            raise TestFailure("the hostile peer ended (asked: %s)" % line[:60])
        words = answer.split(" ")
        words[-1] = words[-1].rstrip("\n")
        if words[0] == "error":
            raise TestFailure("hostile peer: %s (asked: %s)" % (answer.strip(), line[:60]))
        return words

    def connect(self, name, daemon, source, rcvbuf=None):
        """rcvbuf: the socket's receive buffer in bytes (a peer that takes little)."""
        line = "connect %s %s %s %d" % (name, source, p2p_host(), daemon.p2p_port)
        if rcvbuf is not None:
            line += " rcvbuf=%d" % rcvbuf
        self.ask(line)

    def close(self, name):
        self.ask("close " + name)

    def handshake(self, name, **keys):
        """(return code, decoded reply), or "closed" / "timeout"."""
        words = self.ask(" ".join(["handshake", name] + ["%s=%s" % item for item in sorted(keys.items())]))
        if words[0] != "ok":
            return words[0]
        return int(words[1]), json.loads(" ".join(words[2:]))

    def send(self, name, kind, command, body=None, hex=None, code=None, tiny=None):
        """body: the message as a dict (encoded by the node's structures); hex: the body's bytes;
        tiny: (shape, size), a document of the tiniest values made by the peer."""
        line = "send %s %s %d" % (name, kind, command)
        if code is not None:
            line += " code=%d" % code
        if tiny is not None:
            line += " tiny %s %d" % tiny
        elif hex is not None:
            line += " hex " + (hex or "-")
        else:
            line += " json " + json.dumps(body if body is not None else {})
        self.ask(line)

    def raw(self, name, data_hex):
        self.ask("raw %s %s" % (name, data_hex))

    def _frame(self, words):
        return Frame(words[1:]) if words[0] == "ok" else words[0]

    def read(self, name, ms):
        """The next frame, or "closed" / "timeout"."""
        return self._frame(self.ask("read %s %d" % (name, ms)))

    def expect(self, name, command, ms):
        """The next frame of the command (others dropped), or "closed" / "timeout"."""
        return self._frame(self.ask("expect %s %d %d" % (name, command, ms)))

    def watch(self, name, ms):
        """(still open, [(kind, command), ...]) of every frame within the time or up to the close."""
        words = self.ask("watch %s %d" % (name, ms))
        seen = [] if words[3] == "-" else [(item.split(":")[0], int(item.split(":")[1]))
                                           for item in words[3].split(",")]
        return words[1] == "open", seen

    def encode(self, command, which, body):
        return self.ask("encode %d %s %s" % (command, which, json.dumps(body)))[1]

    def decode(self, command, which, body_hex):
        return json.loads(" ".join(self.ask("decode %d %s %s" % (command, which, body_hex or "-"))[1:]))

    def header(self, kind, command, size, code=None, signature=None):
        line = "header %s %d %d" % (kind, command, size)
        if code is not None:
            line += " code=%d" % code
        if signature is not None:
            line += " signature=" + signature
        return self.ask(line)[1]

    def block(self, prev, **keys):
        """(blob hex, id hex) of a block of no transactions on prev."""
        words = self.ask(" ".join(["block", prev] + ["%s=%s" % item for item in sorted(keys.items())]))
        return words[1], words[2]

    def pow_cost(self, blob, count=3):
        """CPU seconds one proof-of-work hash of the block costs in this build."""
        return int(self.ask("pow %s %d" % (blob, count))[1]) / 1e6

    def barrage(self, seconds, ms, read, groups):
        """Every ms for the time, a frame on each connection of each group, never
        waiting on the node; groups: [(names, kind, command, body hex)].
        (frames sent, skipped, bytes read, connections closed)."""
        line = "barrage %d %d %s" % (seconds, ms, "read" if read else "noread")
        for names, kind, command, body in groups:
            line += " %s=%s:%d:%s" % (",".join(names), kind, command, body or "-")
        words = self.ask(line)
        return tuple(int(word) for word in words[1:5])

    def chain(self, count, pad=0):
        """Builds the chain the peer serves: (block count, top id)."""
        words = self.ask("chain %d pad=%d" % (count, pad))
        return int(words[1]), words[2]

    def serve(self, name, idle_ms, rate=None):
        """Serves the built chain on the connection until nothing is asked for
        idle_ms: (still open, chain answers, objects answers, blocks, bytes)."""
        closed, chains, objects, blocks, sent = self.serve_many([(name, rate)], idle_ms)
        return (not closed, chains, objects, blocks, sent)

    def serve_many(self, connections, idle_ms, objects=None):
        """Serves the built chain on each (name, rate or None[, ms before it
        starts]) at once, until on each nothing is asked for idle_ms; objects:
        the size objects answers are padded to. (names the node closed, chain
        answers, objects answers, blocks, bytes)."""
        def item(name, rate=None, delay=None):
            return name + ("" if rate is None else ":%d" % rate) + ("" if delay is None else "@%d" % delay)
        names = ",".join(item(*connection) for connection in connections)
        line = "serve %s %d" % (names, idle_ms)
        if objects is not None:
            line += " objects=%d" % objects
        words = self.ask(line)
        closed = [] if words[6] == "-" else words[6].split(",")
        return (closed,) + tuple(int(word) for word in words[2:6])

    def closed(self, names):
        """Those of the connections the node has closed (what came on them is dropped)."""
        words = self.ask("closed " + ",".join(names))
        return [] if words[1] == "-" else words[1].split(",")

    def chain_block(self, height):
        """The blob hex of the built chain's block at the height."""
        return self.ask("chainblock %d" % height)[1]

    def trickle(self, names, command, size, rate, seconds):
        """On each connection one notification of size bytes at rate bytes per
        second, until all are sent or closed or the time is up: (bytes sent,
        connections the node closed)."""
        words = self.ask("trickle %s %d %d %d %d" % (",".join(names), command, size, rate, seconds))
        return int(words[1]), int(words[2])

    def pings(self, name, ms=10000):
        """True when a ping on the connection is answered (it is still served)."""
        self.send(name, "request", PING, {})
        frame = self.expect(name, PING, ms)
        return isinstance(frame, Frame) and frame.kind == "reply"


def hostile(kit):
    """A hostile peer started by the kit."""
    return HostilePeer(kit, PROGRAM)


def run_tests(tests, description):
    """The command line of a test module that drives the hostile peer:
    --hostile names its program."""
    def make_kit(args):
        global PROGRAM
        PROGRAM = os.path.abspath(args.hostile)
        return Kit(os.path.abspath(args.daemon), os.path.abspath(args.helper), os.path.abspath(args.work), args.test)
    return kitmodule.run_tests(tests, description, make_kit, extra_arguments=["--hostile"])
