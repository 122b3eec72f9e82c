#include "rfb/SProtoV4Down.h"

#include <algorithm>

#include "kxauth/AuthDenied.h"
#include "kxauth/SSession.h"
#include "loc/Localize.h"
#include "plat/LogSrc.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "rfb/ConnClose.h"
#include "rfb/SConnection.h"
#include "rfb/SSecTypeFactoryMgr.h"
#include "rfb/protocolErrors.h"
#include "rfb/rfbMessages.h"
#include "rfb/secTypes.h"

namespace rfb {

namespace {

plat::LogSrc vlog("SProtoV4Down");

const int kTextsRegistered = registerMessages();

// The offer is a count byte and one byte per type.
constexpr size_t kMaxOfferedTypes = 255;
constexpr uint32_t kMaxOfferedType = 255;

constexpr uint32_t kSecTypeNone = 1;
constexpr uint32_t kSecTypeClassicPassword = 2;

}  // namespace

SProtoV4Down::SProtoV4Down(SConnection& conn_)
    : SProto(conn_),
      secTypeFactory(conn_.getSCallback() ? conn_.getSCallback()->securityTypeFactory() : nullptr) {
  (void)kTextsRegistered;
}

SProtoV4Down::~SProtoV4Down() = default;

bool SProtoV4Down::upTo37() const {
  return conn->majorVersion == 3 && conn->minorVersion <= 7;
}

const io::IoFlags& SProtoV4Down::ioProperties() {
  return conn->ioProperties();
}

io::Io* SProtoV4Down::io() {
  return conn->getIo();
}

// Security-type offer

void SProtoV4Down::start() {
  if (conn->versionAdjusted) {
    vlog.status(
        "Client asked for invalid protocol version %d.%d, assuming compatibility with %d.%d",
        conn->clientMajor, conn->clientMinor, conn->majorVersion, conn->minorVersion);
  }
  if (!secTypeFactory) throw ConnClose("Unsupported protocol version", "ConnFailed", 13);
  secTypes.clear();
  authInfo.clear();
  secTypeFactory->getSecTypes(secTypes, &authInfo, ioProperties());
  conn->collectSecurityTypes(secTypes);
  rdr::OutStream& os = conn->getOutStream();

  if (conn->majorVersion == 3 && conn->minorVersion == 3) {
    // The server chooses; None wins over the password type whatever the order.
    for (uint32_t t : {kSecTypeNone, kSecTypeClassicPassword}) {
      if (std::find(secTypes.begin(), secTypes.end(), t) != secTypes.end()) {
        os.writeU32(t);
        os.flush();
        chooseSecType(t);
        return;
      }
    }
    throw ConnClose(loc::translate("rfb_sprotov4down_no_3_3_sec_type"), "ConnFailed", 13);
  }

  if (!secTypes.empty()) {
    // Configuration input: refused, not asserted.
    if (secTypes.size() > kMaxOfferedTypes) {
      throw ConnClose(
          plat::ExceptionFmt("Too many security types configured (%zu)", secTypes.size()).message(),
          "ConnFailed", 13);
    }
    for (uint32_t t : secTypes) {
      if (t > kMaxOfferedType) {
        throw ConnClose(
            plat::ExceptionFmt("Security type %u cannot be offered to this viewer", t).message(),
            "ConnFailed", 13);
      }
    }
    secState = kListSent;
    os.writeU8(uint8_t(secTypes.size()));
    for (uint32_t t : secTypes)
      os.writeU8(uint8_t(t));
    os.flush();
    return;
  }

  if (ioProperties().count(plat::String("requiresPsk")) && conn->sentMajor > 4 &&
      conn->clientMajor <= 4)
    throw ConnClose(loc::translate("rfb_sprotov4down_psk_peerversion"), "ConnFailed", 13);
  throw ConnClose(loc::translate("rfb_sprotov4down_no_sec_types"), "ConnFailed", 13);
}

// Security phase

bool SProtoV4Down::processSecurityMsg() {
  if (!secStep) return false;
  if (!runStep(step(secStep))) return false;
  conn->getInStream().setCheckpoint();
  return true;
}

bool SProtoV4Down::readSecType() {
  rdr::InStream& in = conn->getInStream();
  if (in.nUnread() == 0 && !in.check(false, 1)) return false;
  vlog.debug("processing security type message");
  uint32_t type = in.readU8();
  if (std::find(secTypes.begin(), secTypes.end(), type) == secTypes.end())
    throwProtocolError("Requested security type %d not offered", int(type));
  secTypes.clear();
  chooseSecType(type);
  return true;
}

void SProtoV4Down::chooseSecType(uint32_t type) {
  secType.reset();
  secType.reset(secTypeFactory->create(type, this));
  if (!secType) throwProtocolError("Security type %u could not be created", type);
  vlog.status("Client requests security type %s(%d)", secTypeName(type).str(), int(type));
  inAtChoice = conn->getInStream().pos();
  if (conn->getSCallback()) conn->getSCallback()->securityTypeChosen(*conn);
  secStep = &SProtoV4Down::processSecurityStep;
}

bool SProtoV4Down::processSecurityStep() {
  vlog.debug("processing security message");
  if (!secType->processMsg()) return false;
  kxauth::SSession* s = conn->getSession();
  if (!s || !s->grantsAccess())
    throw kxauth::AuthDenied(loc::translate("kxauth_error_access_denied"));
  secStep = nullptr;
  conn->securityCompleted();
  return true;
}

void SProtoV4Down::securityDone() {
  secState = kSecDone;
}

// Querying

bool SProtoV4Down::processQueryMsg() {
  rdr::InStream& in = conn->getInStream();
  // Viewers up to 3.7 may send ClientInit before the security result; that
  // byte is left for the ClientInit reader.
  int tolerated = upTo37() ? 1 : 0;
  if (in.nUnread() <= tolerated && !in.check(false, tolerated + 1)) return false;
  if (in.nUnread() > tolerated) throw plat::ProtocolError("Bogus data from client while querying");
  return false;
}

// Authenticated

void SProtoV4Down::authenticated() {
  createWriter();
  if (upTo37()) {
    conn->suspendMsgs(false);
    // These versions send no security result for None.
    if (secType && secType->number() == kSecTypeNone) return;
  }
  rdr::OutStream& os = conn->getOutStream();
  os.writeU32(0);
  os.flush();
}

// Failure report

void SProtoV4Down::writeFailure(const ConnClose& reason) {
  const int code = reason.code();
  if (!(code & ConnClose::kTellPeer) || (code & ConnClose::kPeerFlag2)) return;
  SConnection::State state = conn->getState();
  if (state != SConnection::kSecurity && state != SConnection::kQuerying) return;
  // Offered but none chosen, or chosen and the viewer not answered yet
  // (it reads the type's own messages): nothing fits on the wire.
  if (secState == kListSent &&
      (!secType || (conn->getInStream().pos() == inAtChoice && conn->getInStream().nUnread() == 0)))
    return;
  // Once the viewer has answered, the refusal is a failed SecurityResult.
  const bool chosen = secState == kSecDone || secState == kListSent;
  rdr::OutStream& os = conn->getOutStream();
  if (chosen)
    os.writeU32(1);
  else if (conn->majorVersion == 3 && conn->minorVersion == 3)
    os.writeU32(0);
  else
    os.writeU8(0);
  if (!chosen || conn->majorVersion > 3 || conn->minorVersion >= 8) {
    const char* text = (code & ConnClose::kShowReason) ? reason.peerText()
                                                       : loc::translate("kxauth_error_auth_error");
    conn->writeWireString32(os, text);
  }
  os.flush();
}

// kxauth::SConn, inert for these generations

int SProtoV4Down::intAttribute(int) {
  return -1;
}

void SProtoV4Down::authClose(const ConnClose&) {
  throw plat::Exception("authClose not implemented");
}

void SProtoV4Down::authCloseEx(const plat::Exception&) {
  throw plat::Exception("authCloseEx not implemented");
}

rdr::OutStream* SProtoV4Down::startMsg(int) {
  return nullptr;
}

void SProtoV4Down::endMsg(bool) {}

void SProtoV4Down::setSession(kxauth::SSession*) {}

void SProtoV4Down::suspendMsgs(bool suspend) {
  conn->suspendMsgs(suspend);
}

// Connection transfer

void SProtoV4Down::serialize(rdr::OutStream& os) {
  PLAT_ASSERT(secState == kSecDone);
  os.writeU8(secType ? 1 : 0);
  if (secType) {
    os.writeU32(secType->number());
    secType->serialize(os);
  }
}

void SProtoV4Down::unserialize(rdr::InStream& is) {
  secState = kSecDone;
  if (is.readU8()) {
    secStep = nullptr;
    uint32_t type = is.readU32();
    secType.reset();
    if (secTypeFactory) secType.reset(secTypeFactory->create(type, this));
    if (!secType) throw plat::Exception("SSecType could not be unserialized");
    secType->unserialize(is);
    vlog.status("Using security type %s(%d)", secTypeName(type).str(), int(type));
  }
  SConnection::State state = conn->getState();
  if (state >= SConnection::kAuthenticated && state <= SConnection::kNormal) createWriter();
}

}  // namespace rfb
