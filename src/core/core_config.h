// The core's own settings: the data folder, and whether it is the default one
// (the daemon creates a default folder when missing, but requires a folder the
// operator named to exist).
#pragma once

#include <string>

#include <boost/program_options.hpp>

#include "common/path_tools.h"

namespace cn {

struct CoreConfig {
  CoreConfig() : configFolder(common::getDefaultDataDirectory()) {}

  // The core has no options of its own; "data-dir" belongs to the daemon.
  static void initOptions(boost::program_options::options_description&) {}

  // Takes "data-dir" from the parsed options when it was given, or when the
  // folder is still the default one.
  void init(const boost::program_options::variables_map& options) {
    auto found = options.find("data-dir");
    if (found == options.end() || found->second.empty()) return;
    if (found->second.defaulted() && configFolder != common::getDefaultDataDirectory()) return;
    configFolder = found->second.as<std::string>();
    configFolderDefaulted = found->second.defaulted();
  }

  std::string configFolder;
  bool configFolderDefaulted = true;
};

}  // namespace cn
