// The JSON-RPC envelope of the wallet server (parse errors, ids, unknown
// methods, bad params) and its account, balance and history methods against
// a scripted engine: every field, every error code and text.
#include <gtest/gtest.h>

#include "common/base58.h"
#include "common/string_tools.h"
#include "currency/format_utils.h"
#include "currency/transaction_extra.h"
#include "transactions/extra_writers.h"
#include "rpc_test_support.h"

namespace {

using namespace wallet_rpc_test;
using common::JsonValue;

// Adds nothing to the shared fixture except a suite name. GoogleTest builds a new fixture object
// for each test, so state a test sets in it, such as a balance, does not carry over to the next
// test.
class WalletRpcDispatch : public RpcServerFixture {};

// Sends raw bodies through post rather than call, because here the envelope itself is the broken
// part. Every answer must carry the expected error and "jsonrpc" 2.0, and no "result".
TEST_F(WalletRpcDispatch, EnvelopeErrorsAndIds) {
  struct Case {
    const char* body;
    const char* error;  // code and message
    const char* id;     // the "id" member as JSON text, or null for none
  };
  // The id comes back only once the request has got as far as its method name: with "method"
  // missing or a number, id 1 is dropped, while an unknown method still answers with id 7. Method
  // names are case sensitive, so "GetBalance" is unknown although "getbalance" exists. The
  // tx_limit of 4294967296 is 2^32, one more than an unsigned 32-bit field can hold, and must be
  // refused rather than wrapped round to 0.
  const Case cases[] = {
      {"not json", "-32700 Parse error", nullptr},
      {"", "-32700 Parse error", nullptr},
      {"{\"id\":1}", "-32600 Invalid request", nullptr},
      // The HTTP library answers JSON that cannot be a request object as an
      // invalid request, not as a failure of the server.
      {"[1,2]", "-32600 Invalid request", nullptr},
      {"{\"id\":1,\"method\":5}", "-32600 Invalid request", nullptr},
      {"{\"id\":7,\"method\":\"nope\"}", "-32601 Method not found", "7"},
      {"{\"id\":7,\"method\":\"GetBalance\"}", "-32601 Method not found", "7"},
      {"{\"id\":null,\"method\":\"create_integrated\",\"params\":[]}",
       "-1 Serializer doesn't support this type of serialization: Object expected.", "null"},
      {"{\"id\":{\"a\":[1]},\"method\":\"get_payments\",\"params\":{\"payment_id\":5}}",
       "-1 JsonValue type is not STRING", "{\"a\":[1]}"},
      {"{\"method\":\"get_messages\",\"params\":{\"tx_limit\":4294967296}}",
       "-1 Integer value 4294967296 is out of range for field \"tx_limit\"", nullptr},
      {"{\"method\":\"get_messages\",\"params\":{\"first_tx_id\":\"0\"}}", "-1 JsonValue type is not INTEGER",
       nullptr},
      {"{\"method\":\"transfer\",\"params\":{\"mixin\":0,\"destinations\":{\"amount\":1}}}",
       "-1 JsonValue type is not ARRAY", nullptr},
  };
  for (const Case& c : cases) {
    JsonValue answer = post(c.body);
    EXPECT_EQ(errorText(answer), c.error) << c.body;
    EXPECT_EQ(answer.member("jsonrpc").getString(), "2.0") << c.body;
    EXPECT_FALSE(answer.hasMember("result")) << c.body;
    // A null pointer here means that the answer has no "id" member. That differs from the text
    // "null" in the table, which demands a member holding JSON null, because the request sent one.
    if (c.id == nullptr) {
      EXPECT_FALSE(answer.hasMember("id")) << c.body;
    } else {
      // An ASSERT, so that the next line reads a member that exists.
      ASSERT_TRUE(answer.hasMember("id")) << c.body;
      // Comparing JSON text lets one check cover ids of different types: the number 7, null and
      // the object {"a":[1]}.
      EXPECT_EQ(answer.member("id").toString(), c.id) << c.body;
    }
  }
  // The last case is a transfer with an object where the list of destinations belongs. It has to
  // fail before the engine is asked to send anything.
  EXPECT_TRUE(wallet.sent.empty());
}

// getbalance takes no parameters, so even a params value of the wrong type must not disturb it.
// Compare create_integrated above, which does read its parameters and refuses an array.
TEST_F(WalletRpcDispatch, MethodsWithoutParamsIgnoreThem) {
  wallet.actual = 5;
  // The empty string stands for a request with params left out; the others are sent as the JSON
  // they spell.
  for (const char* params : {"", "null", "[1]", "\"text\"", "{\"x\":1}"}) {
    JsonValue answer = call("getbalance", params);
    EXPECT_EQ(resultOf(answer).member("available_balance").getInteger(), 5) << params;
  }
  // No "jsonrpc" member and no id: served, and answered without an id.
  JsonValue answer = post("{\"method\":\"get_height\"}");
  EXPECT_TRUE(answer.hasMember("result"));
  EXPECT_FALSE(answer.hasMember("id"));
}

// Fixes how each method treats missing input. create_integrated and transfer name the parameter,
// while get_payments goes on with an empty id and complains of its size, and the two fusion
// methods go on with a threshold of zero and complain that it is below the minimum.
TEST_F(WalletRpcDispatch, EveryMethodServesARequestWithoutParamsOrNamesWhatItNeeds) {
  // Left out, null and empty params are the same; a method that cannot do
  // without a parameter says which.
  const std::vector<std::pair<std::string, std::string>> outcomes = {
      {"create_integrated", "-1 Parameter \"payment_id\" is required"},
      {"getbalance", "result"},
      {"transfer", "-1 Parameter \"mixin\" is required"},
      {"store", "result"},
      {"get_messages", "result"},
      {"get_payments", "-5 Payment ID has invalid size"},
      {"get_transfers", "result"},
      {"get_height", "result"},
      {"get_outputs", "result"},
      {"get_tx_proof", "-1 Failed to parse tx_hash"},
      {"get_reserve_proof", "-1 Zero balance"},  // all of it, which this wallet has none of
      {"optimize", "result"},
      {"estimate_fusion", "-1 Fusion transaction threshold is too small. Threshold: 0.000000, minimum threshold 0.000011"},
      {"send_fusion", "-1 Fusion transaction threshold is too small. Threshold: 0.000000, minimum threshold 0.000011"},
      {"reset", "result"},
  };
  // The outer loop goes over methods, so all three forms of one request are sent before the next
  // method starts. They share one wallet, and reset stands last in the table, so it runs after the
  // others are done.
  for (const auto& method : outcomes) {
    for (const char* params : {"", "null", "{}"}) {
      JsonValue answer = call(method.first, params);
      // A success is folded into the word "result", which lets one column of the table hold either
      // that word or the exact error text.
      EXPECT_EQ(answer.hasMember("result") ? "result" : errorText(answer), method.second) << method.first << " " << params;
    }
  }
}

// A suite name for the account, balance and history tests, again with a new fixture object for
// each test.
class WalletRpcHistory : public RpcServerFixture {};

TEST_F(WalletRpcHistory, BalanceHeightAndOutputs) {
  // The two amounts feed four fields: 3000000 is both available_balance and unlocked_balance, 250
  // is locked_amount, and balance is their sum, 3000250.
  wallet.actual = 3000000;
  wallet.pending = 250;
  // Default outputs are enough, since the answer gives just their number.
  wallet.outputs.resize(4);
  node.topHeight = 321;
  const JsonValue& balance = resultOf(call("getbalance"));
  // Comparing the whole text fixes the member names and also shows that there are no extra
  // members. The expected text has its members in alphabetical order, so a new field must be put
  // in at its sorted place.
  EXPECT_EQ(balance.toString(),
            "{\"available_balance\":3000000,\"balance\":3000250,\"locked_amount\":250,\"unlocked_balance\":3000000}");
  EXPECT_EQ(resultOf(call("get_height")).toString(), "{\"height\":321}");
  EXPECT_EQ(resultOf(call("get_outputs")).toString(), "{\"num_unlocked_outputs\":4}");
}

// Takes an integrated address apart again to prove what is inside it, then goes through the inputs
// that must not produce one.
TEST_F(WalletRpcHistory, CreateIntegrated) {
  const std::string address = addressOf(11);
  const std::string paymentId(64, 'a');

  std::string integrated =
      resultOf(call("create_integrated", "{\"payment_id\":\"" + paymentId + "\",\"address\":\"" + address + "\"}"))
          .member("integrated_address")
          .getString();
  uint64_t tag = 0;
  std::string data;
  // An ASSERT, because tag and data mean something only after a successful decoding.
  ASSERT_TRUE(common::base58DecodeAddress(integrated, tag, data));
  EXPECT_EQ(tag, currency.addressBase58Prefix());
  cn::BinaryArray keyBytes = cn::toBinaryArray(makeKeys(11).m_account_address);
  // The payment id goes in as its 64 characters of text, not as the 32 bytes they spell, and the
  // binary form of the account address follows it. Whoever decodes such an address has to cut at
  // character 64.
  EXPECT_EQ(data, paymentId + std::string(keyBytes.begin(), keyBytes.end()));
  EXPECT_EQ(integrated.size(), 187u);

  // Upper case is hexadecimal too, and is kept as given.
  const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
  integrated = resultOf(call("create_integrated", "{\"payment_id\":\"" + upper + "\",\"address\":\"" + address + "\"}"))
                   .member("integrated_address")
                   .getString();
  ASSERT_TRUE(common::base58DecodeAddress(integrated, tag, data));
  // The comparison is case sensitive, so a server that turned the id into lower case would fail
  // here.
  EXPECT_EQ(data.substr(0, 64), upper);

  // The answer holds the result as JSON text or the error as code and message; the loop below
  // picks whichever the server sent.
  struct Case {
    std::string params;
    std::string answer;
  };
  const std::string badId = "Payment id has invalid format: ";
  // With both parameters missing the answer names payment_id, so that one is looked up first. An
  // id that is present but empty is no error and gives an empty integrated address. The ids of 63
  // and 66 characters fail on length, while 63 letters and a "g" have the right length of 64 but
  // are not hexadecimal; all three get the same message, with the id quoted as it came. An id of
  // bad format has code -5, a missing parameter or a bad address code -1.
  const Case cases[] = {
      {"{\"payment_id\":\"\",\"address\":\"" + address + "\"}", "{\"integrated_address\":\"\"}"},
      // Left out is not empty: the answer says what is missing.
      {"{\"payment_id\":\"" + paymentId + "\"}", "-1 Parameter \"address\" is required"},
      {"{\"address\":\"" + address + "\"}", "-1 Parameter \"payment_id\" is required"},
      {"{}", "-1 Parameter \"payment_id\" is required"},
      {"", "-1 Parameter \"payment_id\" is required"},
      {"{\"payment_id\":\"" + std::string(63, 'a') + "\",\"address\":\"" + address + "\"}",
       "-5 " + badId + "\"" + std::string(63, 'a') + "\", expected 64-character string"},
      {"{\"payment_id\":\"" + std::string(66, 'a') + "\",\"address\":\"" + address + "\"}",
       "-5 " + badId + "\"" + std::string(66, 'a') + "\", expected 64-character string"},
      {"{\"payment_id\":\"" + std::string(63, 'a') + "g\",\"address\":\"" + address + "\"}",
       "-5 " + badId + "\"" + std::string(63, 'a') + "g\", expected 64-character string"},
      {"{\"payment_id\":\"" + paymentId + "\",\"address\":\"not an address\"}",
       "-1 Failed to parse account address from string"},
      {"{\"payment_id\":\"" + paymentId + "\",\"address\":\"" + address.substr(0, 98) + "\"}",
       "-1 Failed to parse account address from string"},
  };
  for (const Case& c : cases) {
    JsonValue answer = call("create_integrated", c.params);
    EXPECT_EQ(answer.hasMember("result") ? resultOf(answer).toString() : errorText(answer), c.answer) << c.params;
  }
}

// Six records, of which numbers 3 and 5 carry messages. The method walks over all the records but
// returns those two, under their own numbers.
TEST_F(WalletRpcHistory, GetMessagesPagesOverRecordsWithMessages) {
  wallet.transactions.resize(6);
  // The record's number becomes the first byte of its hash, so record 3 can be recognised below by
  // a hash that starts with 03.
  for (size_t i = 0; i < wallet.transactions.size(); ++i) wallet.transactions[i].hash.data[0] = uint8_t(i);
  // Both texts contain real line feeds, which the answer must give in escaped form.
  wallet.transactions[3].messages = {"a\nb", "\n\n"};
  wallet.transactions[3].blockHeight = 90;
  wallet.transactions[3].timestamp = 1700000090;
  // One empty message is still a message, so record 5 belongs in the list, unlike the records
  // whose list of messages is empty.
  wallet.transactions[5].messages = {""};

  struct Case {
    const char* params;
    std::vector<uint64_t> ids;
  };
  // first_tx_id counts all records, not just those with messages: starting at 4 finds record 5.
  // tx_limit counts the entries returned: with a limit of 1 from record 0, the records 0 to 2 are
  // passed over without using it up, and record 3 is the answer. A start at 6, just past the end,
  // or at 2^63 - 1 gives an empty list and no error.
  const Case cases[] = {
      {"{}", {3, 5}},
      {"{\"first_tx_id\":0,\"tx_limit\":1}", {3}},
      {"{\"first_tx_id\":4}", {5}},
      {"{\"tx_limit\":0}", {}},
      {"{\"first_tx_id\":6}", {}},
      {"{\"first_tx_id\":9223372036854775807}", {}},
  };
  for (const Case& c : cases) {
    const JsonValue& result = resultOf(call("get_messages", c.params));
    // The total is the number of records in the wallet, whatever the page holds.
    EXPECT_EQ(result.member("total_tx_count").getInteger(), 6) << c.params;
    const auto& entries = result.member("tx_messages").getArray();
    // Stops the test on a wrong count, since the loop below uses the same index for both lists.
    ASSERT_EQ(entries.size(), c.ids.size()) << c.params;
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(uint64_t(entries[i].member("tx_id").getInteger()), c.ids[i]) << c.params;
    }
  }

