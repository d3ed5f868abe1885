/*
 * Builds the word lists from compiled-in text and indexes them for the seed codec. Each language
 * constructor splits its text into lines, hands them to Base and then calls buildIndexes, which
 * needs the words and the prefix length in place. The same uniquePrefix rule fills prefixIndex and
 * later cuts the words being looked up, so both sides agree on what a prefix is.
 */
#include "mnemonics/seed_language.h"

#include <stdexcept>
#include <string_view>
#include <utility>

#include "mnemonics/word_list_data.h"

namespace seed_language {
namespace {

// The final '\n' adds no empty word: "a\nb\n" gives two lines. A blank line in the middle would
// count as a word and so upset the length check in buildIndexes.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  lines.reserve(wordListSize);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

// Each round takes one byte and the continuation bytes after it, so no character is split: two
// code points of "año" are the three bytes of "añ". A count beyond the end returns the whole word.
std::string utf8Prefix(const std::string& word, uint64_t count) {
  size_t end = 0;
  for (uint64_t i = 0; i < count && end < word.size(); ++i) {
    ++end;
    while (end < word.size() && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80) ++end;
  }
  return word.substr(0, end);
}

Base::Base(const char* name, std::vector<std::string> words, uint32_t prefixLength)
    : words(std::move(words)), name(name), prefixLength(prefixLength) {}

Base::~Base() = default;

std::string uniquePrefix(const std::string& word, uint32_t prefixLength) {
  // The byte count is a shortcut: a word of at most prefixLength bytes cannot have more code
  // points than that, so it is whole either way.
  return word.size() > prefixLength ? utf8Prefix(word, prefixLength) : word;
}

std::string Base::uniquePrefix(const std::string& word) const {
  return seed_language::uniquePrefix(word, prefixLength);
}

void Base::buildIndexes(uint32_t flags) {
  if (words.size() != wordListSize) {
    throw std::runtime_error("Wrong word list length for " + name);
  }
  wordIndex.reserve(words.size());
  prefixIndex.reserve(words.size());
  for (uint32_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // A repeated word would overwrite its first position here, but it also repeats its prefix and
    // is refused below unless duplicates are allowed.
    wordIndex[word] = i;
    // Bytes against code points on purpose: "año" is not short for 4.
    if (word.size() < prefixLength && !(flags & allowShortWords)) {
      throw std::runtime_error("Too short word in " + name + " word list: " + word);
    }
    std::string prefix = uniquePrefix(word);
    if (!(flags & allowDuplicatePrefixes) && prefixIndex.count(prefix) != 0) {
      throw std::runtime_error("Duplicate prefix in " + name + " word list: " + prefix);
    }
    // With duplicates allowed and length 4, "abcdef" at 5 and "abcdxy" at 9 leave "abcd" pointing
    // to 9. The prefix is moved last, after the check and the message have used it.
    prefixIndex[std::move(prefix)] = i;
  }
}

// The instance is deliberately leaked: callers keep plain pointers to it for
// the whole run, so it must outlive every static destructor.
#define QOVA_DEFINE_SEED_LANGUAGE(Class, listName, data, length, flags) \
  Class::Class() : Base(listName, splitLines(word_list_data::data), length) { \
    buildIndexes(flags);                                                  \
  }                                                                       \
  const Class* Class::shared() {                                          \
    static const Class* const instance = new Class();                     \
    return instance;                                                      \
  }

// The number is the prefix length in code points. Changing it changes the checksum word of
// existing phrases, and a name must stay byte for byte equal to its entry in the codec's table.
QOVA_DEFINE_SEED_LANGUAGE(Chinese_Simplified, "简体中文 (中国)", chinese_simplified, 1, 0)
QOVA_DEFINE_SEED_LANGUAGE(Dutch, "Nederlands", dutch, 4, 0)
QOVA_DEFINE_SEED_LANGUAGE(English, "English", english, 3, 0)
QOVA_DEFINE_SEED_LANGUAGE(Esperanto, "Esperanto", esperanto, 4, 0)
QOVA_DEFINE_SEED_LANGUAGE(French, "Français", french, 4, 0)
QOVA_DEFINE_SEED_LANGUAGE(German, "Deutsch", german, 4, 0)
QOVA_DEFINE_SEED_LANGUAGE(Italian, "Italiano", italian, 4, 0)
QOVA_DEFINE_SEED_LANGUAGE(Japanese, "日本語", japanese, 3, 0)
QOVA_DEFINE_SEED_LANGUAGE(Lojban, "Lojban", lojban, 4, 0)
QOVA_DEFINE_SEED_LANGUAGE(Portuguese, "Português", portuguese, 4, 0)
QOVA_DEFINE_SEED_LANGUAGE(Russian, "русский язык", russian, 4, 0)
QOVA_DEFINE_SEED_LANGUAGE(Spanish, "Español", spanish, 4, allowShortWords)

#undef QOVA_DEFINE_SEED_LANGUAGE

EnglishOld::EnglishOld()
    : Base("EnglishOld", splitLines(word_list_data::english_old), 4) {
  // Of words sharing four code points, prefixIndex finds the last alone; wordIndex still finds
  // each of them.
  buildIndexes(allowShortWords | allowDuplicatePrefixes);
}

}  // namespace seed_language
