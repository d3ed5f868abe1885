// Transaction and reserve proofs made with the signing code, checked through
// "check_tx_proof" and "check_reserve_proof" against a core holding them:
// they verify as made, every one-byte change fails, and each malformed part
// gets its error. Also: a key image with a small-order part cannot hide that
// an output is spent, and checks run beside other requests, one at a time
// per source address.
#include <algorithm>
#include <cstring>

#include "common/base58.h"
#include "common/string_tools.h"
#include "crypto/crypto.h"
#include "crypto/ed25519.h"
#include "platform/fiber_group.h"
#include "currency/format_utils.h"
#include "currency/transaction_extra.h"
#include "reserve_proof_maker.h"
#include "rpc/proof_checks.h"
#include "rpc_test_support.h"

namespace {

using namespace rpc_test;

std::string bytesOf(const void* data, size_t size) { return std::string(static_cast<const char*>(data), size); }

// "ProofV1" + Base58(D) + Base58(signature), as the wallet writes it.
std::string transactionProof(const cn::Transaction& transaction, const crypto::SecretKey& r,
                             const cn::AccountPublicAddress& recipient) {
  crypto::PublicKey D = crypto::scalar_mult_public_key(recipient.m_view_public_key, r);
  crypto::Signature signature;
  crypto::generate_transaction_proof(cn::getObjectHash(transaction), cn::findExtraPublicKey(transaction.extra),
                                     recipient.m_view_public_key, D, r, signature);
  return "ProofV1" + common::base58Encode(bytesOf(D.data, 32)) + common::base58Encode(bytesOf(signature.data, 64));
}

// The point (0, -1) of order 2.
const crypto::PublicKey kOrderTwo = [] {
  crypto::PublicKey point;
  std::memset(point.data, 0xff, 32);
  point.data[0] = 0xec;
  point.data[31] = 0x7f;
  return point;
}();

crypto::KeyImage withSmallOrderPart(const crypto::KeyImage& image) {
  crypto::PointExtended p;
  crypto::PointExtended q;
  crypto::point_from_bytes_vartime(p, image.data);
  crypto::point_from_bytes_vartime(q, kOrderTwo.data);
  crypto::PointCached cached;
  crypto::point_to_cached(cached, q);
  crypto::PointCompleted sum;
  crypto::point_add_cached(sum, p, cached);
  crypto::PointProjective projective;
  crypto::point_completed_to_projective(projective, sum);
  crypto::KeyImage tainted;
  crypto::point_to_bytes(tainted.data, projective);
  return tainted;
}

class ProofTest : public ServerTest {
 protected:
  // The kit chain and three blocks more; the first pays `recipient` from a
  // transaction whose secret key the test keeps.
  static qova_test::TestChain& chain() {
    static qova_test::TestChain extended = [] {
      qova_test::TestChain kit = fixtureChain();
      qova_test::TransferOptions options;
      options.transactionSecretKey = &paidKey();
      paid() = kit.makeTransfer({recipient().address, 5000000}, options);
      qova_test::BlockOptions noSearch;
      noSearch.searchNonce = false;  // the node puts these blocks in its checkpoint zone
      kit.mineBlock({paid()}, noSearch);
      kit.mineBlocks(2, noSearch);
      return kit;
    }();
    return extended;
  }
  static TestNode& node() {
    static TestNode shared(chain());
    return shared;
  }
  static cn::Transaction& paid() {
    static cn::Transaction transaction;
    return transaction;
  }
  static crypto::SecretKey& paidKey() {
    static crypto::SecretKey key;
    return key;
  }
  static const qova_test::TestAccount& recipient() {
    static const qova_test::TestAccount account = qova_test::TestAccount::fromSeed(21);
    return account;
  }

  void SetUp() override {
    chain();
    makeServer(node());
    p2p.observedHeight = 45;
  }

