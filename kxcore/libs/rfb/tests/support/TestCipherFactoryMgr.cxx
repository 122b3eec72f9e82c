#include "TestCipherFactoryMgr.h"

namespace rfbtest {

TestCipherFactoryMgr::TestCipherFactoryMgr(plat::SecNums suites_) : suites(std::move(suites_)) {}

TestCipherFactoryMgr::~TestCipherFactoryMgr() = default;

rfb::SCipher* TestCipherFactoryMgr::create(uint32_t suite, rfb::SConnection& conn) {
  if (!suites.contains(suite) && !extraCreatable.count(suite)) return nullptr;
  created++;
  lastCreated = new TestCipher(suite, conn, verifier);
  return lastCreated;
}

void TestCipherFactoryMgr::listSuites(plat::SecNums& out, const io::IoFlags&) {
  out.insert(out.end(), suites.begin(), suites.end());
}

bool TestCipherFactoryMgr::isReady(uint32_t suite, const rfb::PskHintList&, rfb::SConnection&) {
  return !notReady.count(suite);
}

}  // namespace rfbtest
