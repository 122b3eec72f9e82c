#pragma once

#include "rfb/ConnClose.h"

namespace kxauth {

// Checking the credentials failed with an error.
// text: normally the translation of "kxauth_error_auth_error".
class AuthError : public rfb::ConnClose {
 public:
  explicit AuthError(const char* text) : ConnClose(text, "AuthError", kCodeRefusal) {}
};

}  // namespace kxauth
