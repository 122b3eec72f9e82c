#include "hosted/HostedUri.h"

#include "plat/Exception.h"

namespace hosted {

HostedUri::HostedUri(const char* base, const char* firstSegment) : base_(base) {
  path_.append(firstSegment);
}

void HostedUri::appendPath(const char* segment) {
  PLAT_ASSERT(!str_.get());
  if (!path_.empty()) path_.append("/");
  path_.append(segment);
}

void HostedUri::appendQuery(const char* name, int value) {
  PLAT_ASSERT(!str_.get());
  if (!query_.empty()) query_.append("&");
  query_.appendf("%s=%d", name, value);
}

const char* HostedUri::toString() {
  if (!str_.get()) {
    plat::DString text;
    text.append(base_);
    text.appendf("/%s", kHostedInterfaceVersion);
    if (!path_.empty()) text.appendf("/%s", path_.str());
    if (!query_.empty()) text.appendf("?%s", query_.str());
    str_.assign(text.str());
  }
  return str_.str();
}

}  // namespace hosted
