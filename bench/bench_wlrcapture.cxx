// The wlroots agent's capture on a headless sway.
//
// BM_CaptureIntoSegment: one full-output screencopy straight into the
// shared segment (the compositor writes it; the agent copies nothing),
// timed in turns with the yardstick, a memcpy of the same number of bytes
// into the same segment. Figures: capture_us, memcpy_us (medians) and
// capture_per_memcpy.
//
// BM_DrawToUpdateLatency: from a Wayland client's commit of a new picture to
// the update at the server's end of the agent channel whose segment shows
// it, through the real zelagent-wlr; in the same run BM_X11DrawToUpdate
// does the same through the real zelagent-x11 on Debian's Xvfb (a client's
// XFillRectangle to the update covering it). Figures: p50_us and p99_us.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AgentTestServer.h"
#include "BenchStats.h"
#include "ScopedEnv.h"
#include "WaylandMgr.h"
#include "WlrScreenMgr.h"
#include "XvfbDisplay.h"
#include "io/FdSelectManager.h"
#include "os/AppInfo.h"
#include "plat/unix/SharedMem.h"
#include "rfb/Region.h"
#include "support/SwayHeadless.h"
#include "xdg-shell-client-protocol.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280, kHeight = 800;
constexpr int kSamples = 200;

double usSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

struct NoClipboard : wlr::WlrClipboardMgr::Callback {
  void clipboardText(const char*, int) override {}
};

struct NoLoss : wlr::WaylandMgr::Callback {
  void compositorLost(const char*) override {}
};

zeltest::SwayOptions swayOptions() {
  zeltest::SwayOptions o;
  o.width = kWidth;
  o.height = kHeight;
  return o;
}

void BM_CaptureIntoSegment(benchmark::State& state) {
  zeltest::SwayHeadless sway(swayOptions());
  if (!sway.ok()) {
    state.SkipWithError(sway.why().c_str());
    return;
  }
  // The segment's name and record folder carry the program's name.
  os::setAppInfo("zelbenchwlr", "Kovalt", "zelbenchwlr", nullptr, nullptr);
  zeltest::ScopedEnv runtime("XDG_RUNTIME_DIR", sway.runtimeDir().c_str());
  zeltest::ScopedEnv display("WAYLAND_DISPLAY", sway.display().c_str());
  io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  NoLoss loss;
  NoClipboard clipboard;
  std::unique_ptr<wlr::WaylandMgr> wayland;
  try {
    wayland = std::make_unique<wlr::WaylandMgr>(loop, &loss, &clipboard);
  } catch (plat::Exception& e) {
    state.SkipWithError(e.message());
    return;
  }
  wlr::WlrScreenMgr* screen = wayland->screen();
  if (!screen || !screen->segment()) {
    state.SkipWithError("no frame");
    return;
  }
  const size_t bytes = screen->segment()->size();
  std::vector<uint8_t> source(bytes);
  for (size_t i = 0; i < bytes; i++)
    source[i] = uint8_t(i * 7);
  std::vector<double> capture, copy;
  for (auto _ : state) {
    auto t0 = Clock::now();
    screen->capture(wayland->output());
    capture.push_back(usSince(t0));
    // The same bytes into the same memory, in turns.
    t0 = Clock::now();
    memcpy(screen->segment()->data(), source.data(), bytes);
    benchmark::ClobberMemory();
    copy.push_back(usSince(t0));
    state.SetIterationTime((capture.back() + copy.back()) / 1e6);
  }
  state.counters["capture_us"] = bench::median(capture);
  state.counters["memcpy_us"] = bench::median(copy);
  state.counters["capture_per_memcpy"] = bench::median(capture) / bench::median(copy);
  state.counters["MiB"] = double(bytes) / (1 << 20);
}
BENCHMARK(BM_CaptureIntoSegment)
    ->UseManualTime()
    ->Iterations(kSamples)
    ->Unit(benchmark::kMicrosecond);

