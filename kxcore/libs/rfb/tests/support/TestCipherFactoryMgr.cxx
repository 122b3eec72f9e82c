/*
 * Hands out test ciphers by suite number, keeping listing, creation and readiness apart: a suite
 * can be creatable without being listed, or listed without being ready.
 */
#include "TestCipherFactoryMgr.h"

namespace rfbtest {

TestCipherFactoryMgr::TestCipherFactoryMgr(rfb::SecNums suites_) : suites(std::move(suites_)) {}

TestCipherFactoryMgr::~TestCipherFactoryMgr() = default;

std::unique_ptr<rfb::SCipher> TestCipherFactoryMgr::create(uint32_t suite, rfb::SConnection& conn) {
  if (!suites.contains(suite) && !extraCreatable.count(suite)) return nullptr;
  created++;
  auto cipher = std::make_unique<TestCipher>(suite, conn, verifier);
  // A plain pointer to an object the caller will own; it dangles once that cipher is destroyed.
  lastCreated = cipher.get();
  return cipher;
}

void TestCipherFactoryMgr::listSuites(rfb::SecNums& out, const io::IoFlags&) {
  out.insert(out.end(), suites.begin(), suites.end());
}

bool TestCipherFactoryMgr::isReady(uint32_t suite, const rfb::PskHintList&, rfb::SConnection&) {
  return !notReady.count(suite);
}

}  // namespace rfbtest
