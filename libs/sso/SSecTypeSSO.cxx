/*
 * Carries the single sign-on exchange over the channel set up by the RA2 base, as a chain of
 * states that authenticate runs until state_ is null. After the version and the package names,
 * offerPackage and openPackage pick and announce a package, and readTokenLength and processToken
 * alternate until the acceptor yields a session. A failure or a viewer giving up returns to
 * offerPackage; a refusal or an exhausted list leads to requestUserPasswd. The password path ends
 * in awaitVerdict, where the verifier's answer is taken.
 */
#include "sso/SSecTypeSSO.h"

#include <cstring>
#include <vector>

#include "kxauth/AuthError.h"
#include "kxauth/AuthFailure.h"
#include "kxauth/SConn.h"
#include "kxauth/SSessionWithPerms.h"
#include "kxauth/UserPasswdVerifier.h"
#include "kxauth/kxauthMessages.h"
#include "loc/Localize.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/ScopeExit.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "rfb/ConnClose.h"
#include "rfb/SConnection.h"
#include "rfb/SProto.h"
#include "rfb/SSecTypeFactoryMgr.h"
#include "rfb/secTypes.h"
#include "rfbsec/SSecTypeUserPasswd.h"
#include "sso/Acceptor.h"
#include "sso/ssoMessages.h"

