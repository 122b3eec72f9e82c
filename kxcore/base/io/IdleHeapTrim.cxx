#include "io/IdleHeapTrim.h"

#include <malloc.h>

#include <chrono>

#include "io/FdManager.h"
#include "io/OffLoopCall.h"
#include "plat/LogSrc.h"

namespace io {

namespace {
plat::LogSrc vlog("IdleHeapTrim");
}  // namespace

IdleHeapTrim::IdleHeapTrim(int quietMs, std::function<void()> trim)
    : quietMs_(quietMs), trim_(trim ? std::move(trim) : [] { malloc_trim(0); }) {}

IdleHeapTrim::~IdleHeapTrim() = default;

void IdleHeapTrim::connections(size_t count) {
  const bool idle = count == 0;
  if (idle == idle_) return;
  idle_ = idle;
  // Without a loop to be told on (a harness driving a server by hand)
  // nothing is trimmed.
  if (idle && FdManager::current())
    timer_.start(quietMs_);
  else
    timer_.stop();
}

bool IdleHeapTrim::handleTimeout(plat::Timer*) {
  // One trim at a time; a later quiet spell starts the next.
  if (call_) return false;
  // What it costs, for the log: the arenas are locked in turn meanwhile.
  auto took = std::make_shared<std::chrono::steady_clock::duration>();
  call_ = std::make_unique<OffLoopCall>(
      [trim = trim_, took] {
        const auto start = std::chrono::steady_clock::now();
        trim();
        *took = std::chrono::steady_clock::now() - start;
      },
      [this, took](std::exception_ptr) {
        vlog.debug("heap trimmed in %.1f ms",
                   std::chrono::duration<double, std::milli>(*took).count());
        trims_++;
        call_.reset();
      });
  return false;
}

}  // namespace io
