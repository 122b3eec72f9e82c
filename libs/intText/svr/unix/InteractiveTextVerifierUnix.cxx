#include "intText/svr/unix/InteractiveTextVerifierUnix.h"

#include <string>

#include "intText/svr/unix/ItcPamIpc.h"
#include "intText/svr/unix/ItcPamViaHelper.h"
#include "intText/svr/unix/unixMessages.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "sysauth/RootCoprocess.h"
#include "sysauth/UnixSession.h"

namespace intText {

namespace {

const int kRegistered = registerUnixMessages();

// The process-wide verifier, made at static initialisation.
const plat::SharedPtr<InteractiveTextVerifierUnix> kInstance =
    InteractiveTextVerifierUnix::instance();

// The PAM settings belong to the system-account checks; a program without
// them uses their defaults.
std::string serviceName() {
  auto* p = dynamic_cast<plat::StringParameter*>(
      plat::Configuration::global()->findParam("PamApplicationName"));
  return p ? std::string(p->getTypedValue().str()) : std::string("zelserver");
}

bool accountCheck() {
  auto* p = dynamic_cast<plat::BoolParameter*>(
      plat::Configuration::global()->findParam("PamAccountCheck"));
  return p ? p->getTypedValue() : true;
}

template <typename Check>
InteractiveTextCheck* refreshed(Check& check) {
  const std::string service = serviceName();
  if (check.service() != service) check.setService(service.c_str());
  check.setAccountCheck(accountCheck());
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
