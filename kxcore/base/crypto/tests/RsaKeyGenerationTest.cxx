// RSA key generation: sizes, the keys' validity by openssl's check, and
// generation in slices on the event loop.
#include <gtest/gtest.h>
#include <mbedtls/bignum.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "CryptoTestUtil.h"
#include "TestHex.h"
#include "crypto/RandomStream.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyReady.h"
#include "crypto/RsaPublicKey.h"
#include "io/FdSelectManager.h"
#include "plat/TimerManager.h"
#include "rdr/MemOutStream.h"

using namespace crypto_test;
using crypto_test::toHex;

namespace {

// The numbers of a private record: N, E, D, P, Q, DP, DQ, QP.
std::vector<Bytes> recordNumbers(const crypto::RsaPrivateKey& key, int* bits) {
  rdr::MemOutStream out;
  key.write(out);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(out.data());
  *bits = (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  const size_t nb = size_t(*bits + 7) / 8;
  const size_t hb = size_t((*bits + 1) / 2 + 7) / 8;
  std::vector<Bytes> numbers;
  size_t at = 4;
  for (int i = 0; i < 8; i++) {
    const size_t len = i < 3 ? nb : hb;
    numbers.emplace_back(p + at, p + at + len);
    at += len;
  }
  EXPECT_EQ(at, size_t(out.length()));
  return numbers;
}

// Counts the keys handed over and where they came from.
struct Ready : crypto::RsaPrivateKeyReady {
  int calls = 0;
  bool insideGenerate = false;
  bool calledInsideGenerate = false;
  int bits = 0;
  void keyReady(crypto::RsaPrivateKey& key) override {
    calls++;
    calledInsideGenerate = insideGenerate;
    bits = key.mBits();
  }
};

int64_t nowNs(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

TEST(RsaKeyGeneration, KeysHaveTheConfiguredSizeAndPassOpensslsCheck) {
  struct Case {
    int bits;
    int pBits;
    int qBits;
  };
  const Case kCases[] = {{512, 256, 256}, {2048, 1024, 1024}, {2049, 1025, 1024}};
  TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bits);
    ModulusBits setting(c.bits);
    crypto::RsaPrivateKey key;
    Ready ready;
    ready.insideGenerate = true;
    key.generate(&ready, false);
    ready.insideGenerate = false;
    // Synchronously the key is handed over before generate returns.
    EXPECT_EQ(ready.calls, 1);
    EXPECT_TRUE(ready.calledInsideGenerate);
    EXPECT_EQ(ready.bits, c.bits);
    EXPECT_EQ(key.mBits(), c.bits);
    key.check();

    int bits = 0;
    std::vector<Bytes> n = recordNumbers(key, &bits);
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(toHex(derUnsigned(n[1])), "010001");
    EXPECT_EQ(bitLength(n[3]), c.pBits);
    EXPECT_EQ(bitLength(n[4]), c.qBits);
    const Bytes p = derUnsigned(n[3]);
    const Bytes q = derUnsigned(n[4]);
    EXPECT_TRUE(p.size() > q.size() || (p.size() == q.size() && p > q)) << "P > Q";

    // A signature made with it verifies with its public part.
    rdr::MemOutStream sig;
    key.signPkcs1(sig, 3, "abc", 256);
    crypto::RsaPublicKey pub;
    pub.assign(key);
    pub.verifyPkcs1(sig.length() - 2, sig.data() + 2, 3, "abc", 256);

    if (haveOpenssl()) {
      Bytes body = derInteger({0});
      for (const Bytes& number : n) {
        Bytes item = derInteger(number);
        body.insert(body.end(), item.begin(), item.end());
      }
      writeFile(dir.file("gen.der"), derSequenceOf(body));
      EXPECT_TRUE(openssl(dir, "rsa -inform DER -in gen.der -check -noout"));
    }
  }
}

TEST(RsaKeyGeneration, LaterSettingAffectsOnlyLaterGenerations) {
  io::FdSelectManager loop(false);
  crypto::RsaPrivateKey key;
  Ready ready;
  {
    ModulusBits setting(512);
    key.generate(&ready, true);
  }
  ModulusBits changed(768);
  while (ready.calls == 0)
    loop.processEvents(-1);
  EXPECT_EQ(ready.bits, 512);
  key.generate(&ready, false);
  EXPECT_EQ(ready.bits, 768);
  ModulusBits byAlias(1024);
  ASSERT_TRUE(plat::Configuration::global()->setParam("RSA_Modulus_Bits", "640",
                                                      ModulusBits::kPriority + 1));
  key.generate(&ready, false);
  EXPECT_EQ(ready.bits, 640);
  plat::Configuration::global()
      ->getIntParam("RsaModulusBits")
      ->unset(ModulusBits::kPriority + 1, false);
}

// CPU time of the library's 40-round test of one 1024-bit prime: a slice
// may run over its 10 ms by the test it is in the middle of.
double primeTestMs() {
  mbedtls_mpi x;
  mbedtls_mpi_init(&x);
  EXPECT_EQ(mbedtls_mpi_gen_prime(&x, 1024, 0, crypto::randomCallback, nullptr), 0);
  const int64_t start = nowNs(CLOCK_THREAD_CPUTIME_ID);
  EXPECT_EQ(mbedtls_mpi_is_prime_ext(&x, 40, crypto::randomCallback, nullptr), 0);
  const double ms = double(nowNs(CLOCK_THREAD_CPUTIME_ID) - start) / 1e6;
  mbedtls_mpi_free(&x);
  return ms;
}

TEST(RsaKeyGeneration, AsyncGenerationRunsInShortSlicesOfTheLoop) {
  ModulusBits setting(2048);
  // The cost varies with the machine's load: the larger of two readings,
  // one on either side of the generation.
  double test = primeTestMs();
  io::FdSelectManager loop(false);
  crypto::RsaPrivateKey key;
  Ready ready;
  ready.insideGenerate = true;
  key.generate(&ready, true);
  ready.insideGenerate = false;
  EXPECT_EQ(ready.calls, 0);

  std::vector<double> cpuMs, wallMs;
  while (ready.calls == 0) {
    const int64_t cpu = nowNs(CLOCK_THREAD_CPUTIME_ID);
    const int64_t wall = nowNs(CLOCK_MONOTONIC);
    loop.processEvents(-1);
    cpuMs.push_back(double(nowNs(CLOCK_THREAD_CPUTIME_ID) - cpu) / 1e6);
    wallMs.push_back(double(nowNs(CLOCK_MONOTONIC) - wall) / 1e6);
  }
  EXPECT_EQ(ready.calls, 1);
  EXPECT_FALSE(ready.calledInsideGenerate);
  EXPECT_EQ(key.mBits(), 2048);
  key.check();
  EXPECT_TRUE(loop.timers().empty());

  test = std::max(test, primeTestMs());
  std::vector<double> sorted = cpuMs;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  printf(
      "[ slices   ] %zu slices, CPU median %.1f ms, max %.1f ms (wall max %.1f ms); "
      "one 40-round test of a 1024-bit prime %.1f ms\n",
      sorted.size(), median, sorted.back(), *std::max_element(wallMs.begin(), wallMs.end()), test);
  // Slices that find no prime end soon after 10 ms; when the primes came
  // early there are too few slices for the median to say so.
  if (sorted.size() >= 10) {
    EXPECT_LE(median, 20.0);
  }
  // 10 ms, then at most the tests under way when the clock was read: the
  // prime that completes P and the one that completes Q in the same slice.
  for (size_t i = 0; i < cpuMs.size(); i++)
    EXPECT_LE(cpuMs[i], 10.0 + 3 * test + 10.0) << "slice " << i;
}

TEST(RsaKeyGeneration, KeyDestroyedWhileGeneratingNeverCallsBack) {
  ModulusBits setting(2048);
  io::FdSelectManager loop(false);
  Ready ready;
  {
    crypto::RsaPrivateKey key;
    key.generate(&ready, true);
    // Destroyed while its work waits for the next slice: running slices
    // here would let a lucky prime search finish first.
    ASSERT_FALSE(loop.timers().empty());
  }
  EXPECT_TRUE(loop.timers().empty());
  loop.processEvents(0);
  EXPECT_EQ(ready.calls, 0);
}

}  // namespace
