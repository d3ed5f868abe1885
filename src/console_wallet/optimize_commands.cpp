// optimize and optimize_all: transactions to the wallet's own address that
// merge up to 100 unlocked outputs each.
#include <iostream>

#include "common/string_tools.h"
#include "console_wallet/morvantis_wallet.h"

namespace cn {

namespace {

constexpr uint64_t kOptimizationFee = 1000;
constexpr uint64_t kOutputsPerRound = 100;

}  // namespace

bool morvantis_wallet::send_optimization(size_t& index, crypto::SecretKey& secret_key) {
  return send_and_wait(
      [&] {
        std::vector<WalletTransferRecord> noDestinations;
        return m_wallet->sendTransfers(secret_key, noDestinations, kOptimizationFee, std::string(), 0, 0, {}, 0);
      },
      "Can't send money", index);
}

bool morvantis_wallet::optimize(const Arguments&) {
  bool done = false;
  report_errors([&] {
    size_t index;
    crypto::SecretKey secretKey{};
    if (!send_optimization(index, secretKey)) return;
    success_msg_writer() << "Money successfully sent, transaction " << transaction_hash_text(index);
    std::cout << ColouredMessage{"Transaction secret key " + common::podToHex(secretKey), common::ConsoleColor::Green}
              << std::endl;
    secretKey = crypto::SecretKey{};
    done = true;
    save_after_send();
  });
  return done;
}

bool morvantis_wallet::optimize_all(const Arguments&) {
  uint64_t outputs = 0;
  bool failed = false;
  try {
    outputs = m_wallet->unlockedOutputCount();
    message_writer() << "Total outputs: " << outputs;
  } catch (const std::exception& e) {
    error_stream() << "failed to get outputs: " << e.what();
    outputs = 0;
    failed = true;
  }
  const uint64_t rounds = outputs / kOutputsPerRound;
  message_writer() << "Total optimization rounds: " << rounds;

  for (uint64_t round = 1; round <= rounds; ++round) {
    // A failed send or store ends the command; an exception only its round.
    // A round that sent counts as done whatever its store did.
    bool finished = false;
    bool roundDone = false;
    report_errors([&] {
      size_t index;
      crypto::SecretKey secretKey{};
      const bool sent = send_optimization(index, secretKey);
      secretKey = crypto::SecretKey{};
      if (!sent) {
        finished = true;
        return;
      }
      roundDone = true;
      success_msg_writer() << round << ". Optimization transaction successfully sent, transaction "
                           << transaction_hash_text(index);
      finished = !save_after_send();
    });
    failed = failed || !roundDone;
    if (finished) break;
  }
  // No rounds due is no failure: the outputs need no merging.
  return !failed;
}

}  // namespace cn
