// Seed languages: each is a fixed list of 1626 distinct words whose positions
// are the values a seed phrase encodes, with lookups from a whole word and
// from its unique prefix (its first prefixLength code points) to its position.
//
// One instance of each language is created on first use of its accessor
// (thread-safe) and never destroyed, so callers may keep the pointer. An
// instance is immutable once built; any number of threads may read it.
// A bad list makes construction throw std::runtime_error.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace seed_language {

constexpr uint32_t allowShortWords = 1;
constexpr uint32_t allowDuplicatePrefixes = 2;

constexpr size_t wordListSize = 1626;

// The first count code points of word. Does not validate UTF-8: any byte
// outside 0x80..0xBF starts a new code point.
std::string utf8Prefix(const std::string& word, uint64_t count);

// A word longer than prefixLength bytes cut to its prefix, else the whole word.
std::string uniquePrefix(const std::string& word, uint32_t prefixLength);

class Base {
public:
  // Stores the list as given; checks and indexes nothing (see buildIndexes).
  Base(const char* name, std::vector<std::string> words, uint32_t prefixLength);
  virtual ~Base();

  // Checks the list and fills both indexes. Throws std::runtime_error on a
  // list of the wrong length, a short word (unless allowShortWords) or a
  // repeated prefix (unless allowDuplicatePrefixes); the first offending word
  // in list order decides the message.
  void buildIndexes(uint32_t flags);

  // The unique prefix of word under this list's prefix length.
  std::string uniquePrefix(const std::string& word) const;

  std::vector<std::string> words;
  std::unordered_map<std::string, uint32_t> wordIndex;
  // Where prefixes repeat (EnglishOld only), the last word with it wins.
  std::unordered_map<std::string, uint32_t> prefixIndex;
  std::string name;
  uint32_t prefixLength;
};

#define QOVA_SEED_LANGUAGE(Class) \
  class Class : public Base {     \
  public:                         \
    Class();                      \
    static const Class* shared(); \
  }

QOVA_SEED_LANGUAGE(Chinese_Simplified);
QOVA_SEED_LANGUAGE(Dutch);
QOVA_SEED_LANGUAGE(English);
QOVA_SEED_LANGUAGE(Esperanto);
QOVA_SEED_LANGUAGE(French);
QOVA_SEED_LANGUAGE(German);
QOVA_SEED_LANGUAGE(Italian);
QOVA_SEED_LANGUAGE(Japanese);
QOVA_SEED_LANGUAGE(Lojban);
QOVA_SEED_LANGUAGE(Portuguese);
QOVA_SEED_LANGUAGE(Russian);
QOVA_SEED_LANGUAGE(Spanish);

#undef QOVA_SEED_LANGUAGE

// Decodable but never produced; the seed codec holds its only shared instance.
class EnglishOld : public Base {
public:
  EnglishOld();
};

}  // namespace seed_language
