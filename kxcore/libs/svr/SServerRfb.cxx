#include "svr/SServerRfb.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "agent/SDesktop.h"
#include "agent/UpdateScheduler.h"
#include "io/FdManager.h"
#include "io/FdIo.h"
#include "io/Io.h"
#include "io/LoopWorkers.h"
#include "io/TaskPool.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rfb/ConnClose.h"
#include "rfb/Cursor.h"
#include "rfb/Extension.h"
#include "rfb/Region.h"
#include "rfb/SConnection.h"
#include "rfb/UserAgentExt.h"
#include "rfb/VideoEncoderRfb.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbext/SEncoderConfigExtension.h"
#include "rfbext/SEncodingListExt.h"
#include "rfbext/SRelPtrExt.h"
#include "svr/SConn.h"
#include "svr/SServerRfbCallback.h"
#include "svr/UserAgentSource.h"
#include "svr/svrMessages.h"

namespace svr {

namespace {

const int kRegistered = registerMessages();

plat::LogSrc vlog("SServerRfb");

// Offered to every connection of every server.
rfbext::SRelPtrExt relPtrExt;
rfbext::SEncoderConfigExtension encoderConfigExt;
rfbext::SEncodingListExt encodingListExt;
rfb::UserAgentExt userAgentExt(vlog);

}  // namespace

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
  SharedDesktop::compareFbParam();
  SServerRfb::acceptPointerEventsParam();
  SServerRfb::acceptKeyEventsParam();
  SServerRfb::acceptCutTextParam();
  SServerRfb::sendCutTextParam();
  SServerRfb::localInputPriorityTimeParam();
  SServerRfb::connectionsLog();
  return true;
}();
// After the last connection, the memory freed is given back once no other
// came for this long: a viewer reconnecting at once finds it still there.
constexpr int kIdleTrimMs = 3000;

}  // namespace

SServerRfb::SServerRfb(const char* name, agent::SDesktop* desktop,
                       rfb::SSecTypeFactoryMgr* secTypes, rfb::SCipherFactoryMgr* ciphers,
                       kxauth::SAuthProtoFactory* auth, bool generation6)
    : blacklist_(connectionsLog()),
      loginCap_(connectionsLog()),
      pass_(desktop_, cursor_, shared_),
      registry_(this),
      desktop_(name, desktop, *this),
      input_(desktop),
      shared_([this] { pass_.run(); }),
      context_{.registry = registry_,
               .desktop = desktop_,
               .input = input_,
               .cursor = cursor_,
               .scheduler = pass_,
               .blacklist = blacklist_,
               .secTypes = secTypes,
               .ciphers = ciphers,
               .auth = auth,
               .loginCap = &loginCap_,
               .shared = &shared_},
      cursorTimer(this),
      idleTrim_(kIdleTrimMs),
      owedPassTimer_(this) {
  (void)kRegistered;
  (void)kParamsMade;
  // Without a loop to finish on (a harness driving the server by hand),
  // updates are encoded where they are asked for.
  if (io::FdManager::current()) setUpdateThreads(io::LoopWorkers::defaultThreads());
  vlog.writef(100, "creating server %s", desktop_.name());
  rfb::SConnection::registerProtoFactories(generation6);
  rfb::registerEncoders();
  rfb::registerAudioEncoders();
  userAgentExt.setOwnText(userAgent().str());
  registerConnObserver(&relPtrExt, true);
  registerConnObserver(&encoderConfigExt, true);
  registerConnObserver(&encodingListExt, true);
  registerConnObserver(&userAgentExt, true);
  acceptPointerEventsParam().addCallback(this);
  acceptKeyEventsParam().addCallback(this);
}

SServerRfb::~SServerRfb() {
  vlog.writef(100, "shutting down server %s", desktop_.name());
  acceptPointerEventsParam().removeCallback(this);
  acceptKeyEventsParam().removeCallback(this);
  rfb::ConnClose reason(loc::translate("svr_server_exit"), "ServerShutdown", 4);
  closeClients(reason);
  // A connection's destructor may finish another: delete them one by one.
  for (auto& conn : registry_.takeFinished())
    conn.reset();
  while (OwnedSConn conn = registry_.takeFront()) {
    const SConn* gone = conn.get();
    conn.reset();
    input_.forget(gone);
    for (auto& finished : registry_.takeFinished())
      finished.reset();
  }
  cursorTimer.stop();
  owedPassTimer_.stop();
  desktop_.stop();
}

