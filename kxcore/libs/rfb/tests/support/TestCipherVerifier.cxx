/*
 * Holds a verification open: verify stores the callback, and finish clears it before calling
 * verified, so a repeated finish does nothing.
 */
#include "TestCipherVerifier.h"

#include "rfb/SecVerifierCallback.h"

namespace rfbtest {

void TestCipherVerifier::verify(rfb::SConnection& c, rfb::SecVerifierCallback* cb) {
  starts++;
  conn = &c;
  pending = cb;
}

void TestCipherVerifier::finish() {
  rfb::SecVerifierCallback* cb = pending;
  pending = nullptr;
  if (cb) cb->verified();
}

}  // namespace rfbtest
