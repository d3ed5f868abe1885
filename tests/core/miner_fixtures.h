// Shared pieces of the miner tests on a real chain.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "currency/core_types.h"
#include "currency/transaction_extra.h"

namespace miner_test {

// The extra nonce of the block's coinbase as text; "" when it has none.
inline std::string coinbaseExtraNonce(const cn::Block& block) {
  std::vector<cn::TransactionExtraField> fields;
  cn::readExtraFields(block.miner_tx.extra, fields);
  for (const auto& field : fields) {
    if (const auto* nonce = std::get_if<cn::TransactionExtraNonce>(&field)) {
      return std::string(nonce->nonce.begin(), nonce->nonce.end());
    }
  }
  return "";
}

// The messages file the chain tests mine with: three lines, three nonces.
constexpr const char COINBASE_MESSAGES[] = "UU9WQTE=\nUU9WQTI=\nUU9WQTM=";
const std::vector<std::string> COINBASE_NONCES = {"QOVA1", "QOVA2", "QOVA3"};

}  // namespace miner_test
