#include "rfbsec/SSecTypeUserPasswd.h"

#include <cstring>

#include "kxauth/AuthError.h"
#include "kxauth/AuthFailure.h"
#include "kxauth/SConn.h"
#include "kxauth/SSession.h"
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

namespace rfbsec {

namespace {

plat::LogSrc vlog("SSecTypeUserPasswd");

const int kTextsRegistered = kxauth::registerMessages();

void wipe(plat::String& s) {
  if (s.buf()) plat::secureZero(s.buf(), std::strlen(s.buf()));
  s = plat::String();
}

}  // namespace

SSecTypeUserPasswd::SSecTypeUserPasswd(uint32_t number, rfb::SProto* owner,
                                       kxauth::UserPasswdVerifier* verifier)
    : SSecType(number, owner), verifier_(verifier), state_(&SSecTypeUserPasswd::sendMode) {
  (void)kTextsRegistered;
}

SSecTypeUserPasswd::~SSecTypeUserPasswd() {
  verify_.drop();
  forgetCredentials();
}

void SSecTypeUserPasswd::forgetCredentials() {
  wipe(user_);
  wipe(password_);
}

bool SSecTypeUserPasswd::processMsg() {
  while (state_) {
    Step step = state_;
    try {
      if (!(this->*step)()) return false;
    } catch (rdr::BlockException&) {
      return false;
    }
    connection().getInStream().setCheckpoint();
  }
  return true;
}

bool SSecTypeUserPasswd::sendMode() {
  auto* sconn = dynamic_cast<kxauth::SConn*>(owner);
  PLAT_ASSERT(sconn);
  const int mode =
      (verifier_->needsUserName(*sconn) ? 3 : 0) ^ (verifier_->needsPassword(*sconn) ? 2 : 0);
  rdr::OutStream& os = connection().getOutStream();
  os.writeU8(uint8_t(mode));
  os.flush();
  state_ = mode == 0 ? &SSecTypeUserPasswd::verify : &SSecTypeUserPasswd::readCredentials;
  return true;
}

bool SSecTypeUserPasswd::readCredentials() {
  rdr::InStream& is = connection().getInStream();
  plat::String user = is.readShortString();
  plat::String password = is.readShortString();
  forgetCredentials();
  user_ = plat::String(connection().stringFromWire(user.get()));
  password_ = plat::String(connection().stringFromWire(password.get()));
  wipe(user);
  wipe(password);
  state_ = &SSecTypeUserPasswd::verify;
  return true;
}

bool SSecTypeUserPasswd::verify() {
  auto* sconn = dynamic_cast<kxauth::SConn*>(owner);
  PLAT_ASSERT(sconn);
  const char* user = user_.isNull() ? "" : user_.get();
  const char* password = password_.isNull() ? "" : password_.get();
  state_ = &SSecTypeUserPasswd::awaitVerdict;
  auto suspend = [this](bool s) { connection().suspendMsgs(s); };
  if (!verifier_->needsUserName(*sconn) && *user) {
    verify_.fail(
        std::make_exception_ptr(rfb::ConnClose(loc::translate("kxauth_none_unexpected_user"),
                                               "UnexpectedUser", rfb::ConnClose::kCodeSilent)),
        suspend);
    return true;
  }
  verify_.start(*verifier_, *sconn, user, password, suspend);
  return true;
}

bool SSecTypeUserPasswd::awaitVerdict() {
  // Once the verdict is taken, whatever it is.
  plat::ScopeExit end([this] {
    state_ = nullptr;
    forgetCredentials();
  });
  const char* user = user_.isNull() ? "" : user_.get();
  if (!takePasswordVerdict(verify_, user, vlog, [this](kxauth::SSession* s) {
        setSession(s);
        return session() != nullptr;
      })) {
    end.dismiss();
    return false;
  }
  return true;
}

bool takePasswordVerdict(kxauth::VerifyStep& step, const char* user, plat::LogSrc& log,
                         const std::function<bool(kxauth::SSession*)>& install) {
  std::unique_ptr<kxauth::SSession> session;
  try {
    if (!step.take(session)) return false;
    if (install(session.release())) return true;
  } catch (rfb::ConnClose&) {
    throw;
  } catch (plat::Exception& e) {
    char text[plat::Exception::kMessageSize];
    plat::Exception::formatFull(text, e);
    log.error("Auth error: %s", text);
    throw kxauth::AuthError(loc::translate("kxauth_error_auth_error"));
  }
  log.status("Failed authentication attempt for user \"%s\"", user);
  throw kxauth::AuthFailure(loc::translate("kxauth_bad_userpasswd"));
}

void SSecTypeUserPasswd::unserialize(rdr::InStream&) {
  state_ = nullptr;
}

void SSecTypeUserPasswd::serialize(rdr::OutStream&) {
  PLAT_ASSERT(!state_);
}

}  // namespace rfbsec
