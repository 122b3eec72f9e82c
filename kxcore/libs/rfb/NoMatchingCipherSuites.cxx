#include "rfb/NoMatchingCipherSuites.h"

#include "loc/Localize.h"
#include "rfb/rfbMessages.h"

namespace rfb {

namespace {

const int kTextsRegistered = registerMessages();

}  // namespace

NoMatchingCipherSuites::NoMatchingCipherSuites()
    : ConnClose(loc::translate("rfb_sprotov5_nomatchingciphersuites"), "NoMatchingCipherSuites",
                kCodeRefusal) {
  (void)kTextsRegistered;
}

NoMatchingCipherSuites::~NoMatchingCipherSuites() = default;

}  // namespace rfb
