#pragma once

// The RFB 3.8 viewer of the real-server tests, the X client that draws a
// pattern and reads the keys it gets, and how the viewer catches up with
// the screen. Include after XzelServer.h: the X headers' macros come first.

#include <chrono>
#include <string>
#include <vector>

#include "SecTypeViewer.h"
#include "XzelViewer.h"
#include "svr/ZelAuthUtil.h"

namespace xzeltest {

inline constexpr int kW = 640, kH = 480;

// The classic password the tests configure, and its stored form.
inline constexpr char kPassword[] = "t3st-Pw9";
inline std::string storedPassword() {
  return svr::ZelAuthUtil::encodePasswordHex(kPassword, true).str();
}

// A viewer connected to the server's port, reading without blocking.
struct Viewer : ViewerBase {
  explicit Viewer(int port) : ViewerBase(port, std::chrono::seconds(20)) {}
  // Over a connected stream of another transport (the descriptor is taken).
  Viewer(AdoptFd, int fd) : ViewerBase(AdoptFd(), fd, std::chrono::seconds(20)) {}

  // The 3.8 handshake with the security type given (1 or 2); the failure
  // text, or empty once the security result was 0.
  std::string handshake(unsigned type, const std::string& password) {
    c.readServerVersion();
    c.sendVersion(3, 8);
    unsigned n = c.u8();
    if (n == 0) return reason();
    offered = c.read(n);
    if (offered.find(char(type)) == std::string::npos) return "type not offered";
    c.write(std::string(1, char(type)));
    if (type == 2) c.write(rfbtest::classicResponse(c.read(16), password));
    if (c.u32() != 0) return reason();
    return "";
  }
  // A refusal's text; one without any must not read as a login.
  std::string reason() {
    const std::string text = c.read(c.u32());
    return text.empty() ? "refused without a reason" : text;
  }
  // Shared ClientInit, the ServerInit, then a full update.
  void init(const std::vector<int32_t>& encodings = {1, 16, 5, 0}) {
    c.sendMsg(rfbtest::Bytes().u8(1).s);
    si = c.readServerInit();
    c.setPixelFormat(c.pf);
    c.setEncodings(encodings);
    c.updateRequest(false, 0, 0, si.width, si.height);
    update();
  }
  // Reads up to the next framebuffer update.
  void update() {
    for (int i = 0; i < 50; i++)
      if (c.readMessage().type == 0) return;
  }

  std::string offered;
};

// The root's pixels once the viewer shows them, or after 40 updates (the
// caller compares).
inline std::string catchUp(Viewer& v, Display* d) {
  std::string root;
  for (int i = 0; i < 40; i++) {
    root = rootImage(d, 0, 0, kW, kH);
    if (differing(root, v.image(0, 0, kW, kH)) == 0) break;
    v.c.updateRequest(true, 0, 0, kW, kH);
    v.update();
  }
  return root;
}

// A window of the X client over the screen, a pattern put into part of
// it, and the focus; it reports the keys it gets.
struct PatternClient {
  Display* d = nullptr;
  Window w = 0;
  explicit PatternClient(const std::string& display) {
    // Core key mapping requests reach the server; with XKB Xlib answers
    // from a copy of the map taken earlier.
    setenv("XKB_DISABLE", "1", 1);
    d = XOpenDisplay(display.c_str());
    if (!d) return;
    w = topLeftWindow(d, kW, kH);
    XSelectInput(d, w, KeyPressMask | ExposureMask);
    XMapWindow(d, w);
    XSync(d, False);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
  }
  ~PatternClient() {
    if (d) XCloseDisplay(d);
  }
  // A pattern no encoder can shorten much, and a few filled rectangles.
  void draw() {
    const int pw = 200, ph = 150;
    XImage* img =
        XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), 24, ZPixmap, 0, nullptr, pw, ph, 32, 0);
    img->data = (char*)malloc((size_t)img->bytes_per_line * ph);
    for (int y = 0; y < ph; y++)
      for (int x = 0; x < pw; x++)
        XPutPixel(img, x, y, (unsigned long)((x * 37) ^ (y * 91) ^ (x * y)) & 0xffffff);
    GC gc = XCreateGC(d, w, 0, nullptr);
    XPutImage(d, w, gc, img, 0, 0, 40, 30, pw, ph);
    const unsigned long colours[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
    for (int i = 0; i < 4; i++) {
      XSetForeground(d, gc, colours[i]);
      XFillRectangle(d, w, gc, 300 + i * 60, 300, 50, 40);
    }
    XFreeGC(d, gc);
    XDestroyImage(img);
    XSync(d, False);
  }
  // The whole window in a pattern of its own for each seed.
  void fill(unsigned seed) {
    XImage* img =
        XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), 24, ZPixmap, 0, nullptr, kW, kH, 32, 0);
    img->data = (char*)malloc((size_t)img->bytes_per_line * kH);
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++)
        XPutPixel(img, x, y,
                  (unsigned long)((x * 37 + seed) ^ (y * 91) ^ (x * y * (seed | 1))) & 0xffffff);
    GC gc = XCreateGC(d, w, 0, nullptr);
    XPutImage(d, w, gc, img, 0, 0, 0, 0, kW, kH);
    XFreeGC(d, gc);
    XDestroyImage(img);
    XSync(d, False);
  }
  // The keysym of the next key press, NoSymbol after ms.
  KeySym nextKey(int ms = 3000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != KeyPress) continue;
        int per = 0;
        KeySym* syms = XGetKeyboardMapping(d, (KeyCode)e.xkey.keycode, 1, &per);
        KeySym ks = NoSymbol;
        if (syms && per > 0) {
          ks = syms[0];
          if ((e.xkey.state & ShiftMask) && per > 1 && syms[1] != NoSymbol) ks = syms[1];
        }
        if (syms) XFree(syms);
        if (ks == XK_Shift_L || ks == XK_Shift_R) continue;
        return ks;
      }
      usleep(2000);
    }
    return NoSymbol;
  }
};

}  // namespace xzeltest
