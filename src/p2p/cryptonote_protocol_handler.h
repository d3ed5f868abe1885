// The block and transaction protocol on top of the node server: it keeps
// each connection's synchronisation state in the connection's context,
// relays blocks and transactions, pulls a missing chain from a peer, and
// answers the RPC server and the console.
//
// Threads: the node server calls every handler, the sync-data operations,
// onConnectionClosed and onIdle on its dispatcher's thread. relay_block and
// relay_transactions may be called from any thread: they only encode and
// hand the body to IP2pEndpoint::relay_from_other_thread. The query
// operations (ICryptoNoteProtocolQuery) may be called from any thread.
//
// A peer that breaks the protocol or sends data that fails verification has
// its connection put in state_shutdown; the node server then closes it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/observer_list.h"
#include "core/i_core.h"
#include "core/i_cryptonote_protocol.h"
#include "currency/currency.h"
#include "logging/logger_ref.h"
#include "p2p/cryptonote_connection_context.h"
#include "p2p/i_cryptonote_protocol_query.h"
#include "p2p/i_p2p_endpoint.h"
#include "p2p/levin_protocol.h"
#include "p2p/p2p_protocol_definitions.h"
#include "platform/dispatcher.h"
#include "protocol/p2p_messages.h"

namespace cn {

// Most block ids this node asks for in one objects request.
constexpr size_t SYNC_BLOCKS_PER_REQUEST = 128;
// Most block ids, and separately transaction ids, served in one request.
constexpr size_t GET_OBJECTS_MAX_COUNT = 1000;
// Most block ids returned in one chain answer, and accepted in one.
constexpr size_t CHAIN_ENTRY_MAX_IDS = 10000;
// Most pool transaction ids this node lists in one pool request; a pool
// larger than that gets some of its own transactions back.
constexpr size_t POOL_REQUEST_MAX_IDS = 16384;
// Pool requests from one source address are answered at most once in this
// time, whatever connections they come on; the others are ignored (each
// answer may hold the whole pool, and a connection costs a handshake).
constexpr std::chrono::seconds POOL_ANSWER_INTERVAL{60};
// Room a document takes beyond the values it carries: keys, type codes,
// lengths.
constexpr uint64_t NOTIFICATION_OVERHEAD = 4096;

class CryptoNoteProtocolHandler : public i_cryptonote_protocol, public ICryptoNoteProtocolQuery {
 public:
  // A null endpoint stands for "no node server yet": relays go nowhere.
  CryptoNoteProtocolHandler(const Currency& currency, platform_system::Dispatcher& dispatcher, ICore& core,
                            IP2pEndpoint* endpoint, logging::ILogger& log);

  void set_p2p_endpoint(IP2pEndpoint* endpoint);
  // Where the proof-of-work hashes of a batch from a peer go, hashed on
  // several threads before the blocks are handed in one by one (the node
  // core's chain keeps them in its memo). Without one, the core hashes each
  // block itself. Before the node server runs.
  using ProofOfWorkMemo = std::function<void(const crypto::Hash& blockId, const crypto::Hash& proofOfWork)>;
  void setProofOfWorkMemo(ProofOfWorkMemo memo) { m_proofOfWorkMemo = std::move(memo); }
  // The clock that spaces pool answers (tests move it on).
  using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
  void setSteadyClock(SteadyClock clock) { m_steadyNow = std::move(clock); }
  // From the node server's stop: block processing stops between blocks and
  // no further objects are requested.
  void stop();

  // Notifications 2001 to 2008: decodes the body (throwing "Failed to
  // load_from_binary in command <n>" when it does not decode) and runs its
  // handler; any other command leaves handled false.
  int handle_command(bool isNotify, uint32_t command, const BinaryArray& in, BinaryArray& out,
                     CryptoNoteConnectionContext& context, bool& handled);
  // The largest body a notification can legitimately carry, asked once per
  // frame header: blocks and transactions by the block size limit, an
  // objects response by the blocks of a request this node made (it uses up
  // that request's allowance; without one it is small), id lists by their
  // caps. 0 for a command that is not a notification.
  uint64_t takeBodyLimit(uint32_t command, CryptoNoteConnectionContext& context);
  // Called by the node server for each frame as it arrives, while the frames
  // before it may still be handled: a batch of blocks this connection asked
  // for starts to be hashed at once, overlapping the batch being added.
  void prepare(uint32_t command, const BinaryArray& body, CryptoNoteConnectionContext& context);
  // isInitial for a handshake (either direction), false for timed syncs.
  bool process_payload_sync_data(const CoreSyncData& syncData, CryptoNoteConnectionContext& context,
                                 bool isInitial);
  bool fillSyncData(CoreSyncData& syncData);
  bool startSynchronization(CryptoNoteConnectionContext& context);
  void onConnectionClosed(CryptoNoteConnectionContext& context);
  void requestPoolSync(CryptoNoteConnectionContext& context);
  bool getCoreStatInfo(CoreStatInfo& info);
  bool onIdle();
  ICore& getCore() { return m_core; }

