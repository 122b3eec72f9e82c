#pragma once

// The event loop of a test talking to the tests' Avahi daemon: running it
// until something holds, letting pending exchanges pass, browsing until a
// service shows (or goes); and the skip where no daemon can run.

#include <chrono>

#include "AvahiDaemon.h"
#include "Skip.h"
#include "io/FdSelectManager.h"
#include "zeroconf/AvahiApi.h"

namespace zctest {

struct AvahiLoop {
  template <typename F>
  bool runUntil(F done, int seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      loop.processEvents(10);
      if (std::chrono::steady_clock::now() > end) return false;
    }
    return true;
  }
  // Lets the daemon and the client exchange what is pending.
  void pump(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
      loop.processEvents(10);
  }
  // Browses until the service is listed (or not).
  bool browsedUntil(const char* type, const Browsed& want, bool present) {
    for (int i = 0; i < 10; i++) {
      pump(100);
      const auto got = AvahiDaemon::instance().browse(type);
      if ((got.count(want) != 0) == present) return true;
    }
    return false;
  }

  io::FdSelectManager loop{true};
};

}  // namespace zctest

#define NEED_AVAHI()                                                                      \
  do {                                                                                    \
    if (!zeroconf::AvahiApi::get().available)                                             \
      ZEL_SKIP_MISSING() << "libavahi-client.so.3 or libavahi-common.so.3 not installed"; \
    if (!zctest::AvahiDaemon::instance().start())                                         \
      ZEL_SKIP_MISSING() << zctest::AvahiDaemon::instance().skipReason;                   \
  } while (0)
