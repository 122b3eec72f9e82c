#pragma once

#include "rfb/SecVerifier.h"

namespace rfbtest {

// A peer verifier that answers when the test says so.
class TestCipherVerifier : public rfb::SecVerifier {
 public:
  void verify(rfb::SConnection& conn, rfb::SecVerifierCallback* cb) override;
  // Calls verified() on the pending callback (once).
  void finish();

  int starts = 0;
  rfb::SConnection* conn = nullptr;             // not owned
  rfb::SecVerifierCallback* pending = nullptr;  // not owned
};

}  // namespace rfbtest
