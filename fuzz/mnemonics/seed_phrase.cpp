// Seed phrases from arbitrary text: decoding never crashes, and a key decoded
// from a phrase encodes in that language to a phrase that decodes back to the
// same key (languages kept only for reading old seeds do not encode).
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
  if (language == "EnglishOld") {
    return 0;  // decodes, but is never produced
  }
  std::string words;
  crypto::SecretKey again;
  std::string languageAgain;
  if (!seed_codec::keyToWords(key.data, sizeof(key.data), words, language)) {
    return 0;
  }
  if (!seed_codec::wordsToSecretKey(words, again, languageAgain) || !(again == key)) {
    std::abort();
  }
  return 0;
}
