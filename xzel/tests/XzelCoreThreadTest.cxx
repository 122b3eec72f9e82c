// Where the X server's thread and the server core's thread hand each other
// work: a viewer's pointer and keys reach X clients in the order sent, input
// that waits for X leaves the core idle, resizes amid update passes leave
// the viewer exact, and SIGTERM ends a server whose viewers are all being
// updated.

#include "XzelServer.h"
// After the X headers, whose macros (None) the server's headers do not use.
#include "XzelRfbViewer.h"
#include "XzelViewer.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace xzeltest;
using Clock = std::chrono::steady_clock;

// A window over the top left with the focus that records key and button
// presses as "k<keysym>" and "b<x>,<y>".
struct InputClient {
  Display* d = nullptr;
  Window w = 0;
  explicit InputClient(const std::string& display) {
    setenv("XKB_DISABLE", "1", 1);
    d = XOpenDisplay(display.c_str());
    if (!d) return;
    w = topLeftWindow(d, kW, kH);
    XSelectInput(d, w, KeyPressMask | ButtonPressMask | ButtonReleaseMask);
    XMapWindow(d, w);
    XSync(d, False);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
  }
  ~InputClient() {
    if (d) XCloseDisplay(d);
  }
  // Presses until n came or ms passed.
  std::vector<std::string> presses(size_t n, int ms) {
    std::vector<std::string> got;
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < n && Clock::now() < until) {
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MappingNotify) {
          XRefreshKeyboardMapping(&e.xmapping);
        } else if (e.type == ButtonPress) {
          got.push_back("b" + std::to_string(e.xbutton.x) + "," + std::to_string(e.xbutton.y));
        } else if (e.type == KeyPress) {
          char text[16];
          KeySym ks = NoSymbol;
          XLookupString(&e.xkey, text, sizeof(text), &ks, nullptr);
          if (!IsModifierKey(ks)) got.push_back("k" + std::to_string(ks));
        }
      }
      usleep(2000);
    }
    return got;
  }
};

// Pointer moves, clicks and keys interleaved, sent without waiting: X
// clients get them in the order sent, each click where the move before it
// put the pointer.
TEST(XzelCoreThread, ViewerInputKeepsItsOrderWithPointerAndKeysInterleaved) {
  Server s(XZEL_LOOPBACK, {"-geometry", "640x480", "SecurityTypes=None"});
  ASSERT_TRUE(s.running()) << s.err();
  InputClient x(s.display());
  ASSERT_NE(x.d, nullptr);
  Viewer v(s.port());
  constexpr int kSteps = 150;
  std::vector<std::string> sent;
  try {
    ASSERT_EQ(v.handshake(1, ""), "");
    v.init();
    for (int i = 0; i < kSteps; i++) {
      const int px = 10 + (i * 7) % 600, py = 10 + (i * 13) % 440;
      const KeySym k = XK_a + i % 26;
      v.c.pointerEvent(0, px, py);
      v.c.pointerEvent(1, px, py);
      v.c.pointerEvent(0, px, py);
      v.c.keyEvent(true, (uint32_t)k);
      v.c.keyEvent(false, (uint32_t)k);
      sent.push_back("b" + std::to_string(px) + "," + std::to_string(py));
      sent.push_back("k" + std::to_string(k));
    }
  } catch (rfbtest::ClientError& e) {
    FAIL() << e.what() << "\n" << s.err();
  }
  const std::vector<std::string> got = x.presses(sent.size(), 30000);
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < sent.size(); i++)
    ASSERT_EQ(got[i], sent[i]) << "at " << i;
  EXPECT_TRUE(s.alive());
}

// The CPU time in ns of the server's thread of that name, -1 when none.
long long threadCpuNs(pid_t pid, const std::string& name) {
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm != name) continue;
    long long ns = -1;
    std::ifstream(task.path() / "schedstat") >> ns;
    return ns;
  }
  return -1;
}

// A viewer typing far faster than X takes keys in, while an X client keeps
// X drawing, fills X's queue: the connection then waits for X to take some
// in, asleep, rather than look again at every pass of the core's loop. The
// core thread spends a fraction of the flood's time (a loop looking again
// would spend all of it), and every key arrives, in order.
TEST(XzelCoreThread, InputWaitingForXLeavesTheCoreThreadIdle) {
  Server s(XZEL_LOOPBACK, {"-geometry", "640x480", "SecurityTypes=None"});
  ASSERT_TRUE(s.running()) << s.err();
  // Before the input client, which then has the focus.
  PatternClient p(s.display());
  ASSERT_NE(p.d, nullptr);
  InputClient x(s.display());
  ASSERT_NE(x.d, nullptr);
  Viewer v(s.port());
  constexpr int kPresses = 6000;
  std::string burst;
  std::vector<std::string> sent;
  for (int i = 0; i < kPresses; i++) {
    const KeySym k = XK_a + i % 26;
    sent.push_back("k" + std::to_string(k));
    for (bool down : {true, false})
      burst += rfbtest::Bytes().u8(4).u8(down).u16(0).u32((uint32_t)k).s;
  }
  try {
    ASSERT_EQ(v.handshake(1, ""), "");
    v.init();
  } catch (rfbtest::ClientError& e) {
    FAIL() << e.what() << "\n" << s.err();
  }
  std::atomic<bool> stop{false};
  std::atomic<int> fills{0};
  std::thread drawer([&] {
    for (unsigned seed = 1; !stop; seed++) {
      p.fill(seed);
      fills++;
    }
  });
  while (fills.load() == 0 && s.alive())
    usleep(1000);
  const long long coreBefore = threadCpuNs(s.pid(), "zelcore");
  ASSERT_GE(coreBefore, 0) << "no core thread";
  const auto start = Clock::now();
  std::thread writer([&] {
    size_t pos = 0;
    while (!stop && pos < burst.size()) {
      pollfd p = {v.fd, POLLOUT, 0};
      poll(&p, 1, 100);
      ssize_t n = send(v.fd, burst.data() + pos, burst.size() - pos, MSG_NOSIGNAL);
      if (n > 0)
        pos += (size_t)n;
      else if (n < 0 && errno != EAGAIN && errno != EINTR)
        return;
    }
  });
  const std::vector<std::string> got = x.presses(sent.size(), 60000);
  const double wallNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  const long long coreNs = threadCpuNs(s.pid(), "zelcore") - coreBefore;
  stop = true;
  writer.join();
  drawer.join();
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < sent.size(); i++)
    ASSERT_EQ(got[i], sent[i]) << "at " << i;
  printf("[ input waits ] core thread %.0f%% of %.2f s\n", 100.0 * coreNs / wallNs, wallNs / 1e9);
  EXPECT_LT(coreNs, 0.7 * wallNs);
}

