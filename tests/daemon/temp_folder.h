// A fresh folder under the system's temporary folder, removed with its
// contents when the test ends.
#pragma once

#include <string>

#include <boost/filesystem.hpp>

namespace daemon_test {

class TempFolder {
 public:
  TempFolder() {
    m_path = (boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("daemon-test-%%%%-%%%%-%%%%"))
                 .string();
    boost::filesystem::create_directories(m_path);
  }
  ~TempFolder() {
    boost::system::error_code ec;
    boost::filesystem::remove_all(m_path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

void writeFile(const std::string& path, const std::string& text);
std::string readFile(const std::string& path);

}  // namespace daemon_test
