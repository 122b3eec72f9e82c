#include "svr/SServerRfb.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "io/Io.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rfb/ConnClose.h"
#include "rfb/Cursor.h"
#include "rfb/CursorWithMask.h"
#include "rfb/Extension.h"
#include "rfb/FullFramePixelBuffer.h"
#include "rfb/Region.h"
#include "rfb/SConnection.h"
#include "rfb/UserAgentExt.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbext/SEncoderConfigExtension.h"
#include "rfbext/SEncodingListExt.h"
#include "rfbext/SRelPtrExt.h"
#include "svr/KeyRemapper.h"
#include "svr/SConn.h"
#include "svr/SDesktop.h"
#include "svr/SServerRfbCallback.h"
#include "svr/UserAgentSource.h"
#include "svr/svrMessages.h"

namespace svr {

namespace {

const int kRegistered = registerMessages();

plat::LogSrc vlog("SServerRfb");

constexpr uint32_t kIsoLeftTab = 0xFE20;
constexpr uint32_t kTab = 0xFF09;
constexpr uint32_t kShiftL = 0xFFE1;
constexpr uint32_t kShiftR = 0xFFE2;

// Offered to every connection of every server.
rfbext::SRelPtrExt relPtrExt;
rfbext::SEncoderConfigExtension encoderConfigExt;
rfbext::SEncodingListExt encodingListExt;
rfb::UserAgentExt userAgentExt(vlog);

}  // namespace

plat::BoolParameter& SServerRfb::compareFbParam() {
  static plat::BoolParameter p("CompareFB", plat::LocKey("svr_param_comparefb"), true);
  return p;
}
plat::IntParameter& SServerRfb::localInputPriorityTimeParam() {
  static plat::IntParameter p("LocalInputPriorityTime",
                              "Time in milliseconds after local mouse input before allowing "
                              "connected users to control the host computer.",
                              0, true, nullptr, 0, INT_MAX);
  return p;
}

namespace {
// The parameters exist from start-up, as every parameter of the server.
const bool kParamsMade = [] {
  SServerRfb::compareFbParam();
  SServerRfb::acceptPointerEventsParam();
  SServerRfb::acceptKeyEventsParam();
  SServerRfb::acceptCutTextParam();
  SServerRfb::sendCutTextParam();
  SServerRfb::localInputPriorityTimeParam();
  SServerRfb::connectionsLog();
  return true;
}();
}  // namespace

SServerRfb::SServerRfb(const char* name, SDesktop* desktop, rfb::SSecTypeFactoryMgr* secTypes_,
                       rfb::SCipherFactoryMgr* ciphers_, kxauth::SAuthProtoFactory* auth_,
                       bool generation6)
    : desktop_(desktop),
      name_(name ? name : ""),
      cursor_(rfb::emptyCursor().clone()),
      secTypes(secTypes_),
      ciphers(ciphers_),
      auth(auth_),
      desktopInput(*this),
      localInputTimer(this),
      cursorTimer(this),
      blacklist_(connectionsLog()) {
  (void)kRegistered;
  (void)kParamsMade;
  head.setNext(&desktopInput);
  vlog.writef(100, "creating server %s", name_.str());
  rfb::SConnection::registerProtoFactories(generation6);
  rfb::registerEncoders();
  userAgentExt.setOwnText(userAgent().str());
  registerConnObserver(&relPtrExt, true);
  registerConnObserver(&encoderConfigExt, true);
  registerConnObserver(&encodingListExt, true);
  registerConnObserver(&userAgentExt, true);
  acceptPointerEventsParam().addCallback(this);
  acceptKeyEventsParam().addCallback(this);
}

SServerRfb::~SServerRfb() {
  vlog.writef(100, "shutting down server %s", name_.str());
  acceptPointerEventsParam().removeCallback(this);
  acceptKeyEventsParam().removeCallback(this);
  rfb::ConnClose reason(loc::translate("svr_server_exit"), "ServerShutdown", 4);
  closeClients(reason);
  while (!conns.empty())
    delete conns.front();  // removes itself
  localInputTimer.stop();
  cursorTimer.stop();
  if (desktopStarted_) {
    desktopStarted_ = false;
    desktop_->stop();
  }
}

std::vector<SConn*> SServerRfb::snapshot() const {
  return std::vector<SConn*>(conns.begin(), conns.end());
}

// Connections

void SServerRfb::ioAccept(io::IoPtr accepted) {
  io::Io* io = accepted.release();
  SConn* conn = new SConn(*this);
  try {
    conn->start(io);
  } catch (plat::Exception& e) {
    vlog.writef(0, "cannot start connection: %s", e.message());
    conns.push_front(conn);
    conn->close(rfb::ConnCallback::defaultConnClose(e));
    return;
  }
  conns.push_front(conn);
  if (!io->hasFlag("connTransfer")) conn->activate();
}

void SServerRfb::removeConnection(SConn* conn) {
  if (conn == pointerOwner_) releasePointer();
  if (conn == inputSource_) inputSource_ = nullptr;
  conns.remove(conn);
  if (desktopStarted_ && authenticatedCount() == 0) {
    vlog.write(100, "no authenticated clients - stopping desktop");
    desktopStarted_ = false;
    desktop_->stop();
    comparer.setPixelBuffer(nullptr);
    tracker.clear();
  }
}

void SServerRfb::removeConnObserver(ConnNotifier::Callback* cb) {
  observers.erase(std::remove(observers.begin(), observers.end(), cb), observers.end());
}

void SServerRfb::registerConnObserver(rfb::Extension* ext, bool add) {
  auto it = std::find(extensions_.begin(), extensions_.end(), ext);
  if (add && it == extensions_.end()) extensions_.push_back(ext);
  if (!add && it != extensions_.end()) extensions_.erase(it);
  for (SConn* c : snapshot())
    c->enableExtensionGuarded(ext, add);
}

void SServerRfb::registerInputFilter(rfb::InputFilter* filter, bool add) {
  auto it = std::find(filters.begin(), filters.end(), filter);
  if (add && it == filters.end()) filters.push_back(filter);
  if (!add && it != filters.end()) filters.erase(it);
  rfb::InputFilter* prev = &head;
  for (rfb::InputFilter* f : filters) {
    prev->setNext(f);
    prev = f;
  }
  prev->setNext(&desktopInput);
}

std::vector<SConn*> SServerRfb::getAuthenticatedConns() const {
  std::vector<SConn*> out;
  for (SConn* c : conns)
    if (c->isAuthenticated()) out.push_back(c);
  return out;
}

int SServerRfb::authenticatedCount() const {
  int n = 0;
  for (SConn* c : conns)
    if (c->isAuthenticated()) n++;
  return n;
}

SConn* SServerRfb::findConnection(io::Io* io) const {
  for (SConn* c : conns)
    if (c->getIo() == io) return c;
  return nullptr;
}

void SServerRfb::closeClients(const rfb::ConnClose& reason) {
  closeClientsExcept(reason, nullptr);
}

void SServerRfb::closeClientsExcept(const rfb::ConnClose& reason, SConn* except) {
  for (SConn* c : snapshot())
    if (c != except) c->close(reason);
}

void SServerRfb::disconnectClients(const char* peerEndpoint, const char* localEndpoint,
                                   const rfb::ConnClose& reason) {
  try {
    if (!peerEndpoint || !*peerEndpoint || !localEndpoint || !*localEndpoint) {
      vlog.write(30, "disconnecting from all clients");
      closeClients(reason);
      vlog.write(30, "disconnecting from all clients succeeded");
      return;
    }
    for (SConn* c : snapshot()) {
      io::Io* io = c->getIo();
      if (!io || std::strcmp(io->peerEndpoint().str(), peerEndpoint) != 0 ||
          std::strcmp(io->myEndpoint().str(), localEndpoint) != 0)
        continue;
      vlog.writef(30, "disconnecting from '%s'", peerEndpoint);
      c->close(reason);
      vlog.writef(30, "disconnecting from '%s' succeeded", peerEndpoint);
      return;
    }
    vlog.writef(100, "Cannot disconnect. Client with endpoints '%s' and '%s' not found",
                peerEndpoint, localEndpoint);
  } catch (plat::Exception& e) {
    vlog.writef(0, "disconnecting from '%s' failed: %s", peerEndpoint ? peerEndpoint : "",
                e.message());
  }
}

// The desktop

void SServerRfb::startDesktop() {
  if (desktopStarted_) return;
  vlog.write(100, "starting desktop");
  desktop_->start(this);
  desktopStarted_ = true;
  if (!pb) {
    // A capture that failed: nobody can be served.
    desktopStarted_ = false;
    desktop_->stop();
    closeClients(rfb::ConnClose("The desktop could not be started: it gave no frame buffer",
                                "DesktopFailure", 7));
  }
}

void SServerRfb::setPixelBuffer(rfb::PixelBuffer* newPb) {
  PLAT_ASSERT(pb || !desktopStarted_ || newPb);
  pb = newPb;
  substitute.reset();
  comparer.setPixelBuffer(pb);
  if (!pb) return;
  substitute = std::make_unique<rfb::ManagedPixelBuffer>(pb->getPF(), pb->getRect());
  {
    int stride = 0;
    const rfb::Rect& r = substitute->getRect();
    uint8_t* p = substitute->getPixelsRW(r, &stride);
    const size_t bytes = size_t(pb->getPF().bpp / 8);
    for (int y = 0; y < r.height(); y++)
      std::memset(p + size_t(y) * size_t(stride) * bytes, 0, size_t(r.width()) * bytes);
  }
  tracker.resetTo(pb->getRect());
  cursorBuffer_.setPF(pb->getPF());
  cursorBuffer_.setColourMap(pb->getColourMap());
  cursorDrawn = false;
  for (SConn* c : snapshot())
    c->pixelBufferChanged();
  if (callback) callback->pixelBufferChanged();
  tryUpdateAll();
}

rfb::PixelBuffer* SServerRfb::updateSource(bool viewAllowed) {
  if (viewAllowed && desktopView_) return pb;
  return substitute.get();
}

void SServerRfb::addUpdate(const rfb::UpdateInfo& info) {
  if (!info.copied.isEmpty()) tracker.addCopied(info);
  if (!info.changed.isEmpty()) tracker.addChanged(info.changed);
  tryUpdateAll();
}

void SServerRfb::tryUpdateAll() {
  const std::vector<SConn*> all = snapshot();
  // One comparison for the whole pass, and only when some viewer takes an
  // update now: until then the changes gather in the tracker.
  if (std::any_of(all.begin(), all.end(), [](SConn* c) { return c->updateDue(); }))
    compareFramebuffer();
  for (SConn* c : all)
    c->tryUpdateGuarded(false);
}

void SServerRfb::addChanged(const rfb::Region& r) {
  tracker.addChanged(r);
}

void SServerRfb::compareFramebuffer() {
  rfb::UpdateInfo ui = tracker.takeUpdate();
  rfb::Region all = ui.copied.unite(ui.changed);
  if (!all.isEmpty() && pb) {
    pb->grabRegion(all);
    if (compareFbParam().getValue()) comparer.compare(ui);
    for (SConn* c : snapshot()) {
      if (!c->isAuthenticated() || !c->viewAllowed()) continue;
      if (!ui.copied.isEmpty()) c->updateTracker().addCopied(ui);
      if (!ui.changed.isEmpty()) c->updateTracker().addChanged(ui.changed);
    }
  }
  drawCursor(all);
}

rfb::Rect SServerRfb::cursorRect() const {
  if (!pb) return rfb::Rect();
  return cursor_->getRect().translate(cursorPos).intersect(pb->getRect());
}

void SServerRfb::drawCursor(const rfb::Region& changed) {
  if (!pb) return;
  // Generation 6 draws the cursor through an overlay of its own.
  bool wanted = false;
  for (SConn* c : conns)
    if (c->drawsCursor() && c->majorVersion < 6) {
      wanted = true;
      break;
    }
  if (!wanted) return;
  const rfb::Rect r = cursorRect();
  if (cursorDrawn && changed.intersect(rfb::Region(r)).isEmpty()) return;
  if (cursorBuffer_.getPF() != pb->getPF()) cursorBuffer_.setPF(pb->getPF());
  cursorBuffer_.setColourMap(pb->getColourMap());
  const int bytesPP = pb->getPF().bpp / 8;
  // The block is kept across moves; it grows with a larger cursor only.
  const int need = int(std::max<int64_t>(r.area(), 1)) * bytesPP;
  if (cursorBuffer_.capacity() >= need) {
    const int capacity = cursorBuffer_.capacity();
    cursorBuffer_.setBuffer(cursorBuffer_.releaseBuffer(), capacity, r);
  } else {
    cursorBuffer_.setBuffer(new uint8_t[size_t(need)], need, r);
  }
  uint8_t* block = cursorBuffer_.getData();
  if (!r.isEmpty()) {
    // What the viewers were sent: the compared copy, which may lag behind
    // the frame buffer.
    const rfb::ManagedPixelBuffer& saved = comparer.savedCopy();
    if (!desktopView_ && substitute) {
      substitute->getImage(block, r, 0);
    } else if (compareFbParam().getValue() && saved.getPF() == pb->getPF() &&
               saved.getRect().encloses(r) && saved.getData()) {
      rfb::FullFramePixelBuffer copy(saved.getPF(), saved.getRect(), nullptr, saved.getData(),
                                     saved.getStride());
      copy.getImage(block, r, 0);
    } else {
      pb->getImage(block, r, 0);
    }
    cursor_->draw(cursorBuffer_, cursorPos);
  }
  cursorDrawn = true;
}

bool SServerRfb::isUpdateWanted() {
  for (SConn* c : conns)
    if (c->wantsUpdate()) return true;
  return false;
}

void SServerRfb::desktopFailure(const plat::Exception& error) {
  closeClients(rfb::ConnClose(error.message(), error.type(), 7));
}

void SServerRfb::setColourMapEntries(int firstColour, int nColours) {
  for (SConn* c : snapshot())
    c->setColourMapEntries(firstColour, nColours);
}

void SServerRfb::serverCutText(uint32_t length, const char* text) {
  for (SConn* c : snapshot())
    c->serverCutText(length, text);
}

void SServerRfb::bell() {
  for (SConn* c : snapshot())
    c->bell();
}

void SServerRfb::setCursor(const rfb::Cursor* c) {
  std::unique_ptr<rfb::Cursor> next = c ? c->clone() : rfb::emptyCursor().clone();
  if (next->equals(*cursor_)) return;
  cursor_ = std::move(next);
  cursorDrawn = false;
  for (SConn* conn : snapshot()) {
    conn->cursorMoved();
    conn->cursorChanged();
  }
  // Viewers that see the cursor drawn in get the new shape with the next
  // pass, as after a move.
  if (!cursorTimer.isRunning()) cursorTimer.start(0);
}

void SServerRfb::setCursorPos(const plat::Point& pos) {
  if (pos == cursorPos) return;
  cursorPos = pos;
  cursorDrawn = false;
  for (SConn* c : snapshot())
    c->cursorMoved();
  if (!cursorTimer.isRunning()) cursorTimer.start(0);
}

void SServerRfb::setName(const char* name) {
  if (!name || std::strcmp(name_.str(), name) == 0) return;
  name_ = plat::String(name);
  for (SConn* c : snapshot())
    c->desktopNameChanged();
}

void SServerRfb::setBlankRegion(const rfb::Region&) {}

void SServerRfb::setAudioSource(aud::AudioSource* source) {
  audioSource_ = source;
  for (SConn* c : snapshot())
    c->mediaSourcesChanged();
}

// Input

void SServerRfb::DesktopInput::keyEvent(uint32_t keysym, bool down) {
  server.desktop_->keyEvent(keysym, down);
}
void SServerRfb::DesktopInput::pointerEvent(const plat::Point& pos, int buttonMask, bool relative) {
  server.desktop_->pointerEvent(pos, buttonMask, relative);
}
void SServerRfb::DesktopInput::clientCutText(uint32_t length, const char* text) {
  server.desktop_->clientCutText(length, text);
}

namespace {
class SourceScope {
 public:
  SourceScope(SConn*& slot, SConn* conn) : slot_(slot) { slot_ = conn; }
  ~SourceScope() { slot_ = nullptr; }

