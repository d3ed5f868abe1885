// The wallet error category: its fixed texts, the values without a text, and
// that its codes equal only codes of the same category.
#include <gtest/gtest.h>

#include <system_error>
#include <type_traits>

#include "node_client/node_errors.h"
#include "wallet/i_wallet_legacy.h"
#include "wallet/wallet_errors.h"

namespace {

// The interface header stands on its own.
static_assert(std::is_abstract<cn::IWalletLegacy>::value, "the engine interface is abstract");

using cn::error::WalletError;
using cn::error::makeWalletErrorCode;

// Asks for messages by plain number, so that values without a text can be tried too: zero, a
// negative one, 19 in the gap between 18 and 20, and 41. The texts are compared letter for letter,
// so a changed message has to be changed here as well.
TEST(WalletErrors, MessagesAndUnknownValues) {
  const struct {
    int value;
    const char* text;
  } cases[] = {
      {1, "Object was not initialized"},
      {3, "The wallet is in wrong state (maybe loading or saving), try again later"},
      {4, "The password is wrong"},
      {8, "Not enough inputs to optimizne, minimum 12"},
      {13, "Transaction size is too big, please optimize your wallet."},
      {18, "Impossible to cancel transaction"},
      {20, "The operation you've requested has been cancelled"},
      {40, "Daemon is not synchronized"},
      {0, "Unknown error"},
      {19, "Unknown error"},
      {41, "Unknown error"},
      {-1, "Unknown error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, makeWalletErrorCode(c.value).message()) << c.value;
  }
  EXPECT_STREQ("WalletErrorCategory", cn::error::WalletErrorCategory::instance().name());
}

TEST(WalletErrors, CodesCompareWithinTheirCategoryOnly) {
  const std::error_code wallet = makeWalletErrorCode(WalletError::NotInitialized);
  // The two enumerators share a name, yet an error_code compares its category along with its
  // value.
  const std::error_code node = cn::error::make_error_code(cn::error::NodeError::NotInitialized);
  EXPECT_NE(wallet, node);
  // The same value, 1, under another category is still a different code.
  EXPECT_NE(wallet, std::error_code(1, std::generic_category()));
  EXPECT_EQ(wallet, WalletError::NotInitialized);
  EXPECT_EQ(makeWalletErrorCode(1), wallet);

  // Built from the code alone, with no text of its own, so what() is expected to be just the
  // category's message.
  const std::system_error thrown(makeWalletErrorCode(WalletError::InsufficientFunds));
  EXPECT_STREQ("Insufficient funds", thrown.what());
}

}  // namespace
