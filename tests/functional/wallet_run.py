#!/usr/bin/env python3
"""Runs one end-to-end wallet test: a testnet daemon and wallet programs (see
kit.py and wallet_kit.py).

    wallet_run.py <test name> --daemon <morvantisvd> --helper <chain_helper>
                  --wallet <morvantisvwallet> --work <folder>
    wallet_run.py --list
"""

import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import kit as kitmodule  # noqa: E402
from kit import Kit, check, same_top, wait_for  # noqa: E402
from wallet_kit import Wallet, print_wallet_logs  # noqa: E402

TESTS = {}
COIN = 1000000
UNCONFIRMED = 0xFFFFFFFF
PAYMENT_ID = "5a" * 16 + "0123456789abcdef" * 2


def test(function):
    TESTS[function.__name__] = function
    return function


def node_and_wallets(kit, *names):
    """A testnet daemon with the kit's pre-mined start and a new wallet file
    for each name."""
    node = kit.daemon("node").start()
    kit.seed(node)
    wallets = [kit.wallet(name, node) for name in names]
    for wallet in wallets:
        wallet.create()
    return [node] + wallets


def confirm(kit, node, blocks=11):
    """Mines a block for the pool's transactions and enough on top to unlock them."""
    kit.mine(node, blocks, follow=False)


def wait_value(what, read, timeout=120):
    """Polls read() until it gives a true value; returns it."""
    return wait_for(what, read, timeout, 0.5)


def confirmed_payments(wallet, payment_id):
    payments = wallet.rpc("get_payments", {"payment_id": payment_id})["payments"]
    return [p for p in payments if p["block_height"] != UNCONFIRMED]


def transfers_with_hash(wallet, tx_hash):
    return [t for t in wallet.rpc("get_transfers")["transfers"] if t["transactionHash"] == tx_hash]


def wallet_state(wallet):
    return wallet.rpc("getbalance"), wallet.rpc("get_transfers")["transfers"], wallet.rpc("get_outputs")


def unlocked_at_least(wallet, amount):
    return wallet.rpc("getbalance")["available_balance"] >= amount


