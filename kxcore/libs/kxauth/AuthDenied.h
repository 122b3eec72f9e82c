#pragma once

#include "rfb/ConnClose.h"

namespace kxauth {

// The authenticated session grants nothing, or the account may not come in.
// text: normally the translation of "kxauth_error_access_denied".
class AuthDenied : public rfb::ConnClose {
 public:
  explicit AuthDenied(const char* text) : ConnClose(text, "AuthDenied", kCodeRefusal) {}
};

}  // namespace kxauth
