#include "rfb/SProtoV5Up.h"

#include <algorithm>

#include "crypto/RandomStream.h"
#include "kxauth/AuthDenied.h"
#include "kxauth/AuthError.h"
#include "kxauth/SAuthProtoFactory.h"
#include "kxauth/SSession.h"
#include "kxauth/kxauthMessages.h"
#include "loc/Localize.h"
#include "plat/LogSrc.h"
#include "rdr/Exception.h"
#include "rdr/MemOutStream.h"
#include "rfb/CipherCore.h"
#include "rfb/PskHint.h"
#include "rfb/NoMatchingCipherSuites.h"
#include "rfb/SCipherFactoryMgr.h"
#include "rfb/SConnection.h"
#include "rfb/SecVerifier.h"
#include "rfb/SMsgWriterV4.h"
#include "rfb/cipherSuites.h"
#include "rfb/rfbMessages.h"

namespace rfb {

namespace {

plat::LogSrc vlog("SProtoV5Up");

const int kTextsRegistered = registerMessages() + kxauth::registerMessages();

constexpr int kRandomBytes = 32;

}  // namespace

SProtoV5Up::SProtoV5Up(SConnection& conn_, SMsgWriter* w)
    : SProto(conn_),
      writer_(w),
      cipherFactory(nullptr),
      framed(&conn_.getInStream()),
      startStep(step(&SProtoV5Up::frameStart)),
      endStep(step(&SProtoV5Up::endMessage)) {
  (void)kTextsRegistered;
  SConnCallback* cb = conn_.getSCallback();
  if (cb) cipherFactory = cb->cipherFactory(conn_);
  // The viewer chose this generation; a server that has no cipher suites
  // refuses it instead of stopping.
  if (!cipherFactory) throw ConnClose("Unsupported protocol version", "ConnFailed", 13);
  if (conn_.minorVersion != 0) throw plat::ProtocolError("bad protocol version");
  if (kxauth::SAuthProtoFactory* factory = cb->authProtoFactory(conn_))
    authProto.reset(factory->create(this));
  is = &framed;
  step_ = startStep;
}

SProtoV5Up::~SProtoV5Up() {
  authProto.reset();
  cipher.reset();
  writer_.reset();
}

// Step machine

bool SProtoV5Up::storeStep(Step s) {
  step_ = s;
  return true;
}

bool SProtoV5Up::isIdle() {
  return step_ == startStep;
}

bool SProtoV5Up::runSteps() {
  for (;;) {
    if (!step_) step_ = endStep;
    if (!runStep(step_)) return false;
    framed.setCheckpoint();
    if (step_ == startStep) return true;
  }
}

bool SProtoV5Up::processMsg() {
  if (!runSteps()) return false;
  if (secState == AuthCompleted) {
    secState = PostAuth;
    conn->securityCompleted();
  }
  return true;
}

bool SProtoV5Up::frameStart() {
  if (!framed.startMsg(false)) return false;
  step_ = step(&SProtoV5Up::readMsgType);
  return true;
}

bool SProtoV5Up::endMessage() {
  msgType = -1;
  // Whatever the reader left of the message is dropped.
  if (framed.isInMsg()) {
    framed.skipMsg();
    framed.endMsg();
  }
  step_ = startStep;
  return true;
}

bool SProtoV5Up::refuseWhileVerifying() {
  throw plat::ProtocolError("message received while the peer is being verified");
}

bool SProtoV5Up::refuseAfterTransfer() {
  throw plat::ProtocolError("connection transferred in the middle of a message");
}

// Dispatch

bool SProtoV5Up::readMsgType() {
  msgType = is->readU16();
  if (cipher && cipher->cipherCore.changePending) {
    if (msgType != 22) invalidMessageType(secState, "/SecDigest");
    step_ = step(&SProtoV5Up::readKeyConfirmation);
    return true;
  }
  switch (msgType) {
    case 19:
      setStep(&Proto::readClose);
      return true;
    case 20:
      setStep(&Proto::readSync);
      return true;
    case 22:
      if (secState > SecExchange && cipher) {
        step_ = step(&SProtoV5Up::readRekey);
        return true;
      }
      break;
  }
  switch (secState) {
    case SecInit:
      if (msgType == 21) {
        step_ = step(&SProtoV5Up::readCipherSuites);
        return true;
      }
      break;
    case SecExchange:
      if (msgType == 23 && cipher) {
        step_ = step(&SProtoV5Up::readExchange);
        return true;
      }
      break;
    case AuthProto:
      if (!authProto) break;
      step_ = step(&SProtoV5Up::readAuthMsg);
      return true;
    case PostAuth:
      return readInitMsg();
  }
  invalidMessageType(secState, "");
}

bool SProtoV5Up::readInitMsg() {
  switch (msgType) {
    case 17:
      setStep(&Proto::readEnableExtension);
      return true;
    case 18:
      setStep(&Proto::readExtensionMessage);
      return true;
  }
  switch (conn->getState()) {
    case SConnection::kQuerying:
      // The desktop's owner has not accepted the viewer yet: no input.
      invalidMessageType(secState, "/Query");
    case SConnection::kInitialising:
      invalidMessageType(secState, "/InitExts");
    case SConnection::kAuthenticated:
      if (msgType == 16) {
        setStep(step(&SProto::readInitData));
        return true;
      }
      invalidMessageType(secState, "/Init");
    default:
      break;
  }
  if (readExtraMsg()) return true;
  if (readClassicMsg(msgType)) return true;
  invalidMessageType(secState, "");
}

bool SProtoV5Up::readExtraMsg() {
  return false;
}

// Cipher-suite negotiation

// The offer is read piece by piece, each piece its own step, so input that
// trickles in costs each piece once.
bool SProtoV5Up::readCipherSuites() {
  clientRandom.setSecure(true);
  clientRandom.assign(nullptr, kRandomBytes);
  is->readFixed(reinterpret_cast<char*>(clientRandom.data()), kRandomBytes);
  offered.clear();
  offeredLeft = is->readU16();
  step_ = step(&SProtoV5Up::readOfferedSuite);
  return true;
}

bool SProtoV5Up::readOfferedSuite() {
  if (offeredLeft == 0) {
    step_ = step(&SProtoV5Up::readOfferOrder);
    return true;
  }
  offered.push_back(is->readU16());
  offeredLeft--;
  return true;
}

bool SProtoV5Up::readOfferOrder() {
  viewerOrder = is->readU8() != 0;
  hints.clear();
  step_ = step(&SProtoV5Up::readPskHints);
  return true;
}

bool SProtoV5Up::readPskHints() {
  hints.read(*is);
  chooseCipherSuite();
  return true;
}

void SProtoV5Up::chooseCipherSuite() {
  if (offered.empty()) throw plat::ProtocolError("no cipher suites offered");

  rfb::SecNums serverList;
  cipherFactory->suitesFor(serverList, hints, *conn);
  for (uint32_t s : offered)
    vlog.debug("Client supports cipher suite %s [0x%04x]", cipherSuiteName(s).str(), unsigned(s));

  const rfb::SecNums& preferred = viewerOrder ? offered : serverList;
  const rfb::SecNums& other = viewerOrder ? serverList : offered;
  auto chosen = std::find_if(preferred.begin(), preferred.end(),
                             [&](uint32_t s) { return other.contains(s); });
  if (chosen == preferred.end()) throw NoMatchingCipherSuites();
  const uint32_t suite = *chosen;
  vlog.status("Choosing cipher suite %s [0x%04x] (algorithms: %s)", cipherSuiteName(suite).str(),
              unsigned(suite), cipherSuiteAlgorithms(suite).str());

  plat::MBuf<uint8_t> serverRandom(kRandomBytes);
  {
    crypto::RandomStream random;
    random.readFixed(reinterpret_cast<char*>(serverRandom.data()), kRandomBytes);
  }
  rdr::OutStream* os = writer_->startMsg(21);
  os->writeBytes(serverRandom.data(), kRandomBytes);
  os->writeU16(uint16_t(suite));
  writer_->endMsg(false);

  secState = SecExchange;
  cipher.reset();
  cipher = cipherFactory->create(suite, *conn);
  if (!cipher)
    throw plat::ExceptionFmt("Cipher suite %s could not be created", cipherSuiteName(suite).str());

  plat::MBuf<uint8_t> transcript =
      writeNegotiationTranscript(conn->majorVersion, conn->minorVersion, offered, viewerOrder,
                                 hints, conn->sentMajor, conn->sentMinor, suite);
  cipher->startExchange(std::span<const uint8_t>(clientRandom.data(), kRandomBytes),
                        std::span<const uint8_t>(serverRandom.data(), kRandomBytes), hints,
                        std::span<const uint8_t>(transcript.data(), size_t(transcript.length())));
  clientRandom.clear();
  // Messages the cipher wrote while starting leave with the answer.
  writer_->getOutStream()->flush();
  setStep(nullptr);
}

bool SProtoV5Up::readExchange() {
  if (!cipher->processSecExchange()) return false;
  setStep(nullptr);
  return true;
}

void SProtoV5Up::securityDone() {
  PLAT_ASSERT(secState == SecExchange);
  secState = SecSetKeys;
}

// Key confirmation and renewal

bool SProtoV5Up::readKeyConfirmation() {
  cipher->cipherCore.checkDigest(*is, cipher->peerKey());
  switch (secState) {
    case SecSetKeys:
      if (SecVerifier* verifier = cipher->verifier()) {
        // The digest is consumed; reading stays off until verified().
        framed.setCheckpoint();
        conn->suspendMsgs(true);
        step_ = step(&SProtoV5Up::refuseWhileVerifying);
        verifier->verify(*conn, this);
        return false;
      }
      startAuth();
      return true;
    // A digest can also confirm a mere level change the viewer slipped in:
    // the renewal starts, and counts as done, only once no key exchange is
    // running.
    case AuthWaitingKeyExDone:
      if (!cipher->cipherCore.inKeyNegotiation()) {
        secState = AuthSetKeys;
        cipher->cipherCore.initiateRenegotiation();
      }
      break;
    case AuthSetKeys:
      if (!cipher->cipherCore.inKeyNegotiation()) secState = AuthCompleted;
      break;
  }
  setStep(nullptr);
  return true;
}

bool SProtoV5Up::readRekey() {
  cipher->cipherCore.processKeyMsg(*is);
  if (cipher->cipherCore.changePending) {
    step_ = step(&SProtoV5Up::rekeyDone);
    return true;
  }
  setStep(nullptr);
  return true;
}

bool SProtoV5Up::rekeyDone() {
  // The message is consumed under the old keys before the switch.
  endMessage();
  cipher->changeIncomingKeys();
  return true;
}

// Authentication

void SProtoV5Up::verified() {
  try {
    startAuth();
  } catch (plat::Exception& e) {
    if (conn->closeOnException(e)) throw;
  }
  conn->suspendMsgs(false);
}

void SProtoV5Up::startAuth() {
  secState = AuthProto;
  setStep(nullptr);
  if (SConnCallback* cb = conn->getSCallback()) cb->securityTypeChosen(*conn);
  if (!authProto) {
    throw ConnClose(loc::translate("kxauth_no_auth_methods_initial"), "NoAuthMethods",
                    ConnClose::kCodeRefusal);
  }
  authProto->start();
}

bool SProtoV5Up::readAuthMsg() {
  if (!authProto->processMsg(msgType)) return false;
  setStep(nullptr);
  return true;
}

void SProtoV5Up::authenticated(kxauth::SSession* session) {
  std::unique_ptr<kxauth::SSession> owned(session);
  if (!owned || !owned->grantsAccess())
    throw kxauth::AuthDenied(loc::translate("kxauth_error_access_denied"));
  conn->setSession(owned.release());
  SConnCallback* cb = conn->getSCallback();
  if (cb && cipher && cb->rekeyAfterAuth(*conn)) {
    if (!cipher->cipherCore.inKeyNegotiation()) {
      secState = AuthSetKeys;
      cipher->cipherCore.initiateRenegotiation();
    } else {
      secState = AuthWaitingKeyExDone;
    }
    return;
  }
  if (isIdle()) {
    secState = PostAuth;
    conn->securityCompleted();
  } else {
    secState = AuthCompleted;
  }
}

void SProtoV5Up::authenticated() {
  vlog.status("Offering empty auth list (auth completed)");
  rdr::OutStream* os = startMsg(6);
  os->writeU8(0);
  os->writeU16(0);
  endMsg(true);
  if (cipher) cipher->authenticationComplete();
}

// kxauth::SAuthProtoCallback

rdr::OutStream* SProtoV5Up::startMsg(int type) {
  return writer_->startMsg(type);
}

void SProtoV5Up::endMsg(bool flush) {
  writer_->endMsg(flush);
}

std::span<const uint8_t> SProtoV5Up::channelData() {
  if (!cipher) return {};
  return cipher->bindingData();
}

const io::IoFlags& SProtoV5Up::connProperties() {
  return conn->ioProperties();
}

io::Io* SProtoV5Up::io() {
  return conn->getIo();
}

void SProtoV5Up::suspendMsgs(bool suspend) {
  conn->suspendMsgs(suspend);
}

void SProtoV5Up::close(const ConnClose& reason) {
  conn->close(reason);
}

bool SProtoV5Up::closeOnException(const plat::Exception& e) {
  return conn->closeOnException(e);
}

// Failure report

void SProtoV5Up::writeFailure(const ConnClose& reason) {
  if (!(reason.code() & ConnClose::kTellPeer)) return;
  const SConnection::State state = conn->getState();
  const bool afterSecurity = state >= SConnection::kAuthenticated && state <= SConnection::kNormal;
  if (afterSecurity || (reason.code() & ConnClose::kShowReason)) {
    writer_->writeClose(reason);
    return;
  }
  writer_->writeClose(kxauth::AuthError(loc::translate("kxauth_error_auth_error")));
}

// Streams

void SProtoV5Up::inStreamChanged() {
  framed.setUnderlying(&conn->getInStream());
  is = &framed;
}

void SProtoV5Up::outStreamChanged() {
  if (auto* w = dynamic_cast<SMsgWriterV4*>(writer_.get())) w->setUnderlying(&conn->getOutStream());
}

// Connection transfer

void SProtoV5Up::serialize(rdr::OutStream& os) {
  os.writeU8(isIdle() ? 0 : 1);
  os.writeU32(uint32_t(secState));
  os.writeU8(cipher ? 1 : 0);
  if (cipher) {
    os.writeU32(cipher->number());
    cipher->serialize(os);
  }
}

void SProtoV5Up::unserialize(rdr::InStream& in) {
  // A connection is moved between messages only; input for a message that
  // began elsewhere cannot be read here.
  if (in.readU8()) step_ = step(&SProtoV5Up::refuseAfterTransfer);
  const uint32_t state = in.readU32();
  if (state > PostAuth) throw plat::Exception("Bad security state in transferred connection");
  secState = int(state);
  if (in.readU8()) {
    const uint32_t suite = in.readU32();
    cipher.reset();
    cipher = cipherFactory->create(suite, *conn);
    if (!cipher) throw plat::Exception("SCipher could not be unserialized");
    cipher->unserialize(in);
  }
  if (cipher)
    vlog.status("Using cipher suite %s [0x%04x]", cipher->name().str(), unsigned(cipher->number()));
  else
    vlog.status("Using cipher suite %s [0x%04x]", "<none>", 0u);
}

}  // namespace rfb
