#include "crypto/RandomStream.h"

#include <mbedtls/platform_util.h>
#include <unistd.h>

#include <cstring>

#include "crypto/Entropy.h"
#include "crypto/impl/HmacDrbg.h"
#include "crypto/impl/SecretBytes.h"
#include "crypto/impl/readExactly.h"
#include "plat/Exception.h"
#include "plat/Mutex.h"
#include "plat/ScopeExit.h"

namespace crypto {

namespace {

// The process's one generator, seeded on first use.
struct Generator {
  plat::Mutex mutex;  // recursive: one thread may hold several streams
  HmacDrbg drbg;
  bool instantiated = false;
  pid_t seededPid = 0;  // the process whose entropy seeded the state

  // A child forked without exec shares our state; it must not repeat the
  // parent's bytes, so it reseeds from its own entropy first.
  void ensureSeeded() {
    if (instantiated && seededPid == getpid()) return;
    SecretBytes<32> entropy;
    os::getEntropy(entropy.data(), entropy.size());
    if (instantiated)
      drbg.reseed(entropy.data(), entropy.size());
    else
      drbg.instantiate(entropy.data(), entropy.size());
    seededPid = getpid();
    instantiated = true;
  }

  void generate(unsigned char* out16) {
    ensureSeeded();
    drbg.generate(out16);
  }
};

// Never destroyed: random bytes may be wanted by static destructors.
Generator& generator() {
  static Generator* g = new Generator;
  return *g;
}

}  // namespace

RandomStream::RandomStream() {
  Generator& g = generator();
  g.mutex.lock();
  // Held for the stream's life, released by the destructor; a constructor
  // that fails must release it itself.
  plat::ScopeExit unlock([&g] { g.mutex.unlock(); });
  g.ensureSeeded();
  unlock.dismiss();
  rewindable = false;  // every read commits; the stream never rewinds
  nextBlock();
}

RandomStream::~RandomStream() {
  mbedtls_platform_zeroize(block_, sizeof(block_));
  generator().mutex.unlock();
}

void RandomStream::nextBlock() {
  generator().generate(block_);
  ptr = reinterpret_cast<const char*>(block_);
  end = ptr + sizeof(block_);
  checkpointPtr = ptr;
}

// Longer reads are served a block at a time by the base's piecewise copy.
bool RandomStream::overrun(int) {
  nextBlock();
  return true;
}

int randomCallback(void* source, unsigned char* output, size_t length) {
  try {
    if (source) {
      rdr::InStream* in = static_cast<rdr::InStream*>(source);
      try {
        while (length) {
          int n = length > 4096 ? 4096 : int(length);
          const void* p = in->getItems(1, &n, true);
          memcpy(output, p, n);
          output += n;
          length -= n;
        }
      } catch (rdr::EndOfStream&) {
      }
    }
    if (length) {
      RandomStream random;
      while (length) {
        int n = length > 4096 ? 4096 : int(length);
        readExactly(random, output, n);
        output += n;
        length -= n;
      }
    }
    return 0;
  } catch (plat::Exception&) {
    return -0x3C;  // MBEDTLS_ERR_ENTROPY_SOURCE_FAILED
  }
}

}  // namespace crypto
