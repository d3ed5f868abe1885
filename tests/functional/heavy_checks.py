#!/usr/bin/env python3
"""Checks that callers can make a daemon repeat, such as reserve proofs of
thousands of entries, sent again and again from a few addresses: callers
from another address are still answered at once, and every proof still
checks good.

    heavy_checks.py <test name> --daemon <morvantisvd> --helper <chain_helper> --work <folder>
    heavy_checks.py --list

Clients bind their sockets to source addresses 127.0.0.2 and up before they
connect, which works on lo (and inside the test's network namespace).
"""

import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import kit as kitmodule  # noqa: E402
from kit import Kit, check  # noqa: E402
from front_door import (HonestClient, KeptClient, answered_in_time, exchange, json_rpc,  # noqa: E402
                        request_bytes)

TESTS = {}


def test(function):
    TESTS[function.__name__] = function
    return function


def split_outputs(kit, node, transactions, outputs):
    """The helper's account gets `transactions` times `outputs` small outputs
    of its own, mined into the chain."""
    for _ in range(transactions):
        tx_hex, _ = kit.helper._ask("split %d 1000" % outputs)
        node.send_transaction(tx_hex)
    for _ in range(transactions + 2):
        if not node.pool_ids():
            return
        kit.mine(node, 1)
    check(not node.pool_ids(), "the split transactions stayed in the pool: %s" % node.pool_ids())


@test
def reserve_proof_floods_leave_other_callers_answered(kit):
    """3 addresses, two connections each, send a valid reserve proof of about
    4,000 entries again and again for 40 s; getinfo (without a body) and
    getblockcount from a fourth address are answered within 2 s, at least 95%
    of them, and every proof is answered good."""
    node = kit.daemon("node").start()
    kit.mine(node, 2)
    split_outputs(kit, node, 4, 1000)
    address, proof, real = kit.helper._ask("reserve_proof 0 flood")
    check(int(real) >= 4000, "the account owns only %s unspent outputs" % real)
    body = request_bytes("/json_rpc", json_rpc("check_reserve_proof",
                                               {"address": address, "message": "flood", "signature": proof}))
    started = time.monotonic()
    status, _, answer = exchange(node.rpc_port, body, timeout=120)
    alone = time.monotonic() - started
    result = json.loads(answer).get("result", {})
    check(status == "HTTP/1.1 200 OK" and result.get("good") is True and result.get("total", 0) > 0,
          "the proof alone: %s %r" % (status, answer[:300]))
    print("a reserve proof of %s entries, %d bytes: good, checked alone in %.2f s" % (real, len(body), alone))

    duration = 40
    floods = [KeptClient(node.rpc_port, body, "127.0.0.%d" % (2 + i // 2), duration, interval=0) for i in range(6)]
    honest = [HonestClient(node.rpc_port, request_bytes("/getinfo", b""), b'"status":"OK"', "127.0.0.200",
                           duration),
              HonestClient(node.rpc_port, request_bytes("/json_rpc", json_rpc("getblockcount")), b'"count":',
                           "127.0.0.200", duration)]
    for client in floods:
        client.start()
    time.sleep(1)
    for client in honest:
        client.start()
    for client in floods + honest:
        client.join(duration + 120)
    check(not any(client.is_alive() for client in floods + honest), "a client did not end")

    shortfalls = [answered_in_time(name, client, duration / 2)
                  for name, client in zip(("getinfo", "getblockcount"), honest)]
    latencies = sorted(l for client in honest for l in client.latencies)
    print("honest requests: median %.3f s, slowest %.3f s" % (statistics.median(latencies), latencies[-1]))
    for index in range(3):
        pair = floods[2 * index:2 * index + 2]
        answers = [b for client in pair for b in client.bodies]
        took = [l for client in pair for l in client.latencies]
        good = sum(1 for b in answers if json.loads(b).get("result", {}).get("good") is True)
        print("127.0.0.%d: %d proofs answered, %d good, each in %.2f s on average; failures %s" %
              (2 + index, len(answers), good, statistics.mean(took) if took else 0,
               [f for client in pair for f in client.failures][:2]))
        check(answers and good == len(answers), "127.0.0.%d: %d of %d proofs answered good" %
              (2 + index, good, len(answers)))
        check(not any(client.failures for client in pair), "127.0.0.%d: %s" %
              (2 + index, [f for client in pair for f in client.failures][:3]))
    check(not any(shortfalls), "; ".join(s for s in shortfalls if s))
    check(node.running(), "the node ended")


def make_kit(args):
    return Kit(os.path.abspath(args.daemon), os.path.abspath(args.helper), os.path.abspath(args.work), args.test)


if __name__ == "__main__":
    sys.exit(kitmodule.run_tests(TESTS, "Runs one test of heavy checks under load.", make_kit))
