/*
 * Ties a factory's entries in the manager to the factory's own lifetime: construction adds them,
 * destruction removes them, and a null manager skips both.
 */
#include "rfbsec/SCipherFactory.h"

#include "rfbsec/SCipherFactoryMgr.h"

namespace rfbsec {

SCipherFactory::SCipherFactory(SCipherFactoryMgr* mgr_, uint32_t first, uint32_t second)
    : mgr(mgr_) {
  if (!mgr) return;
  if (first) mgr->registerFactory(first, this);
  if (second) mgr->registerFactory(second, this);
}

SCipherFactory::~SCipherFactory() {
  if (mgr) mgr->unregisterFactory(this);
}

bool SCipherFactory::isReady(uint32_t, const rfb::PskHintList&, rfb::SConnection&) {
  return true;
}

}  // namespace rfbsec
