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
  request_.reset();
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
  answered_ = false;
  try {
    if (!verifier_->needsUserName(*sconn) && *user) {
      throw rfb::ConnClose(loc::translate("kxauth_none_unexpected_user"), "UnexpectedUser",
                           rfb::ConnClose::kCodeSilent);
    }
    auto request = verifier_->beginVerify(
        *sconn, user, password, [this](std::unique_ptr<kxauth::SSession> s, std::exception_ptr e) {
          answered(std::move(s), e);
        });
    if (!answered_) request_ = std::move(request);
  } catch (...) {
    answered_ = true;
    error_ = std::current_exception();
  }
  return true;
}

void SSecTypeUserPasswd::answered(std::unique_ptr<kxauth::SSession> session,
                                  std::exception_ptr error) {
  answered_ = true;
  verdict_ = std::move(session);
  error_ = error;
  // Read again: processMsg takes the verdict from the event loop.
  if (waiting_) connection().suspendMsgs(false);
}

bool SSecTypeUserPasswd::awaitVerdict() {
  if (!answered_) {
    if (!waiting_) {
      waiting_ = true;
      connection().suspendMsgs(true);
    }
    return false;
  }
  if (waiting_) {
    waiting_ = false;
    connection().suspendMsgs(false);
  }
  state_ = nullptr;
  request_.reset();
  const char* user = user_.isNull() ? "" : user_.get();
  const std::exception_ptr error = error_;
  error_ = nullptr;
  try {
    if (error) std::rethrow_exception(error);
    setSession(verdict_.release());
  } catch (rfb::ConnClose&) {
    forgetCredentials();
    throw;
  } catch (plat::Exception& e) {
    forgetCredentials();
    char text[plat::Exception::kMessageSize];
    plat::Exception::formatFull(text, e);
    vlog.error("Auth error: %s", text);
    throw kxauth::AuthError(loc::translate("kxauth_error_auth_error"));
  }
  if (session()) {
    forgetCredentials();
    return true;
  }
  vlog.status("Failed authentication attempt for user \"%s\"", user);
  forgetCredentials();
  throw kxauth::AuthFailure(loc::translate("kxauth_bad_userpasswd"));
}

void SSecTypeUserPasswd::unserialize(rdr::InStream&) {
  state_ = nullptr;
}

void SSecTypeUserPasswd::serialize(rdr::OutStream&) {
  PLAT_ASSERT(!state_);
}

}  // namespace rfbsec
