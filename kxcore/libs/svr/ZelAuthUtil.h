#pragma once

#include "kxauth/Permissions.h"
#include "plat/MBuf.h"
#include "plat/String.h"

namespace plat {
class BinaryParameter;
class StringParameter;
}  // namespace plat

// The passwords the server keeps itself. A stored value is either the
// password obfuscated with DES under the program's fixed key (optionally
// followed by the marker "UTF8") or a P2a password-hash record; an empty
// value means no password. The classic password security type needs the
// obfuscated form.

namespace svr {

// The parameters, made at static initialisation.
plat::BinaryParameter& passwordParam();           // "Password", of the user "user"
plat::BinaryParameter& adminPasswordParam();      // "AdminPassword"
plat::BinaryParameter& viewOnlyPasswordParam();   // "ViewOnlyPassword"
plat::BinaryParameter& inputOnlyPasswordParam();  // "InputOnlyPassword"
plat::StringParameter& guestPermissionsParam();   // "GuestPermissions" (alias "GuestAccess")
plat::StringParameter& guestUserNameParam();      // "GuestUserName"
plat::BinaryParameter& guestPasswordParam();      // "GuestPassword"

class ZelAuthUtil {
 public:
  // The obfuscated form of text, else a new P2a record of it; the empty
  // text (or none) gives the empty value, which means no password.
  static plat::MBuf<unsigned char> encodePassword(const char* text, bool obfuscate);
  // The same as lower-case hex text.
  static plat::String encodePasswordHex(const char* text, bool obfuscate);
  // A hash record, or a value that decodes to a non-empty text.
  static bool isPasswordSet(const plat::MBuf<unsigned char>& value);
  // Whether typed matches the stored value, in time that does not depend on
  // how much of it matched. An empty typed password never matches. Problems
  // with the value are logged under label ("default" when empty) and end
  // as no match.
  static bool checkPassword(const char* typed, const plat::MBuf<unsigned char>& value,
                            const char* label);
  // The decoded password for the classic challenge; null for no password,
  // a hash record or a value that cannot be decoded (logged when log).
  static plat::String plainPassword(const plat::MBuf<unsigned char>& value, const char* label,
                                    bool log);
};

// Password is set.
bool hasMainPassword();
// GuestPermissions parsed (empty when it does not parse).
kxauth::Permissions guestPermissions();

// The value of a binary parameter, marked secure.
plat::MBuf<unsigned char> secureValue(const plat::BinaryParameter& p);

}  // namespace svr
