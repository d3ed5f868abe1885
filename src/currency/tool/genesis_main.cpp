// qova_genesis: prints a genesis coinbase transaction (hex) for a fresh
// throwaway address. The address's secret keys are never written anywhere and
// are wiped on exit, so no one can spend the genesis output.
#include <iostream>

#include "common/string_tools.h"
#include "crypto/crypto.h"
#include "currency/currency.h"
#include "currency/format_utils.h"
#include "logging/stream_logger.h"

int main() {
  logging::StreamLogger logger(std::cerr, logging::ERROR);
  cn::Currency currency = cn::CurrencyBuilder(logger).currency();

  cn::AccountPublicAddress address;
  cn::KeyPair spend = cn::generateKeyPair();
  cn::KeyPair view = cn::generateKeyPair();
  address.m_spend_public_key = spend.publicKey;
  address.m_view_public_key = view.publicKey;
  spend.secretKey = crypto::SecretKey{};
  view.secretKey = crypto::SecretKey{};

  cn::Transaction tx;
  if (!currency.constructMinerTx(0, 0, 0, 0, 0, address, tx, cn::BinaryArray(), 1)) {
    std::cerr << "Failed to construct the genesis transaction" << std::endl;
    return 1;
  }
  std::cout << common::toHex(cn::toBinaryArray(tx)) << std::endl;
  return 0;
}
