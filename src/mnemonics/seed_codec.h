// Seed phrases: bytes (in practice a 32-byte spend secret key) to words of one
// seed language and back. Every 4 bytes become three words; a 32-byte key
// becomes 24 data words plus a checksum word that repeats one of them, picked
// by a CRC-32 over the words' unique prefixes.
//
// Decoding finds the language itself and accepts 25 words (checksum; each
// word recognised by its unique prefix), 24 words (whole words) or 12 words
// (whole words; the 16 bytes are doubled). Words are compared byte for byte.
// Every failure is a false result; nothing is printed and nothing thrown.
// All functions may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/types.h"
#include "mnemonics/seed_language.h"

namespace seed_codec {

// Appends the phrase to words. Refuses a byte count that is not a non-zero
// multiple of 4, below 32 bytes (no checksum word is defined there) and a
// language name that is not one of the twelve that can be produced
// ("EnglishOld" only decodes); words is then unchanged.
bool keyToWords(const void* bytes, uint64_t count, std::string& words, const std::string& languageName);

// Appends the decoded bytes to out; count 0 admits any number of words (with a
// checksum). languageName receives the list's name as soon as a list holds
// every word, even when the phrase then fails its checksum. On failure out may
// hold the groups decoded before the failing one.
bool wordsToBytes(std::string phrase, std::string& out, uint64_t count, bool duplicate, std::string& languageName);

// Decodes a 25, 24 or 12-word phrase into a key: first as typed, then with
// ASCII letters lower-cased, so that capitalised lists (German) stay readable
// and a phrase typed in capitals still is. key is unchanged on failure.
bool wordsToSecretKey(std::string phrase, crypto::SecretKey& key, std::string& languageName);

// Tries the lists in detection order. Returns the first list that holds every
// word (and, with a checksum, whose checksum matches) with one index per word.
// If lists held every word but all failed the checksum, returns the last of
// them with indices empty; it only names the language, it decodes nothing.
bool detectLanguage(const std::vector<std::string>& words, bool hasChecksum, std::vector<uint32_t>& indices,
                    const seed_language::Base*& language);

// CRC-32 of the words' unique prefixes, modulo 24.
uint32_t checksumIndex(const std::vector<std::string>& words, uint32_t prefixLength);

// The last word is the checksum word; true when its unique prefix equals that
// of the word it must repeat. False with no words or fewer than 24 data words.
bool checksumMatches(std::vector<std::string> words, uint32_t prefixLength);

}  // namespace seed_codec