@test
def rpc_wallets_pay_fuse_and_restart(kit):
    """Two wallets in RPC mode on one daemon: A is mined to, pays B with ring
    size 3, a payment id and messages, then B fuses many small outputs; both
    come back after a restart with what the chain says."""
    node, a, b = node_and_wallets(kit, "a", "b")
    a.start_rpc()
    b.start_rpc()

    first = node.height()
    kit.mine(node, 12, follow=False, address=a.address)
    mined_to_a = range(first, first + 12)
    confirm(kit, node, 10)
    wait_value("A's mined coins unlocked", lambda: unlocked_at_least(a, 10 * COIN))

    # A pays B: one destination with its own message, one more message.
    amount = 3 * COIN + 500000
    sent = a.rpc("transfer", {"destinations": [{"amount": amount, "address": b.address, "message": "for B"}],
                              "fee": 1000, "mixin": 2, "unlock_time": 0, "payment_id": PAYMENT_ID,
                              "messages": [{"address": b.address, "message": "second line\nof the note"}]})
    tx_hash = sent["tx_hash"]
    check(len(tx_hash) == 64 and tx_hash != "0" * 64, "transfer hash: %s" % sent)
    check(len(sent["tx_secret_key"]) == 64 and sent["tx_secret_key"] != "0" * 64, "secret key: %s" % sent)
    confirm(kit, node)

    payments = wait_value("B's payment with the id confirmed", lambda: confirmed_payments(b, PAYMENT_ID))
    check([p["tx_hash"] for p in payments] == [tx_hash] and payments[0]["amount"] == amount,
          "B's payments: %s" % payments)
    received = wait_value("B's history entry", lambda: transfers_with_hash(b, tx_hash))
    check(received[0]["output"] is False and received[0]["amount"] == amount and
          received[0]["paymentId"] == PAYMENT_ID and received[0]["address"] == "", "B's entry: %s" % received)
    paid = wait_value("A's history entry", lambda: transfers_with_hash(a, tx_hash))
    check(paid[0]["output"] is True and paid[0]["amount"] >= amount and paid[0]["address"] == b.address,
          "A's entry: %s" % paid)
    messages = b.rpc("get_messages", {"first_tx_id": 0, "tx_limit": 100})["tx_messages"]
    check(any(m["tx_hash"] == tx_hash and "for B" in m["messages"] and "second line\\nof the note" in m["messages"]
              for m in messages), "B's messages: %s" % messages)

    # The payment can be proved to B, and the daemon accepts the proof.
    proof = a.rpc("get_tx_proof", {"tx_hash": tx_hash, "dest_address": b.address})["signature"]
    check(proof.startswith("ProofV1") and len(proof) == 139, "tx proof: %s" % proof)
    checked = node.rpc("check_tx_proof", {"tx_id": tx_hash, "dest_address": b.address, "signature": proof})
    check(checked["signature_valid"] and checked["received_amount"] == amount, "the daemon's check: %s" % checked)
    reserve = a.rpc("get_reserve_proof", {"amount": COIN, "message": "reserve"})["signature"]
    checked = node.rpc("check_reserve_proof", {"address": a.address, "message": "reserve", "signature": reserve})
    check(checked["good"] and checked["total"] >= COIN, "the daemon's reserve check: %s" % checked)

    # Fourteen small outputs to B in one transaction, then B fuses them. No
    # decoys: A's change outputs may be of amounts the chain has too few of.
    small = 200000
    a.rpc("transfer", {"destinations": [{"amount": small, "address": b.address}] * 14, "mixin": 0})
    confirm(kit, node)
    wait_value("B's small outputs unlocked", lambda: unlocked_at_least(b, amount + 14 * small))
    threshold = COIN
    ready = b.rpc("estimate_fusion", {"threshold": threshold})["fusion_ready_count"]
    check(ready >= 12, "fusion-ready outputs: %s" % ready)
    outputs_before = b.rpc("get_outputs")["num_unlocked_outputs"]
    fusion = b.rpc("send_fusion", {"mixin": 0, "threshold": threshold, "unlock_time": 0})["tx_hash"]
    confirm(kit, node)
    wait_value("B's fusion confirmed", lambda: transfers_with_hash(b, fusion))
    wait_value("B's outputs merged", lambda: b.rpc("get_outputs")["num_unlocked_outputs"] <= outputs_before - 10)

    # Both stopped and started again agree with the chain and with themselves.
    kit.mine(node, 1, follow=False)
    top = node.height() - 1
    for w in (a, b):
        wait_value(w.name + " at the top", lambda w=w: w.rpc("get_height")["height"] == top)
    before = {w.name: wallet_state(w) for w in (a, b)}
    # Ctrl-C and a service stop end RPC mode alike: the wallet is stored.
    for w, sig in ((a, signal.SIGINT), (b, signal.SIGTERM)):
        check(w.stop(sig) == 0, "%s ended with status 0 on signal %d" % (w.name, sig))
        check("Saving successful" in w.log(), "%s stored its wallet" % w.name)
    for w in (a, b):
        w.start_rpc()
    for w in (a, b):
        wait_value(w.name + "'s state after the restart", lambda w=w: wallet_state(w) == before[w.name])
        check(w.rpc("get_height")["height"] == top, "%s's height" % w.name)

    # What the chain says: A received the rewards of the blocks mined to it,
    # B what A sent it; each balance is what came in less what went out (a
    # send to the wallet itself, as a fusion, takes only its fee).
    rewards = sum(node.rpc("getblockheaderbyheight", {"height": h})["block_header"]["reward"] for h in mined_to_a)
    for w, income in ((a, [rewards]), (b, [amount, 14 * small])):
        transfers = w.rpc("get_transfers")["transfers"]
        incoming = [t["amount"] for t in transfers if not t["output"] and t["amount"] > 0]
        check(sum(incoming) == sum(income), "%s's incoming transfers %s, the chain paid %s" % (w.name, incoming, income))
        spent = sum(t["fee"] if t["address"] == w.address else t["amount"] for t in transfers if t["output"])
        balance = w.rpc("getbalance")
        check(balance["balance"] == sum(income) - spent and balance["locked_amount"] == 0,
              "%s's balance %s, transfers %s" % (w.name, balance, transfers))


