// Runs a fuzz harness without libFuzzer: over the harness's seeds
// (fuzzSeeds, beside the harness) and over random and mutated inputs drawn
// from a fixed seed, for a given number of seconds. A failure stops the
// process through the sanitizers, so reaching the end means every input was
// handled.
//
//   fuzz_<harness>_corpus [SECONDS] [--write-seeds DIR]

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// The valid inputs the mutations start from.
std::vector<std::string> fuzzSeeds();

namespace {

std::string mutate(std::string s, std::mt19937& rng, const std::vector<std::string>& pool) {
  int edits = 1 + int(rng() % 8);
  for (int i = 0; i < edits; i++) {
    size_t at = s.empty() ? 0 : rng() % s.size();
    switch (rng() % 7) {
      case 0:  // flip a bit
        if (!s.empty()) s[at] = char(s[at] ^ (1 << (rng() % 8)));
        break;
      case 1:  // random byte
        if (!s.empty()) s[at] = char(rng());
        break;
      case 2:  // insert bytes
        s.insert(at, std::string(1 + rng() % 4, char(rng())));
        break;
      case 3:  // delete bytes
        if (!s.empty()) s.erase(at, 1 + rng() % 4);
        break;
      case 4:  // an interesting number
      {
        static const uint32_t kValues[] = {
            0, 1, 0x7f, 0x80, 0xff, 0x7fff, 0x8000, 0xffff, 0x7fffffff, 0x80000000u, 0xffffffffu};
        uint32_t v = kValues[rng() % (sizeof(kValues) / sizeof(kValues[0]))];
        for (int b = 0; b < 4 && at + size_t(b) < s.size(); b++)
          s[at + size_t(b)] = char(v >> (24 - 8 * b));
        break;
      }
      case 5:  // splice in another seed
      {
        const std::string& other = pool[rng() % pool.size()];
        size_t from = other.empty() ? 0 : rng() % other.size();
        s.insert(at, other.substr(from, 1 + rng() % 64));
        break;
      }
      default:  // cut
        s.resize(at);
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 20;
  const char* seedDir = nullptr;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--write-seeds") && i + 1 < argc)
      seedDir = argv[++i];
    else
      seconds = atof(argv[i]);
  }
  std::vector<std::string> pool = fuzzSeeds();
  if (seedDir) {
    mkdir(seedDir, 0777);
    for (size_t i = 0; i < pool.size(); i++) {
      std::ofstream f(std::string(seedDir) + "/seed-" + std::to_string(i), std::ios::binary);
      f << pool[i];
    }
    printf("%zu seeds written to %s\n", pool.size(), seedDir);
    return 0;
  }

  std::mt19937 rng(0x5eed);
  auto run = [](const std::string& s) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  long count = 0;
  for (const std::string& s : pool) {
    run(s);
    count++;
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < 50; i++) {
      std::string input;
      if (rng() % 10 == 0) {
        input.resize(rng() % 512);
        for (char& c : input)
          c = char(rng());
      } else {
        input = mutate(pool[rng() % pool.size()], rng, pool);
      }
      run(input);
      count++;
    }
  }
  printf("fuzz corpus: %ld passed, 0 failed\n", count);
  return 0;
}