void SServerRfb::setUpdateThreads(int threads) {
  PLAT_ASSERT(registry_.size() == 0);
  context_.workers = nullptr;
  context_.encodePool = nullptr;
  shared_.setDropWorkers(nullptr);
  workers_.reset();
  sendWorkers_.reset();
  encodePool_.reset();
  if (threads <= 0) return;
  workers_ = std::make_unique<io::LoopWorkers>(threads);
  // Apart from the encodes: a long encode must not hold up other viewers'
  // bytes.
  sendWorkers_ = std::make_shared<io::LoopWorkers>(threads);
  context_.workers = workers_.get();
  shared_.setDropWorkers(workers_.get());
  encodePool_ = std::make_unique<io::TaskPool>(threads);
  context_.encodePool = encodePool_.get();
}

// Connections

void SServerRfb::ioAccept(io::IoPtr accepted) {
  io::Io* io = accepted.get();
  // A transferred connection authenticated elsewhere; a connection without
  // an address has no host to charge.
  const plat::String host = io->peerAddress();
  const bool counted = !io->hasFlag("connTransfer") && host.str() && *host.str();
  // Refused before it costs more than its descriptor: it goes unanswered.
  if (counted && !loginCap_.admit(host.str())) return;
  // A viewer's full-screen update is megabytes: the kernel's copy of them
  // stays off the loop, which serves the desktop too.
  if (auto* fdIo = dynamic_cast<io::FdIo*>(io); fdIo && sendWorkers_ && fdIo->getFd() >= 0)
    fdIo->offloadWrites(sendWorkers_);
  SConn& conn = registry_.add(OwnedSConn(new SConn(context_)));
  if (counted) conn.countLogin(host);
  idleTrim_.connections(registry_.size());
  try {
    conn.start(std::move(accepted));
  } catch (plat::Exception& e) {
    vlog.writef(0, "cannot start connection: %s", e.message());
    conn.close(rfb::ConnCallback::defaultConnClose(e));
    return;
  }
  if (!io->hasFlag("connTransfer")) conn.activate();
}

void SServerRfb::connectionRemoved(const SConn* gone) {
  input_.forget(gone);
  if (desktop_.started() && authenticatedCount() == 0) desktop_.stop();
  idleTrim_.connections(registry_.size());
}

void SServerRfb::removeConnObserver(ConnNotifier::Callback* cb) {
  auto& observers = registry_.observers;
  observers.erase(std::remove(observers.begin(), observers.end(), cb), observers.end());
}

void SServerRfb::registerConnObserver(rfb::Extension* ext, bool add) {
  auto& extensions = registry_.extensions;
  auto it = std::find(extensions.begin(), extensions.end(), ext);
  if (add && it == extensions.end()) extensions.push_back(ext);
  if (!add && it != extensions.end()) extensions.erase(it);
  for (SConn* c : registry_.snapshot())
    c->enableExtensionGuarded(ext, add);
}

void SServerRfb::registerInputFilter(rfb::InputFilter* filter, bool add) {
  input_.registerFilter(filter, add);
}

std::vector<SConn*> SServerRfb::getAuthenticatedConns() const {
  std::vector<SConn*> out;
  for (SConn* c : registry_.snapshot())
    if (c->isAuthenticated()) out.push_back(c);
  return out;
}

int SServerRfb::authenticatedCount() const {
  return SConn::authenticatedIn(registry_);
}

SConn* SServerRfb::findConnection(io::Io* io) const {
  for (SConn* c : registry_.snapshot())
    if (c->getIo() == io) return c;
  return nullptr;
}

void SServerRfb::closeClients(const rfb::ConnClose& reason) {
  closeClientsExcept(reason, nullptr);
}

