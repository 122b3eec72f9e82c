// The bridge between the X server and the server core: DISPLAY for child
// programs, one desktop per screen on the core's thread with its X side on
// X's, and what each thread hands the other.

#include "xzel/Bridge.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "io/FdHandler.h"
#include "io/FdKicker.h"
#include "io/FdKickerCallback.h"
#include "io/LoopThread.h"
#include "io/Mailbox.h"
#include "plat/DString.h"
#include "plat/LogSrc.h"
#include "xif.h"
#include "xzel/Guarded.h"
#include "xzel/XScreen.h"
#include "xzel/XserverDesktop.h"
#include "xzel/handoff/FrameToken.h"
#include "xzel/dynamicResolution.h"

namespace xzel {
namespace {

plat::LogSrc vlog("zelext");

// A barrier that logs what fn throws as "<where>: <text>".
template <typename Fn>
void guarded(const char* where, Fn&& fn) noexcept {
  guardedCall(std::forward<Fn>(fn),
              [where](const char* what) { vlog.error("%s: %s", where, what); });
}

void (*desktopCreatedHook)(int, XserverDesktop*) = nullptr;
// The core's thread's.
std::unique_ptr<XserverDesktop> desktops[XZEL_MAX_SCREENS];
// X's thread's.
std::unique_ptr<XScreen> xScreens[XZEL_MAX_SCREENS];
bool displaySet = false;
std::string display;
bool desktopUidRead = false;
bool clientsWaitingBefore = false;

// Never destroyed: the core's desktops may hold them to the last.
io::LoopThread* loop = nullptr;

struct Shared {
  std::unique_ptr<FrameToken> tokens[XZEL_MAX_SCREENS];
  std::atomic<int> pending[XZEL_MAX_SCREENS] = {};
  // Batches begun on X's side (posted or not) and not yet applied.
  std::atomic<int> owed[XZEL_MAX_SCREENS] = {};
  std::atomic<bool> served[XZEL_MAX_SCREENS] = {};
  std::atomic<bool> clientsWaiting{false};
  std::atomic<int> queuedInput{0};
  std::atomic<int> inputPosted{0};  // in the mailbox
  std::atomic<bool> inputWaits{false};  // the core waits for X's queue to drain
  // X's mailbox, kicked through a pipe that X's loop watches.
  std::atomic<io::FdKicker*> outboxKicker{nullptr};
  io::Mailbox outbox{[this] {
    if (io::FdKicker* k = outboxKicker.load()) k->kick();
  }};
  Shared() {
    for (int i = 0; i < XZEL_MAX_SCREENS; i++)
      tokens[i] = std::make_unique<FrameToken>([this, i] {
        if (!loop) return;
        loop->post([this, i] {
          if (XserverDesktop* d = desktops[i].get())
            d->frameGranted();
          else
            tokens[i]->releaseByCore();  // asked for by a desktop gone since
        });
      });
  }
};
Shared& shared() {
  // Never destroyed: both threads may use it until the process ends.
  static Shared* s = new Shared();
  return *s;
}

// X's thread, after its queue may have shrunk.
void inputTakenCheck() {
  if (!shared().inputWaits.load() || xQueuedInput() >= kMaxQueuedInput) return;
  if (!shared().inputWaits.exchange(false) || !loop) return;
  loop->post([] {
    for (auto& d : desktops)
      if (d) d->inputTaken();
  });
}

class OutboxReader : public io::FdKickerCallback {
 public:
  void kicked(io::FdKicker* kicker, rdr::InStream&) override {
    io::drainInput(kicker);
    shared().outbox.run([](const char* what) { vlog.error("zelOutbox: %s", what); });
    // Input queued just now counts at once.
    shared().queuedInput.store(xzel_x_queuedInput());
    inputTakenCheck();
  }
};

bool exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

void readDesktopUid() {
  if (desktopUidRead) return;
  int uid;
  if (!xzel_x_readDesktopUid(&uid)) return;
  // A server not running as root serves only its own user.
  if (uid < 0 || (geteuid() != 0 && (uid_t)uid != geteuid())) return;
  desktopUidRead = true;
  for (auto& x : xScreens)
    if (x) x->queue([uid](XserverDesktop& d) { d.desktopUidRead(uid); });
}

void startOutbox() {
  if (shared().outboxKicker.load()) return;
  static OutboxReader reader;
  // Made on X's thread with its manager current: X's loop reads it.
  auto* kicker = new io::FdKicker(&reader);
  shared().outboxKicker.store(kicker);
  // Posts before the kicker existed wait for it.
  kicker->kick();
}

}  // namespace

io::LoopThread& coreLoop() {
  return *loop;
}

void startCore() {
  if (loop) return;
  shared();
  // The X server's signals go to its own thread, whose wait they end.
  sigset_t mask, old;
  sigemptyset(&mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGIO})
    sigaddset(&mask, sig);
  pthread_sigmask(SIG_BLOCK, &mask, &old);
  loop = new io::LoopThread();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // Named for administrators' tools (top -H) and the tests.
  loop->call([] { pthread_setname_np(pthread_self(), "zelcore"); });
}

