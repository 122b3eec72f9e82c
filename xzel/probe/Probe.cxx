// The test variant: instead of a server core, a stand-in server is attached
// to each screen's X desktop and keeps the updates, cursor and position it
// hands over; a loopback socket served on the core's loop lets a test read
// them, read pixels through the X pixel buffer, send viewer input, ask for a
// dynamic resize and time a core timer. A command waits until the desktop
// has applied what X reported before it, and reads pixels only while the
// frame is the core's, as the server core does. Not installed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "agent/SServer.h"
#include "io/FdHandler.h"
#include "io/FdManager.h"
#include "plat/Exception.h"
#include "plat/Timer.h"
#include "rfb/ConnClose.h"
#include "rfb/Cursor.h"
#include "rfb/Region.h"
#include "rfb/Rgb.h"
#include "rfb/SimpleUpdateTracker.h"
#include "rfb/UpdateInfo.h"
#include "score/DesktopOwner.h"
#include "score/DisplayHooks.h"
#include "xif.h"
#include "xzel/Bridge.h"
#include "xzel/XserverDesktop.h"
#include "xzel/XserverPixelBuffer.h"

namespace {

// Stands in for the server core's RFB server: always wants updates and
// keeps what the desktop hands it.
class ProbeServer : public agent::SServer {
 public:
  void setPixelBuffer(rfb::PixelBuffer* p) override {
    pb = p;
    pixelBuffers++;
    // Pixels not read yet are read from the new buffer, where it has them.
    for (Update& u : updates)
      if (!u.read && pb) u.info.changed.assignIntersect(rfb::Region(pb->getRect()));
  }
  void setColourMapEntries(int first, int count) override {
    colourText += " " + std::to_string(first) + "," + std::to_string(count);
  }
  void serverCutText(uint32_t, const char*) override {}
  void bell() override {}
  bool isUpdateWanted() override { return true; }
  void desktopFailure(const plat::Exception&) override {}
  void closeClients(const rfb::ConnClose&) override {}
  // As an encoder would: the changed pixels are read as soon as the frame
  // is the core's.
  void addUpdate(const rfb::UpdateInfo& info) override {
    updates.push_back(Update{info, {}, false});
    readOwed();
  }
  void frameAvailable() override { readOwed(); }
  bool allRead() const {
    return std::all_of(updates.begin(), updates.end(), [](const Update& u) { return u.read; });
  }
  void readOwed() {
    xzel::XserverDesktop* d = xzel::desktop(screen);
    if (!d) return;
    auto first = std::find_if(updates.begin(), updates.end(), [](const Update& u) { return !u.read; });
    if (first == updates.end()) return;
    // A copy the desktop still holds moved pixels the updates here have not
    // read: they are read once it came, as a viewer's update waits for it.
    if (!d->frameReady() || !d->holdFrame()) return;
    // Pixels read after X drew on are those after every update handed over
    // since: the updates not read go as one, merged as the server's tracker
    // merges them (a later copy takes earlier changes along).
    if (updates.end() - first > 1) {
      rfb::SimpleUpdateTracker merged;
      for (auto u = first; u != updates.end(); ++u) {
        if (!u->info.copied.isEmpty()) merged.addCopied(u->info);
        if (!u->info.changed.isEmpty()) merged.addChanged(u->info.changed);
      }
      Update one{merged.takeUpdate(), {}, false};
      updates.erase(first, updates.end());
      updates.push_back(std::move(one));
    }
    Update& u = updates.back();
    u.read = true;
    if (pb) {
      int bpp = pb->getPF().bpp / 8;
      for (const rfb::RgnRect& g : u.info.changed) {
        rfb::Rect r(g);
        int stride = 0;
        const uint8_t* p = pb->getPixelsR(r, &stride);
        std::string bytes;
        for (int y = 0; y < r.height(); y++)
          bytes.append((const char*)p + (size_t)y * stride * bpp, (size_t)r.width() * bpp);
        u.pixels.push_back(std::move(bytes));
      }
    }
    d->releaseFrame();
  }
  void setCursor(const rfb::Cursor* c) override {
    if (!c) return;
    cursors++;
    cursorText = std::to_string(c->width()) + " " + std::to_string(c->height()) + " " +
                 std::to_string(c->hotspot().x) + " " + std::to_string(c->hotspot().y);
    // The two colours a viewer of two-colour cursors gets, "none" for more.
    rfb::Rgb c0{}, c1{};
    cursorColours = c->getBitmap(&c0, &c1) ? rgbText(c0) + " " + rgbText(c1) : "none";
  }
  static std::string rgbText(const rfb::Rgb& c) {
    return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue);
  }
  void setCursorPos(const plat::Point& p) override { pos = p; }
  void setName(const char*) override {}
  void localInputStarted() override {}
  void setBlankRegion(const rfb::Region&) override {}

