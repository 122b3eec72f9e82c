// UTF-8 validation over 10 MB of mixed text, against a memchr and a plain
// byte scan of the same buffer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "plat/utf8.h"

namespace {

constexpr size_t kSize = 10 * 1024 * 1024;

// Mostly ASCII prose with 2-, 3- and 4-byte characters mixed in; no NUL.
const std::string& mixedText() {
  static const std::string text = [] {
    const char* pieces[] = {"The quick brown fox jumps over the lazy dog. ",
                            "caf\xC3\xA9 ",
                            "na\xC3\xAFve ",
                            "\xE2\x82\xAC"
                            "42 ",
                            "\xE4\xB8\xAD\xE6\x96\x87 ",
                            "\xF0\x9F\x98\x80 ",
                            "Zeile f\xC3\xBCr Zeile\n"};
    std::string t;
    t.reserve(kSize + 64);
    for (size_t i = 0; t.size() < kSize; i++)
      t += pieces[i % (sizeof(pieces) / sizeof(*pieces))];
    t.resize(kSize);
    // Do not end inside a character.
    while (!t.empty() && (static_cast<unsigned char>(t.back()) & 0xC0) == 0x80)
      t.pop_back();
    if (!t.empty() && static_cast<unsigned char>(t.back()) >= 0xC0) t.pop_back();
    return t;
  }();
  return text;
}

void BM_IsValidUtf8(benchmark::State& state) {
  const std::string& t = mixedText();
  for (auto _ : state) {
    bool ok = plat::isValidUtf8(t.data(), t.data() + t.size());
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("text not valid");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * t.size());
}

// Yardstick: the C library's scan for a byte that never occurs.
void BM_Memchr(benchmark::State& state) {
  const std::string& t = mixedText();
  for (auto _ : state) {
    const void* hit = memchr(t.data(), '\0', t.size());
    benchmark::DoNotOptimize(hit);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * t.size());
}

// Yardstick: one plain loop over every byte (counting lead bytes).
void BM_ByteScan(benchmark::State& state) {
  const std::string& t = mixedText();
  for (auto _ : state) {
    size_t leads = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(t.data());
    for (size_t i = 0; i < t.size(); i++)
      leads += (p[i] & 0xC0) != 0x80;
    benchmark::DoNotOptimize(leads);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * t.size());
}

BENCHMARK(BM_IsValidUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memchr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ByteScan)->Unit(benchmark::kMillisecond);

}  // namespace
