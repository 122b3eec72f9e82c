#include "rfb/SConnection.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>

#include "kxauth/SSession.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"
#include "plat/Numbers.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "rfb/SMsgWriter.h"
#include "rfb/SProto.h"
#include "rfb/SProtoFactory.h"
#include "rfb/SProtoV3.h"
#include "rfb/SProtoV4.h"
#include "rfb/SProtoV5.h"
#include "rfb/SProtoV6.h"
#include "rfb/protocolErrors.h"
#include "rfb/rfbMessages.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbenc/encodingNames.h"

namespace rfb {

namespace {

plat::LogSrc vlog("SConnection");

// Entries of a SetEncodings that the log line names.
constexpr int kLoggedEncodings = 64;

// Unsent output beyond which updates wait: full frames at the viewer's
// format, and a floor for small desktops.
constexpr int64_t kBacklogFrames = 3;
constexpr int64_t kMinOutputBound = 256 * 1024;

const int kTextsRegistered = registerMessages();

const char* const kProtocolVersions[] = {"",    "3.3", "3.7", "3.8",  "4.0",
                                         "4.1", "5.0", "6.0", nullptr};
plat::EnumParameter protocolVersion("ProtocolVersion", plat::LocKey("rfb_param_protocolversion"),
                                    "", kProtocolVersions);

std::map<int, SProtoFactory*>& factories() {
  static std::map<int, SProtoFactory*> registry;
  return registry;
}

bool versionAbove(const Connection::Version& a, const Connection::Version& b) {
  return a.major > b.major || (a.major == b.major && a.minor > b.minor);
}

// Restores a flag on every way out of a scope.
class FlagSaver {
 public:
  FlagSaver(bool& flag, bool value) : flag_(flag), saved_(flag) { flag_ = value; }
  ~FlagSaver() { flag_ = saved_; }

