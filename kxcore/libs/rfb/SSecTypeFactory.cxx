#include "rfb/SSecTypeFactory.h"

#include "rfb/SSecTypeFactoryMgr.h"

namespace rfb {

SSecTypeFactory::SSecTypeFactory(SSecTypeFactoryMgr* mgr_, uint32_t number1, uint32_t number2)
    : mgr(mgr_) {
  if (!mgr) return;
  if (number1) mgr->registerFactory(int32_t(number1), this);
  if (number2) mgr->registerFactory(int32_t(number2), this);
}

SSecTypeFactory::~SSecTypeFactory() {
  if (mgr) mgr->removeFactory(this);
}

}  // namespace rfb