@test
def payment_between_wallets_on_two_nodes(kit):
    """A's wallet uses node one, B's node two, which dials only node one: A's
    payment reaches node two's pool by relay and B counts it as locked; node
    two mines it, node one takes the block, and both wallets see it in the
    same block."""
    one = kit.daemon("one").start()
    two = kit.daemon("two", "--hide-my-port", "--add-exclusive-node", one.p2p_address()).start()
    kit.seed(one)
    a = kit.wallet("a", one)
    b = kit.wallet("b", two)
    a.create()
    b.create()
    a.start_rpc()
    b.start_rpc()
    kit.mine(one, 6, follow=False, address=a.address)
    confirm(kit, one)
    same_top([one, two], 60)
    wait_value("A's mined coins unlocked", lambda: unlocked_at_least(a, 5 * COIN))

    amount = 1250000
    sent = a.rpc("transfer", {"destinations": [{"amount": amount, "address": b.address}], "mixin": 2,
                              "payment_id": PAYMENT_ID})["tx_hash"]
    wait_value("the payment in node two's pool", lambda: sent in two.pool_ids())
    wait_value("B's unconfirmed payment as its locked amount", lambda: b.balance()["locked_amount"] == amount)
    check(b.rpc("get_payments", {"payment_id": PAYMENT_ID})["payments"] == [] and
          transfers_with_hash(b, sent) == [], "B lists only confirmed payments")

    kit.mine(two, 11, follow=False)
    same_top([one, two], 60)
    paid = wait_value("B's payment confirmed", lambda: confirmed_payments(b, PAYMENT_ID))
    received = wait_value("B's history entry", lambda: transfers_with_hash(b, sent))
    spent = wait_value("A's history entry", lambda: transfers_with_hash(a, sent))
    check(paid[0]["amount"] == amount and received[0]["blockIndex"] == spent[0]["blockIndex"] == paid[0]["block_height"],
          "the block that took the payment: B %s, A %s" % (received, spent))
    check(sent not in one.pool_ids() and sent not in two.pool_ids(), "the payment left both pools")


@test
def console_and_rpc_wallets_exchange_payments(kit):
    """The console wallet makes a deposit, then it and an RPC wallet pay each
    other with payment ids and messages, and each side's listings show the
    other's payment once it is confirmed; a restarted console wallet shows
    the same balance and deposit."""
    node, a, c = node_and_wallets(kit, "a", "c")
    a.start_rpc()
    kit.mine(node, 6, follow=False, address=a.address)
    kit.mine(node, 6, follow=False, address=c.address)
    confirm(kit, node)
    c.start_console()
    balance = r"available balance: (\d+\.\d{6}), locked amount: (\d+\.\d{6}), total amount: (\d+\.\d{6})"
    c.expect(r"available balance: (?!0\.)\d+\.\d{6}", command="balance")

    # A deposit of one coin for one month, made while the wallet holds only
    # mined outputs, which have decoys enough for its ring.
    since = c.output_size()
    c.command("deposit 1 1")
    c.expect(r"Is this correct\? \(Y/N\)", since)
    c.command("y")
    c.expect(r"Money successfully sent, transaction hash: [0-9a-f]{64}\s+ID: 0", since)
    confirm(kit, node)
    row = r"^0 +\| 1\.000000 +\| \d+\.\d{6} +\| (\d+) +\| Locked"
    unlock_height = int(c.expect(row, since, command="list_deposits").group(1))
    check(unlock_height > 22000, "the deposit's unlock height: %d" % unlock_height)

    # RPC wallet to console wallet.
    wait_value("A's mined coins unlocked", lambda: unlocked_at_least(a, 5 * COIN))
    sent = a.rpc("transfer", {"destinations": [{"amount": 2 * COIN, "address": c.address, "message": "from-A"}],
                              "mixin": 2, "payment_id": PAYMENT_ID})["tx_hash"]
    confirm(kit, node)
    c.expect(r"^%s\t%s\t +(?!%d)\d+\t +2\.000000$" % (PAYMENT_ID, sent, UNCONFIRMED), command="payments " + PAYMENT_ID)

    # Console wallet to RPC wallet, with its own payment id and a message.
    back_id = "c0" * 32
    since = c.output_size()
    c.command("transfer %s 1.500000 -p %s -m from-C" % (a.address, back_id))
    back = c.expect(r"Money successfully sent, transaction hash: ([0-9a-f]{64})", since).group(1)
    confirm(kit, node)
    payments = wait_value("A's payment from C confirmed", lambda: confirmed_payments(a, back_id))
    check([(p["tx_hash"], p["amount"]) for p in payments] == [(back, 1500000)], "A's payments: %s" % payments)
    messages = a.rpc("get_messages", {"first_tx_id": 0, "tx_limit": 100})["tx_messages"]
    check(any(m["tx_hash"] == back and m["messages"] == ["from-C"] for m in messages), "A's messages: %s" % messages)

    # Everything unlocked, the balance is final; the restarted wallet shows it.
    settled = c.expect(balance.replace(r"locked amount: (\d+\.\d{6})", r"locked amount: 0\.000000"),
                       c.output_size(), command="balance").group(0)
    c.exit_console()
    check("Wallet closed" in c.output(), "the console wallet closed normally")

    c.start_console()
    c.expect(row.replace("(\\d+)", str(unlock_height)), 0, command="list_deposits")
    c.expect("^" + re.escape(settled) + "$", c.output_size(), command="balance")
    c.exit_console()


