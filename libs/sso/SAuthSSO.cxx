/*
 * Runs the package negotiation and token loop as a state machine: processMsg calls the method that
 * state_ points to. The names both sides know collect in packages_; tryNextPackage takes them from
 * the front, and openPackage sends the offer once the acceptor is ready. processToken then feeds
 * tokens to the acceptor until a session comes out, the acceptor fails or the viewer gives up, and
 * the last two lead back to tryNextPackage. finish sets state_ to null and hands over the session,
 * after which processMsg must not be called again.
 */
#include "sso/SAuthSSO.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kxauth/AuthRequest.h"
#include "kxauth/SConn.h"
#include "kxauth/SSessionWithPerms.h"
#include "kxauth/kxauthMessages.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/ScopeExit.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "sso/Acceptor.h"
#include "sso/ssoMessages.h"

namespace sso {

namespace {

plat::LogSrc vlog("SAuthSSO");

const int kTextsRegistered = (kxauth::registerMessages(), registerMessages());

constexpr int kMsgMethodData = 24;

// Binding the reference constructs the function's static parameter at start-up rather than at the
// first refusal.
[[maybe_unused]] plat::BoolParameter& gStopParam = stopSsoIfAuthPackageFailsParam();

// Texts go out as stored, cut at 255 bytes.
void writeText8(rdr::OutStream& os, const char* text) {
  const size_t n = std::min<size_t>(std::strlen(text), 255);
  os.writeU8(uint8_t(n));
  os.writeBytes(text, int(n));
}

}  // namespace

plat::BoolParameter& stopSsoIfAuthPackageFailsParam() {
  static plat::BoolParameter p(
      "StopSsoIfAuthPackageFails",
      "If authentication fails using one SSPI package then stop authenticating", true, true);
  return p;
}

SAuthSSO::SAuthSSO(kxauth::SConn* conn_, AcceptorFactory* acceptors)
    : SAuth(kxauth::kAuthSingleSignOn, conn_),
      acceptors_(acceptors),
      state_(&SAuthSSO::readPackages) {
  (void)kTextsRegistered;
}

SAuthSSO::~SAuthSSO() {
  // step_ and open_ were started on *acceptor_, so both are dropped before the acceptor is
  // destroyed.
  step_.drop();
  open_.drop();
  acceptor_.reset();
  token_.reset();
}

bool SAuthSSO::processMsg() {
  PLAT_ASSERT(state_);
  // The package names of one message are read one per step, so that a
  // long list never has to sit whole in the input buffer.
  do {
    State s = state_;
    try {
      if (!(this->*s)()) return false;
    } catch (rdr::BlockException&) {
      return false;
    }
    // Marks the input read so far as done, so that a later block repeats only the current state
    // and not the names already taken.
    in->setCheckpoint();
    // A package whose acceptor is being readied waits in the same call.
  } while (state_ == &SAuthSSO::readPackageName || state_ == &SAuthSSO::awaitOpen);
  return true;
}

void SAuthSSO::sendU16(uint16_t value, bool flush) {
  rdr::OutStream* os = conn->startMsg(kMsgMethodData);
  if (!os) throw plat::Exception("the connection carries no method messages");
  os->writeU16(value);
  conn->endMsg(flush);
}

bool SAuthSSO::readPackages() {
  namesToRead_ = in->readU16();
  serverPackages_ = acceptors_->packages();
  vlog.debug("Client supports %d package(s), server supports %zu", namesToRead_,
             serverPackages_.size());
  packages_.clear();
  if (namesToRead_ > 0) {
    state_ = &SAuthSSO::readPackageName;
    return true;
  }
  // Set before the call, since tryNextPackage may replace it with awaitOpen, or with null when no
  // package is left. A count of 0 takes this path with an empty list and ends the method at once.
  state_ = &SAuthSSO::processToken;
  tryNextPackage();
  return true;
}

bool SAuthSSO::readPackageName() {
  plat::String name = in->readShortString(true);
  const char* text = name.isNull() ? "" : name.get();
  vlog.debug("Client package \"%s\"", text);
  // Only names known to both sides are kept: if the viewer sends "A" and "B" and the server has
  // "B" and "C", just "B" is tried.
  if (serverPackages_.contains(text)) packages_.add(text);
  if (--namesToRead_ > 0) return true;
  serverPackages_.clear();
  state_ = &SAuthSSO::processToken;
  tryNextPackage();
  return true;
}

void SAuthSSO::tryNextPackage() {
  while (!packages_.empty()) {
    plat::String name = std::move(packages_.front());
    packages_.erase(packages_.begin());
    const char* text = name.isNull() ? "" : name.get();
    vlog.debug("Trying: %s", text);
    acceptor_.reset();
    try {
      // A package whose acceptor cannot be created is passed over without a message to the viewer.
      acceptor_ = acceptors_->createAcceptor(conn, text);
    } catch (plat::Exception& e) {
      vlog.status("Retrying: %s", e.message());
      continue;
    }
    package_ = std::move(name);
    open_.start(*acceptor_, [this](bool suspend) { conn->suspendMsgs(suspend); });
    // Answered at once, the package is offered here as before; else
    // awaitOpen takes the answer.
    openPackage();
    return;
  }
  vlog.status("Ending SSO attempt, no credentials established");
  rdr::OutStream* os = conn->startMsg(kMsgMethodData);
  if (!os) throw plat::Exception("the connection carries no method messages");
  os->writeU8(0);
  conn->endMsg(false);
  finish(nullptr);
}

bool SAuthSSO::awaitOpen() {
  return openPackage();
}

bool SAuthSSO::openPackage() {
  try {
    if (!open_.take()) {
      state_ = &SAuthSSO::awaitOpen;
      return false;
    }
  } catch (plat::Exception& e) {
    vlog.status("Retrying: %s", e.message());
    acceptor_.reset();
    state_ = &SAuthSSO::processToken;
    tryNextPackage();
    // The nested tryNextPackage may have left another acceptor waiting, and then processMsg has to
    // return and be called again. True covers both an offer sent and the method finished.
    return state_ != &SAuthSSO::awaitOpen;
  }
  const char* text = package_.isNull() ? "" : package_.get();
  plat::String principal = acceptor_->principal();
  vlog.debug("Principal: %s", principal.isNull() ? "<null>" : principal.get());
  rdr::OutStream* os = conn->startMsg(kMsgMethodData);
  if (!os) throw plat::Exception("the connection carries no method messages");
  writeText8(*os, text);
  if (principal.isNull()) {
    os->writeU8(1);
  } else {
    os->writeU8(0);
    writeText8(*os, principal.get());
  }
  conn->endMsg(true);
  state_ = &SAuthSSO::processToken;
  return true;
}

bool SAuthSSO::processToken() {
  // A step under way already has its token, so a repeated call goes straight to take below.
  if (step_.idle()) {
    vlog.debug("Process token");
    // A token that arrives in pieces brings control back here with the reader busy, and its length
    // must not be read a second time.
    if (!token_.busy()) {
      const uint16_t length = in->readU16();
      if (length == kGiveUp) {
        vlog.debug("Authentication failed");
        tryNextPackage();
        return true;
      }
      tokenLength_ = length;
      if (length > 0) token_.init(*in, length);
    }
    const uint8_t* bytes = nullptr;
    if (tokenLength_ > 0) bytes = static_cast<const uint8_t*>(token_.getData(true));
    vlog.debug("Read %d-byte token", int(tokenLength_));
    // Declared after getData, so a block thrown there leaves the partly read token in place for
    // the next call.
    plat::ScopeExit release([&] { token_.reset(); });
    step_.start(*acceptor_, tokenLength_, bytes, vlog,
                [this](bool suspend) { conn->suspendMsgs(suspend); });
  }
  std::vector<uint8_t> reply;
  plat::ScopeExit release([&] {
    if (!reply.empty()) plat::secureZero(reply.data(), reply.size());
  });
  std::unique_ptr<kxauth::SSessionWithPerms> session;
  try {
    if (!step_.take(session, reply)) return false;
  } catch (plat::Exception& e) {
    const bool refused = isRefusal(e);
    char full[plat::Exception::kMessageSize];
    plat::Exception::formatFull(full, e);
    vlog.status("%s: %s", refused ? "Failed" : "Retrying", full);
    sendU16(kGiveUp, false);
    // With the list emptied, tryNextPackage sends the empty name and ends the method. A failure
    // that is not a refusal goes on to the next package whatever the parameter says.
    if (refused && stopSsoIfAuthPackageFailsParam().getTypedValue()) packages_.clear();
    tryNextPackage();
    return true;
  }
  // An empty reply is not sent, because a length of 0 is what tells the viewer it was accepted. A
  // last reply of 120 bytes goes out as 120 and the bytes, followed by a message holding 0.
  if (!reply.empty()) {
    vlog.debug("Send %zu-byte token", reply.size());
    rdr::OutStream* os = conn->startMsg(kMsgMethodData);
    if (!os) throw plat::Exception("the connection carries no method messages");
    os->writeU16(uint16_t(reply.size()));
    os->writeBytes(reply.data(), int(reply.size()));
    conn->endMsg(true);
  }
  if (session) {
    sendU16(0, false);
    finish(std::move(session));
  }
  return true;
}

void SAuthSSO::finish(std::unique_ptr<kxauth::SSessionWithPerms> session) {
  acceptor_.reset();
  state_ = nullptr;
  finished = true;
  succeeded = session != nullptr;
  if (!session) return;
  // Taken unless merged into the session collected so far, in which case
  // it is ours to free.
  kxauth::SConn* c = conn;
  kxauth::SSession* handed = session.release();
  // The connection is asked before setSession, which can change the answer.
  std::unique_ptr<kxauth::SSession> keep(c->session() ? handed : nullptr);
  c->setSession(handed);
}

SAuthSSOFactory::SAuthSSOFactory(kxauth::SAuthFactoryMgr* mgr_, AcceptorFactory* acceptors)
    : SAuthFactory(mgr_, kxauth::kAuthSingleSignOn), acceptors_(acceptors) {}

SAuthSSOFactory::~SAuthSSOFactory() = default;

kxauth::SAuth* SAuthSSOFactory::create(uint32_t, kxauth::SConn* conn, int, const uint8_t*) {
  return new SAuthSSO(conn, acceptors_);
}

bool SAuthSSOFactory::writeOffer(uint32_t, kxauth::SConn* conn, rdr::OutStream&) {
  // Generations 3 and 4 have no method messages to carry the exchange.
  return conn && conn->inStream() != nullptr;
}

}  // namespace sso
