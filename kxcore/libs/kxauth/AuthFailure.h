#pragma once

#include "rfb/ConnClose.h"

namespace kxauth {

// The credentials were rejected.
// text: normally the translation of "kxauth_bad_userpasswd".
class AuthFailure : public rfb::ConnClose {
 public:
  explicit AuthFailure(const char* text) : ConnClose(text, "AuthFailure", kCodeRefusal) {}
};

}  // namespace kxauth
