// Fuzz harness: arbitrary viewer bytes into the RFB server of a test
// desktop, after None security and ClientInit, so that they reach the
// normal state of a server connection: input through the permissions and
// the filter chain to the desktop, RelPtr and UserAgent extension messages,
// pixel formats, encodings and update requests answered from a desktop that
// changes and moves or replaces its cursor between pieces (shapes for
// viewers that take them, the cursor drawn in for the others).
//
// Byte 0: bit 0 picks the viewer's version (3.8 or 4.1, whose messages are
// framed), bits 1-3 the size of the pieces the rest is fed in, bit 4 a
// second viewer that shares the desktop. Nothing a viewer sends may stop
// the process; every failure must close that connection only.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "MemIo.h"
#include "RfbTestClient.h"
#include "agent/SDesktop.h"
#include "agent/UpdateScheduler.h"
#include "io/FdSelectManager.h"
#include "io/IoHandler.h"
#include "kxauth/SSessionWithPerms.h"
#include "rfb/CursorWithMask.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeNone.h"
#include "svr/SServerRfb.h"

namespace {

class FuzzDesktop : public agent::SDesktop {
 public:
  FuzzDesktop() : pb(rfb::PixelFormat::native24(), rfb::Rect(0, 0, 64, 48)) {}
  void start(agent::SServer* s) override {
    server = s;
    s->setPixelBuffer(&pb);
    s->setCursor(&rfb::dotCursor());
  }
  void stop() override { server = nullptr; }
  void framebufferUpdateRequest() override {}
  rfb::Rect getDesktopRect() override { return pb.getRect(); }
  void keyEvent(uint32_t, bool) override { inputs++; }
  void pointerEvent(const plat::Point&, int, bool) override { inputs++; }
  void clientCutText(uint32_t, const char*) override { inputs++; }
  // A change of a few pixels handed to the server.
  void change(int step) {
    if (!server) return;
    const rfb::Rect r(step % 56, step % 40, step % 56 + 8, step % 40 + 8);
    int stride = 0;
    uint8_t* p = pb.getPixelsRW(r, &stride);
    for (int y = 0; y < 8; y++)
      std::memset(p + size_t(y) * size_t(stride) * 4, step & 255, 32);
    rfb::UpdateInfo ui;
    ui.changed = rfb::Region(r);
    server->addUpdate(ui);
    // Partly off the screen at times.
    server->setCursorPos(plat::Point(step * 7 % 70 - 3, step * 5 % 52 - 2));
    if (step % 4 == 3) server->setCursor(step % 8 == 3 ? nullptr : &rfb::dotCursor());
  }
  rfb::ManagedPixelBuffer pb;
  agent::SServer* server = nullptr;
  int inputs = 0;
};

std::string prefix(bool v4) {
  rfbtest::Bytes b;
  b.raw(v4 ? "RFB 004.001\n" : "RFB 003.008\n").u8(1);
  if (v4)
    b.raw(rfbtest::Bytes::framed(rfbtest::Bytes().u16(16).u8(1).s));
  else
    b.u8(1);
  return b.s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static io::FdSelectManager loop(true);
  fuzz::serverSettings();
  if (size < 1) return 0;
  const bool v4 = data[0] & 1;
  const size_t piece = size_t(1) << ((data[0] >> 1) & 7);
  const bool second = data[0] & 0x10;
  data++;
  size--;

  // A connection takes a bounded share of its input per call and asks for
  // another turn when more may be waiting.
  auto serve = [](rfbtest::MemIo& m) {
    do {
      m.readableMarked = false;
      if (m.handler) m.handler->readable(&m);
    } while (m.readableMarked && m.handler && !m.shutDown);
  };
  FuzzDesktop desktop;
  rfbsec::SSecTypeFactoryMgr mgr;
  rfbsec::SSecTypeNoneFactory none(&mgr, 1, &kxauth::SSessionAnonFactory::instance());
  mgr.setSecTypes({1}, {plat::String("None")}, {}, {});
  std::unique_ptr<rfbtest::MemIo> io(new rfbtest::MemIo), other;
  {
    svr::SServerRfb server("fuzz", &desktop, &mgr, nullptr, nullptr);
    // Updates written where they are asked for: the same input, the same run.
    server.setUpdateThreads(0);
    server.ioAccept(io::IoPtr(io.get()));
    io->feed(prefix(v4));
    serve(*io);
    if (second) {
      other.reset(new rfbtest::MemIo);
      server.ioAccept(io::IoPtr(other.get()));
      other->feed(prefix(false));
      serve(*other);
      other->feed(rfbtest::Bytes().u8(3).u8(0).u16(0).u16(0).u16(64).u16(48).s);
      serve(*other);
    }
    int step = 0;
    for (size_t at = 0; at < size && !io->shutDown; at += piece) {
      io->feed(data + at, int(std::min(piece, size - at)));
      serve(*io);
      desktop.change(step++);
      loop.processEvents(0);  // the cursor's update pass
      io->discard();
      if (other) other->discard();
    }
  }
  return 0;
}
