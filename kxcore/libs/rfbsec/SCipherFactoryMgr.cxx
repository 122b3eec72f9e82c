/*
 * Maps suite ids to factories and decides which suites a connection may use. Factories add and
 * remove themselves, and the map holds plain pointers to them. Creating, listing and readiness go
 * through eligibleFactory, which weighs a suite against the connection's properties and allow256.
 * Creating and listing also consult enabledSuites; readiness does not.
 */
#include "rfbsec/SCipherFactoryMgr.h"

#include "plat/Exception.h"
#include "rfb/SCipher.h"
#include "rfb/SConnection.h"
#include "rfb/cipherSuites.h"
#include "rfbsec/SCipherFactory.h"

namespace rfbsec {

namespace {

bool has(const io::IoFlags& properties, const char* name) {
  return properties.count(plat::String(name)) != 0;
}

}  // namespace

SCipherFactoryMgr::SCipherFactoryMgr() = default;

SCipherFactoryMgr::~SCipherFactoryMgr() = default;

void SCipherFactoryMgr::registerFactory(uint32_t suite, rfbsec::SCipherFactory* factory) {
  if (factory)
    factories[suite] = factory;
  else
    factories.erase(suite);
}

void SCipherFactoryMgr::unregisterFactory(rfbsec::SCipherFactory* factory) {
  // Erasing invalidates the iterator, so the loop goes on from the one erase returns. An id that
  // another factory has since taken over stays.
  for (auto it = factories.begin(); it != factories.end();) {
    if (it->second == factory)
      it = factories.erase(it);
    else
      ++it;
  }
}

rfbsec::SCipherFactory* SCipherFactoryMgr::eligibleFactory(uint32_t suite,
                                                   const io::IoFlags& properties) const {
  auto it = factories.find(suite);
  if (it == factories.end()) return nullptr;
  const int keyBits = rfb::cipherSuiteKeyBits(suite);
  // A 128-bit suite passes without the permission; a 256-bit one ends here.
  if (keyBits > 128 && !allow256) return nullptr;
  if (has(properties, "requiresEnc") && keyBits == 0) return nullptr;
  if (has(properties, "requiresPsk") && !rfb::cipherSuiteUsesPsk(suite)) return nullptr;
  if (!has(properties, "secureTransport") && rfb::cipherSuiteRecordKeyBits(suite) == 0)
    return nullptr;
  return it->second;
}

std::unique_ptr<rfb::SCipher> SCipherFactoryMgr::create(uint32_t suite, rfb::SConnection& conn) {
  // Eligibility comes first, so a 256-bit suite without allow256 is reported as not supported,
  // whether enabled or not.
  rfbsec::SCipherFactory* factory = eligibleFactory(suite, conn.ioProperties());
  if (!factory) throw plat::ExceptionFmt("Cipher suite %d not supported", int(suite));
  if (!enabledSuites.contains(suite))
    throw plat::ExceptionFmt("Cipher suite %s not configured", rfb::cipherSuiteName(suite).str());
  return factory->create(suite, conn);
}

// Appends to suites without clearing it first.
void SCipherFactoryMgr::listSuites(rfb::SecNums& suites, const io::IoFlags& properties) {
  for (uint32_t suite : enabledSuites)
    if (eligibleFactory(suite, properties)) suites.push_back(suite);
}

bool SCipherFactoryMgr::isReady(uint32_t suite, const rfb::PskHintList& hints,
                                rfb::SConnection& conn) {
  rfbsec::SCipherFactory* factory = eligibleFactory(suite, conn.ioProperties());
  return factory && factory->isReady(suite, hints, conn);
}

bool SCipherFactoryMgr::hasSuitesForSecureTransport() {
  // No "requires" property is set, so only the registered factories, allow256 and the enabled list
  // can keep a suite out.
  io::IoFlags properties;
  properties.insert(plat::String("secureTransport"));
  rfb::SecNums suites;
  listSuites(suites, properties);
  return !suites.empty();
}

}  // namespace rfbsec