  // i_cryptonote_protocol, any thread.
  void relay_block(NOTIFY_NEW_BLOCK::request& arg) override;
  void relay_transactions(NOTIFY_NEW_TRANSACTIONS::request& arg) override;

  // ICryptoNoteProtocolQuery, any thread.
  bool addObserver(IProtocolObserver* observer) override;
  bool removeObserver(IProtocolObserver* observer) override;
  uint32_t getObservedHeight() const override;
  size_t getPeerCount() const override;
  bool isSynchronized() const override;

  // The connection table; dispatcher thread only (the console hands the call
  // over with Dispatcher::remoteSpawn).
  void print_connections();
  std::vector<std::string> get_connection_addresses();

 private:
  int handleNewBlock(NOTIFY_NEW_BLOCK::request& request, CryptoNoteConnectionContext& context);
  int handleNewTransactions(NOTIFY_NEW_TRANSACTIONS::request& request, CryptoNoteConnectionContext& context);
  int handleRequestGetObjects(NOTIFY_REQUEST_GET_OBJECTS::request& request, CryptoNoteConnectionContext& context);
  int handleResponseGetObjects(NOTIFY_RESPONSE_GET_OBJECTS::request& request,
                               CryptoNoteConnectionContext& context);
  int handleRequestChain(NOTIFY_REQUEST_CHAIN::request& request, CryptoNoteConnectionContext& context);
  int handleResponseChainEntry(NOTIFY_RESPONSE_CHAIN_ENTRY::request& request,
                               CryptoNoteConnectionContext& context);
  int handleRequestTxPool(NOTIFY_REQUEST_TX_POOL::request& request, CryptoNoteConnectionContext& context);
  // True, and the answer counted, when the address may be answered a pool
  // request now.
  bool poolAnswerDue(uint32_t address);

  struct ParsedBlockEntry {
    Block block;
    crypto::Hash id{};
    std::vector<BinaryArray> transactionBlobs;
    const std::string* blob = nullptr;  // as received, for the log
  };

  bool request_missing_blocks(CryptoNoteConnectionContext& context, bool checkHavingBlocks);
  void requestChain(CryptoNoteConnectionContext& context);
  // 0 when every entry was added; 1 when it stopped at one (the context's
  // state says why).
  int processObjects(CryptoNoteConnectionContext& context, const std::vector<ParsedBlockEntry>& entries);
  // The id is a block the core holds, or the last of a batch this connection
  // has being hashed or added.
  bool followsKnownBlock(const crypto::Hash& previous, const CryptoNoteConnectionContext& context);
  bool markSynchronized();
  void noteRemoteHeight(uint32_t height, CryptoNoteConnectionContext& context);
  // Under m_observedHeightLock; true when the observed height changed.
  bool recomputeObservedHeight(const CryptoNoteConnectionContext& context);
  void observedHeightUpdated(uint32_t height);
  uint32_t localTopHeight();
  // The most a block with its transactions can take in a document, at any
  // height a peer can bring this node to before it asks again.
  uint64_t blockBodyLimit();
  void dropConnection(CryptoNoteConnectionContext& context);
  // After the core refused one of the block's transactions.
  void refuseBlockOfRefusedTransaction(const Block& block);

  // Sends the request of notification N to this connection only.
  template <typename N>
  bool notifyPeer(CryptoNoteConnectionContext& context, const typename N::request& request) {
    return endpoint().notify_peer(N::ID, LevinChannel::encode(request), context.m_connection_uuid);
  }
  IP2pEndpoint& endpoint() { return *m_endpoint.load(); }

  logging::LoggerHandle logger;
  platform_system::Dispatcher& m_dispatcher;
  ICore& m_core;
  const Currency& m_currency;
  p2p_endpoint_stub m_stub;
  std::atomic<IP2pEndpoint*> m_endpoint;
  std::atomic<bool> m_synchronizedFlag{false};
  std::atomic<bool> m_stopFlag{false};
  std::recursive_mutex m_blockProcessingMutex;
  mutable std::mutex m_observedHeightLock;
  uint32_t m_maxObservedHeight = 0;
  std::atomic<size_t> m_syncedPeerCount{0};
  ObserverList<IProtocolObserver> m_observerList;
  ProofOfWorkMemo m_proofOfWorkMemo;
  SteadyClock m_steadyNow = [] { return std::chrono::steady_clock::now(); };
  // When each source address was last answered a pool request; dispatcher
  // thread only. Entries past the interval are swept as the map grows.
  std::unordered_map<uint32_t, std::chrono::steady_clock::time_point> m_poolAnswers;
  size_t m_poolAnswersSweepAt = 64;
};

}  // namespace cn