 private:
  bool& flag_;
  bool saved_;
};

}  // namespace

SConnection::SConnection(SConnCallback* cb) : Connection(cb), scb(cb), backlogTimer(this) {
  (void)kTextsRegistered;
}

SConnection::~SConnection() {
  backlogTimer.stop();
  state_ = kClosed;
  disableExtensions();
  session_.reset();
  proto_.reset();
}

MsgWriter* SConnection::writer() {
  if (!proto_ || state_ < kAuthenticated || state_ > kNormal) return nullptr;
  return proto_->writer();
}

MsgWriter* SConnection::protoWriter() {
  return proto_ ? proto_->writer() : nullptr;
}

void SConnection::inStreamAttached() {
  if (proto_) proto_->inStreamChanged();
}

void SConnection::outStreamAttached() {
  if (proto_) proto_->outStreamChanged();
}

void SConnection::extensionsReady() {
  if (state_ == kInitialising) initDone();
}

Connection::Version SConnection::highestVersion() {
  const auto& registry = factories();
  for (auto it = registry.rbegin(); it != registry.rend(); ++it) {
    Version v = it->second->version(*this);
    if (v.major != 0) return v;
  }
  return {};
}

void SConnection::setSession(kxauth::SSession* session) {
  session_.reset(session);
}

Security* SConnection::currentSecurity() {
  return proto_ ? proto_->securityObject() : nullptr;
}

SProto* SConnection::swapProto(SProto* p) {
  SProto* previous = proto_.release();
  proto_.reset(p);
  return previous;
}

int SConnection::registerProtoFactory(int major, SProtoFactory* factory) {
  if (factory)
    factories()[major] = factory;
  else
    factories().erase(major);
  return int(factories().size());
}

void SConnection::registerProtoFactories(bool withGeneration6) {
  registerProtoFactory(3, &SProtoV3Factory::instance());
  registerProtoFactory(4, &SProtoV4Factory::instance());
  registerProtoFactory(5, &SProtoV5Factory::instance());
  registerProtoFactory(6, withGeneration6 ? &SProtoV6Factory::instance() : nullptr);
}

// Version handshake

void SConnection::sendVersion() {
  Version highest = highestVersion();
  if (majorVersion == 0) {
    plat::String text = protocolVersion.getValueStr();
    Version wanted = highest;
    if (!text.empty()) {
      plat::String copy(text);
      char* dot = std::strchr(copy.buf(), '.');
      const char* minorText = "";
      if (dot) {
        *dot = 0;
        minorText = dot + 1;
      }
      wanted.major = plat::parseIntChecked(copy.get());
      wanted.minor = plat::parseIntChecked(minorText);
    }
    // The parameter can only lower the offer.
    if (wanted.major == 0 || versionAbove(wanted, highest)) wanted = highest;
    majorVersion = wanted.major;
    minorVersion = wanted.minor;
  }
  PLAT_ASSERT(majorVersion >= 3);
  writeVersion(*os_, true);
  state_ = kVersion;
}

bool SConnection::readVersion() {
  vlog.debug("reading protocol version");
  if (!parseVersion(*is_)) throw plat::ProtocolError("reading version failed: not an RFB client?");
  if (clientMajor > sentMajor) throwProtocolError("bad major version %d requested", clientMajor);
  is_->setCheckpoint();
  chooseProto();
  state_ = kSecurity;
  updateKeepAlive();
  if (scb) scb->protocolChosen(*this);
  proto_->start();
  return true;
}

void SConnection::resumeSecurity() {
  chooseProto();
  state_ = kSecurity;
  updateKeepAlive();
  if (scb) scb->protocolChosen(*this);
  proto_->start();
}

void SConnection::chooseProto() {
  vlog.status("Client needs protocol version %d.%d", majorVersion, minorVersion);
  PLAT_ASSERT(cb);
  auto it = factories().find(majorVersion);
  if (it == factories().end())
    throwProtocolError("bad protocol version %d.%d", majorVersion, minorVersion);
  proto_.reset();
  proto_.reset(it->second->create(*this));
}

// Message processing

bool SConnection::processMsg() {
  FlagSaver inside(inProcessMsg, true);
  restartResponseTimer();
  try {
    switch (state_) {
      case kVersion:
        return readVersion();
      case kSecurity:
        return proto_->processSecurityMsg();
      case kQuerying:
        return proto_->processQueryMsg();
      case kAuthenticated:
        return proto_->processAuthMsg();
      case kInitialising:
        return proto_->processInitMsg();
      case kNormal:
        return proto_->processMsg();
      case kClosed:
        return false;
      default:
        plat::fatalAssertion(
            plat::AssertionFail("SConnection::processMsg: invalid state", __FILE__, __LINE__));
    }
  } catch (rdr::BlockException&) {
    return false;
  }
}

// After security

void SConnection::securityCompleted() {
  vlog.debug("Security completed - querying");
  state_ = kQuerying;
  if (scb && !scb->queryConnect(*this)) return;
  if (state_ != kQuerying) return;
  authSuccess();
}

void SConnection::queryAccepted() {
  if (state_ == kQuerying) authSuccess();
}

void SConnection::requery() {
  if (scb && !scb->queryConnect(*this)) return;
  if (state_ == kQuerying) authSuccess();
}

void SConnection::authSuccess() {
  state_ = kAuthenticated;
  vlog.status("Authentication successful");
  proto_->authenticated();
  if (scb) scb->authenticated(*this);
  startExtensions();
}

void SConnection::clientInit(bool shared) {
  if (scb) scb->clientInit(*this, shared);
  if (state_ == kClosed) return;
  notifyClientInit();
  state_ = kInitialising;
  if (extensionPhase() == 2) initDone();
}

void SConnection::initDone() {
  state_ = kNormal;
  proto_->writeServerInit();
  vlog.debug("Initialisation done");
}

// Client messages

void SConnection::setPixelFormat(const PixelFormat& pf) {
  Connection::setPixelFormat(pf);
  pfSettled = true;
  if (scb) scb->pixelFormatChanged(*this, clientPF);
}

void SConnection::framebufferUpdateRequest(const Rect& r, bool incremental, bool withdraw) {
  if (!pfSettled && !withdraw) {
    pfSettled = true;
    if (!clientPF.trueColour && scb) scb->needColourMap(*this);
  }
  if (scb) scb->framebufferUpdateRequest(*this, r, incremental, withdraw);
}

void SConnection::keyEvent(uint32_t keysym, bool down) {
  if (scb) scb->keyEvent(*this, keysym, down);
}

void SConnection::pointerEvent(const plat::Point& p, int buttonMask, bool flag) {
  if (scb) scb->pointerEvent(*this, p, buttonMask, flag);
}

void SConnection::setEncodings(int count, const int32_t* encodings, bool cursorFlag) {
  peerEncs.assign(encodings, encodings + count);
  bool hadLocalCursor = supportsLocalCursor;
  if (majorVersion <= 5) {
    supportsCopyRect = false;
    supportsDesktopResize = false;
  } else {
    supportsCopyRect = true;
    supportsDesktopResize = true;
  }
  supportsLocalCursor = cursorFlag;
  currentEncoding = losslessEncoding = cursorEncoding = 0;
  // From the last entry to the first, so the earliest entry wins.
  for (int i = count - 1; i >= 0; i--) {
    int e = encodings[i];
    switch (e) {
      case kEncodingCopyRect:
        supportsCopyRect = true;
        break;
      case kPseudoEncodingCursor:
        supportsLocalCursor = true;
        break;
      case kPseudoEncodingCursorWithAlpha:
        supportsLocalCursor = true;
        cursorEncoding = kPseudoEncodingCursorWithAlpha;
        break;
      case kPseudoEncodingCursorWithAlphaOld:
        if (majorVersion >= 4) {
          supportsLocalCursor = true;
          if (cursorEncoding == 0) cursorEncoding = kPseudoEncodingCursorWithAlphaOld;
        }
        break;
      case kPseudoEncodingDesktopSize:
        supportsDesktopResize = true;
        break;
      default:
        if (isEncodingRegistered(e)) {
          currentEncoding = e;
          if (isLosslessEncoding(e)) losslessEncoding = e;
        }
    }
  }
  if (majorVersion <= 5) {
    if (vlog.admits(30)) {
      // The viewer chooses the count (up to 65535): the log gets the first few.
      if (count > kLoggedEncodings)
        vlog.status("Encodings %s ... (%d in all)",
                    encodingListText(kLoggedEncodings, encodings).str(), count);
      else
        vlog.status("Encodings %s", encodingListText(count, encodings).str());
    }
    int preferred = scb ? scb->preferredEncoding(*this, count, encodings) : -1;
    if (preferred >= 0) {
      currentEncoding = preferred;
      vlog.status("Using server preferred encoding");
    }
    vlog.status("Current encoding %s", encodingName(currentEncoding).str());
  }
  if (supportsLocalCursor != hadLocalCursor && scb) scb->localCursorChanged(*this);
}

// Output backlog

int SConnection::unsentOutput() const {
  return io_ ? io_->getOutStream().unflushedBytes() : 0;
}

int SConnection::outputBound() const {
  int64_t frame = int64_t(viewRect.area()) * std::max(1, clientPF.bpp / 8);
  int64_t bound = std::max<int64_t>(frame * kBacklogFrames, kMinOutputBound);
  return int(std::min<int64_t>(bound, INT_MAX / 2));
}

bool SConnection::outputBacklogged() {
  if (state_ == kClosed) return true;
  if (unsentOutput() <= outputBound()) {
    backlogTimer.stop();
    return false;
  }
  // A negative stream time-out means none: the viewer is never given up on.
  if (!backlogTimer.isRunning() && streamTimeout() >= 0) backlogTimer.start(streamTimeout());
  return true;
}

bool SConnection::handleTimeout(plat::Timer* timer) {
  if (timer != &backlogTimer) return Connection::handleTimeout(timer);
  int unsent = unsentOutput();
  if (state_ == kClosed || unsent <= outputBound()) return false;
  // The server working as meant, not a fault: a notice.
  vlog.info(
      "Closing connection: the viewer took too little of its output for %d ms (%d bytes "
      "unsent, limit %d)",
      streamTimeout(), unsent, outputBound());
  outputAbandoned_ = true;
  close(ConnClose("The viewer stopped reading", "WriteTimeout", ConnClose::kCodeSilent));
  // The owner releases a closed connection when it next handles it.
  if (io_) io_->markReadable();
  return false;
}

// Close

void SConnection::close(const ConnClose& reason) {
  if (state_ == kClosed) return;
  recordClose(reason);
  if (proto_) proto_->closing();
  if (reason.code() & ConnClose::kTellPeer) {
    try {
      if (state_ == kCreated) {
        if ((reason.code() & ConnClose::kShowReason) && os_) {
          // A refusal before the handshake: a complete RFB 3.3 refusal.
          os_->writeBytes("RFB 003.003\n", 12);
          os_->writeU32(0);
          os_->writeString32(reason.message());
          os_->flush();
        }
      } else if (proto_) {
        proto_->writeFailure(reason);
      }
    } catch (plat::Exception&) {
      // The peer may be gone already; the connection closes regardless.
    }
  }
  state_ = kClosed;
}

// Connection transfer

void SConnection::serialize(rdr::OutStream& os) {
  Connection::serialize(os);
  os.writeU32(uint32_t(state_));
  os.writeU32(uint32_t(currentEncoding));
  os.writeU32(uint32_t(losslessEncoding));
  os.writeU8(proto_ ? 1 : 0);
  if (proto_) proto_->serialize(os);
}

void SConnection::unserialize(rdr::InStream& is) {
  Connection::unserialize(is);
  uint32_t state = is.readU32();
  if (state > kClosed) throw plat::Exception("Bad connection state in transferred connection");
  state_ = State(state);
  currentEncoding = int32_t(is.readU32());
  losslessEncoding = int32_t(is.readU32());
  if (is.readU8()) {
    chooseProto();
    proto_->unserialize(is);
  }
  updateKeepAlive();
}

}  // namespace rfb
