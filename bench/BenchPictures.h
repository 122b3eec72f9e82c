#pragma once

// Desktop pictures unlike the shared frames, made the same way at every
// run, 1920x1080 in the native 32-bit format:
// - "xclients": real X clients on Debian's Xvfb, screenshot of the root
//   window: two xterms showing licence texts (one in the bitmap font, one
//   in anti-aliased DejaVu Sans Mono on a dark background), xclock, xlogo,
//   xeyes and xcalc on a flat grey root. Only xclock's hands change from
//   run to run.
// - "xclientsOnGradient": the same clients over a gradient wallpaper.
// - "gradient" and "photoLike": the test pictures of the same names
//   (TestPictures.h of zel_rfbbase_testsupport).
// The X clients come from Debian's packages (xterm, x11-apps); without them
// or without Xvfb the screenshots are missing and their benchmarks skip.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchFrames.h"
#include "BenchXServer.h"
#include "TestPictures.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/PixelFormat.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace bench {

inline const char* const kOtherPictureNames[] = {"xclients", "xclientsOnGradient", "gradient",
                                                  "photoLike"};

namespace pictures {

inline std::unique_ptr<rfb::ManagedPixelBuffer> blank() {
  return std::make_unique<rfb::ManagedPixelBuffer>(rfb::PixelFormat::native24(),
                                                   rfb::Rect(0, 0, kFrameWidth, kFrameHeight));
}

inline uint32_t* pixels(rfb::ManagedPixelBuffer& pb) {
  return reinterpret_cast<uint32_t*>(pb.getData());
}

inline std::unique_ptr<rfb::ManagedPixelBuffer> gradient() {
  return rfbtest::gradientPicture(kFrameWidth, kFrameHeight);
}

inline std::unique_ptr<rfb::ManagedPixelBuffer> photoLike() {
  return rfbtest::photoLikePicture(kFrameWidth, kFrameHeight);
}

// A child running argv with DISPLAY set; -1 when it could not start.
inline pid_t startClient(const std::string& display, std::vector<std::string> argv) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (auto& a : argv)
      args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

inline int mappedChildren(Display* d) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return 0;
  int mapped = 0;
  for (unsigned i = 0; i < n; i++) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable) mapped++;
  }
  if (children) XFree(children);
  return mapped;
}

// The screenshot of the X clients on Xvfb, over the gradient when asked;
// null when the server or a client is missing.
inline std::unique_ptr<rfb::ManagedPixelBuffer> xclients(const std::string& xvfb,
                                                         bool onGradient) {
  pid_t server = -1;
  const std::string name = startXServer(
      xvfb, {"-screen", "0", "1920x1080x24", "-fp", "/usr/share/fonts/X11/misc,built-ins"}, {},
      &server);
  std::unique_ptr<rfb::ManagedPixelBuffer> pb;
  Display* d = name.empty() ? nullptr : XOpenDisplay(name.c_str());
  std::vector<pid_t> clients;
  if (d) {
    const Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    if (onGradient) {
      Pixmap wall = XCreatePixmap(d, root, kFrameWidth, kFrameHeight, 24);
      auto g = gradient();
      XImage* img = XCreateImage(d, DefaultVisual(d, 0), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(g->getData()), kFrameWidth,
                                 kFrameHeight, 32, kFrameWidth * 4);
      XPutImage(d, wall, gc, img, 0, 0, 0, 0, kFrameWidth, kFrameHeight);
      img->data = nullptr;
      XDestroyImage(img);
      XSetWindowBackgroundPixmap(d, root, wall);
      XFreePixmap(d, wall);
    } else {
      XSetWindowBackground(d, root, 0x8c8c8c);
    }
    XClearWindow(d, root);
    XSync(d, False);
    const std::vector<std::vector<std::string>> programs = {
        {"xterm", "-geometry", "96x70+8+8", "-fn", "fixed", "-e", "sh", "-c",
         "cat /usr/share/common-licenses/GPL-3; exec sleep 600"},
        {"xterm", "-geometry", "90x40+600+60", "-bg", "#1e2228", "-fg", "#d8d4c8", "-fa",
         "DejaVu Sans Mono", "-fs", "10", "-e", "sh", "-c",
         "cat /usr/share/common-licenses/Apache-2.0; exec sleep 600"},
        {"xclock", "-geometry", "260x260+1640+10"},
        {"xlogo", "-render", "-geometry", "260x260+1640+300"},
        {"xeyes", "-geometry", "260x180+1640+600"},
        {"xcalc", "-geometry", "+1300+620"},
    };
    for (const auto& argv : programs)
      clients.push_back(startClient(name, argv));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (mappedChildren(d) < int(programs.size()) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (mappedChildren(d) >= int(programs.size())) {
      // Time for the clients to draw what they show after mapping.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      XSync(d, False);
      XImage* img = XGetImage(d, root, 0, 0, kFrameWidth, kFrameHeight, AllPlanes, ZPixmap);
      if (img && img->bits_per_pixel == 32) {
        pb = blank();
        uint32_t* p = pixels(*pb);
        for (int y = 0; y < kFrameHeight; y++) {
          const uint32_t* row =
              reinterpret_cast<const uint32_t*>(img->data + size_t(y) * size_t(img->bytes_per_line));
          for (int x = 0; x < kFrameWidth; x++)
            p[size_t(y) * kFrameWidth + size_t(x)] = row[x] & 0xffffff;
        }
      }
      if (img) XDestroyImage(img);
    }
    XFreeGC(d, gc);
    XCloseDisplay(d);
  }
  for (pid_t c : clients)
    if (c > 0) kill(c, SIGTERM);
  for (pid_t c : clients)
    if (c > 0) waitpid(c, nullptr, 0);
  if (server > 0) {
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
  }
  return pb;
}

}  // namespace pictures

// The picture of that name, made once; null when it could not be made.
// xvfb: the X server program for the screenshots.
inline rfb::ManagedPixelBuffer* otherPicture(const std::string& name, const std::string& xvfb) {
  static std::map<std::string, std::unique_ptr<rfb::ManagedPixelBuffer>> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second.get();
  std::unique_ptr<rfb::ManagedPixelBuffer>& pb = cache[name];
  if (name == "gradient")
    pb = pictures::gradient();
  else if (name == "photoLike")
    pb = pictures::photoLike();
  else if (name == "xclients")
    pb = pictures::xclients(xvfb, false);
  else if (name == "xclientsOnGradient")
    pb = pictures::xclients(xvfb, true);
  if (pb) {
    // ZEL_BENCH_PICTURES=<folder>: each picture is also written there as
    // PPM, to look at.
    if (const char* dir = getenv("ZEL_BENCH_PICTURES"))
      rfbtest::writePpm(std::string(dir) + "/" + name + ".ppm", *pb);
  }
  return pb.get();
}

}  // namespace bench
