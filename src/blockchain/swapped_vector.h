// The main chain on disk: items back to back in an items file, their count
// and sizes in an index file, and a bounded cache of recently used items.
//
// Durability: an item is written (and, with durable appends, synced) before
// the size slot and the count that make it visible, so a crash while appending
// leaves the previous vector. On open
// only the complete prefix is trusted: a count that runs past the size slots
// or past the bytes of the items file is cut back (and reported through the
// warning sink). A pair with one file missing is refused rather than
// recreated, so a stored chain is never silently replaced by a new one.
//
// Not thread-safe: even a look-up changes the cache. Failures of a file
// operation throw std::runtime_error naming the operation, the system call
// and the operating system's reason ("SwappedVector::push_back, pwrite
// failed, No space left on device"); after one, the vector refuses further
// writes with that reason (its state still matches the last count written).
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/memory_input_stream.h"
#include "common/string_output_stream.h"
#include "serialization/binary_input_stream_serializer.h"
#include "serialization/binary_output_stream_serializer.h"

namespace cn {

// The file primitives the vector needs, kept out of the template.
namespace swapped_vector_detail {

enum class OpenResult { Opened, Missing, Failed };

// Opens an existing file read-write; Missing when it does not exist.
OpenResult openExisting(const std::string& path, int& fd);
// Creates (or truncates) a file read-write.
bool createFile(const std::string& path, int& fd);
bool fileSize(int fd, uint64_t& size);
bool readAt(int fd, uint64_t offset, void* buffer, uint64_t size);
bool writeAt(int fd, uint64_t offset, const void* data, uint64_t size);
bool syncFile(int fd);
bool syncParentFolder(const std::string& path);
void closeFile(int& fd);
void storeLe64(uint8_t* out, uint64_t value);
void storeLe32(uint8_t* out, uint32_t value);
uint64_t loadLe64(const uint8_t* in);
uint32_t loadLe32(const uint8_t* in);
void printStatistics(uint64_t hits, uint64_t misses);
// "<method>, <call> failed, " and the operating system's text for the error.
std::string failureText(const char* method, const char* call, int error);

}  // namespace swapped_vector_detail

template <typename T>
class SwappedVector {
 public:
  using WarningSink = std::function<void(const std::string&)>;

  SwappedVector() = default;
  SwappedVector(const SwappedVector&) = delete;
  SwappedVector& operator=(const SwappedVector&) = delete;
  ~SwappedVector();

  // Where open() reports a cut tail or a refused pair; stderr by default.
  void setWarningSink(WarningSink sink) { m_warn = std::move(sink); }
  // Syncs each item to the disk before its count is written, so that a power
  // loss cannot leave a count that names bytes the disk never got. Off by
  // default: a killed process loses nothing without it.
  void setDurableAppends(bool durable) { m_durable = durable; }

  // False for capacity 0 (no file touched), for an unreadable index, and for
  // a pair with only one of its files present.
  bool open(const std::string& itemsFileName, const std::string& indexesFileName, uint64_t capacity);

  uint64_t size() const { return m_offsets.size(); }
  bool empty() const { return m_offsets.empty(); }

  // The reference stays valid until the entry is evicted, popped or cleared.
  T& operator[](uint64_t index);
  T& back() { return (*this)[size() - 1]; }

  // The item is moved from only once it is stored; a throw leaves it as it
  // was. A copy is taken first, so the item may be one of the vector's own.
  void push_back(const T& item) { push_back(T(item)); }
  void push_back(T&& item);
  void pop_back();
  void clear();

  // Forces the written bytes of both files to the disk.
  bool sync();

  uint64_t hits() const { return m_hits; }
  uint64_t misses() const { return m_misses; }

 private:
  struct CachedEntry {
    T item;
    typename std::list<uint64_t>::iterator recency;
  };

  T& cacheInsert(uint64_t index);
  void cacheErase(uint64_t index);
  void warn(const std::string& text);
  bool writeCount(uint64_t count);
  // Throws the failure of the call just made, and keeps it as the reason for
  // refusing the writes that follow.
  [[noreturn]] void fail(const char* method, const char* call, bool& failedFlag);
  [[noreturn]] void refuse(const char* method) const;
  bool loadIndex(const std::string& itemsFileName, const std::string& indexesFileName);
  void closeFiles();

