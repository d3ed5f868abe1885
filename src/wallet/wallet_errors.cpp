/*
 * Gives the wallet's error numbers their text and wraps them as std::error_code. The make
 * functions all attach the one category object from instance(), because the standard library
 * compares categories by address; message() turns the number back into text when a caller asks for
 * it.
 */
#include "wallet/wallet_errors.h"

namespace cn {
namespace error {

// The local static is built on the first call, and the language guarantees that concurrent first
// calls still build it once. A second object would be a different category, and its codes would
// compare unequal to these.
const WalletErrorCategory& WalletErrorCategory::instance() {
  static const WalletErrorCategory category;
  return category;
}

// Streaming a std::error_code prints this name, a colon and the number, as in
// "WalletErrorCategory:4" for a wrong password.
const char* WalletErrorCategory::name() const noexcept { return "WalletErrorCategory"; }

// The enum has int as its fixed underlying type, so casting any int is well defined; 0 or 99 match
// no case and reach the last return. Without a default label, compilers can warn about an
// enumerator that has no case.
std::string WalletErrorCategory::message(int code) const {
  switch (static_cast<WalletError>(code)) {
    case WalletError::NotInitialized: return "Object was not initialized";
    case WalletError::AlreadyInitialized: return "The object is already initialized";
    case WalletError::WrongState: return "The wallet is in wrong state (maybe loading or saving), try again later";
    case WalletError::WrongPassword: return "The password is wrong";
    case WalletError::InternalError: return "Internal error occurred";
    case WalletError::MixinTooBig: return "MixIn count is too big";
    case WalletError::NoInputsToOptimize: return "There are no inputs to optimize";
    // The misspelling is part of the text users and scripts have seen.
    case WalletError::NotEnoughInputsToOptimize: return "Not enough inputs to optimizne, minimum 12";
    case WalletError::NoAddress: return "You should have at least one address";
    // The numbers in these texts are plain literals; a changed limit needs its text edited by
    // hand.
    case WalletError::ThresholdTooSmall: return "Threshold must be greater than 10";
    case WalletError::InvalidAddress: return "Invalid address";
    case WalletError::WrongIntegratedAddressLength: return "Integrated address should be 187 characters";
    case WalletError::TransactionTooBig: return "Transaction size is too big, please optimize your wallet.";
    case WalletError::InsufficientFunds: return "Insufficient funds";
    case WalletError::WrongAddressPrefix: return "Address has incorrect prefix";
    case WalletError::SumOverflow: return "Sum overflow";
    case WalletError::EmptyDestination: return "The destination is empty";
    case WalletError::CancelImpossible: return "Impossible to cancel transaction";
    // Leaves the switch for the shared fallback text, while still being listed as a case.
    case WalletError::SendCancelled: break;
    case WalletError::OperationCancelled: return "The operation you've requested has been cancelled";
    case WalletError::TransferImpossible: return "Transaction transfer impossible";
    case WalletError::WrongVersion: return "Wrong version";
    case WalletError::FeeTooSmall: return "Transaction fee is too small";
    case WalletError::KeyGenerationFailed: return "Cannot generate new key";
    case WalletError::NotFound: return "Not found";
    case WalletError::AddressExists: return "Address already exists";
    case WalletError::TrackingMode: return "The wallet is in tracking mode";
    case WalletError::WrongParameters: return "Wrong parameters passed";
    case WalletError::ObjectNotFound: return "Object not found";
    case WalletError::WalletNotFound: return "Requested wallet not found";
    case WalletError::ChangeAddressRequired: return "Change address required";
    case WalletError::ChangeAddressNotFound: return "Change address not found";
    case WalletError::DepositTermTooSmall: return "Deposit term is too small";
    case WalletError::DepositTermTooBig: return "Deposit term is too big";
    case WalletError::DepositAmountTooSmall: return "Deposit amount is too small";
    case WalletError::DepositNotFound: return "Deposit not found";
    case WalletError::DepositLocked: return "Deposit is locked";
    case WalletError::DestinationAddressRequired: return "Destination address required";
    case WalletError::DestinationAddressNotFound: return "Destination address not found";
    case WalletError::DaemonNotSynchronized: return "Daemon is not synchronized";
  }
  return "Unknown error";
}

std::error_code makeWalletErrorCode(WalletError code) {
  return std::error_code(static_cast<int>(code), WalletErrorCategory::instance());
}

// Takes the number unchecked. A 0 makes a code that tests false, which means no error even in this
// category.
std::error_code makeWalletErrorCode(int code) { return std::error_code(code, WalletErrorCategory::instance()); }

std::error_code make_error_code(WalletError code) { return makeWalletErrorCode(code); }

}  // namespace error
}  // namespace cn
