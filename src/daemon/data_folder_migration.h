// Takes over a data folder of an older name ("VKJ", then "Tovri") lying
// beside the default data folder, by renaming it, when the default folder
// does not exist yet. Runs before anything reads the data folder. An older
// folder that a running daemon holds (data_folder_lock.h) stays where it is,
// with one line on `err`.
#pragma once

#include <iosfwd>
#include <string>

namespace cn {

// Works on common::getDefaultDataDirectory(); nothing happens without one.
void migrateLegacyDataFolder();
// The same for a given default folder (its last ten characters are the
// folder name). Throws std::runtime_error when a test or the rename fails
// for another reason than a missing path.
void migrateLegacyDataFolder(const std::string& defaultFolder, std::ostream& err);

}  // namespace cn
