#include "rfb/SCipherFactoryMgr.h"

#include "rfb/SConnection.h"

namespace rfb {

SCipherFactory::~SCipherFactory() = default;

SCipherFactoryMgr::~SCipherFactoryMgr() = default;

bool SCipherFactoryMgr::isReady(uint32_t, const PskHintList&, SConnection&) {
  return true;
}

void SCipherFactoryMgr::suitesFor(rfb::SecNums& suites, const PskHintList& hints,
                                  SConnection& conn) {
  rfb::SecNums listed;
  listSuites(listed, conn.ioProperties());
  for (uint32_t suite : listed)
    if (isReady(suite, hints, conn)) suites.push_back(suite);
}

}  // namespace rfb
