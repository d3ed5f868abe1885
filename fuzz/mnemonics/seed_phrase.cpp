// Seed phrases from arbitrary text: decoding never crashes, and a phrase that
// decodes to a key is the phrase the key encodes to in that language (up to
// spacing, case and prefix substitution, so only the key is compared).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mnemonics/seed_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string phrase(reinterpret_cast<const char*>(data), size);
  crypto::SecretKey key;
  std::string language;
  if (!seed_codec::wordsToSecretKey(phrase, key, language)) {
    return 0;
  }
  std::string words;
  crypto::SecretKey again;
  std::string languageAgain;
  if (!seed_codec::keyToWords(key.data, sizeof(key.data), words, language) ||
      !seed_codec::wordsToSecretKey(words, again, languageAgain) || !(again == key)) {
    std::abort();
  }
  return 0;
}
