#include "kxauth/SAuthFactory.h"

#include "kxauth/SAuthFactoryMgr.h"

namespace kxauth {

SAuthFactory::SAuthFactory(SAuthFactoryMgr* mgr_, uint32_t method) : mgr(mgr_) {
  if (mgr && method) mgr->registerFactory(int32_t(method), this);
}

SAuthFactory::~SAuthFactory() {
  if (mgr) mgr->removeFactory(this);
}

}  // namespace kxauth