  const JsonValue entry = resultOf(call("get_messages", "{\"tx_limit\":1}")).member("tx_messages").element(0);
  // Two layers of escaping meet here. The server turns a line feed into a backslash and an "n",
  // and the JSON writer then doubles that backslash, so the text shows two of them where the
  // parsed string has one.
  EXPECT_EQ(entry.toString(), "{\"block_height\":90,\"messages\":[\"a\\\\nb\",\"\\\\n\\\\n\"],\"timestamp\":1700000090,"
                              "\"tx_hash\":\"03" + std::string(62, '0') + "\",\"tx_id\":3}");
  EXPECT_EQ(entry.member("messages").element(0).getString(), "a\\nb");  // four characters
}

// Looks payments up by the id hidden in each record's extra field, and checks which records match
// and how their amounts and heights come out.
TEST_F(WalletRpcHistory, GetPayments) {
  crypto::Hash id;
  // The bytes run from A0 to AF twice, so the hexadecimal text is full of letters and its
  // upper-case form really differs from the lower-case one.
  for (int i = 0; i < 32; ++i) id.data[i] = uint8_t(0xA0 + i % 16);
  // Builds a record the way a real transaction carries a payment id: the id goes into a nonce, the
  // nonce into the extra field, and those bytes into the record. Without all three steps
  // get_payments would have nothing to find.
  auto withPaymentId = [&](int64_t amount, uint32_t height, uint8_t hashByte) {
    cn::WalletTransactionRecord record;
    record.totalAmount = amount;
    record.blockHeight = height;
    record.unlockTime = 77;
    record.hash.data[0] = hashByte;
    cn::BinaryArray nonce;
    cn::setPaymentIdInNonce(nonce, id);
    cn::BinaryArray extra;
    cn::appendExtraNonce(extra, nonce);
    record.extra.assign(extra.begin(), extra.end());
    return record;
  };
  // Between the two matching records stands a default one without a payment id, so the method has
  // to skip a record and still go on to the next.
  wallet.transactions.push_back(withPaymentId(5000, 12, 1));
  wallet.transactions.push_back(cn::WalletTransactionRecord());
  // An own send with the id: its change is negative in the record.
  wallet.transactions.push_back(withPaymentId(-7000, 0xFFFFFFFF, 2));

  const std::string idText = common::podToHex(id);
  std::string upper = idText;
  // The cast matters because std::toupper is undefined for a negative char value.
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& given : {idText, upper}) {
    const JsonValue payments = resultOf(call("get_payments", "{\"payment_id\":\"" + given + "\"}")).member("payments");
    ASSERT_EQ(payments.size(), 2u);
    EXPECT_EQ(payments.element(0).toString(), "{\"amount\":5000,\"block_height\":12,\"tx_hash\":\"01" +
                                                  std::string(62, '0') + "\",\"unlock_time\":77}");
    // The record holds -7000 and the answer gives its size, 7000.
    EXPECT_EQ(payments.element(1).member("amount").getInteger(), 7000);
    // An unconfirmed record is listed as well, with its height of 0xFFFFFFFF passed on unchanged.
    // get_transfers, tested below, leaves such records out.
    EXPECT_EQ(payments.element(1).member("block_height").getInteger(), 0xFFFFFFFF);
  }
  // Sixty-four zeros are a well-formed id that no record here carries, so the answer is an empty
  // list and not an error.
  EXPECT_EQ(resultOf(call("get_payments", "{\"payment_id\":\"" + std::string(64, '0') + "\"}")).toString(),
            "{\"payments\":[]}");

  // Two different complaints: an odd number of digits or a character outside hexadecimal is a
  // matter of format, while 4, 66 or no characters are a matter of size.
  const std::pair<std::string, const char*> errors[] = {
      {std::string(63, 'a'), "-5 Payment ID has invald format"},
      {std::string(63, 'a') + "x", "-5 Payment ID has invald format"},
      {"abcd", "-5 Payment ID has invalid size"},
      {"", "-5 Payment ID has invalid size"},
      {std::string(66, 'a'), "-5 Payment ID has invalid size"},
  };
  for (const auto& e : errors) {
    EXPECT_EQ(errorText(call("get_payments", "{\"payment_id\":\"" + e.first + "\"}")), e.second) << e.first;
  }
  // An id left out is treated as an empty one, unlike in create_integrated, which says that the
  // parameter is required.
  EXPECT_EQ(errorText(call("get_payments", "{}")), "-5 Payment ID has invalid size");
}