// An X client draws the whole window again and again on a connection of
// its own while the screen changes size back and forth: the passes under
// way meanwhile read no buffer that is gone (the sanitizers would say), and
// once the drawing stops the viewer has the screen's size and pixels.
TEST(XzelCoreThread, ResizesAmidUpdatePassesLeaveTheViewerExact) {
  Server s(XZEL_LOOPBACK,
           {"-geometry", "800x600", "RandR=800x600,640x480,720x540", "SecurityTypes=None"});
  ASSERT_TRUE(s.running()) << s.err();
  Viewer v(s.port());
  try {
    ASSERT_EQ(v.handshake(1, ""), "");
    v.init({0, -223});
  } catch (rfbtest::ClientError& e) {
    FAIL() << e.what() << "\n" << s.err();
  }
  std::atomic<bool> stop{false};
  std::atomic<int> fills{0};
  std::thread drawer([&] {
    PatternClient p(s.display());
    if (!p.d) return;
    for (unsigned seed = 1; !stop; seed++) {
      p.fill(seed);
      fills++;
    }
  });
  std::atomic<int> resizes{0};
  std::thread resizer([&] {
    const char* sizes[] = {"640x480", "720x540", "800x600"};
    for (int i = 0; i < 9; i++) {
      int rc = -1;
      s.run(std::string("xrandr -s ") + sizes[i % 3], &rc);
      if (rc == 0) resizes++;
    }
  });
  int updates = 0;
  try {
    while (resizes.load() < 9 && s.alive()) {
      v.c.updateRequest(true, 0, 0, v.c.fbWidth, v.c.fbHeight);
      v.update();
      updates++;
    }
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << s.err();
  }
  resizer.join();
  stop = true;
  drawer.join();
  EXPECT_EQ(resizes.load(), 9);
  EXPECT_GT(fills.load(), 0);
  EXPECT_GT(updates, 0);
  ASSERT_TRUE(s.alive()) << s.err();
  PatternClient last(s.display());
  ASSERT_NE(last.d, nullptr);
  last.fill(12345);
  try {
    const std::string root = catchUp(v, last.d);
    EXPECT_EQ(v.c.fbWidth, 800);
    EXPECT_EQ(v.c.fbHeight, 600);
    EXPECT_EQ(differing(root, v.image(0, 0, kW, kH)), 0u);
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << s.err();
  }
}

// SIGTERM while 20 viewers are each being updated, the last drawing just
// done: the server ends within its stop time.
TEST(XzelCoreThread, SigtermEndsAServerWithTwentyViewersUpdating) {
  constexpr int kViewers = 20;
  constexpr int kStopSeconds = 10;
  Server s(XZEL_LOOPBACK, {"-geometry", "640x480", "SecurityTypes=None"});
  ASSERT_TRUE(s.running()) << s.err();
  std::atomic<bool> stop{false};
  std::vector<std::atomic<int>> updates(kViewers);
  std::vector<std::thread> viewers;
  for (int i = 0; i < kViewers; i++)
    viewers.emplace_back([&, i] {
      try {
        Viewer v(s.port());
        if (!v.handshake(1, "").empty()) return;
        v.init({i % 2 ? 16 : 5, 0});
        while (!stop) {
          v.c.updateRequest(true, 0, 0, kW, kH);
          v.update();
          updates[size_t(i)]++;
        }
      } catch (rfbtest::ClientError&) {
        // The server closed the connection as it stopped.
      }
    });
  std::atomic<bool> drawing{true};
  std::thread drawer([&] {
    PatternClient p(s.display());
    if (!p.d) return;
    for (unsigned seed = 1; drawing; seed++)
      p.fill(seed);
  });
  // Every viewer updated at least once before the stop.
  const auto until = Clock::now() + std::chrono::seconds(60);
  auto allUpdated = [&] {
    for (const std::atomic<int>& u : updates)
      if (u.load() == 0) return false;
    return true;
  };
  while (!allUpdated() && Clock::now() < until)
    usleep(20000);
  EXPECT_TRUE(allUpdated());
  usleep(500000);
  // The drawing stops just before: Xlib ends a process whose display went.
  drawing = false;
  drawer.join();
  ASSERT_TRUE(s.alive()) << s.err();
  const auto start = Clock::now();
  kill(s.pid(), SIGTERM);
  const int status = s.wait(kStopSeconds);
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  for (std::thread& t : viewers)
    t.join();
  EXPECT_NE(status, -1) << "still running " << kStopSeconds << " s after SIGTERM\n"
                        << s.err().substr(0, 4000);
  printf("[ stop with 20 viewers ] ended %.2f s after SIGTERM\n", took);
}

}  // namespace
