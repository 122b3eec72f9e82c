// Other viewers and the X server while one viewer fails system-account
// logins: Xzel-core's loopback variant with RA2 and the system-account
// verifier, one viewer looping RA2 logins for root with a wrong password,
// and side by side a None viewer's 1x1 update round trip and an X client's
// GetInputFocus round trip (XSync). Each run first measures both with no
// login running. Three variants, each in the same run beside its own idle
// figures:
//   BM_RoundTripsBesideFailingLogins: PAM in the server's process (PAM's
//     stack "other": pam_unix, whose refusal waits about 2 s);
//   .../PamProgram: through the PAM program beside the server (the tests'
//     stand-in with real PAM), a service whose refusal takes 2 s
//     (pam_exec running a script that sleeps);
//   .../Coprocess: the same service through the root coprocess of the
//     set-uid launcher, the server running as the account nobody.
// The last two install the programs into a folder under /var/lib (as root
// a PAM program is trusted only below folders root alone may change) and
// need root; they skip otherwise. The coprocess's blocklist of nobody's
// uid is emptied first: after ten refusals it would refuse before PAM.
//
// Counters: viewer_p99_ms, x_p99_ms (with the logins), viewer_idle_p99_ms,
// x_idle_p99_ms (without), logins (the failed attempts answered
// meanwhile), login_ms (their mean time), and viewer_ratio, x_ratio (p99
// with against without, each floored at 1 ms so that noise below it does
// not count); mark: at most 1.5 each.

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
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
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

bool copyFile(const std::string& from, const std::string& to, mode_t mode) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  out.close();
  return in && out && chmod(to.c_str(), mode) == 0;
}

bool writeFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  out.close();
  return out && chmod(path.c_str(), mode) == 0;
}

// The programs installed into a folder of their own under /var/lib: the
// launcher set-uid root, the loopback server under the name the launcher
// starts, and the PAM program beside them, which reads the service
// "zeltest.slow" from the folder.
class Installation {
 public:
  Installation() {
    if (geteuid() != 0) {
      why_ = "needs root to install the PAM program and the set-uid launcher";
      return;
    }
    char dir[] = "/var/lib/zel-loginstall-XXXXXX";
    if (!mkdtemp(dir)) {
      why_ = "cannot make a folder under /var/lib";
      return;
    }
    dir_ = dir;
    chmod(dir_.c_str(), 0755);
    const std::string pam = dir_ + "/pam";
    mkdir(pam.c_str(), 0755);
    const bool ok = writeFile(dir_ + "/slow", "#!/bin/sh\nsleep 2\nexit 1\n", 0755) &&
                    writeFile(pam + "/zeltest.slow",
                              "auth [success=1 default=ignore] pam_exec.so quiet " + dir_ +
                                  "/slow\nauth requisite pam_deny.so\nauth required pam_permit.so\n"
                                  "account required pam_permit.so\n",
                              0644) &&
                    writeFile(dir_ + "/zelpamhelper",
                              "#!/bin/sh\nZEL_TEST_PAM_CONFDIR=" + pam + " exec " + dir_ +
                                  "/pamhelper \"$@\"\n",
                              0755) &&
                    copyFile(ZEL_PAMHELPER, dir_ + "/pamhelper", 0755) &&
                    copyFile(XZEL_LOOPBACK, dir_ + "/Xzel-core", 0755) &&
                    copyFile(XZEL_LAUNCHER, dir_ + "/Xzel", 04755);
    if (!ok) why_ = "cannot install the programs into " + dir_;
  }
  ~Installation() {
    if (dir_.empty()) return;
    const std::string cmd = "rm -rf '" + dir_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  const std::string& why() const { return why_; }
  std::string core() const { return dir_ + "/Xzel-core"; }
  std::string launcher() const { return dir_ + "/Xzel"; }

 private:
  std::string dir_;
  std::string why_;
};

enum class Variant { kInProcess, kPamProgram, kCoprocess };

constexpr uid_t kNobody = 65534;

void roundTripsBesideFailingLogins(benchmark::State& state, Variant variant) {
  viewerKey();
  std::vector<std::string> args = {"-geometry", "640x480", "SecurityTypes=RA2,None",
                                   "Authentication=SystemAuth", "BlacklistThreshold=0"};
  std::string program = XZEL_LOOPBACK;
  uid_t uid = uid_t(-1);
  std::unique_ptr<Installation> inst;
  if (variant != Variant::kInProcess) {
    inst = std::make_unique<Installation>();
    if (!inst->why().empty()) {
      state.SkipWithError(inst->why().c_str());
      return;
    }
    args.push_back("PamApplicationName=zeltest.slow");
    program = variant == Variant::kPamProgram ? inst->core() : inst->launcher();
  }
  if (variant == Variant::kCoprocess) {
    uid = kNobody;
    // Ten refusals within a minute and the coprocess refuses before PAM.
    unlink(("/var/run/zelserver-auth/" + std::to_string(kNobody)).c_str());
  }
  bench::LoopbackDesktop desktop(program, args, uid);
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
    double loginMs = 0;
    std::thread failing([&] {
      while (!stop) {
        const auto t = Clock::now();
        if (failOneLogin(desktop.port(), stop)) {
          logins++;
          loginMs += msSince(t);
        }
      }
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
    state.counters["login_ms"] = logins ? loginMs / logins : 0;
    state.counters["viewer_ratio"] = std::max(vBusy, 1.0) / std::max(vIdle, 1.0);
    state.counters["x_ratio"] = std::max(xBusy, 1.0) / std::max(xIdle, 1.0);
  }
}
void BM_RoundTripsBesideFailingLogins(benchmark::State& state) {
  roundTripsBesideFailingLogins(state, Variant::kInProcess);
}
void BM_RoundTripsBesideFailingLoginsViaPamProgram(benchmark::State& state) {
  roundTripsBesideFailingLogins(state, Variant::kPamProgram);
}
void BM_RoundTripsBesideFailingLoginsViaCoprocess(benchmark::State& state) {
  roundTripsBesideFailingLogins(state, Variant::kCoprocess);
}
BENCHMARK(BM_RoundTripsBesideFailingLogins)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundTripsBesideFailingLoginsViaPamProgram)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundTripsBesideFailingLoginsViaCoprocess)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
