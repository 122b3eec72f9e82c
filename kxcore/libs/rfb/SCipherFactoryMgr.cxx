#include "rfb/SCipherFactoryMgr.h"

#include "rfb/SConnection.h"

namespace rfb {

SCipherFactoryMgr::~SCipherFactoryMgr() = default;

bool SCipherFactoryMgr::isReady(uint32_t, const CipherParams&, SConnection&) {
  return true;
}

void SCipherFactoryMgr::suitesFor(kxutil::SecNums& suites, const CipherParams& params,
                                  SConnection& conn) {
  kxutil::SecNums listed;
  listSuites(listed, conn.ioProperties());
  for (uint32_t suite : listed)
    if (isReady(suite, params, conn)) suites.push_back(suite);
}

}  // namespace rfb