  int screen = 0;
  rfb::PixelBuffer* pb = nullptr;
  int pixelBuffers = 0;
  struct Update {
    rfb::UpdateInfo info;
    std::vector<std::string> pixels;  // of each changed rectangle
    bool read;                        // pixels read
  };
  std::vector<Update> updates;  // in the order handed over
  std::string colourText;
  int cursors = 0;
  std::string cursorText = "none";
  std::string cursorColours = "none";
  plat::Point pos;
};

ProbeServer servers[XZEL_MAX_SCREENS];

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

class Conn;
// The connections alive, for answers that come later.
std::set<Conn*> live;

class Conn : public io::FdHandler, private plat::Timer::Callback {
 public:
  explicit Conn(int fd) : io::FdHandler(fd, true), timer_(this), retryTimer_(this) {
    io::FdManager::current()->registerHandler(this, true);
    io::FdManager::current()->setInterest(this, true, false, false, false, false);
    live.insert(this);
  }
  ~Conn() override {
    live.erase(this);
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
    commands();
  }

 private:
  // Each line in turn; one that must wait stops the rest until it ran.
  void commands() {
    size_t nl;
    while (!waiting_ && (nl = in_.find('\n')) != std::string::npos) {
      std::string line = in_.substr(0, nl);
      if (!command(line)) {
        waiting_ = true;
        retryTimer_.start(1);
        return;
      }
      in_.erase(0, nl + 1);
    }
  }

  bool handleTimeout(plat::Timer* timer) override {
    if (timer == &retryTimer_) {
      waiting_ = false;
      commands();
      return false;
    }
    if (pendingTake_ >= 0) {
      int s = pendingTake_;
      pendingTake_ = -1;
      take(s);
      return false;
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - timerStart_)
                  .count();
    std::string out = "timer " + std::to_string(ms) + "\n";
    writeAll(fd_, out.data(), out.size());
    return false;
  }