void stopCore() {
  // A fatal error on the core's thread ends the process from there.
  if (!loop || loop->onLoopThread()) return;
  delete std::exchange(loop, nullptr);
}

int dynamicResolution(int screen, int width, int height) {
  requestResize(screen, width, height, nullptr);
  return 0;
}

void requestResize(int screen, int width, int height,
                   std::function<void(int, int, int)> done) {
  postToX([screen, width, height, done = std::move(done)] {
    const int rc = xzel_x_dynamicResolution(screen, width, height);
    int w = 0, h = 0;
    xzel_x_screenSize(screen, &w, &h);
    if (!done) return;
    if (XScreen* x = xScreen(screen)) {
      // After the new layout, which the resize reported.
      x->queue([done, rc, w, h](XserverDesktop&) { done(rc, w, h); });
    } else {
      loop->post([done, rc, w, h] { done(rc, w, h); });
    }
  });
}

void setDesktopCreatedHook(void (*hook)(int, XserverDesktop*)) {
  desktopCreatedHook = hook;
}

XserverDesktop* desktop(int screen) {
  return screen >= 0 && screen < XZEL_MAX_SCREENS ? desktops[screen].get() : nullptr;
}

XScreen* xScreen(int screen) {
  return screen >= 0 && screen < XZEL_MAX_SCREENS ? xScreens[screen].get() : nullptr;
}

void reportsBegun(int screen) {
  shared().owed[screen]++;
}

void reportsDropped(int screen) {
  shared().owed[screen]--;
}

void postReports(int screen, std::vector<Report>&& reports) {
  shared().pending[screen]++;
  loop->post([screen, reports = std::move(reports)]() mutable {
    if (XserverDesktop* d = desktops[screen].get())
      d->apply(reports);
    else
      reportsApplied(screen);
  });
}

int xReportsPending(int screen) {
  return shared().pending[screen].load();
}

int xReportsOwed(int screen) {
  return shared().owed[screen].load();
}

void reportsApplied(int screen) {
  shared().pending[screen]--;
  shared().owed[screen]--;
}

void setServed(int screen, bool on) {
  shared().served[screen].store(on, std::memory_order_relaxed);
}

bool served(int screen) {
  return shared().served[screen].load(std::memory_order_relaxed);
}

void postToX(std::function<void()> fn) {
  shared().outbox.post(std::move(fn));
}

bool xClientsWaiting() {
  return shared().clientsWaiting.load(std::memory_order_relaxed);
}

int xQueuedInput() {
  return shared().queuedInput.load() + shared().inputPosted.load();
}

bool xInputBacklogged() {
  if (xQueuedInput() < kMaxQueuedInput) return false;
  // The ask before the second look: X, which lowers the count before it
  // looks at the ask, cannot drain unseen in between.
  shared().inputWaits.store(true);
  return xQueuedInput() >= kMaxQueuedInput;
}

void postInputToX(std::function<void()> fn) {
  shared().inputPosted++;
  shared().outbox.post([fn = std::move(fn)] {
    shared().inputPosted--;
    fn();
  });
}

const char* displayName() {
  return display.c_str();
}

XFdManager::XFdManager() : io::FdManager(false) {}

XFdManager::~XFdManager() {
  stop();
}

XFdManager& fdManager() {
  // Never destroyed: handlers of static objects may still be registered at
  // exit.
  static XFdManager* manager = new XFdManager();
  return *manager;
}

void XFdManager::start() {
  if (started_) return;
  started_ = true;
  for (size_t fd = 0; fd < byFd_.size(); fd++)
    if (!byFd_[fd].empty()) apply(int(fd));
}

void XFdManager::stop() {
  if (!started_) return;
  for (size_t fd = 0; fd < byFd_.size(); fd++)
    if (!byFd_[fd].empty()) xzel_x_setNotifyFd(int(fd), 0, 0);
  started_ = false;
}

