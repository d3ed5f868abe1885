/*
 * Splits and joins path text by plain string search, tests and creates directories, and builds the
 * default data directory and the system description. getExtension and removeExtension share one
 * search, so both cut a path at the same place, and replaceExtension builds on the second. The
 * splitting functions look only for '/', so text with backslashes has to go through toGenericPath
 * first. The directory functions use the error_code forms of Boost.Filesystem, which report
 * filesystem errors without throwing.
 */
#include "common/path_tools.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>

#include <boost/filesystem.hpp>

namespace common {

namespace {

// A dot before the last '/' belongs to a directory name: "a.d/file" gives npos, while
// "a.d/file.txt" gives 8.
size_t extensionStart(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return std::string::npos;
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > dot) return std::string::npos;
  return dot;
}

}  // namespace

std::string toGenericPath(const std::string& path) {
  std::string result = path;
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

std::string pathDirectory(const std::string& path) {
  size_t slash = path.rfind('/');
  // "/file" gives "" just as "file" does, because the slash is left out; hasDirectoryPart tells
  // the two apart.
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool hasDirectoryPart(const std::string& path) { return path.find('/') != std::string::npos; }

std::string getExtension(const std::string& path) {
  size_t dot = extensionStart(path);
  return dot == std::string::npos ? std::string() : path.substr(dot);
}

std::string removeExtension(const std::string& path) {
  size_t dot = extensionStart(path);
  return dot == std::string::npos ? path : path.substr(0, dot);
}

std::string replaceExtension(const std::string& path, const std::string& extension) {
  return removeExtension(path) + extension;
}

std::string combinePath(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  return first + '/' + second;
}

bool ensureDirectory(const std::string& path) {
  if (path.empty()) return false;
  boost::system::error_code ec;
  if (boost::filesystem::is_directory(path, ec)) return true;
  boost::filesystem::create_directories(path, ec);
  // Asks again because create_directories returns false for a directory that already exists, for
  // example one another process made meanwhile.
  return !ec && boost::filesystem::is_directory(path, ec);
}

bool directoryExists(const std::string& path) {
  boost::system::error_code ec;
  return boost::filesystem::is_directory(path, ec) && !ec;
}

std::string getDefaultDataDirectory() {
  const char* home = std::getenv("HOME");
  // A relative HOME would make the data directory depend on the working directory.
  if (home == nullptr || home[0] != '/' || std::string(home) == "/") {
    static std::once_flag reported;
    std::call_once(reported, [] {
      std::cerr << "HOME is not set to a user's home folder; there is no default data directory" << std::endl;
    });
    return std::string();
  }
  std::string base = home;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/.morvantisv";
}

namespace {

std::string prettyName() {
  // If the file cannot be opened, the loop ends at once and getOSVersionText gives the uname part
  // alone.
  std::ifstream file("/etc/os-release");
  std::string line;
  const std::string key = "PRETTY_NAME=";
  while (std::getline(file, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::string();
}

}  // namespace

std::string getOSVersionText() {
  struct utsname name;
  if (::uname(&name) != 0) return std::string();
  std::string system = std::string(name.sysname) + " " + name.release + " " + name.machine;
  std::string distribution = prettyName();
  return distribution.empty() ? system : distribution + ", " + system;
}

}  // namespace common
