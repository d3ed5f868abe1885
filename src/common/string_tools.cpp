/*
 * Converts between bytes and text, and loads and saves whole files. Hex decoding goes through one
 * table and one pair decoder, so the throwing and the non-throwing forms accept the same digits.
 * Both file directions work on a copy first: loading fills a local string and swaps it in at the
 * end, and saving writes a temporary file that takes the target's name only after a sync.
 */
#include "common/string_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "common/stream_tools.h"
#include "common/string_output_stream.h"

namespace common {

namespace {

const char kHexDigits[] = "0123456789abcdef";

// 0-15 for a hex digit, 0xFF for anything else.
struct HexTable {
  uint8_t value[256];
  // value() is there because before C++20 a constexpr constructor has to initialize its members,
  // even though the loops fill the table afterwards.
  constexpr HexTable() : value() {
    for (int i = 0; i < 256; ++i) value[i] = 0xFF;
    for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 6; ++i) {
      value['a' + i] = static_cast<uint8_t>(10 + i);
      value['A' + i] = static_cast<uint8_t>(10 + i);
    }
  }
};
constexpr HexTable kHexTable;

inline bool decodePair(char high, char low, uint8_t& byte) {
  uint8_t h = kHexTable.value[static_cast<uint8_t>(high)];
  uint8_t l = kHexTable.value[static_cast<uint8_t>(low)];
  // Two digits ORed together stay within 0-15, while a 0xFF on either side exceeds it, so one
  // comparison checks both; `byte` is left alone on failure.
  if ((h | l) > 15) return false;
  byte = static_cast<uint8_t>(h << 4 | l);
  return true;
}

// Decodes an even-length text into text.size() / 2 bytes at out; false at the
// first bad pair, with the bytes before it already written.
bool decodeHex(std::string_view text, uint8_t* out) {
  for (size_t i = 0; i < text.size() / 2; ++i) {
    if (!decodePair(text[2 * i], text[2 * i + 1], out[i])) return false;
  }
  return true;
}

void appendHex(const void* data, size_t size, std::string& text) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // Existing text is kept and the digits go after it; the byte 0x3F becomes '3' (0x3F >> 4) and
  // 'f' (0x3F & 15).
  size_t offset = text.size();
  text.resize(offset + size * 2);
  char* out = &text[offset];
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 15];
  }
}

}  // namespace

std::string toHex(const void* data, size_t size) {
  std::string text;
  appendHex(data, size, text);
  return text;
}

std::string toHex(const std::vector<uint8_t>& data) { return toHex(data.data(), data.size()); }

std::vector<uint8_t> fromHex(std::string_view text) {
  if (text.size() % 2 != 0) throw std::runtime_error("fromHex: invalid string size");
  std::vector<uint8_t> data(text.size() / 2);
  if (!decodeHex(text, data.data())) throw std::runtime_error("fromHex: invalid character");
  return data;
}

size_t fromHex(std::string_view text, void* data, size_t bufferSize) {
  if (text.size() % 2 != 0) throw std::runtime_error("fromHex: invalid string size");
  // Checked before decoding, because decodeHex does not know the size of the buffer.
  if (text.size() / 2 > bufferSize) throw std::runtime_error("fromHex: invalid buffer size");
  if (!decodeHex(text, static_cast<uint8_t*>(data))) throw std::runtime_error("fromHex: invalid character");
  return text.size() / 2;
}

bool tryFromHex(std::string_view text, std::vector<uint8_t>& data) {
  if (text.size() % 2 != 0) return false;
  data.reserve(data.size() + text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    uint8_t byte;
    if (!decodePair(text[i], text[i + 1], byte)) return false;
    data.push_back(byte);
  }
  return true;
}

bool tryFromHex(std::string_view text, void* data, size_t bufferSize, size_t& size) {
  if (text.size() % 2 != 0 || text.size() / 2 > bufferSize) return false;
  if (!decodeHex(text, static_cast<uint8_t*>(data))) return false;
  // Set only on success; after a bad pair the buffer may already hold decoded bytes, but `size`
  // keeps its old value.
  size = text.size() / 2;
  return true;
}

std::vector<uint8_t> stringToBytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::string bytesToString(const std::vector<uint8_t>& data) { return std::string(data.begin(), data.end()); }

std::string varintToString(uint64_t value) {
  std::string out;
  StringOutputStream stream(out);
  writeVarint(stream, value);
  return out;
}

std::string ipAddressToText(uint32_t ip) {
  char text[16];
  // 0x0100007F prints as 127.0.0.1.
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", ip & 0xFF, (ip >> 8) & 0xFF, (ip >> 16) & 0xFF, ip >> 24);
  return text;
}

namespace {

// Reads 1 to `maxDigits` decimal digits at `pos` into `value`, at most `limit`.
bool readDecimal(std::string_view text, size_t& pos, size_t maxDigits, uint32_t limit, uint32_t& value) {
  size_t start = pos;
  value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    // Refuses one digit too many before it is added; with at most five digits the value stays
    // below 100000, so it cannot overflow before the limit is compared. Leading zeros count as
    // digits: "007" is 7, "0007" fails for an octet.
    if (pos - start == maxDigits) return false;
    value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
    ++pos;
  }
  return pos > start && value <= limit;
}

}  // namespace

bool parseIpAndPort(std::string_view text, uint32_t& ip, uint32_t& port) {
  size_t pos = 0;
  uint32_t address = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t octet;
    if (!readDecimal(text, pos, 3, 255, octet)) return false;
    address |= octet << (8 * i);
    char separator = i < 3 ? '.' : ':';
    if (pos >= text.size() || text[pos] != separator) return false;
    ++pos;
  }
  uint32_t portValue;
  if (!readDecimal(text, pos, 5, 65535, portValue) || pos != text.size()) return false;
  // The outputs are written only here, so a refused text leaves both unchanged.
  ip = address;
  port = portValue;
  return true;
}

