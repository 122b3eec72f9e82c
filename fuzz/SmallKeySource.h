#pragma once

// A small server key for the harnesses that run the RA2 exchanges: made
// once per process, so that each input costs no key generation.

#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyGetter.h"
#include "crypto/RsaPrivateKeyReady.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"

namespace fuzz {

class SmallKeySource : public crypto::RsaPrivateKeyGetter, private crypto::RsaPrivateKeyReady {
 public:
  void getPrivateKey(crypto::RsaPrivateKeyReady* waiter) override {
    if (!made_) {
      plat::Configuration::global()->setParam("RsaModulusBits", "512", plat::kPriorityPreference);
      key_.generate(this, false);
      made_ = true;
    }
    waiter->keyReady(key_);
  }
  void cancel(crypto::RsaPrivateKeyReady*) override {}

 private:
  void keyReady(crypto::RsaPrivateKey&) override {}
  crypto::RsaPrivateKey key_;
  bool made_ = false;
};

}  // namespace fuzz