void SServerRfb::closeClientsExcept(const rfb::ConnClose& reason, SConn* except) {
  SConn::closeAllIn(registry_, reason, except);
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
    for (SConn* c : registry_.snapshot()) {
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

void SServerRfb::setPixelBuffer(rfb::PixelBuffer* pb) {
  desktop_.setPixelBuffer(pb);
  cursor_.frameChanged(pb);
  shared_.contentChanged();
  if (!pb) return;
  for (SConn* c : registry_.snapshot())
    c->pixelBufferChanged();
  if (context_.callback) context_.callback->pixelBufferChanged();
  pass_.run();
}

void SServerRfb::addUpdate(const rfb::UpdateInfo& info) {
  desktop_.addUpdate(info);
  pass_.run();
}

bool SServerRfb::beginCompare(const rfb::UpdateInfo& info) {
  return desktop_.beginCompare(info);
}

bool SServerRfb::compareNow(const rfb::UpdateInfo& info) {
  return desktop_.compareNow(info);
}

bool SServerRfb::addUpdateAsync(const rfb::UpdateInfo& info) {
  return desktop_.beginCompare(info, [this] { passAfterComparison(); });
}

void SServerRfb::passAfterComparison() {
  agent::SDesktop* d = desktop_.desktop();
  if (d && d->busy()) {
    if (!passOwed_) owedChecks_ = 0;
    passOwed_ = true;
    // Looks again soon, as a held update does, and goes after as long: a
    // client that stalls amid a request keeps nobody waiting for good.
    if (++owedChecks_ <= agent::UpdateScheduler::kMaxHoldMs) {
      owedPassTimer_.start(1);
      return;
    }
  }
  passOwed_ = false;
  owedPassTimer_.stop();
  pass_.run();
}

void SServerRfb::desktopIdle() {
  // After the wait, not now: the replies of the desktop's clients go out
  // before it waits. Still busy, the owed pass keeps its own time.
  agent::SDesktop* d = desktop_.desktop();
  if (passOwed_ && !(d && d->busy())) owedPassTimer_.start(0);
}

void SServerRfb::settleFrame() {
  desktop_.settle(true);
}

void SServerRfb::frameAvailable() {
  pass_.run();
}

void SServerRfb::desktopInputTaken() {
  for (SConn* c : registry_.snapshot())
    c->inputTaken();
}

bool SServerRfb::isUpdateWanted() {
  return SConn::updateWantedIn(registry_);
}

void SServerRfb::desktopFailure(const plat::Exception& error) {
  closeClients(rfb::ConnClose(error.message(), error.type(), 7));
}

void SServerRfb::setColourMapEntries(int firstColour, int nColours) {
  for (SConn* c : registry_.snapshot())
    c->setColourMapEntries(firstColour, nColours);
}

void SServerRfb::serverCutText(uint32_t length, const char* text) {
  for (SConn* c : registry_.snapshot())
    c->serverCutText(length, text);
}

void SServerRfb::bell() {
  for (SConn* c : registry_.snapshot())
    c->bell();
}

void SServerRfb::setCursor(const rfb::Cursor* c) {
  if (!cursor_.setShape(c)) return;
  shared_.cursorChanged();
  // Only connections in the normal state draw or are sent the cursor.
  for (SConn* conn : registry_.admittedSnapshot()) {
    conn->cursorMoved();
    conn->cursorChanged();
  }
  // Viewers that see the cursor drawn in get the new shape with the next
  // pass, as after a move.
  if (!cursorTimer.isRunning()) cursorTimer.start(0);
}

void SServerRfb::setCursorPos(const plat::Point& pos) {
  if (!cursor_.setPosition(pos)) return;
  shared_.cursorChanged();
  for (SConn* c : registry_.admittedSnapshot())
    c->cursorMoved();
  if (!cursorTimer.isRunning()) cursorTimer.start(0);
}

void SServerRfb::setName(const char* name) {
  if (!desktop_.setName(name)) return;
  for (SConn* c : registry_.snapshot())
    c->desktopNameChanged();
}

void SServerRfb::setBlankRegion(const rfb::Region&) {}

void SServerRfb::setAudioSource(aud::AudioSource* source) {
  desktop_.setAudioSource(source);
  for (SConn* c : registry_.snapshot())
    c->mediaSourcesChanged();
}

// Input

void SServerRfb::localInputStarted() {
  const int ms = localInputPriorityTimeParam().getValue();
  if (ms <= 0) return;
  for (SConn* c : registry_.snapshot())
    c->releaseKeys();
  input_.holdOffViewers(ms);
}

bool SServerRfb::handleTimeout(plat::Timer* timer) {
  if (registry_.isReaper(timer)) {
    for (auto& conn : registry_.takeFinished()) {
      const SConn* gone = conn.get();
      conn.reset();
      connectionRemoved(gone);
    }
  } else if (timer == &cursorTimer) {
    pass_.run();
  } else if (timer == &owedPassTimer_) {
    if (passOwed_) passAfterComparison();
  }
  return false;
}

void SServerRfb::parameterChanged(plat::ConfigParameter*, int) {
  if (!acceptPointerEventsParam().getValue()) input_.releasePointer();
  if (!acceptKeyEventsParam().getValue())
    for (SConn* c : registry_.snapshot())
      c->releaseKeys();
}

}  // namespace svr
