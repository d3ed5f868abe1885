// Opening a wallet by the name the user gave: the wallet file, a bare file
// of that name, or an old keys file that is converted into a wallet file.
#pragma once

#include <string>

#include "logging/logger_ref.h"
#include "wallet/i_wallet_legacy.h"

namespace cn {

// Whether a file that openOrConvertWalletFile would open exists for the name;
// requireWalletFile throws what it throws when none does. A wallet is found
// before it is locked, and locked before it is read.
bool walletFileFound(const std::string& name);
void requireWalletFile(const std::string& name);

// Loads the engine (constructed, not initialised) and returns the wallet file
// name in use. A file is renamed or rewritten only after its contents loaded:
// a bare file named as given becomes "<name>.wallet"; an old keys file is
// converted, the new wallet file stored, and the old files kept as ".back".
// Every failure throws, std::runtime_error with the reason for the user.
std::string openOrConvertWalletFile(logging::LoggerHandle& logger, IWalletLegacy& wallet, const std::string& name,
                                    const std::string& password);

}  // namespace cn
