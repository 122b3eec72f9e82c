#include "svr/SAnalytics.h"

#include "plat/ConfigParameter.h"
#include "plat/Exception.h"

namespace svr {

namespace {

SAnalytics* sAnlImpl = nullptr;

plat::BoolParameter enableAnalytics("EnableAnalytics",
                                    "Send usage data to help improve Kovalt products.", false);

}  // namespace

void SAnalytics::setAnalytics(SAnalytics* impl) {
  PLAT_ASSERT(!sAnlImpl);
  sAnlImpl = impl;
}

void SAnalytics::clearAnalytics() {
  sAnlImpl = nullptr;
}

SAnalytics& SAnalytics::getAnalytics() {
  static SAnalytics defaultObject;
  return sAnlImpl ? *sAnlImpl : defaultObject;
}

}  // namespace svr
