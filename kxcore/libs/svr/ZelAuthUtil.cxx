#include "svr/ZelAuthUtil.h"

#include <algorithm>
#include <cstring>

#include "crypto/PasswordHash.h"
#include "plat/BinToHex.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/svc/ObfPasswd.h"
#include "plat/ParameterAlias.h"

namespace svr {

namespace {

plat::LogSrc vlog("ZelAuthUtil");

const char* labelOf(const char* label) {
  return label && *label ? label : "default";
}

void wipe(plat::String& s) {
  if (s.buf()) plat::secureZero(s.buf(), std::strlen(s.buf()));
  s = plat::String();
}

// The decoded text; the exception's "[type] message" into error on failure.
plat::String decode(const plat::MBuf<unsigned char>& value, char (&error)[plat::Exception::kMessageSize],
                    bool* failed) {
  *failed = false;
  try {
    if (crypto::isPasswordHash(value.length(), value.data()))
      throw plat::Exception("ZelAuth sectype not supported with salted hash");
    return plat::deobfuscatePasswd(value);
  } catch (plat::Exception& e) {
    plat::Exception::formatFull(error, e);
    *failed = true;
    return plat::String();
  }
}

}  // namespace

plat::BinaryParameter& passwordParam() {
  static plat::BinaryParameter p("Password", plat::LocKey("svr_param_zelauth_pwd"), 0, nullptr);
  return p;
}

plat::BinaryParameter& adminPasswordParam() {
  static plat::BinaryParameter p("AdminPassword", plat::LocKey("svr_param_zelauth_pwd_admin"), 0,
                                 nullptr);
  return p;
}

plat::BinaryParameter& viewOnlyPasswordParam() {
  static plat::BinaryParameter p("ViewOnlyPassword", plat::LocKey("svr_param_zelauth_pwd_viewonly"),
                                 0, nullptr);
  return p;
}

plat::BinaryParameter& inputOnlyPasswordParam() {
  static plat::BinaryParameter p("InputOnlyPassword",
                                 plat::LocKey("svr_param_zelauth_pwd_inputonly"), 0, nullptr);
  return p;
}

plat::StringParameter& guestPermissionsParam() {
  static plat::StringParameter p("GuestPermissions", plat::LocKey("svr_param_guestauth_perms"), "");
  static plat::ParameterAlias alias("GuestAccess", p);
  return p;
}

plat::StringParameter& guestUserNameParam() {
  static plat::StringParameter p("GuestUserName", "User name for guest access", "guest", true);
  return p;
}

plat::BinaryParameter& guestPasswordParam() {
  static plat::BinaryParameter p("GuestPassword", plat::LocKey("svr_param_guestauth_pwd"), 0,
                                 nullptr);
  return p;
}

namespace {

// Made at static initialisation, as parameters are.
[[maybe_unused]] const bool kParamsMade = [] {
  passwordParam();
  adminPasswordParam();
  viewOnlyPasswordParam();
  inputOnlyPasswordParam();
  guestPermissionsParam();
  guestUserNameParam();
  guestPasswordParam();
  return true;
}();

}  // namespace

plat::MBuf<unsigned char> secureValue(const plat::BinaryParameter& p) {
  plat::MBuf<unsigned char> out;
  out.setSecure(true);
  p.getValue(out);
  out.setSecure(true);
  return out;
}

plat::MBuf<unsigned char> ZelAuthUtil::encodePassword(const char* text, bool obfuscate) {
  plat::MBuf<unsigned char> out;
  out.setSecure(true);
  // An empty password is no password: it must not become a record that
  // lets in a viewer who types nothing.
  if (!text || !*text) return out;
  if (obfuscate)
    plat::obfuscatePasswd(out, text);
  else
    out = crypto::hashPassword(text);
  out.setSecure(true);
  return out;
}

plat::String ZelAuthUtil::encodePasswordHex(const char* text, bool obfuscate) {
  plat::MBuf<unsigned char> bytes = encodePassword(text, obfuscate);
  return plat::String::adopt(plat::binToHex(bytes.length(), bytes.data()));
}

bool ZelAuthUtil::isPasswordSet(const plat::MBuf<unsigned char>& value) {
  if (crypto::isPasswordHash(value.length(), value.data())) return true;
  if (value.empty()) return false;
  try {
    plat::String text = plat::deobfuscatePasswd(value);
    const bool set = !text.isNull() && *text.get();
    wipe(text);
    return set;
  } catch (plat::Exception&) {
    return false;
  }
}

bool ZelAuthUtil::checkPassword(const char* typed, const plat::MBuf<unsigned char>& value,
                                const char* label) {
  const char* who = labelOf(label);
  if (crypto::isPasswordHash(value.length(), value.data())) {
    if (!typed || !*typed) return false;
    return crypto::checkPasswordHash(typed, value.length(), value.data());
  }
  plat::String stored;
  try {
    stored = plat::deobfuscatePasswd(value);
  } catch (plat::Exception& e) {
    char text[plat::Exception::kMessageSize];
    plat::Exception::formatFull(text, e);
    vlog.debug("Error getting password for %s user: %s", who, text);
    vlog.error("No password configured for %s user", who);
    return false;
  }
  if (stored.isNull() || !*stored.get()) {
    vlog.error("No password configured for %s user", who);
    wipe(stored);
    return false;
  }
  if (!typed || !*typed) {
    wipe(stored);
    return false;
  }
  // Both texts padded to one length and compared whole; the length
  // difference is folded in without an early exit.
  const size_t typedLen = std::strlen(typed);
  const size_t storedLen = std::strlen(stored.get());
  const size_t n = std::max(typedLen, storedLen);
  plat::MBuf<unsigned char> a{int(n)}, b{int(n)};
  std::memcpy(a.data(), typed, typedLen);
  std::memcpy(b.data(), stored.get(), storedLen);
  const bool sameBytes = plat::memEqualConstTime(a.data(), b.data(), n);
  const bool sameLength = typedLen == storedLen;
  wipe(stored);
  return sameBytes & sameLength;
}

plat::String ZelAuthUtil::plainPassword(const plat::MBuf<unsigned char>& value, const char* label,
                                        bool log) {
  char error[plat::Exception::kMessageSize];
  bool failed = false;
  plat::String text = decode(value, error, &failed);
  if (failed) {
    if (log) vlog.debug("Error getting password for %s user: %s", labelOf(label), error);
    return plat::String();
  }
  if (text.isNull() || !*text.get()) {
    wipe(text);
    return plat::String();
  }
  return text;
}

bool hasMainPassword() {
  return ZelAuthUtil::isPasswordSet(secureValue(passwordParam()));
}

kxauth::Permissions guestPermissions() {
  kxauth::Permissions p;
  try {
    p.parse(guestPermissionsParam().getValueStr().get());
  } catch (plat::Exception&) {
  }
  return p;
}

}  // namespace svr
