// Runs the HTTP fuzz harness without libFuzzer: over seeds that walk each
// reader (responses with fixed and chunked bodies and trailers, SOCKS 5 and
// HTTP CONNECT exchanges, token lists), then over random and mutated inputs
// from a fixed seed for the given number of seconds. A failure stops the
// process through the sanitizers, so reaching the end means every input was
// handled.
//
//   fuzz_http_corpus [SECONDS] [--write-seeds DIR]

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

// Replays a built-in corpus through the fuzz entry point, then keeps mutating randomly picked
// seeds until the time is up. Each input starts with a reader number and a piece-size byte, and
// the edits leave those two alone so that a mutated input still reaches the reader its seed was
// written for. The corpus does not grow: each round starts again from an unedited seed.
// Alternatively the seeds are written to a directory and nothing is run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::string b(std::initializer_list<int> list) {
  std::string s;
  for (int c : list)
    s += char(c);
  return s;
}

std::vector<std::string> seeds() {
  const std::string responses[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n"
      "0\r\nX-T: 1\r\n\r\n",
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
      "HTTP/1.0 200 OK\r\nConnection: keep-alive, close\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 401 No\r\nContent-Length: 2\r\n\r\nno",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n",
  };
  // SOCKS 5 server bytes in the order they are read. In the first, 5,2 picks password login, 1,0
  // accepts it, and the connect reply carries a 5-byte name and port 1,187, which is 1 * 256 + 187
  // = 443. The last, 5,255, refuses every login method.
  const std::string proxies[] = {
      b({5, 2, 1, 0, 5, 0, 0, 3, 5}) + "proxy" + b({1, 187}) + "tunnel",
      b({5, 0, 5, 0, 0, 1, 1, 2, 3, 4, 0, 80}),
      b({5, 0, 5, 0, 0, 4}) + std::string(16, '\1') + b({0, 80}),
      b({5, 255}),
  };
  const std::string connects[] = {
      "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=x\r\nContent-Length: 3\r\n\r\nabc"
      "HTTP/1.1 200 OK\r\n\r\ntunnel",
      "HTTP/1.1 200 Connection established\r\nContent-Length: 4\r\n\r\ndata",
      "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM\r\n\r\n",
  };
  std::vector<std::string> out;
  // The harness feeds pieces of this value plus one, so these give 1, 2, 8 and 64 bytes. Each size
  // yields 6 * 2 + 4 + 3 = 19 seeds, and with the five token lists the corpus holds 81.
  for (int piece : {0, 1, 7, 63}) {
    for (const auto& r : responses) {
      out.push_back(b({0, piece}) + r);
      out.push_back(b({1, piece}) + r);
    }
    for (const auto& p : proxies)
      out.push_back(b({2, piece}) + p);
    for (const auto& c : connects)
      out.push_back(b({3, piece}) + c);
  }
  for (const char* t : {"close", "keep-alive, Close", "a,\r\n b", "x@y", "\r\nz"})
    out.push_back(b({4, 0}) + t);
  return out;
}

void runOne(const std::string& s) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--write-seeds") == 0 && i + 1 < argc) {
      std::string dir = argv[++i];
      mkdir(dir.c_str(), 0755);
      int n = 0;
      for (const auto& s : seeds())
        std::ofstream(dir + "/seed-" + std::to_string(n++), std::ios::binary) << s;
      return 0;
    }
    // With 0 seconds the seeds still run and the mutation loop is skipped.
    seconds = atoi(argv[i]);
  }
  std::vector<std::string> corpus = seeds();
  for (const auto& s : corpus)
    runOne(s);
  // The fixed generator seed makes each run draw the same sequence of inputs, but how far it gets
  // depends on the machine's speed.
  std::mt19937 rng(28);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  long runs = 0;
  while (std::chrono::steady_clock::now() < end) {
    std::string s = corpus[rng() % corpus.size()];
    int edits = 1 + int(rng() % 8);
    // The size is tested again before each edit because an erase can cut the string down to its
    // two leading bytes, and the modulo below would then divide by zero.
    for (int e = 0; e < edits && s.size() > 2; e++) {
      size_t at = 2 + rng() % (s.size() - 2);
      switch (rng() % 4) {
        case 0:
          s[at] = char(rng());
          break;
        case 1:
          s.erase(at, 1 + rng() % 8);
          break;
        case 2:
          s.insert(at, std::string(1 + rng() % 8, char(rng())));
          break;
        default:
          // Splices in part of another seed, without its two leading bytes. Every seed is longer
          // than 2, so substr cannot throw.
          s.insert(at, corpus[rng() % corpus.size()].substr(2, 1 + rng() % 32));
          break;
      }
    }
    // About one input in 16 becomes pure noise of 2 to 201 bytes. Here the two leading bytes are
    // random too, so the reader may change.
    if (rng() % 16 == 0) {
      s.resize(2 + rng() % 200);
      for (size_t i = 0; i < s.size(); i++)
        s[i] = char(rng());
    }
    runOne(s);
    runs++;
  }
  printf("%zu seeds and %ld mutated inputs handled\n", corpus.size(), runs);
  return 0;
}
