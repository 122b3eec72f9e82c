#include "sysauth/EffectivePermissions.h"

#include "plat/Mutex.h"

namespace sysauth {

namespace {

plat::Mutex& lock() {
  static plat::Mutex m;
  return m;
}

plat::String& text() {
  static plat::String t("");
  return t;
}

}  // namespace

void setEffectivePermissions(const char* value) {
  plat::MutexLocker l(lock());
  text().assign(value ? value : "");
}

plat::String effectivePermissions() {
  plat::MutexLocker l(lock());
  return plat::String(text().str());
}

}  // namespace sysauth
