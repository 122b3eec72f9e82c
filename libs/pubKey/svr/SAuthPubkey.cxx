/*
 * Runs the server's side of public-key authentication as a chain of small steps, each reading one
 * piece of a message or waiting for one answer. processMsg calls the step in stateFn_, which names
 * its successor or sets null to end the message. A client may ask once which of its keys are
 * registered, and may make one signature attempt: algorithm, key, user name and signature are read
 * and checked before the user's keys are looked up and the verifier is asked for a session.
 * Look-ups and session making may finish later on the event loop; verifyComplete then sends the
 * result and hands over the session. The query and the attempt share keyCache_, so keys read for
 * one can serve the other.
 */
#include "pubKey/svr/SAuthPubkey.h"

#include <span>

#include "crypto/EcKey.h"
#include "crypto/RsaPublicKey.h"
#include "kxauth/AuthError.h"
#include "kxauth/AuthRequest.h"
#include "kxauth/SConn.h"
#include "kxauth/SSessionWithPerms.h"
#include "kxauth/kxauthMessages.h"
#include "loc/Localize.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "pubKey/SignatureAlgorithm.h"
#include "pubKey/SignedData.h"
#include "pubKey/pubKeyMessages.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStream.h"
#include "rfb/ConnClose.h"

namespace pubKey {

namespace {

plat::LogSrc vlog("SAuthPubkey");

// Initializing this constant runs both registrations; the constructor mentions it so that it
// counts as used.
const int kTextsRegistered = (registerMessages(), kxauth::registerMessages());

// Carries both kinds of reply; the first byte of the body tells them apart.
constexpr int kMsgMethodData = 24;

// The first set is read from the client and the second is written to it, so the same number means
// different things in each direction.
enum { kMsgQuery = 1, kMsgSignature = 2, kMsgEnd = 3 };
enum { kMsgKeyList = 1, kMsgResult = 2 };

[[noreturn]] void protocolError(const char* text) {
  throw plat::ProtocolError(text);
}

}  // namespace

SAuthPubkey::SAuthPubkey(kxauth::SConn* conn_, PubkeyVerifier* verifier)
    : SAuth(kxauth::kAuthPublicKey, conn_),
      verifier_(verifier),
      stateFn_(&SAuthPubkey::readMessageType) {
  (void)kTextsRegistered;
}

SAuthPubkey::~SAuthPubkey() {
  // Before the cache they fill goes.
  query_.drop();
  find_.drop();
  // Tells a processMsg or verifyComplete caller still on the stack that the members are gone.
  deleteGuard_.markDeleted();
  if (outstandingVerify_) {
    // The verifier holds this object as its callback, so an unfinished attempt has to be ended
    // before the object disappears.
    outstandingVerify_ = false;
    verifier_->endSession(conn);
  }
  // The cache shares the revocation checkers: they go here, before control
  // returns to the event loop, so a download in flight calls nobody back.
  keyCache_.clear();
  offered_.clear();
}

// Returns false when a step needs more input or an unfinished answer, and true when a message is
// complete or the method was destroyed. A step that raises BlockException leaves stateFn_ as it
// was and is run again from its start, so steps change lasting state only after their last read.
bool SAuthPubkey::processMsg() {
  PLAT_ASSERT(stateFn_);
  if (!in) throw plat::Exception("the connection carries no method messages");
  plat::DeleteGuard::Watch watch(deleteGuard_);
  for (;;) {
    State s = stateFn_;
    try {
      if (!(this->*s)()) return false;
    } catch (rdr::BlockException&) {
      return false;
    }
    // A callback from inside the step may have ended the method.
    if (watch.deleted()) return true;
    // Commits the input the step consumed, so a later block repeats only the step that blocked. It
    // comes after the deletion check because in is a member.
    in->setCheckpoint();
    if (!stateFn_) {
      stateFn_ = &SAuthPubkey::readMessageType;
      return true;
    }
  }
}

// Nothing is accepted after a signature attempt, not even an end message. A query is optional, and
// a second one is refused.
bool SAuthPubkey::readMessageType() {
  if (attemptedSignature_) protocolError("already attempted signature");
  const int type = in->readU8();
  switch (type) {
    case kMsgSignature:
      stateFn_ = &SAuthPubkey::readAlgorithm;
      return true;
    case kMsgQuery:
      if (queried_) protocolError("already queried");
      stateFn_ = &SAuthPubkey::readQueryCount;
      return true;
    case kMsgEnd:
      vlog.debug("Client ended public-key authentication");
      // The flags are set before setSession, which may destroy this method; no member is touched
      // after it.
      finished = true;
      succeeded = false;
      retryAllowed_ = false;
      stateFn_ = nullptr;
      conn->setSession(nullptr);
      return true;
    default: {
      plat::ProtocolError e(nullptr);
      e.appendf("unexpected message type %d", type);
      throw e;
    }
  }
}

bool SAuthPubkey::readQueryCount() {
  // The count is 16 bits, so a query has at most 65535 entries. Zero leads straight to the answer
  // on the next step.
  remaining_ = in->readU16();
  offered_.clear();
  stateFn_ = &SAuthPubkey::readQueryEntry;
  return true;
}

bool SAuthPubkey::readQueryEntry() {
  // One entry per step: a long query never has to sit whole in the input.
  if (remaining_ > 0) {
    plat::SharedPtr<UserKeyId> id(new UserKeyId);
    id->read(*in);
    remaining_--;
    // An entry with neither identifier has nothing to match by and is dropped, though it still
    // counts towards the total: three entries with one blank leave two offered.
    if (id->sha256Id.length() || id->spkiSha1Id.length()) offered_.push_back(id);
    return true;
  }
  stateFn_ = &SAuthPubkey::answerQuery;
  return true;
}

bool SAuthPubkey::answerQuery() {
  const int hasUser = in->readU8();
  plat::String user;
  if (hasUser) user = in->readString8();
  // Nothing is moved out until both reads have succeeded, because a block in readString8 repeats
  // the whole step.
  std::vector<plat::SharedPtr<UserKeyId>> offered = std::move(offered_);
  offered_.clear();
  queryOffered_ = offered.size();
  stateFn_ = &SAuthPubkey::sendKeyList;
  // Begun before the look-up starts, because the answer may come from inside beginQueryKeys.
  query_.begin([this](bool suspend) { conn->suspendMsgs(suspend); });
  // No user is passed as null and an empty name as "", which lets the verifier tell the two apart.
  query_.keep(
      verifier_->beginQueryKeys(offered, hasUser ? (user.isNull() ? "" : user.get()) : nullptr,
                                keyCache_, [this](std::vector<plat::SharedPtr<UserKeyId>> keys) {
                                  // The keys are stored before the query is marked answered, since
                                  // sendKeyList takes them as soon as it is ready.
                                  queryKeys_ = std::move(keys);
                                  query_.answered(nullptr);
                                }));
  return true;
}

// Returning false while the answer is pending makes processMsg leave and try this same step on its
// next call.
bool SAuthPubkey::sendKeyList() {
  if (!query_.ready()) return false;
  query_.finish();
  std::vector<plat::SharedPtr<UserKeyId>> keys = std::move(queryKeys_);
  queryKeys_.clear();
  vlog.debug("Answering key query with %zu of %zu key(s)", keys.size(), queryOffered_);
  writeKeyList(keys);
  stateFn_ = nullptr;
  queried_ = true;
  return true;
}

bool SAuthPubkey::readAlgorithm() {
  const int value = in->readU8();
  // Clears what an earlier pass left, so that exactly one of rsaKey and ecKey is set afterwards;
  // the later steps choose their branch by rsaKey alone.
  presented_.user = plat::String();
  presented_.rsaKey = plat::SharedPtr<crypto::RsaPublicKey>();
  presented_.ecKey = plat::SharedPtr<crypto::EcKey>();
  switch (value) {
    case kRsaPssSha256:
    case kRsaPkcs1v15Sha256:
    case kRsaPkcs1v15Sha1:
      presented_.rsaKey = plat::SharedPtr<crypto::RsaPublicKey>(new crypto::RsaPublicKey);
      break;
    case kEcdsaP256Sha256:
      presented_.ecKey = plat::SharedPtr<crypto::EcKey>(new crypto::EcKey(crypto::EcKey::P256));
      break;
    case kEcdsaP384Sha256:
      presented_.ecKey = plat::SharedPtr<crypto::EcKey>(new crypto::EcKey(crypto::EcKey::P384));
      break;
    case kEcdsaP521Sha256:
      presented_.ecKey = plat::SharedPtr<crypto::EcKey>(new crypto::EcKey(crypto::EcKey::P521));
      break;
    default:
      protocolError("key type not advertised");
  }
  algorithm_ = value;
  stateFn_ = &SAuthPubkey::readPublicKey;
  return true;
}

bool SAuthPubkey::readPublicKey() {
  if (presented_.rsaKey.get()) {
    // The reader keeps its place between calls and commits as it goes.
    if (!presented_.rsaKey->read(*in, true)) return false;
    // The length is rounded up to whole bytes before the comparison: 1017 bits count as 1024,
    // while 1016 stay 1016.
    const int bits = presented_.rsaKey->mBits();
    // A key whose length rounds up to 1024 bits passes.
    if ((bits + 7) / 8 * 8 < kMinRsaBits) {
      throw plat::Exception(plat::kFmt,
                            "RSA key size of %d bits does not meet the %d bits required by "
                            "policy for %s",
                            bits, kMinRsaBits, signatureAlgorithmName(algorithm_));
    }
  } else {
    // The curve was fixed by the algorithm byte, so the point is read into a key already made for
    // that curve.
    presented_.ecKey->readPublic(*in);
  }
  stateFn_ = &SAuthPubkey::readUserName;
  return true;
}

bool SAuthPubkey::readUserName() {
  presented_.user = in->readString8();
  // From here on the name is a real string, which the signed data and the key look-up both take as
  // a plain pointer.
  if (presented_.user.isNull()) presented_.user = plat::String("");
  stateFn_ = &SAuthPubkey::verifySignature;
  return true;
}

bool SAuthPubkey::verifySignature() {
  // The signature covers this connection's channel data and the user name, so one made for another
  // connection or another name does not verify.
  const std::span<const uint8_t> binding = conn->channelData();
  plat::MBuf<unsigned char> bound;
  bound.assign(binding.data(), int(binding.size()));
  const plat::MBuf<unsigned char> data = makeSignedData(bound, presented_.user.get());
  // The block case is caught first and passed on, otherwise waiting for the rest of the signature
  // would be reported as an invalid one. Other failures are detailed in the log alone, and the
  // peer gets one fixed text.
  try {
    readVerifySignature(algorithm_, presented_, *in, data);
  } catch (rdr::BlockException&) {
    throw;
  } catch (plat::Exception& e) {
    vlog.debug("Failed signature check: %s", e.message());
    protocolError("Invalid signature");
  }
  if (presented_.rsaKey.get())
    vlog.debug("Verified signature (algorithm: %s, key has %d bits)",
               signatureAlgorithmName(algorithm_), presented_.rsaKey->mBits());
  else
    vlog.debug("Verified signature (algorithm: %s)", signatureAlgorithmName(algorithm_));
  // The client has now proved that it holds the key, but not that the key is registered. Looking
  // up the keys only here means that an attempt with a bad signature causes no directory search.
  stateFn_ = &SAuthPubkey::findKeys;
  return true;
}

// Fills keyCache_ ahead of beginSession, whose own look-up can then be answered from the cache
// without blocking the loop.
bool SAuthPubkey::findKeys() {
  stateFn_ = &SAuthPubkey::awaitKeys;
  find_.begin([this](bool suspend) { conn->suspendMsgs(suspend); });
  std::unique_ptr<PubkeyVerifier::QueryRequest> request;
  try {
    request = verifier_->beginFindKeys(presented_.user.get(), keyCache_,
                                       [this] { find_.answered(nullptr); });
  } catch (plat::Exception& e) {
    char full[plat::Exception::kMessageSize];
    plat::Exception::formatFull(full, e);
    vlog.error("Auth error: %s", full);
    throw kxauth::AuthError(loc::translate("kxauth_error_auth_error"));
  }
  find_.keep(std::move(request));
  return true;
}

// An answer means that the look-up is over, not that it found keys. After a failure nothing is
// cached, and beginSession meets the same failure and reports it.
bool SAuthPubkey::awaitKeys() {
  if (!find_.ready()) return false;
  find_.finish();
  stateFn_ = &SAuthPubkey::startVerify;
  return true;
}

bool SAuthPubkey::startVerify() {
  // All three members are set before beginSession because verifyComplete may run inside it and may
  // even destroy this object. For the same reason nothing is touched after a normal return.
  outstandingVerify_ = true;
  stateFn_ = nullptr;
  attemptedSignature_ = true;
  // A ConnClose goes on unchanged with its own reason; other plat exceptions are logged in full
  // and replaced by a general authentication error. Both clear the outstanding flag, so the
  // destructor does not end an attempt that never started.
  try {
    verifier_->beginSession(conn, presented_, keyCache_, this);
  } catch (rfb::ConnClose&) {
    // A verifier that raises keeps no attempt of ours.
    outstandingVerify_ = false;
    throw;
  } catch (plat::Exception& e) {
    outstandingVerify_ = false;
    char full[plat::Exception::kMessageSize];
    plat::Exception::formatFull(full, e);
    vlog.error("Auth error: %s", full);
    throw kxauth::AuthError(loc::translate("kxauth_error_auth_error"));
  }
  return true;
}

// The verifier's answer to startVerify, given inside beginSession or later from the event loop. A
// session means accepted and null means rejected; a reason, which never comes with a session,
// closes the connection with that reason.
void SAuthPubkey::verifyComplete(std::unique_ptr<kxauth::SSessionWithPerms> session,
                                 const rfb::ConnClose* reason) {
  PLAT_ASSERT(outstandingVerify_);
  outstandingVerify_ = false;
  PLAT_ASSERT(!session || !reason);
  vlog.debug("%s authentication attempt for user \"%s\"", session ? "Accepted" : "Rejected",
             presented_.user.isNull() ? "" : presented_.user.get());
  // Copied to locals because closing the connection or handing over the session may destroy this
  // object, and the code after that still needs both values.
  kxauth::SConn* c = conn;
  const bool inOurCall = deleteGuard_.watched();
  try {
    // Sent first, so that the client has its result before the connection closes or the session
    // takes over.
    writeResult(session != nullptr);
    if (reason) {
      c->authClose(*reason);
      return;
    }
    finished = true;
    succeeded = session != nullptr;
    if (!session) {
      // Only processMsg's caller finishes a method that has no session.
      if (!inOurCall) c->authClose(kxauth::AuthError(loc::translate("kxauth_error_auth_error")));
      return;
    }
    // Taken unless merged into the session collected so far, in which case
    // it is ours to free. Handing it over may destroy this method.
    kxauth::SSession* handed = session.release();
    // Decided before setSession changes what c->session() reports.
    std::unique_ptr<kxauth::SSession> keep(c->session() ? handed : nullptr);
    c->setSession(handed);
  } catch (plat::Exception& e) {
    // Under processMsg the exception travels up through that call; otherwise the connection is
    // closed with it here.
    if (inOurCall) throw;
    c->authCloseEx(e);
  }
}

// The body is a type byte, a 16-bit count and the entries. An empty list is still sent, as the
// three bytes 1, 0, 0, so each query gets an answer.
void SAuthPubkey::writeKeyList(const std::vector<plat::SharedPtr<UserKeyId>>& keys) {
  // The whole body first: a list the message cannot carry fails before a
  // message is begun.
  if (keys.size() > 0xFFFF) throw plat::Exception("too many keys to list");
  rdr::MemOutStream body;
  body.writeU8(kMsgKeyList);
  body.writeU16(uint16_t(keys.size()));
  for (const plat::SharedPtr<UserKeyId>& k : keys)
    k->write(body);
  rdr::OutStream* os = conn->startMsg(kMsgMethodData);
  if (!os) throw plat::Exception("the connection carries no method messages");
  os->writeBytes(body.data(), body.length());
  conn->endMsg(true);
}

// The body is two bytes: 2 and 1 for accepted, 2 and 0 for rejected.
void SAuthPubkey::writeResult(bool accepted) {
  rdr::OutStream* os = conn->startMsg(kMsgMethodData);
  if (!os) throw plat::Exception("the connection carries no method messages");
  os->writeU8(kMsgResult);
  os->writeU8(accepted ? 1 : 0);
  conn->endMsg(true);
}

SAuthPubkeyFactory::SAuthPubkeyFactory(kxauth::SAuthFactoryMgr* mgr_, PubkeyVerifier* verifier)
    : SAuthFactory(mgr_, kxauth::kAuthPublicKey), verifier_(verifier) {}

SAuthPubkeyFactory::~SAuthPubkeyFactory() = default;

// The caller receives a new method object. All methods made here share the factory's verifier
// without owning it, so it must outlive them: their destructor may still call endSession.
kxauth::SAuth* SAuthPubkeyFactory::create(uint32_t, kxauth::SConn* conn, int, const uint8_t*) {
  return new SAuthPubkey(conn, verifier_);
}

// Returns false before writing anything when the method cannot be used on this connection.
bool SAuthPubkeyFactory::writeOffer(uint32_t, kxauth::SConn* conn, rdr::OutStream& os) {
  if (!conn || !conn->inStream()) return false;
  // An unbound signature could be captured on one connection and replayed
  // on another.
  if (conn->channelData().empty()) return false;
  // The count must match the number of values the loop writes, and readAlgorithm must accept each
  // of them, so the three change together.
  os.writeU8(6);
  for (int a = kRsaPssSha256; a <= kEcdsaP521Sha256; a++)
    os.writeU8(uint8_t(a));
  return true;
}

}  // namespace pubKey
