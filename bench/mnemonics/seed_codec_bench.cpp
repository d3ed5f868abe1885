// Seed phrase costs: the first language detection (it builds all thirteen
// lists), building the lists, and encoding and decoding once they exist.
#include "mnemonics/seed_codec.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

crypto::SecretKey randomKey(std::mt19937_64& random) {
  crypto::SecretKey key;
  for (int j = 0; j < 4; ++j) {
    uint64_t r = random();
    std::memcpy(key.data + 8 * j, &r, 8);
  }
  return key;
}

// Must stay the first benchmark: only the process's first call is cold.
void BM_FirstLanguageDetection(benchmark::State& state) {
  std::vector<std::string> words = {"abbey"};
  for (auto _ : state) {
    std::vector<uint32_t> indices;
    const seed_language::Base* list = nullptr;
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(seed_codec::detectLanguage(words, false, indices, list));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_FirstLanguageDetection)->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BuildAllThirteenLists(benchmark::State& state) {
  for (auto _ : state) {
    seed_language::Chinese_Simplified a;
    seed_language::Dutch b;
    seed_language::English c;
    seed_language::EnglishOld d;
    seed_language::Esperanto e;
    seed_language::French f;
    seed_language::German g;
    seed_language::Italian h;
    seed_language::Japanese i;
    seed_language::Lojban j;
    seed_language::Portuguese k;
    seed_language::Russian l;
    seed_language::Spanish m;
    benchmark::DoNotOptimize(&m);
  }
}
BENCHMARK(BM_BuildAllThirteenLists)->Unit(benchmark::kMillisecond);

const char* const languages[] = {"English", "Deutsch", "日本語", "Lojban"};

void BM_KeyToWords(benchmark::State& state) {
  std::mt19937_64 random(1);
  const crypto::SecretKey key = randomKey(random);
  const std::string language = languages[state.range(0)];
  for (auto _ : state) {
    std::string words;
    benchmark::DoNotOptimize(seed_codec::keyToWords(key.data, sizeof(key.data), words, language));
    benchmark::DoNotOptimize(words.data());
  }
  state.SetLabel(language);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyToWords)->DenseRange(0, 3);

// Decoding cost grows with the lists tried before the right one: English is
// second in detection order, German sixth, Japanese ninth, Lojban twelfth.
void BM_WordsToSecretKey(benchmark::State& state) {
  std::mt19937_64 random(2);
  const crypto::SecretKey key = randomKey(random);
  const std::string language = languages[state.range(0)];
  std::string phrase;
  seed_codec::keyToWords(key.data, sizeof(key.data), phrase, language);
  if (state.range(1) == 24) phrase.erase(phrase.rfind(' '));
  for (auto _ : state) {
    crypto::SecretKey decoded;
    std::string name;
    benchmark::DoNotOptimize(seed_codec::wordsToSecretKey(phrase, decoded, name));
    benchmark::DoNotOptimize(decoded);
  }
  state.SetLabel(language + ", " + std::to_string(state.range(1)) + " words");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WordsToSecretKey)->ArgsProduct({{0, 1, 2, 3}, {25, 24}});

// A phrase typed in capitals fails as typed in every list, then decodes.
void BM_WordsToSecretKeyCapitals(benchmark::State& state) {
  std::mt19937_64 random(3);
  const crypto::SecretKey key = randomKey(random);
  std::string phrase;
  seed_codec::keyToWords(key.data, sizeof(key.data), phrase, "English");
  for (char& c : phrase) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (auto _ : state) {
    crypto::SecretKey decoded;
    std::string name;
    benchmark::DoNotOptimize(seed_codec::wordsToSecretKey(phrase, decoded, name));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WordsToSecretKeyCapitals);

}  // namespace
