#pragma once

#include "rfb/ConnClose.h"

namespace rfb {

// The viewer offered no cipher suite the server will use; shown to it.
class NoMatchingCipherSuites : public ConnClose {
 public:
  // The current language's text of "rfb_sprotov5_nomatchingciphersuites".
  NoMatchingCipherSuites();
  ~NoMatchingCipherSuites() override;
};

}  // namespace rfb