// Nine records go in and four must come out, which shows both the filter on state and height and
// how a record turns into a transfer entry.
TEST_F(WalletRpcHistory, GetTransfersListsConfirmedActiveRecords) {
  crypto::Hash id{};
  id.data[0] = 0x42;
  cn::BinaryArray nonce;
  cn::setPaymentIdInNonce(nonce, id);
  cn::BinaryArray extra;
  cn::appendExtraNonce(extra, nonce);
  // A payment id of all zeros, properly written into the extra field. The second entry below must
  // show it as an empty paymentId, not as 64 zeros.
  cn::BinaryArray zeroExtra;
  cn::BinaryArray zeroNonce;
  cn::setPaymentIdInNonce(zeroNonce, crypto::Hash{});
  cn::appendExtraNonce(zeroExtra, zeroNonce);

  // Both destinations belong to the sent record. With the fee they make up its change: 900 + 100 +
  // 1000 = 2000.
  wallet.transfers = {{"first-destination", 900}, {"second-destination", 100}};
  // Derives the other fields from the height, so each entry can be checked by arithmetic: height
  // 10 gives time 1700000010, unlock time 15 and a hash starting with 0a. Only a negative amount,
  // a send, gets a fee.
  auto record = [](int64_t amount, uint32_t height, cn::WalletTransactionState state) {
    cn::WalletTransactionRecord r;
    r.totalAmount = amount;
    r.blockHeight = height;
    r.state = state;
    r.timestamp = 1700000000 + height;
    r.unlockTime = height + 5;
    r.fee = amount < 0 ? 1000 : 0;
    r.hash.data[0] = uint8_t(height);
    return r;
  };
  auto received = record(2500, 10, cn::WalletTransactionState::Active);
  received.extra.assign(extra.begin(), extra.end());
  auto sentOut = record(-2000, 11, cn::WalletTransactionState::Active);
  // Points the record at the two entries of wallet.transfers. The answer still has one entry for
  // the whole transaction, with the first destination as its address and 2000, fee included, as
  // its amount.
  sentOut.firstTransferId = 0;
  sentOut.transferCount = 2;
  sentOut.extra.assign(zeroExtra.begin(), zeroExtra.end());
  // Has no transfers assigned, so there is no destination to name and the address must come out
  // empty.
  auto sentWithoutTransfers = record(-1000, 12, cn::WalletTransactionState::Active);
  wallet.transactions = {
      received,
      sentOut,
      sentWithoutTransfers,
      record(10, 0xFFFFFFFF, cn::WalletTransactionState::Active),  // unconfirmed
      record(10, 13, cn::WalletTransactionState::Deleted),
      record(10, 14, cn::WalletTransactionState::Sending),
      record(10, 15, cn::WalletTransactionState::Cancelled),
      record(10, 16, cn::WalletTransactionState::Failed),
  };
  // The most negative change, whose size does not fit a signed number.
  wallet.transactions.push_back(record(INT64_MIN, 17, cn::WalletTransactionState::Active));

  const JsonValue transfers = resultOf(call("get_transfers")).member("transfers");
  // The three records at the front and the one added last remain. The unconfirmed record is
  // dropped although it is active, and the other four are dropped for their state although they
  // have a height.
  ASSERT_EQ(transfers.size(), 4u);
  EXPECT_EQ(transfers.element(0).toString(),
            "{\"address\":\"\",\"amount\":2500,\"blockIndex\":10,\"fee\":0,\"output\":false,\"paymentId\":\"42" +
                std::string(62, '0') + "\",\"time\":1700000010,\"transactionHash\":\"0a" + std::string(62, '0') +
                "\",\"unlockTime\":15}");
  EXPECT_EQ(transfers.element(1).toString(),
            "{\"address\":\"first-destination\",\"amount\":2000,\"blockIndex\":11,\"fee\":1000,\"output\":true,"
            "\"paymentId\":\"\",\"time\":1700000011,\"transactionHash\":\"0b" +
                std::string(62, '0') + "\",\"unlockTime\":16}");
  EXPECT_EQ(transfers.element(2).member("address").getString(), "");
  EXPECT_EQ(transfers.element(2).member("amount").getInteger(), 1000);
  // 2^63 comes out as the JSON writer writes a uint64 of that size.
  EXPECT_EQ(uint64_t(transfers.element(3).member("amount").getInteger()), uint64_t(1) << 63);
}

