// Chain synchronisation with one peer: serve chain summaries and object
// requests, and pull a missing chain in batches of at most 128 blocks.
#include <algorithm>
#include <iterator>
#include <memory>

#include "common/string_tools.h"
#include "crypto/hash.h"
#include "currency/format_utils.h"
#include "p2p/blob_log_text.h"
#include "p2p/cryptonote_protocol_handler.h"
#include "p2p/proof_of_work_batch.h"

namespace cn {

using namespace logging;

// Serves both sides of a chain download. For a peer that lags, two handlers answer its id summary
// and its object requests from the core. For this node, handleResponseChainEntry queues the
// unknown ids in the connection's context, request_missing_blocks turns them into object requests,
// and handleResponseGetObjects checks an answer and passes it to processObjects, then picks the
// next step. Beside that path, prepare hashes a batch when its frame arrives, and processObjects
// picks the hashes up through m_prehashed. The context's state and its needed and requested ids
// tie the steps together, and they can change whenever processObjects yields.
int CryptoNoteProtocolHandler::handleRequestChain(NOTIFY_REQUEST_CHAIN::request& request,
                                                  CryptoNoteConnectionContext& context) {
  logger(TRACE) << connectionPrefix(context) << "NOTIFY_REQUEST_CHAIN: m_block_ids.size()="
                << request.block_ids.size();
  // Tested first because back() below needs a non-empty list.
  if (request.block_ids.empty()) {
    logger(ERROR, BRIGHT_RED) << connectionPrefix(context)
                              << "Failed to handle NOTIFY_REQUEST_CHAIN. block_ids is empty";
    dropConnection(context);
    return 1;
  }
  // A summary that ends in this node's own genesis block shares at least that block with the local
  // chain, so there is a point to continue from. A peer on another chain fails here.
  if (request.block_ids.back() != m_core.getBlockIdByHeight(0)) {
    logger(ERROR) << connectionPrefix(context)
                  << "Failed to handle NOTIFY_REQUEST_CHAIN. block_ids doesn't end with genesis block ID";
    dropConnection(context);
    return 1;
  }

  NOTIFY_RESPONSE_CHAIN_ENTRY::request response;
  // Besides returning the ids, the call fills total_height and start_height of the response. The
  // cap is the one handleResponseChainEntry enforces on answers it receives, so both sides agree
  // on the longest list.
  response.m_block_ids = m_core.findChainContinuation(request.block_ids, CHAIN_ENTRY_MAX_IDS,
                                                      response.total_height, response.start_height);
  logger(TRACE) << connectionPrefix(context) << "-->>NOTIFY_RESPONSE_CHAIN_ENTRY: m_start_height="
                << response.start_height << ", m_total_height=" << response.total_height
                << ", m_block_ids.size()=" << response.m_block_ids.size();
  notifyPeer<NOTIFY_RESPONSE_CHAIN_ENTRY>(context, response);
  return 1;
}

// Answers with whatever the core finds for the ids asked for. Like the other handlers here it
// returns 1 after a refusal too: the outcome for the peer lies in the context's state, not in the
// return value.
int CryptoNoteProtocolHandler::handleRequestGetObjects(NOTIFY_REQUEST_GET_OBJECTS::request& request,
                                                       CryptoNoteConnectionContext& context) {
  logger(TRACE) << connectionPrefix(context) << "NOTIFY_REQUEST_GET_OBJECTS";
  // The two lists are counted separately: 1000 blocks together with 1000 transactions pass, 1001
  // of either drop the peer. This node's own requests hold at most 128 blocks and no transactions,
  // so they stay well below it.
  if (request.blocks.size() > GET_OBJECTS_MAX_COUNT || request.txs.size() > GET_OBJECTS_MAX_COUNT) {
    logger(ERROR) << connectionPrefix(context) << "GET_OBJECTS_MAX_COUNT exceeded blocks: "
                  << request.blocks.size() << " txes: " << request.txs.size();
    dropConnection(context);
    return 1;
  }

  NOTIFY_RESPONSE_GET_OBJECTS::request response;
  if (!m_core.handleGetObjects(request, response)) {
    logger(ERROR) << connectionPrefix(context)
                  << "failed to handle request NOTIFY_REQUEST_GET_OBJECTS, dropping connection";
    dropConnection(context);
    return 1;
  }
  logger(TRACE) << connectionPrefix(context) << "-->>NOTIFY_RESPONSE_GET_OBJECTS: blocks.size()="
                << response.blocks.size() << ", txs.size()=" << response.txs.size()
                << ", rsp.m_current_blockchain_height=" << response.current_blockchain_height
                << ", missed_ids.size()=" << response.missed_ids.size();
  notifyPeer<NOTIFY_RESPONSE_GET_OBJECTS>(context, response);
  return 1;
}

// Checks that the list was asked for and starts on a block this node holds, notes how far it
// reaches, and queues the ids the core lacks. request_missing_blocks then starts the download, or
// goes straight on to the next chain request or the finish when nothing was lacking.
int CryptoNoteProtocolHandler::handleResponseChainEntry(NOTIFY_RESPONSE_CHAIN_ENTRY::request& request,
                                                        CryptoNoteConnectionContext& context) {
  logger(TRACE) << connectionPrefix(context) << "NOTIFY_RESPONSE_CHAIN_ENTRY: m_block_ids.size()="
                << request.m_block_ids.size() << ", m_start_height=" << request.start_height
                << ", m_total_height=" << request.total_height;
  // Taken only as the answer to this node's own request: ids nobody asked
  // for would make the node fetch blocks a peer chose.
  if (!context.m_chain_requested || context.m_state != CryptoNoteConnectionContext::state_synchronizing) {
    logger(DEBUG) << connectionPrefix(context) << "NOTIFY_RESPONSE_CHAIN_ENTRY that was not asked for, ignored";
    return 1;
  }
  // One request admits one answer. Cleared before the list is examined, so a second answer is
  // ignored by the test above whatever becomes of this one.
  context.m_chain_requested = false;
  if (request.m_block_ids.empty()) {
    logger(ERROR) << connectionPrefix(context) << "sent empty m_block_ids, dropping connection";
    dropConnection(context);
    return 1;
  }
  // This node asks for a chain only once the ids of the last answer are all
  // requested, and never serves more than CHAIN_ENTRY_MAX_IDS: anything else
  // would let a peer grow the list of needed ids without bound.
  if (request.m_block_ids.size() > CHAIN_ENTRY_MAX_IDS || !context.m_needed_objects.empty()) {
    logger(ERROR) << connectionPrefix(context) << "sent NOTIFY_RESPONSE_CHAIN_ENTRY of "
                  << request.m_block_ids.size() << " ids that was not asked for, dropping connection";
    dropConnection(context);
    return 1;
  }
  // The first id is the block both chains share. If it is unknown here, the ids after it have
  // nothing in the local chain to build on.
  if (!m_core.hasBlock(request.m_block_ids.front())) {
    logger(ERROR) << connectionPrefix(context) << "sent m_block_ids starting from unknown id: "
                  << common::podToHex(request.m_block_ids.front()) << " , dropping connection";
    dropConnection(context);
    return 1;
  }

  context.m_remote_blockchain_height = request.total_height;
  // The height of the last listed id. The shared block is itself in the list, hence the minus one:
  // a start height of 500 with 20 ids covers heights 500 to 519.
  context.m_last_response_height =
      request.start_height + static_cast<uint32_t>(request.m_block_ids.size()) - 1;
  if (context.m_last_response_height > context.m_remote_blockchain_height) {
    logger(ERROR) << connectionPrefix(context) << "sent wrong NOTIFY_RESPONSE_CHAIN_ENTRY, with \r\nm_total_height="
                  << request.total_height << "\r\nm_start_height=" << request.start_height
                  << "\r\nm_block_ids.size()=" << request.m_block_ids.size();
    dropConnection(context);
  }

  // Known ids are left out but the order is kept, since the blocks must later arrive as an
  // unbroken chain, each on the one before.
  for (const crypto::Hash& id : request.m_block_ids) {
    if (!m_core.hasBlock(id)) {
      context.m_needed_objects.push_back(id);
    }
  }
  // The ids were compared with the core just now, so a second look at each is not needed.
  request_missing_blocks(context, false);
  return 1;
}

// Chooses the next step of the download: request objects while ids are queued, else ask for more
// of the chain while the peer's is longer than the ids seen so far, else finish. Returns false
// when the heights or the outstanding requests do not fit a finished download. With
// checkHavingBlocks, ids the core has gained since they were queued are skipped.
bool CryptoNoteProtocolHandler::request_missing_blocks(CryptoNoteConnectionContext& context,
                                                       bool checkHavingBlocks) {
  if (!context.m_needed_objects.empty()) {
    NOTIFY_REQUEST_GET_OBJECTS::request request;
    // Takes ids off the front, so the request keeps chain order. 300 queued ids that are all still
    // lacking go out as 128, 128 and 44.
    while (!context.m_needed_objects.empty() && request.blocks.size() < SYNC_BLOCKS_PER_REQUEST) {
      crypto::Hash id = context.m_needed_objects.front();
      context.m_needed_objects.pop_front();
      // Skipped ids do not count towards the 128. If all the queued ids turn out to be held, a
      // request without ids still goes out, and its answer moves the download on to the chain
      // request or the finish.
      if (checkHavingBlocks && m_core.hasBlock(id)) {
        continue;
      }
      request.blocks.push_back(id);
      // handleResponseGetObjects accepts just the blocks in this set and expects it to be used up
      // by one answer.
      context.m_requested_objects.insert(id);
    }
    logger(TRACE) << connectionPrefix(context) << "-->>NOTIFY_REQUEST_GET_OBJECTS: blocks.size()="
                  << request.blocks.size() << ", txs.size()=0";
    // Recorded for each request, before it is sent, so that the size allowed for the answer can
    // follow from the number of blocks asked for.
    context.m_objectRequests.push_back(request.blocks.size());
    notifyPeer<NOTIFY_REQUEST_GET_OBJECTS>(context, request);
    return true;
  }

  // The remote height counts blocks, while m_last_response_height is the height of one block. With
  // a remote height of 520 the last block is at 519: a list that ended at 400 leads to another
  // chain request, one that ended at 519 falls through to the finish.
  if (context.m_last_response_height < context.m_remote_blockchain_height - 1) {
    requestChain(context);
    return true;
  }

  // The finish needs an exact fit, such as 520 and 519, and no block still outstanding.
  if (!(context.m_remote_blockchain_height == context.m_last_response_height + 1 &&
        context.m_requested_objects.empty())) {
    logger(ERROR, BRIGHT_RED) << "request_missing_blocks final condition failed!"
                              << "\r\nm_last_response_height=" << context.m_last_response_height
                              << "\r\nm_remote_blockchain_height=" << context.m_remote_blockchain_height
                              << "\r\nm_needed_objects.size()=" << context.m_needed_objects.size()
                              << "\r\nm_requested_objects.size()=" << context.m_requested_objects.size()
                              << "\r\non connection [" << connectionPrefix(context) << "]";
    // Left synchronising, the connection would never relay or sync again;
    // its next timed sync decides afresh.
    context.m_requested_objects.clear();
    context.m_state = CryptoNoteConnectionContext::state_normal;
    return false;
  }

  requestPoolSync(context);
  context.m_state = CryptoNoteConnectionContext::state_normal;
  logger(INFO, BRIGHT_GREEN) << "<< CryptonoteProtocolHandler << " << connectionPrefix(context)
                             << "Synchronization complete";
  markSynchronized();
  return true;
}

// Checks the whole answer before any of it reaches the core: sizes, parsing, that each block was
// requested, transaction counts and the links between blocks. Then it asks for the next batch,
// adds this one with mining paused, and takes the next step itself if nothing was asked for ahead.
int CryptoNoteProtocolHandler::handleResponseGetObjects(NOTIFY_RESPONSE_GET_OBJECTS::request& request,
                                                        CryptoNoteConnectionContext& context) {
  logger(TRACE) << connectionPrefix(context) << "NOTIFY_RESPONSE_GET_OBJECTS";
  // The answer to a request made ahead, reaching a connection that has since
  // stopped synchronising (the core had the blocks already): nothing to do.
  if (context.m_state != CryptoNoteConnectionContext::state_synchronizing && context.m_requested_objects.empty()) {
    logger(DEBUG) << connectionPrefix(context) << "NOTIFY_RESPONSE_GET_OBJECTS not waited for, ignored";
    return 1;
  }
  // The peer has already listed ids up to m_last_response_height, so a lower height contradicts
  // its own chain answer.
  if (request.current_blockchain_height < context.m_last_response_height) {
    logger(ERROR) << connectionPrefix(context)
                  << "sent wrong NOTIFY_HAVE_OBJECTS: arg.m_current_blockchain_height="
                  << request.current_blockchain_height
                  << " < m_last_response_height=" << context.m_last_response_height << ", dropping connection";
    dropConnection(context);
    return 1;
  }
  noteRemoteHeight(request.current_blockchain_height, context);
  // The peer's chain may have grown since its chain answer. If the ids ended at 519 and the height
  // goes from 520 to 522, request_missing_blocks finds 519 below 521 and asks for the chain again
  // instead of finishing.
  context.m_remote_blockchain_height = request.current_blockchain_height;

  std::vector<ParsedBlockEntry> entries;
  for (size_t index = 0; index < request.blocks.size(); ++index) {
    const block_complete_entry& item = request.blocks[index];
    // Checked before parsing, so an oversized blob costs no parsing work.
    if (item.block.size() > m_currency.blockBlobSizeLimit()) {
      logger(ERROR) << connectionPrefix(context) << "sent wrong block: too big size " << item.block.size()
                    << ", dropping connection";
      dropConnection(context);
      return 1;
    }
    ParsedBlockEntry entry;
    if (!fromBinaryArray(entry.block, item.block.data(), item.block.size())) {
      logger(ERROR) << connectionPrefix(context)
                    << "sent wrong block: failed to parse and validate block: \r\n"
                    << blobLogText(item.block) << "\r\n dropping connection";
      dropConnection(context);
      return 1;
    }
    entry.id = getBlockHash(entry.block);
    // A second block the core already holds ends this download without blaming the peer. Nothing
    // of the batch is added, and both id lists are emptied so that no later step resumes it.
    if (index == 1 && m_core.hasBlock(entry.id)) {
      context.m_state = CryptoNoteConnectionContext::state_idle;
      context.m_needed_objects.clear();
      context.m_requested_objects.clear();
      logger(DEBUG) << connectionPrefix(context) << "Connection set to idle state.";
      return 1;
    }
    auto requested = context.m_requested_objects.find(entry.id);
    if (requested == context.m_requested_objects.end()) {
      logger(ERROR) << connectionPrefix(context)
                    << "sent wrong NOTIFY_RESPONSE_GET_OBJECTS: block with id=" << common::podToHex(entry.id)
                    << " wasn't requested, dropping connection";
      dropConnection(context);
      return 1;
    }
    // processObjects compares transaction i with tx_hashes[i], so the two lists must have equal
    // length before it runs.
    if (entry.block.tx_hashes.size() != item.txs.size()) {
      logger(ERROR) << connectionPrefix(context)
                    << "sent wrong NOTIFY_RESPONSE_GET_OBJECTS: block with id=" << common::podToHex(entry.id)
                    << ", transactionHashes.size()=" << entry.block.tx_hashes.size()
                    << " mismatch with block_complete_entry.m_txs.size()=" << item.txs.size()
                    << ", dropping connection";
      dropConnection(context);
      return 1;
    }
    // A batch must be a piece of chain on a block this node holds before any
    // of its proofs of work is hashed: blocks on made-up previous ids cost a
    // peer nothing to send and this node a hash each.
    const bool connects = entries.empty() ? m_core.hasBlock(entry.block.prev_id)
                                          : entry.block.prev_id == entries.back().id;
    if (!connects) {
      logger(ERROR) << connectionPrefix(context) << "sent NOTIFY_RESPONSE_GET_OBJECTS whose block with id="
                    << common::podToHex(entry.id) << " does not follow "
                    << (entries.empty() ? std::string("a known block") : common::podToHex(entries.back().id))
                    << ", dropping connection";
      dropConnection(context);
      return 1;
    }
    // An id is used up by its first match, so a block repeated in the same answer counts as not
    // requested. What remains in the set after the loop is what the peer failed to send.
    context.m_requested_objects.erase(requested);
    // Points into the request, which must outlive the entries.
    entry.blob = &item.block;
    for (const std::string& blob : item.txs) {
      entry.transactionBlobs.emplace_back(blob.begin(), blob.end());
    }
    entries.push_back(std::move(entry));
  }

  if (!context.m_requested_objects.empty()) {
    logger(ERROR, BRIGHT_RED) << connectionPrefix(context)
                              << "returned not all requested objects (context.m_requested_objects.size()="
                              << context.m_requested_objects.size() << "), dropping connection";
    dropConnection(context);
    return 1;
  }

  // The next batch is asked for before this one goes in: the peer serves it
  // while this node hashes and checks the current blocks.
  bool askedAhead = false;
  // The requested set is empty at this point, so it will hold the next batch alone. With ids still
  // queued, request_missing_blocks can do no more than request objects; a chain request or the
  // finish waits until this batch is in.
  if (!m_stopFlag.load() && context.m_state == CryptoNoteConnectionContext::state_synchronizing &&
      !context.m_needed_objects.empty()) {
    request_missing_blocks(context, true);
    askedAhead = true;
  }

  int result = 0;
  {
    // Mining is paused while the chain moves and resumed with a fresh block template on both ways
    // out, the exception included.
    m_core.pauseMining();
    std::lock_guard<std::recursive_mutex> lock(m_blockProcessingMutex);
    uint32_t topHeight = 0;
    crypto::Hash topId;
    m_core.getChainTail(topHeight, topId);
    auto top = std::find_if(entries.begin(), entries.end(),
                            [&](const ParsedBlockEntry& entry) { return entry.id == topId; });
    if (top != entries.end()) {
      // Blocks up to and including the current top are in the chain already, and handing them in
      // again would end the download as alreadyExists. With the top at index 3 of 10 entries, 4
      // are dismissed and 6 remain.
      size_t dismissed = static_cast<size_t>(std::distance(entries.begin(), top)) + 1;
      logger(DEBUG) << "Found current top block in synced blocks, dismissing " << dismissed << "/"
                    << entries.size() << " blocks";
      entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(dismissed));
    }
    try {
      result = processObjects(context, entries);
    } catch (...) {
      m_core.updateBlockTemplateAndResumeMining();
      throw;
    }
    m_core.updateBlockTemplateAndResumeMining();
  }
  if (result != 0) {
    return result;
  }

