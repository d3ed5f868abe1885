// Arbitrary bytes as a transaction blob, as an extra and as amount text: the
// prefix reader answers every slot without crashing, the extra's fields
// written back read as the same fields, messages are only ever read from
// what decrypts, and an amount that parses formats and parses back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "currency/currency.h"
#include "currency/format_utils.h"
#include "currency/transaction_extra.h"
#include "logging/logger_group.h"
#include "transactions/extra_writers.h"
#include "transactions/transaction_api.h"

namespace {

// Aborts where a throw could be caught on the way up, so a broken rule always ends the process and
// the fuzzer keeps the input as a crash.
void check(bool condition) {
  if (!condition) std::abort();
}

struct Keys {
  cn::KeyPair account;
  crypto::PublicKey spendPublic;
  Keys() {
    crypto::generate_key_pair(account.publicKey, account.secretKey);
    crypto::generate_key_pair(spendPublic, account.secretKey);
  }
};

// Built on first use and then shared, so a run does not pay for key generation on each input.
const Keys& keys() {
  static const Keys k;
  return k;
}

const cn::Currency& currency() {
  // Declared ahead of the currency that is built with it, so it is constructed first and destroyed
  // last.
  static logging::LoggerGroup logger(logging::ERROR);
  static const cn::Currency c = cn::CurrencyBuilder(logger).currency();
  return c;
}

// Most results are dropped on purpose: the calls only have to return for any transaction that
// parsed.
void readEverySlot(const cn::ITransactionReader& reader) {
  reader.getTransactionHash();
  reader.getPrefixHash();
  reader.getInputsHash();
  reader.getTransactionPublicKey();
  crypto::Hash id;
  reader.getPaymentId(id);
  cn::BinaryArray nonce;
  reader.getExtraNonce(nonce);
  reader.getInputTotalAmount();
  reader.getOutputTotalAmount();
  for (size_t i = 0; i < reader.getInputCount(); ++i) {
    reader.getInputType(i);
    reader.getRequiredSignaturesCount(i);
  }
  for (size_t i = 0; i < reader.getOutputCount(); ++i) reader.getOutputType(i);
  cn::AccountPublicAddress address{keys().spendPublic, keys().account.publicKey};
  std::vector<uint32_t> found;
  uint64_t amount = 0;
  // Success is required of the call itself; the list of found outputs may well stay empty.
  check(reader.findOutputsToAccount(address, keys().account.secretKey, found, amount));
  reader.validateInputs();
  reader.validateOutputs();
  reader.getTransactionData();
}

void checkExtra(const cn::BinaryArray& extra) {
  std::vector<cn::TransactionExtraField> fields;
  // Fields are compared, not bytes, so the rewritten extra may be encoded differently from the
  // input. An extra that does not parse skips this round trip but still goes through the message
  // checks.
  if (cn::readExtraFields(extra, fields)) {
    cn::BinaryArray written;
    check(cn::writeExtraFields(written, fields));
    std::vector<cn::TransactionExtraField> again;
    check(cn::readExtraFields(written, again));
    check(again == fields);
  }
  size_t messageFields = 0;
  // Each test adds 0 or 1, which makes the sum an upper bound on the messages that can be
  // returned.
  for (const auto& field : fields) messageFields += std::holds_alternative<cn::tx_extra_message>(field);
  check(cn::getMessagesFromExtra(extra, keys().account.publicKey, &keys().account.secretKey).size() <= messageFields);
  check(cn::getMessagesFromExtra(extra, keys().account.publicKey, nullptr).size() <= messageFields);
}

void checkAmount(const std::string& text) {
  uint64_t amount = 0;
  if (!currency().parseAmount(text, amount)) return;
  uint64_t again = 0;
  // Values are compared because several texts can stand for one amount.
  check(currency().parseAmount(currency().amountToString(amount), again));
  check(again == amount);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const cn::BinaryArray blob(data, data + size);
  cn::Transaction tx;
  if (cn::fromBinaryArray(tx, blob)) {
    auto reader = cn::createTransactionPrefixFromTransaction(tx);
    readEverySlot(*reader);
    // Holds only when the blob is the one encoding of the transaction: a parser that accepted
    // trailing bytes would abort here.
    check(reader->getTransactionHash() == cn::getBlobHash(blob));
    checkExtra(tx.extra);
  }
  // The raw input doubles as an extra, so that parser is also reached by bytes that are no
  // transaction.
  checkExtra(blob);
  if (size <= 64) checkAmount(std::string(data, data + size));
  return 0;
}