  int m_itemsFile = -1;
  int m_indexesFile = -1;
  bool m_itemsFailed = false;
  bool m_indexesFailed = false;
  uint64_t m_capacity = 0;
  std::vector<uint64_t> m_offsets;
  uint64_t m_itemsEnd = 0;
  std::map<uint64_t, CachedEntry> m_cache;
  std::list<uint64_t> m_recency;  // least recently used first
  uint64_t m_hits = 0;
  uint64_t m_misses = 0;
  WarningSink m_warn;
  bool m_durable = false;
  std::string m_failure;  // the first write failure, once there was one
};

template <typename T>
SwappedVector<T>::~SwappedVector() {
  if (m_itemsFile >= 0 || m_indexesFile >= 0) {
    swapped_vector_detail::printStatistics(m_hits, m_misses);
  }
  closeFiles();
}

template <typename T>
void SwappedVector<T>::closeFiles() {
  swapped_vector_detail::closeFile(m_itemsFile);
  swapped_vector_detail::closeFile(m_indexesFile);
}

template <typename T>
void SwappedVector<T>::warn(const std::string& text) {
  if (m_warn) {
    m_warn(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

template <typename T>
bool SwappedVector<T>::open(const std::string& itemsFileName, const std::string& indexesFileName,
                            uint64_t capacity) {
  using namespace swapped_vector_detail;
  if (capacity == 0) {
    return false;
  }
  closeFiles();
  m_itemsFailed = m_indexesFailed = false;
  m_failure.clear();

  OpenResult items = openExisting(itemsFileName, m_itemsFile);
  OpenResult indexes = openExisting(indexesFileName, m_indexesFile);
  if (items == OpenResult::Failed || indexes == OpenResult::Failed) {
    warn("Cannot open " + (items == OpenResult::Failed ? itemsFileName : indexesFileName) +
         " for reading and writing");
    closeFiles();
    return false;
  }
  if (items != indexes) {
    warn((items == OpenResult::Missing ? itemsFileName : indexesFileName) + " is missing while " +
         (items == OpenResult::Missing ? indexesFileName : itemsFileName) +
         " exists; refusing to start a new chain over the stored one");
    closeFiles();
    return false;
  }

  if (items == OpenResult::Missing) {
    uint8_t zero[8] = {};
    if (!createFile(itemsFileName, m_itemsFile) || !createFile(indexesFileName, m_indexesFile) ||
        !writeAt(m_indexesFile, 0, zero, sizeof(zero)) || !syncFile(m_itemsFile) || !syncFile(m_indexesFile) ||
        !syncParentFolder(indexesFileName)) {
      warn("Cannot create " + itemsFileName + " and " + indexesFileName);
      closeFiles();
      return false;
    }
    m_offsets.clear();
    m_itemsEnd = 0;
  } else if (!loadIndex(itemsFileName, indexesFileName)) {
    closeFiles();
    return false;
  }

  m_capacity = capacity;
  m_cache.clear();
  m_recency.clear();
  m_hits = 0;
  m_misses = 0;
  return true;
}

template <typename T>
bool SwappedVector<T>::loadIndex(const std::string& itemsFileName, const std::string& indexesFileName) {
  using namespace swapped_vector_detail;
  uint64_t indexBytes = 0;
  uint64_t itemBytes = 0;
  if (!fileSize(m_indexesFile, indexBytes) || !fileSize(m_itemsFile, itemBytes)) {
    warn("Cannot read the sizes of " + itemsFileName + " and " + indexesFileName);
    return false;
  }

  uint8_t countBytes[8];
  if (indexBytes < sizeof(countBytes)) {
    if (itemBytes != 0) {
      warn(indexesFileName + " has no item count but " + itemsFileName + " is not empty");
      return false;
    }
    // A crash right after creating the pair: start empty.
    warn(indexesFileName + " is shorter than its header; starting an empty vector");
    uint8_t zero[8] = {};
    if (!writeAt(m_indexesFile, 0, zero, sizeof(zero)) || !syncFile(m_indexesFile)) {
      return false;
    }
    m_offsets.clear();
    m_itemsEnd = 0;
    return true;
  }
  if (!readAt(m_indexesFile, 0, countBytes, sizeof(countBytes))) {
    warn("Cannot read the item count of " + indexesFileName);
    return false;
  }
  const uint64_t count = loadLe64(countBytes);
  const uint64_t slots = (indexBytes - 8) / 4;
  uint64_t usable = count < slots ? count : slots;

  std::vector<uint8_t> sizes(usable * 4);
  if (usable != 0 && !readAt(m_indexesFile, 8, sizes.data(), sizes.size())) {
    warn("Cannot read the item sizes of " + indexesFileName);
    return false;
  }

  std::vector<uint64_t> offsets;
  offsets.reserve(usable);
  uint64_t end = 0;
  for (uint64_t i = 0; i < usable; ++i) {
    uint64_t next = end + loadLe32(&sizes[i * 4]);
    if (next > itemBytes) {
      usable = i;
      break;
    }
    offsets.push_back(end);
    end = next;
  }

  if (usable != count) {
    warn(indexesFileName + " announces " + std::to_string(count) + " items but only " +
         std::to_string(usable) + " are complete; cutting the torn tail");
    uint8_t fixed[8];
    storeLe64(fixed, usable);
    if (!writeAt(m_indexesFile, 0, fixed, sizeof(fixed)) || !syncFile(m_indexesFile)) {
      warn("Cannot write the corrected item count of " + indexesFileName);
      return false;
    }
  }

  m_offsets = std::move(offsets);
  m_itemsEnd = end;
  return true;
}

template <typename T>
T& SwappedVector<T>::operator[](uint64_t index) {
  auto found = m_cache.find(index);
  if (found != m_cache.end()) {
    auto& node = found->second.recency;
    if (std::next(node) != m_recency.end()) {
      m_recency.splice(m_recency.end(), m_recency, node);
    }
    ++m_hits;
    return found->second.item;
  }

  if (index >= m_offsets.size() || m_itemsFailed) {
    throw std::runtime_error("SwappedVector::operator[]");
  }

  const uint64_t begin = m_offsets[index];
  const uint64_t end = index + 1 < m_offsets.size() ? m_offsets[index + 1] : m_itemsEnd;
  std::string bytes(end - begin, '\0');
  if (!swapped_vector_detail::readAt(m_itemsFile, begin, &bytes[0], bytes.size())) {
    throw std::runtime_error("SwappedVector::operator[]");
  }
  T temporary;
  common::MemoryInputStream stream(bytes.data(), bytes.size());
  BinaryInputStreamSerializer serializer(stream);
  serialize(temporary, serializer);

  T& cached = cacheInsert(index);
  std::swap(cached, temporary);
  ++m_misses;
  return cached;
}

template <typename T>
T& SwappedVector<T>::cacheInsert(uint64_t index) {
  if (m_cache.size() >= m_capacity) {
    m_cache.erase(m_recency.front());
    m_recency.pop_front();
  }
  auto node = m_recency.insert(m_recency.end(), index);
  auto inserted = m_cache.emplace(index, CachedEntry{T(), node});
  return inserted.first->second.item;
}

template <typename T>
void SwappedVector<T>::cacheErase(uint64_t index) {
  auto found = m_cache.find(index);
  if (found != m_cache.end()) {
    m_recency.erase(found->second.recency);
    m_cache.erase(found);
  }
}

template <typename T>
bool SwappedVector<T>::writeCount(uint64_t count) {
  uint8_t bytes[8];
  swapped_vector_detail::storeLe64(bytes, count);
  return swapped_vector_detail::writeAt(m_indexesFile, 0, bytes, sizeof(bytes));
}

template <typename T>
void SwappedVector<T>::fail(const char* method, const char* call, bool& failedFlag) {
  const int error = errno;
  const std::string text = swapped_vector_detail::failureText(method, call, error);
  if (m_failure.empty()) m_failure = text;
  failedFlag = true;
  throw std::runtime_error(text);
}

template <typename T>
void SwappedVector<T>::refuse(const char* method) const {
  throw std::runtime_error(std::string(method) + ", refused after an earlier failure: " + m_failure);
}

template <typename T>
void SwappedVector<T>::push_back(T&& item) {
  using namespace swapped_vector_detail;
  if (m_itemsFailed) refuse("SwappedVector::push_back");

  std::string bytes;
  {
    common::StringOutputStream stream(bytes);
    BinaryOutputStreamSerializer serializer(stream);
    serialize(item, serializer);
  }
  if (bytes.size() > UINT32_MAX) {
    throw std::runtime_error("SwappedVector::push_back, an item of " + std::to_string(bytes.size()) +
                             " bytes is larger than a size slot holds");
  }
  if (!writeAt(m_itemsFile, m_itemsEnd, bytes.data(), bytes.size())) {
    fail("SwappedVector::push_back", "pwrite", m_itemsFailed);
  }
  if (m_durable && !syncFile(m_itemsFile)) fail("SwappedVector::push_back", "fdatasync", m_itemsFailed);

  if (m_indexesFailed) refuse("SwappedVector::push_back");
  uint8_t slot[4];
  storeLe32(slot, static_cast<uint32_t>(bytes.size()));
  if (!writeAt(m_indexesFile, 8 + 4 * m_offsets.size(), slot, sizeof(slot)) ||
      !writeCount(m_offsets.size() + 1)) {
    fail("SwappedVector::push_back", "pwrite", m_indexesFailed);
  }

  m_offsets.push_back(m_itemsEnd);
  m_itemsEnd += bytes.size();
  cacheInsert(m_offsets.size() - 1) = std::move(item);
}

template <typename T>
void SwappedVector<T>::pop_back() {
  if (m_indexesFailed) refuse("SwappedVector::pop_back");
  if (m_offsets.empty()) {
    throw std::runtime_error("SwappedVector::pop_back, the vector is empty");
  }
  if (!writeCount(m_offsets.size() - 1)) fail("SwappedVector::pop_back", "pwrite", m_indexesFailed);
  m_itemsEnd = m_offsets.back();
  m_offsets.pop_back();
  cacheErase(m_offsets.size());
}

template <typename T>
void SwappedVector<T>::clear() {
  if (m_indexesFailed) refuse("SwappedVector::clear");
  if (!writeCount(0)) fail("SwappedVector::clear", "pwrite", m_indexesFailed);
  m_offsets.clear();
  m_itemsEnd = 0;
  m_cache.clear();
  m_recency.clear();
}

template <typename T>
bool SwappedVector<T>::sync() {
  return swapped_vector_detail::syncFile(m_itemsFile) && swapped_vector_detail::syncFile(m_indexesFile);
}

}  // namespace cn