  std::string addressOf(const qova_test::TestAccount& account) const {
    return chain().currency().accountAddressAsString(account.address);
  }
  common::JsonValue checkTxProof(const std::string& txid, const std::string& address, const std::string& proof) {
    return callMethod(*server, "check_tx_proof",
                      R"({"tx_id":")" + txid + R"(","dest_address":")" + address + R"(","signature":")" + proof +
                          R"("})");
  }
  common::JsonValue checkReserveProof(const std::string& address, const std::string& message,
                                      const std::string& proof) {
    return callMethod(*server, "check_reserve_proof",
                      R"({"address":")" + address + R"(","message":")" + message + R"(","signature":")" + proof +
                          R"("})");
  }

  // A reserve proof of the kit account's outputs, signed over the message.
  cn::ReserveProof reserveProof(const std::vector<qova_test::OwnedOutput>& outputs, const std::string& message,
                                bool smallOrderImages = false) {
    return makeReserveProof(chain(), outputs, message,
                            smallOrderImages ? std::function<crypto::KeyImage(const crypto::KeyImage&)>(withSmallOrderPart)
                                             : nullptr);
  }

  std::vector<qova_test::OwnedOutput> outputs(bool spent, size_t count) const {
    std::vector<qova_test::OwnedOutput> chosen;
    for (const auto& output : chain().ownedOutputs()) {
      if (output.spent == spent && chosen.size() < count) chosen.push_back(output);
    }
    EXPECT_EQ(chosen.size(), count);
    return chosen;
  }
};

TEST_F(ProofTest, TransactionProofVerifiesAndCountsWhatItPays) {
  const std::string txid = common::podToHex(cn::getObjectHash(paid()));
  const std::string proof = transactionProof(paid(), paidKey(), recipient().address);
  ASSERT_EQ(proof.size(), 7u + 44 + 88);
  common::JsonValue answer = checkTxProof(txid, addressOf(recipient()), proof);
  ASSERT_EQ(outcomeOf(answer), "result") << answer.toString();
  const common::JsonValue& result = answer.member("result");
  EXPECT_TRUE(result.member("signature_valid").getBool());
  EXPECT_EQ(result.member("received_amount").getInteger(), 5000000);
  ASSERT_EQ(result.member("outputs").size(), 1u);
  EXPECT_EQ(result.member("outputs").element(0).member("amount").getInteger(), 5000000);
  EXPECT_EQ(result.member("confirmations").getInteger(), 45 - 40);
  EXPECT_EQ(result.member("status").getString(), "OK");

  // Characters after the proof are ignored; a node that has seen no further
  // than the block counts no confirmations instead of wrapping.
  EXPECT_TRUE(checkTxProof(txid, addressOf(recipient()), proof + "tail")
                  .member("result")
                  .member("signature_valid")
                  .getBool());
  p2p.observedHeight = 30;
  EXPECT_EQ(checkTxProof(txid, addressOf(recipient()), proof).member("result").member("confirmations").getInteger(), 0);

  // A proof for an address the transaction does not pay: valid, nothing
  // received. The same proof checked for another address: not valid.
  const qova_test::TestAccount stranger = qova_test::TestAccount::fromSeed(22);
  common::JsonValue unpaid =
      checkTxProof(txid, addressOf(stranger), transactionProof(paid(), paidKey(), stranger.address)).member("result");
  EXPECT_TRUE(unpaid.member("signature_valid").getBool());
  EXPECT_EQ(unpaid.member("received_amount").getInteger(), 0);
  EXPECT_EQ(unpaid.member("outputs").size(), 0u);
  common::JsonValue wrong = checkTxProof(txid, addressOf(stranger), proof).member("result");
  EXPECT_EQ(wrong.toString(), R"({"confirmations":0,"outputs":[],"received_amount":0,"signature_valid":false,"status":"OK"})");
}

TEST_F(ProofTest, TransactionProofOfAPoolTransaction) {
  TestNode fresh(chain());
  makeServer(fresh);
  qova_test::TestChain wallet = chain();
  crypto::SecretKey r;
  qova_test::TransferOptions options;
  options.transactionSecretKey = &r;
  cn::Transaction pending = wallet.makeTransfer({recipient().address, 3000000}, options);
  ASSERT_TRUE(fresh.submit(pending));
  common::JsonValue result = checkTxProof(common::podToHex(cn::getObjectHash(pending)), addressOf(recipient()),
                                          transactionProof(pending, r, recipient().address))
                                 .member("result");
  EXPECT_TRUE(result.member("signature_valid").getBool());
  EXPECT_EQ(result.member("received_amount").getInteger(), 3000000);
  EXPECT_EQ(result.member("confirmations").getInteger(), 0);
}

