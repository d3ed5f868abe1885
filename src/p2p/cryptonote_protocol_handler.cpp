/*
 * Turns a peer's notifications into calls on the core, relays what the core accepts to the other
 * peers, and keeps each connection's state and height. takeBodyLimit bounds a notification's body;
 * handle_command decodes it and runs the matching handler. Sync data chooses the connection's
 * state; new blocks and transactions are handled only in state_normal, an orphaned block moves the
 * connection back to synchronizing, and refused data can move it to state_shutdown. The highest
 * height seen among the peers is kept under m_observedHeightLock, which is released before
 * observers are told, so that they may read it back.
 */
#include "p2p/cryptonote_protocol_handler.h"

#include <algorithm>
#include <ctime>
#include <iomanip>
#include <iterator>
#include <numeric>
#include <sstream>
#include <stdexcept>

#include <boost/uuid/uuid_io.hpp>

#include "common/string_tools.h"
#include "crypto/hash.h"
#include "currency/format_utils.h"
#include "p2p/blob_log_text.h"
#include "p2p/p2p_network.h"

namespace cn {

using namespace logging;

namespace {

const char* const SYNCHRONIZED_PICTURE[] = {
    "     QQQQQQQQQQQQ       OOOOOOOOOOOO    VVVV        VVVV        AAAA          ",
    "     Q::::::::::Q       O::::::::::O    V::V        V::V        A::A          ",
    "   QQ::QQQQQQQQ::QQ   OO::OOOOOOOO::OO  V::V        V::V        A::A          ",
    "   Q::Q        Q::Q   O::O        O::O   V::V      V::V        A::::A         ",
    "   Q::Q        Q::Q   O::O        O::O   V::V      V::V        A:AA:A         ",
    "   Q::Q        Q::Q   O::O        O::O    V::V    V::V        A:A  A:A        ",
    "   Q::Q        Q::Q   O::O        O::O    V::V    V::V        A:A  A:A        ",
    "   Q::Q        Q::Q   O::O        O::O     V::V  V::V        A:A    A:A       ",
    "   Q::Q        Q::Q   O::O        O::O     V::V  V::V        A:A    A:A       ",
    "   Q::Q        Q::Q   O::O        O::O     V::V  V::V        A::AAAA::A       ",
    "   Q::Q    QQQQ:::Q   O::O        O::O      V::VV::V        A::AAAAAA::A      ",
    "   Q::Q     Q:::::Q   O::O        O::O      V::::::V        A:A      A:A      ",
    "   QQ::QQQQQ::::::Q   OO::OOOOOOOO::OO       V::::V        A:A        A:A     ",
    "     Q:::::::::::Q      O::::::::::O         V::::V        A:A        A:A     ",
    "     QQQQQQQQQQQ::Q     OOOOOOOOOOOO          VVVV        AAA          AAA    ",
    "                QQQQ                                                          ",
};

// A body that does not decode throws before the handler runs, so a handler sees complete requests.
// The request is a local of this call: handlers may change it or move its blobs out, as the
// relaying ones do.
template <typename Request>
int decodeAndHandle(platform_system::Dispatcher& dispatcher, const BinaryArray& body, uint32_t command,
                    CryptoNoteConnectionContext& context,
                    int (CryptoNoteProtocolHandler::*handler)(Request&, CryptoNoteConnectionContext&),
                    CryptoNoteProtocolHandler& self) {
  Request request;
  if (!LevinChannel::decode(dispatcher, body, request)) {
    throw std::runtime_error(loadFailureText(command));
  }
  return (self.*handler)(request, context);
}

BinaryArray toBinary(const std::string& blob) { return BinaryArray(blob.begin(), blob.end()); }

// Marks every blob equal to an earlier one. Copies of a transaction in one
// notification could only meet the same verdict again, or "already known";
// they are not handled at all. Sorted rather than hashed: what a peer sends
// cannot make the comparisons grow faster than n log n.
std::vector<bool> laterCopies(const std::vector<std::string>& blobs) {
  std::vector<size_t> order(blobs.size());
  std::iota(order.begin(), order.end(), size_t(0));
  std::stable_sort(order.begin(), order.end(), [&blobs](size_t a, size_t b) {
    // Comparing sizes first spares the byte comparison for blobs of different length. The sort is
    // stable, so among equal blobs the earliest index stays in front and is the one left unmarked.
    return blobs[a].size() != blobs[b].size() ? blobs[a].size() < blobs[b].size() : blobs[a] < blobs[b];
  });
  std::vector<bool> copies(blobs.size(), false);
  for (size_t k = 1; k < order.size(); ++k) {
    // Equal blobs are now neighbours. For the blobs b, a, b the order is 1, 0, 2, and only index 2
    // is marked.
    copies[order[k]] = blobs[order[k]] == blobs[order[k - 1]];
  }
  return copies;
}

}  // namespace

// A null endpoint is replaced by the handler's own stub here and in set_p2p_endpoint, so neither
// of them stores a null pointer and calls need no check.
CryptoNoteProtocolHandler::CryptoNoteProtocolHandler(const Currency& currency,
                                                     platform_system::Dispatcher& dispatcher, ICore& core,
                                                     IP2pEndpoint* endpoint, ILogger& log)
    : logger(log, "protocol"),
      m_dispatcher(dispatcher),
      m_core(core),
      m_currency(currency),
      m_endpoint(endpoint != nullptr ? endpoint : &m_stub) {}

void CryptoNoteProtocolHandler::set_p2p_endpoint(IP2pEndpoint* endpoint) {
  m_endpoint.store(endpoint != nullptr ? endpoint : &m_stub);
}

void CryptoNoteProtocolHandler::stop() { m_stopFlag.store(true); }

int CryptoNoteProtocolHandler::handle_command(bool, uint32_t command, const BinaryArray& in, BinaryArray&,
                                              CryptoNoteConnectionContext& context, bool& handled) {
  // Set before decoding, so it is already true when a malformed body makes decodeAndHandle throw.
  // Only a command outside the switch reports false.
  handled = true;
  switch (command) {
    case NOTIFY_NEW_BLOCK::ID:
      return decodeAndHandle(m_dispatcher, in, command, context, &CryptoNoteProtocolHandler::handleNewBlock, *this);
    case NOTIFY_NEW_TRANSACTIONS::ID:
      return decodeAndHandle(m_dispatcher, in, command, context, &CryptoNoteProtocolHandler::handleNewTransactions, *this);
    case NOTIFY_REQUEST_GET_OBJECTS::ID:
      return decodeAndHandle(m_dispatcher, in, command, context, &CryptoNoteProtocolHandler::handleRequestGetObjects, *this);
    case NOTIFY_RESPONSE_GET_OBJECTS::ID:
      return decodeAndHandle(m_dispatcher, in, command, context, &CryptoNoteProtocolHandler::handleResponseGetObjects, *this);
    case NOTIFY_REQUEST_CHAIN::ID:
      return decodeAndHandle(m_dispatcher, in, command, context, &CryptoNoteProtocolHandler::handleRequestChain, *this);
    case NOTIFY_RESPONSE_CHAIN_ENTRY::ID:
      return decodeAndHandle(m_dispatcher, in, command, context, &CryptoNoteProtocolHandler::handleResponseChainEntry, *this);
    case NOTIFY_REQUEST_TX_POOL::ID:
      return decodeAndHandle(m_dispatcher, in, command, context, &CryptoNoteProtocolHandler::handleRequestTxPool, *this);
    default:
      handled = false;
      return 0;
  }
}

// Not a plain query: for a NOTIFY_RESPONSE_GET_OBJECTS it uses up the oldest entry of
// m_objectRequests. Call it once per arriving body, in order of arrival, or later answers are
// measured against the wrong request.
uint64_t CryptoNoteProtocolHandler::takeBodyLimit(uint32_t command, CryptoNoteConnectionContext& context) {
  switch (command) {
    case NOTIFY_NEW_BLOCK::ID:
    case NOTIFY_NEW_TRANSACTIONS::ID:
      return blockBodyLimit();
    case NOTIFY_REQUEST_GET_OBJECTS::ID:
      return 2 * GET_OBJECTS_MAX_COUNT * sizeof(crypto::Hash) + NOTIFICATION_OVERHEAD;
    case NOTIFY_RESPONSE_GET_OBJECTS::ID: {
      // With no request outstanding nothing justifies a large answer, so the body gets the small
      // limit.
      if (context.m_objectRequests.empty()) {
        return P2P_SMALL_BODY_LIMIT;
      }
      uint64_t blocks = context.m_objectRequests.front();
      context.m_objectRequests.pop_front();
      uint64_t perBlock = blockBodyLimit();
      // Dividing first keeps the product from passing the maximum or wrapping. With a maximum of
      // 100, an overhead of 10 and 20 per block the quotient is 4: 4 blocks give 90, and 5 give
      // the maximum, 100.
      return blocks > (LEVIN_MAX_BODY_SIZE - NOTIFICATION_OVERHEAD) / perBlock
                 ? LEVIN_MAX_BODY_SIZE
                 : blocks * perBlock + NOTIFICATION_OVERHEAD;
    }
    case NOTIFY_REQUEST_CHAIN::ID:
      return P2P_SMALL_BODY_LIMIT;
    case NOTIFY_RESPONSE_CHAIN_ENTRY::ID:
      return CHAIN_ENTRY_MAX_IDS * sizeof(crypto::Hash) + NOTIFICATION_OVERHEAD;
    case NOTIFY_REQUEST_TX_POOL::ID:
      return POOL_REQUEST_MAX_IDS * sizeof(crypto::Hash) + NOTIFICATION_OVERHEAD;
    default:
      return 0;
  }
}

// A block's transactions count towards its size limit, and each costs at
// most its id in the block and a length in the document on top, never more
// than the transaction itself: twice the limit holds the block.
uint64_t CryptoNoteProtocolHandler::blockBodyLimit() {
  // The size limit is asked for at a height well past the tip, since a node that is catching up
  // receives blocks above its own top. The cast makes the sum 64 bits wide, so it cannot wrap near
  // the top of uint32_t.
  uint64_t height = static_cast<uint64_t>(localTopHeight()) + CHAIN_ENTRY_MAX_IDS + 2 * SYNC_BLOCKS_PER_REQUEST;
  return 2 * m_currency.maxBlockSizeAt(height) + NOTIFICATION_OVERHEAD;
}

uint32_t CryptoNoteProtocolHandler::localTopHeight() {
  uint32_t height = 0;
  crypto::Hash id;
  m_core.getChainTail(height, id);
  return height;
}

bool CryptoNoteProtocolHandler::process_payload_sync_data(const CoreSyncData& syncData,
                                                          CryptoNoteConnectionContext& context, bool isInitial) {
  // Sync data that is not the initial one, on a connection still before its handshake, is passed
  // over: neither the state nor a height changes, and the call still succeeds.
  if (context.m_state == CryptoNoteConnectionContext::state_befor_handshake && !isInitial) {
    return true;
  }

  // A synchronization already under way keeps its state, whether or not the peer's top block is
  // known here. The heights below are still updated.
  if (context.m_state == CryptoNoteConnectionContext::state_synchronizing) {
  } else if (m_core.hasBlock(syncData.top_id)) {
    // Knowing the peer's top block at the handshake means its chain holds nothing new, so the node
    // counts as synchronized and the pools are left to compare. Later sync data has no such step
    // and goes straight to state_normal.
    if (isInitial) {
      markSynchronized();
      context.m_state = CryptoNoteConnectionContext::state_pool_sync_required;
    } else {
      context.m_state = CryptoNoteConnectionContext::state_normal;
    }
  } else {
    uint32_t topHeight = localTopHeight();
    // With a local top of 500, a peer reporting 400 is logged at TRACE; one reporting 900 is
    // logged at INFO in its handshake and at DEBUG afterwards.
    Level level = syncData.current_height < topHeight ? TRACE : (isInitial ? INFO : DEBUG);
    logger(level, BRIGHT_YELLOW) << "<< CryptonoteProtocolHandler << " << connectionPrefix(context)
                                 << "Unknown top block: " << topHeight << " -> " << syncData.current_height
                                 << "\n<< CryptonoteProtocolHandler << Synchronization started";
    logger(DEBUG) << "Remote top block height: " << syncData.current_height
                  << ", id: " << common::podToHex(syncData.top_id);
    logger(TRACE) << connectionPrefix(context) << "requesting synchronization";
    // This only marks the connection. No chain request leaves from here, and startSynchronization
    // sends one only in state_synchronizing.
    context.m_state = CryptoNoteConnectionContext::state_sync_required;
  }

  // Must run before the assignment below: it compares the new height with the one still stored in
  // the context, and after the assignment it would find no change.
  noteRemoteHeight(syncData.current_height, context);
  context.m_remote_blockchain_height = syncData.current_height;

  // The flag ties one increment to one connection even if initial sync data is taken twice, and
  // onConnectionClosed relies on it to take back exactly that one.
  if (isInitial && !context.m_counted_as_peer) {
    context.m_counted_as_peer = true;
    size_t count = ++m_syncedPeerCount;
    m_observerList.notify(&IProtocolObserver::connectedPeersChanged, count);
  }
  return true;
}

bool CryptoNoteProtocolHandler::fillSyncData(CoreSyncData& syncData) {
  uint32_t height = 0;
  m_core.getChainTail(height, syncData.top_id);
  // Peers are sent the top height plus one, the number of blocks: a chain holding just block 0
  // reports 1.
  syncData.current_height = height + 1;
  return true;
}

void CryptoNoteProtocolHandler::requestChain(CryptoNoteConnectionContext& context) {
  NOTIFY_REQUEST_CHAIN::request request;
  request.block_ids = m_core.buildChainSummary();
  logger(TRACE) << connectionPrefix(context) << "-->>NOTIFY_REQUEST_CHAIN: m_block_ids.size()="
                << request.block_ids.size();
  // Raised before the notification is sent, so that the answer cannot arrive while the flag still
  // says nothing was asked.
  context.m_chain_requested = true;
  notifyPeer<NOTIFY_REQUEST_CHAIN>(context, request);
}

bool CryptoNoteProtocolHandler::startSynchronization(CryptoNoteConnectionContext& context) {
  logger(TRACE) << connectionPrefix(context) << "Starting synchronization";
  // In another state this sends nothing and still returns true, so the result does not tell
  // whether a request went out.
  if (context.m_state == CryptoNoteConnectionContext::state_synchronizing) {
    requestChain(context);
  }
  return true;
}

void CryptoNoteProtocolHandler::observedHeightUpdated(uint32_t height) {
  logger(TRACE) << "Observed height updated: " << height;
  m_observerList.notify(&IProtocolObserver::observedHeightChanged, height);
}

// Keeps the maximum right without walking the connections in the common cases. With a maximum of
// 100, a peer going from 80 to 90 changes nothing and one going from 80 to 120 sets 120. The
// context must still hold the peer's previous height.
void CryptoNoteProtocolHandler::noteRemoteHeight(uint32_t height, CryptoNoteConnectionContext& context) {
  bool updated = false;
  uint32_t observed = 0;
  {
    std::lock_guard<std::mutex> lock(m_observedHeightLock);
    uint32_t previous = context.m_remote_blockchain_height;
    if (height > previous) {
      if (height > m_maxObservedHeight) {
        m_maxObservedHeight = height;
        updated = true;
      }
    } else if (height != previous && previous == m_maxObservedHeight) {
      // Only a peer that stood at the maximum can lower it by falling back, so just this case pays
      // for a walk over the connections.
      updated = recomputeObservedHeight(context);
    }
    observed = m_maxObservedHeight;
  }
  // Observers are told after the lock is gone: one that calls getObservedHeight would otherwise
  // wait for a mutex its own thread holds. The height passed on is the copy taken under the lock.
  if (updated) {
    observedHeightUpdated(observed);
  }
}

// The caller must hold m_observedHeightLock, which is not taken here. Returns whether the maximum
// changed. With other peers at 90 and 70, a local top of 85 and a context not in state_normal, the
// candidates are 90 and 86, and the result is 90.
bool CryptoNoteProtocolHandler::recomputeObservedHeight(const CryptoNoteConnectionContext& context) {
  uint32_t peerHeight = 0;
  endpoint().for_each_connection([&](CryptoNoteConnectionContext& other, uint64_t) {
    // The given connection is left out: on closing it no longer counts, and in noteRemoteHeight
    // its stored height is the outdated one.
    if (other.m_connection_uuid != context.m_connection_uuid) {
      peerHeight = std::max(peerHeight, other.m_remote_blockchain_height);
    }
  });
  uint32_t top = localTopHeight();
  // A normal peer's chain is this node's: its height is the top height. A
  // higher peer still counts.
  uint32_t local = context.m_state == CryptoNoteConnectionContext::state_normal ? top : top + 1;
  uint32_t observed = std::max(peerHeight, local);
  bool changed = observed != m_maxObservedHeight;
  m_maxObservedHeight = observed;
  return changed;
}

void CryptoNoteProtocolHandler::onConnectionClosed(CryptoNoteConnectionContext& context) {
  bool updated = false;
  uint32_t observed = 0;
  {
    std::lock_guard<std::mutex> lock(m_observedHeightLock);
    // Done whether or not this peer held the maximum. If another peer or the local chain gives the
    // same value, nothing is reported.
    updated = recomputeObservedHeight(context);
    observed = m_maxObservedHeight;
  }
  if (updated) {
    observedHeightUpdated(observed);
  }
  // Only a connection that was counted leaves the count: one refused during
  // its handshake never entered it.
  if (context.m_counted_as_peer) {
    // Cleared along with the decrement, so a second call for the same context cannot lower the
    // count again.
    context.m_counted_as_peer = false;
    size_t count = --m_syncedPeerCount;
    m_observerList.notify(&IProtocolObserver::connectedPeersChanged, count);
  }
}

bool CryptoNoteProtocolHandler::markSynchronized() {
  bool expected = false;
  // The exchange succeeds for one caller only, so the banner, the core's notice and the observers'
  // notification happen once in the handler's lifetime. Later calls, one for each handshake with a
  // known top block, end here.
  if (!m_synchronizedFlag.compare_exchange_strong(expected, true)) {
    return true;
  }
  std::string stars(80, '*');
  std::ostringstream text;
  text << "\n" << stars << "\n  \n";
  for (const char* line : SYNCHRONIZED_PICTURE) {
    text << line << "\n";
  }
  text << "  \n"
       << "You are now synchronized with the Morvantis network. You may now start morvantisvwallet.\n"
       << "Note: " << DAEMON_STOP_NOTE << "\n"
       << "Use \"help\" command to see the list of available commands.\n"
       << stars;
  logger(INFO) << text.str();
  // The flag is already set and the core is told before the observers, so an observer that asks
  // isSynchronized gets true.
  m_core.onSynchronized();
  m_observerList.notify(&IProtocolObserver::chainSynchronized, localTopHeight());
  return true;
}

// Only sets the state; the connection is not closed by this call. A handler that calls it still
// has to return by itself before touching the rest of the request.
void CryptoNoteProtocolHandler::dropConnection(CryptoNoteConnectionContext& context) {
  context.m_state = CryptoNoteConnectionContext::state_shutdown;
}

void CryptoNoteProtocolHandler::refuseBlockOfRefusedTransaction(const Block& block) {
  // The core refuses the block, and with it drops the transactions of the
  // block that went into the pool before the refused one; left alone they
  // would stay there, unchecked, long after the peer is gone.
  BlockVerificationResult result;
  // The verdict is not read, because the caller drops the peer whatever it says.
  m_core.handleIncomingBlock(block, result, false, false);
}

int CryptoNoteProtocolHandler::handleNewBlock(NOTIFY_NEW_BLOCK::request& request,
                                              CryptoNoteConnectionContext& context) {
  logger(TRACE) << connectionPrefix(context) << "NOTIFY_NEW_BLOCK (hop " << request.hop << ")";
  // The height is taken in every state, before the check below, so a peer's announcements keep the
  // observed height current even while its blocks are ignored. As in process_payload_sync_data,
  // the context's own field is written afterwards.
  noteRemoteHeight(request.current_blockchain_height, context);
  context.m_remote_blockchain_height = request.current_blockchain_height;
  if (context.m_state != CryptoNoteConnectionContext::state_normal) {
    return 1;
  }

  // Transactions handed in as kept by a block skip checks a loose one gets
  // and stay in the pool long: only those the block lists, in its order.
  Block block;
  // The size is checked first, so an oversized blob is refused without being parsed.
  if (request.b.block.size() > m_currency.blockBlobSizeLimit() ||
      !fromBinaryArray(block, request.b.block.data(), request.b.block.size())) {
    logger(DEBUG) << connectionPrefix(context) << "Block verification failed, dropping connection; "
                  << blobLogText(request.b.block);
    dropConnection(context);
    return 1;
  }
  // The loop below uses one index for both lists, so their lengths must agree before it starts; a
  // longer txs list would read past the end of tx_hashes.
  if (block.tx_hashes.size() != request.b.txs.size()) {
    logger(DEBUG) << connectionPrefix(context) << "sent wrong NOTIFY_NEW_BLOCK: block with id="
                  << common::podToHex(getBlockHash(block)) << ", transactionHashes.size()=" << block.tx_hashes.size()
                  << " mismatch with block_complete_entry.m_txs.size()=" << request.b.txs.size()
                  << ", dropping connection";
    dropConnection(context);
    return 1;
  }
  for (size_t i = 0; i < request.b.txs.size(); ++i) {
    const std::string& blob = request.b.txs[i];
    // The id is computed from the bytes received and must match the block's list at the same
    // position. This loop finishes before the next one hands anything to the core, so a mismatch
    // in the last transaction leaves the pool as it was.
    crypto::Hash id = crypto::fast_hash(blob.data(), blob.size());
    if (id != block.tx_hashes[i]) {
      logger(DEBUG) << connectionPrefix(context) << "transaction mismatch on NOTIFY_NEW_BLOCK, \r\ntx_id = "
                    << common::podToHex(id) << ", dropping connection";
      dropConnection(context);
      return 1;
    }
  }

  for (size_t i = 0; i < request.b.txs.size(); ++i) {
    const std::string& blob = request.b.txs[i];
    TxVerificationResult result;
    m_core.handleIncomingTransactionBlob(toBinary(blob), result, true);
    if (result.verificationFailed) {
      logger(INFO) << connectionPrefix(context)
                   << "Block verification failed: transaction verification failed, dropping connection; "
                   << blobLogText(blob);
      // If the first transaction is refused, none of this block's others has reached the core and
      // there is nothing to take back. If the third is refused, the first two may already be in
      // the pool.
      if (i != 0) {
        refuseBlockOfRefusedTransaction(block);
      }
      dropConnection(context);
      return 1;
    }
  }

  BlockVerificationResult result;
  m_core.handleIncomingBlockBlob(toBinary(request.b.block), result, true, false);
  if (result.verificationFailed) {
    logger(DEBUG) << connectionPrefix(context) << "Block verification failed, dropping connection; "
                  << blobLogText(request.b.block);
    dropConnection(context);
  } else if (result.addedToMainChain) {
    // Raised before the request is encoded, so a block that came with hop 2 leaves with hop 3. The
    // sender's connection id is passed along to leave that peer out.
    ++request.hop;
    endpoint().relay_to_all_peers(NOTIFY_NEW_BLOCK::ID, LevinChannel::encode(request), &context.m_connection_uuid);
    // After a switch of chains the two pools may no longer agree, so this peer is asked for what
    // is missing here.
    if (result.switchedToAlternativeChain) {
      requestPoolSync(context);
    }
  } else if (result.markedAsOrphaned) {
    // An orphaned block shows a gap between the two chains. In this state further new blocks and
    // transactions from the peer are ignored, while the chain request asks how its chain
    // continues. A block that is neither added to the main chain, orphaned nor refused needs no
    // action.
    context.m_state = CryptoNoteConnectionContext::state_synchronizing;
    requestChain(context);
  }
  return 1;
}

int CryptoNoteProtocolHandler::handleNewTransactions(NOTIFY_NEW_TRANSACTIONS::request& request,
                                                     CryptoNoteConnectionContext& context) {
  logger(TRACE) << connectionPrefix(context) << "NOTIFY_NEW_TRANSACTIONS";
  if (context.m_state != CryptoNoteConnectionContext::state_normal) {
    return 1;
  }

  // A transaction refused for this node's own view (a double spend racing
  // its twin, an input not known here yet, a time to live this clock has
  // passed) is only not relayed: honest peers meet these. A blob no honest
  // node would send drops the peer.
  const std::vector<bool> copies = laterCopies(request.txs);
  std::vector<std::string> relayed;
  for (size_t i = 0; i < request.txs.size(); ++i) {
    if (copies[i]) {
      continue;
    }
    std::string& blob = request.txs[i];
    TxVerificationResult result;
    m_core.handleIncomingTransactionBlob(toBinary(blob), result, false);
    // Must come before the general failure test below, which is also true for these transactions
    // and would drop the peer.
    if (result.verificationFailed && result.senderBlameless) {
      logger(DEBUG) << connectionPrefix(context) << "Tx refused, not relayed; " << blobLogText(blob);
      continue;
    }
    if (result.verificationFailed) {
      logger(INFO) << connectionPrefix(context) << "Tx verification failed, dropping connection; "
                   << blobLogText(blob);
      // Returning here also skips the relay after the loop, so transactions accepted earlier from
      // the same notification are not passed on by this call.
      dropConnection(context);
      return 1;
    }
    if (result.shouldRelay) {
      // The move empties this entry of request.txs. That is why the copies are found before the
      // loop: afterwards the blobs could no longer be compared.
      relayed.push_back(std::move(blob));
    }
  }

  if (!relayed.empty()) {
    // The request is reused with its list replaced, so peers get only what the core marked for
    // relay. Of 5 blobs with one copy and one blameless refusal, at most 3 go out.
    request.txs = std::move(relayed);
    endpoint().relay_to_all_peers(NOTIFY_NEW_TRANSACTIONS::ID, LevinChannel::encode(request),
                                  &context.m_connection_uuid);
  }
  return 1;
}

void CryptoNoteProtocolHandler::requestPoolSync(CryptoNoteConnectionContext& context) {
  // A peer that reports version 0 is not sent this notification.
  if (context.m_peer_version < 1) {
    return;
  }
  NOTIFY_REQUEST_TX_POOL::request request;
  for (const Transaction& transaction : m_core.getPoolTransactions()) {
    // The same constant sets the body limit for this command in takeBodyLimit, so a full list
    // still fits what a node with these limits accepts. An empty pool sends a request without ids,
    // which is valid too.
    if (request.txs.size() == POOL_REQUEST_MAX_IDS) {
      break;
    }
    request.txs.push_back(getObjectHash(transaction));
  }
  if (!notifyPeer<NOTIFY_REQUEST_TX_POOL>(context, request)) {
    logger(WARNING, BRIGHT_YELLOW) << "Failed to post notification NOTIFY_REQUEST_TX_POOL to "
                                   << boost::uuids::to_string(context.m_connection_uuid);
  }
}

int CryptoNoteProtocolHandler::handleRequestTxPool(NOTIFY_REQUEST_TX_POOL::request& request,
                                                   CryptoNoteConnectionContext& context) {
  logger(TRACE) << connectionPrefix(context) << "NOTIFY_REQUEST_TX_POOL: txs.size() = " << request.txs.size();
  // Tested before the core compares the pools, so a repeated request costs only a lookup. The key
  // is the address, not the connection, so connecting again does not bring a new answer sooner.
  if (!poolAnswerDue(context.m_remote_address)) {
    logger(DEBUG) << connectionPrefix(context) << "NOTIFY_REQUEST_TX_POOL again within a minute, ignored";
    return 1;
  }
  std::vector<Transaction> added;
  std::vector<crypto::Hash> deleted;
  m_core.getPoolDifference(request.txs, added, deleted);
  // In notifications of at most one block's worth each, which is all the
  // peer takes in one.
  uint64_t limit = m_currency.maxBlockSizeAt(localTopHeight());
  NOTIFY_NEW_TRANSACTIONS::request notification;
  uint64_t size = 0;
  // Sends the batch gathered so far, or nothing if it is empty. The batch is cleared even when
  // posting fails: its transactions are not tried again, and the next batch starts from zero.
  auto send = [&] {
    if (!notification.txs.empty() && !notifyPeer<NOTIFY_NEW_TRANSACTIONS>(context, notification)) {
      logger(WARNING, BRIGHT_YELLOW) << "Failed to post notification NOTIFY_NEW_TRANSACTIONS to "
                                     << boost::uuids::to_string(context.m_connection_uuid);
    }
    notification.txs.clear();
    size = 0;
  };
  for (const Transaction& transaction : added) {
    BinaryArray blob = toBinaryArray(transaction);
    // Checked before the blob is added. With a limit of 100 and blobs of 60, 30 and 20, the first
    // two make 90, the third would make 110, so two are sent and the third opens a new batch. A
    // blob above the limit travels alone.
    if (size + blob.size() > limit) {
      send();
    }
    size += blob.size();
    notification.txs.emplace_back(blob.begin(), blob.end());
  }
  // The loop sends a batch only when the next blob does not fit, so the last one is still waiting
  // here.
  send();
  return 1;
}

// True means an answer may go out now, and the time is recorded in the same call, so ask only when
// about to answer. A refused request leaves the recorded time alone and does not lengthen the
// wait.
bool CryptoNoteProtocolHandler::poolAnswerDue(uint32_t address) {
  auto now = m_steadyNow();
  auto found = m_poolAnswers.find(address);
  if (found != m_poolAnswers.end() && now - found->second < POOL_ANSWER_INTERVAL) {
    return false;
  }
  // Expired entries are swept only when a new address would be added to a table that has reached
  // its mark, which keeps the table from growing with every address ever seen.
  if (found == m_poolAnswers.end() && m_poolAnswers.size() >= m_poolAnswersSweepAt) {
    for (auto entry = m_poolAnswers.begin(); entry != m_poolAnswers.end();) {
      entry = now - entry->second < POOL_ANSWER_INTERVAL ? std::next(entry) : m_poolAnswers.erase(entry);
    }
    // Doubling spreads the cost of a sweep over many insertions: if 100 entries remain, the next
    // sweep comes at 200; if 10 remain, at 64.
    m_poolAnswersSweepAt = std::max<size_t>(64, 2 * m_poolAnswers.size());
  }
  m_poolAnswers[address] = now;
  return true;
}

void CryptoNoteProtocolHandler::relay_block(NOTIFY_NEW_BLOCK::request& arg) {
  // Unlike the relays in the handlers above, this one names no connection to leave out. The body
  // is encoded in this call, before the hand-over, so the endpoint is not given a reference to the
  // caller's request.
  endpoint().relay_from_other_thread(NOTIFY_NEW_BLOCK::ID, LevinChannel::encode(arg));
}

void CryptoNoteProtocolHandler::relay_transactions(NOTIFY_NEW_TRANSACTIONS::request& arg) {
  endpoint().relay_from_other_thread(NOTIFY_NEW_TRANSACTIONS::ID, LevinChannel::encode(arg));
}

bool CryptoNoteProtocolHandler::getCoreStatInfo(CoreStatInfo& info) { return m_core.getStatInfo(info); }

bool CryptoNoteProtocolHandler::onIdle() { return m_core.onIdle(); }

bool CryptoNoteProtocolHandler::addObserver(IProtocolObserver* observer) { return m_observerList.add(observer); }

bool CryptoNoteProtocolHandler::removeObserver(IProtocolObserver* observer) {
  return m_observerList.remove(observer);
}

uint32_t CryptoNoteProtocolHandler::getObservedHeight() const {
  // The mutex is not recursive, so code that already holds it must read m_maxObservedHeight
  // directly, as noteRemoteHeight does.
  std::lock_guard<std::mutex> lock(m_observedHeightLock);
  return m_maxObservedHeight;
}

size_t CryptoNoteProtocolHandler::getPeerCount() const { return m_syncedPeerCount.load(); }

bool CryptoNoteProtocolHandler::isSynchronized() const { return m_synchronizedFlag.load(); }

void CryptoNoteProtocolHandler::print_connections() {
  std::stringstream table;
  table << std::setw(25) << std::left << "Remote Host" << std::setw(20) << "Peer id" << std::setw(25) << "State"
        << std::setw(20) << "Lifetime(seconds)" << std::endl;
  std::time_t now = std::time(nullptr);
  endpoint().for_each_connection([&](CryptoNoteConnectionContext& context, uint64_t peerId) {
    std::string host = std::string(context.m_incoming ? "[INC]" : "[OUT]") +
                       common::ipAddressToText(context.m_remote_address) + ":" +
                       std::to_string(context.m_remote_port);
    // A stream of its own, because std::hex stays in force on a stream once set.
    std::stringstream id;
    id << std::hex << peerId;
    // A width applies to the next field only and is set again for each column. The lifetime comes
    // from the wall clock, so a clock set back after the connection began shows 0 rather than a
    // negative number.
    table << std::setw(25) << std::left << host << std::setw(20) << id.str() << std::setw(25)
          << get_protocol_state_string(context.m_state) << std::setw(20)
          << std::to_string(now > context.m_start_time ? now - context.m_start_time : 0) << std::endl;
  });
  logger(INFO, GREEN) << "Connections: \n" << table.str();
}

std::vector<std::string> CryptoNoteProtocolHandler::get_connection_addresses() {
  std::vector<std::string> addresses;
  endpoint().for_each_connection([&](CryptoNoteConnectionContext& context, uint64_t) {
    // Addresses come without ports and are not made unique: a host with two connections appears
    // twice.
    addresses.push_back(common::ipAddressToText(context.m_remote_address));
  });
  return addresses;
}

}  // namespace cn
