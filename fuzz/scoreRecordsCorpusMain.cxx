// Runs the record harness without libFuzzer: over seeds of well-formed
// connection and status node records and over random and mutated inputs
// drawn from a fixed seed, for a given number of seconds. A failure stops
// the process (abort or the sanitizers), so reaching the end means every
// input was handled.
//
//   fuzz_score_records_corpus [SECONDS] [--write-seeds DIR]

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

#include "rdr/MemOutStream.h"
#include "score/ConnInfo.h"
#include "score/StatusDbNode.h"

// Drives the harness entry point from a plain executable. The seeds run first as they are, then
// one deeply nested record, then batches of random or mutated inputs until the time is up. One
// generator with a constant seed makes all the choices, so a build repeats the same sequence and
// just the number of inputs reached depends on speed. With --write-seeds the pool goes to files
// and no input is run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

template <typename Record>
std::string written(char selector, const Record& r) {
  rdr::MemOutStream out;
  r.write(out);
  // The harness picks its reader by bit 0 of the first byte: 0 for a connection record, 1 for a
  // status node. Both parts are built by length, so a zero selector and NUL bytes in the record
  // survive.
  return std::string(1, selector) + std::string(out.data(), size_t(out.length()));
}

std::vector<std::string> seeds() {
  std::vector<std::string> pool;
  score::ConnInfo info;
  pool.push_back(written('\0', info));
  info.userName.assign("alice");
  info.displayName.assign("Alice's laptop");
  info.peerEndpoint.assign("[2001:db8::7]::51234");
  info.myEndpoint.assign("192.0.2.1::5900");
  info.permissions.assign("skp");
  info.userKind.assign("System");
  pool.push_back(written('\0', info));

  // The root is written twice, first as a lone node and then with its children, so mutation starts
  // from both a leaf and a tree.
  score::StatusDbNode root("Info", 1, nullptr);
  pool.push_back(written('\1', root));
  // Text set through the returned references belongs to the tree, and so is in the record when
  // root is written below.
  score::StatusDbNode& dgn = root.child("Dgn", 1, nullptr, false);
  dgn.setText("Diagnostics");
  score::StatusDbNode& system = dgn.child("System", 2, nullptr, false);
  system.setData("data", "Debian GNU/Linux 12 (Linux 6.1.0) on 6.1.0\n- Hostname: h");
  system.setData("text", "Système");
  dgn.child("Server", 1, nullptr, false).child("Listeners", 3, nullptr, false).setText("5900");
  root.child("Dlg", 2, nullptr, false);
  pool.push_back(written('\1', root));
  score::StatusDbNode event("Zeroconf", 2, nullptr);
  for (const char* key : {"title", "description", "solution", "recovery", "recFlags", "resolver"})
    event.setData(key, key);
  pool.push_back(written('\1', event));
  return pool;
}

// Takes the seed by value, so the pool stays as it was. The 1 to 8 edits build on each other: a
// later one sees the string as moved or shortened by those before.
std::string mutate(std::string s, std::mt19937& rng, const std::vector<std::string>& pool) {
  int edits = 1 + int(rng() % 8);
  for (int i = 0; i < edits; i++) {
    // An empty string gives position 0, which is valid for insert and resize but not for changing
    // a byte, hence the checks for empty in the cases below.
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
        // The count may reach past the end, since erase stops at the last byte.
        break;
      case 4:  // an interesting number
      {
        // Values at the edges of 7, 8, 16, 31 and 32 bits are among these; 0x80000000 turns
        // negative when a length is read as a signed number.
        static const uint32_t kValues[] = {0,      1,      0x7f,       0xff,        0x2710,
                                           0x2711, 0xffff, 0x7fffffff, 0x80000000u, 0xffffffffu};
        uint32_t v = kValues[rng() % (sizeof(kValues) / sizeof(kValues[0]))];
        // High byte first. Near the end just the leading bytes are written: at position 8 of 10,
        // the value 0xffff puts in two zero bytes.
        for (int b = 0; b < 4 && at + size_t(b) < s.size(); b++)
          s[at + size_t(b)] = char(v >> (24 - 8 * b));
        break;
      }
      case 5:  // splice in part of another seed
      {
        const std::string& other = pool[rng() % pool.size()];
        size_t from = other.empty() ? 0 : rng() % other.size();
        s.insert(at, other.substr(from, 1 + rng() % 64));
        break;
      }
      default:  // cut
        // Drops the byte at this position and all after it. Position 0 leaves an empty string,
        // which a later insert can fill again.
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
  std::vector<std::string> pool = seeds();
  if (seedDir) {
    // The result isn't looked at, because a directory that already exists is fine.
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
  // Deep nesting: each level a node with one child.
  std::string deep(1, '\1');
  // The explicit length of 10 keeps the NUL bytes. 5000 levels and the selector make 50001 bytes,
  // well under the harness's limit of 1 << 20, and the last level announces a child that never
  // comes.
  for (int i = 0; i < 5000; i++)
    deep += std::string("\x01n\x00\x00\x00\x00\x00\x00\x00\x01", 10);
  run(deep);
  count++;
  // A steady clock keeps changes of the wall time out of the run. With 0 seconds, the seeds and
  // the nested record have still been run.
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    // The clock is read once per 50 inputs, so a run may end a little late.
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
