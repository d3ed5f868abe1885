#include "daemon/rpc_adapters.h"

#include <algorithm>

#include "p2p/cryptonote_protocol_handler.h"
#include "p2p/node_server.h"

namespace cn {

uint32_t CoreRpcQueries::getCurrentBlockchainHeight() { return m_core.getCurrentBlockchainHeight(); }
uint64_t CoreRpcQueries::getDifficultyForNextBlock() { return m_core.getDifficultyForNextBlock(); }
uint64_t CoreRpcQueries::getTotalTransactions() { return m_core.getTotalTransactions(); }
uint64_t CoreRpcQueries::getPoolTransactionsCount() { return m_core.getPoolTransactionsCount(); }
uint64_t CoreRpcQueries::getAlternativeBlocksCount() { return m_core.getAlternativeBlocksCount(); }
uint64_t CoreRpcQueries::fullDepositAmount() { return m_core.fullDepositAmount(); }
uint64_t CoreRpcQueries::depositAmountAtHeight(uint32_t height) { return m_core.depositAmountAtHeight(height); }

std::vector<RpcPoolTransaction> CoreRpcQueries::getPoolTransactionDetails() {
  std::vector<RpcPoolTransaction> transactions;
  for (PoolTransactionRecord& record : m_core.getPoolTransactionDetails()) {
    RpcPoolTransaction transaction;
    transaction.id = record.id;
    transaction.transaction = std::move(record.tx);
    transaction.fee = record.fee;
    transaction.receiveTime = record.receiveTime;
    transactions.push_back(std::move(transaction));
  }
  return transactions;
}

bool CoreRpcQueries::isKeyImageSpent(const crypto::KeyImage& keyImage) { return m_core.isKeyImageSpent(keyImage); }

bool CoreRpcQueries::getBlockTemplate(Block& block, const AccountPublicAddress& minerAddress, uint64_t& difficulty,
                                      uint32_t& height, const BinaryArray& extraNonce) {
  return m_core.get_block_template(block, minerAddress, difficulty, height, extraNonce);
}

uint64_t NodeServerRpcQueries::getOutgoingConnectionsCount() { return m_nodeServer.get_outgoing_connections_count(); }
uint64_t NodeServerRpcQueries::getConnectionsCount() { return m_nodeServer.get_connections_count(); }

uint64_t NodeServerRpcQueries::getWhitePeerlistSize() {
  return m_nodeServer.get_peerlist_store().get_white_peers_count();
}

uint64_t NodeServerRpcQueries::getGrayPeerlistSize() { return m_nodeServer.get_peerlist_store().get_gray_peers_count(); }

std::vector<RpcPeerAddress> NodeServerRpcQueries::getWhitePeerlist() {
  std::vector<PeerlistEntry> gray;
  std::vector<PeerlistEntry> white;
  m_nodeServer.get_peerlist_store().get_full_lists(gray, white);
  std::stable_sort(white.begin(), white.end(),
                   [](const PeerlistEntry& a, const PeerlistEntry& b) { return a.last_seen > b.last_seen; });
  std::vector<RpcPeerAddress> peers;
  for (const PeerlistEntry& entry : white) peers.push_back({entry.adr.ip, entry.adr.port});
  return peers;
}

std::vector<std::string> NodeServerRpcQueries::getConnectionAddresses() { return m_protocol.get_connection_addresses(); }
uint32_t NodeServerRpcQueries::getObservedHeight() { return m_protocol.getObservedHeight(); }
bool NodeServerRpcQueries::isSynchronized() { return m_protocol.isSynchronized(); }

}  // namespace cn
