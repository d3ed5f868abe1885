// A block from a peer with a transaction the core refuses, handed to the
// protocol handler over a real core: the transactions of that block that
// went into the pool before the refused one must not stay there, on the
// new-block path and on the sync path alike.
#include <gtest/gtest.h>

#include <ctime>
#include <variant>

#include "core_node.h"
#include "crypto/crypto.h"
#include "fake_core.h"
#include "p2p/cryptonote_protocol_handler.h"

using namespace cn;
using namespace p2p_test;

namespace {

std::string str(const BinaryArray& blob) { return std::string(blob.begin(), blob.end()); }

// Passes the core's checks that need no chain, so a block brings it into
// the pool although the output it spends does not exist.
Transaction acceptableWithABlock(uint64_t seed) {
  Transaction transaction = makeTransaction(seed);
  crypto::PublicKey key;
  crypto::SecretKey secret;
  crypto::generate_key_pair(key, secret);
  std::get<KeyOutput>(transaction.vout[0].target).key = key;
  return transaction;
}

// Spends more than it has: refused by the core.
Transaction refused(uint64_t seed) {
  Transaction transaction = acceptableWithABlock(seed);
  transaction.vout[0].amount = 1000000000;
  return transaction;
}

}  // namespace

TEST(BlockTransactions, ABlockWithARefusedTransactionLeavesNoneOfItsTransactionsInThePool) {
  for (bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "objects response" : "new block");
    platform_system::Dispatcher dispatcher;
    CapturingLogger log;
    TestClock clock;
    clock.value = static_cast<uint64_t>(std::time(nullptr));
    CoreNode node(dispatcher, log, qova_test::testCurrency(true), clock);
    CryptoNoteProtocolHandler handler(node.core.getCurrency(), dispatcher, node.core, nullptr, log);

    Transaction first = acceptableWithABlock(1);
    Transaction bad = refused(2);
    Block block = makeBlock(node.core.getBlockIdByHeight(0), 1, {getObjectHash(first), getObjectHash(bad)});
    block_complete_entry entry;
    entry.block = str(toBinaryArray(block));
    entry.txs = {str(toBinaryArray(first)), str(toBinaryArray(bad))};

    CryptoNoteConnectionContext context;
    context.m_peer_version = 1;
    BinaryArray body;
    uint32_t command = 0;
    if (sync) {
      context.m_state = CryptoNoteConnectionContext::state_synchronizing;
      context.m_requested_objects.insert(getBlockHash(block));
      NOTIFY_RESPONSE_GET_OBJECTS::request response;
      response.blocks = {entry};
      response.current_blockchain_height = 2;
      body = LevinChannel::encode(response);
      command = NOTIFY_RESPONSE_GET_OBJECTS::ID;
    } else {
      context.m_state = CryptoNoteConnectionContext::state_normal;
      NOTIFY_NEW_BLOCK::request request;
      request.b = entry;
      request.current_blockchain_height = 2;
      body = LevinChannel::encode(request);
      command = NOTIFY_NEW_BLOCK::ID;
    }
    BinaryArray out;
    bool handled = false;
    handler.handle_command(true, command, body, out, context, handled);

    EXPECT_EQ(CryptoNoteConnectionContext::state_shutdown, context.m_state);
    EXPECT_EQ(0u, node.core.getPoolTransactionsCount()) << log.all();
    EXPECT_EQ(1u, node.core.getCurrentBlockchainHeight());
  }
}
