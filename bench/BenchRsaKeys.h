#pragma once

// RSA keys for the handshake benchmarks: generated once per run, before
// timing starts, and a key getter that hands the server's key out at once.

#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyGetter.h"
#include "crypto/RsaPrivateKeyReady.h"
#include "plat/Configuration.h"

namespace bench {

// A new key of the given modulus size, kept for the whole run.
inline crypto::RsaPrivateKey& makeRsaKey(const char* bits) {
  struct Ignore : crypto::RsaPrivateKeyReady {
    void keyReady(crypto::RsaPrivateKey&) override {}
  } ignore;
  plat::Configuration::global()->setParam("RsaModulusBits", bits, plat::kPriorityPreference);
  auto* k = new crypto::RsaPrivateKey;
  k->generate(&ignore, false);
  return *k;
}

// Hands out key() at once.
class FixedRsaKey : public crypto::RsaPrivateKeyGetter {
 public:
  explicit FixedRsaKey(crypto::RsaPrivateKey& (*key)()) : key_(key) {}
  void getPrivateKey(crypto::RsaPrivateKeyReady* w) override { w->keyReady(key_()); }
  void cancel(crypto::RsaPrivateKeyReady*) override {}

 private:
  crypto::RsaPrivateKey& (*key_)();
};

}  // namespace bench
