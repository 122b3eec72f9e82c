#pragma once

// The process's resolvers: up to three IpResolverViaThread, each with its
// worker thread, handed out least busy first. A minute after the last
// choice idle resolvers beyond the first are destroyed. The manager and its
// resolvers belong to the loop of the thread that first chose (the main
// thread in practice); when that loop is destroyed the resolvers, whose
// channels and timers it served, go with it.

#include <memory>
#include <vector>

#include "io/FdHandler.h"
#include "plat/Timer.h"

namespace io {

class FdManager;
class IpResolver;
class IpResolverViaThread;

class IpResolverMgr : private plat::Timer::Callback, private FdHandler {
 public:
  static constexpr int kMaxResolvers = 3;
  static constexpr int kIdleMs = 60000;

  // Made on first use and kept for the life of the process.
  static IpResolverMgr& instance();

  IpResolverMgr();
  ~IpResolverMgr() override;

  // The least busy resolver, a new one while fewer than three exist and all
  // are busy. Needs an event loop on the calling thread.
  IpResolver* choose();
  int resolverCount() const { return static_cast<int>(resolvers_.size()); }
  // The idle timer's work: destroys resolvers with nothing pending, in list
  // order, while at least two remain.
  void reapIdle();

 private:
  bool handleTimeout(plat::Timer* timer) override;
  void readable() override {}
  void fdManagerDestroyed() override;

  std::vector<std::unique_ptr<IpResolverViaThread>> resolvers_;
  plat::Timer idleTimer_;
  FdManager* fdMgr_ = nullptr;  // not owned; the loop the resolvers live on
};

}  // namespace io
