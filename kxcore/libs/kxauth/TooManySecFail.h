#pragma once

#include "rfb/ConnClose.h"

namespace kxauth {

// The viewer's address has failed authentication too often.
// text: normally the translation of "kxauth_error_too_many_failures".
class TooManySecFail : public rfb::ConnClose {
 public:
  explicit TooManySecFail(const char* text) : ConnClose(text, "TooManySecFail", kCodeRefusal) {}
};

}  // namespace kxauth
