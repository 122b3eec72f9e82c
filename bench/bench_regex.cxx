// Regex matching over 1 MB of log-like text, against std::string::find and
// memchr on the same text.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "plat/Regex.h"

namespace {

constexpr size_t kSize = 1024 * 1024;

// Log lines without the searched words; the last line holds them.
const std::string& logText() {
  static const std::string text = [] {
    std::string t;
    t.reserve(kSize + 256);
    for (long i = 0; t.size() < kSize - 100; i++)
      t += "<13> 2024-05-01T12:00:" + std::to_string(10 + i % 50) +
           ".123Z host zel[4242]: Connections: accepted from 10.0.0." + std::to_string(i % 250) +
           "::5900 user=guest" + std::to_string(i % 17) + "\n";
    t += "<11> 2024-05-01T12:59:59.999Z host zel[4242]: fatal: needle 1.2.3 found\n";
    return t;
  }();
  return text;
}

const std::string& aText() {
  static const std::string text(kSize, 'a');
  return text;
}

void runTest(benchmark::State& state, const std::string& t, const char* pattern) {
  plat::Regex re(pattern);
  for (auto _ : state) {
    bool hit = re.test(t.c_str());
    benchmark::DoNotOptimize(hit);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}

// A literal near the end of the text.
void BM_RegexTestLiteral(benchmark::State& state) {
  runTest(state, logText(), "needle");
}
// A class-heavy pattern whose first match is near the end.
void BM_RegexTestVersion(benchmark::State& state) {
  runTest(state, logText(), "fatal: \\w+ \\d+\\.\\d+\\.\\d+");
}
// Exponential for a backtracking engine; no match.
void BM_RegexTestNestedStar(benchmark::State& state) {
  runTest(state, aText(), "(a*)*b");
}

// The first match with its groups, near the end of the text.
void BM_RegexExecGroups(benchmark::State& state) {
  const std::string& t = logText();
  plat::Regex re("(\\w+): needle (\\d+)\\.(\\d+)");
  for (auto _ : state) {
    const char* starts[3];
    const char* ends[3];
    const char* end = nullptr;
    const char* m = re.exec(t.c_str(), &end, starts, ends, 3);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}

// Every IPv4 address rewritten (about 11000 matches).
void BM_RegexReplaceAll(benchmark::State& state) {
  const std::string& t = logText();
  plat::Regex re("(\\d+)\\.(\\d+)\\.(\\d+)\\.(\\d+)::");
  for (auto _ : state) {
    plat::DString out;
    int n = re.replace(t.c_str(), "$4.$3.$2.$1::", out);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}

// Yardstick: the same literal with std::string::find.
void BM_StringFind(benchmark::State& state) {
  const std::string& t = logText();
  for (auto _ : state) {
    size_t at = t.find("needle");
    benchmark::DoNotOptimize(at);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}

// Yardstick: memchr for a byte that is not in the text.
void BM_Memchr(benchmark::State& state) {
  const std::string& t = aText();
  for (auto _ : state) {
    const void* hit = memchr(t.data(), 'b', t.size());
    benchmark::DoNotOptimize(hit);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}

BENCHMARK(BM_RegexTestLiteral)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegexTestVersion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegexTestNestedStar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegexExecGroups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegexReplaceAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memchr)->Unit(benchmark::kMillisecond);

}  // namespace
