#include "intText/svr/unix/InteractiveTextVerifierUnix.h"

#include <string>

#include "intText/svr/unix/ItcPamIpc.h"
#include "intText/svr/unix/ItcPamViaHelper.h"
#include "intText/svr/unix/unixMessages.h"
#include "sysauth/RootCoprocess.h"
#include "sysauth/UnixSession.h"
#include "sysauth/UserPasswdCheck.h"

namespace intText {

namespace {

const int kRegistered = registerUnixMessages();

// The process-wide verifier, made at static initialisation.
const plat::SharedPtr<InteractiveTextVerifierUnix> kInstance =
    InteractiveTextVerifierUnix::instance();

template <typename Check>
InteractiveTextCheck* refreshed(Check& check) {
  // Read through the system-account checks, so their settings are linked
  // into every program that has this verifier.
  const std::string service = sysauth::pamServiceName();
  if (check.service() != service) check.setService(service.c_str());
  check.setAccountCheck(sysauth::pamAccountCheckOn());
  return &check;
}

}  // namespace

plat::SharedPtr<InteractiveTextVerifierUnix> InteractiveTextVerifierUnix::instance() {
  (void)kRegistered;
  static plat::SharedPtr<InteractiveTextVerifierUnix> verifier(new InteractiveTextVerifierUnix);
  return verifier;
}

InteractiveTextCheck* InteractiveTextVerifierUnix::makeCheck(kxauth::SConn*, bool* owned) {
  *owned = false;
  return getItcCheck();
}

std::unique_ptr<kxauth::SSessionWithPerms> InteractiveTextVerifierUnix::newSession(
    const char* user) {
  return std::make_unique<sysauth::UnixSession>(user, "InteractiveSystemAuth");
}

InteractiveTextCheck* getItcCheck() {
  if (io::MsgIpc* channel = sysauth::getRootCoprocessIpc()) {
    // Lives as long as the channel: the whole process.
    static ItcPamIpc viaCoprocess(channel, "zelserver", true);
    return refreshed(viaCoprocess);
  }
  static ItcPamViaHelper viaHelper;
  return refreshed(viaHelper);
}

}  // namespace intText
