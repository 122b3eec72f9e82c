#pragma once

#include <cstdint>
#include <set>

#include "TestCipher.h"
#include "rfb/PskHint.h"
#include "rfb/SCipherFactoryMgr.h"
#include "rfb/SecNums.h"

namespace rfbtest {

// Serves every suite of its list with the test cipher, in the list's order.
class TestCipherFactoryMgr : public rfb::SCipherFactoryMgr {
 public:
  explicit TestCipherFactoryMgr(rfb::SecNums suites);
  ~TestCipherFactoryMgr() override;

  // A TestCipher for a listed suite (or one in extraCreatable); else null.
  std::unique_ptr<rfb::SCipher> create(uint32_t suite, rfb::SConnection& conn) override;
  void listSuites(rfb::SecNums& suites, const io::IoFlags& properties) override;
  // Refuses the suites in notReady.
  bool isReady(uint32_t suite, const rfb::PskHintList& hints, rfb::SConnection& conn) override;

  rfb::SecNums suites;
  std::set<uint32_t> notReady;
  // Creatable without being listed (a transferred connection's suite).
  std::set<uint32_t> extraCreatable;
  // Handed to every cipher made; not owned; may be null.
  rfb::SecVerifier* verifier = nullptr;
  TestCipher* lastCreated = nullptr;  // not owned; owned by its connection
  int created = 0;
};

}  // namespace rfbtest