bool loadFileToString(const std::string& path, std::string& content) {
  try {
    std::ifstream file;
    // Makes a failed open, seek or read throw into the catch below, so `content` keeps its old
    // value unless the whole file was read.
    file.exceptions(std::ios_base::badbit | std::ios_base::failbit | std::ios_base::eofbit);
    // Opened at the end so that tellg() gives the size.
    file.open(path, std::ios_base::binary | std::ios_base::in | std::ios_base::ate);
    std::streamoff size = file.tellg();
    std::string text;
    text.resize(static_cast<size_t>(size));
    file.seekg(0);
    // Asks for exactly the size found, which does not set eofbit; a file that shrank meanwhile
    // ends the read early and throws.
    if (size > 0) file.read(&text[0], size);
    content.swap(text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

// write() may take only part of the data or be interrupted by a signal, so it is repeated from
// where it stopped.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Zero progress would repeat forever, and write() sets no errno for it, so EIO supplies the
    // reason.
    if (written == 0) {
      errno = EIO;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// The rename is a change to the directory, so the directory needs its own fsync to get the new
// name onto the disk.
bool syncDirectory(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  // close() may change errno, which the caller turns into the reason.
  const int error = errno;
  ::close(fd);
  errno = error;
  return ok;
}

}  // namespace

std::string systemErrorText(int error) { return std::error_code(error, std::generic_category()).message(); }

bool saveStringToFile(const std::string& path, const std::string& content, bool secret) {
  std::string reason;
  return saveStringToFile(path, content, secret, reason);
}

bool saveStringToFile(const std::string& path, const std::string& content, bool secret, std::string& reason) {
  // Such a path names no file; without this check "dir/" would get a temporary file inside the
  // directory.
  if (path.empty() || path.back() == '/') {
    reason = systemErrorText(EISDIR);
    return false;
  }
  size_t slash = path.rfind('/');
  // "file" gives ".", "/file" gives "/" and "/a/file" gives "/a".
  std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));

  // The first step that fails gives the reason; the clean-up after it must
  // not replace it.
  const auto failed = [&reason](int error) {
    reason = systemErrorText(error);
    return false;
  };
  // Beside the target because rename() cannot cross filesystems; mkostemp replaces the X
  // characters in place with a unique suffix.
  std::string temporary = path + ".tmp.XXXXXX";
  int fd = ::mkostemp(&temporary[0], O_CLOEXEC);  // mode 0600
  if (fd < 0) return failed(errno);
  // Never wider than the file it replaces, so a secret saved again stays private.
  mode_t mode = secret ? 0600 : 0644;
  struct stat existing;
  // Plain content over a 0600 file gives 0644 & 0600 = 0600. When there is no old file, stat fails
  // and the mode stays as chosen.
  if (::stat(path.c_str(), &existing) == 0) mode &= existing.st_mode & 0777;
  // The mode is set before the content is written, and the chain stops at the first failure, so
  // errno still belongs to that step on the next line.
  bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, content.data(), content.size()) && ::fsync(fd) == 0;
  int error = ok ? 0 : errno;
  // close() can report a late write error, but it counts only when nothing failed before it.
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    return failed(error);
  }
  // By now the path already names the new content; a failure here means the rename is not known to
  // be on disk.
  if (!syncDirectory(directory)) return failed(errno);
  return true;
}

// 93784 seconds is one day with 7384 left, which is 2 hours, 3 minutes and 4 seconds:
// "d1.h2.m3.s4".
std::string formatTimeInterval(uint64_t seconds) {
  uint64_t days = seconds / 86400;
  uint64_t rest = seconds % 86400;
  return "d" + std::to_string(days) + ".h" + std::to_string(rest / 3600) + ".m" + std::to_string(rest % 3600 / 60) +
         ".s" + std::to_string(rest % 60);
}

std::string padToWidth(size_t width, std::string_view text) {
  std::string out(text);
  // The width counts bytes, so a multi-byte UTF-8 character uses up more than one.
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

// A 300-byte text becomes "[300 bytes] ", its first 64 bytes and "..."; the limit applies to the
// input, and each escaped byte takes four characters in the output.
std::string escapeForLog(std::string_view text) {
  std::string out;
  size_t shown = text.size();
  if (text.size() > kLogTextLimit) {
    out = "[" + std::to_string(text.size()) + " bytes] ";
    shown = kLogTextHead;
  }
  out.reserve(out.size() + shown);
  for (size_t i = 0; i < shown; ++i) {
    // Unsigned, so that bytes from 0x80 up do not compare as negative and get escaped; they pass
    // unchanged, which keeps UTF-8 text readable.
    uint8_t c = static_cast<uint8_t>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out.push_back(kHexDigits[c >> 4]);
      out.push_back(kHexDigits[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  if (shown < text.size()) out += "...";
  return out;
}

}  // namespace common

namespace cn {

bool hashFromHex(std::string_view text, crypto::Hash& hash) {
  size_t size = 0;
  // The length is compared first because tryFromHex accepts shorter text and would fill only part
  // of the hash. A bad digit further on can still leave the hash partly overwritten, so it has a
  // meaning only when the result is true.
  return text.size() == 2 * sizeof(hash.data) && common::tryFromHex(text, hash.data, sizeof(hash.data), size);
}

}  // namespace cn
