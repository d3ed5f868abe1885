/*
 * Reads each 4-byte group as a little-endian number and writes it as three base-n digits, n being
 * the list length, with the second and third digit shifted by the index before them. Encoding
 * picks its list by name; decoding splits the phrase, lets detectLanguage find the list and the
 * indices, then undoes the shift group by group. Both directions go through checksumIndex, so a
 * change there alters which phrases are accepted as well as which are produced. The only lasting
 * state is the set of shared lists, built on first use.
 */
#include "mnemonics/seed_codec.h"

#include <array>
#include <cstring>

#include <boost/crc.hpp>

namespace seed_codec {
namespace {

using seed_language::Base;
using seed_language::uniquePrefix;

// A checksum index is taken modulo 24, so it only exists with 24 data words.
constexpr size_t checksumSpan = 24;

// Holds an accessor instead of an instance, so the table can be constexpr and a list is not built
// until its name is asked for.
struct ProducibleLanguage {
  const char* name;
  const Base* (*list)();
};

// Gives every accessor the same type: a pointer to a function returning a derived pointer does not
// convert to one returning const Base*.
template <typename Language>
const Base* sharedList() {
  return Language::shared();
}

// Compared in this order, byte for byte; each name is its list's own.
constexpr std::array<ProducibleLanguage, 12> producibleLanguages{{
    {"English", sharedList<seed_language::English>},
    {"Nederlands", sharedList<seed_language::Dutch>},
    {"Français", sharedList<seed_language::French>},
    {"Español", sharedList<seed_language::Spanish>},
    {"Português", sharedList<seed_language::Portuguese>},
    {"日本語", sharedList<seed_language::Japanese>},
    {"Italiano", sharedList<seed_language::Italian>},
    {"Deutsch", sharedList<seed_language::German>},
    {"русский язык", sharedList<seed_language::Russian>},
    {"简体中文 (中国)", sharedList<seed_language::Chinese_Simplified>},
    {"Esperanto", sharedList<seed_language::Esperanto>},
    {"Lojban", sharedList<seed_language::Lojban>},
}};

const Base* englishOld() {
  static const seed_language::EnglishOld* const instance = new seed_language::EnglishOld();
  return instance;
}

// Detection order: a phrase that several lists hold goes to the first.
std::array<const Base*, 13> detectionOrder() {
  // Every accessor runs here, so the first detection builds all the lists, even when the first one
  // would match.
  return {seed_language::Chinese_Simplified::shared(), seed_language::English::shared(),
          seed_language::Dutch::shared(),              seed_language::French::shared(),
          seed_language::Spanish::shared(),            seed_language::German::shared(),
          seed_language::Italian::shared(),            seed_language::Portuguese::shared(),
          seed_language::Japanese::shared(),           seed_language::Russian::shared(),
          seed_language::Esperanto::shared(),          seed_language::Lojban::shared(),
          englishOld()};
}

// Independent of the locale, and bytes of multi-byte characters never match, so trimming cannot
// cut into a UTF-8 word.
bool isTrimmedSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Only the ends are trimmed of every blank; inside, only 0x20 separates, so a
// tab between two words joins them into one unknown word.
std::vector<std::string> splitPhrase(const std::string& phrase) {
  size_t begin = 0;
  size_t end = phrase.size();
  while (begin < end && isTrimmedSpace(phrase[begin])) ++begin;
  while (end > begin && isTrimmedSpace(phrase[end - 1])) --end;
  std::vector<std::string> words;
  size_t pos = begin;
  while (pos < end) {
    size_t next = phrase.find(' ', pos);
    // The space found may lie in the trimmed tail, hence the clamp to end.
    if (next == std::string::npos || next > end) next = end;
    // Runs of spaces give no empty words: " a  b\n" yields "a" and "b".
    if (next > pos) words.push_back(phrase.substr(pos, next - pos));
    pos = next + 1;
  }
  return words;
}

bool decodeKey(const std::string& phrase, crypto::SecretKey& key, std::string& languageName) {
  std::string bytes;
  // The phrase is decoded into a local string, which keeps key untouched on failure; languageName
  // may still have been set. Doubling is on because 12 words give just 16 bytes, which the size
  // test would refuse.
  if (!wordsToBytes(phrase, bytes, sizeof(key.data), true, languageName) || bytes.size() != sizeof(key.data)) {
    return false;
  }
  std::memcpy(key.data, bytes.data(), sizeof(key.data));
  return true;
}

}  // namespace

bool keyToWords(const void* bytes, uint64_t count, std::string& words, const std::string& languageName) {
  // 28 bytes give 21 words and are refused; 32 bytes give 24. The bound also keeps the checksum
  // index inside dataWords.
  if (count == 0 || count % 4 != 0 || count / 4 * 3 < checksumSpan) return false;
  const Base* list = nullptr;
  for (const ProducibleLanguage& language : producibleLanguages) {
    if (languageName == language.name) {
      list = language.list();
      break;
    }
  }
  if (list == nullptr) return false;

  const auto* in = static_cast<const uint8_t*>(bytes);
  const uint32_t n = static_cast<uint32_t>(list->words.size());
  std::vector<std::string> dataWords;
  dataWords.reserve(count / 4 * 3);
  std::string phrase;
  for (uint64_t g = 0; g < count / 4; ++g) {
    const uint8_t* p = in + 4 * g;
    // Assembled byte by byte, so the result depends neither on the host's byte order nor on the
    // alignment of the input.
    uint32_t x = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    // With n = 1626, x = 5000 gives w1 = 122, w2 = 3 + 122 = 125 and w3 = 0 + 125 = 125. Three
    // digits are enough for any x, since 1626 cubed is 4298942376, just above 2^32.
    uint32_t w1 = x % n;
    uint32_t w2 = (x / n + w1) % n;
    uint32_t w3 = (x / n / n + w2) % n;
    for (uint32_t w : {w1, w2, w3}) {
      dataWords.push_back(list->words[w]);
      phrase += list->words[w];
      phrase += ' ';
    }
  }
  // Each data word left a space behind it, so the checksum word needs no separator and the phrase
  // ends without a blank.
  phrase += dataWords[checksumIndex(dataWords, list->prefixLength)];
  words += phrase;
  return true;
}

uint32_t checksumIndex(const std::vector<std::string>& words, uint32_t prefixLength) {
  boost::crc_32_type crc;
  for (const std::string& word : words) {
    // Hashing prefixes lets a phrase typed with shortened words give the same checksum as the full
    // one.
    std::string prefix = uniquePrefix(word, prefixLength);
    crc.process_bytes(prefix.data(), prefix.size());
  }
  // Callers use the result to index words, so they must make sure beforehand that there are at
  // least 24.
  return crc.checksum() % checksumSpan;
}

bool checksumMatches(std::vector<std::string> words, uint32_t prefixLength) {
  if (words.size() < checksumSpan + 1) return false;
  // Taken off before the CRC is computed, because the checksum covers the data words alone.
  std::string checksumWord = std::move(words.back());
  words.pop_back();
  const std::string& expected = words[checksumIndex(words, prefixLength)];
  return uniquePrefix(expected, prefixLength) == uniquePrefix(checksumWord, prefixLength);
}

// The indices must come in empty, as the first list appends to them. On success with a checksum
// they include the index of the checksum word too.
bool detectLanguage(const std::vector<std::string>& words, bool hasChecksum, std::vector<uint32_t>& indices,
                    const Base*& language) {
  const Base* fallback = nullptr;
  for (const Base* list : detectionOrder()) {
    bool complete = true;
    for (const std::string& word : words) {
      const auto& index = hasChecksum ? list->prefixIndex : list->wordIndex;
      auto found = hasChecksum ? index.find(list->uniquePrefix(word)) : index.find(word);
      if (found == index.end()) {
        complete = false;
        break;
      }
      indices.push_back(found->second);
    }
    if (complete) {
      // Holding every word is not enough with a checksum: lists can share prefixes, so the search
      // goes on until the checksum agrees as well.
      if (!hasChecksum || checksumMatches(words, list->prefixLength)) {
        language = list;
        return true;
      }
      fallback = list;
    }
    // Drops the indices of a list that failed part-way or on its checksum; this is also why a
    // fallback result comes back with none.
    indices.clear();
  }
  if (fallback == nullptr) return false;
  language = fallback;
  return true;
}

bool wordsToBytes(std::string phrase, std::string& out, uint64_t count, bool duplicate, std::string& languageName) {
  std::vector<std::string> words = splitPhrase(phrase);
  if (count % 4 != 0) return false;
  bool hasChecksum = true;
  // For 32 bytes this is 24, so 12, 24 and 25 words are admitted, and 25 alone means a checksum.
  const uint64_t expected = 3 * count / 4;
  if (count != 0) {
    if (words.size() != expected / 2 && words.size() != expected && words.size() != expected + 1) return false;
    hasChecksum = words.size() == expected + 1;
  }

  std::vector<uint32_t> indices;
  const Base* list = nullptr;
  if (!detectLanguage(words, hasChecksum, indices, list)) return false;
  // Set before the checksum verdict, so a caller can name the language of a mistyped phrase.
  languageName = list->name;
  if (hasChecksum) {
    // No indices: the list only names the language, its checksum failed.
    if (indices.empty()) return false;
    // The index of the checksum word stays in indices; the loop below counts in words and does not
    // reach it.
    words.pop_back();
  }

  const uint32_t n = static_cast<uint32_t>(list->words.size());
  const size_t start = out.size();
  for (size_t g = 0; g < words.size() / 3; ++g) {
    uint32_t w1 = indices[3 * g];
    uint32_t w2 = indices[3 * g + 1];
    uint32_t w3 = indices[3 * g + 2];
    // Wraps modulo 2^32 by design: a triple whose value does not fit in 32
    // bits comes back with a different first index and is refused below.
    uint32_t val = w1 + n * ((n - w1 + w2) % n) + n * n * ((n - w2 + w3) % n);
    // 2^32 leaves 490 modulo 1626, so a wrapped value cannot have the same first index.
    if (val % n != w1) return false;
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(val >> shift & 0xFF));
  }

  if (count != 0 && duplicate && words.size() == expected / 2) {
    // Copies from start on, because out may have held bytes of the caller before this call.
    const std::string decoded = out.substr(start);
    out += decoded;
  }
  return true;
}

bool wordsToSecretKey(std::string phrase, crypto::SecretKey& key, std::string& languageName) {
  if (decodeKey(phrase, key, languageName)) return true;
  std::string lowered = phrase;
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Skipped when lower-casing changed nothing, as the result would be the same. Only ASCII letters
  // change, so accented capitals stay as typed.
  return lowered != phrase && decodeKey(lowered, key, languageName);
}

}  // namespace seed_codec
