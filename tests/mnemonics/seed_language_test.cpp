// The seed languages: each built-in list as published, the refusals of a bad
// list, the UTF-8 prefix rule, byte-exact lookups and the shared instances.
#include "mnemonics/seed_language.h"

#include "mnemonics/seed_codec.h"

#include <gtest/gtest.h>

#include <boost/crc.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>


namespace {

using namespace seed_language;

struct PublishedList {
  // A callable and not a pointer, so a list is built when a test asks for it and not when the
  // table is filled.
  std::function<const Base*()> list;
  const char* name;
  uint32_t prefixLength;
  // 1626 when each word has a prefix of its own; a smaller number marks a list in which words
  // share prefixes.
  size_t distinctPrefixes;
  std::array<const char*, 3> first;
  std::array<const char*, 3> last;
  uint32_t crcOfFile;  // CRC-32 of the published file, pinning every word and its place
};

// This test's own instance, since the other lists are reached through shared(). The function-local
// static is built on the first call and lives until the program ends, so the returned pointer
// stays valid.
const Base* englishOld() {
  static const EnglishOld list;
  return &list;
}

const std::vector<PublishedList>& publishedLists() {
  static const std::vector<PublishedList> lists = {
      {Chinese_Simplified::shared, "简体中文 (中国)", 1, 1626, {"的", "一", "是"}, {"秒", "浙", "貌"}, 0xf568cd0b},
      {Dutch::shared, "Nederlands", 4, 1626, {"aalglad", "aalscholver", "aambeeld"}, {"zwiep", "zwijmel", "zworen"}, 0x01cd5456},
      {English::shared, "English", 3, 1626, {"abbey", "abducts", "ability"}, {"zombie", "zones", "zoom"}, 0xa4ad8465},
      {englishOld, "EnglishOld", 4, 1334, {"like", "just", "love"}, {"unseen", "weapon", "weary"}, 0x1a766616},
      {Esperanto::shared, "Esperanto", 4, 1626, {"abako", "abdiki", "abelo"}, {"zorgi", "zukino", "zumilo"}, 0xae10657e},
      {French::shared, "Français", 4, 1626, {"abandon", "abattre", "aboi"}, {"zinc", "zone", "zoom"}, 0x2b1ab910},
      {German::shared, "Deutsch", 4, 1626, {"Abakus", "Abart", "abbilden"}, {"Zündung", "Zweck", "Zyklop"}, 0xb284febf},
      {Italian::shared, "Italiano", 4, 1626, {"abbinare", "abbonato", "abisso"}, {"zolfo", "zombie", "zucchero"}, 0x46136430},
      {Japanese::shared, "日本語", 3, 1626, {"あいこくしん", "あいさつ", "あいだ"}, {"ひさん", "びじゅつかん", "ひしょ"}, 0x7499867b},
      {Lojban::shared, "Lojban", 4, 1626, {"backi", "bacru", "badna"}, {"noltruti'u", "samtci", "snaxa'a"}, 0x335d7cf7},
      {Portuguese::shared, "Português", 4, 1626, {"abaular", "abdominal", "abeto"}, {"zeloso", "zenite", "zumbi"}, 0xde5db70d},
      {Russian::shared, "русский язык", 4, 1626, {"абажур", "абзац", "абонент"}, {"яхта", "ячейка", "ящик"}, 0x44461f7d},
      {Spanish::shared, "Español", 4, 1626, {"ábaco", "abdomen", "abeja"}, {"risa", "ritmo", "rito"}, 0x2dda1cd6},
  };
  return lists;
}

// Ties each list to its published form by the first and last words and a CRC, then checks that
// both indexes lead from each word back to its position.
TEST(SeedLanguage, EveryListIsThePublishedOneAndIndexesEveryWord) {
  for (const PublishedList& expected : publishedLists()) {
    const Base* list = expected.list();
    SCOPED_TRACE(expected.name);
    EXPECT_EQ(list->name, expected.name);
    EXPECT_EQ(list->prefixLength, expected.prefixLength);
    // Fatal, because the code below reads up to index 1625.
    ASSERT_EQ(list->words.size(), 1626u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(list->words[i], expected.first[i]);
      EXPECT_EQ(list->words[1623 + i], expected.last[i]);
    }

    boost::crc_32_type crc;
    for (const std::string& word : list->words) {
      crc.process_bytes(word.data(), word.size());
      // The newline after each word is part of the checksum. It also marks word boundaries, so
      // moving a letter from one word to the next changes the result.
      crc.process_byte('\n');
    }
    EXPECT_EQ(crc.checksum(), expected.crcOfFile) << "words or their order differ from the published list";

    EXPECT_EQ(list->wordIndex.size(), 1626u);
    EXPECT_EQ(list->prefixIndex.size(), expected.distinctPrefixes);
    for (uint32_t i = 0; i < list->words.size(); ++i) {
      const std::string& word = list->words[i];
      ASSERT_EQ(list->wordIndex.at(word), i) << word;
      auto prefix = list->prefixIndex.find(list->uniquePrefix(word));
      ASSERT_NE(prefix, list->prefixIndex.end()) << word;
      // A shared prefix (EnglishOld) belongs to the last word that has it.
      if (expected.distinctPrefixes == 1626) {
        // With 1626 distinct prefixes nothing is overwritten, so the prefix must lead to exactly
        // this word.
        ASSERT_EQ(prefix->second, i) << word;
      } else {
        // In EnglishOld 1626 words share 1334 prefixes, so 292 words are hidden behind a later
        // one. The index found may be higher than i but never lower, and the next check makes sure
        // that it belongs to a word with the same prefix.
        ASSERT_GE(prefix->second, i) << word;
        ASSERT_EQ(list->uniquePrefix(list->words[prefix->second]), prefix->first);
      }
    }
  }
  // Pins one shared prefix by name: "thin" belongs to more than one word and has to lead to
  // "thing".
  EXPECT_EQ(englishOld()->prefixIndex.at("thin"), englishOld()->wordIndex.at("thing"));
  EXPECT_EQ(English::shared()->prefixIndex.at("abb"), 0u);
  EXPECT_EQ(Japanese::shared()->prefixIndex.at("あいこ"), 0u);
  EXPECT_EQ(Chinese_Simplified::shared()->prefixIndex.at("的"), 0u);
}

// The length is counted in code points because a cut by bytes could split a letter. A byte of the
// form 10xxxxxx continues the current code point, and the cut falls before the byte that would
// start one too many.
TEST(SeedLanguage, Utf8PrefixCountsCodePoints) {
  struct Case {
    std::string word;
    uint64_t count;
    std::string prefix;
  };
  const Case cases[] = {
      {"Zündung", 4, "Zünd"},           // 5 bytes
      {"абажур", 4, "абаж"},            // 8 bytes
      {"あいこくしん", 3, "あいこ"},    // 9 bytes
      {"的", 1, "的"},
      {"año", 4, "año"},                // fewer code points than asked: whole word
      {"abbey", 0, ""},
      {"", 3, ""},
      {"\x80\x80xy", 1, "\x80\x80"},    // no validation: a stray continuation byte joins the first
      {"\xE3\x81", 2, "\xE3\x81"},      // truncated sequence at the end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8Prefix(c.word, c.count), c.prefix) << c.word << " / " << c.count;
  }
  EXPECT_EQ(utf8Prefix("Zündung", 4).size(), 5u);
  EXPECT_EQ(utf8Prefix("абажур", 4).size(), 8u);
}

// 1626 distinct words "aaaax", "aaabx", ... with distinct four-letter prefixes.
std::vector<std::string> syntheticWords(size_t count) {
  std::vector<std::string> words;
  for (size_t i = 0; i < count; ++i) {
    std::string word(4, 'a');
    // Writes i in base 26 from the last letter backwards, so 27 gives "aabb" and the word "aabbx".
    // Four letters allow 456976 values, far more than the count needed, so prefixes stay distinct.
    for (size_t v = i, pos = 4; pos-- > 0; v /= 26) word[pos] = static_cast<char>('a' + v % 26);
    words.push_back(word + "x");
  }
  return words;
}

// Turns the outcome into text: the message of the exception, or an empty string when the list is
// accepted. The words are taken by value because the list takes them over, leaving the caller's
// vector usable for further cases.
std::string refusal(std::vector<std::string> words, uint32_t prefixLength, uint32_t flags,
                    const char* name = "Test") {
  Base list(name, std::move(words), prefixLength);
  // Just the index building is inside the try block, so an exception from the constructor would
  // not pass for a refusal.
  try {
    list.buildIndexes(flags);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// The length of the list is checked even when flags are given; short words and repeated prefixes
// are refused unless their flag is set. The message names the first word or prefix at fault.
TEST(SeedLanguage, BadListsAreRefusedWithTheFirstOffendingWord) {
  std::vector<std::string> shortAt5 = syntheticWords(1626);
  shortAt5[5] = "ab";
  std::vector<std::string> repeatAt7 = syntheticWords(1626);
  // Word 3 is "aaadx", so word 7 becomes "aaadyz": a different word with the same four-letter
  // prefix.
  repeatAt7[7] = repeatAt7[3].substr(0, 4) + "yz";
  std::vector<std::string> shortAfterRepeat = repeatAt7;
  // The short word comes after the repeated prefix. The expected message names the prefix, which
  // shows that both checks are made word by word in one walk; a separate pass for short words
  // would report "ab" first.
  shortAfterRepeat[9] = "ab";
  std::vector<std::string> accented = syntheticWords(1626);
  accented[1] = "año";  // 3 code points but 4 bytes: not short for prefix length 4

  struct Case {
    const char* what;
    std::vector<std::string> words;
    uint32_t flags;
    std::string message;
  };
  const Case cases[] = {
      {"1625 words", syntheticWords(1625), 3, "Wrong word list length for Test"},
      {"1627 words", syntheticWords(1627), 3, "Wrong word list length for Test"},
      {"short word", shortAt5, 0, "Too short word in Test word list: ab"},
      {"short word allowed", shortAt5, allowShortWords, ""},
      {"repeated prefix", repeatAt7, 0, "Duplicate prefix in Test word list: aaad"},
      {"repeated prefix allowed", repeatAt7, allowDuplicatePrefixes, ""},
      {"first offender decides", shortAfterRepeat, 0, "Duplicate prefix in Test word list: aaad"},
      {"bytes, not code points", accented, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(c.words, 4, c.flags), c.message) << c.what;
  }

  // The built-in lists need exactly their own flags.
  const std::vector<std::string>& old = englishOld()->words;
  // With no flags the short "out" is met before any repeated prefix; once short words are allowed,
  // the repeated "thin" is next. EnglishOld therefore needs both flags, while Spanish needs just
  // the one for short words.
  EXPECT_EQ(refusal(old, 4, 0, "EnglishOld"), "Too short word in EnglishOld word list: out");
  EXPECT_EQ(refusal(old, 4, allowShortWords, "EnglishOld"), "Duplicate prefix in EnglishOld word list: thin");
  EXPECT_EQ(refusal(old, 4, allowShortWords | allowDuplicatePrefixes, "EnglishOld"), "");
  const std::vector<std::string>& spanish = Spanish::shared()->words;
  EXPECT_EQ(refusal(spanish, 4, 0, "Español"), "Too short word in Español word list: asa");
  EXPECT_EQ(refusal(spanish, 4, allowShortWords, "Español"), "");
}

// No Unicode normalisation or case folding takes place, so text that looks the same but has other
// bytes is not found.
TEST(SeedLanguage, LookupsAreByteExact) {
  const Base* spanish = Spanish::shared();
  EXPECT_EQ(spanish->prefixIndex.count("asa"), 1u);  // a short word is its own prefix
  EXPECT_EQ(spanish->prefixIndex.count("año"), 1u);
  EXPECT_EQ(spanish->wordIndex.count("ábaco"), 1u);
  // The literal is split because a hex escape takes in every hex digit that follows; unsplit, the
  // letters "bac" would become part of \x81.
  EXPECT_EQ(spanish->wordIndex.count("a\xCC\x81" "baco"), 0u);  // combining accent
  const Base* lojban = Lojban::shared();
  EXPECT_EQ(lojban->wordIndex.count("snaxa'a"), 1u);
  EXPECT_EQ(lojban->wordIndex.count("snaxa\xE2\x80\x99" "a"), 0u);  // typographic apostrophe
  EXPECT_EQ(German::shared()->wordIndex.count("zündung"), 0u);
}

// The codec holds the only EnglishOld; "like" is in no other list.
const Base* englishOldOfTheCodec() {
  std::vector<uint32_t> indices;
  const Base* list = nullptr;
  // The single word is matched whole, with no checksum word, so the list reported is the one that
  // holds it. A null result stands for a failed detection and is caught by the final check of the
  // race.
  return seed_codec::detectLanguage({"like"}, false, indices, list) ? list : nullptr;
}

// Runs in a fresh process, so these really are the first calls.
void raceForFirstUse() {
  // Each thread asks for the lists at the same moment and records the addresses; a list built
  // twice would show up as two addresses. The exit code is the result: 1 when threads disagree, 2
  // when a list is missing, incomplete or changes later, 0 when all is well.
  const std::vector<std::function<const Base*()>> accessors = {
      englishOldOfTheCodec,
      Chinese_Simplified::shared, Dutch::shared,   English::shared,    Esperanto::shared,
      French::shared,             German::shared,  Italian::shared,    Japanese::shared,
      Lojban::shared,             Portuguese::shared, Russian::shared, Spanish::shared,
  };
  constexpr int threadCount = 8;
  std::atomic<int> ready{0};
  std::vector<std::vector<const Base*>> seen(threadCount);
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t) {
    // The thread number is captured by value because the loop goes on changing it. Each thread
    // writes to its own vector, so the recording needs no lock.
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      // Spins until the eight threads have started. Without this the first could finish building
      // before the last begins, and nothing would be raced.
      while (ready.load() < threadCount) {
      }
      // Half the threads walk the lists backwards so that each list is raced.
      for (size_t i = 0; i < accessors.size(); ++i) {
        size_t k = t % 2 ? accessors.size() - 1 - i : i;
        seen[t].push_back(accessors[k]());
      }
      // Puts a backward walk into accessor order again, so that position i means the same list in
      // each thread's record.
      if (t % 2) std::reverse(seen[t].begin(), seen[t].end());
    });
  }
  // The records may be read once the threads have ended, and not before.
  for (std::thread& thread : threads) thread.join();
  for (int t = 1; t < threadCount; ++t) {
    if (seen[t] != seen[0]) std::exit(1);
  }
  for (size_t i = 0; i < accessors.size(); ++i) {
    // The null test stands before the dereference and short-circuits it. Calling the accessors
    // again shows that later calls return the same instance.
    if (accessors[i]() != seen[0][i] || seen[0][i] == nullptr || seen[0][i]->wordIndex.size() != 1626) std::exit(2);
  }
  std::exit(0);
}

TEST(SeedLanguageDeathTest, SharedInstancesAreBuiltOnceUnderConcurrentFirstUse) {
  // This style runs the test binary again for the child process. A plain fork would inherit lists
  // already built by the parent, and there would be no first use left to race.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(raceForFirstUse(), testing::ExitedWithCode(0), "");
}

}  // namespace
