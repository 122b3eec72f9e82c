// Other viewers and the X server while one viewer fails system-account
// logins: Xzel-core's loopback variant with RA2 and the system-account
// verifier, one viewer looping RA2 logins for root with a wrong password
// (PAM's stack "other": pam_unix, whose refusal waits about 2 s), and side
// by side a None viewer's 1x1 update round trip and an X client's
// GetInputFocus round trip (XSync). The same run first measures both with
// no login running.
//
// BM_RoundTripsBesideFailingLogins: counters viewer_p99_ms, x_p99_ms (with
// the logins), viewer_idle_p99_ms, x_idle_p99_ms (without), logins (the
// failed attempts answered meanwhile), and viewer_ratio, x_ratio (p99 with
// against without, each floored at 1 ms so that noise below it does not
// count); mark: at most 1.5 each.

// Google Benchmark and the viewers before Xlib, whose macros clash with them.
#include <benchmark/benchmark.h>

#include "BenchLoopbackViewer.h"
#include "BenchStats.h"
#include "RfbTestClient.h"
#include "SecTypeViewer.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyReady.h"
#include "plat/Configuration.h"

#include "BenchLoopbackDesktop.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

crypto::RsaPrivateKey& viewerKey() {
  static crypto::RsaPrivateKey key;
  static bool made = false;
  if (!made) {
    plat::Configuration::global()->setParam("RsaModulusBits", "2048", plat::kPriorityPreference);
    struct Ready : crypto::RsaPrivateKeyReady {
      void keyReady(crypto::RsaPrivateKey&) override {}
    } ready;
    key.generate(&ready, false);
    made = true;
  }
  return key;
}

// One RA2 login for root with a wrong password; true when the server
// answered with its refusal.
bool failOneLogin(int port, const std::atomic<bool>& stop) {
  const int fd = bench::connectLoopback(port);
  if (fd < 0) return false;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  bool refused = false;
  try {
    rfbtest::RfbTestClientRA2 c(
        fd,
        [&] {
          pollfd q = {fd, POLLIN, 0};
          poll(&q, 1, 5);
          return Clock::now() < deadline && !stop;
        },
        &viewerKey());
    c.readServerVersion();
    c.sendVersion(3, 8);
    const std::string types = c.read(c.u8());
    if (types.find(char(5)) != std::string::npos) {
      c.write(std::string(1, char(5)));
      c.keyExchange(16);
      if (c.u8() != 0) c.write(rfbtest::Bytes().str8("root").str8("not the password").s);
      refused = c.u32() != 0;
    }
  } catch (rfbtest::ClientError&) {
  }
  close(fd);
  return refused;
}

struct Samples {
  std::vector<double> viewer;
  std::vector<double> x;
};

// For seconds, side by side: the viewer's 1x1 update round trip and, on a
// thread of its own over its own connection, the X client's round trip;
// each every 10 ms, so that a stall of one never hides from the other.
bool sample(bench::LoopbackViewer& v, const char* displayName, double seconds, Samples& out) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::thread x([&] {
    Display* display = XOpenDisplay(displayName);
    if (!display) return;
    while (Clock::now() < end) {
      const auto t = Clock::now();
      XSync(display, False);
      out.x.push_back(msSince(t));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XCloseDisplay(display);
  });
  bool ok = true;
  try {
    while (Clock::now() < end) {
      v.extend();
      const auto t = Clock::now();
      v.client().updateRequest(false, 0, 0, 1, 1);
      v.readUpdate();
      out.viewer.push_back(msSince(t));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } catch (rfbtest::ClientError&) {
    ok = false;
  }
  x.join();
  return ok && !out.x.empty();
}

void BM_RoundTripsBesideFailingLogins(benchmark::State& state) {
  viewerKey();
  bench::LoopbackDesktop desktop(
      XZEL_LOOPBACK, {"-geometry", "640x480", "SecurityTypes=RA2,None", "Authentication=SystemAuth",
                      "BlacklistThreshold=0"});
  if (!desktop.ok()) {
    state.SkipWithError("Xzel-core did not start");
    return;
  }
  bench::LoopbackViewer probe(desktop.port(), 30);
  if (!probe.start(0, false)) {
    state.SkipWithError("the probe viewer could not log in");
    return;
  }
  const double seconds = 8;
  for (auto _ : state) {
    Samples idle, busy;
    const std::string displayName = XDisplayString(desktop.display());
    if (!sample(probe, displayName.c_str(), seconds, idle)) {
      state.SkipWithError("the probe viewer failed");
      return;
    }
    std::atomic<bool> stop{false};
    std::atomic<int> logins{0};
    std::thread failing([&] {
      while (!stop)
        if (failOneLogin(desktop.port(), stop)) logins++;
    });
    const bool ok = sample(probe, displayName.c_str(), seconds, busy);
    stop = true;
    failing.join();
    if (!ok) {
      state.SkipWithError("the probe viewer failed beside the logins");
      return;
    }
    const double vIdle = bench::percentile(idle.viewer, 0.99);
    const double xIdle = bench::percentile(idle.x, 0.99);
    const double vBusy = bench::percentile(busy.viewer, 0.99);
    const double xBusy = bench::percentile(busy.x, 0.99);
    state.counters["viewer_idle_p99_ms"] = vIdle;
    state.counters["x_idle_p99_ms"] = xIdle;
    state.counters["viewer_p99_ms"] = vBusy;
    state.counters["x_p99_ms"] = xBusy;
    state.counters["viewer_max_ms"] = *std::max_element(busy.viewer.begin(), busy.viewer.end());
    state.counters["x_max_ms"] = *std::max_element(busy.x.begin(), busy.x.end());
    state.counters["logins"] = double(logins.load());
    state.counters["viewer_ratio"] = std::max(vBusy, 1.0) / std::max(vIdle, 1.0);
    state.counters["x_ratio"] = std::max(xBusy, 1.0) / std::max(xIdle, 1.0);
  }
}
BENCHMARK(BM_RoundTripsBesideFailingLogins)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