std::vector<XFdManager::Interest>& XFdManager::on(int fd) {
  if (size_t(fd) >= byFd_.size()) byFd_.resize(size_t(fd) + 1);
  return byFd_[size_t(fd)];
}

void XFdManager::apply(int fd) {
  if (!started_ || fd < 0) return;
  bool read = false, write = false;
  if (size_t(fd) < byFd_.size())
    for (const Interest& interest : byFd_[size_t(fd)]) {
      read |= interest.read;
      write |= interest.write;
    }
  xzel_x_setNotifyFd(fd, read, write);
}

bool XFdManager::interestChanged(io::FdHandler* handler, bool read, bool write, bool except,
                                 bool accept, bool event) {
  const int fd = handler->getFd();
  const bool r = read || except || accept;
  auto it = fds_.find(handler);
  const int oldFd = it == fds_.end() ? -1 : it->second;
  if (it != fds_.end() && (oldFd != fd || (!r && !write))) {
    if (oldFd >= 0) std::erase_if(on(oldFd), [&](const Interest& i) { return i.handler == handler; });
    fds_.erase(it);
    it = fds_.end();
  }
  if ((r || write) && fd >= 0) {
    std::vector<Interest>& here = on(fd);
    if (it == fds_.end()) {
      fds_.emplace(handler, fd);
      here.push_back(Interest{handler, r, write});
    } else {
      for (Interest& i : here)
        if (i.handler == handler) i = Interest{handler, r, write};
    }
  }
  if (oldFd >= 0 && oldFd != fd) apply(oldFd);
  apply(fd);
  return io::FdManager::interestChanged(handler, read, write, except, accept, event);
}

void XFdManager::fdReady(int fd, bool readable, bool writable) {
  if (fd < 0 || size_t(fd) >= byFd_.size()) return;
  for (const Interest& interest : byFd_[size_t(fd)]) {
    if (readable && interest.read) queueReadableNoWake(interest.handler);
    if (writable && interest.write) queueWritableNoWake(interest.handler);
  }
}

int XFdManager::timeout() {
  return timers().nextTimeout();
}

}  // namespace xzel

using xzel::desktops;
using xzel::xScreens;

extern "C" int xzel_bridgeStart(char* err, size_t errLen) {
  const bool started = xzel::guardedCall(
      [&] {
        xzel::vlog.status("ZEL extension running!");
        if (!xzel::displaySet) {
          xzel::displaySet = true;
          const char* display = xzel_x_display();
          plat::DString path1(plat::kFmt, "/tmp/.X11-unix/X%s", display);
          plat::DString path2(plat::kFmt, "/usr/spool/sockets/X11/%s", display);
          char host[257] = "";
          if (!xzel::exists(path1.str()) && !xzel::exists(path2.str())) {
            if (gethostname(host, sizeof(host)) != 0) host[0] = 0;
            host[256] = 0;
          }
          plat::DString value(plat::kFmt, "%s:%s", host, display);
          setenv("DISPLAY", value.str(), 1);
        }
        xzel::display = xzel_x_display();
        xzel::startOutbox();
        xzel_x_guardDesktopUid();
        const int n = std::min(xzel_x_screenCount(), XZEL_MAX_SCREENS);
        std::vector<xzel::ScreenLayout> layouts;
        std::vector<bool> fresh;
        for (int i = 0; i < n; i++) {
          fresh.push_back(!xScreens[i]);
          if (!xScreens[i])
            xScreens[i] = std::make_unique<xzel::XScreen>(i, *xzel::shared().tokens[i]);
          layouts.push_back(xScreens[i]->layout());
          if (fresh.back()) xScreens[i]->reportColours();
        }
        // A regenerated server's screens: their new frame buffers reach the
        // desktops in order, as a resize's do.
        for (int i = 0; i < n; i++)
          if (!fresh[i]) xScreens[i]->layoutChanged();
        xzel::coreLoop().call([&] {
          for (int i = 0; i < n; i++) {
            if (desktops[i]) continue;
            desktops[i] =
                std::make_unique<xzel::XserverDesktop>(i, layouts[i], *xzel::shared().tokens[i]);
            xzel::vlog.status("created ZEL Server for screen %d", i);
            if (xzel::desktopCreatedHook) xzel::desktopCreatedHook(i, desktops[i].get());
          }
        });
        xzel::fdManager().start();
      },
      [&](const char* what) { snprintf(err, errLen, "%s", what); });
  if (started) return 0;
  xzel::vlog.error("zelExtInit: %s", err);
  return -1;
}

