// The known pool ids a wallet's pool query lists: all while they fit, else a
// share in turn, and half as many after a query refused for its size.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "node_client/node_errors.h"
#include "node_client/pool_query_ids.h"

namespace {

using cn::PoolQueryIds;
using cn::RPC_MAX_KNOWN_POOL_TRANSACTIONS;

std::vector<crypto::Hash> ids(uint32_t count) {
  std::vector<crypto::Hash> made;
  for (uint32_t i = count; i-- > 0;) {
    crypto::Hash id{};
    std::memcpy(id.data, &i, sizeof(i));
    made.push_back(id);
  }
  return made;
}

TEST(PoolQueryIds, EveryKnownIdHasItsTurnAndARefusedQueryIsFollowedByASmallerOne) {
  using cn::error::NodeError;
  const std::error_code refused = NodeError::RequestTooLarge;
  PoolQueryIds chooser;
  const std::vector<crypto::Hash> few = ids(10);
  EXPECT_EQ(few, chooser.choose(few));  // all of them, as they were

  // More than the cap: shares of the cap that together go round all.
  const std::vector<crypto::Hash> known = ids(RPC_MAX_KNOWN_POOL_TRANSACTIONS + 10);
  std::set<crypto::Hash> listed;
  for (int query = 0; query < 2; ++query) {
    const std::vector<crypto::Hash> share = chooser.choose(known);
    EXPECT_EQ(RPC_MAX_KNOWN_POOL_TRANSACTIONS, share.size());
    EXPECT_EQ(share.size(), std::set<crypto::Hash>(share.begin(), share.end()).size());
    listed.insert(share.begin(), share.end());
    chooser.answered();
  }
  EXPECT_EQ(known.size(), listed.size());

  // Failures that say nothing of the size leave the share.
  for (std::error_code other : {std::error_code(NodeError::ConnectError), std::error_code(NodeError::NetworkError),
                                std::error_code(NodeError::OtherNetwork), std::error_code(NodeError::NodeBusy),
                                std::make_error_code(std::errc::timed_out)}) {
    chooser.choose(known);
    chooser.failed(other);
    EXPECT_EQ(RPC_MAX_KNOWN_POOL_TRANSACTIONS, chooser.choose(known).size()) << other.message();
  }

  // A refusal for its size halves what the next query lists (of what the
  // refused one listed); answers double it again, up to the cap.
  std::vector<size_t> sizes;
  chooser.choose(known);
  for (int i = 0; i < 3; ++i) {
    chooser.failed(refused);
    sizes.push_back(chooser.choose(known).size());
  }
  sizes.push_back(chooser.choose(few).size());
  chooser.failed(refused);
  sizes.push_back(chooser.choose(few).size());
  chooser.failed(refused);
  chooser.failed(refused);
  chooser.failed(refused);
  sizes.push_back(chooser.choose(few).size());
  for (int i = 0; i < 20; ++i) chooser.answered();
  sizes.push_back(chooser.choose(known).size());
  const size_t cap = RPC_MAX_KNOWN_POOL_TRANSACTIONS;
  EXPECT_EQ((std::vector<size_t>{cap / 2, cap / 4, cap / 8, 10, 5, 2, cap}), sizes);
}

}  // namespace
