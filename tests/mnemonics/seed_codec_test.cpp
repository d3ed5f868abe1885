// Seed phrases: the published group and checksum arithmetic, pinned phrases,
// round trips in every language, the three phrase lengths, prefix matching,
// the language detection order with its fallback name, and case handling.
#include "mnemonics/seed_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using seed_codec::keyToWords;
using seed_codec::wordsToBytes;
using seed_codec::wordsToSecretKey;

// Extraction with >> treats any run of whitespace as one break, so leading, trailing and repeated
// blanks vanish. That makes join(split(p)) equal p just when p is already single-spaced, which the
// random round trip relies on.
std::vector<std::string> split(const std::string& phrase) {
  std::istringstream in(phrase);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string join(const std::vector<std::string>& words) {
  std::string phrase;
  for (const std::string& word : words) phrase += (phrase.empty() ? "" : " ") + word;
  return phrase;
}

// Copies at most 32 bytes: a longer string is cut, and a shorter one leaves the tail zero because
// the key starts zeroed.
crypto::SecretKey keyOf(const std::string& bytes) {
  crypto::SecretKey key{};
  std::memcpy(key.data, bytes.data(), std::min(bytes.size(), sizeof(key.data)));
  return key;
}

crypto::SecretKey countingKey() {
  crypto::SecretKey key;
  for (uint8_t i = 0; i < 32; ++i) key.data[i] = i;
  return key;
}

// The encoder appends to its output, so the string has to start empty. A refusal is recorded but
// does not stop the caller, which then goes on with an empty phrase.
std::string encode(const crypto::SecretKey& key, const std::string& language) {
  std::string words;
  EXPECT_TRUE(keyToWords(key.data, sizeof(key.data), words, language)) << language;
  return words;
}

// Languages the encoder accepts. EnglishOld is left out on purpose: phrases in it can be decoded,
// but keyToWords refuses to write them.
const std::vector<std::string> producibleLanguages = {
    "English", "Nederlands", "Français", "Español", "Português", "日本語",
    "Italiano", "Deutsch", "русский язык", "简体中文 (中国)", "Esperanto", "Lojban"};

// The index is computed from the words' prefixes run together and picks one of the 24 data words
// to repeat as the checksum word.
TEST(SeedCodec, ChecksumIndexIsCrc32OfConcatenatedPrefixesModulo24) {
  // CRC-32("abc") = 0x352441C2, and 0x352441C2 mod 24 = 18.
  EXPECT_EQ(seed_codec::checksumIndex({"abc"}, 3), 18u);
  // With prefix length 3 "abcdef" is cut to "abc", so letters after the prefix cannot change the
  // checksum.
  EXPECT_EQ(seed_codec::checksumIndex({"abcdef"}, 3), 18u);  // only the prefix counts
  EXPECT_EQ(seed_codec::checksumIndex({"a", "b", "c"}, 3), 18u);  // no separators
  EXPECT_EQ(seed_codec::checksumIndex({}, 3), 0u);                // CRC of nothing is 0
  // With prefix length 1 "абв" is cut to "а", so both calls hash the same text.
  EXPECT_EQ(seed_codec::checksumIndex({"абв", "г"}, 1), seed_codec::checksumIndex({"а", "г"}, 1));
}

// Four key bytes form a number x that becomes three base-1626 digits, each word index adding the
// one before: w1 = x mod 1626, w2 = x/1626 + w1, w3 = x/1626² + w2, the last two again mod 1626.
// For 0x01020304 = 16909060 the digits are 286, 643 and 6, giving 286, 643 + 286 = 929 and 6 + 929
// = 935.
TEST(SeedCodec, GroupsMapToWordTriplesAndBack) {
  const seed_language::Base* english = seed_language::English::shared();
  struct Case {
    uint32_t x;
    uint32_t w1, w2, w3;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {1, 1, 1, 1},
      {1625, 1625, 1625, 1625},
      {1626, 0, 1, 1},
      {0x01020304, 286, 929, 935},
      {0xFFFFFFFF, 489, 1296, 1294},
  };
  for (const Case& c : cases) {
    crypto::SecretKey key{};
    // The group is little-endian: the low byte of x goes into key byte 0, so 0x01020304 is stored
    // as 04 03 02 01. The other 28 bytes stay zero and do not affect the first three words.
    for (int i = 0; i < 4; ++i) key.data[i] = static_cast<uint8_t>(c.x >> (8 * i));
    std::vector<std::string> words = split(encode(key, "English"));
    // Eight groups of three words plus the checksum word. This must stop the test on failure,
    // since the next lines index into the vector.
    ASSERT_EQ(words.size(), 25u);
    EXPECT_EQ(english->wordIndex.at(words[0]), c.w1) << c.x;
    EXPECT_EQ(english->wordIndex.at(words[1]), c.w2) << c.x;
    EXPECT_EQ(english->wordIndex.at(words[2]), c.w3) << c.x;

    crypto::SecretKey decoded{};
    std::string name;
    ASSERT_TRUE(wordsToSecretKey(join(words), decoded, name)) << c.x;
    EXPECT_EQ(decoded, key);
  }
}

// 1626³ exceeds 2³², so some triples stand for numbers that no four bytes can hold. For 0, 0, 1625
// the digits are 0, 0 and 1625, and 1625 · 1626² = 4296298500 is above 4294967295. Wrapping such a
// value would let two phrases decode to one key, so the decoder has to refuse it.
TEST(SeedCodec, TriplesBeyond32BitsAreRefused) {
  const std::vector<std::string>& w = seed_language::English::shared()->words;
  struct Case {
    const char* what;
    uint32_t w1, w2, w3;
    bool decodes;
  };
  const Case cases[] = {
      {"the published refused triple", 0, 0, 1625, false},
      {"2^32, one past the largest group", 490, 1297, 1295, false},
      {"1626^3 - 1, the largest triple", 1625, 1624, 1623, false},
      {"0xFFFFFFFF, the largest group", 489, 1296, 1294, true},
  };
  for (const Case& c : cases) {
    // The other seven groups are made of word 0 and decode to zero, so the first triple alone
    // decides the result. Using 24 words avoids having to work out a checksum word for each case.
    std::vector<std::string> words(24, w[0]);
    words[0] = w[c.w1];
    words[1] = w[c.w2];
    words[2] = w[c.w3];
    std::string out;
    std::string name;
    EXPECT_EQ(wordsToBytes(join(words), out, 32, true, name), c.decodes) << c.what;
  }
}

// Fixed text catches a change made alike to encoder and decoder, which a round trip would not
// notice. The first group, bytes 00 01 02 03, is 0x03020100 = 50462976 with digits 66, 141 and 19,
// so the indices are 66, 207 and 226 in each language. The checksum word differs in position
// because it depends on the words' text: English repeats the sixteenth word, Spanish the third.
TEST(SeedCodec, PinnedPhrasesOfOneKey) {
  struct Case {
    const char* language;
    const char* phrase;
  };
  const Case cases[] = {
      {"English",
       "amaze buffet cake entrance symptoms tiger lamb maze nestle python dusted faxed update vague zinger boxes "
       "ornament renting glass gained island nabbing afield calamity boxes"},
      {"Deutsch",
       "Alphabet beenden belohnen Dressur Rhythmus Satire graben Holzboot Kaliber Methode Darm Einöde Teich trampeln "
       "Zufahrt beachten Kugel Müller Europa Ernte gähnen jodeln Abundanz Bemalung Darm"},
      {"日本語",
       "いけん うんてん えほうまき きてい とこや なにもの ざんしょ しゅくはく せあぶら たはつ かるい きんようび ねだん ねんど "
       "ひこく うれゆき そげき だんち げつれい けいれき こんかい ずひょう あふれる えほん ざんしょ"},
      {"Español",
       "aldea azúcar barro cobre oyente pavo gafas hebilla insecto melón ceder cosmos pomelo probar riñón aviso leve "
       "mismo diseño dental favor ilegal acusar báscula barro"},
      {"русский язык",
       "ария вздыхать власть ежик уверять усмешка мумия оазис осмотр рыхлый дикий засыпать цель число ярость вешать "
       "поиск сейф калитка икра лоток оппонент актер влечь засыпать"},
      {"简体中文 (中国)", "进 特 将 支 壮 拥 货 担 抓 愈 步 型 遵 诚 玩 次 借 揭 封 含 载 宜 就 组 拥"},
      {"Lojban",
       "blabi clupa condi fukpi trano vepre mabru mucti pambe semto fanmo gomsi xrotu zekri bregau claxu pruni sirji "
       "jinci jemna kukte nukni basti conka fanmo"},
  };
  const crypto::SecretKey key = countingKey();
  for (const Case& c : cases) {
    EXPECT_EQ(encode(key, c.language), c.phrase);
    crypto::SecretKey decoded{};
    std::string name;
    ASSERT_TRUE(wordsToSecretKey(c.phrase, decoded, name)) << c.language;
    EXPECT_EQ(decoded, key);
    // The reported name must be the exact string that the encoder takes, so it can be passed back
    // to write the phrase again.
    EXPECT_EQ(name, c.language);
  }
}

// Languages take turns by i modulo 12, so each gets 833 or 834 of the 10000 keys. Fatal assertions
// are used in the loop so that one defect does not print thousands of failures.
TEST(SeedCodec, RandomKeysRoundTripInEveryLanguage) {
  // The fixed seed repeats the same keys on each run, so a failing phrase can be reproduced.
  std::mt19937_64 random(20261221);
  for (int i = 0; i < 10000; ++i) {
    crypto::SecretKey key;
    for (int j = 0; j < 4; ++j) {
      uint64_t r = random();
      // Four draws of eight bytes fill the 32 bytes of the key, which has no initial value.
      std::memcpy(key.data + 8 * j, &r, 8);
    }
    const std::string& language = producibleLanguages[i % producibleLanguages.size()];
    std::string phrase = encode(key, language);
    std::vector<std::string> words = split(phrase);
    ASSERT_EQ(words.size(), 25u) << phrase;
    ASSERT_EQ(join(words), phrase) << "words are separated by single spaces";
    // The search stops before the last word, so finding it means the checksum word repeats one of
    // the 24 data words. The end of that shortened range stands for not found.
    ASSERT_NE(std::find(words.begin(), words.end() - 1, words.back()), words.end() - 1) << phrase;

    crypto::SecretKey decoded{};
    std::string name;
    ASSERT_TRUE(wordsToSecretKey(phrase, decoded, name)) << phrase;
    ASSERT_EQ(decoded, key) << phrase;
    // Also shows that no list tried earlier claims a phrase written in another language.
    ASSERT_EQ(name, language);
  }
}

// Language names are compared exactly, so a different case or a trailing space is refused. The
// byte count has to be a nonzero multiple of 4 and large enough to give 24 data words.
TEST(SeedCodec, EncoderRefusesWhatItCannotProduce) {
  const crypto::SecretKey key = countingKey();
  struct Case {
    uint64_t count;
    const char* language;
  };
  const Case cases[] = {
      {32, "EnglishOld"}, {32, "english"}, {32, ""}, {32, "English "},
      {0, "English"},     {3, "English"},  {33, "English"},
      {16, "English"},  // fewer than 24 data words leave the checksum word undefined
  };
  for (const Case& c : cases) {
    // The text put in beforehand shows that a refusal leaves the output as it was, with no
    // half-written phrase.
    std::string words = "kept";
    EXPECT_FALSE(keyToWords(key.data, c.count, words, c.language)) << c.count << " " << c.language;
    EXPECT_EQ(words, "kept");
  }
  // On success the words are appended without clearing or adding a separator, so a caller reusing
  // a string must empty it first.
  std::string appended = "kept ";
  ASSERT_TRUE(keyToWords(key.data, 32, appended, "English"));
  EXPECT_EQ(appended, "kept " + encode(key, "English"));
}

TEST(SeedCodec, TwelveTwentyFourAndTwentyFiveWordForms) {
  crypto::SecretKey halves;
  // The second 16 bytes repeat the first. As 16 bytes are exactly four groups, words 12 to 23 then
  // equal words 0 to 11, and the half phrase can be compared with the full one.
  for (uint8_t i = 0; i < 32; ++i) halves.data[i] = i % 16;
  const std::string full = encode(halves, "English");
  const std::vector<std::string> words = split(full);
  const std::vector<std::string> data(words.begin(), words.end() - 1);
  const std::vector<std::string> half(words.begin(), words.begin() + 12);
  ASSERT_EQ(std::vector<std::string>(words.begin() + 12, words.end() - 1), half);

  crypto::SecretKey key{};
  std::string name;
  EXPECT_TRUE(wordsToSecretKey(full, key, name));
  EXPECT_EQ(key, halves);
  // The key is cleared between decodes so that the result of the previous form cannot satisfy the
  // next comparison.
  key = {};
  EXPECT_TRUE(wordsToSecretKey(join(data), key, name));
  EXPECT_EQ(key, halves);
  key = {};
  EXPECT_TRUE(wordsToSecretKey(join(half), key, name));
  EXPECT_EQ(key, halves) << "a half phrase is its 16 bytes twice";

  std::string bytes;
  // With the fourth argument false the 12 words give just their own 16 bytes; with true those
  // bytes are repeated to reach 32.
  ASSERT_TRUE(wordsToBytes(join(half), bytes, 32, false, name));
  EXPECT_EQ(bytes.size(), 16u);
  bytes = "prefix";
  ASSERT_TRUE(wordsToBytes(join(half), bytes, 32, true, name));
  EXPECT_EQ(bytes.substr(0, 6), "prefix");
  // Here 6 bytes were present already, the decoded 16 sit at 6 to 21 and their copy at 22 to 37.
  // Doubling the whole string would have repeated "prefix" too.
  EXPECT_EQ(bytes.substr(6, 16), bytes.substr(22)) << "only this call's bytes are doubled";
  // The decoder appends, so the bytes of the previous call have to go before the result is read as
  // a key.
  bytes.clear();
  ASSERT_TRUE(wordsToBytes(full, bytes, 0, false, name)) << "count 0 takes any length, with a checksum";
  EXPECT_EQ(keyOf(bytes), halves);
  EXPECT_FALSE(wordsToBytes(full, bytes, 30, true, name)) << "not a multiple of 4";

  const std::vector<std::string> extra = {"abbey", "abbey"};
  // Word counts 0, 23, 26, 13 and 27. Thirteen is refused because a half phrase has no form with a
  // checksum word.
  const std::string rejected[] = {
      "", join(std::vector<std::string>(words.begin(), words.begin() + 23)), full + " abbey",
      join(std::vector<std::string>(words.begin(), words.begin() + 13)),
      full + " " + join(extra)};
  const crypto::SecretKey untouched = countingKey();
  for (const std::string& phrase : rejected) {
    // A refused phrase must not alter the caller's key, so it is set to a known value before each
    // attempt.
    key = untouched;
    EXPECT_FALSE(wordsToSecretKey(phrase, key, name)) << "[" << phrase << "]";
    EXPECT_EQ(key, untouched);
  }
}

// A checksum word is what permits prefix matching: with 25 words a wrong ending is ignored, while
// 24 words have nothing to confirm a guess and must match whole.
TEST(SeedCodec, TwentyFiveWordsMatchByUniquePrefixOnly) {
  const crypto::SecretKey key = countingKey();
  struct Case {
    const char* language;
    const char* tail;  // appended to each word's unique prefix
  };
  const Case cases[] = {{"English", "xyz"}, {"Deutsch", "Quark"}, {"日本語", "ん"}, {"русский язык", "ыы"}};
  for (const Case& c : cases) {
    std::vector<std::string> words = split(encode(key, c.language));
    std::string name;
    crypto::SecretKey decoded{};
    // Find the list through a decode, then replace every word after its prefix.
    ASSERT_TRUE(wordsToSecretKey(join(words), decoded, name));
    const seed_language::Base* list = nullptr;
    std::vector<uint32_t> indices;
    ASSERT_TRUE(seed_codec::detectLanguage(words, true, indices, list));
    // English "amaze" becomes "amaxyz" and German "Alphabet" becomes "AlphQuark". The checksum is
    // taken over prefixes as well, so it still fits after the change.
    for (std::string& word : words) word = list->uniquePrefix(word) + c.tail;
    decoded = {};
    EXPECT_TRUE(wordsToSecretKey(join(words), decoded, name)) << join(words);
    EXPECT_EQ(decoded, key) << c.language;

    // Without the checksum word every word must be whole.
    words.pop_back();
    EXPECT_FALSE(wordsToSecretKey(join(words), decoded, name)) << c.language;
  }
  std::vector<std::string> words = split(encode(key, "English"));
  words.pop_back();
  // Cuts "maze" to "maz", a valid English prefix, so the refusal comes from the missing checksum
  // word and not from an unknown prefix.
  words[7] = words[7].substr(0, 3);
  crypto::SecretKey decoded{};
  std::string name;
  EXPECT_FALSE(wordsToSecretKey(join(words), decoded, name)) << "a truncated word in a 24-word phrase";
}

TEST(SeedCodec, BlanksAroundAndBetweenWords) {
  const crypto::SecretKey key = countingKey();
  const std::string phrase = encode(key, "English");
  std::string doubled;
  for (const std::string& word : split(phrase)) doubled += word + "   ";
  std::string tabbed = phrase;
  // Only the first space is replaced. The phrase then counts as 24 words, which have to match
  // whole, and "amaze\tbuffet" is in no list.
  tabbed[tabbed.find(' ')] = '\t';
  std::string broken = phrase;
  broken[broken.find(' ')] = '\n';

  struct Case {
    std::string phrase;
    bool decodes;
  };
  const Case cases[] = {
      {" \t\r\n" + phrase + "\n\v\f ", true},
      {doubled, true},
      {tabbed, false},  // inside, only a space separates: two words become one
      {broken, false},
  };
  for (const Case& c : cases) {
    crypto::SecretKey decoded{};
    std::string name;
    EXPECT_EQ(wordsToSecretKey(c.phrase, decoded, name), c.decodes) << c.phrase;
    if (c.decodes) {
      EXPECT_EQ(decoded, key);
    }
  }
}

// Each word is known to some list, but one list has to hold them all. The checksum word is dropped
// so that words are compared whole.
TEST(SeedCodec, WordsOfTwoListsDoNotDecode) {
  std::vector<std::string> words = split(encode(countingKey(), "English"));
  words.pop_back();
  words[4] = "abaular";  // Portuguese only
  crypto::SecretKey key{};
  std::string name = "unchanged";
  EXPECT_FALSE(wordsToSecretKey(join(words), key, name));
  EXPECT_EQ(name, "unchanged") << "no list held every word";
}

// Twenty-four words that English and EnglishOld both hold whole, and the
// checksum words that pick between them (prefix lengths 3 and 4).
const std::string sharedWords =
    "across afraid after against agony ahead almost already also always amaze among apart army around arrow aside "
    "asleep aunt autumn avoid awkward baby begun";

// Lists are tried in order and the first whose words and checksum both fit wins; the checksum can
// therefore choose between two lists holding the same words. For the first triple English gives
// the indices 15, 33 and 34, digits 15, 18 and 1, so 15 + 18 · 1626 + 1626² = 2673159 =
// 0x0028CA07, stored as 07 ca 28 00.
TEST(SeedCodec, DetectionTakesTheFirstListThatFitsAndNamesTheLastNearMiss) {
  struct Case {
    const char* what;
    std::string phrase;
    bool decodes;
    const char* name;
    const char* bytes;  // hex, when decoded
  };
  const Case cases[] = {
      {"English comes before EnglishOld", sharedWords, true, "English",
       "07ca280087d55000ec6a28007314f20040b7280071cf50001b147900dc5cd602"},
      {"English checksum (against) fits", sharedWords + " against", true, "English",
       "07ca280087d55000ec6a28007314f20040b7280071cf50001b147900dc5cd602"},
      {"only EnglishOld's checksum (across) fits", sharedWords + " across", true, "EnglishOld",
       "ef704eab44c3009300161b1b113de51c5383583ed75fcfd85a50abd2db9d4490"},
      {"no checksum fits: the last complete list is named", sharedWords + " behind", false, "EnglishOld", ""},
      {"English alone holds it: English is named",
       "amaze buffet cake entrance symptoms tiger lamb maze nestle python dusted faxed update vague zinger boxes "
       "ornament renting glass gained island nabbing afield calamity amaze",
       false, "English", ""},
  };
  for (const Case& c : cases) {
    std::string bytes;
    std::string name;
    EXPECT_EQ(wordsToBytes(c.phrase, bytes, 32, true, name), c.decodes) << c.what;
    // The name is checked for failures too: when the words fit a list but the checksum does not,
    // the caller still learns which language was meant.
    EXPECT_EQ(name, c.name) << c.what;
    if (c.decodes) {
      static const char hex[] = "0123456789abcdef";
      std::string text;
      // Appends the high and then the low half of the byte as hex digits. The loop variable is
      // unsigned so that bytes from 0x80 up do not give a negative index.
      for (unsigned char b : bytes) text += {hex[b >> 4], hex[b & 15]};
      EXPECT_EQ(text, c.bytes) << c.what;
    }
  }

  std::vector<uint32_t> indices = {7};
  const seed_language::Base* list = nullptr;
  // A true result does not mean that the checksum fits: a near miss also returns true and sets the
  // list. The empty index vector tells the two apart, so a caller has to look at it before
  // decoding.
  ASSERT_TRUE(seed_codec::detectLanguage(split(sharedWords + " behind"), true, indices, list));
  EXPECT_EQ(list->name, "EnglishOld");
  EXPECT_TRUE(indices.empty()) << "a near miss carries no indices";
}

// Lists are matched byte for byte and German nouns keep their capitals, so lowering the phrase
// first would break German. Lower case is a second attempt, which rescues English typed in
// capitals.
TEST(SeedCodec, PhraseIsTriedAsTypedBeforeLowerCase) {
  const crypto::SecretKey key = countingKey();
  const std::string german = encode(key, "Deutsch");
  ASSERT_NE(german.find("Alphabet"), std::string::npos);
  std::string loweredGerman = german;
  // Works byte by byte, which in the default C locale changes ASCII letters and leaves multi-byte
  // letters such as ö alone. The cast is needed because std::tolower is undefined for negative
  // values other than EOF.
  for (char& ch : loweredGerman) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::string shoutedEnglish = encode(key, "English");
  for (char& ch : shoutedEnglish) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  struct Case {
    const char* what;
    std::string phrase;
    bool decodes;
    const char* name;
  };
  const Case cases[] = {
      {"German with its capitals", german, true, "Deutsch"},
      {"German lower-cased is another phrase", loweredGerman, false, ""},
      {"English typed in capitals", shoutedEnglish, true, "English"},
  };
  for (const Case& c : cases) {
    crypto::SecretKey decoded{};
    std::string name;
    EXPECT_EQ(wordsToSecretKey(c.phrase, decoded, name), c.decodes) << c.what;
    // The name is compared after a successful decode, so the empty name in the refused row is not
    // an expectation.
    if (c.decodes) {
      EXPECT_EQ(decoded, key) << c.what;
      EXPECT_EQ(name, c.name) << c.what;
    }
  }
}

TEST(SeedCodec, ChecksumWordIsComparedByPrefix) {
  const std::vector<std::string> words = split(encode(countingKey(), "English"));
  std::vector<std::string> altered = words;
  // "boxes" becomes "boxanything", which still agrees in its first three letters.
  altered.back() = altered.back().substr(0, 3) + "anything";
  EXPECT_TRUE(seed_codec::checksumMatches(altered, 3));
  EXPECT_FALSE(seed_codec::checksumMatches({}, 3));
  // Passes 12 data words and the checksum word, 13 in total.
  EXPECT_FALSE(seed_codec::checksumMatches(std::vector<std::string>(words.begin() + 12, words.end()), 3))
      << "fewer than 24 data words have no checksum word";
}

}  // namespace
