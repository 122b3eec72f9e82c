// Authenticated records and datagrams, each against its own algorithm alone
// on the same bytes (BM_Library*: HMAC-SHA-1, AES-GCM, AES-EAX), the cost of
// one password hash, and RSA-2048 private operations against the public one,
// with the time of a key generation.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "crypto/AesEaxInStream.h"
#include "crypto/AesEaxOutStream.h"
#include "crypto/AesGcm.h"
#include "crypto/AesGcmDgramSealer.h"
#include "crypto/AesGcmInStream.h"
#include "crypto/AesGcmOutStream.h"
#include "crypto/EaxContext.h"
#include "crypto/Hmac.h"
#include "crypto/HmacShaDgramSealer.h"
#include "crypto/HmacShaInStream.h"
#include "crypto/HmacShaOutStream.h"
#include "crypto/KeyDerivation.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyReady.h"
#include "crypto/RsaPublicKey.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace {

constexpr int kRecord = 8192;
constexpr int kDatagram = 1200;

// A fixed key of n bytes, running 1, 6, 11 and so on modulo 256; byte 63 is 316 - 256 = 60. Both
// ends of a stream or sealer call this with the same length and so get the same key.
plat::MBuf<unsigned char> key(int n) {
  plat::MBuf<unsigned char> k(n);
  for (int i = 0; i < n; i++)
    k.data()[i] = static_cast<unsigned char>(i * 5 + 1);
  return k;
}

