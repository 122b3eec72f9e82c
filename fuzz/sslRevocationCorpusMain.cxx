// Runs the revocation harness without libFuzzer: over seeds made by the
// tests' CA script (OCSP responses of `openssl ocsp`, CRLs of `openssl ca
// -gencrl`, plain and encrypted PEM keys) and over random and mutated
// inputs drawn from a fixed seed, for a given number of seconds.
//
//   fuzz_ssl_revocation_corpus [SECONDS] [--write-seeds DIR]

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "sslRevocationFuzz.h"

// Feeds the revocation harness from files instead of built-in data. Each file read from the CA
// script's directory gets a leading byte for its group: 0 for OCSP responses, 1 for CRLs, 2 for
// keys. The resulting corpus is either saved and the program ends, or it is run as it stands and
// then serves as the source of mutations until the time is up.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> seeds() {
  const std::string dir = ssl_fuzz::revocationDir() + "/";
  std::vector<std::string> out;
  for (const char* name : {"resp-good.der", "resp-revoked.der", "resp-chain.der"})
    out.push_back(std::string(1, '\0') + ssl_fuzz::readFile(dir + name));
  // A minimal DER response written by hand: a SEQUENCE of 3 bytes holding only the ENUMERATED
  // value 3, which OCSP defines as tryLater, with no response body.
  out.push_back(std::string(1, '\0') + std::string("\x30\x03\x0A\x01\x03", 5));
  for (const char* name : {"ca.crl", "ca-sha1.crl", "other.crl"})
    out.push_back(std::string(1, '\1') + ssl_fuzz::readFile(dir + name));
  // The same kinds of key appear plain and encrypted, so both paths of the key reader have a valid
  // starting point.
  for (const char* name :
       {"rsa2048.pem", "ec384.pem", "rsa2048-aes.pem", "ec384-aes.pem", "rsa2048-p8des3.pem"})
    out.push_back(std::string(1, '\2') + ssl_fuzz::readFile(dir + name));
  return out;
}

std::string mutate(const std::string& s, std::mt19937& rng) {
  std::string m = s;
  int edits = 1 + int(rng() % 8);
  for (int e = 0; e < edits && m.size() > 1; e++) {
    // Never picks index 0: the group byte must stay, or an altered CRL would be handed over as
    // some other kind of input.
    size_t at = 1 + rng() % (m.size() - 1);
    switch (rng() % 4) {
      case 0:
        m[at] = char(rng());
        break;
      case 1:
        m[at] ^= char(1u << (rng() % 8));
        break;
      case 2:
        // Since the position is at least 1, the group byte remains; if it is all that remains, the
        // loop ends early.
        m.resize(at);
        break;
      default:
        m.insert(at, 1 + rng() % 4, char(rng()));
        break;
    }
  }
  return m;
}

void run(const std::string& s) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 && argv[1][0] != '-' ? atoi(argv[1]) : 10;
  // The corpus is built before the options are looked at, so writing the seeds needs the CA
  // script's files as well.
  std::vector<std::string> corpus = seeds();
  for (int i = 1; i + 1 < argc; i++) {
    if (strcmp(argv[i], "--write-seeds") == 0) {
      for (size_t k = 0; k < corpus.size(); k++) {
        // Binary mode keeps DER bytes that look like newlines unchanged on platforms that
        // translate line ends.
        std::ofstream f(std::string(argv[i + 1]) + "/seed-" + std::to_string(k), std::ios::binary);
        f << corpus[k];
      }
      return 0;
    }
  }
  for (const auto& s : corpus)
    run(s);
  // The constant start value repeats the same sequence of inputs in each run of a build; the time
  // limit only decides how far it gets.
  std::mt19937 rng(30);
  auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  long runs = 0;
  while (std::chrono::steady_clock::now() < stop) {
    std::string input;
    if (rng() % 8 == 0) {
      input.resize(1 + rng() % 512);
      for (char& c : input)
        c = char(rng());
    } else {
      input = mutate(corpus[rng() % corpus.size()], rng);
    }
    run(input);
    runs++;
  }
  // Counts the inputs of the timed loop only, not the seeds run before it.
  printf("%ld inputs\n", runs);
  return 0;
}
