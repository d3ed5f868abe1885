// The P2P options: defaults, explicit values, the address lists, and the
// values that make the configuration fail with a message naming them.
#include <gtest/gtest.h>

#include <boost/program_options.hpp>

#include "common/path_tools.h"
#include "common/string_tools.h"
#include "crypto/crypto.h"
#include "p2p/node_server_config.h"
#include "p2p/p2p_network.h"

using namespace cn;
namespace po = boost::program_options;

namespace {

// Feeds option strings through boost::program_options into NodeServerConfig::init and checks the
// outcome through the getters or errorMessage. parse builds a fresh option set on each call, so
// nothing carries over from one test to the next. The tests then cover an empty command line, a
// full one and a set of values that init must reject. Two tests skip parsing and pin the limits of
// a default NodeServerLimits and the network's constants, so changing one of those means changing
// its expectation here.
po::variables_map parse(const std::vector<std::string>& arguments) {
  po::options_description options;
  NodeServerConfig::initOptions(options);
  // The --data-dir argument used below must be registered before parsing, since boost throws on an
  // option it does not know.
  options.add_options()("data-dir", po::value<std::string>(), "");
  // parse_command_line skips the first element as the program name; without this entry the first
  // real argument would be lost.
  std::vector<const char*> argv = {"morvantisvd"};
  // The pointers borrow from arguments, which outlives the parse call.
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  po::variables_map values;
  po::store(po::parse_command_line(static_cast<int>(argv.size()), argv.data(), options), values);
  po::notify(values);
  return values;
}

}  // namespace

TEST(NodeServerConfig, DefaultsAreTheNetworksOwn) {
  NodeServerConfig config;
  ASSERT_TRUE(config.init(parse({})));
  EXPECT_EQ("0.0.0.0", config.getBindIp());
  EXPECT_EQ(42000, config.getBindPort());
  EXPECT_EQ(0, config.getExternalPort());
  EXPECT_FALSE(config.getAllowLocalIp());
  EXPECT_FALSE(config.getHideMyPort());
  EXPECT_FALSE(config.getUpnp());  // no discovery traffic unless asked for
  EXPECT_TRUE(config.getPeers().empty());
  EXPECT_EQ(common::getDefaultDataDirectory(), config.getConfigFolder());
  EXPECT_EQ("p2pstate.bin", config.getP2pStateFilename());
  EXPECT_EQ(P2P_STAT_TRUSTED_PUBLIC_KEY, common::podToHex(config.getStatTrustedKey()));
  // Set after init on purpose: the state file name must follow the flag even then, so that the two
  // networks do not share one file.
  config.setTestnet(true);
  EXPECT_EQ("testnet_p2pstate.bin", config.getP2pStateFilename());
}

TEST(NodeServerConfig, LimitsOfTheNodeServer) {
  NodeServerLimits limits;
  EXPECT_EQ(std::chrono::milliseconds(15000), limits.handshakeDeadline);  // 3 x the 5 s connect time-out
  EXPECT_EQ(std::chrono::milliseconds(120000), limits.writeTimeout);
  EXPECT_EQ(std::chrono::milliseconds(60000), limits.timedSyncInterval);
  EXPECT_EQ(5000u, limits.connectionTimeoutMs);
  // This limit is per connection and the unsentBytesLimit below covers all connections together:
  // four full queues of 64 MiB reach its 256 MiB.
  EXPECT_EQ(64u * 1024 * 1024, limits.writeQueueLimit);
  EXPECT_TRUE(limits.loopbackExemptFromAddressLimit);
  EXPECT_EQ(64u * 1024, P2P_SMALL_BODY_LIMIT);
  EXPECT_EQ(P2P_SMALL_BODY_LIMIT, P2P_PRE_HANDSHAKE_BODY_LIMIT);
  // A frame is cut for making no progress: under 4 KiB in 30 s, or, 10 s
  // after its body may come, under 16 KiB/s (a 1 Mbit/s link sends 128).
  EXPECT_EQ(std::chrono::milliseconds(30000), limits.frameStallWindow);
  EXPECT_EQ(4096u, limits.frameStallBytes);
  EXPECT_EQ(std::chrono::milliseconds(10000), limits.frameDeadlineFloor);
  EXPECT_EQ(16u * 1024, limits.frameFloorBytesPerSecond);
  EXPECT_EQ(128u * 1024 * 1024, limits.frameBytesLimit);
  EXPECT_EQ(8u, P2P_FRAME_SHARE_DIVISOR);
  EXPECT_EQ(4u * 1024 * 1024, limits.unsentPauseBytes);
  EXPECT_EQ(256u * 1024 * 1024, limits.unsentBytesLimit);
}

// Nodes refuse a handshake carrying another network id, so changing a single byte here would cut a
// node off from those with the old value.
TEST(NodeServerConfig, NetworkIdentityIsPinned) {
  EXPECT_EQ("9b4d0fd6569af44f7fc85a8d2a0484a5", common::toHex(P2P_NETWORK_ID.data, sizeof(P2P_NETWORK_ID.data)));
  crypto::PublicKey key;
  ASSERT_TRUE(common::podFromHex(P2P_STAT_TRUSTED_PUBLIC_KEY, key));
  // Decoding the hex only yields bytes; this also requires them to be a usable curve point.
  EXPECT_TRUE(crypto::is_valid_public_key(key));
}

