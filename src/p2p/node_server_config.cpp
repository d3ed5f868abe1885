/*
 * Turns parsed command-line and configuration values into the settings the P2P node runs on. The
 * constructor fills in the statistics key and data folder, setters may change fields after that,
 * and init then lays the options over them: scalar settings yield to a value already set unless
 * the option was given explicitly, while peer lists are appended to. Every rejected value goes
 * through fail, which records the message and yields the false that init returns. initOptions has
 * to run on the description before parsing, since init finds values by the same option names.
 */
#include "p2p/node_server_config.h"

#include <stdexcept>

#include "common/command_line.h"
#include "common/path_tools.h"
#include "common/string_tools.h"
#include "crypto/crypto.h"
#include "crypto/random.h"
#include "p2p/p2p_network.h"
#include "platform/ipv4_address.h"

namespace cn {

namespace po = boost::program_options;

namespace {

// The last initializer, where there is one, is the option's default. init looks values up through
// the name member of these same objects, so a renamed option stays consistent between registering
// and reading.
const common::OptionDescriptor<std::string> arg_p2p_bind_ip = {"p2p-bind-ip", "Interface for p2p network protocol",
                                                               P2P_DEFAULT_BIND_IP};
const common::OptionDescriptor<uint16_t> arg_p2p_bind_port = {"p2p-bind-port", "Port for p2p network protocol",
                                                              P2P_DEFAULT_PORT};
const common::OptionDescriptor<uint16_t> arg_p2p_external_port = {
    "p2p-external-port", "External port for p2p network protocol (if port forwarding used with NAT)", 0};
const common::OptionDescriptor<bool> arg_p2p_allow_local_ip = {
    "allow-local-ip", "Allow local ip add to peer list, mostly in debug purposes"};
const common::OptionDescriptor<std::vector<std::string>> arg_p2p_add_peer = {"add-peer",
                                                                             "Manually add peer to local peerlist"};
const common::OptionDescriptor<std::vector<std::string>> arg_p2p_add_priority_node = {
    "add-priority-node", "Specify list of peers to connect to and attempt to keep the connection open"};
const common::OptionDescriptor<std::vector<std::string>> arg_p2p_add_exclusive_node = {
    "add-exclusive-node",
    "Specify list of peers to connect to only. If this option is given the options add-priority-node and "
    "seed-node are ignored"};
const common::OptionDescriptor<std::vector<std::string>> arg_p2p_seed_node = {
    "seed-node", "Connect to a node to retrieve peer addresses, and disconnect"};
const common::OptionDescriptor<bool> arg_p2p_hide_my_port = {"hide-my-port",
                                                             "Do not announce yourself as peerlist candidate"};
const common::OptionDescriptor<bool> arg_p2p_enable_upnp = {
    "enable-upnp", "Map the p2p port on the local router through UPnP (sends discovery packets on the local network)"};
const common::OptionDescriptor<std::string> arg_p2p_stat_trusted_key = {
    "p2p-stat-trusted-pub-key", "Public key (hex) that signed statistics requests of peers must be signed with",
    P2P_STAT_TRUSTED_PUBLIC_KEY};

// Not among the options initOptions registers. If nobody else registers it, the lookup finds
// nothing and the folder keeps its present value.
constexpr char DATA_DIR_OPTION[] = "data-dir";

// Taken when given explicitly, or over a field still at its initial value.
template <typename T>
void takeOption(const po::variables_map& values, const char* name, T& field, const T& initial) {
  // Example with the external port, initial value 0: after setExternalPort(5000), a defaulted
  // option leaves 5000 in place, while an explicit 6000 replaces it. If the field is still 0, the
  // default is taken.
  auto found = values.find(name);
  if (found == values.end() || found->second.empty()) {
    return;
  }
  if (!found->second.defaulted() || field == initial) {
    field = found->second.as<T>();
  }
}

// An option that is absent gives an empty list, so the callers' loops simply do not run.
std::vector<std::string> listOption(const po::variables_map& values, const char* name) {
  auto found = values.find(name);
  if (found == values.end() || found->second.empty()) {
    return {};
  }
  return found->second.as<std::vector<std::string>>();
}

bool parseAddress(const std::string& text, NetworkAddress& address) {
  return common::parseIpAndPort(text, address.ip, address.port);
}

crypto::PublicKey defaultTrustedKey() {
  crypto::PublicKey key;
  // A malformed built-in constant is a programming error rather than bad user input, so it throws
  // out of the constructor instead of going through fail.
  if (!common::podFromHex(P2P_STAT_TRUSTED_PUBLIC_KEY, key)) {
    throw std::logic_error("the built-in statistics key is not 64 hex digits");
  }
  return key;
}

}  // namespace

NodeServerConfig::NodeServerConfig()
    : m_statTrustedKey(defaultTrustedKey()), m_configFolder(common::getDefaultDataDirectory()) {}

void NodeServerConfig::initOptions(po::options_description& options) {
  common::addOption(options, arg_p2p_bind_ip);
  common::addOption(options, arg_p2p_bind_port);
  common::addOption(options, arg_p2p_external_port);
  common::addOption(options, arg_p2p_allow_local_ip);
  common::addOption(options, arg_p2p_add_peer);
  common::addOption(options, arg_p2p_add_priority_node);
  common::addOption(options, arg_p2p_add_exclusive_node);
  common::addOption(options, arg_p2p_seed_node);
  common::addOption(options, arg_p2p_hide_my_port);
  common::addOption(options, arg_p2p_enable_upnp);
  common::addOption(options, arg_p2p_stat_trusted_key);
}

// Returns false so that a caller can record the message and leave with one return statement. The
// value is user text and is escaped before it enters the message.
bool NodeServerConfig::fail(const std::string& option, const std::string& value) {
  m_error = "Invalid value of option " + option + ": \"" + common::escapeForLog(value) + "\"";
  return false;
}

// Stops at the first bad entry. Those parsed before it stay in the list, so the list is complete
// only when this returns true.
bool NodeServerConfig::parsePeerList(const po::variables_map& values, const char* option,
                                     std::vector<NetworkAddress>& list) {
  for (const std::string& text : listOption(values, option)) {
    NetworkAddress address;
    if (!parseAddress(text, address)) {
      return fail(option, text);
    }
    list.push_back(address);
  }
  return true;
}

bool NodeServerConfig::init(const po::variables_map& values) {
  m_error.clear();
  takeOption(values, arg_p2p_bind_ip.name.c_str(), m_bindIp, std::string());
  // The template argument is spelled out because the literal 0 is an int, and deducing T from both
  // it and the uint16_t field would conflict.
  takeOption<uint16_t>(values, arg_p2p_bind_port.name.c_str(), m_bindPort, 0);
  takeOption<uint16_t>(values, arg_p2p_external_port.name.c_str(), m_externalPort, 0);
  takeOption(values, arg_p2p_allow_local_ip.name.c_str(), m_allowLocalIp, false);
  takeOption(values, DATA_DIR_OPTION, m_configFolder, common::getDefaultDataDirectory());
  m_p2pStateFilename = P2P_STATE_FILENAME;

  if (!m_bindIp.empty()) {
    try {
      // Built only to see whether the text parses; the object is dropped and the setting stays a
      // string. A blank setting skips the check.
      platform_system::Ipv4Address address(m_bindIp);
      (void)address;
    } catch (const std::runtime_error&) {
      return fail(arg_p2p_bind_ip.name, m_bindIp);
    }
  }

  for (const std::string& text : listOption(values, arg_p2p_add_peer.name.c_str())) {
    PeerlistEntry entry;
    if (!parseAddress(text, entry.adr)) {
      return fail(arg_p2p_add_peer.name, text);
    }
    {
      // The peer's real id is unknown until it is contacted, so a random one stands in. The
      // generator is shared and must be locked while it is used.
      std::lock_guard<std::mutex> lock(crypto::random_lock);
      crypto::fill_random_bytes(sizeof(entry.id), &entry.id);
    }
    // Zero stands for a peer that has not been seen yet.
    entry.last_seen = 0;
    m_peers.push_back(entry);
  }

  if (!parsePeerList(values, arg_p2p_add_exclusive_node.name.c_str(), m_exclusiveNodes) ||
      !parsePeerList(values, arg_p2p_add_priority_node.name.c_str(), m_priorityNodes) ||
      !parsePeerList(values, arg_p2p_seed_node.name.c_str(), m_seedNodes)) {
    return false;
  }

  // The count is tested first because as<bool>() throws on a missing value. The flag is only ever
  // switched on here, so true from a setter survives an absent option.
  if (values.count(arg_p2p_hide_my_port.name) != 0 && values[arg_p2p_hide_my_port.name].as<bool>()) {
    m_hideMyPort = true;
  }
  if (values.count(arg_p2p_enable_upnp.name) != 0 && values[arg_p2p_enable_upnp.name].as<bool>()) {
    m_upnp = true;
  }

  auto key = values.find(arg_p2p_stat_trusted_key.name);
  if (key != values.end() && !key->second.empty()) {
    const std::string& text = key->second.as<std::string>();
    crypto::PublicKey parsed;
    // Hex that decodes to 32 bytes need not be a usable key, hence the second test. The member
    // changes only after both pass, so a rejected value leaves the earlier key in place.
    if (!common::podFromHex(text, parsed) || !crypto::is_valid_public_key(parsed)) {
      return fail(arg_p2p_stat_trusted_key.name, text);
    }
    m_statTrustedKey = parsed;
  }
  return true;
}

std::string NodeServerConfig::getP2pStateFilename() const {
  // Before init has run the member is empty, and the standard file name is used.
  std::string name = m_p2pStateFilename.empty() ? std::string(P2P_STATE_FILENAME) : m_p2pStateFilename;
  return m_testnet ? "testnet_" + name : name;
}

}  // namespace cn
