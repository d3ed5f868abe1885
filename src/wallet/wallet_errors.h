// The wallet engine's error codes. Every failure meant for the user travels as
// a std::error_code of WalletErrorCategory: thrown as std::system_error by a
// refused call, returned by the few calls that return a code, or carried by
// an observer notification. Codes compare equal only within this category, so
// wallet code 1 is not the node proxy's code 1. The category is stateless and
// safe on any thread.
#pragma once

#include <string>
#include <system_error>

namespace cn {
namespace error {

enum class WalletError : int {
  NotInitialized = 1,
  AlreadyInitialized = 2,
  WrongState = 3,
  WrongPassword = 4,
  InternalError = 5,
  MixinTooBig = 6,
  NoInputsToOptimize = 7,
  NotEnoughInputsToOptimize = 8,
  NoAddress = 9,
  ThresholdTooSmall = 10,
  InvalidAddress = 11,
  WrongIntegratedAddressLength = 12,
  TransactionTooBig = 13,
  InsufficientFunds = 14,
  WrongAddressPrefix = 15,
  SumOverflow = 16,
  EmptyDestination = 17,
  CancelImpossible = 18,
  // Has no text of its own: a send cut short by a shutdown reads "Unknown error".
  SendCancelled = 19,
  OperationCancelled = 20,
  TransferImpossible = 21,
  WrongVersion = 22,
  FeeTooSmall = 23,
  KeyGenerationFailed = 24,
  NotFound = 25,
  AddressExists = 26,
  TrackingMode = 27,
  WrongParameters = 28,
  ObjectNotFound = 29,
  WalletNotFound = 30,
  ChangeAddressRequired = 31,
  ChangeAddressNotFound = 32,
  DepositTermTooSmall = 33,
  DepositTermTooBig = 34,
  DepositAmountTooSmall = 35,
  DepositNotFound = 36,
  DepositLocked = 37,
  DestinationAddressRequired = 38,
  DestinationAddressNotFound = 39,
  DaemonNotSynchronized = 40,
};

class WalletErrorCategory : public std::error_category {
 public:
  static const WalletErrorCategory& instance();

  const char* name() const noexcept override;
  // The fixed English text of the code; "Unknown error" for 19 and for any
  // value outside 1..40.
  std::string message(int code) const override;

 private:
  WalletErrorCategory() = default;
};

std::error_code makeWalletErrorCode(WalletError code);
std::error_code makeWalletErrorCode(int code);
// Found by argument-dependent lookup, so a WalletError converts to an error code.
std::error_code make_error_code(WalletError code);

}  // namespace error
}  // namespace cn

namespace std {
template <>
struct is_error_code_enum<cn::error::WalletError> : true_type {};
}  // namespace std