// The starting counter that both ends share. The GCM yardsticks take its first 12 bytes as nonce,
// the HMAC and EAX ones all 16.
const unsigned char kCounter[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Bytes in steps of 7 modulo 256, so the pattern repeats after 256 bytes. The ciphers and hashes
// here take the same time whatever the data.
std::vector<char> payload(int n) {
  std::vector<char> p(n);
  for (int i = 0; i < n; i++)
    p[i] = char(i * 7);
  return p;
}

// The values are the benchmark arguments 0 to 2, and their order is spelled out in the ArgName
// "HmacSha1_Gcm_Eax". A change here has to be made there too.
enum Kind { kHmacSha1, kGcm, kEax };

// Builds the sealing stream over wire, which has to outlive it. HMAC and GCM get key and counter
// from setKey() before the first write; EAX takes its key in the constructor and is given no
// counter.
std::unique_ptr<crypto::TaggedOutStream> makeOut(Kind kind, rdr::OutStream* wire) {
  switch (kind) {
    case kHmacSha1: {
      auto s = std::make_unique<crypto::HmacShaOutStream>(wire, 160, kRecord);
      // 64 bytes is the block size of SHA-1, so HMAC uses the key as it is, without hashing it
      // first.
      s->setKey(key(64), kCounter);
      return s;
    }
    case kGcm: {
      auto s = std::make_unique<crypto::AesGcmOutStream>(wire, kRecord);
      s->setKey(key(16), kCounter);
      return s;
    }
    default: {
      auto s = std::make_unique<crypto::AesEaxOutStream>(wire, key(16), kRecord);
      return s;
    }
  }
}

// The counterpart of makeOut(): key and counter have to match it kind by kind, or the tags of the
// records would not verify.
std::unique_ptr<crypto::TaggedInStream> makeIn(Kind kind, rdr::InStream* wire) {
  switch (kind) {
    case kHmacSha1: {
      auto s = std::make_unique<crypto::HmacShaInStream>(wire, 160, 18432);
      s->setKey(key(64), kCounter);
      return s;
    }
    case kGcm: {
      auto s = std::make_unique<crypto::AesGcmInStream>(wire, 18432);
      s->setKey(key(16), kCounter);
      return s;
    }
    default: {
      auto s = std::make_unique<crypto::AesEaxInStream>(wire, key(16), 18432);
      return s;
    }
  }
}

// Yardstick: the library's AES-128-GCM over one record's bytes in place.
void BM_LibraryGcmSeal8k(benchmark::State& state) {
  crypto::AesGcm gcm;
  plat::MBuf<unsigned char> k = key(16);
  gcm.setKey(k.data(), k.length());
  std::vector<char> data = payload(kRecord);
  unsigned char tag[16];
  const unsigned char header[2] = {0x20, 0};
  for (auto _ : state) {
    unsigned char* p = reinterpret_cast<unsigned char*>(data.data());
    // Input and output are the same buffer, so each pass encrypts the result of the last one. That
    // does not change the cost.
    gcm.cryptAndTag(crypto::AesGcm::kEncrypt, kCounter, 12, header, 2, p, p, kRecord, tag, 16);
    benchmark::DoNotOptimize(tag);
  }
  state.SetBytesProcessed(state.iterations() * kRecord);
}
BENCHMARK(BM_LibraryGcmSeal8k);

// Yardsticks of the other two records, each its own algorithm alone over
// one record's bytes: HMAC-SHA-1 over counter, header and body, and
// AES-128-EAX in place with the header.
// The argument is the body's size: a record's, or a datagram's for the
// datagram sealer.
void BM_LibraryHmacSha1Tag(benchmark::State& state) {
  const int size = int(state.range(0));
  plat::MBuf<unsigned char> k = key(64);
  crypto::Hmac hmac(160, k.data(), k.length());
  std::vector<char> data = payload(size);
  unsigned char tag[20];
  const unsigned char header[2] = {0x20, 0};
  for (auto _ : state) {
    // For a record the tag covers 16 + 2 + 8192 = 8210 bytes, while the rate below counts only the
    // 8192 of the body, as the record benchmarks do.
    hmac.update(kCounter, sizeof(kCounter));
    hmac.update(header, 2);
    hmac.update(data.data(), size_t(size));
    hmac.finish(tag, sizeof(tag));
    // Makes the object ready for the next message. The key is set up once, outside the loop.
    hmac.reset();
    benchmark::DoNotOptimize(tag);
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_LibraryHmacSha1Tag)->Arg(kRecord)->Arg(kDatagram);

void BM_LibraryEaxSeal8k(benchmark::State& state) {
  crypto::EaxContext eax;
  plat::MBuf<unsigned char> k = key(16);
  eax.setKey(k.data(), k.length());
  std::vector<char> data = payload(kRecord);
  unsigned char tag[16];
  const unsigned char header[2] = {0x20, 0};
  for (auto _ : state) {
    // Nonce, header, body and tag have to come in this order, and each message begins with a new
    // start().
    eax.start(kCounter, sizeof(kCounter));
    eax.header(header, 2);
    eax.encrypt(reinterpret_cast<unsigned char*>(data.data()), kRecord);
    eax.finish(tag, sizeof(tag));
    benchmark::DoNotOptimize(tag);
  }
  state.SetBytesProcessed(state.iterations() * kRecord);
}
BENCHMARK(BM_LibraryEaxSeal8k);

void BM_RecordSeal8k(benchmark::State& state) {
  rdr::MemOutStream wire(2 * kRecord);
  auto out = makeOut(Kind(state.range(0)), &wire);
  std::vector<char> data = payload(kRecord);
  for (auto _ : state) {
    // Keeps the wire at one record instead of growing with every iteration. The sealing stream is
    // not reset and goes on from record to record.
    wire.reset();
    out->writeBytes(data.data(), kRecord);
    out->flushMessage();
    benchmark::DoNotOptimize(wire.data());
  }
  state.SetBytesProcessed(state.iterations() * kRecord);
}
BENCHMARK(BM_RecordSeal8k)->ArgName("HmacSha1_Gcm_Eax")->DenseRange(0, 2);

void BM_RecordOpen8k(benchmark::State& state) {
  // A run of sealed records, read again from the start when used up.
  constexpr int kRecords = 64;
  const Kind kind = Kind(state.range(0));
  rdr::MemOutStream wire;
  {
    // The sealing stream ends with this block; only the 64 records in wire are used from here on.
    auto out = makeOut(kind, &wire);
    std::vector<char> data = payload(kRecord);
    for (int i = 0; i < kRecords; i++) {
      out->writeBytes(data.data(), kRecord);
      out->flushMessage();
    }
  }
  std::unique_ptr<rdr::MemInStream> underlying;
  std::unique_ptr<crypto::TaggedInStream> in;
  int left = 0;
  for (auto _ : state) {
    if (left == 0) {
      state.PauseTiming();
      // The reader goes before the stream it reads from is replaced. It has to be a new one,
      // because its counter must start again together with the first record; a reader that has
      // gone on would not accept that record a second time.
      in.reset();
      underlying = std::make_unique<rdr::MemInStream>(wire.data(), wire.length());
      in = makeIn(kind, underlying.get());
      left = kRecords;
      state.ResumeTiming();
    }
    int got = 0;
    // One read may return less than asked for: getItems() sets n to what it delivered, and the
    // loop goes on until the record's 8192 bytes have been taken.
    while (got < kRecord) {
      in->check(true, 1);
      int n = kRecord - got;
      benchmark::DoNotOptimize(in->getItems(1, &n, false));
      in->setCheckpoint();
      got += n;
    }
    left--;
  }
  state.SetBytesProcessed(state.iterations() * kRecord);
}
BENCHMARK(BM_RecordOpen8k)->ArgName("HmacSha1_Gcm_Eax")->DenseRange(0, 2);

// Seals from one buffer into another, unlike the record yardstick, which works in place, and with
// a header of four bytes.
void BM_LibraryGcmSeal1200(benchmark::State& state) {
  crypto::AesGcm gcm;
  plat::MBuf<unsigned char> k = key(16);
  gcm.setKey(k.data(), k.length());
  std::vector<char> data = payload(kDatagram);
  std::vector<unsigned char> out(kDatagram);
  unsigned char tag[16];
  const unsigned char header[4] = {0, 0, 0, 1};
  for (auto _ : state) {
    gcm.cryptAndTag(crypto::AesGcm::kEncrypt, kCounter, 12, header, 4,
                    reinterpret_cast<unsigned char*>(data.data()), out.data(), kDatagram, tag, 16);
    benchmark::DoNotOptimize(tag);
  }
  state.SetBytesProcessed(state.iterations() * kDatagram);
}
BENCHMARK(BM_LibraryGcmSeal1200);

// Both directions get the same key and counter, so what one sealer seals as DIR_OUT another one
// from this function can open as DIR_IN. Kind 0 is HMAC, anything else GCM, in the order of the
// ArgName.
std::unique_ptr<crypto::DgramSealer> makeSealer(int kind) {
  if (kind == 0) {
    auto s = std::make_unique<crypto::HmacShaDgramSealer>(160, 1500);
    s->setKey(key(64), kCounter, crypto::DIR_OUT);
    s->setKey(key(64), kCounter, crypto::DIR_IN);
    return s;
  }
  auto s = std::make_unique<crypto::AesGcmDgramSealer>(1500);
  s->setKey(key(16), kCounter, crypto::DIR_OUT);
  s->setKey(key(16), kCounter, crypto::DIR_IN);
  return s;
}

void BM_DgramSeal1200(benchmark::State& state) {
  auto sealer = makeSealer(int(state.range(0)));
  std::vector<char> data = payload(kDatagram);
  crypto::DgramBuffer buffer{kDatagram, data.data()};
  int len;
  for (auto _ : state)
    benchmark::DoNotOptimize(sealer->seal(1, &buffer, &len));
  state.SetBytesProcessed(state.iterations() * kDatagram);
}
BENCHMARK(BM_DgramSeal1200)->ArgName("HmacSha1_Gcm")->DenseRange(0, 1);

void BM_DgramOpen1200(benchmark::State& state) {
  // Datagrams arrive in order; each is sealed outside the timing.
  auto sender = makeSealer(int(state.range(0)));
  auto receiver = makeSealer(int(state.range(0)));
  std::vector<char> data = payload(kDatagram);
  crypto::DgramBuffer buffer{kDatagram, data.data()};
  std::vector<unsigned char> dgram;
  for (auto _ : state) {
    // Sealing one datagram per pass keeps sender and receiver in step, so no datagram is opened
    // twice. The timer is stopped and started in every iteration here, against once in 64 for the
    // records.
    state.PauseTiming();
    int len;
    const unsigned char* p = sender->seal(1, &buffer, &len);
    // Copied into a buffer of its own, so that open() does not work on the sender's memory.
    dgram.assign(p, p + len);
    state.ResumeTiming();
    int n;
    benchmark::DoNotOptimize(receiver->open(int(dgram.size()), dgram.data(), &n));
  }
  state.SetBytesProcessed(state.iterations() * kDatagram);
}
BENCHMARK(BM_DgramOpen1200)->ArgName("HmacSha1_Gcm")->DenseRange(0, 1);

// One password record's key: PBKDF2-HMAC-SHA-512, 20000 rounds, 64 bytes.
void BM_Pbkdf2DefaultRounds(benchmark::State& state) {
  const unsigned char salt[16] = {1, 2, 3};
  for (auto _ : state) {
    // 13 is the password's length without the ending zero. The 64 bytes asked for are exactly one
    // SHA-512 output, so the 20000 rounds run once; one byte more would double the work.
    crypto::Pbkdf2Result r =
        crypto::pbkdf2("correct horse", 13, salt, sizeof(salt), 20000, 64, 512);
    benchmark::DoNotOptimize(r.key.data());
  }
}
BENCHMARK(BM_Pbkdf2DefaultRounds)->Unit(benchmark::kMillisecond);

}  // namespace

// RSA-2048 with one generated key. The public operation (a signature check)
// is the yardstick of the private ones: sign with PKCS#1 v1.5 and PSS, and
// the lenient PKCS#1 v1.5 decryption of the RA2 handshake.
namespace {

// Has nothing to do when told of a key: the callers here use the key, or drop it, as soon as
// generate() returns.
struct NoteKey : crypto::RsaPrivateKeyReady {
  void keyReady(crypto::RsaPrivateKey&) override {}
};

// The first caller pays for the generation; later ones get the same key.
const crypto::RsaPrivateKey& key2048() {
  static crypto::RsaPrivateKey* key = [] {
    auto* k = new crypto::RsaPrivateKey;  // lives for the whole run
    NoteKey note;
    k->generate(&note, false);  // RsaModulusBits: 2048 by default
    return k;
  }();
  return *key;
}

// An array and not a pointer, so sizeof gives its 39 bytes, the ending zero included. Signing and
// verifying both use that length.
const char kMessage[] = "one handshake's worth of bytes to sign";

void BM_Rsa2048VerifyPkcs1(benchmark::State& state) {
  crypto::RsaPublicKey pub;
  pub.assign(key2048());
  rdr::MemOutStream sig;
  // The signature is written behind a two-byte length: 256 bytes for a 2048-bit key, 258 in all.
  // The check below therefore skips the first two.
  key2048().signPkcs1(sig, sizeof(kMessage), kMessage, 256);
  for (auto _ : state)
    pub.verifyPkcs1(sig.length() - 2, sig.data() + 2, sizeof(kMessage), kMessage, 256);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Rsa2048VerifyPkcs1);

void BM_Rsa2048Sign(benchmark::State& state) {
  const bool pss = state.range(0) == 1;
  rdr::MemOutStream sig;
  for (auto _ : state) {
    // Without this the signatures would pile up in the stream over the iterations.
    sig.reset();
    if (pss)
      key2048().signPss(sig, sizeof(kMessage), kMessage, 256);
    else
      key2048().signPkcs1(sig, sizeof(kMessage), kMessage, 256);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Rsa2048Sign)->ArgName("Pkcs1_Pss")->DenseRange(0, 1);

void BM_Rsa2048DecryptLenient(benchmark::State& state) {
  crypto::RsaPublicKey pub;
  pub.assign(key2048());
  rdr::MemOutStream block;
  const unsigned char secret[16] = {1, 2, 3};
  pub.encrypt(block, sizeof(secret), secret);
  crypto::RsaPrivateKey priv;
  // A copy of its own, since key2048() only hands out a const reference.
  priv.copy(key2048());
  plat::MBuf<unsigned char> plain(0);
  for (auto _ : state) {
    // Decryption uses up the stream, so each pass reads the block through a new one. The 16 passed
    // below is the length of the secret that was encrypted.
    rdr::MemInStream in(block.data(), block.length());
    priv.decryptLenient(in, plain, 16);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Rsa2048DecryptLenient);

// Whole synchronous generations: the time varies widely with where the
// primes fall, so the mean of several is the figure.
void BM_Rsa2048Generate(benchmark::State& state) {
  NoteKey note;
  for (auto _ : state) {
    // A new key object for each pass, so every iteration is a complete generation.
    crypto::RsaPrivateKey key;
    key.generate(&note, false);
  }
}
// The count is fixed at 10; otherwise the library would choose it from the running time, which
// here differs from key to key.
BENCHMARK(BM_Rsa2048Generate)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
