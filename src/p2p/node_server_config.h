// The P2P settings of the daemon's command line and configuration file,
// handed to NodeServer::init. initOptions registers the options; init reads
// the parsed values and returns false, with errorMessage() naming the
// option and its value, for any value the node could not use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

#include "crypto/types.h"
#include "p2p/p2p_protocol_types.h"

namespace cn {

class NodeServerConfig {
 public:
  NodeServerConfig();

  static void initOptions(boost::program_options::options_description& options);
  bool init(const boost::program_options::variables_map& values);
  void setTestnet(bool testnet) { m_testnet = testnet; }
  // Why the last init returned false.
  const std::string& errorMessage() const { return m_error; }

  std::string getBindIp() const { return m_bindIp; }
  uint16_t getBindPort() const { return m_bindPort; }
  uint16_t getExternalPort() const { return m_externalPort; }
  bool getAllowLocalIp() const { return m_allowLocalIp; }
  std::vector<PeerlistEntry> getPeers() const { return m_peers; }
  std::vector<NetworkAddress> getPriorityNodes() const { return m_priorityNodes; }
  std::vector<NetworkAddress> getExclusiveNodes() const { return m_exclusiveNodes; }
  std::vector<NetworkAddress> getSeedNodes() const { return m_seedNodes; }
  bool getHideMyPort() const { return m_hideMyPort; }
  bool getUpnp() const { return m_upnp; }
  const crypto::PublicKey& getStatTrustedKey() const { return m_statTrustedKey; }
  std::string getConfigFolder() const { return m_configFolder; }
  // "testnet_" + the file name in testnet.
  std::string getP2pStateFilename() const;
  bool getTestnet() const { return m_testnet; }

  // For callers that build a configuration without options (tests, tools).
  void setBindIp(const std::string& ip) { m_bindIp = ip; }
  void setBindPort(uint16_t port) { m_bindPort = port; }
  void setExternalPort(uint16_t port) { m_externalPort = port; }
  void setAllowLocalIp(bool allow) { m_allowLocalIp = allow; }
  void setPeers(const std::vector<PeerlistEntry>& peers) { m_peers = peers; }
  void setPriorityNodes(const std::vector<NetworkAddress>& nodes) { m_priorityNodes = nodes; }
  void setExclusiveNodes(const std::vector<NetworkAddress>& nodes) { m_exclusiveNodes = nodes; }
  void setSeedNodes(const std::vector<NetworkAddress>& nodes) { m_seedNodes = nodes; }
  void setHideMyPort(bool hide) { m_hideMyPort = hide; }
  void setUpnp(bool upnp) { m_upnp = upnp; }
  void setStatTrustedKey(const crypto::PublicKey& key) { m_statTrustedKey = key; }
  void setConfigFolder(const std::string& folder) { m_configFolder = folder; }

 private:
  bool parsePeerList(const boost::program_options::variables_map& values, const char* option,
                     std::vector<NetworkAddress>& list);
  bool fail(const std::string& option, const std::string& value);

  std::string m_bindIp;
  uint16_t m_bindPort = 0;
  uint16_t m_externalPort = 0;
  bool m_allowLocalIp = false;
  std::vector<PeerlistEntry> m_peers;
  std::vector<NetworkAddress> m_priorityNodes;
  std::vector<NetworkAddress> m_exclusiveNodes;
  std::vector<NetworkAddress> m_seedNodes;
  bool m_hideMyPort = false;
  bool m_upnp = false;
  crypto::PublicKey m_statTrustedKey{};
  std::string m_configFolder;
  std::string m_p2pStateFilename;
  bool m_testnet = false;
  std::string m_error;
};

}  // namespace cn