TEST(NodeServerConfig, ExplicitValuesAndLists) {
  NodeServerConfig config;
  ASSERT_TRUE(config.init(parse({"--p2p-bind-ip=127.0.0.1", "--p2p-bind-port=1234", "--p2p-external-port=4321",
                                 "--allow-local-ip", "--add-peer=1.2.3.4:5", "--add-peer=6.7.8.9:10",
                                 "--add-priority-node=10.0.0.1:42000", "--add-exclusive-node=127.0.0.1:4000",
                                 "--seed-node=9.9.9.9:42000", "--hide-my-port", "--enable-upnp",
                                 "--data-dir=/tmp/qova-elsewhere"})))
      << config.errorMessage();
  EXPECT_EQ("127.0.0.1", config.getBindIp());
  EXPECT_EQ(1234, config.getBindPort());
  EXPECT_EQ(4321, config.getExternalPort());
  EXPECT_TRUE(config.getAllowLocalIp());
  EXPECT_TRUE(config.getHideMyPort());
  EXPECT_TRUE(config.getUpnp());
  EXPECT_EQ("/tmp/qova-elsewhere", config.getConfigFolder());

  std::vector<PeerlistEntry> peers = config.getPeers();
  // A repeated option adds to the list, and the entries keep the order of the command line.
  ASSERT_EQ(2u, peers.size());
  EXPECT_EQ("1.2.3.4:5", toString(peers[0].adr));
  // An address given by hand starts with last_seen 0, not the time of parsing.
  EXPECT_EQ(0u, peers[0].last_seen);
  EXPECT_NE(peers[0].id, peers[1].id);  // random ids
  ASSERT_EQ(1u, config.getPriorityNodes().size());
  EXPECT_EQ("10.0.0.1:42000", toString(config.getPriorityNodes()[0]));
  ASSERT_EQ(1u, config.getExclusiveNodes().size());
  EXPECT_EQ("127.0.0.1:4000", toString(config.getExclusiveNodes()[0]));
  ASSERT_EQ(1u, config.getSeedNodes().size());

  // A value set before is not overwritten by a default.
  NodeServerConfig preset;
  // init meets a config that already holds 999; with no port on the command line, the default
  // 42000 must not replace it.
  preset.setBindPort(999);
  ASSERT_TRUE(preset.init(parse({})));
  EXPECT_EQ(999, preset.getBindPort());
}

TEST(NodeServerConfig, BadValuesFailNamingTheValue) {
  struct Row {
    std::vector<std::string> arguments;
    const char* message;
  };
  // The rows cover octets above 255, a host name where a numeric address is needed, a missing
  // port, port 65536 (one past the 16-bit maximum), an address of three octets, and a key far
  // short of the 64 hex digits that 32 bytes take. Each message gives the option without its
  // dashes and the value in quotes.
  const Row rows[] = {
      {{"--add-peer=1.2.3.256:5"}, "Invalid value of option add-peer: \"1.2.3.256:5\""},
      {{"--add-priority-node=1.2.3.300:5"}, "Invalid value of option add-priority-node: \"1.2.3.300:5\""},
      {{"--seed-node=seed.example.org:42000"}, "Invalid value of option seed-node: \"seed.example.org:42000\""},
      {{"--add-exclusive-node=1.2.3.4"}, "Invalid value of option add-exclusive-node: \"1.2.3.4\""},
      {{"--add-peer=1.2.3.4:65536"}, "Invalid value of option add-peer: \"1.2.3.4:65536\""},
      {{"--p2p-bind-ip=localhost"}, "Invalid value of option p2p-bind-ip: \"localhost\""},
      {{"--p2p-bind-ip=1.2.3"}, "Invalid value of option p2p-bind-ip: \"1.2.3\""},
      {{"--p2p-stat-trusted-pub-key=abc"}, "Invalid value of option p2p-stat-trusted-pub-key: \"abc\""},
  };
  for (const Row& row : rows) {
    // A new config for each row keeps an earlier row's error message from satisfying a later
    // check.
    NodeServerConfig config;
    EXPECT_FALSE(config.init(parse(row.arguments))) << row.arguments[0];
    EXPECT_EQ(row.message, config.errorMessage());
  }

  // The trusted key is taken when it is a key.
  crypto::PublicKey key;
  crypto::SecretKey secret;
  // A freshly generated key is valid and differs from the built-in default, so the comparison
  // below shows that the option was really taken.
  crypto::generate_key_pair(key, secret);
  NodeServerConfig config;
  ASSERT_TRUE(config.init(parse({"--p2p-stat-trusted-pub-key=" + common::podToHex(key)})));
  EXPECT_EQ(key, config.getStatTrustedKey());
}
