#include "daemon/data_folder_migration.h"

#include <iostream>
#include <stdexcept>

#include <boost/filesystem.hpp>

#include "common/path_tools.h"
#include "common/string_tools.h"
#include "daemon/data_folder_lock.h"

namespace cn {

namespace {

const size_t kFolderNameLength = 10;  // "morvantisv"
const char* const kLegacyNames[] = {"VKJ", "Tovri"};

// Anything at the path counts, a plain file too; a missing path is no error.
bool pathExists(const std::string& path) {
  boost::system::error_code ec;
  boost::filesystem::file_status status = boost::filesystem::symlink_status(path, ec);
  if (status.type() == boost::filesystem::file_not_found) return false;
  if (ec) throw std::runtime_error("Cannot look at " + path + ": " + ec.message());
  return true;
}

}  // namespace

void migrateLegacyDataFolder() {
  std::string folder = common::getDefaultDataDirectory();
  if (!folder.empty()) migrateLegacyDataFolder(folder, std::cerr);
}

void migrateLegacyDataFolder(const std::string& defaultFolder, std::ostream& err) {
  if (defaultFolder.empty() || pathExists(defaultFolder)) return;
  std::string parent =
      defaultFolder.size() < kFolderNameLength ? defaultFolder : defaultFolder.substr(0, defaultFolder.size() - kFolderNameLength);
  for (const char* name : kLegacyNames) {
    std::string candidate = parent + name;
    if (!pathExists(candidate)) continue;
    // A daemon started on the older folder by name holds its lock; the
    // folder is not pulled away under it. A folder that cannot hold a lock
    // file has no daemon of ours in it.
    common::FileLock lock;
    std::string message;
    if (boost::filesystem::is_directory(candidate) &&
        lockDataFolder(candidate, lock, message) == common::FileLock::Status::Busy) {
      err << message << "; it is not moved to " << common::escapeForLog(defaultFolder) << std::endl;
      return;
    }
    boost::system::error_code ec;
    boost::filesystem::rename(candidate, defaultFolder, ec);
    if (ec) throw std::runtime_error("Cannot move " + candidate + " to " + defaultFolder + ": " + ec.message());
    return;
  }
}

}  // namespace cn
