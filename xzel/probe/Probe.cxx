// The test variant's desktop: instead of a server core, each screen keeps
// what the change tracking reported, and a loopback socket served through
// the bridge's loop lets a test read it, read pixels through the X pixel
// buffer, ask for a dynamic resize and time a core timer. Not installed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "io/FdHandler.h"
#include "io/FdManager.h"
#include "plat/Timer.h"
#include "rfb/Region.h"
#include "xif.h"
#include "xzel/ScreenDesktop.h"
#include "xzel/XserverPixelBuffer.h"

namespace {

class ProbeDesktop;
ProbeDesktop* probes[XZEL_MAX_SCREENS];

class ProbeDesktop : public xzel::ScreenDesktop {
 public:
  explicit ProbeDesktop(int screen) : screen_(screen) {
    probes[screen] = this;
    refreshScreenLayout();
  }
  ~ProbeDesktop() override { probes[screen_] = nullptr; }

  void addChanged(const rfb::Region& r) override { changed.assignUnion(r); }
  void addCopied(const rfb::Region& r, int dx, int dy) override {
    copies.push_back({r, dx, dy});
  }
  void refreshScreenLayout() override {
    const xzel_screen_rec& rec = xzel_screenInfo[screen_];
    pb.setup(screen_, nullptr, static_cast<uint8_t*>(rec.framebuffer), rec.allocWidth);
    layouts++;
  }

  struct Copy {
    rfb::Region region;
    int dx, dy;
  };
  int screen_;
  rfb::Region changed;
  std::vector<Copy> copies;
  xzel::XserverPixelBuffer pb;
  int layouts = 0;
};

void writeAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= (size_t)w;
  }
}

void writeRects(std::string& out, const char* tag, const rfb::Region& r, int dx, int dy,
                bool withDelta) {
  for (const rfb::RgnRect& g : r) {
    rfb::Rect b(g);
    char line[128];
    if (withDelta)
      snprintf(line, sizeof(line), "%s %d %d %d %d %d %d\n", tag, dx, dy, b.tl.x, b.tl.y, b.br.x,
               b.br.y);
    else
      snprintf(line, sizeof(line), "%s %d %d %d %d\n", tag, b.tl.x, b.tl.y, b.br.x, b.br.y);
    out += line;
  }
}

class Conn : public io::FdHandler, private plat::Timer::Callback {
 public:
  explicit Conn(int fd) : io::FdHandler(fd, true), timer_(this) {
    io::FdManager::current()->registerHandler(this, true);
    io::FdManager::current()->setInterest(this, true, false, false, false, false);
  }
  ~Conn() override {
    if (io::FdManager::current()) io::FdManager::current()->registerHandler(this, false);
    close(fd_);
  }

  void readable() override {
    char buf[4096];
    ssize_t n = read(fd_, buf, sizeof(buf));
    if (n <= 0) {
      delete this;
      return;
    }
    in_.append(buf, (size_t)n);
    size_t nl;
    while ((nl = in_.find('\n')) != std::string::npos) {
      std::string line = in_.substr(0, nl);
      in_.erase(0, nl + 1);
      command(line);
    }
  }

 private:
  bool handleTimeout(plat::Timer*) override {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - timerStart_)
                  .count();
    std::string out = "timer " + std::to_string(ms) + "\n";
    writeAll(fd_, out.data(), out.size());
    return false;
  }

  void command(const std::string& line) {
    int s = 0, x = 0, y = 0, w = 0, h = 0;
    std::string out;
    ProbeDesktop* d = nullptr;
    if (sscanf(line.c_str(), "%*s %d", &s) == 1 && s >= 0 && s < XZEL_MAX_SCREENS) d = probes[s];
    if (line.rfind("take", 0) == 0 && d) {
      writeRects(out, "c", d->changed, 0, 0, false);
      for (const auto& c : d->copies) writeRects(out, "m", c.region, c.dx, c.dy, true);
      d->changed.clear();
      d->copies.clear();
      out += "end\n";
    } else if (line.rfind("size", 0) == 0 && d) {
      out = "size " + std::to_string(d->pb.width()) + " " + std::to_string(d->pb.height()) +
            " " + std::to_string(d->pb.getStride()) + " " + std::to_string(d->pb.getPF().bpp) +
            " " + std::to_string(d->layouts) + "\n";
    } else if (sscanf(line.c_str(), "pixels %d %d %d %d %d", &s, &x, &y, &w, &h) == 5 && d) {
      rfb::Rect r(x, y, x + w, y + h);
      int stride = 0;
      const uint8_t* p = d->pb.getPixelsR(r, &stride);
      int bpp = d->pb.getPF().bpp / 8;
      out = "px " + std::to_string(w * h * bpp) + "\n";
      writeAll(fd_, out.data(), out.size());
      for (int row = 0; row < h; row++)
        writeAll(fd_, p + (size_t)row * stride * bpp, (size_t)w * bpp);
      return;
    } else if (sscanf(line.c_str(), "resize %d %d %d", &s, &w, &h) == 3) {
      int rc = xzel::dynamicResolutionHook ? xzel::dynamicResolutionHook(s, w, h) : -1;
      int cw = 0, ch = 0;
      xzel_x_screenSize(s, &cw, &ch);
      out = "result " + std::to_string(rc) + " " + std::to_string(cw) + " " +
            std::to_string(ch) + "\n";
    } else if (sscanf(line.c_str(), "timer %d", &w) == 1) {
      timerStart_ = std::chrono::steady_clock::now();
      timer_.start(w);
      return;
    } else {
      out = "error\n";
    }
    writeAll(fd_, out.data(), out.size());
  }

  std::string in_;
  plat::Timer timer_;
  std::chrono::steady_clock::time_point timerStart_;
};

class Listener : public io::FdHandler {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (fd_ < 0 || bind(fd_, (sockaddr*)&a, sizeof(a)) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, (sockaddr*)&a, &len) != 0) {
      perror("probe");
      exit(1);
    }
    const char* file = getenv("XZEL_PROBE_PORT_FILE");
    if (file) {
      FILE* f = fopen(file, "w");
      if (f) {
        fprintf(f, "%d\n", ntohs(a.sin_port));
        fclose(f);
      }
    }
    io::FdManager::current()->registerHandler(this, true);
    io::FdManager::current()->setInterest(this, true, false, false, false, false);
  }
  void readable() override {
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) new Conn(c);
  }
};

std::unique_ptr<xzel::ScreenDesktop> makeProbe(int screen) {
  static Listener* listener = new Listener();
  (void)listener;
  return std::make_unique<ProbeDesktop>(screen);
}

const int kInstalled = (xzel::setDesktopFactory(makeProbe), 0);

}  // namespace