// A fullscreen Wayland window whose picture the benchmark replaces: a few
// solid-colour buffers made up front, so that a drawing is one commit.
class DrawingClient {
 public:
  explicit DrawingClient(const zeltest::SwayHeadless& sway) {
    display_ = wl_display_connect(sway.socketPath().c_str());
    if (!display_) return;
    wl_registry* registry = wl_display_get_registry(display_);
    static const wl_registry_listener listener = {global, [](void*, wl_registry*, uint32_t) {}};
    wl_registry_add_listener(registry, &listener, this);
    wl_display_roundtrip(display_);
    wl_registry_destroy(registry);
    if (!compositor_ || !shm_ || !wmBase_) return;
    static const xdg_wm_base_listener ping = {
        [](void*, xdg_wm_base* b, uint32_t serial) { xdg_wm_base_pong(b, serial); }};
    xdg_wm_base_add_listener(wmBase_, &ping, this);
    surface_ = wl_compositor_create_surface(compositor_);
    xdgSurface_ = xdg_wm_base_get_xdg_surface(wmBase_, surface_);
    static const xdg_surface_listener configure = {
        [](void* data, xdg_surface* s, uint32_t serial) {
          xdg_surface_ack_configure(s, serial);
          auto* self = static_cast<DrawingClient*>(data);
          // An acknowledged configure takes effect with the next commit.
          if (self->configured_) wl_surface_commit(self->surface_);
          self->configured_ = true;
        }};
    xdg_surface_add_listener(xdgSurface_, &configure, this);
    toplevel_ = xdg_surface_get_toplevel(xdgSurface_);
    xdg_toplevel_set_fullscreen(toplevel_, nullptr);
    wl_surface_commit(surface_);
    while (!configured_ && wl_display_dispatch(display_) >= 0) {
    }
    for (uint32_t i = 0; i < kColours; i++)
      buffers_.push_back(makeBuffer(colour(i)));
    // The compositor configures the window again once it is fullscreen: the
    // first picture is shown after that has settled.
    draw(0);
    for (int i = 0; i < 5; i++)
      wl_display_roundtrip(display_);
    ok_ = true;
  }
  ~DrawingClient() {
    for (wl_buffer* b : buffers_)
      wl_buffer_destroy(b);
    if (toplevel_) xdg_toplevel_destroy(toplevel_);
    if (xdgSurface_) xdg_surface_destroy(xdgSurface_);
    if (surface_) wl_surface_destroy(surface_);
    if (wmBase_) xdg_wm_base_destroy(wmBase_);
    if (shm_) wl_shm_destroy(shm_);
    if (compositor_) wl_compositor_destroy(compositor_);
    if (display_) wl_display_disconnect(display_);
  }
  bool ok() const { return ok_; }

  static constexpr uint32_t kColours = 8;
  static uint32_t colour(uint32_t i) { return 0x102030u * (i + 1) & 0xffffff; }

  // Shows colour(i) everywhere; returns when the request left.
  void draw(uint32_t i) {
    wl_surface_attach(surface_, buffers_[i % kColours], 0, 0);
    wl_surface_damage_buffer(surface_, 0, 0, kWidth, kHeight);
    wl_surface_commit(surface_);
    wl_display_flush(display_);
  }
  // Answers pings and configures without waiting.
  void serve() {
    while (wl_display_prepare_read(display_) != 0)
      wl_display_dispatch_pending(display_);
    pollfd p = {wl_display_get_fd(display_), POLLIN, 0};
    if (poll(&p, 1, 0) > 0)
      wl_display_read_events(display_);
    else
      wl_display_cancel_read(display_);
    wl_display_dispatch_pending(display_);
    wl_display_flush(display_);
  }

 private:
  static void global(void* data, wl_registry* r, uint32_t name, const char* interface, uint32_t) {
    auto* self = static_cast<DrawingClient*>(data);
    if (!strcmp(interface, wl_compositor_interface.name))
      self->compositor_ =
          static_cast<wl_compositor*>(wl_registry_bind(r, name, &wl_compositor_interface, 4));
    else if (!strcmp(interface, wl_shm_interface.name))
      self->shm_ = static_cast<wl_shm*>(wl_registry_bind(r, name, &wl_shm_interface, 1));
    else if (!strcmp(interface, xdg_wm_base_interface.name))
      self->wmBase_ =
          static_cast<xdg_wm_base*>(wl_registry_bind(r, name, &xdg_wm_base_interface, 1));
  }
  wl_buffer* makeBuffer(uint32_t rgb) {
    const size_t size = size_t(kWidth) * kHeight * 4;
    const int fd = memfd_create("bench", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, off_t(size)) != 0) return nullptr;
    auto* px = static_cast<uint32_t*>(mmap(nullptr, size, PROT_WRITE, MAP_SHARED, fd, 0));
    for (size_t i = 0; i < size / 4; i++)
      px[i] = 0xff000000u | rgb;
    munmap(px, size);
    wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, int32_t(size));
    wl_buffer* b =
        wl_shm_pool_create_buffer(pool, 0, kWidth, kHeight, kWidth * 4, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return b;
  }

  wl_display* display_ = nullptr;
  wl_compositor* compositor_ = nullptr;
  wl_shm* shm_ = nullptr;
  xdg_wm_base* wmBase_ = nullptr;
  wl_surface* surface_ = nullptr;
  xdg_surface* xdgSurface_ = nullptr;
  xdg_toplevel* toplevel_ = nullptr;
  std::vector<wl_buffer*> buffers_;
  bool configured_ = false;
  bool ok_ = false;
};

