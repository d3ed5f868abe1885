// One daemon per data folder, main and testnet alike: the daemon holds an
// exclusive lock on a lock file inside the folder for its whole life, taken
// before it writes anything there (common::FileLock: released by the system
// when the process ends, so a killed daemon blocks no later start).
#pragma once

#include <string>

#include "common/file_lock.h"

namespace cn {

// The lock file's name inside the data folder; the same for every network.
extern const char* const DATA_FOLDER_LOCK_FILE;

// Locks the folder into `lock`. On Busy or Failed, `message` is the one line
// for the operator.
common::FileLock::Status lockDataFolder(const std::string& folder, common::FileLock& lock, std::string& message);

}  // namespace cn
