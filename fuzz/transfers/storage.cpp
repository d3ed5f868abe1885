// Arbitrary bytes as the wallet's stored scan state: a transfers container,
// a consumer's known block list, and the transfers synchroniser's whole
// stream (one subscription). Each either refuses the bytes and keeps what it
// held, or takes them; what it took writes back and loads again to the same
// bytes, and a loaded container takes height steps and a detach without
// failing other than with a std::exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "../../tests/transfers/null_node.h"
#include "crypto/crypto.h"
#include "currency/currency.h"
#include "logging/logger_group.h"
#include "transfers/blockchain_synchronizer.h"
#include "transfers/synchronization_state.h"
#include "transfers/transfers_container.h"
#include "transfers/transfers_synchronizer.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

logging::LoggerGroup& silent() {
  static logging::LoggerGroup group(logging::FATAL);
  return group;
}

const cn::Currency& currency() {
  static const cn::Currency c = cn::CurrencyBuilder(silent()).testnet(true).currency();
  return c;
}

// Loading never asks the node anything.
using NoNode = transfers_test::NullNode;

template <typename Object>
std::string saved(Object& object) {
  std::ostringstream out;
  object.save(out);
  return out.str();
}

template <typename Object>
bool loads(Object& object, const std::string& bytes) {
  std::istringstream in(bytes);
  try {
    object.load(in);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The same bytes must load into a fresh object and save as they were.
template <typename Make>
void roundTrips(const std::string& bytes, Make make) {
  auto fresh = make();
  check(loads(*fresh, bytes));
  check(saved(*fresh) == bytes);
}

void container(const std::string& data) {
  auto make = [] { return std::make_unique<cn::TransfersContainer>(currency(), 10); };
  auto target = make();
  const std::string empty = saved(*target);
  if (!loads(*target, data)) {
    check(saved(*target) == empty);
    return;
  }
  const std::string taken = saved(*target);
  roundTrips(taken, make);
  try {
    target->balance(0xFFFF);
    std::vector<cn::TransferRecord> outputs;
    target->getOutputs(outputs, 0xFFFF);
    target->getSpentOutputs();
    const uint32_t height = target->currentHeight();
    if (height < UINT32_MAX - 100) target->advanceHeight(height + 100);
    std::vector<crypto::Hash> deleted;
    std::vector<cn::TransferRecord> locked;
    target->detach(height / 2, deleted, locked);
  } catch (const std::exception&) {
  }
}

const crypto::Hash& genesis() { return currency().genesisBlockHash(); }

void knownBlocks(const std::string& data) {
  auto make = [] { return std::make_unique<cn::SynchronizationState>(genesis()); };
  auto target = make();
  const std::string before = saved(*target);
  if (!loads(*target, data)) {
    check(saved(*target) == before);
    return;
  }
  const std::string taken = saved(*target);
  roundTrips(taken, make);
  target->getShortHistory(UINT32_MAX - 1);
}

// The keys of the one subscription; the seeds carry its view key.
const cn::AccountKeys& keys() {
  static const cn::AccountKeys k = [] {
    cn::AccountKeys made;
    crypto::SecretKey seed{};
    seed.data[0] = 7;
    crypto::key_pair_from_seed(made.m_account_address.m_spend_public_key, made.m_spend_secret_key, seed);
    seed.data[0] = 8;
    crypto::key_pair_from_seed(made.m_account_address.m_view_public_key, made.m_view_secret_key, seed);
    return made;
  }();
  return k;
}

struct Wallet {
  NoNode node;
  cn::BlockchainSynchronizer sync{node, genesis()};
  cn::TransfersSyncronizer transfers{currency(), silent(), sync, node};
  Wallet() {
    cn::AccountSubscription subscription;
    subscription.keys = keys();
    subscription.transactionSpendableAge = 10;
    transfers.addSubscription(subscription);
  }
  void save(std::ostream& os) { transfers.save(os); }
  void load(std::istream& in) { transfers.load(in); }
};

void wholeStream(const std::string& data) {
  auto make = [] { return std::make_unique<Wallet>(); };
  auto target = make();
  const std::string before = saved(*target);
  if (!loads(*target, data)) {
    check(saved(*target) == before);
    return;
  }
  roundTrips(saved(*target), make);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  container(bytes);
  knownBlocks(bytes);
  wholeStream(bytes);
  return 0;
}
