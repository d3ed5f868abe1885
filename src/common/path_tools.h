// Path text (always '/' as the separator), directories, the default data
// directory and the operating-system text. Nothing here throws for ordinary
// failures: directory functions return false, text functions return "".
#pragma once

#include <string>

namespace common {

std::string toGenericPath(const std::string& path);
// Text before the last '/', or "" when there is none.
std::string pathDirectory(const std::string& path);
bool hasDirectoryPart(const std::string& path);
// The extension starts at the last '.' that no '/' follows; it includes the dot.
std::string getExtension(const std::string& path);
std::string removeExtension(const std::string& path);
std::string replaceExtension(const std::string& path, const std::string& extension);
// first + '/' + second; an empty first gives second alone, so that nothing is
// ever placed at the filesystem root by accident.
std::string combinePath(const std::string& first, const std::string& second);

// True when the path is a directory afterwards (created with its parents).
bool ensureDirectory(const std::string& path);
bool directoryExists(const std::string& path);

// $HOME/.morvantisv. Without a usable HOME it returns "" and says so once on
// standard error; callers then refuse to start rather than use the root.
std::string getDefaultDataDirectory();

// "<sysname> <release> <machine>" from uname, with PRETTY_NAME from
// /etc/os-release in front when present, for example
// "Debian GNU/Linux 12 (bookworm), Linux 6.1.0 x86_64".
std::string getOSVersionText();

}  // namespace common