extern "C" void xzel_bridgeStop(void) {
  // A fatal error on the core's thread ends the process from there: the
  // desktops stay, as after a crash.
  if (!xzel::loop || xzel::loop->onLoopThread()) return;
  try {
    xzel::coreLoop().call([] {
      for (auto& d : desktops) {
        try {
          d.reset();
        } catch (...) {
        }
      }
    });
  } catch (...) {
  }
  for (auto& x : xScreens)
    x.reset();
}

extern "C" void xzel_blockHandler(int* timeoutMs) {
  xzel::guarded("zelBlockHandler", [&] {
    const bool waiting = xzel_x_clientsWaiting() != 0;
    xzel::shared().clientsWaiting.store(waiting, std::memory_order_relaxed);
    xzel::shared().queuedInput.store(xzel_x_queuedInput());
    xzel::inputTakenCheck();
    // A burst of drawing held the update: it ends as X waits.
    const bool burstEnded = std::exchange(xzel::clientsWaitingBefore, waiting) && !waiting;
    // After the turn that may have set it: nothing else may wake X later.
    xzel::readDesktopUid();
    for (auto& x : xScreens) {
      if (!x) continue;
      if (burstEnded) x->queue([](xzel::XserverDesktop& d) { d.xIdle(); });
      x->blockHandler();
    }
    *timeoutMs = xzel::fdManager().timeout();
  });
}

extern "C" void xzel_wakeupHandler(void) {
  xzel::guarded("zelWakeupHandler", [&] {
    xzel::fdManager().runPending();
  });
}

extern "C" void xzel_fdReady(int fd, int readable, int writable) {
  xzel::fdManager().fdReady(fd, readable != 0, writable != 0);
}

extern "C" int xzel_hasDesktop(int screen) {
  return xzel::xScreen(screen) != nullptr;
}

extern "C" void xzel_addChanged(int screen, const xzel_box* boxes, int n) {
  if (xzel::XScreen* x = xzel::xScreen(screen))
    xzel::guarded("XserverDesktop::add_changed", [&] { x->addChanged(boxes, n); });
}

extern "C" void xzel_addCopied(int screen, const xzel_box* boxes, int n, int dx, int dy) {
  if (xzel::XScreen* x = xzel::xScreen(screen))
    xzel::guarded("XserverDesktop::add_copied", [&] { x->addCopied(boxes, n, dx, dy); });
}

int xzel_frameRead[XZEL_MAX_SCREENS];

extern "C" void xzel_dispatchEnded(int screen) {
  if (xzel::XScreen* x = xzel::xScreen(screen))
    xzel::guarded("XserverDesktop::dispatchEnded", [&] { x->turnEnded(); });
}

extern "C" void xzel_settleFrame(int screen) {
  if (screen < 0 || screen >= XZEL_MAX_SCREENS) return;
  if (xzel::XScreen* x = xzel::xScreen(screen))
    xzel::guarded("XserverDesktop::settleFrame", [&] { x->settleFrame(); });
  else
    xzel_frameRead[screen] = 0;
}

extern "C" void xzel_setIgnoreChanges(int screen, int on) {
  if (xzel::XScreen* x = xzel::xScreen(screen)) x->ignoreChanges = on != 0;
}

extern "C" void xzel_screenLayoutChanged(int screen) {
  if (xzel::XScreen* x = xzel::xScreen(screen))
    xzel::guarded("refreshScreenLayout", [&] { x->layoutChanged(); });
}

extern "C" void xzel_setCursor(int screen, const xzel_cursor* cursor) {
  if (xzel::XScreen* x = xzel::xScreen(screen))
    xzel::guarded("XserverDesktop::setCursor", [&] { x->setCursor(*cursor); });
}

extern "C" void xzel_installColormap(int screen, uint32_t colormap) {
  if (xzel::XScreen* x = xzel::xScreen(screen))
    xzel::guarded("XserverDesktop::installColormap", [&] { x->installColormap(colormap); });
}

extern "C" void xzel_storeColors(int screen, uint32_t colormap, const uint32_t* pixels, int n) {
  if (xzel::XScreen* x = xzel::xScreen(screen))
    xzel::guarded("XserverDesktop::storeColors", [&] { x->storeColors(colormap, pixels, n); });
}