  logger(DEBUG, BRIGHT_GREEN) << "Local blockchain updated, new height = " << localTopHeight();
  // If a batch was asked for ahead, its answer carries the download on, and a second request here
  // would mix two batches in the requested set. The state is tested again because it may have
  // changed while the blocks were added.
  if (!askedAhead && !m_stopFlag.load() && context.m_state == CryptoNoteConnectionContext::state_synchronizing) {
    request_missing_blocks(context, true);
  }
  return 1;
}

// Works on its own decoded copy and leaves the requested ids alone, so handleResponseGetObjects
// still makes its full checks later. A batch that gets no hashes here is hashed by processObjects
// instead.
void CryptoNoteProtocolHandler::prepare(uint32_t command, const BinaryArray& body,
                                        CryptoNoteConnectionContext& context) {
  if (command != NOTIFY_RESPONSE_GET_OBJECTS::ID || !m_proofOfWorkMemo ||
      context.m_state != CryptoNoteConnectionContext::state_synchronizing || context.m_requested_objects.empty()) {
    return;
  }
  NOTIFY_RESPONSE_GET_OBJECTS::request response;
  if (!LevinChannel::decode(m_dispatcher, body, response)) {
    return;  // its handling refuses it
  }
  // Only what was asked for, and only a piece of chain on a block this node
  // holds or on the batch before (still being added), so a peer cannot make
  // this node hash for it. A batch that does not connect is hashed not at
  // all; its handling drops the peer.
  std::vector<Block> blocks;
  crypto::Hash previous{};
  for (const block_complete_entry& item : response.blocks) {
    Block block;
    // A break keeps the blocks collected so far, and they are still hashed; the return further
    // down gives up the whole batch. The count can't pass the number of ids outstanding: with 128
    // requested, a 129th block is not even parsed.
    if (blocks.size() == context.m_requested_objects.size() || item.block.size() > m_currency.blockBlobSizeLimit() ||
        !fromBinaryArray(block, item.block.data(), item.block.size())) {
      break;
    }
    crypto::Hash id = getBlockHash(block);
    if (context.m_requested_objects.count(id) == 0) {
      break;
    }
    if (blocks.empty() ? !followsKnownBlock(block.prev_id, context) : block.prev_id != previous) {
      return;
    }
    previous = id;
    blocks.push_back(std::move(block));
  }
  if (blocks.empty()) {
    return;
  }
  // Room for two batches: the one being added and the one that follows it. processObjects holds
  // its own reference, so a batch pushed off the list here stays alive while it is in use.
  if (context.m_prehashed.size() >= 2) {
    context.m_prehashed.pop_front();
  }
  // The blocks are moved in because the decoded response ends with this call while the hashing
  // goes on.
  context.m_prehashed.push_back(std::make_shared<PrehashedBlocks>(m_dispatcher, std::move(blocks)));
}

