#include "kxauth/SAuthUserPasswd.h"
#include "kxauth/impl/readInto.h"

#include <cstring>
#include <memory>

#include "kxauth/AuthError.h"
#include "kxauth/AuthFailure.h"
#include "kxauth/SConn.h"
#include "kxauth/SSession.h"
#include "kxauth/UserPasswdVerifier.h"
#include "kxauth/kxauthMessages.h"
#include "loc/Localize.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/textUtils.h"
#include "plat/utf8.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "rfb/ConnClose.h"

namespace kxauth {

namespace {

plat::LogSrc vlog("SAuthUserPasswd");

const int kTextsRegistered = registerMessages();

// One field of the credentials message, wiped when it goes.
struct SecretField {
  ~SecretField() { plat::secureZero(bytes, sizeof(bytes)); }
  char bytes[SAuthUserPasswd::kFieldSize];
};

// The text before the field's NUL, as valid UTF-8.
plat::String fieldText(const SecretField& f) {
  const void* nul = memchr(f.bytes, 0, sizeof(f.bytes));
  if (!nul) throw plat::ProtocolError("secure string not terminated");
  const char* end = static_cast<const char*>(nul);
  return plat::String::adopt(plat::utf8Repair(f.bytes, end));
}

// Wipes a text before it is freed.
struct WipedText {
  ~WipedText() {
    if (!text.isNull()) plat::secureZero(text.buf(), size_t(text.length()));
  }
  plat::String text;
};

}  // namespace

SAuthUserPasswd::SAuthUserPasswd(SConn* conn_, UserPasswdVerifier* verifier_)
    : SAuth(kAuthUserPasswd, conn_), verifier(verifier_) {
  (void)kTextsRegistered;
}

SAuthUserPasswd::~SAuthUserPasswd() {
  verify_.drop();
  forgetCredentials();
}

void SAuthUserPasswd::forgetCredentials() {
  for (plat::String* s : {&user_, &password_}) {
    if (!s->isNull()) plat::secureZero(s->buf(), size_t(s->length()));
    *s = plat::String();
  }
}

bool SAuthUserPasswd::processMsg() {
  if (!started_ && !readCredentials()) return false;
  // The answer resumes reading, and this runs again.
  return takeVerdict();
}

bool SAuthUserPasswd::readCredentials() {
  SecretField userField;
  SecretField passwordField;
  readInto(*in, userField.bytes, kFieldSize);
  readInto(*in, passwordField.bytes, kFieldSize);
  WipedText user;
  user.text = fieldText(userField);
  WipedText password;
  password.text = fieldText(passwordField);
  in->setCheckpoint();
  started_ = true;

  auto suspend = [this](bool s) { conn->suspendMsgs(s); };
  if (!verifier->needsUserName(*conn) && !user.text.empty()) {
    verify_.fail(
        std::make_exception_ptr(rfb::ConnClose(loc::translate("kxauth_none_unexpected_user"),
                                               "UnexpectedUser", rfb::ConnClose::kCodeSilent)),
        suspend);
    return true;
  }
  user_ = plat::String(user.text.str());
  verify_.start(*verifier, *conn, user.text.str(), password.text.str(), suspend);
  return true;
}

bool SAuthUserPasswd::takeVerdict() {
  std::unique_ptr<SSession> session;
  try {
    if (!verify_.take(session)) return false;
    if (!session) {
      vlog.status("Failed authentication attempt for user \"%s\"",
                  user_.isNull() ? "" : user_.str());
      forgetCredentials();
      throw AuthFailure(loc::translate("kxauth_bad_userpasswd"));
    }
  } catch (rfb::ConnClose&) {
    forgetCredentials();
    throw;
  } catch (plat::Exception& e) {
    forgetCredentials();
    if (*e.type())
      vlog.error("Auth error: [%s] %s", e.type(), e.message());
    else
      vlog.error("Auth error: %s", e.message());
    throw AuthError(loc::translate("kxauth_error_auth_error"));
  }
  forgetCredentials();

  finished = true;
  succeeded = true;
  // Taken unless merged into the session collected so far, in which case
  // it is ours to free.
  SSession* handed = session.release();
  std::unique_ptr<SSession> keep(conn->session() ? handed : nullptr);
  conn->setSession(handed);
  return true;
}

SAuthUserPasswdFactory::SAuthUserPasswdFactory(SAuthFactoryMgr* mgr_, UserPasswdVerifier* verifier_)
    : SAuthFactory(mgr_, kAuthUserPasswd), verifier(verifier_) {}

SAuthUserPasswdFactory::~SAuthUserPasswdFactory() = default;

SAuth* SAuthUserPasswdFactory::create(uint32_t, SConn* conn, int, const uint8_t*) {
  return new SAuthUserPasswd(conn, verifier);
}

bool SAuthUserPasswdFactory::writeOffer(uint32_t, SConn* conn, rdr::OutStream& os) {
  os.writeU8(verifier->needsUserName(*conn) ? 1 : 0);
  os.writeU8(verifier->needsPassword(*conn) ? 1 : 0);
  return true;
}

}  // namespace kxauth