namespace sso {

namespace {

plat::LogSrc vlog("SSecTypeSSO");

const int kTextsRegistered = (kxauth::registerMessages(), registerMessages());

// Overwrites the text before the string is replaced, since releasing the memory alone would leave
// the characters in it. A null string is accepted.
void wipe(plat::String& s) {
  if (s.buf()) plat::secureZero(s.buf(), std::strlen(s.buf()));
  s = plat::String();
}

}  // namespace

SSecTypeSSO::SSecTypeSSO(uint32_t number, rfb::SProto* owner, AcceptorFactory* acceptors,
                         kxauth::UserPasswdVerifier* verifier,
                         crypto::RsaPrivateKeyGetter* keySource)
    : SSecTypeRA2Base(number, owner, keySource, nullptr),
      state_(&SSecTypeSSO::start),
      acceptors_(acceptors),
      verifier_(verifier) {
  (void)kTextsRegistered;
}

SSecTypeSSO::~SSecTypeSSO() {
  // A check under way is cancelled: its answer reaches nobody.
  verify_.drop();
  step_.drop();
  open_.drop();
  acceptor_.reset();
  token_.reset();
}

// The owner is held as an rfb::SProto, but acceptors and the verifier need the kxauth::SConn side
// of the same object, hence the dynamic cast.
kxauth::SConn& SSecTypeSSO::sconn() {
  auto* c = dynamic_cast<kxauth::SConn*>(owner);
  PLAT_ASSERT(c);
  return *c;
}

// Returns false while the exchange waits for input, an acceptor or the verifier, with state_
// naming the method to call again, and true once state_ is null.
bool SSecTypeSSO::authenticate() {
  while (state_) {
    State s = state_;
    try {
      if (!(this->*s)()) return false;
    } catch (rdr::BlockException&) {
      return false;
    }
    // Each state's input is closed off here, so a state that blocks is repeated from its own first
    // byte; states therefore read before they change members.
    connection().getInStream().setCheckpoint();
  }
  return true;
}

bool SSecTypeSSO::start() {
  vlog.debug("RA2 setup complete");
  rdr::OutStream& os = connection().getOutStream();
  os.writeU8(kVersion);
  os.flush();
  state_ = &SSecTypeSSO::readVersion;
  return true;
}

bool SSecTypeSSO::readVersion() {
  const int v = connection().getInStream().readU8();
  vlog.debug("SSO client chose version %d, my version %d", v, kVersion);
  if (v != kVersion) throw plat::ExceptionFmt("Unsupported SSO version %d", v);
  state_ = &SSecTypeSSO::readPackages;
  return true;
}

bool SSecTypeSSO::readPackages() {
  const uint32_t n = connection().getInStream().readU32();
  // One unsigned comparison checks both ends of the range: 0 wraps to 4294967295 and is rejected,
  // 1023 gives 1022 and passes, and 1024 gives 1023 and is rejected.
  if (n - 1 > kMaxPackages - 1) {
    plat::ProtocolError e(nullptr);
    e.appendf("Bad number of SSO packages %u", n);
    throw e;
  }
  packagesToRead_ = n;
  serverPackages_ = acceptors_->packages();
  commonPackages_.clear();
  vlog.debug("SSO client supports %u packages, server supports %zu", n, serverPackages_.size());
  state_ = &SSecTypeSSO::readPackageName;
  return true;
}

bool SSecTypeSSO::readPackageName() {
  plat::String name = connection().readString(connection().getInStream());
  const char* text = name.isNull() ? "" : name.get();
  vlog.debug("SSO client package \"%s\"", text);
  for (const plat::String& mine : serverPackages_)
    if (!mine.isNull() && std::strcmp(mine.get(), text) == 0) commonPackages_.add(text);
  if (--packagesToRead_ == 0) state_ = &SSecTypeSSO::offerPackage;
  return true;
}

bool SSecTypeSSO::offerPackage() {
  while (!commonPackages_.empty()) {
    plat::String name = std::move(commonPackages_.front());
    commonPackages_.erase(commonPackages_.begin());
    const char* text = name.isNull() ? "" : name.get();
    vlog.debug("SSO trying: %s", text);
    // The previous package's acceptor goes first, so that a failed creation leaves acceptor_ null
    // and not pointing at the old one.
    acceptor_.reset();
    try {
      acceptor_ = acceptors_->createAcceptor(&sconn(), text);
    } catch (plat::Exception& e) {
      vlog.status("SSO retrying: %s", e.message());
      continue;
    }
    package_ = std::move(name);
    open_.start(*acceptor_, [this](bool suspend) { connection().suspendMsgs(suspend); });
    state_ = &SSecTypeSSO::openPackage;
    return true;
  }
  state_ = &SSecTypeSSO::requestUserPasswd;
  return true;
}

bool SSecTypeSSO::openPackage() {
  try {
    // False keeps this state, and nothing is written until the acceptor is ready, so a failure
    // here lets the next package be tried without the viewer seeing this one.
    if (!open_.take()) return false;
  } catch (plat::Exception& e) {
    vlog.status("SSO retrying: %s", e.message());
    acceptor_.reset();
    state_ = &SSecTypeSSO::offerPackage;
    return true;
  }
  const char* text = package_.isNull() ? "" : package_.get();
  rdr::OutStream& os = connection().getOutStream();
  connection().writeWireString8(os, text);
  plat::String principal = acceptor_->principal();
  vlog.debug("SSO principal: %s", principal.isNull() ? "<null>" : principal.get());
  if (principal.isNull()) {
    os.writeU8(1);
  } else {
    os.writeU8(0);
    connection().writeWireString8(os, principal.get());
  }
  os.flush();
  state_ = &SSecTypeSSO::readTokenLength;
  return true;
}

bool SSecTypeSSO::readTokenLength() {
  const uint16_t length = connection().getInStream().readU16();
  vlog.debug("SSO process token");
  if (length == kGiveUp) {
    vlog.debug("SSO authentication failed");
    state_ = &SSecTypeSSO::offerPackage;
    return true;
  }
  // At most 65534 bytes: the reader holds no more than the viewer named.
  tokenLength_ = length;
  // The length was read in a state of its own, so a token that blocks halfway is resumed in
  // processToken without reading the length again.
  token_.init(connection().getInStream(), length);
  state_ = &SSecTypeSSO::processToken;
  return true;
}

bool SSecTypeSSO::processToken() {
  // Entered again while the acceptor works, this state skips the token, which the step has already
  // been given, and only asks for the answer.
  if (step_.idle()) {
    const uint8_t* bytes = nullptr;
    if (tokenLength_ > 0) bytes = static_cast<const uint8_t*>(token_.getData(true));
    vlog.debug("SSO %d-byte token complete", int(tokenLength_));
    plat::ScopeExit release([&] { token_.reset(); });
    step_.start(*acceptor_, tokenLength_, bytes, vlog,
                [this](bool suspend) { connection().suspendMsgs(suspend); });
  }
  std::vector<uint8_t> reply;
  plat::ScopeExit release([&] {
    if (!reply.empty()) plat::secureZero(reply.data(), reply.size());
  });
  std::unique_ptr<kxauth::SSessionWithPerms> session;
  // Only the acceptor's failures are caught: one of writing closes the
  // connection.
  try {
    if (!step_.take(session, reply)) return false;
  } catch (plat::Exception& e) {
    const bool refused = isRefusal(e);
    char full[plat::Exception::kMessageSize];
    plat::Exception::formatFull(full, e);
    vlog.status("SSO %s: %s", refused ? "failed" : "retrying", full);
    // Goes out with the next state's output.
    connection().getOutStream().writeU16(kGiveUp);
    // A refusal skips the remaining packages and goes to the password, whatever
    // StopSsoIfAuthPackageFails says, as that parameter is not consulted here. Other failures try
    // the next package.
    state_ = refused ? &SSecTypeSSO::requestUserPasswd : &SSecTypeSSO::offerPackage;
    return true;
  }
  rdr::OutStream& os = connection().getOutStream();
  // An empty reply is left out, because the viewer would take a length of 0 for acceptance.
  if (!reply.empty()) {
    vlog.debug("SSO send %zu-byte reply", reply.size());
    os.writeU16(uint16_t(reply.size()));
    os.writeBytes(reply.data(), int(reply.size()));
    os.flush();
  }
  // Neither a session nor a failure means the mechanism wants another token.
  if (!session) {
    state_ = &SSecTypeSSO::readTokenLength;
    return true;
  }
  // release passes ownership on, and the session is in place before the viewer is told of its
  // acceptance.
  setSession(session.release());
  acceptor_.reset();
  os.writeU16(0);
  os.flush();
  state_ = nullptr;
  return true;
}

bool SSecTypeSSO::requestUserPasswd() {
  vlog.status("Requesting username & password");
  acceptor_.reset();
  rdr::OutStream& os = connection().getOutStream();
  // A package name of length 0 tells the viewer that no package is left and that a user name and
  // password are expected.
  os.writeU8(0);
  os.flush();
  state_ = &SSecTypeSSO::readUserPasswd;
  return true;
}

bool SSecTypeSSO::readUserPasswd() {
  rdr::InStream& is = connection().getInStream();
  // Both strings are read before any member changes, so a block on the second can repeat the whole
  // state.
  plat::String wireUser = is.readShortString();
  plat::String wirePassword = is.readShortString();
  plat::String user(connection().stringFromWire(wireUser.get()));
  plat::String password(connection().stringFromWire(wirePassword.get()));
  wipe(wireUser);
  wipe(wirePassword);
  plat::ScopeExit forget([&] {
    wipe(user);
    wipe(password);
  });
  const char* u = user.isNull() ? "" : user.get();
  // awaitVerdict needs the name after this function's copy has been wiped; the password is not
  // kept in a member here.
  user_ = plat::String(u);
  state_ = &SSecTypeSSO::awaitVerdict;
  // Captures only this and no local, because reading is resumed after this function has returned.
  auto suspend = [this](bool s) { connection().suspendMsgs(s); };
  // Without a verifier a ready-made failure is stored, so awaitVerdict handles this case in the
  // same way as a real refusal.
  if (!verifier_)
    verify_.fail(std::make_exception_ptr(kxauth::AuthFailure("Single sign-on failed")), suspend);
  else
    verify_.start(*verifier_, sconn(), u, password.isNull() ? "" : password.get(), suspend);
  return true;
}

bool SSecTypeSSO::awaitVerdict() {
  // The base holds a refusal until its closing steps have run.
  plat::ScopeExit end([this] { state_ = nullptr; });
  if (!rfbsec::takePasswordVerdict(verify_, user_.isNull() ? "" : user_.get(), vlog,
                                   [this](kxauth::SSession* s) {
                                     setSession(s);
                                     return session() != nullptr;
                                   })) {
    // No answer yet: the state must survive for the next call. Any other way out, an exception
    // included, sets state_ to null and ends the exchange.
    end.dismiss();
    return false;
  }
  return true;
}

void SSecTypeSSO::serialize(rdr::OutStream& os) {
  PLAT_ASSERT(!state_);
  SSecTypeRA2Base::serialize(os);
}

void SSecTypeSSO::unserialize(rdr::InStream& is) {
  // The exchange was finished before serialize, so the restored object must not start it again;
  // with a null state authenticate returns true at once.
  state_ = nullptr;
  SSecTypeRA2Base::unserialize(is);
}

SSecTypeSSOFactory::SSecTypeSSOFactory(rfb::SSecTypeFactoryMgr* mgr_, AcceptorFactory* acceptors,
                                       kxauth::UserPasswdVerifier* verifier,
                                       crypto::RsaPrivateKeyGetter* keySource)
    : SSecTypeFactory(mgr_), acceptors_(acceptors), verifier_(verifier), keySource_(keySource) {
  // Without a manager nothing is registered, but create still works for direct use.
  if (!mgr) return;
  // A half-registered factory must not stay behind.
  plat::ScopeExit unregister([this] { mgr->removeFactory(this); });
  // Each family's list ends with a 0 entry, and every number in it is registered to this one
  // factory, which create then receives back as number.
  for (const char* family : {"SSO", "SSOne"})
    for (const uint32_t* n = rfb::secTypeFamily(family); n && *n; n++)
      mgr->registerFactory(int32_t(*n), this);
  unregister.dismiss();
}

rfb::SSecType* SSecTypeSSOFactory::create(uint32_t number, rfb::SProto* owner) {
  return new SSecTypeSSO(number, owner, acceptors_, verifier_, keySource_);
}

}  // namespace sso