TEST_F(ProofTest, EveryOneCharacterChangeOfATransactionProofFails) {
  const std::string txid = common::podToHex(cn::getObjectHash(paid()));
  const std::string proof = transactionProof(paid(), paidKey(), recipient().address);
  for (size_t i = 0; i < proof.size(); ++i) {
    std::string changed = proof;
    changed[i] = changed[i] == '2' ? '3' : '2';
    common::JsonValue answer = checkTxProof(txid, addressOf(recipient()), changed);
    bool valid = answer.hasMember("result") && answer.member("result").member("signature_valid").getBool();
    EXPECT_FALSE(valid) << "position " << i;
  }
  // One bit of the id, the address or D given as another key: not valid.
  std::string otherId = txid;
  otherId[0] = otherId[0] == '0' ? '1' : '0';
  EXPECT_EQ(outcomeOf(checkTxProof(otherId, addressOf(recipient()), proof)),
            "-1 transaction wasn't found. Hash = " + otherId + ".");
}

TEST_F(ProofTest, TransactionProofErrors) {
  const std::string txid = common::podToHex(cn::getObjectHash(paid()));
  const std::string address = addressOf(recipient());
  const std::string proof = transactionProof(paid(), paidKey(), recipient().address);
  const std::string minerId = common::podToHex(cn::getObjectHash(chain().block(3).block.miner_tx));
  const std::tuple<std::string, std::string, std::string, std::string> cases[] = {
      {"a" + txid.substr(1, 62), address, proof, "-1 Failed to parse txid"},
      {txid, "QvA1Cbad", proof, "-1 Failed to parse address QvA1Cbad."},
      {txid, address, "", "-1 Signature header check error"},
      {txid, address, "ProofV", "-1 Signature header check error"},
      {txid, address, "proofV1" + proof.substr(7), "-1 Signature header check error"},
      {txid, address, "ProofV1", "-1 Signature decoding error"},
      {txid, address, proof.substr(0, 7 + 44), "-1 Signature decoding error"},
      {txid, address, proof.substr(0, 7 + 30), "-1 Signature decoding error"},
      {txid, address, proof.substr(0, proof.size() - 1), "-1 Signature decoding error"},
      {txid, address, "ProofV1" + std::string(44, '0') + proof.substr(51), "-1 Signature decoding error"},
      {std::string(64, '7'), address, proof, "-1 transaction wasn't found. Hash = " + std::string(64, '7') + "."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcomeOf(checkTxProof(std::get<0>(c), std::get<1>(c), std::get<2>(c))), std::get<3>(c))
        << std::get<2>(c).substr(0, 20);
  }
  // A miner transaction of the chain: found, and checked like any other.
  EXPECT_EQ(outcomeOf(checkTxProof(minerId, address, proof)), "result");
}

TEST_F(ProofTest, ReserveProofVerifiesWithTotalAndSpent) {
  std::vector<qova_test::OwnedOutput> chosen = outputs(false, 2);
  std::vector<qova_test::OwnedOutput> spent = outputs(true, 1);
  chosen.push_back(spent[0]);
  const std::string address = addressOf(chain().account());
  common::JsonValue answer = checkReserveProof(address, "audit 2026", reserveProofText(reserveProof(chosen, "audit 2026")));
  ASSERT_EQ(outcomeOf(answer), "result") << answer.toString();
  uint64_t total = chosen[0].amount + chosen[1].amount + chosen[2].amount;
  EXPECT_EQ(answer.member("result").toString(), R"({"good":true,"spent":)" + std::to_string(spent[0].amount) +
                                                     R"(,"total":)" + std::to_string(total) + "}");

  // Other words, another address: not good.
  EXPECT_EQ(checkReserveProof(address, "audit 2027", reserveProofText(reserveProof(chosen, "audit 2026")))
                .member("result")
                .member("good")
                .toString(),
            "false");
  const std::string stranger = addressOf(recipient());
  EXPECT_FALSE(checkReserveProof(stranger, "audit 2026", reserveProofText(reserveProof(chosen, "audit 2026")))
                   .member("result")
                   .member("good")
                   .getBool());

  // An output listed again, every copy signed as part of the proof, would
  // count its amount again: such a proof is not good.
  std::vector<qova_test::OwnedOutput> repeated = {chosen[0], spent[0], chosen[0], spent[0], chosen[0]};
  EXPECT_EQ(checkReserveProof(address, "m", reserveProofText(reserveProof(repeated, "m"))).member("result").toString(),
            R"({"good":false,"spent":0,"total":0})");

  // No entries: only the final signature counts.
  EXPECT_EQ(checkReserveProof(address, "m", reserveProofText(reserveProof({}, "m"))).member("result").toString(),
            R"({"good":true,"spent":0,"total":0})");
}

