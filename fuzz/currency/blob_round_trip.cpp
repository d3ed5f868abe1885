// Parses transactions and blocks from arbitrary bytes. Whatever parses must
// write back to exactly the bytes it came from (the binary form is canonical:
// ids are hashes of it), and the helpers built on a parsed value must hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "currency/format_utils.h"
#include "currency/transaction_checks.h"
#include "currency/transaction_extra.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

template <typename T>
bool roundTrips(const cn::BinaryArray& blob, T& value) {
  if (!cn::fromBinaryArray(value, blob)) return false;
  cn::BinaryArray again;
  check(cn::toBinaryArray(value, again));
  check(again == blob);
  return true;
}

void exerciseTransaction(const cn::Transaction& tx) {
  std::vector<cn::TransactionExtraField> fields;
  cn::readExtraFields(tx.extra, fields);
  crypto::Hash id;
  cn::findPaymentIdInExtra(tx.extra, id);
  cn::amountsDoNotOverflow(tx);
  cn::checkKeyImagesUnique(tx);
  cn::hasUniqueMultisignatureInputs(tx);
  std::string message;
  cn::validateOutputs(tx, &message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cn::BinaryArray blob(data, data + size);

  cn::Transaction tx;
  if (roundTrips(blob, tx)) {
    cn::Transaction parsed;
    crypto::Hash txHash, prefixHash;
    check(cn::parseTransactionBlob(blob, parsed, txHash, prefixHash));
    check(txHash == cn::getObjectHash(tx));
    check(prefixHash == cn::getTransactionPrefixHash(tx));
    exerciseTransaction(tx);
  }

  cn::Block block;
  if (roundTrips(blob, block)) {
    cn::BinaryArray hashingBlob;
    check(cn::buildBlockHashInput(block, hashingBlob));
    check(hashingBlob.size() <= 91);
    cn::getBlockHash(block);
    exerciseTransaction(block.miner_tx);
  }

  std::vector<cn::TransactionExtraField> fields;
  cn::readExtraFields(blob, fields);
  return 0;
}