// Saves over HTTP three times: once with success, once with an engine that refuses, and once into
// a folder that does not exist.
TEST_F(WalletRpcHistory, StoreWritesTheWalletFileOrSaysWhyNot) {
  wallet.actual = 42;
  EXPECT_EQ(resultOf(call("store")).toString(), "{}");
  // The wallet file must be the only name in the folder, so a temporary file left behind by saving
  // would fail here.
  EXPECT_EQ(folder.names(), std::vector<std::string>{"w.wallet"});
  std::string stored = console_test::readFile(folder.path("w.wallet"));
  EXPECT_NE(stored.find("qova-test-wallet"), std::string::npos);

  // The engine refuses: the old file stays as it was.
  wallet.nextSaveResult = cn::error::makeWalletErrorCode(cn::error::WalletError::WrongState);
  EXPECT_EQ(errorText(call("store")),
            "-1 Couldn't save wallet: The wallet is in wrong state (maybe loading or saving), try again later");
  // Compares the whole content, so a refused save may neither empty the file nor change part of
  // it.
  EXPECT_EQ(console_test::readFile(folder.path("w.wallet")), stored);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"w.wallet"});

  // A folder that is not there.
  tools::wallet_rpc_server elsewhere(dispatcher, log, wallet, node, currency, folder.path("missing/w.wallet"));
  // The request is put together by hand because it has to reach the second server, whose wallet
  // path lies in the missing folder.
  cn::HttpRequest request;
  request.setMethod("POST");
  request.addHeader("content-type", "application/json");
  request.setBody("{\"method\":\"store\"}");
  cn::HttpResponse response;
  elsewhere.processRequest(request, response);
  std::string answer = errorText(JsonValue::parse(response.getBody()));
  // The first 26 characters end with the "e" that begins the reason. The rest of the reason is
  // left open, apart from the path checked below.
  EXPECT_EQ(answer.substr(0, 26), "-1 Couldn't save wallet: e") << answer;
  EXPECT_NE(answer.find(folder.path("missing/w.wallet")), std::string::npos) << answer;
}

// Goes through the three ends a reset can have: the wallet is loaded again, loading it fails, or
// it reports no error but is left unloaded. Only the first may be answered with a result.
TEST_F(WalletRpcHistory, ResetAnswersOnlyWhenTheWalletCameBack) {
  wallet.transactions.resize(3);
  EXPECT_EQ(resultOf(call("reset")).toString(), "{}");
  EXPECT_EQ(wallet.resetCount, 1);
  EXPECT_EQ(wallet.transactionCount(), 0u);

  wallet.resetOutcome = ScriptedWallet::ResetOutcome::ReloadFails;
  EXPECT_EQ(errorText(call("reset")), "-1 Couldn't reset wallet: The password is wrong");

  // Loads the wallet again after the failed reset, so that the next case starts from a working
  // one.
  wallet.initFromKeys(keys, "password");
  wallet.resetOutcome = ScriptedWallet::ResetOutcome::LeavesItUnloaded;
  EXPECT_EQ(errorText(call("reset")), "-1 Couldn't reset wallet: Object was not initialized");
  // After three resets, two of them failed, no observer may remain registered. One left behind
  // would still be called after the request that added it had ended.
  EXPECT_EQ(wallet.observerCount(), 0u);
}

}  // namespace