bool CryptoNoteProtocolHandler::followsKnownBlock(const crypto::Hash& previous,
                                                  const CryptoNoteConnectionContext& context) {
  for (const std::shared_ptr<PrehashedBlocks>& batch : context.m_prehashed) {
    auto found = batch->positions.find(previous);
    // In a batch of 128 the last block has position 127, and 127 + 1 equals the size. A match
    // further forward would be a branch off the middle of the batch and does not count.
    if (found != batch->positions.end() && found->second + 1 == batch->blocks.size()) {
      return true;
    }
  }
  return m_core.hasBlock(previous);
}

// Hands the entries to the core in chain order, for each block its transactions, then its
// proof-of-work hash, then the block itself. The caller holds m_blockProcessingMutex and has
// checked that each entry has as many transactions as its block lists.
int CryptoNoteProtocolHandler::processObjects(CryptoNoteConnectionContext& context,
                                              const std::vector<ParsedBlockEntry>& entries) {
  // The batch prepared as it arrived when it is this one; an older one is
  // stale. Otherwise the batch is hashed now. This one stays listed while it
  // is added, so that the next batch, arriving meanwhile, is seen to follow
  // it.
  std::shared_ptr<PrehashedBlocks> prehashed;
  while (!entries.empty() && !context.m_prehashed.empty() && !prehashed) {
    // Looks the id up anywhere in the batch, not just at its start, because the caller may have
    // dismissed leading blocks.
    if (context.m_prehashed.front()->positions.count(entries.front().id) != 0) {
      prehashed = context.m_prehashed.front();
    } else {
      context.m_prehashed.pop_front();
    }
  }
  // Takes the batch off the list on every way out, early returns and exceptions included. It
  // searches by pointer at that moment, since the list may have changed during a yield, and does
  // nothing if there is no batch or prepare has already pushed it off.
  struct Unlist {
    std::deque<std::shared_ptr<PrehashedBlocks>>& batches;
    const std::shared_ptr<PrehashedBlocks>& batch;
    ~Unlist() {
      auto found = batch ? std::find(batches.begin(), batches.end(), batch) : batches.end();
      if (found != batches.end()) batches.erase(found);
    }
  } unlist{context.m_prehashed, prehashed};
  std::unique_ptr<ProofOfWorkBatch> proofsOfWork;
  if (m_proofOfWorkMemo && !prehashed && !entries.empty()) {
    std::vector<const Block*> blocks;
    for (const ParsedBlockEntry& entry : entries) {
      // These pointers lead into entries, which must not change while the batch exists; it is
      // destroyed when this method returns.
      blocks.push_back(&entry.block);
    }
    proofsOfWork = std::make_unique<ProofOfWorkBatch>(m_dispatcher, std::move(blocks));
  }

  for (size_t index = 0; index < entries.size(); ++index) {
    const ParsedBlockEntry& entry = entries[index];
    // A stop also ends in a return of 0, with the remaining entries not added. The caller tests
    // the flag again before it asks for more.
    if (m_stopFlag.load()) {
      break;
    }
    // The block carries just the hashes of its transactions, so the transactions themselves must
    // reach the core before it does.
    for (size_t i = 0; i < entry.transactionBlobs.size(); ++i) {
      const BinaryArray& blob = entry.transactionBlobs[i];
      crypto::Hash id = crypto::fast_hash(blob.data(), blob.size());
      logger(DEBUG) << "transaction " << id << " came in processObjects";
      // Ties the blob to the block, at the same position, before the core sees it. A transaction
      // that is valid but belongs elsewhere, or is out of order, is refused.
      if (id != entry.block.tx_hashes[i]) {
        logger(DEBUG) << connectionPrefix(context)
                      << "transaction mismatch on NOTIFY_RESPONSE_GET_OBJECTS, \r\ntx_id = "
                      << common::podToHex(id) << ", dropping connection";
        dropConnection(context);
        return 1;
      }
      TxVerificationResult result;
      m_core.handleIncomingTransactionBlob(blob, result, true);
      if (result.verificationFailed) {
        logger(DEBUG) << connectionPrefix(context)
                      << "transaction verification failed on NOTIFY_RESPONSE_GET_OBJECTS, \r\ntx_id = "
                      << common::podToHex(id) << ", dropping connection; " << blobLogText(blob.data(), blob.size());
        // From the second transaction on, earlier ones of this block have already been handed to
        // the core.
        if (i != 0) {
          refuseBlockOfRefusedTransaction(entry.block);
        }
        dropConnection(context);
        return 1;
      }
    }

    crypto::Hash proofOfWork;
    // A prepared batch is searched by id, since entries may lack its leading blocks; a batch
    // hashed here was built from entries, so the index fits. The hash has to be in the memo before
    // handleIncomingBlock. If there is none, the core hashes the block itself.
    if (prehashed ? prehashed->find(entry.id, proofOfWork) : proofsOfWork && proofsOfWork->wait(index, proofOfWork)) {
      m_proofOfWorkMemo(entry.id, proofOfWork);
    }
    BlockVerificationResult result;
    m_core.handleIncomingBlock(entry.block, result, false, false);
    if (result.verificationFailed) {
      logger(DEBUG) << connectionPrefix(context) << "Block verification failed, dropping connection; "
                    << blobLogText(*entry.blob);
      dropConnection(context);
      return 1;
    }
    // The entries after this one build on it, so the rest of the batch could not join the chain
    // either.
    if (result.markedAsOrphaned) {
      logger(INFO) << connectionPrefix(context)
                   << "Block received at sync phase was marked as orphaned, dropping connection";
      dropConnection(context);
      return 1;
    }
    // The block came in by another way, which is no fault of the peer. Clearing the requested ids
    // also gives up a batch asked for ahead: its answer then finds the connection idle with
    // nothing requested and is ignored.
    if (result.alreadyExists) {
      logger(DEBUG) << connectionPrefix(context) << "Block already exists, switching to idle state";
      context.m_state = CryptoNoteConnectionContext::state_idle;
      context.m_needed_objects.clear();
      context.m_requested_objects.clear();
      return 1;
    }
    // Lets other work on the dispatcher's thread run between blocks, such as the arrival of the
    // next batch and its prepare.
    m_dispatcher.yield();
  }
  return 0;
}

}  // namespace cn
