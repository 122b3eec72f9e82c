#pragma once

// For the session extensions' tests against Xzel-core: a viewer over TCP
// that speaks the extensions itself (the session-extension fixture's), and
// an X client with the focus that reports the keys it gets.

#include "XzelServer.h"
// After the X headers, whose macros (None) the server's headers do not use.
#include "SessionExtFixture.h"
#include "XzelViewer.h"

namespace xzeltest {

// A window over the screen with the focus; it reports the keys it gets.
struct KeyClient {
  static constexpr int kW = 640, kH = 480;
  Display* d = nullptr;
  Window w = 0;
  explicit KeyClient(const std::string& display) {
    setenv("XKB_DISABLE", "1", 1);
    d = XOpenDisplay(display.c_str());
    if (!d) return;
    w = topLeftWindow(d, kW, kH);
    XSelectInput(d, w, KeyPressMask);
    XMapWindow(d, w);
    XSync(d, False);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
  }
  ~KeyClient() {
    if (d) XCloseDisplay(d);
  }
  // The keysym of the next key press, NoSymbol after ms.
  KeySym nextKey(int ms = 5000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == KeyPress) return XLookupKeysym(&e.xkey, 0);
      }
      usleep(5000);
    }
    return NoSymbol;
  }
};

// A viewer over TCP speaking the extensions itself.
struct ExtViewerAt : ViewerBase {
  explicit ExtViewerAt(int port)
      : ViewerBase(port, std::chrono::seconds(20)), v(fd, [this] {
          pollfd p = {fd, POLLIN, 0};
          poll(&p, 1, 10);
          return std::chrono::steady_clock::now() < deadline;
        }) {}
  sessionext::ExtViewer v;
  // A key press and release, processed by the server before this returns.
  void key(uint32_t keysym) {
    v.c.keyEvent(true, keysym);
    v.c.keyEvent(false, keysym);
    v.sync();
  }
};

}  // namespace xzeltest
