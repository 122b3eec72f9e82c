#include "svr/SConn.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "agent/SDesktop.h"
#include "io/Blacklist.h"
#include "io/Io.h"
#include "kxauth/AuthDenied.h"
#include "kxauth/Permissions.h"
#include "kxauth/TooManySecFail.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "rfb/ConnClose.h"
#include "rfb/Cursor.h"
#include "rfb/Extension.h"
#include "rfb/PixelBuffer.h"
#include "rfb/SMsgWriter.h"
#include "rfb/SProto.h"
#include "rfbenc/encodingNames.h"
#include "svr/ConnRegistry.h"
#include "svr/CursorState.h"
#include "svr/InputRouter.h"
#include "svr/LoginCap.h"
#include "svr/QueryConnHandler.h"
#include "svr/SAnalytics.h"
#include "svr/SConnServer.h"
#include "svr/SServerRfbCallback.h"
#include "svr/SharedDesktop.h"
#include "svr/svrMessages.h"

namespace svr {

namespace {

const int kRegistered = registerMessages();

plat::LogSrc vlog("SConn");

plat::IntParameter authTimeout("AuthTimeout", plat::LocKey("svr_param_sconn_authtimeout"), 900,
                               false, nullptr, 0, INT_MAX);
plat::IntParameter authResponseTimeout(
    "AuthResponseTimeout",
    "The number of seconds to wait for a connecting user to answer each authentication "
    "challenge or prompt, or 0 to wait for AuthTimeout.",
    60, false, nullptr, 0, INT_MAX);
plat::IntParameter idleTimeout("IdleTimeout", plat::LocKey("svr_param_sconn_idletimeout"), 3600,
                               false, nullptr, 0, INT_MAX);
plat::IntParameter connTimeout("ConnTimeout", plat::LocKey("svr_param_sconn_conntimeout"), 0, false,
                               nullptr, 0, INT_MAX);
plat::IntParameter keepAliveInterval(
    "KeepAliveInterval",
    "The number of seconds between \"keep alive\" messages sent to maintain a connection, or 0 "
    "to not send these messages.",
    60, true, nullptr, 0, INT_MAX);
plat::IntParameter keepAliveResponseTimeout(
    "KeepAliveResponseTimeout",
    "The number of seconds to wait for a response to a \"keep alive\" message, or 0 to wait for "
    "the standard transport-level timeout.",
    60, true, nullptr, 0, INT_MAX);
plat::BoolParameter alwaysShared("AlwaysShared", plat::LocKey("svr_param_sconn_alwaysshared"),
                                 false);
plat::BoolParameter neverShared("NeverShared", plat::LocKey("svr_param_sconn_nevershared"), false);
plat::BoolParameter disconnectClients("DisconnectClients",
                                      plat::LocKey("svr_param_sconn_disconnectclients"), true);
const char* const kPreferredEncodings[] = {"Viewer",  "JPEG", "ZRLE", "ZRLE2", "TRLE",
                                           "Hextile", "Raw",  "JRLE", nullptr};
plat::EnumParameter serverPreferredEncoding("ServerPreferredEncoding",
                                            plat::LocKey("svr_param_sconn_serverpreferredencoding"),
                                            "Viewer", kPreferredEncodings);

// How long a connection may take to choose a security type.
constexpr int kPreSecuritySeconds = 10;

// A viewer that keeps its input full gets this much of it per pass of the
// event loop; the rest waits while the other connections take their turn.
constexpr int kMsgsPerPass = 256;
constexpr unsigned kBytesPerPass = 64 * 1024;

// A viewer's pointer counts as moving for this long after its last event.
constexpr int kPointerMovingMs = 1000;

// "%dx%d at %d,%d" of r.
std::string rectText(const rfb::Rect& r) {
  char text[64];
  snprintf(text, sizeof(text), "%dx%d at %d,%d", r.width(), r.height(), r.tl.x, r.tl.y);
  return text;
}

constexpr int kMaxTimerSeconds = INT_MAX / 1000;

int timerMs(int seconds) {
  return seconds > kMaxTimerSeconds ? INT_MAX : seconds * 1000;
}

// "[type] message", cut to 256 bytes on a character boundary.
std::string closeText(const rfb::ConnClose& reason) {
  std::string s;
  if (reason.type() && *reason.type()) s = std::string("[") + reason.type() + "] ";
  s += reason.message();
  if (s.size() > 255) {
    size_t n = 255;
    while (n > 0 && (uint8_t(s[n]) & 0xC0) == 0x80)
      n--;
    s.resize(n);
  }
  return s;
}

// Takes the events of an Io still shutting down after its connection went,
// so that it can finish and delete itself.
class OrphanHandler : public io::IoHandler {
 public:
  void readable(io::Io*) override {}
};
OrphanHandler orphanHandler;

}  // namespace

void SConnDeleter::operator()(SConn* conn) const {
  delete conn;
}

SConn::SConn(SConnServer& server_)
    : SConnection(this),
      server(server_),
      updates_(server_, senderLink),
      idleTimer(this),
      connTimer(this),
      pointerTimer(this),
      answerTimer(this) {
  (void)kRegistered;
  keepAliveInterval.addCallback(this);
  keepAliveResponseTimeout.addCallback(this);
  applyKeepAlive();
  resetIdleTimer();
}

SConn::~SConn() {
  retire();
  keepAliveInterval.removeCallback(this);
  keepAliveResponseTimeout.removeCallback(this);
  setSession(nullptr);
}

void SConn::retire() {
  if (retired) return;
  retired = true;
  server.registry.retired(this);
  updates_.stop();
  idleTimer.stop();
  connTimer.stop();
  pointerTimer.stop();
  answerTimer.stop();
  releaseLogin();
  // Only the server's verdict counts as a failure: a viewer that went away,
  // or a check that could not run, says nothing about the password.
  const char* closeType = getCloseReason().type();
  endAttempt(securityBegun && !authenticatedOnce && closeType &&
             std::strcmp(closeType, "AuthFailure") == 0);
  waitingForSlot = false;
  if (getState() != kClosed) {
    if (getIo())
      SConnServer::connectionsLog().writef(10, "removed from server: %s", getIo()->displayName());
    if (!getCloseReason().type() || !*getCloseReason().type())
      recordClose(rfb::ConnClose("Unknown", "Unknown", 0));
    SConnection::close(getCloseReason());
  }
  releaseKeys();
  for (ConnNotifier::Callback* cb : std::vector<ConnNotifier::Callback*>(server.registry.observers)) {
    try {
      cb->connRemoved(*this, phase_);
    } catch (plat::Exception& e) {
      vlog.writef(0, "%s", e.message());
      break;
    }
  }
  if (QueryConnHandler* h = server.queryHandler) h->forget(*this);
  disableExtensions();
  if (io_) {
    io_.release()->shutdown(true, false);
  } else if (getIo() && !ioFinished) {
    getIo()->setHandler(&orphanHandler, false);
  }
}

kxauth::SSessionWithPerms* SConn::session() const {
  return static_cast<kxauth::SSessionWithPerms*>(getSession());
}

SConn* SConn::of(rfb::Connection& conn) {
  return dynamic_cast<SConn*>(&conn);
}

const SConn* SConn::of(const rfb::Connection& conn) {
  return dynamic_cast<const SConn*>(&conn);
}

bool SConn::grants(char letter) const {
  kxauth::SSessionWithPerms* s = session();
  return s && s->permissions.granted(letter);
}

bool SConn::grantsInput() const {
  kxauth::SSessionWithPerms* s = session();
  return s && s->permissions.allowsInput();
}

void SConn::start(io::IoPtr io) {
  io_ = std::move(io);
  SConnection::start(io_.get());
  peer = io_->peerAddress();
  io_->setHandler(this, true);
  readInterest_ = true;
}

int SConn::authenticatedIn(const ConnRegistry& registry) {
  int n = 0;
  for (const SConn* c : registry.admitted())
    if (c->isAuthenticated()) n++;
  return n;
}

bool SConn::updateWantedIn(const ConnRegistry& registry) {
  // Only an authenticated connection asks for updates.
  for (const SConn* c : registry.admitted())
    if (c->wantsUpdate()) return true;
  return false;
}

void SConn::closeAllIn(const ConnRegistry& registry, const rfb::ConnClose& reason, SConn* except) {
  for (SConn* c : registry.snapshot())
    if (c != except) c->close(reason);
}

void SConn::countLogin(const plat::String& host) {
  loginHost = host;
  loginCounted = true;
}

void SConn::releaseLogin() {
  if (!loginCounted) return;
  loginCounted = false;
  if (LoginCap* cap = server.loginCap) cap->release(loginHost.str());
}

void SConn::activate() {
  try {
    if (SServerRfbCallback* cb = server.callback) cb->connActivating(*this);
    // A blocked host is turned away; the attempt itself counts only once a
    // security type is chosen. A new viewer first says its version, so
    // that the refusal goes out in that version's form with its reason.
    if (getState() != kCreated && getState() <= kSecurity && server.blacklist.refuses(peer.str()))
      refuseBlocked();
    SConnServer::connectionsLog().writef(10, "connected: %s", getIo()->displayName());
    connected = true;
    for (rfb::Extension* ext : server.registry.extensions)
      enableExtension(ext, true);
    switch (getState()) {
      case kCreated:
        sendVersion();
        break;
      case kQuerying:
        if (!session() || !session()->permissions.anyGranted())
          throw kxauth::AuthDenied(loc::translate("kxauth_error_access_denied"));
        server.registry.securityStarted++;
        requery();
        break;
      default:
        throw plat::Exception("Invalid state to resume connection");
    }
  } catch (plat::Exception& e) {
    closeWith(e);
  }
}

void SConn::closeWith(const plat::Exception& e) {
  close(rfb::ConnCallback::defaultConnClose(e));
}

void SConn::close(const rfb::ConnClose& reason) {
  const std::string text = closeText(reason);
  const char* name = getIo() ? getIo()->displayName() : "";
  if (getState() == kClosed) {
    vlog.writef(100, "second close: %s (%s)", name, text.c_str());
    return;
  }
  updates_.cancelUpdateJob();
  SConnection::close(reason);
  SAnalytics::getAnalytics().connectionClosed(*this, reason);
  if (connected)
    SConnServer::connectionsLog().writef(10, "disconnected: %s (%s)", name, text.c_str());
  else
    vlog.writef(100, "rejected connection: %s (%s)", name, text.c_str());
  if (io_) {
    ioShutDown = true;
    io_.release()->shutdown(!outputAbandoned(), true);
  }
}

void SConn::enableExtensionGuarded(rfb::Extension* ext, bool enable) {
  try {
    enableExtension(ext, enable);
  } catch (plat::Exception& e) {
    closeWith(e);
  }
}

void SConn::suspendMsgs(bool suspend) {
  suspended = suspend;
  applyReadInterest();
  // Resumed: the server's answer went out, the viewer's turn again.
  resetAnswerTimer();
}

void SConn::applyReadInterest() {
  if (!getIo() || ioShutDown) return;
  const bool read = !suspended && !updates_.encoding() && !waitingForSlot && !inputWaits;
  getIo()->setHandler(this, read);
  readInterest_ = read;
  if (read) getIo()->markReadable();
}

void SConn::inputTaken() {
  if (!inputWaits || isClosed()) return;
  inputWaits = false;
  applyReadInterest();
}

void SConn::encodingChanged() {
  if (!getIo() || ioShutDown) return;
  // Most viewers send nothing while their update encodes: the interest
  // stays on through the job, and readable turns it off if one does. Off
  // and on again for every job cost the loop two descriptor changes and a
  // look at every connection per viewer and update.
  const bool wanted = !suspended && !waitingForSlot;
  if (updates_.encoding()) {
    if (!wanted && readInterest_) applyReadInterest();
    return;
  }
  if (readInterest_ != wanted) {
    applyReadInterest();
    return;
  }
  // What came before the job and waits in the stream, read now.
  if (wanted && getIo()->getInStream().nUnread() > 0) getIo()->markReadable();
}

// Io events

void SConn::readable(io::Io*) {
  // The viewer sent something while its update encodes: it waits for the
  // job's end, which reads it.
  if (updates_.encoding()) {
    if (readInterest_ && getIo() && !ioShutDown) {
      getIo()->setHandler(this, false);
      readInterest_ = false;
    }
    return;
  }
  const bool wasWanted = updateWantedIn(server.registry);
  requestCame = false;
  try {
    readingMsgs = true;
    // Bytes in, read or still waiting for the rest of their message.
    rdr::InStream& raw = getIo()->getInStream();
    const uint64_t inBefore = raw.pos() + uint64_t(raw.nUnread());
    const bool more = readMsgs();
    readingMsgs = false;
    if (isClosed()) return;
    if (answerTimer.isRunning() || getState() == kSecurity) {
      if (getIo() && raw.pos() + uint64_t(raw.nUnread()) != inBefore)
        resetAnswerTimer();
      else if (suspended || waitingForSlot || getState() != kSecurity)
        answerTimer.stop();
    }
    updates_.answerRequests();
    if (isClosed()) return;
    // Also when the request was answered at once: a pseudo-rectangle alone
    // (a new cursor shape) answers it without the desktop's changes.
    if (!wasWanted && requestCame && majorVersion < 6)
      server.desktop.desktop()->framebufferUpdateRequest();
    // The rest in the loop's next pass, after the other connections.
    if (more && !suspended && !ioShutDown && getIo()) getIo()->markReadable();
  } catch (rdr::EndOfStream& e) {
    readingMsgs = false;
    close(rfb::ConnClose("Disconnection by client", e.type(), 3));
  } catch (plat::Exception& e) {
    readingMsgs = false;
    closeWith(e);
  }
}

bool SConn::readMsgs() {
  rdr::InStream& raw = getIo()->getInStream();
  const uint64_t start = raw.pos();
  // The viewer's input waits, its descriptor unwatched, until the desktop
  // says it took some in (inputTaken).
  if (inputWaits) return false;
  for (int n = 0; n < kMsgsPerPass; n++) {
    // An update being encoded: the rest waits for its end.
    if (isClosed() || suspended || updates_.encoding()) return false;
    if (raw.pos() - start >= kBytesPerPass) return true;
    bool took = false;
    const uint64_t before = raw.pos();
    if (!takeAttemptSlot(took)) return false;
    gaveInput = false;
    if (!processMsg()) {
      // Stopped inside a message the viewer has not finished sending.
      partialInput = !suspended && getInStream().nUnread() > 0;
      // Nothing came: the slot was not needed after all.
      if (took && raw.pos() == before && getInStream().nUnread() == 0) endAttempt(false);
      return false;
    }
    partialInput = false;
    // The desktop takes in what it was given on a thread of its own: once
    // this viewer's input fills the desktop's queue, its next message
    // waits unread until the desktop took some in. Only input waits:
    // another viewer's requests are answered whatever this one's input
    // left queued.
    if (gaveInput)
      if (agent::SDesktop* d = server.desktop.desktop(); d && d->inputBacklogged()) {
        inputWaits = true;
        applyReadInterest();
        return false;
      }
  }
  return !isClosed() && !suspended && !updates_.encoding();
}

void SConn::writable(io::Io*) {
  if (isClosed()) return;
  try {
    notifyWritable();
    // Output drained: a request held back while the viewer was behind.
    updates_.tryUpdate();
  } catch (plat::Exception& e) {
    closeWith(e);
  }
}

void SConn::shutdownComplete(io::Io*) {
  ioFinished = true;
  // The Io deletes itself when this returns: everything that may still
  // look at it happens now, the deletion on the loop's next pass.
  retire();
  forgetIo();
  server.registry.finished(this);
}

// Timers and parameters

void SConn::resetIdleTimer() {
  int seconds = getState() <= kSecurity ? authTimeout.getValue() : idleTimeout.getValue();
  // Before a security type is chosen the viewer only has to send fixed
  // messages: a connection silent there gets a short while, not the
  // authentication period, so idle sockets cannot pile up.
  if (getState() <= kSecurity && !securityBegun &&
      (seconds <= 0 || seconds > kPreSecuritySeconds))
    seconds = kPreSecuritySeconds;
  if (seconds <= 0)
    idleTimer.stop();
  else
    idleTimer.start(timerMs(seconds));
}

void SConn::resetAnswerTimer() {
  const int seconds = authResponseTimeout.getValue();
  if (seconds <= 0 || retired || ioShutDown || getState() != kSecurity || !securityBegun ||
      authenticatedOnce || suspended || waitingForSlot) {
    answerTimer.stop();
    return;
  }
  answerTimer.start(timerMs(seconds));
}

void SConn::applyKeepAlive() {
  setKeepAlive(keepAliveInterval.getValue());
  setKeepAliveResponseTimeout(keepAliveResponseTimeout.getValue());
}

void SConn::parameterChanged(plat::ConfigParameter*, int) {
  applyKeepAlive();
}

void SConn::refuseBlocked() {
  const long long left = server.blacklist.blockRemaining(peer.str());
  const char* text = loc::translate("kxauth_error_too_many_failures");
  if (left <= 0) throw kxauth::TooManySecFail(text);
  throw kxauth::TooManySecFail(
      plat::ExceptionFmt("%s: try again in %lld s", text, left).message());
}

void SConn::beginBlacklistAttempt() {
  if (securityBegun || authenticatedOnce) return;
  if (server.blacklist.refuses(peer.str())) refuseBlocked();
  securityBegun = true;
  resetIdleTimer();  // the authentication period from here
  resetAnswerTimer();
}

bool SConn::takeAttemptSlot(bool& took) {
  took = false;
  if (blacklistPending || !securityBegun || authenticatedOnce || getState() != kSecurity)
    return true;
  const char* host = peer.str();
  // What the viewer sent is taken in first: a refusal can then answer it.
  rdr::InStream& in = getInStream();
  if (in.nUnread() == 0) in.check(false, 1);
  if (server.blacklist.refuses(host)) refuseBlocked();
  if (server.blacklist.checkAttempt(host)) {
    reclaimIdleSlots();
    if (server.blacklist.refuses(host)) refuseBlocked();
    if (server.blacklist.checkAttempt(host)) {
      // Held, within the authentication period, until an earlier attempt ends.
      waitingForSlot = true;
      answerTimer.stop();
      applyReadInterest();
      return false;
    }
  }
  blacklistPending = true;
  took = true;
  partialInput = false;
  outAtSlot = getIo() ? getIo()->getOutStream().length() : 0;
  return true;
}

void SConn::endAttempt(bool failed) {
  if (!blacklistPending) return;
  blacklistPending = false;
  if (failed)
    server.blacklist.attemptFailed(peer.str());
  else
    server.blacklist.attemptEnded(peer.str());
  wakeWaitingAttempts();
}

void SConn::reclaimIdleSlots() {
  for (SConn* c : server.registry.snapshot()) {
    if (c == this || !c->blacklistPending || c->retired || !c->getIo() || c->ioShutDown) continue;
    if (io::Blacklist::keyLess(c->peer.str(), peer.str()) ||
        io::Blacklist::keyLess(peer.str(), c->peer.str()))
      continue;
    if (c->suspended) continue;  // a check of its answer is running
    const bool answered = c->getIo()->getOutStream().length() > c->outAtSlot &&
                          c->getIo()->getInStream().nUnread() == 0;
    if (!answered && !c->partialInput) continue;
    c->blacklistPending = false;
    server.blacklist.attemptEnded(c->peer.str());
  }
}

void SConn::wakeWaitingAttempts() {
  for (SConn* c : server.registry.snapshot()) {
    if (c == this || !c->waitingForSlot) continue;
    if (io::Blacklist::keyLess(c->peer.str(), peer.str()) ||
        io::Blacklist::keyLess(peer.str(), c->peer.str()))
      continue;
    c->waitingForSlot = false;
    c->applyReadInterest();
    c->resetAnswerTimer();
  }
}

bool SConn::handleTimeout(plat::Timer* timer) {
  if (retired) return false;
  if (timer == &idleTimer) {
    const char* key =
        getState() <= kSecurity ? "svr_sconn_close_auth_timeout" : "svr_sconn_close_idle_timeout";
    close(rfb::ConnClose(loc::translate(key), "IdleTimeout", getState() <= kQuerying ? 13 : 4));
    return false;
  }
  if (timer == &answerTimer) {
    // Silent at its turn: a parked login holds nothing for long.
    if (getState() == kSecurity && !suspended && !waitingForSlot)
      close(rfb::ConnClose(loc::translate("svr_sconn_close_auth_timeout"), "IdleTimeout", 13));
    return false;
  }
  if (timer == &connTimer) {
    close(rfb::ConnClose(loc::translate("svr_sconn_close_conn_timeout"), "ConnTimeout", 5));
    return false;
  }
  if (timer == &pointerTimer) {
    // The pointer came to rest: a cursor away from it is drawn in again.
    followRenderedCursorNeed(needRenderedCursor(true));
    return false;
  }
  try {
    return SConnection::handleTimeout(timer);
  } catch (plat::Exception& e) {
    closeWith(e);
    return false;
  }
}

// Phases

void SConn::reportPhase(int phase) {
  phase_ = phase;
  for (ConnNotifier::Callback* cb : std::vector<ConnNotifier::Callback*>(server.registry.observers))
    cb->connPhase(*this, phase);
}

// Security and session

void SConn::protocolChosen(rfb::Connection&) {
  // Up to generation 4, before any type is offered: no types and the
  // reason. Later generations hear it when they choose their method.
  if (majorVersion <= 4 && !authenticatedOnce && server.blacklist.refuses(peer.str()))
    refuseBlocked();
  SecPhaseHandler* h = server.secPhaseHandler;
  if (!h) return;
  rfb::SProto* local = proto();
  h->startSecurityPhase(*this);
  // The type is then chosen elsewhere: the attempt counts from here.
  if (proto() != local) {
    beginBlacklistAttempt();
    securityBegun = true;
    server.registry.securityStarted++;
  }
}

void SConn::securityTypeChosen(rfb::SConnection&) {
  beginBlacklistAttempt();
  securityBegun = true;
  server.registry.securityStarted++;
}

void SConn::setSession(kxauth::SSession* s) {
  if (kxauth::SSessionWithPerms* old = session()) old->callback = nullptr;
  if (!s) {
    SConnection::setSession(nullptr);
    viewAllowed_ = false;
    return;
  }
  auto* withPerms = dynamic_cast<kxauth::SSessionWithPerms*>(s);
  PLAT_ASSERT(withPerms);
  withPerms->callback = this;
  if (withPerms->name.empty() && getIo()) {
    for (const auto& flag : getIo()->getFlags()) {
      const char* f = flag.str();
      if (std::strncmp(f, "user=", 5) == 0) withPerms->name = plat::String(f + 5);
    }
  }
  SConnection::setSession(s);
  viewAllowed_ = withPerms->permissions.granted('s');
}

void SConn::authenticated(rfb::Connection&) {
  const int limit = connTimeout.getValue();
  if (limit > 0) connTimer.start(timerMs(limit));
  kxauth::SSessionWithPerms* s = session();
  if (SConnServer::connectionsLog().admits(10)) {
    const char* user = s && !s->name.empty() ? s->name.str() : "(anonymous)";
    const char* perms = s ? static_cast<const kxauth::Permissions&>(s->permissions).toString() : "";
    SConnServer::connectionsLog().writef(10, "authenticated: %s, as %s (%s permissions)",
                                         getIo() ? getIo()->displayName() : "", user, perms);
  }
  resetIdleTimer();
  authenticatedOnce = true;
  answerTimer.stop();
  releaseLogin();
  server.blacklist.clear(peer.str());
  // In, it no longer counts as an attempt of its host.
  endAttempt(false);
  server.registry.authenticated++;
  server.registry.authenticatedNow(this);
  reportPhase(2);
  if (!server.desktop.start()) {
    // A capture that failed: nobody can be served.
    closeAllIn(server.registry,
               rfb::ConnClose("The desktop could not be started: it gave no frame buffer",
                              "DesktopFailure", 7),
               nullptr);
  }
  if (isClosed() || !server.desktop.pixelBuffer()) throw rfb::ConnClose(getCloseReason());
  reportPhase(3);
  if (std::strcmp(desktopName.str(), server.desktop.name()) != 0) desktopName = plat::String(server.desktop.name());
  rfb::PixelBuffer* pb = server.desktop.pixelBuffer();
  rfb::PixelFormat pf = pb->getPF();
  server.desktop.desktop()->getPreferredPixelFormat(pf);
  rfb::Connection::setPixelFormat(pf);
  char text[256] = "";
  pf.print(text);
  vlog.writef(30, "Server default pixel format %s", text);
  updates_.translatorOf().setPF(pf);
  viewRect = pb->getRect();
  updates_.framebufferSent();
  setConnPixelBuffer();
  updates_.addChanged(rfb::Region(viewRect));
}

void SConn::permissionsChanged(kxauth::SSessionWithPerms& s, const kxauth::Permissions& previous) {
  for (ConnNotifier::Callback* cb : std::vector<ConnNotifier::Callback*>(server.registry.observers))
    cb->permissionsChanged(*this, previous);
  // Input the session may no longer send must not stay pressed.
  if (previous.granted('k') && !s.permissions.granted('k')) releaseKeys();
  if (previous.granted('p') && !s.permissions.granted('p') && server.input.pointerOwner() == this)
    server.input.releasePointer();
  const bool was = viewAllowed_;
  viewAllowed_ = s.permissions.granted('s');
  const bool viewChanged = server.desktop.pixelBuffer() && was != viewAllowed_ && isAuthenticated();
  if (viewChanged) updates_.addChanged(rfb::Region(viewRect));
  // The video follows s, the sound l.
  if (viewChanged || previous.granted('l') != s.permissions.granted('l')) {
    mediaSourcesChanged();
    if (getState() == kClosed) return;
  }
  if (viewChanged) updates_.tryUpdateGuarded();
}

rfb::SSecTypeFactoryMgr* SConn::securityTypeFactory() {
  return server.secTypes;
}
rfb::SCipherFactoryMgr* SConn::cipherFactory(rfb::SConnection&) {
  return server.ciphers;
}
kxauth::SAuthProtoFactory* SConn::authProtoFactory(rfb::SConnection&) {
  return server.auth;
}

// Query-connect and sharing

bool SConn::queryConnect(rfb::SConnection&) {
  resetIdleTimer();
  reportPhase(1);
  if (getState() != kQuerying) return false;
  if (neverShared.getValue() && !disconnectClients.getValue() && authenticatedIn(server.registry) > 0) {
    close(rfb::ServerInUse(loc::translate("svr_sconn_server_in_use")));
    return false;
  }
  kxauth::SSessionWithPerms* s = session();
  // Connections the address filter flagged and guests are admitted only by
  // the desktop user: without anyone to ask they are refused.
  const bool mustQuery = (getIo() && getIo()->hasFlag("requiresQuery")) || (s && s->guest);
  QueryConnHandler* h = server.queryHandler;
  if (!h) {
    if (!mustQuery) return true;
    close(rfb::ServerInUse(loc::translate("svr_sconn_queryconnect_reject")));
    return false;
  }
  if (!h->mustAlwaysAsk() && !mustQuery &&
      ((getIo() && getIo()->hasFlag("skipQuery")) || grants('q')))
    return true;
  vlog.write(100, "calling server query connect");
  h->query(*this);
  return false;
}

void SConn::queryConnectResult(const kxauth::Permissions& granted, bool timedOut) {
  try {
    if (isClosed()) return;
    kxauth::SSessionWithPerms* s = session();
    if (s) {
      kxauth::Permissions p = s->permissions;
      p.restrictTo(granted);
      s->setPermissions(p);
    }
    if (s && s->permissions.anyGranted()) {
      queryAccepted();
      return;
    }
    close(rfb::ServerInUse(loc::translate(timedOut ? "svr_sconn_queryconnect_timeout"
                                                   : "svr_sconn_queryconnect_reject")));
  } catch (plat::Exception& e) {
    closeWith(e);
  }
}

void SConn::clientInit(rfb::SConnection&, bool shared) {
  resetIdleTimer();
  bool exclusive;
  if (alwaysShared.getValue())
    exclusive = neverShared.getValue();
  else if (getIo() && getIo()->hasFlag("skipAuth"))
    exclusive = neverShared.getValue();
  else
    exclusive = !(shared && !neverShared.getValue());
  if (!exclusive) return;
  if (disconnectClients.getValue()) {
    vlog.write(100, "non-shared connection - closing clients");
    closeAllIn(server.registry,
               rfb::ConnClose(loc::translate("svr_sconn_non_shared"), "NonShared", 4), this);
  } else if (authenticatedIn(server.registry) >= 2) {
    close(rfb::ServerInUse(loc::translate("svr_sconn_server_in_use")));
  }
}

void SConn::initDone() {
  SConnection::initDone();
  reportPhase(4);
}

// Input

void SConn::pointerEvent(rfb::SConnection&, const plat::Point& p, int buttonMask, bool relative) {
  const bool needed = needRenderedCursor();
  pointerTimer.start(kPointerMovingMs);
  resetIdleTimer();
  // Input before the normal state (extension messages while the desktop
  // user is still being asked) never reaches the desktop.
  if (getState() != kNormal) return;
  if (SConnServer::acceptPointerEventsParam().getValue() && grants('p')) {
    relativePointer = relative;
    pointerPos = p;
    gaveInput = true;
    server.input.pointerEvent(this, p, buttonMask, relative);
  }
  followRenderedCursorNeed(needed);
}

void SConn::keyEvent(rfb::SConnection&, uint32_t keysym, bool down) {
  resetIdleTimer();
  if (getState() != kNormal) return;
  if (!SConnServer::acceptKeyEventsParam().getValue() || !grants('k')) return;
  if (down) {
    keysDown.insert(keysym);
  } else if (keysDown.erase(keysym) == 0) {
    return;
  }
  gaveInput = true;
  server.input.keyEvent(this, keysym, down);
}

void SConn::releaseKeys() {
  std::set<uint32_t> held;
  held.swap(keysDown);
  for (uint32_t k : held)
    server.input.keyEvent(this, k, false);
}

void SConn::clientCutText(rfb::Connection&, int length, const char* text) {
  if (getState() != kNormal || length < 0) return;
  if (!SConnServer::acceptCutTextParam().getValue() || !grants('c')) return;
  server.input.clientCutText(this, uint32_t(length), text);
}

int SConn::preferredEncoding(rfb::SConnection&, int count, const int* encodings) {
  plat::String name = serverPreferredEncoding.getValueStr();
  const int wanted = rfb::encodingNum(name.str());
  if (wanted < 0) return -1;
  for (int i = 0; i < count; i++)
    if (encodings[i] == wanted) return wanted;
  return -1;
}

// Desktop messages

void SConn::serverCutText(uint32_t length, const char* text) {
  if (getState() != kNormal || !SConnServer::sendCutTextParam().getValue() || !grants('c')) return;
  try {
    proto()->writer()->writeServerCutText(int(length), text);
  } catch (plat::Exception& e) {
    closeWith(e);
  }
}

void SConn::bell() {
  if (getState() != kNormal) return;
  try {
    proto()->writer()->writeBell();
  } catch (plat::Exception& e) {
    closeWith(e);
  }
}

void SConn::desktopNameChanged() {
  if (std::strcmp(desktopName.str(), server.desktop.name()) == 0) return;
  desktopName = plat::String(server.desktop.name());
  if (getState() != kNormal) return;
  try {
    proto()->writer()->writeDesktopName();
  } catch (plat::Exception& e) {
    closeWith(e);
  }
}

void SConn::setColourMapEntries(int first, int count) {
  try {
    colourMapChanged(first, count);
  } catch (plat::Exception& e) {
    closeWith(e);
  }
}

void SConn::needColourMap(rfb::SConnection&) {
  colourMapChanged(0, 0);
}

void SConn::colourMapChanged(int first, int count) {
  if (!isAuthenticated() || !viewAllowed_ || !server.desktop.pixelBuffer()) return;
  if (!server.desktop.pixelBuffer()->getPF().trueColour) {
    updates_.translatorOf().rebuild();
    if (clientPF.trueColour) {
      updates_.addChanged(rfb::Region(viewRect));
      return;
    }
  } else if (clientPF.trueColour) {
    return;
  }
  if (!pfSettled || !updates_.translatorOf().getColourMap()) return;
  // The desktop's range may reach past the viewer's smaller palette: only
  // entries the viewer has go out, and nothing when none is left.
  const int paletteSize = 1 << clientPF.depth;
  if (first < 0 || first >= paletteSize) return;
  if (count <= 0 || count > paletteSize - first) count = paletteSize - first;
  proto()->writeSetColourMapEntries(first, count, *updates_.translatorOf().getColourMap());
}

void SConn::pixelFormatChanged(rfb::SConnection&, const rfb::PixelFormat& pf) {
  char text[256] = "";
  pf.print(text);
  vlog.writef(30, "Client pixel format %s", text);
  updates_.translatorOf().setPF(pf);
  colourMapChanged(0, 0);
  // The shape travels in the viewer's format.
  if (getState() == kNormal) cursorChanged();
}

// Updates

void SConn::setConnPixelBuffer() {
  rfb::PixelBuffer* pb = server.desktop.pixelBuffer();
  if (!pb) return;
  updates_.translatorOf().setUnderlying(server.desktop.updateSource(viewAllowed_));
  if (!clientPF.trueColour) colourMapChanged(0, 0);
  const rfb::Rect r = pb->getRect();
  if (r == viewRect) return;
  const plat::Point shift(r.tl.x - viewRect.tl.x, r.tl.y - viewRect.tl.y);
  viewRect = r;
  vlog.writef(30, "Pixel buffer %dx%d at %d,%d depth %d", r.width(), r.height(), r.tl.x, r.tl.y,
              pb->getPF().depth);
  updates_.framebufferChanged(r, shift, majorVersion < 4);
  if (getState() == kNormal) {
    if (supportsDesktopResize) {
      proto()->writer()->pendingDesktopSize = true;
    } else {
      close(rfb::ConnClose("Client does not support desktop resize", "NoDesktopResize", 3));
    }
  }
}

void SConn::mediaSourcesChanged() {
  if (!proto()) return;
  try {
    proto()->refreshMedia();
  } catch (plat::Exception& e) {
    closeWith(e);
  }
}

// None for a session that may not view: it gets no video.
rtp::VideoSource* SConn::videoSource() {
  return viewAllowed_ && server.desktop.view() ? this : nullptr;
}

aud::AudioSource* SConn::audioSource() {
  return grants('l') ? server.desktop.audioSource() : nullptr;
}

void SConn::pixelBufferChanged() {
  if (!isAuthenticated()) return;
  try {
    setConnPixelBuffer();
  } catch (plat::Exception& e) {
    closeWith(e);
  }
}

void SConn::framebufferUpdateRequest(rfb::SConnection&, const rfb::Rect& r, bool incremental,
                                     bool withdraw) {
  // Generation 6 takes its frames through the media channel.
  if (majorVersion >= 6)
    throw plat::ProtocolError("FramebufferUpdateRequest is not part of this protocol version");
  if (!updates_.request(r, incremental, withdraw)) return;
  requestCame = true;
  if (!readingMsgs) updates_.answerRequests();
}

// The update sender's view of this connection

rfb::SMsgWriter& SConn::SenderLink::updateWriter() {
  return *c.proto()->writer();
}

bool SConn::SenderLink::mayWrite() {
  return c.getState() == kNormal && !c.outputBacklogged();
}

// Cursor

bool SConn::needRenderedCursor(bool pointerMoving) const {
  if (!supportsLocalCursor || relativePointer) return true;
  if (pointerPos == server.cursor.position()) return false;
  return !pointerMoving || server.input.localInputActive();
}

void SConn::followRenderedCursorNeed(bool neededBefore) {
  if (getState() != kNormal || needRenderedCursor() == neededBefore) return;
  // As after a move: the old drawn place is repaired, and the cursor drawn
  // in where it is needed now.
  cursorMoved();
  updates_.tryUpdateGuarded();
}

bool SConn::drawsCursor() const {
  return getState() == kNormal && viewAllowed_ && needRenderedCursor();
}

void SConn::cursorMoved() {
  if (getState() != kNormal) return;
  updates_.cursorMoved(viewAllowed_ && needRenderedCursor());
}

void SConn::cursorChanged() {
  if (getState() != kNormal || !viewAllowed_ || !supportsLocalCursor) return;
  try {
    rfb::SMsgWriter* w = proto()->writer();
    w->setPendingCursor(this);
    if (w->needsPseudoRects()) updates_.tryUpdate();
  } catch (plat::Exception& e) {
    closeWith(e);
  }
}

void SConn::localCursorChanged(rfb::SConnection&) {
  // Also when the viewer stops drawing the cursor itself: it must then see
  // the cursor drawn in at once, not only after the cursor next moves.
  if (getState() == kNormal && viewAllowed_) {
    updates_.cursorNeedChanged(needRenderedCursor());
    cursorChanged();
  } else {
    updates_.cursorNeedChanged(false);
  }
}

void SConn::writePendingCursor() {
  rfb::Cursor& c = server.cursor.cursor();
  if (UpdateSender::debugging())
    vlog.writef(100, "writing SetCursor %s",
                rectText(c.getRect().translate(server.cursor.position())).c_str());
  proto()->writer()->writeSetCursor(&c, updates_.translatorOf().getColourMap());
}

// Video source

void SConn::startVideo(rtp::VideoSourceCallback* cb) {
  if (updates_.videoWaiting()) {
    // One frame at a time: a second request is the sender's fault, and
    // ends this connection only.
    closeWith(plat::Exception("A video frame was asked for twice"));
    return;
  }
  if (isClosed()) return;
  const bool wasWanted = updateWantedIn(server.registry);
  try {
    if (!pfSettled) {
      pfSettled = true;
      if (!clientPF.trueColour) colourMapChanged(0, 0);
    }
  } catch (plat::Exception& e) {
    closeWith(e);
    return;
  }
  updates_.videoWanted(cb);
  if (!wasWanted && updates_.wantsUpdate()) server.desktop.desktop()->framebufferUpdateRequest();
  updates_.tryUpdateGuarded();
}

void SConn::stopVideo() {
  updates_.videoStopped();
}

void SConn::regionLost(const rfb::Region& r, bool tellServer, bool invalidate) {
  updates_.regionLost(r, tellServer, invalidate);
}

void SConn::setPixelFormatFromVideo(const rfb::PixelFormat& pf) {
  try {
    // Checked as a viewer's SetPixelFormat is: the format may come from the
    // viewer's media description.
    SConnection::setPixelFormat(pf);
  } catch (plat::Exception& e) {
    closeWith(e);
  }
}

}  // namespace svr
