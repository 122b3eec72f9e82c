/*
 * Acts as a server connection that is its own event handler, recording what the viewer sends so
 * that a test can inspect it. Input arrives through readable and drive, which processes messages
 * until there are no more or the connection is closed or suspended. Framebuffer requests are only
 * stored, and answerRequests later turns them into updates through writeUpdate. Exceptions caught
 * in drive and writeUpdate are noted in closeErrors and close the connection, after which
 * releaseIo lets go of the Io.
 */
#include "TestServerConn.h"

#include <cstring>

#include "io/Io.h"
#include "rfb/SMsgWriter.h"
#include "rfb/SProto.h"
#include "rfb/UpdateInfo.h"

namespace rfbtest {

void fillPattern(rfb::ManagedPixelBuffer& pb) {
  const rfb::Rect& r = pb.getRect();
  const rfb::PixelFormat& pf = pb.getPF();
  int stride = 0;
  uint8_t* data = pb.getPixelsRW(r, &stride);
  const int bytes = pf.bpp / 8;
  for (int y = 0; y < r.height(); y++) {
    for (int x = 0; x < r.width(); x++) {
      // The colour depends on the position, so misplaced pixels show up: x 40, y 10 gives red 280
      // & 255 = 24, green 50 and blue 50.
      rfb::Rgb c{(x * 7) & 255, (y * 5) & 255, (x + y) & 255};
      uint32_t v = pf.pixelFromRgb(c, nullptr);
      // The stride counts pixels, not bytes, so it is scaled together with x. Only the first bytes
      // of v are copied, as many as a pixel has.
      std::memcpy(data + (size_t(y) * stride + x) * bytes, &v, size_t(bytes));
    }
  }
}

TestServerConn::TestServerConn(rfb::SSecTypeFactoryMgr* secTypes, rfb::PixelBuffer* desktop)
    : SConnection(this), secTypes_(secTypes), desktop_(desktop) {
  // Without a desktop from the caller the connection makes and owns a patterned one of 64 by 48;
  // otherwise the caller's buffer is used and must outlive this object.
  if (!desktop_) {
    ownDesktop_ = std::make_unique<rfb::ManagedPixelBuffer>(rfb::PixelFormat::native24(),
                                                            rfb::Rect(0, 0, 64, 48));
    fillPattern(*ownDesktop_);
    desktop_ = ownDesktop_.get();
  }
  viewRect = desktop_->getRect();
  clientPF = desktop_->getPF();
  desktopName = plat::String("test desktop");
  translated_.setUnderlying(desktop_);
  // Until the viewer picks a format, updates go out in the desktop's own; pixelFormatChanged
  // replaces it.
  translated_.setPF(clientPF);
}

TestServerConn::~TestServerConn() = default;

void TestServerConn::attach(io::Io* io_) {
  io = io_;
  // The handler is in place before the protocol starts, so that events on the Io reach this
  // object.
  io->setHandler(this);
  start(io);
  sendVersion();
}

void TestServerConn::drive() {
  try {
    // The conditions are tested again before each message, because handling one may close the
    // connection or suspend it.
    while (!isClosed() && !suspended && processMsg()) {
    }
  } catch (plat::Exception& e) {
    closeErrors.push_back(std::string(e.type()) + ": " + e.message());
    closeOnException(e);
  }
  // Done after the loop, when no message is being processed on these streams any more.
  if (isClosed()) releaseIo();
}

void TestServerConn::releaseIo() {
  // Several paths can end here for the same close, so a second call must find nothing to do.
  if (!io) return;
  // Never waits: the loop writes out what is pending (dropped when the
  // viewer stopped reading) and the Io deletes itself.
  io->shutdown(!outputAbandoned(), false);
  // The Io may delete itself from now on, so the pointer must not be used again.
  io = nullptr;
}

void TestServerConn::readable(io::Io*) {
  drive();
}

void TestServerConn::suspendMsgs(bool suspend) {
  suspended = suspend;
  // While suspended, drive returns without reading. Input that already arrived would not be
  // announced again by itself, so the Io is marked readable to get drive called.
  if (!suspend && io) io->markReadable();
}

void TestServerConn::protocolChosen(rfb::Connection&) {}

void TestServerConn::peerClosing(rfb::Connection&, const rfb::ConnClose& reason) {
  peerCloses.push_back(reason);
}

void TestServerConn::sync(rfb::Connection&, uint32_t id, bool isReply) {
  syncs.push_back({id, isReply});
}

void TestServerConn::clientCutText(rfb::Connection&, int length, const char* text) {
  // Copied by length, so the text needs no terminating zero.
  cutTexts.emplace_back(text, size_t(length));
}

void TestServerConn::securityTypeChosen(rfb::SConnection&) {
  securityChosen++;
}

bool TestServerConn::queryConnect(rfb::SConnection&) {
  queries++;
  return answerQuery;
}

void TestServerConn::clientInit(rfb::SConnection&, bool shared_) {
  shared = shared_;
  clientInits++;
}

void TestServerConn::pixelFormatChanged(rfb::SConnection&, const rfb::PixelFormat& pf) {
  pixelFormats.push_back(pf);
  // Updates written from now on are translated to the new format.
  translated_.setPF(pf);
}

void TestServerConn::framebufferUpdateRequest(rfb::SConnection&, const rfb::Rect& r,
                                              bool incremental, bool withdraw) {
  requests.push_back({r, incremental, withdraw});
}

void TestServerConn::keyEvent(rfb::SConnection&, uint32_t keysym, bool down) {
  keys.push_back({keysym, down});
}

void TestServerConn::pointerEvent(rfb::SConnection&, const plat::Point& p, int mask, bool) {
  pointers.push_back({p, mask});
}

// Reached through the registration in setCursor, which passes this object to the writer.
void TestServerConn::writePendingCursor() {
  proto()->writer()->writeSetCursor(cursor_.get(), nullptr);
}

void TestServerConn::writeUpdate(const rfb::Region& changed, const rfb::Region& copied,
                                 const plat::Point& delta) {
  rfb::SMsgWriter* w = proto()->writer();
  rfb::UpdateInfo ui;
  // Clipped so that no pixels outside the desktop are read: with a 64 by 48 desktop, a request for
  // 0,0-100,100 becomes 0,0-64,48.
  ui.changed = changed.intersect(rfb::Region(desktop_->getRect()));
  ui.copied = copied;
  ui.copyDelta = delta;
  try {
    w->writeFramebufferUpdateStart(ui, 0);
    rfb::Region sent;
    w->writeRects(ui, translated_, *desktop_, &sent);
    w->writeFramebufferUpdateEnd();
  } catch (plat::Exception& e) {
    closeErrors.push_back(std::string(e.type()) + ": " + e.message());
    closeOnException(e);
  }
  // Covers both a close made in the handler above and one that happened while writing.
  if (isClosed()) releaseIo();
}

void TestServerConn::answerRequests() {
  // The new requests are united in one go and the area kept to a bounded
  // number of boxes, so that many scattered requests cost O(n log n).
  std::vector<rfb::Rect> asked;
  // answered_ persists between calls, so each request is looked at once while the full list stays
  // for summary. Incremental ones are passed over: of three new requests with the second
  // incremental, the first and third are added and answered_ moves on by three.
  for (; answered_ < requests.size(); answered_++) {
    if (!requests[answered_].incremental) asked.push_back(requests[answered_].rect);
  }
  if (!asked.empty()) {
    requested_.addRects(int(asked.size()), asked.data());
    requested_.limitRects(kMaxRequestedRects);
  }
  // Returning here keeps requested_, so an area asked for before the normal state is served by a
  // later call.
  if (requested_.isEmpty() || isClosed() || getState() != kNormal) return;
  // A viewer behind with its output gets nothing more until it drains.
  if (outputBacklogged()) {
    // The connection was open a few lines above, so this catches a close that came from the
    // backlog check itself.
    if (isClosed()) releaseIo();
    return;
  }
  rfb::Region wanted;
  wanted.take(requested_);
  writeUpdate(wanted);
}

void TestServerConn::setCursor(std::unique_ptr<rfb::Cursor> cursor) {
  // The cursor is kept here because writePendingCursor reads it when the writer asks, not during
  // this call.
  cursor_ = std::move(cursor);
  proto()->writer()->setPendingCursor(this);
}

bool TestServerConn::resizeDesktop(int width, int height) {
  if (!supportsDesktopResize) return false;
  // The top left corner stays: 0,0-64,48 resized to 80 by 60 becomes 0,0-80,60. The desktop buffer
  // keeps its size, and writeUpdate still clips to it.
  viewRect = rfb::Rect(viewRect.tl.x, viewRect.tl.y, viewRect.tl.x + width, viewRect.tl.y + height);
  proto()->writer()->pendingDesktopSize = true;
  return true;
}

// Joins the records into one line, grouped by kind and not by arrival across kinds; within a group
// the stored order is kept. A request reads like "; request 0,0-64,48 inc".
std::string TestServerConn::summary() const {
  std::string s = "state " + std::to_string(getState());
  for (const rfb::PixelFormat& pf : pixelFormats) {
    char text[128] = "";
    pf.print(text);
    s += std::string("; pf ") + text;
  }
  s += "; encodings";
  for (int32_t e : peerEncs)
    s += " " + std::to_string(e);
  s += std::string("; cursor ") + (supportsLocalCursor ? "1" : "0");
  for (const Request& r : requests)
    s += "; request " + std::to_string(r.rect.tl.x) + "," + std::to_string(r.rect.tl.y) + "-" +
         std::to_string(r.rect.br.x) + "," + std::to_string(r.rect.br.y) +
         (r.incremental ? " inc" : "") + (r.withdraw ? " withdraw" : "");
  for (const Key& k : keys)
    s += "; key " + std::to_string(k.keysym) + (k.down ? " down" : " up");
  for (const Pointer& p : pointers)
    s += "; pointer " + std::to_string(p.p.x) + "," + std::to_string(p.p.y) + " " +
         std::to_string(p.mask);
  for (const std::string& t : cutTexts)
    s += "; cut '" + t + "'";
  for (const Sync& y : syncs)
    s += "; sync " + std::to_string(y.id) + (y.isReply ? " reply" : "");
  for (const std::string& e : peerExts)
    s += "; peer extension " + e;
  for (const rfb::ConnClose& c : peerCloses)
    s += std::string("; peer close '") + c.message() + "' " + c.type() + " " +
         std::to_string(c.code());
  for (const std::string& e : closeErrors)
    s += "; error " + e;
  return s;
}

void TestServerConn::bell() {
  proto()->writer()->writeBell();
}

void TestServerConn::serverCutText(const std::string& text) {
  proto()->writer()->writeServerCutText(int(text.size()), text.c_str());
}

}  // namespace rfbtest
