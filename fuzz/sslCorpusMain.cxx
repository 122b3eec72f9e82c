// Runs the certificate and engine harness without libFuzzer: over seeds
// taken from the built-in bundle of public roots (each root as DER and as
// PEM, the bundle itself, TLS records of a server) and over random and
// mutated inputs drawn from a fixed seed, for a given number of seconds.
//
//   fuzz_ssl_cert_corpus [SECONDS] [--write-seeds DIR]

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "plat/BuiltInResource.h"
#include "ssl/SslCertLookupSystemFile.h"
#include "ssl/builtInCaCerts.h"

// Drives the fuzz entry point from an ordinary main. The seeds are built in memory and then either
// written to a directory, which ends the program, or each run once unchanged. After that a timed
// loop feeds the entry point random bytes or mutated copies of seeds. The first byte of an input
// selects the reader, so the seeds set it and the mutations leave it alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> seeds() {
  std::vector<std::string> out;
  ssl::registerBuiltInCaCerts();
  plat::BuiltInResource bundle = plat::findBuiltInResource("cacerts.pem");
  std::string text(reinterpret_cast<const char*>(bundle.data), size_t(bundle.length));
  ssl::SslCertList certs = ssl::readPemCertificates(int(text.size()), text.data());
  // At most 40 roots become DER seeds, which bounds the corpus however large the bundle is.
  for (size_t i = 0; i < certs.size() && i < 40; i++) {
    const auto& der = certs[i]->derCertificate();
    // The selector is built as a one-character string because the literal "\0" would convert to an
    // empty one.
    out.push_back(std::string(1, '\0') +
                  std::string(reinterpret_cast<const char*>(der.bytes), size_t(der.length)));
  }
  size_t begin = text.find("-----BEGIN CERTIFICATE-----");
  size_t end = text.find("-----END CERTIFICATE-----", begin);
  // The END marker has 25 characters; the 26th takes in the character after it, normally the
  // newline.
  out.push_back(std::string(1, '\1') + text.substr(0, end + 26));
  // This cut ignores certificate borders, so the bundle reader can also meet a truncated last
  // block.
  out.push_back(std::string(1, '\1') + text.substr(0, 20000));
  // A ServerHello record, then an alert, then application data.
  std::string hello = std::string("\x16\x03\x03\x00\x2A\x02\x00\x00\x26\x03\x03", 11) +
                      std::string(32, 'r') + std::string("\x00\xC0\x2B\x00", 4);
  // The lengths in the hello agree: 0x2A = 42 is the 4-byte handshake header plus 0x26 = 38, and
  // 38 is 2 bytes of version, 32 of random and 4 for the empty session id, cipher suite and
  // compression.
  out.push_back(std::string(1, '\2') + hello);
  out.push_back(std::string(1, '\2') + std::string("\x15\x03\x03\x00\x02\x02\x28", 7));
  out.push_back(std::string(1, '\2') + hello + std::string("\x17\x03\x03\x00\x10", 5) +
                std::string(16, 'a'));
  return out;
}

// Applies one to eight edits to a copy: replace a byte, flip a bit, truncate, or insert one to
// four equal bytes.
std::string mutate(const std::string& s, std::mt19937& rng) {
  std::string m = s;
  int edits = 1 + int(rng() % 8);
  for (int e = 0; e < edits && m.size() > 1; e++) {
    // The position runs from 1 to size - 1, so byte 0 and with it the chosen reader survive, even
    // when truncating. The loop's size check keeps the modulus from being zero.
    size_t at = 1 + rng() % (m.size() - 1);
    switch (rng() % 4) {
      case 0:
        m[at] = char(rng());
        break;
      case 1:
        m[at] ^= char(1u << (rng() % 8));
        break;
      case 2:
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
  // A first argument starting with '-' is an option and leaves the default of 10. Text that is no
  // number yields 0, and then only the seeds run.
  int seconds = argc > 1 && argv[1][0] != '-' ? atoi(argv[1]) : 10;
  std::vector<std::string> corpus = seeds();
  // The bound i + 1 < argc ensures that a directory follows the option; without one the option is
  // ignored.
  for (int i = 1; i + 1 < argc; i++) {
    if (strcmp(argv[i], "--write-seeds") == 0) {
      for (size_t k = 0; k < corpus.size(); k++) {
        std::ofstream f(std::string(argv[i + 1]) + "/seed-" + std::to_string(k), std::ios::binary);
        f << corpus[k];
      }
      return 0;
    }
  }
  for (const auto& s : corpus)
    run(s);
  std::mt19937 rng(27);
  // The steady clock is not affected by changes of the system time. It is read between inputs, so
  // a slow input can overrun the limit.
  auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  long runs = 0;
  while (std::chrono::steady_clock::now() < stop) {
    std::string input;
    // About one input in eight is pure noise of 1 to 512 bytes, selector included. The others
    // start from an unchanged seed, as mutants never join the corpus.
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
  printf("%ld inputs\n", runs);
  return 0;
}