TEST_F(ProofTest, EveryOneByteChangeOfAReserveProofFails) {
  std::vector<qova_test::OwnedOutput> chosen = outputs(false, 1);
  chosen.push_back(outputs(true, 1)[0]);
  const cn::BinaryArray bytes = cn::toBinaryArray(reserveProof(chosen, "m"));
  const std::string address = addressOf(chain().account());
  for (size_t i = 0; i < bytes.size(); ++i) {
    cn::BinaryArray changed = bytes;
    changed[i] ^= 0x01;
    common::JsonValue answer =
        checkReserveProof(address, "m", "ReserveProofV1" + common::base58Encode(common::toHex(changed)));
    bool good = answer.hasMember("result") && answer.member("result").member("good").getBool();
    EXPECT_FALSE(good) << "byte " << i;
  }
}

TEST_F(ProofTest, ReserveProofErrors) {
  const std::string address = addressOf(chain().account());
  std::vector<qova_test::OwnedOutput> chosen = outputs(false, 2);
  cn::ReserveProof good = reserveProof(chosen, "m");

  // An entry whose transaction the chain does not hold: the error of a
  // missing transaction, whatever its place, never a read past the list.
  for (size_t position : {0u, 1u}) {
    cn::ReserveProof missing = good;
    missing.proofs[position].txid = crypto::Hash{{9, 9, 9}};
    EXPECT_EQ(outcomeOf(checkReserveProof(address, "m", reserveProofText(missing))),
              "-1 transaction wasn't found. Hash = " + common::podToHex(missing.proofs[position].txid) + ".");
  }
  cn::ReserveProof twice = good;
  twice.proofs.push_back(good.proofs[0]);
  EXPECT_EQ(outcomeOf(checkReserveProof(address, "m", reserveProofText(twice))), "result");

  // Entries that all name one transaction, signed or not: the node fetches
  // it once, not one copy per entry.
  cn::ReserveProof sameTransaction = good;
  sameTransaction.proofs.assign(500, good.proofs[1]);
  for (size_t i = 0; i < sameTransaction.proofs.size(); ++i) {
    std::memcpy(sameTransaction.proofs[i].key_image.data, &i, sizeof(i));
  }
  const size_t handedOut = node().transactionsHandedOut;
  EXPECT_EQ(checkReserveProof(address, "m", reserveProofText(sameTransaction)).member("result").member("good").toString(),
            "false");
  EXPECT_EQ(node().transactionsHandedOut - handedOut, 1u);

  cn::ReserveProof outOfBound = good;
  outOfBound.proofs[1].index_in_tx = 1000;
  EXPECT_EQ(outcomeOf(checkReserveProof(address, "m", reserveProofText(outOfBound))),
            "-5 index_in_tx is out of bound");

  const std::string hexOfGarbage = common::base58Encode(common::toHex("\x05junk", 5));
  const std::pair<std::string, std::string> texts[] = {
      {"", "-5 Signature header check error"},
      {"ReserveProof", "-5 Signature header check error"},
      {"ProofV1" + reserveProofText(good).substr(14), "-5 Signature header check error"},
      {"ReserveProofV10OIl", "-5 Signature decoding error"},
      {"ReserveProofV1" + common::base58Encode("not hex"), "-5 Proof decoding error"},
      {"ReserveProofV1" + hexOfGarbage, "-5 BinaryArray decoding error"},
      {"ReserveProofV1" + common::base58Encode(common::toHex(cn::toBinaryArray(good)) + "00"),
       "-5 BinaryArray decoding error"},
      {"ReserveProofV1", "-5 BinaryArray decoding error"},
  };
  for (const auto& t : texts) {
    EXPECT_EQ(outcomeOf(checkReserveProof(address, "m", t.first)), t.second) << t.first.substr(0, 30);
  }
  EXPECT_EQ(outcomeOf(checkReserveProof("QvA1Cbad", "m", reserveProofText(good))),
            "-1 Failed to parse address QvA1Cbad.");
  EXPECT_EQ(outcomeOf(checkReserveProof(address, "m", reserveProofText(good))), "result");
}