uint32_t rgbAt(const agenttest::AgentTestServer& agent, int x, int y) {
  const rfb::PixelFormat& pf = agent.pixelBuffer().pf;
  const uint32_t v = agent.pixel(x, y);
  return ((v >> pf.redShift) & 0xff) << 16 | ((v >> pf.greenShift) & 0xff) << 8 |
         ((v >> pf.blueShift) & 0xff);
}

void BM_DrawToUpdateLatency(benchmark::State& state) {
  zeltest::SwayHeadless sway(swayOptions());
  if (!sway.ok()) {
    state.SkipWithError(sway.why().c_str());
    return;
  }
  DrawingClient client(sway);
  if (!client.ok()) {
    state.SkipWithError("the drawing client did not come up");
    return;
  }
  zeltest::ScopedEnv runtime("XDG_RUNTIME_DIR", sway.runtimeDir().c_str());
  zeltest::ScopedEnv display("WAYLAND_DISPLAY", sway.display().c_str());
  agenttest::AgentTestServer agent({ZEL_AGENT_WLR, "zelagent-wlr"}, "");
  if (!agent.startDesktop()) {
    state.SkipWithError("the agent did not announce its frame buffer");
    return;
  }
  for (int i = 0; i < 3; i++)
    agent.requestUpdate(2000);
  std::vector<double> us;
  uint32_t i = 0;
  for (auto _ : state) {
    const uint32_t want = DrawingClient::colour(++i % DrawingClient::kColours);
    client.draw(i);
    const auto t0 = Clock::now();
    // Away from the pointer, which the frames carry.
    for (int tries = 0; rgbAt(agent, kWidth - 100, kHeight - 100) != want; tries++) {
      client.serve();
      if (tries > 200) {
        char text[120];
        snprintf(text, sizeof(text), "the picture did not change: %06x, not %06x",
                 rgbAt(agent, kWidth - 100, kHeight - 100), want);
        state.SkipWithError(text);
        return;
      }
      if (!agent.requestUpdate(5000)) {
        state.SkipWithError("no update within 5 s");
        return;
      }
    }
    us.push_back(usSince(t0));
    state.SetIterationTime(us.back() / 1e6);
  }
  bench::latencyCounters(state, us);
}
BENCHMARK(BM_DrawToUpdateLatency)
    ->UseManualTime()
    ->Iterations(kSamples)
    ->Unit(benchmark::kMicrosecond);

void BM_X11DrawToUpdate(benchmark::State& state) {
  zeltest::XvfbDisplay x{{.width = kWidth, .height = kHeight, .depth = 24, .args = {}}};
  if (!x.ok()) {
    state.SkipWithError(x.why().c_str());
    return;
  }
  Display* dpy = XOpenDisplay(x.display().c_str());
  if (!dpy) {
    state.SkipWithError("cannot open the Xvfb display");
    return;
  }
  GC gc = XCreateGC(dpy, DefaultRootWindow(dpy), 0, nullptr);
  {
    agenttest::AgentTestServer agent({ZEL_AGENT_X11, "zelagent-x11"}, x.display());
    if (!agent.startDesktop()) {
      state.SkipWithError("the agent did not announce its frame buffer");
    } else {
      for (int i = 0; i < 3; i++)
        agent.requestUpdate(2000);
      std::vector<double> us;
      int i = 0;
      for (auto _ : state) {
        ++i;
        const unsigned want = 0x010203u * unsigned(i % 80 + 1);
        const int x0 = (i * 97) % (kWidth - 64), y0 = (i * 53) % (kHeight - 64);
        XSetForeground(dpy, gc, want);
        XFillRectangle(dpy, DefaultRootWindow(dpy), gc, x0, y0, 64, 64);
        XFlush(dpy);
        const auto t0 = Clock::now();
        while (rgbAt(agent, x0 + 32, y0 + 32) != want) {
          if (!agent.requestUpdate(5000)) {
            state.SkipWithError("no update within 5 s");
            break;
          }
        }
        us.push_back(usSince(t0));
        state.SetIterationTime(us.back() / 1e6);
      }
      bench::latencyCounters(state, us);
    }
  }
  XFreeGC(dpy, gc);
  XCloseDisplay(dpy);
}
BENCHMARK(BM_X11DrawToUpdate)->UseManualTime()->Iterations(kSamples)->Unit(benchmark::kMicrosecond);

}  // namespace
