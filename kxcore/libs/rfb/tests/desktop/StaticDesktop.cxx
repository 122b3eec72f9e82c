// Serves one image as a desktop over TCP on the loopback address to
// standard RFB 3.3, 3.7 and 3.8 viewers (and the generation-4 viewers of
// this system), through the server's RFB server and real security types:
// None without a password; with one, the classic password type (2) and the
// RA2 types checked against it. Not installed: a test program.
//
//   zel_rfb_static_desktop PORT [IMAGE.ppm [PASSWORD [TIMEOUT_MS [CHANGE_MS]]]]
//
// PORT 0 picks a free port. The port is printed as "port N" on standard
// output once the server listens. The image is a binary PPM ("P6", maxval
// 255); without one, the shared desktop frame is served. An empty PASSWORD
// is no password. TIMEOUT_MS sets the
// connections' stream time-out (how long a viewer may leave its output
// unread before it is closed); 20 s without it. CHANGE_MS above 0 makes the
// desktop change: every CHANGE_MS a 32 x 32 square at the top left corner
// is inverted.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "EncoderTestSupport.h"
#include "agent/SDesktop.h"
#include "agent/UpdateScheduler.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyGetter.h"
#include "crypto/RsaPrivateKeyReady.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "kxauth/SSessionWithPerms.h"
#include "kxauth/UserPasswdVerifierMgr.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "plat/Timer.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/SConnection.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeNone.h"
#include "rfbsec/SSecTypeRA2.h"
#include "rfbsec/SSecTypeZelAuth.h"
#include "svr/SConn.h"
#include "svr/SServerRfb.h"
#include "svr/ZelAuthUtil.h"
#include "svr/ZelAuthVerifiers.h"

namespace {

// A binary PPM with maxval 255 as a 32 bpp buffer.
std::unique_ptr<rfb::ManagedPixelBuffer> loadPpm(const char* path) {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb = enctest::readPpm(path, &w, &h);
  if (rgb.empty()) return nullptr;
  auto pb = std::make_unique<rfb::ManagedPixelBuffer>(rfb::PixelFormat::native24(),
                                                      rfb::Rect(0, 0, w, h));
  int stride = 0;
  uint8_t* data = pb->getPixelsRW(pb->getRect(), &stride);
  const rfb::PixelFormat& pf = pb->getPF();
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const unsigned char* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
      uint32_t v = pf.pixelFromRgb(rfb::Rgb{p[0], p[1], p[2]}, nullptr);
      std::memcpy(data + (size_t(y) * size_t(stride) + size_t(x)) * 4, &v, 4);
    }
  }
  return pb;
}

int listenOn(int port, int* actualPort) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(uint16_t(port));
  socklen_t len = sizeof(addr);
  // A short queue overflows while the loop encodes, and with syncookies the
  // viewer then waits for a greeting that never comes.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(fd, SOMAXCONN) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  *actualPort = ntohs(addr.sin_port);
  return fd;
}

// The image as a desktop: input is dropped; with a period, the corner square
// is inverted on every tick.
class ImageDesktop : public agent::SDesktop, private plat::Timer::Callback {
 public:
  ImageDesktop(std::unique_ptr<rfb::ManagedPixelBuffer> pb, int changeMs)
      : pb_(std::move(pb)), changeMs_(changeMs), timer_(this) {}
  void start(agent::SServer* server) override {
    scheduler_.setServer(server);
    server->setPixelBuffer(pb_.get());
    if (changeMs_ > 0) timer_.start(changeMs_);
  }
  void stop() override {
    timer_.stop();
    scheduler_.setServer(nullptr);
  }
  void framebufferUpdateRequest() override { scheduler_.tryUpdate(); }
  rfb::Rect getDesktopRect() override { return pb_->getRect(); }

 private:
  bool handleTimeout(plat::Timer*) override {
    const rfb::Rect r = rfb::Rect(0, 0, 32, 32).intersect(pb_->getRect());
    int stride = 0;
    uint8_t* data = pb_->getPixelsRW(r, &stride);
    for (int y = 0; y < r.height(); y++)
      for (int x = 0; x < r.width(); x++) {
        uint8_t* p = data + (size_t(y) * size_t(stride) + size_t(x)) * 4;
        for (int i = 0; i < 3; i++)
          p[i] = uint8_t(~p[i]);
      }
    scheduler_.addChanged(r);
    scheduler_.scheduleUpdate();
    return true;
  }
  std::unique_ptr<rfb::ManagedPixelBuffer> pb_;
  int changeMs_;
  plat::Timer timer_;
  agent::UpdateScheduler scheduler_;
};

}  // namespace

