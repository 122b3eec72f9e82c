#include "io/IpResolverMgr.h"

#include "io/FdManager.h"
#include "io/IpResolverViaThread.h"
#include "plat/Exception.h"

namespace io {

IpResolverMgr& IpResolverMgr::instance() {
  // Never destroyed: destroying joins worker threads, too late at exit.
  static IpResolverMgr* mgr = new IpResolverMgr;
  return *mgr;
}

IpResolverMgr::IpResolverMgr() : idleTimer_(this) {}

IpResolverMgr::~IpResolverMgr() {
  idleTimer_.stop();
  resolvers_.clear();
  if (fdMgr_) fdMgr_->registerHandler(this, false);
}

IpResolver* IpResolverMgr::choose() {
  if (!fdMgr_) {
    fdMgr_ = FdManager::current();
    PLAT_ASSERT(fdMgr_);
    // Only to hear when the loop goes away.
    fdMgr_->registerHandler(this, true);
  }
  IpResolverViaThread* best = nullptr;
  for (const auto& r : resolvers_) {
    if (!best || r->pendingCount() < best->pendingCount()) best = r.get();
  }
  if ((!best || best->pendingCount() > 0) && resolvers_.size() < kMaxResolvers) {
    resolvers_.push_back(std::make_unique<IpResolverViaThread>());
    best = resolvers_.back().get();
  }
  idleTimer_.start(kIdleMs);
  return best;
}

void IpResolverMgr::reapIdle() {
  for (size_t i = 0; i < resolvers_.size() && resolvers_.size() >= 2;) {
    if (resolvers_[i]->pendingCount() == 0) {
      resolvers_.erase(resolvers_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      i++;
    }
  }
}

bool IpResolverMgr::handleTimeout(plat::Timer*) {
  reapIdle();
  return resolvers_.size() >= 2;
}

void IpResolverMgr::fdManagerDestroyed() {
  fdMgr_ = nullptr;
  idleTimer_.stop();
  // Their channels and timers were that loop's; nothing would ever answer.
  resolvers_.clear();
}

}  // namespace io
