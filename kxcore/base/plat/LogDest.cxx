#include "plat/LogDest.h"

#include <strings.h>

#include <mutex>

#include "plat/LogSrc.h"

namespace plat {

namespace {

// Constant-initialised, so destinations made during static initialisation
// find them ready.
std::mutex gRegistryMutex;
LogDest* gRegistryHead = nullptr;

}  // namespace

LogDest::LogDest(const char* name) : name_(name) {
  if (!name_) return;
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  next_ = gRegistryHead;
  gRegistryHead = this;
}

LogDest::~LogDest() {
  LogSrc::forgetDest(this);
  if (!name_) return;
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  for (LogDest** p = &gRegistryHead; *p; p = &(*p)->next_) {
    if (*p == this) {
      *p = next_;
      break;
    }
  }
}

LogDest* LogDest::find(const char* name) {
  if (!name) return nullptr;
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  for (LogDest* d = gRegistryHead; d; d = d->next_) {
    if (strcasecmp(d->name_, name) == 0) return d;
  }
  return nullptr;
}

void printLogDests(FILE* out) {
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  for (LogDest* d = gRegistryHead; d; d = d->next_)
    fprintf(out, "  %s\n", d->name_);
}

}  // namespace plat
