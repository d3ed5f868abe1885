// What the RPC server reads of the real node besides cn::ICore: the core's
// plain members, and the node server's and protocol handler's view of the
// network. Both are called on the dispatcher's thread.
#pragma once

#include "core/core.h"
#include "rpc/i_rpc_core.h"
#include "rpc/i_rpc_p2p.h"

namespace cn {

class CryptoNoteProtocolHandler;
class NodeServer;

class CoreRpcQueries : public IRpcCore {
 public:
  explicit CoreRpcQueries(core& node) : m_core(node) {}

  uint32_t getCurrentBlockchainHeight() override;
  uint64_t getDifficultyForNextBlock() override;
  uint64_t getTotalTransactions() override;
  uint64_t getPoolTransactionsCount() override;
  uint64_t getAlternativeBlocksCount() override;
  uint64_t fullDepositAmount() override;
  uint64_t depositAmountAtHeight(uint32_t height) override;
  std::vector<RpcPoolTransaction> getPoolTransactionDetails() override;
  bool isKeyImageSpent(const crypto::KeyImage& keyImage) override;
  bool getBlockTemplate(Block& block, const AccountPublicAddress& minerAddress, uint64_t& difficulty,
                        uint32_t& height, const BinaryArray& extraNonce) override;

 private:
  core& m_core;
};

class NodeServerRpcQueries : public IRpcP2p {
 public:
  NodeServerRpcQueries(NodeServer& nodeServer, CryptoNoteProtocolHandler& protocol)
      : m_nodeServer(nodeServer), m_protocol(protocol) {}

  uint64_t getOutgoingConnectionsCount() override;
  uint64_t getConnectionsCount() override;
  uint64_t getWhitePeerlistSize() override;
  uint64_t getGrayPeerlistSize() override;
  std::vector<RpcPeerAddress> getWhitePeerlist() override;
  std::vector<std::string> getConnectionAddresses() override;
  uint32_t getObservedHeight() override;
  bool isSynchronized() override;

 private:
  NodeServer& m_nodeServer;
  CryptoNoteProtocolHandler& m_protocol;
};

}  // namespace cn
