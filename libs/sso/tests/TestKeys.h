#pragma once

// Small RSA keys for the RA2 exchanges of the tests: the viewer's, and the
// server's key store in a folder of this program's own.

#include <string>

#include "TempDir.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyReady.h"
#include "crypto/RsaPrivateKeyStoreFile.h"
#include "plat/Configuration.h"

namespace ssotest {

struct SmallKeys {
  SmallKeys() {
    plat::Configuration::global()->setParam("RsaModulusBits", "1024", plat::kPriorityPreference);
  }
};

inline crypto::RsaPrivateKey& viewerKey() {
  static SmallKeys small;
  static crypto::RsaPrivateKey key;
  static bool made = false;
  if (!made) {
    struct Ready : crypto::RsaPrivateKeyReady {
      void keyReady(crypto::RsaPrivateKey&) override {}
    } ready;
    key.generate(&ready, false);
    made = true;
  }
  return key;
}

inline crypto::RsaPrivateKeyStoreFile& keyStore() {
  static SmallKeys small;
  // Made before the store, so removed after it when the program ends.
  static const zeltest::TempDir dir("zel-sso");
  static crypto::RsaPrivateKeyStoreFile store((dir / "server.key").c_str(), nullptr, true, false);
  return store;
}

}  // namespace ssotest
