/*
 * Starts the test client on a given sway when constructed and lets a test wait, by polling the
 * client's output, until its window is up.
 */
#pragma once

// zel_test_wlclient showing a picture fullscreen on the compositor.

#include <unistd.h>

#include <chrono>
#include <string>

#include "ClientProcess.h"
#include "support/SwayHeadless.h"

namespace wlrtest {

class ShownClient {
 public:
  explicit ShownClient(const zeltest::SwayHeadless& sway, const std::string& picture = "pattern")
      : process_({ZEL_TEST_WLCLIENT, picture},
                 {{"XDG_RUNTIME_DIR", sway.runtimeDir()}, {"WAYLAND_DISPLAY", sway.display()}}) {}
  // Waits for its "shown W H" line.
  bool waitShown(int seconds = 10) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      process_.poll();
      // All output so far is searched, so a call after success returns at once. A client that
      // ended early is noticed only as a timeout.
      if (process_.out().find("shown ") != std::string::npos) return true;
      usleep(10000);
    }
    return false;
  }
  const std::string& out() const { return process_.out(); }

 private:
  zeltest::ClientProcess process_;
};

}  // namespace wlrtest
