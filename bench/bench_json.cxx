// JSON parse and write of a 10 MB body (objects, arrays, strings with
// escapes and non-ASCII text, numbers, literals), against a memchr and a
// plain byte scan of the same body.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "plat/json/JsonParser.h"
#include "plat/json/JsonValue.h"

namespace {

constexpr size_t kSize = 10 * 1024 * 1024;

// An array of records such as a service would return, up to kSize bytes.
const std::string& body() {
  static const std::string text = [] {
    std::string t = "[";
    t.reserve(kSize + 1024);
    for (long i = 0; t.size() < kSize; i++) {
      if (i) t += ",";
      t += "\n  {\"id\": " + std::to_string(i * 7919) + ", \"name\": \"host-" + std::to_string(i) +
           ".example.com\", \"owner\": \"Jos\\u00e9 M\xC3\xBCller \\\"ops\\\"\"" +
           ", \"active\": " + (i % 3 ? "true" : "false") + ", \"parent\": null" +
           ", \"offset\": -" + std::to_string(1 + i * 104729 % 1000003) +
           ", \"tags\": [\"linux\", \"x86_64\", \"\xE6\x9D\xB1\xE4\xBA\xAC\", \"a\\/b\\n\"]" +
           ", \"stats\": {\"rx\": " + std::to_string(i * 31337) +
           ", \"tx\": " + std::to_string(i * 2718281) + ", \"hist\": [1, 2, 3, 5, 8, 13, 21]}}";
    }
    t += "\n]\n";
    return t;
  }();
  return text;
}

void BM_JsonParse(benchmark::State& state) {
  const std::string& t = body();
  for (auto _ : state) {
    plat::JsonParser parser(t.data(), int(t.size()));
    plat::SharedPtr<plat::JsonValue> v = plat::jsonParseBody(parser, "application/json");
    benchmark::DoNotOptimize(v.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}

void BM_JsonWrite(benchmark::State& state) {
  const std::string& t = body();
  plat::JsonParser parser(t.data(), int(t.size()));
  plat::SharedPtr<plat::JsonValue> v = plat::jsonParseBody(parser, nullptr);
  size_t written = 0;
  for (auto _ : state) {
    plat::String out = v->toString();
    written = size_t(out.length());
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(written));
}

// Yardstick: the C library's scan for a byte that never occurs.
void BM_Memchr(benchmark::State& state) {
  const std::string& t = body();
  for (auto _ : state) {
    const void* hit = memchr(t.data(), '\0', t.size());
    benchmark::DoNotOptimize(hit);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}

// Yardstick: one plain loop over every byte (counting structural bytes).
void BM_ByteScan(benchmark::State& state) {
  const std::string& t = body();
  for (auto _ : state) {
    size_t n = 0;
    for (unsigned char c : t)
      n += c == '{' || c == '[' || c == '"' || c == ',';
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}

BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memchr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ByteScan)->Unit(benchmark::kMillisecond);

}  // namespace
