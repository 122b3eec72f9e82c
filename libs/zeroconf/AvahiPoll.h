#pragma once

// Avahi's poll interface on the calling thread's event loop and timers.
// Avahi may free a watch or a timeout, or the whole client, from inside the
// callback it is running: such watches and timeouts are only marked dead
// there and deleted after the callback has returned.

#include <avahi-common/watch.h>

namespace zeroconf {

// The process's one table; watches and timeouts bind to the thread that
// makes them.
const AvahiPoll* eventLoopPoll();

// The milliseconds a timeout was last started with, -1 while it is stopped.
int timeoutDelayMs(const AvahiTimeout* timeout);

// The delay in milliseconds from now (system time, 100-ns units) to an
// absolute time: rounded up, 0 once passed, at most 2147483647.
int delayUntil(const struct timeval& when, long long now);

}  // namespace zeroconf
