#include "vorSvr/RootCoprocessSecurity.h"

#include "intText/SAuthInteractiveText.h"
#include "intText/svr/InteractiveTextVerifierMgr.h"
#include "intText/svr/unix/RootSecItv.h"
#include "plat/SharedPtr.h"
#include "rfbsec/SCipherRA4.h"
#include "rfbsec/SSecTypeRA2.h"
#include "sso/RootSecAcceptorFactory.h"
#include "sso/SAuthSSO.h"
#include "sso/SSecTypeSSO.h"
#include "svr/RootCoprocessSec.h"

namespace vorSvr {

// Declaration order is construction order: the handler and its managers
// first, then everything that registers with them (and leaves them again,
// in reverse, before they go).
struct RootCoprocessSecurity::Impl {
  Impl(io::MsgIpc* channel, long uid)
      : sec(channel, uid),
        interactive(new intText::RootSecItv(uid)),
        interactiveMethod(&sec.authMethods(), &interactiveVerifiers),
        ra4ne(&sec.ciphers(), &sec.key()),
        ra2(&sec.secTypes(), &sec.verifiers(), &sec.key()),
        ra4(&sec.ciphers(), &sec.key()),
        ra4Psk(&sec.ciphers(), &sec.key()),
        ssoType(&sec.secTypes(), &acceptors, &sec.verifiers(), &sec.key()),
        ssoMethod(&sec.authMethods(), &acceptors) {
    interactiveVerifiers.registerVerifier("InteractiveSystemAuth", interactive, true);
  }

  svr::RootCoprocessSec sec;
  intText::InteractiveTextVerifierMgr interactiveVerifiers;
  plat::SharedPtr<intText::InteractiveTextVerifier> interactive;
  intText::SAuthInteractiveTextFactory interactiveMethod;
  rfbsec::SCipherRA4neFactory ra4ne;
  rfbsec::SSecTypeRA2Factory ra2;
  rfbsec::SCipherRA4Factory ra4;
  rfbsec::SCipherRA4PskFactory ra4Psk;
  sso::RootSecAcceptorFactory acceptors;
  sso::SSecTypeSSOFactory ssoType;
  sso::SAuthSSOFactory ssoMethod;
};

RootCoprocessSecurity::RootCoprocessSecurity(io::MsgIpc* channel, long uid)
    : impl_(std::make_unique<Impl>(channel, uid)) {}

RootCoprocessSecurity::~RootCoprocessSecurity() = default;

size_t RootCoprocessSecurity::openPhases() const {
  return impl_->sec.openPhases();
}

}  // namespace vorSvr
