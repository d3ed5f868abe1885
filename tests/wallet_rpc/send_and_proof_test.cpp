// The wallet server's sending, fusion and proof methods against a scripted
// engine: what reaches the engine, the answers, every error code and text,
// and a send whose outcome comes late answered with it.
#include <gtest/gtest.h>

#include <chrono>
#include <cctype>
#include <ctime>
#include <functional>

#include "common/string_tools.h"
#include "currency/transaction_extra.h"
#include "rpc_test_support.h"

namespace {

using namespace wallet_rpc_test;
using cn::error::WalletError;
using cn::error::makeWalletErrorCode;
using common::JsonValue;

// Posts JSON-RPC calls through the fixture, without a socket, and compares both ends: the
// arguments the engine recorded in wallet.sent or wallet.fusion, and the result or error text that
// came back. The engine's fields are set before a call because they decide its outcome. Its
// records pile up within a test, so a test that counts sends per case clears them first. An
// observer count of zero afterwards shows that the server took its observer off the engine again,
// after failures as well as successes.
class WalletRpcSend : public RpcServerFixture {};

TEST_F(WalletRpcSend, TransferHandsTheEngineWhatTheRequestSays) {
  const std::string a = addressOf(21);
  const std::string b = addressOf(22);
  // Upper and lower case are mixed on purpose: the id is stored as bytes, so it must come back
  // from the extra field in lower case whatever the request used.
  const std::string paymentId = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
  JsonValue answer = call("transfer", "{\"destinations\":[{\"amount\":1500,\"address\":\"" + a +
                                          "\",\"message\":\"for a\"},{\"amount\":2500,\"address\":\"" + b +
                                          "\"}],\"fee\":5,\"mixin\":2,\"unlock_time\":77,\"payment_id\":\"" +
                                          paymentId + "\",\"messages\":[{\"address\":\"" + b +
                                          "\",\"message\":\"\"},{\"address\":\"" + a +
                                          "\",\"message\":\"second\"}],\"ttl\":3600}");
  // The clock is read after the call, so the server's own reading can't be later than this one.
  // With now at 1000 and a ttl of 3600, the accepted expiry runs from 4595 to 4600, which leaves
  // five seconds for a slow call.
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  const JsonValue& result = resultOf(answer);

  // ASSERT rather than EXPECT, because the lines below index into the vector and must not run when
  // it is empty.
  ASSERT_EQ(wallet.sent.size(), 1u);
  const console_test::SentTransfer& sent = wallet.sent[0];
  ASSERT_EQ(sent.destinations.size(), 2u);
  EXPECT_EQ(sent.destinations[0].address, a);
  EXPECT_EQ(sent.destinations[0].amount, 1500);
  EXPECT_EQ(sent.destinations[1].address, b);
  EXPECT_EQ(sent.destinations[1].amount, 2500);
  EXPECT_EQ(sent.fee, 1000u);  // whatever the request says
  EXPECT_EQ(sent.mixIn, 2u);
  EXPECT_EQ(sent.unlockTimestamp, 77u);
  // Destination messages first, then the list, empty texts included.
  ASSERT_EQ(sent.messages.size(), 3u);
  EXPECT_EQ(sent.messages[0].message, "for a");
  EXPECT_EQ(sent.messages[0].address, a);
  EXPECT_EQ(sent.messages[1].message, "");
  EXPECT_EQ(sent.messages[1].address, b);
  EXPECT_EQ(sent.messages[2].message, "second");
  EXPECT_GE(sent.ttl, now + 3600 - 5);
  EXPECT_LE(sent.ttl, now + 3600);
  crypto::Hash found;
  ASSERT_TRUE(cn::findPaymentIdInExtra(cn::BinaryArray(sent.extra.begin(), sent.extra.end()), found));
  std::string lower = paymentId;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(common::podToHex(found), lower);
  // The id itself takes 32 of the 35 bytes; the exact size shows that nothing but its framing was
  // added.
  EXPECT_EQ(sent.extra.size(), 35u);

  const cn::WalletTransactionRecord& record = wallet.transactions.back();
  EXPECT_EQ(result.member("tx_hash").getString(), common::podToHex(record.hash));
  EXPECT_EQ(result.member("tx_secret_key").getString(), common::podToHex(*record.secretKey));
  EXPECT_EQ(wallet.observerCount(), 0u);
}

TEST_F(WalletRpcSend, TransferDefaultsAndTheKeyOfASendWithDecoys) {
  // Without a ttl, payment id or messages; the key is only in the record, as
  // the engine has it for a send with decoys.
  wallet.keyOnlyInRecord = true;
  // resultOf returns a value, and binding it to a const reference keeps that temporary alive to
  // the end of the test.
  const JsonValue& result = resultOf(call("transfer", "{\"destinations\":[{\"amount\":1,\"address\":\"x\"}],"
                                                      "\"mixin\":5}"));
  ASSERT_EQ(wallet.sent.size(), 1u);
  // A missing ttl must stay 0 and not become the current time plus 0, which would be a message
  // that expires at once.
  EXPECT_EQ(wallet.sent[0].ttl, 0u);
  EXPECT_EQ(wallet.sent[0].extra, "");
  EXPECT_TRUE(wallet.sent[0].messages.empty());
  EXPECT_EQ(wallet.sent[0].unlockTimestamp, 0u);
  EXPECT_EQ(result.member("tx_secret_key").getString(), common::podToHex(*wallet.transactions.back().secretKey));
  // 64 zeros is how the cleared key from the engine's out parameter would print, so this fails if
  // the server answers with that one.
  EXPECT_NE(result.member("tx_secret_key").getString(), std::string(64, '0'));

  // No destinations: the engine makes it an optimization to the wallet itself.
  EXPECT_TRUE(call("transfer", "{\"mixin\":0}").hasMember("result"));
  // The list is not cleared in this test, so the second call is at index 1 and the third at index
  // 2.
  EXPECT_TRUE(wallet.sent[1].destinations.empty());

  // A ttl of -1 reads as 2^64 - 1; now + ttl must not wrap around to the past.
  ASSERT_TRUE(call("transfer", "{\"mixin\":0,\"ttl\":-1}").hasMember("result"));
  // Plain addition would wrap to now - 1, a time already past, so the sum is held at the largest
  // value instead.
  EXPECT_EQ(wallet.sent[2].ttl, UINT64_MAX);
}

TEST_F(WalletRpcSend, TransferFailures) {
  const std::string pid63(63, 'a');
  // script prepares the engine for one case, and an empty one leaves it as reset. engineCalls is
  // the expected size of wallet.sent, which stays 0 both when the server refuses the request and
  // when the engine throws.
  struct Case {
    std::string params;
    std::function<void()> script;
    std::string error;
    size_t engineCalls;
  };
  // The first bad payment id is one character short; the second has the right length but no hex
  // digits. Both get the same text. The engine can fail in three ways: an invalid index, an
  // exception, or an error reported after the send was accepted.
  const Case cases[] = {
      {"{}", nullptr, "-1 Parameter \"mixin\" is required", 0},
      {"{\"mixin\":1,\"payment_id\":\"" + pid63 + "\"}", nullptr,
       "-5 Payment id has invalid format: \"" + pid63 + "\", expected 64-character string", 0},
      {"{\"mixin\":1,\"payment_id\":\"" + std::string(64, 'z') + "\"}", nullptr,
       "-5 Payment id has invalid format: \"" + std::string(64, 'z') + "\", expected 64-character string", 0},
      {"{\"mixin\":1}", [this] { wallet.sendReturnsInvalid = true; }, "-4 Couldn't send transaction", 1},
      {"{\"mixin\":1}", [this] { wallet.sendThrows = makeWalletErrorCode(WalletError::InsufficientFunds); },
       "-4 Insufficient funds", 0},
      {"{\"mixin\":1}", [this] { wallet.sendThrows = makeWalletErrorCode(WalletError::MixinTooBig); },
       "-4 MixIn count is too big", 0},
      {"{\"mixin\":1}", [this] { wallet.sendResult = makeWalletErrorCode(WalletError::TransactionTooBig); },
       "-4 Transaction size is too big, please optimize your wallet.", 1},
  };
  for (const Case& c : cases) {
    // The scripted failures stay set until changed, so without this reset one case's error would
    // show up in the next.
    wallet.sendReturnsInvalid = false;
    wallet.sendThrows = std::error_code();
    wallet.sendResult = std::error_code();
    wallet.sent.clear();
    if (c.script) c.script();
    JsonValue answer = call("transfer", c.params);
    EXPECT_EQ(errorText(answer), c.error) << c.params;
    EXPECT_FALSE(answer.hasMember("result")) << c.params;
    EXPECT_EQ(wallet.sent.size(), c.engineCalls) << c.params;
    EXPECT_EQ(wallet.observerCount(), 0u) << c.params;
  }
}

// The engine reports a send whose daemon answers slowly only when the daemon
// has: the answer is that outcome, however late, and -4 only for a failure.
TEST_F(WalletRpcSend, ALateOutcomeIsTheAnswer) {
  const std::chrono::milliseconds delay(500);
  wallet.reportDelay = delay;
  const struct {
    std::error_code outcome;
    std::string error;
  } cases[] = {
      {std::error_code(), ""},
      {makeWalletErrorCode(WalletError::InternalError), "-4 Internal error occurred"},
  };
  for (const auto& c : cases) {
    wallet.lateResult = c.outcome;
    // Taken before the call, so an elapsed time of at least the delay proves that the answer was
    // held back until the engine's report.
    const auto started = std::chrono::steady_clock::now();
    JsonValue answer = call("transfer", "{\"mixin\":2,\"destinations\":[{\"amount\":1,\"address\":\"x\"}]}");
    EXPECT_GE(std::chrono::steady_clock::now() - started, delay);
    if (c.error.empty()) {
      // The late path sets only the first hash byte, 0xAB, hence ab and 62 zeros. It puts no
      // secret key in the record, so none is compared here.
      EXPECT_EQ(resultOf(answer).member("tx_hash").getString(), "ab" + std::string(62, '0'));
    } else {
      EXPECT_EQ(errorText(answer), c.error);
    }
    EXPECT_EQ(wallet.observerCount(), 0u);
  }
}

TEST_F(WalletRpcSend, OptimizeSendsToTheWalletItselfWhateverTheParams) {
  // Missing params, params of the wrong JSON type and a mixin that must be ignored all have to
  // give the same send, with mixIn 0.
  for (const char* params : {"", "\"not an object\"", "{\"mixin\":9}"}) {
    wallet.sent.clear();
    const JsonValue& result = resultOf(call("optimize", params));
    ASSERT_EQ(wallet.sent.size(), 1u) << params;
    const console_test::SentTransfer& sent = wallet.sent[0];
    EXPECT_TRUE(sent.destinations.empty());
    EXPECT_EQ(sent.fee, 1000u);
    EXPECT_EQ(sent.extra, "");
    EXPECT_EQ(sent.mixIn, 0u);
    EXPECT_EQ(sent.unlockTimestamp, 0u);
    EXPECT_TRUE(sent.messages.empty());
    EXPECT_EQ(sent.ttl, 0u);
    EXPECT_EQ(result.member("tx_hash").getString(), common::podToHex(wallet.transactions.back().hash));
    EXPECT_EQ(result.member("tx_secret_key").getString(), common::podToHex(*wallet.transactions.back().secretKey));
  }
  // Set after the loop because it would fail every later send; only the code is compared, not the
  // wording.
  wallet.sendResult = makeWalletErrorCode(WalletError::NoInputsToOptimize);
  EXPECT_EQ(errorText(call("optimize")).substr(0, 3), "-4 ");
}

TEST_F(WalletRpcSend, EstimateFusion) {
  wallet.fusionReady = 17;
  // 11 is the smallest threshold accepted, and 10 is refused below. A missing threshold reads as 0
  // and fails the same check. Amounts are printed with six decimals, so 10 appears as 0.000010.
  EXPECT_EQ(resultOf(call("estimate_fusion", "{\"threshold\":11}")).toString(), "{\"fusion_ready_count\":17}");
  EXPECT_EQ(wallet.fusion.threshold, 11u);

  const std::string tooSmall = "-1 Fusion transaction threshold is too small. Threshold: ";
  EXPECT_EQ(errorText(call("estimate_fusion", "{\"threshold\":10}")),
            tooSmall + "0.000010, minimum threshold 0.000011");
  EXPECT_EQ(errorText(call("estimate_fusion", "{}")), tooSmall + "0.000000, minimum threshold 0.000011");
  // What the engine throws is not lost: its text is appended to the server's own message.
  wallet.estimateError = "engine trouble";
  EXPECT_EQ(errorText(call("estimate_fusion", "{\"threshold\":100}")),
            "-1 Failed to estimate fusion ready count: engine trouble");
}

TEST_F(WalletRpcSend, SendFusion) {
  wallet.fusionInputCount = 30;
  // 57 is the largest mixin that works. It gives 112 + 68 * 57 = 3988, and 48414 / 3988 is 12 in
  // whole numbers, exactly the minimum number of inputs.
  const JsonValue& result = resultOf(call("send_fusion", "{\"mixin\":57,\"threshold\":1000,\"unlock_time\":9}"));
  EXPECT_EQ(result.toString(), "{\"tx_hash\":\"" + std::string(62, '0') + "f5\"}");
  EXPECT_EQ(wallet.fusion.threshold, 1000u);
  EXPECT_EQ(wallet.fusion.minInputs, 12u);
  EXPECT_EQ(wallet.fusion.maxInputs, 12u);  // 48414 / (112 + 68 * 57)
  EXPECT_EQ(wallet.fusion.inputs, 12u);
  EXPECT_EQ(wallet.fusion.fee, 50u);
  // The request's mixin only bounds the number of inputs; the engine is handed 0.
  EXPECT_EQ(wallet.fusion.mixIn, 0u);
  EXPECT_EQ(wallet.fusion.unlockTime, 9u);
  EXPECT_EQ(wallet.observerCount(), 0u);

  // With no mixin the divisor is 112 alone, so up to 432 inputs may be asked for, and the engine
  // returns the 30 it has.
  resultOf(call("send_fusion", "{\"threshold\":1000}"));
  EXPECT_EQ(wallet.fusion.maxInputs, 432u);  // 48414 / 112

  struct Case {
    std::string params;
    size_t inputs;
    std::string error;
  };
  // A mixin of 58 gives 48414 / 4056 = 11, one below the minimum. For 9223372036854775807 the
  // product wraps in 64 bits: 68 times it is -68, plus 112 is 44, and 48414 / 44 = 1100 would
  // pass, so the server must refuse it without trusting that sum. In the last case the engine
  // finds 11 inputs where 12 are needed.
  const Case cases[] = {
      {"{\"mixin\":58,\"threshold\":1000}", 30, "-1 Fusion transaction mixin is too big 58"},
      {"{\"mixin\":9223372036854775807,\"threshold\":1000}", 30,
       "-1 Fusion transaction mixin is too big 9223372036854775807"},
      {"{\"mixin\":1,\"threshold\":10}", 30,
       "-1 Fusion transaction threshold is too small. Threshold: 0.000010, minimum threshold 0.000011"},
      {"{\"threshold\":5000000}", 11,
       "-4 Fusion transaction not created: nothing to optimize for threshold 5000000"},
  };
  for (const Case& c : cases) {
    // The successful calls above left sent true, so the record starts afresh before each check
    // that nothing was sent.
    wallet.fusion = ScriptedWallet::FusionCall();
    wallet.fusionInputCount = c.inputs;
    EXPECT_EQ(errorText(call("send_fusion", c.params)), c.error) << c.params;
    EXPECT_FALSE(wallet.fusion.sent) << c.params;
  }
  // 20 inputs clear the minimum of 12, so the send goes ahead and the failure comes from the
  // engine's report, hence -4.
  wallet.fusionInputCount = 20;
  wallet.fusionResult = makeWalletErrorCode(WalletError::TransactionTooBig);
  EXPECT_EQ(errorText(call("send_fusion", "{\"threshold\":1000}")),
            "-4 Transaction size is too big, please optimize your wallet.");
}

TEST_F(WalletRpcSend, TxProof) {
  crypto::Hash hash{};
  hash.data[0] = 0x5A;
  crypto::SecretKey stored{};
  stored.data[0] = 0x11;
  crypto::SecretKey other{};
  other.data[0] = 0x22;
  const std::string hashText = common::podToHex(hash);
  const std::string destination = addressOf(30);
  // The key is always written, so an empty string stands for a key that was not given.
  auto params = [&](const std::string& h, const std::string& address, const std::string& key) {
    return "{\"tx_hash\":\"" + h + "\",\"dest_address\":\"" + address + "\",\"tx_key\":\"" + key + "\"}";
  };

  // No key in the wallet: the given one is used.
  JsonValue answer = call("get_tx_proof", params(hashText, destination, common::podToHex(other)));
  // Only the prefix of seven characters is compared; the rest of the signature is left open.
  EXPECT_EQ(resultOf(answer).member("signature").getString().substr(0, 7), "ProofV1");

  // From here on the wallet has a key for this hash. An empty key in the request uses it, an equal
  // one is accepted, and a different one is the mismatch case below, which depends on this line.
  wallet.txKeys.emplace_back(hash, stored);
  EXPECT_TRUE(call("get_tx_proof", params(hashText, destination, "")).hasMember("result"));
  EXPECT_TRUE(call("get_tx_proof", params(hashText, destination, common::podToHex(stored))).hasMember("result"));

  const std::string mismatch =
      "-1 Tx secret key was found for the given txid, but you've also provided another tx secret key which "
      "doesn't match the found one.";
  // The hash cases are 63 digits and none. The keys of 62 and 66 digits are one byte short of and
  // one byte over the 32 a key has, and the last bad key has the right length but no hex digits.
  const std::pair<std::string, std::string> cases[] = {
      {params(hashText.substr(1), destination, ""), "-1 Failed to parse tx_hash"},
      {params("", destination, ""), "-1 Failed to parse tx_hash"},
      {params(hashText, "nope", ""), "-2 Failed to parse address"},
      {params(hashText, destination.substr(0, 98), ""), "-2 Failed to parse address"},
      {params(hashText, destination, std::string(62, '1')), "-1 Failed to parse tx_key"},
      {params(hashText, destination, std::string(66, '1')), "-1 Failed to parse tx_key"},
      {params(hashText, destination, std::string(64, 'q')), "-1 Failed to parse tx_key"},
      {params(hashText, destination, common::podToHex(other)), mismatch},
  };
  for (const auto& c : cases) EXPECT_EQ(errorText(call("get_tx_proof", c.first)), c.second) << c.first;

  wallet.txKeys.clear();
  EXPECT_EQ(errorText(call("get_tx_proof", params(hashText, destination, ""))),
            "-1 Tx secret key wasn't found in the wallet file. Provide it as the optional <tx_key> parameter if you "
            "have it elsewhere.");
  // This stays set, so it comes last. A key is passed because without one the call would already
  // fail at the lookup tested just above.
  wallet.txProofFails = true;
  EXPECT_EQ(errorText(call("get_tx_proof", params(hashText, destination, common::podToHex(other)))),
            "-1 Failed to get transaction proof");
}

TEST_F(WalletRpcSend, ReserveProof) {
  // An amount of 0 asks for the whole balance. The fake signature is ReserveProofV1, the amount, a
  // slash and the message run together, so 5000 with message m reads ReserveProofV15000/m, and 700
  // without a message ends in the slash.
  wallet.actual = 5000;
  EXPECT_EQ(resultOf(call("get_reserve_proof", "{\"amount\":0,\"message\":\"m\"}")).member("signature").getString(),
            "ReserveProofV15000/m");
  EXPECT_EQ(resultOf(call("get_reserve_proof", "{\"amount\":700}")).member("signature").getString(),
            "ReserveProofV1700/");
  EXPECT_EQ(errorText(call("get_reserve_proof", "{\"amount\":9000}")),
            "-1 Not enough balance for the requested minimum reserve amount");
  wallet.actual = 0;
  EXPECT_EQ(errorText(call("get_reserve_proof", "{}")), "-1 Zero balance");
  // The balance is still 0 here, yet the answer is this text and not Zero balance, so the engine's
  // error takes precedence.
  wallet.reserveProofError = "Reserve proof can only be generated by a full wallet";
  EXPECT_EQ(errorText(call("get_reserve_proof", "{}")), "-1 Reserve proof can only be generated by a full wallet");
}

}  // namespace