// The server's RSA key, made in memory on first use (nothing is stored).
class MemoryKeySource : public crypto::RsaPrivateKeyGetter, private crypto::RsaPrivateKeyReady {
 public:
  void getPrivateKey(crypto::RsaPrivateKeyReady* waiter) override {
    if (!made_) {
      key_.generate(this, false);
      made_ = true;
    }
    waiter->keyReady(key_);
  }
  void cancel(crypto::RsaPrivateKeyReady*) override {}

 private:
  void keyReady(crypto::RsaPrivateKey&) override {}
  crypto::RsaPrivateKey key_;
  bool made_ = false;
};

int main(int argc, char** argv) {
  if (argc < 2 || argc > 6) {
    fprintf(stderr, "usage: %s PORT [IMAGE.ppm [PASSWORD [TIMEOUT_MS [CHANGE_MS]]]]\n", argv[0]);
    return 2;
  }
  int port = atoi(argv[1]);
  const std::string image = argc > 2 ? argv[2] : ZEL_SHARED_DIR "/frames/desktop.ppm";
  const int timeoutMs = argc > 4 ? atoi(argv[4]) : 0;
  const int changeMs = argc > 5 ? atoi(argv[5]) : 0;
  std::unique_ptr<rfb::ManagedPixelBuffer> image_ = loadPpm(image.c_str());
  if (!image_) {
    fprintf(stderr, "cannot read the image %s\n", image.c_str());
    return 1;
  }
  ImageDesktop desktop(std::move(image_), changeMs);

  rfb::registerEncoders();
  rfb::SConnection::registerProtoFactories(false);
  const char* password = argc > 3 ? argv[3] : nullptr;
  rfbsec::SSecTypeFactoryMgr secTypes;
  secTypes.allow256 = true;
  kxauth::UserPasswdVerifierMgr verifiers;
  verifiers.enableVerifier(&svr::UserPasswdVerifierZelAuth::instance(), true);
  MemoryKeySource keys;
  rfbsec::SSecTypeNoneFactory none(&secTypes, 1, &kxauth::SSessionAnonFactory::instance());
  rfbsec::SSecTypeZelAuthFactory classic(&secTypes, 2, &svr::SSecTypeZelAuthBackend::instance());
  rfbsec::SSecTypeRA2Factory ra2(&secTypes, &verifiers, &keys);
  if (password && *password) {
    const plat::MBuf<unsigned char> stored = svr::ZelAuthUtil::encodePassword(password, true);
    svr::passwordParam().setValue(stored.length(), stored.data(), plat::kPriorityPreference);
    // None would let a viewer past the password: it is not offered then.
    secTypes.setSecTypes({2, 13, 5, 6, 133, 129, 130}, {plat::String("ZelAuth")}, {}, {});
  } else {
    secTypes.setSecTypes({1}, {plat::String("None")}, {}, {});
  }

  int actualPort = 0;
  int listenFd = listenOn(port, &actualPort);
  if (listenFd < 0) {
    perror("listen");
    return 1;
  }
  printf("port %d\n", actualPort);
  fflush(stdout);

  // Every test viewer comes from the loopback address, many at once: the
  // address blacklist would count them as one host's attempts.
  plat::Configuration::global()->setParam("BlacklistThreshold", "0", plat::kPriorityPreference);
  io::FdSelectManager loop(true);
  svr::SServerRfb server("static desktop", &desktop, &secTypes, nullptr, nullptr);
  for (;;) {
    loop.processEvents(20);
    // Every viewer waiting in the queue, until it is empty.
    for (;;) {
      int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) break;
      // As the product's TCP connections: no Nagle delay on the last
      // segment of an update.
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      try {
        io::FdIo* io = new io::FdIo(fd);
        server.ioAccept(io::IoPtr(io));
        svr::SConn* conn = server.findConnection(io);
        if (conn && timeoutMs > 0) conn->setStreamTimeout(timeoutMs);
      } catch (plat::Exception& e) {
        fprintf(stderr, "connection failed: %s\n", e.message());
      }
    }
  }
}
