#include "svr/UserAgentSource.h"

namespace svr {

namespace {

plat::String (*userAgentSource)() = nullptr;

}  // namespace

void setUserAgentSource(plat::String (*source)()) {
  userAgentSource = source;
}

plat::String userAgent() {
  return userAgentSource ? userAgentSource() : plat::String("");
}

}  // namespace svr
