// qova_genesis: prints a genesis coinbase transaction (hex) for a fresh
// throwaway address. The address's secret keys are never written anywhere and
// are wiped at once, so no one can spend the genesis output.
#include <iostream>
#include <stdexcept>

#include "common/string_tools.h"
#include "currency/currency.h"
#include "currency/format_utils.h"
#include "logging/stream_logger.h"

int main() {
  logging::StreamLogger logger(std::cerr, logging::ERROR);
  try {
    cn::Transaction tx = cn::CurrencyBuilder(logger).generateGenesisTransaction();
    std::cout << common::toHex(cn::toBinaryArray(tx)) << std::endl;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  return 0;
}