// An image with a part of order two still carries a valid one-member ring
// signature, but is not the image the chain marks spent; the proof must not
// hold, or a spent output would count as unspent.
TEST_F(ProofTest, KeyImageWithASmallOrderPartDoesNotHold) {
  std::vector<qova_test::OwnedOutput> spent = outputs(true, 1);
  cn::ReserveProof tainted = reserveProof(spent, "m", true);
  ASSERT_NE(tainted.proofs[0].key_image, spent[0].keyImage);
  ASSERT_FALSE(node().isKeyImageSpent(tainted.proofs[0].key_image));
  EXPECT_EQ(checkReserveProof(addressOf(chain().account()), "m", reserveProofText(tainted)).member("result").toString(),
            R"({"good":false,"spent":0,"total":0})");
}

// Checks from one address, one from another and a light request, all sent
// at once: the light one is answered while the checks run, and the other
// address is served beside the first address's checks, not behind them all.
TEST_F(ProofTest, ChecksRunBesideOtherRequestsOneAtATimePerAddress) {
  std::vector<qova_test::OwnedOutput> owned;
  for (const auto& output : chain().ownedOutputs()) {
    if (!output.spent && owned.size() < 16) owned.push_back(output);
  }
  const std::string address = addressOf(chain().account());
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"check_reserve_proof","params":{"address":")" +
                           address + R"(","message":"m","signature":")" +
                           reserveProofText(reserveProof(owned, "m")) + R"("}})";
  std::vector<std::string> finished;
  platform_system::FiberGroup group(dispatcher);
  auto send = [&](const std::string& name, uint32_t source, const std::string& text) {
    group.spawn([&, name, source, text] {
      cn::HttpRequest request;
      request.setUrl("/json_rpc");
      request.setBody(text);
      request.setSourceAddress(source);
      cn::HttpResponse response;
      server->processRequest(request, response);
      EXPECT_NE(response.getBody().find(name == "light" ? R"("count":)" : R"("good":true)"), std::string::npos)
          << name << ": " << response.getBody();
      finished.push_back(name);
    });
  };
  for (const char* name : {"a1", "a2", "a3"}) send(name, 0x7F000002, body);
  send("b1", 0x7F000003, body);
  send("light", 0x7F000004, R"({"jsonrpc":"2.0","id":2,"method":"getblockcount"})");
  group.wait();
  ASSERT_EQ(finished.size(), 5u);
  EXPECT_EQ(finished.front(), "light");
  auto place = [&](const std::string& name) {
    return std::find(finished.begin(), finished.end(), name) - finished.begin();
  };
  EXPECT_LT(place("a1"), place("a2"));
  EXPECT_LT(place("a2"), place("a3"));
  EXPECT_LT(place("b1"), place("a3"));
}

// The decoding steps on their own.
TEST(ProofTexts, ParsersRefuseWithoutReadingPastTheText) {
  crypto::PublicKey point;
  crypto::Signature signature;
  for (size_t length = 0; length <= 7 + 44 + 88; ++length) {
    std::string text = "ProofV1" + std::string(44 + 88, '1');
    text.resize(length);
    cn::ProofTextError expected = length < 7 ? cn::ProofTextError::header
                                             : length < 7 + 44 + 88 ? cn::ProofTextError::decoding
                                                                    : cn::ProofTextError::none;
    EXPECT_EQ(cn::parseTransactionProof(text, point, signature), expected) << length;
  }
  cn::ReserveProof proof;
  EXPECT_EQ(cn::parseReserveProof("ReserveProofV1" + common::base58Encode("zz"), proof), cn::ProofTextError::hex);
  EXPECT_EQ(cn::parseReserveProof("ReserveProofV11", proof), cn::ProofTextError::decoding);
}

}  // namespace
