#include "io/IdleHeapTrim.h"

#include <malloc.h>

#include "io/FdManager.h"
#include "io/OffLoopCall.h"

namespace io {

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
  call_ = std::make_unique<OffLoopCall>(trim_, [this](std::exception_ptr) {
    trims_++;
    call_.reset();
  });
  return false;
}

}  // namespace io
