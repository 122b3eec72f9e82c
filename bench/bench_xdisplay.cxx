// Drawing on the X display: x11perf's rect100 (100x100 filled rectangles)
// and copywinwin500 (500x500 copies between windows) through libX11, on
// Xzel-core without a viewer, with the stand-in server taking updates (GC
// wrappers, and with UseDamage), and on the tree's own Xvfb as the
// yardstick, all at 1280x800x24.

// Google Benchmark before Xlib, whose macros clash with C++ headers.
#include <benchmark/benchmark.h>

#include "BenchXServer.h"

#include <X11/Xlib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Kind {
  const char* program;
  std::vector<std::string> args;
};

const Kind kKinds[] = {
    {XZEL_XVFB, {"-screen", "0", "1280x800x24"}},
    {XZEL_CORE, {"-geometry", "1280x800", "-depth", "24"}},
    {XZEL_PROBE, {"-geometry", "1280x800", "-depth", "24"}},
    {XZEL_PROBE, {"-geometry", "1280x800", "-depth", "24", "UseDamage=1"}},
};

class XServer {
 public:
  explicit XServer(const Kind& kind) {
    const std::string name = bench::startXServer(kind.program, kind.args, {}, &pid_);
    if (!name.empty()) display_ = XOpenDisplay(name.c_str());
  }
  ~XServer() {
    if (display_) XCloseDisplay(display_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Display* display() const { return display_; }

 private:
  pid_t pid_ = -1;
  Display* display_ = nullptr;
};

Window makeWindow(Display* d, int x, int y, int w, int h) {
  XSetWindowAttributes attr;
  attr.override_redirect = True;
  attr.background_pixel = 0;
  Window win =
      XCreateWindow(d, DefaultRootWindow(d), x, y, (unsigned)w, (unsigned)h, 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attr);
  XMapWindow(d, win);
  XSync(d, False);
  return win;
}

void rect100(benchmark::State& state) {
  XServer server(kKinds[state.range(0)]);
  Display* d = server.display();
  if (!d) {
    state.SkipWithError("the X server did not start");
    return;
  }
  Window w = makeWindow(d, 0, 0, 1280, 800);
  GC gc = XCreateGC(d, w, 0, nullptr);
  unsigned long colour = 0;
  int64_t n = 0;
  for (auto _ : state) {
    for (int i = 0; i < 500; i++, n++) {
      XSetForeground(d, gc, colour++ & 0xffffff);
      XFillRectangle(d, w, gc, (int)(n * 37 % 1180), (int)(n * 53 % 700), 100, 100);
    }
    XSync(d, False);
  }
  state.SetItemsProcessed(n);
  XFreeGC(d, gc);
}

void copywinwin500(benchmark::State& state) {
  XServer server(kKinds[state.range(0)]);
  Display* d = server.display();
  if (!d) {
    state.SkipWithError("the X server did not start");
    return;
  }
  Window a = makeWindow(d, 0, 0, 600, 600);
  Window b = makeWindow(d, 640, 100, 600, 600);
  GC gc = XCreateGC(d, a, 0, nullptr);
  XSetForeground(d, gc, 0x336699);
  XFillRectangle(d, a, gc, 0, 0, 600, 600);
  int64_t n = 0;
  for (auto _ : state) {
    for (int i = 0; i < 20; i++, n++) {
      XCopyArea(d, (n & 1) ? b : a, (n & 1) ? a : b, gc, 0, 0, 500, 500, (int)(n % 50),
                (int)(n % 40));
    }
    XSync(d, False);
  }
  state.SetItemsProcessed(n);
  XFreeGC(d, gc);
}

// 0 Xvfb (the yardstick), 1 Xzel-core, 2 with the stand-in server (GC
// wrappers), 3 the same with UseDamage.
BENCHMARK(rect100)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(copywinwin500)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
