/*
 * Builds the lock file's path, tries to lock it and words a refusal for the operator.
 */
#include "daemon/data_folder_lock.h"

#include "common/path_tools.h"
#include "common/string_tools.h"

namespace cn {

// Daemons exclude each other only by agreeing on this name; a build with another name could share
// the folder.
const char* const DATA_FOLDER_LOCK_FILE = "morvantisvd.lock";

common::FileLock::Status lockDataFolder(const std::string& folder, common::FileLock& lock, std::string& message) {
  common::FileLock::Status status = lock.lock(common::combinePath(folder, DATA_FOLDER_LOCK_FILE));
  if (status == common::FileLock::Status::Busy) {
    message = "The data folder " + common::escapeForLog(folder) + " is used by another daemon";
  } else if (status == common::FileLock::Status::Failed) {
    message = "Cannot lock the data folder " + common::escapeForLog(folder) + ": " + lock.error();
  }
  return status;
}

}  // namespace cn