POLL_SECONDS = 5  # the wallet's poll of its daemon


@test
def reopened_wallet_gets_back_what_both_daemons_lost(kit):
    """Two RPC wallets on node one send to B; the sends reach both nodes'
    pools. A is stopped at once (its file most likely holds a send no pool
    answer had shown yet), C after two polls (its pool answers had shown
    it). Both nodes are stopped and started again without their pool state;
    each reopened wallet shows its full balance back within one poll."""
    one = kit.daemon("one").start()
    two = kit.daemon("two", "--hide-my-port", "--add-exclusive-node", one.p2p_address()).start()
    kit.seed(one)
    a, b, c = (kit.wallet(name, one) for name in ("a", "b", "c"))
    for w in (a, b, c):
        w.create()
    for w in (a, c):
        w.start_rpc()
        kit.mine(one, 3, follow=False, address=w.address)
    confirm(kit, one)
    same_top([one, two], 60)
    for w in (a, c):
        wait_value(w.name + "'s mined coins unlocked", lambda w=w: unlocked_at_least(w, 5 * COIN))
    full = {w.name: w.balance() for w in (a, c)}

    sent = {}
    for w in (a, c):
        sent[w.name] = w.rpc("transfer", {"destinations": [{"amount": 2 * COIN, "address": b.address}],
                                          "mixin": 0})["tx_hash"]
        if w is a:
            check(a.stop() == 0, "A's exit status")
    for node in (one, two):
        wait_value("both sends in %s's pool" % node.name,
                   lambda node=node: set(sent.values()) <= set(node.pool_ids()))
    time.sleep(2 * POLL_SECONDS + 1)
    check(c.balance() != full["c"], "C's send took its money: %s" % c.balance())
    check(c.stop() == 0, "C's exit status")

    for node in (one, two):
        check(node.stop() == 0, node.name + "'s exit status")
        os.remove(os.path.join(node.data_dir, "testnet_poolstate.bin"))
    for node in (one, two):
        node.start()
    check(one.pool_ids() == [] and two.pool_ids() == [], "the pools are empty after the restart")

    for w in (a, c):
        spawned = time.monotonic()
        w.start_rpc()
        answered = time.monotonic()
        # One poll, with a margin for a loaded machine; without the send in
        # its first pool query the wallet would wait for the live time (12 h).
        wait_for(w.name + "'s full balance back", lambda w=w: w.balance() == full[w.name], 2 * POLL_SECONDS, 0.05)
        back = time.monotonic()
        print("%s: full balance %s back %.2f s after the wallet started, %.2f s after its RPC answered "
              "(poll period %d s)" % (w.name, full[w.name], back - spawned, back - answered, POLL_SECONDS))
        check(w.synced(), w.name + " follows the daemon")
        # The send is not in the wallet's history as a confirmed one.
        check(all(t["blockIndex"] == UNCONFIRMED for t in transfers_with_hash(w, sent[w.name])),
              "%s's history: %s" % (w.name, transfers_with_hash(w, sent[w.name])))


def make_kit(args):
    class WalletKit(Kit):
        def __init__(self, *rest):
            super().__init__(*rest)
            self.wallets = []
            self.first_mined = None

        def block_timestamp(self, height):
            # A new wallet skips blocks stamped more than a day before it was
            # made, so mined blocks continue the pre-mined start from an hour
            # ago, 10 s apart. The step forward keeps the difficulty at 1.
            if self.first_mined is None:
                self.first_mined = (height, int(time.time()) - 3600)
            first_height, first_time = self.first_mined
            return first_time + (height - first_height) * 10

        def wallet(self, name, daemon):
            w = Wallet(self, name, os.path.abspath(args.wallet), daemon)
            self.wallets.append(w)
            return w

        def close(self, failed):
            if failed:
                print_wallet_logs(self.wallets)
            super().close(failed)

    return WalletKit(os.path.abspath(args.daemon), os.path.abspath(args.helper), os.path.abspath(args.work),
                     args.test)


if __name__ == "__main__":
    sys.exit(kitmodule.run_tests(TESTS, "Runs one end-to-end wallet test.", make_kit, ["--wallet"]))