 private:
  SConn*& slot_;
};
}  // namespace

void SServerRfb::connPointerEvent(SConn* conn, const plat::Point& pos, int buttonMask,
                                  bool relative) {
  if (localInputTimer.isRunning()) return;
  if (pointerOwner_ && pointerOwner_ != conn) return;
  pointerOwner_ = buttonMask ? conn : nullptr;
  SourceScope scope(inputSource_, conn);
  head.pointerEvent(pos, buttonMask, relative);
}

void SServerRfb::connKeyEvent(SConn* conn, uint32_t keysym, bool down) {
  if (localInputTimer.isRunning()) return;
  SourceScope scope(inputSource_, conn);
  keysym = KeyRemapper::defInstance().remap(keysym);
  if (keysym != kIsoLeftTab) {
    head.keyEvent(keysym, down);
    return;
  }
  bool shiftHeld = false;
  for (SConn* c : conns)
    if (c->holdsKey(kShiftL) || c->holdsKey(kShiftR)) shiftHeld = true;
  if (!shiftHeld) desktop_->keyEvent(kShiftL, true);
  head.keyEvent(kTab, down);
  if (!shiftHeld) desktop_->keyEvent(kShiftL, false);
}

void SServerRfb::connClientCutText(SConn* conn, uint32_t length, const char* text) {
  SourceScope scope(inputSource_, conn);
  head.clientCutText(length, text);
}

void SServerRfb::releasePointer() {
  SConn* owner = pointerOwner_;
  if (!owner) return;
  pointerOwner_ = nullptr;
  if (owner->lastPointerRelative())
    desktop_->pointerEvent(plat::Point(0, 0), 0, true);
  else
    desktop_->pointerEvent(owner->lastPointerPos(), 0, false);
}

void SServerRfb::localInputStarted() {
  const int ms = localInputPriorityTimeParam().getValue();
  if (ms <= 0) return;
  for (SConn* c : snapshot())
    c->releaseKeys();
  releasePointer();
  if (!localInputTimer.isRunning()) vlog.write(100, "local input");
  localInputTimer.start(ms);
}

bool SServerRfb::handleTimeout(plat::Timer* timer) {
  if (timer == &localInputTimer) {
    vlog.write(100, "local input stopped");
  } else if (timer == &cursorTimer) {
    tryUpdateAll();
  }
  return false;
}

void SServerRfb::parameterChanged(plat::ConfigParameter*, int) {
  if (!acceptPointerEventsParam().getValue()) releasePointer();
  if (!acceptKeyEventsParam().getValue())
    for (SConn* c : snapshot())
      c->releaseKeys();
}

}  // namespace svr