  // False: the line must wait (X's reports before it not yet applied, the
  // frame X's).
  bool command(const std::string& line) {
    int s = 0, x = 0, y = 0, w = 0, h = 0;
    unsigned k = 0;
    std::string out;
    xzel::XserverDesktop* d = nullptr;
    ProbeServer* srv = nullptr;
    if (sscanf(line.c_str(), "%*s %d", &s) == 1 && s >= 0 && s < XZEL_MAX_SCREENS) {
      d = xzel::desktop(s);
      srv = &servers[s];
      // What X did before the test asked comes first: the test may have
      // had X's reply before X posted the turn's reports.
      if (xzel::xReportsOwed(s) > 0) return false;
    }
    if (line.rfind("take", 0) == 0 && d) {
      // Updates reach the server after the scheduler's batch and period.
      pendingTake_ = s;
      timerStart_ = std::chrono::steady_clock::now();
      timer_.start(80);
      return true;
    } else if (line.rfind("size", 0) == 0 && d) {
      xzel::XserverPixelBuffer& pb = d->pixelBuffer();
      out = "size " + std::to_string(pb.width()) + " " + std::to_string(pb.height()) + " " +
            std::to_string(pb.getStride()) + " " + std::to_string(pb.getPF().bpp) + " " +
            std::to_string(srv->pixelBuffers) + "\n";
    } else if (sscanf(line.c_str(), "pixels %d %d %d %d %d", &s, &x, &y, &w, &h) == 5 && d) {
      if (!d->holdFrame()) return false;
      xzel::XserverPixelBuffer& pb = d->pixelBuffer();
      rfb::Rect r(x, y, x + w, y + h);
      int stride = 0;
      const uint8_t* p = pb.getPixelsR(r, &stride);
      int bpp = pb.getPF().bpp / 8;
      out = "px " + std::to_string(w * h * bpp) + "\n";
      writeAll(fd_, out.data(), out.size());
      for (int row = 0; row < h; row++)
        writeAll(fd_, p + (size_t)row * stride * bpp, (size_t)w * bpp);
      d->releaseFrame();
      return true;
    } else if (sscanf(line.c_str(), "key %d %x %d", &s, &k, &w) == 3 && d) {
      d->keyEvent(k, w != 0);
      out = "ok\n";
    } else if (sscanf(line.c_str(), "ptr %d %d %d %d %d", &s, &x, &y, &w, &h) == 5 && d) {
      d->pointerEvent(plat::Point(x, y), w, h != 0);
      out = "ok\n";
    } else if (line.rfind("pos", 0) == 0 && d) {
      out = "pos " + std::to_string(srv->pos.x) + " " + std::to_string(srv->pos.y) + "\n";
    } else if (line.rfind("cursorcolours", 0) == 0 && d) {
      out = "cursorcolours " + srv->cursorColours + "\n";
    } else if (line.rfind("cursor", 0) == 0 && d) {
      out = "cursor " + srv->cursorText + "\n";
    } else if (line.rfind("stop", 0) == 0 && d) {
      d->stop();
      out = "ok\n";
    } else if (line.rfind("start", 0) == 0 && d) {
      d->start(srv);
      out = "ok\n";
    } else if (sscanf(line.c_str(), "colour %d %x", &s, &k) == 2 && d) {
      rfb::Rgb c{-1, -1, -1};
      d->lookup((int)k, &c);
      out = "colour " + std::to_string(c.red) + " " + std::to_string(c.green) + " " +
            std::to_string(c.blue) + "\n";
    } else if (line.rfind("entries", 0) == 0 && d) {
      out = "entries" + srv->colourText + "\n";
      srv->colourText.clear();
    } else if (line.rfind("display", 0) == 0) {
      const char* v = getenv("DISPLAY");
      out = std::string("display ") + (v ? v : "") + "\n";
    } else if (line.rfind("uid", 0) == 0) {
      out = "uid " + std::to_string(score::getDesktopUid()) + "\n";
    } else if (sscanf(line.c_str(), "resize %d %d %d", &s, &w, &h) == 3) {
      // The size the screen has once the desktop has its new layout.
      Conn* self = this;
      xzel::requestResize(s, w, h, [self](int rc, int cw, int ch) {
        if (!live.count(self)) return;
        std::string answer = "result " + std::to_string(rc) + " " + std::to_string(cw) + " " +
                             std::to_string(ch) + "\n";
        writeAll(self->fd_, answer.data(), answer.size());
      });
      return true;
    } else if (sscanf(line.c_str(), "timer %d", &w) == 1) {
      pendingTake_ = -1;
      timerStart_ = std::chrono::steady_clock::now();
      timer_.start(w);
      return true;
    } else {
      out = "error\n";
    }
    writeAll(fd_, out.data(), out.size());
    return true;
  }

  void take(int s) {
    ProbeServer& srv = servers[s];
    if (!srv.allRead()) {
      // The pixels of an update follow once the frame is the core's.
      pendingTake_ = s;
      timer_.start(1);
      return;
    }
    std::string out;
    // Each update: its copy first, then its changed rectangles, as a viewer
    // applies them.
    for (const ProbeServer::Update& u : srv.updates) {
      out += "u\n";
      writeRects(out, "m", u.info.copied, u.info.copyDelta.x, u.info.copyDelta.y, true);
      size_t i = 0;
      for (const rfb::RgnRect& g : u.info.changed) {
        char line[128];
        const std::string& px = i < u.pixels.size() ? u.pixels[i] : std::string();
        snprintf(line, sizeof(line), "c %d %d %d %d %zu\n", g.x1, g.y1, g.x2, g.y2, px.size());
        out += line;
        out += px;
        i++;
      }
    }
    srv.updates.clear();
    out += "end\n";
    writeAll(fd_, out.data(), out.size());
  }

  int pendingTake_ = -1;
  std::string in_;
  plat::Timer timer_;
  plat::Timer retryTimer_;  // runs while a line waits
  bool waiting_ = false;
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

void attach(int screen, xzel::XserverDesktop* desktop) {
  static Listener* listener = new Listener();
  (void)listener;
  servers[screen].screen = screen;
  desktop->start(&servers[screen]);
}

const int kInstalled = (xzel::setDesktopCreatedHook(attach), 0);

}  // namespace
