// The claim on a wallet file: one process at a time, under every name of the
// file, and a claim that ends before its wallet was open or made removes the
// lock file only when it made that file itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_files.h"
#include "wallet/wallet_file_lock.h"

namespace {

using console_test::TempFolder;
using cn::WalletFileClaim;

TEST(WalletFileClaim, ALockFileMadeForAWalletNeverOpenedGoesAndNoOtherDoes) {
  TempFolder folder;
  const std::string name = folder.path("w");
  std::string message;
  {
    WalletFileClaim claim;
    ASSERT_TRUE(claim.claim(name, message)) << message;
    EXPECT_TRUE(claim.claim(name + ".wallet", message)) << "held already, under another name of the file";
    EXPECT_EQ(folder.names(), std::vector<std::string>{"w.wallet.lock"});
    // Refused under every name, and the refusal leaves the holder's file.
    for (const std::string& other : {name, name + ".wallet", name + ".keys"}) {
      WalletFileClaim second;
      EXPECT_FALSE(second.claim(other, message)) << other;
      EXPECT_EQ(name + ".wallet is open in another process", message);
    }
    EXPECT_TRUE(folder.exists("w.wallet.lock"));
  }
  EXPECT_EQ(folder.names(), std::vector<std::string>{}) << "made here, never kept";

  {
    WalletFileClaim claim;
    ASSERT_TRUE(claim.claim(name, message));
    claim.keep();
  }
  EXPECT_EQ(folder.names(), std::vector<std::string>{"w.wallet.lock"}) << "kept once the wallet was made";
  {
    WalletFileClaim claim;
    ASSERT_TRUE(claim.claim(name, message));
  }
  EXPECT_EQ(folder.names(), std::vector<std::string>{"w.wallet.lock"}) << "found there, so not this claim's own";

  // A claim moved to another file lets the first go as it would at its end.
  WalletFileClaim claim;
  ASSERT_TRUE(claim.claim(folder.path("a"), message));
  ASSERT_TRUE(claim.claim(name, message));
  EXPECT_EQ(folder.names(), std::vector<std::string>{"w.wallet.lock"});
}

}  // namespace
