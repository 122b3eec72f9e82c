#include "sysauth/UserPasswdCheck.h"

#include "kxauth/AuthDenied.h"
#include "loc/Localize.h"
#include "os/ProgramPaths.h"
#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"
#include "sysauth/PamConversation.h"
#include "sysauth/RootCoprocess.h"
#include "sysauth/UpcIpc.h"
#include "sysauth/UpcPamViaHelper.h"
#include "sysauth/sysauthMessages.h"

namespace sysauth {

namespace {

const int kRegistered = registerMessages();

plat::LogSrc vlog("UpcUnix");

plat::StringParameter pamApplicationName("PamApplicationName",
                                         plat::LocKey("sysauth_param_pam_applname"), "zelserver");
plat::BoolParameter pamAccountCheck("PamAccountCheck",
                                    plat::LocKey("sysauth_param_pam_accountcheck"), true);

// One instance per form, for the whole process.
template <typename Check>
Check& instance() {
  static Check check;
  return check;
}
// The channel forms on the root coprocess's channel, made on first use.
template <typename Check>
Check& coprocessInstance(io::MsgIpc* channel) {
  static Check check(channel);
  return check;
}

// The PAM program is looked for at every check: it may come and go.
bool haveHelper() {
  return !os::findProgram(kPamHelperName, false, false).isNull();
}

template <typename Check>
void setService(Check& check, const std::string& service) {
  if (check.service != service) check.service = service;
}

}  // namespace

std::string pamServiceName() {
  return pamApplicationName.getTypedValue().str();
}

bool pamAccountCheckOn() {
  return pamAccountCheck.getTypedValue();
}

bool UpcPamDirect::check(std::string& user, const char* password) {
  PamConversation pam(service.c_str(), user.c_str());
  PamSingleConversationCallback callback(password);
  if (!pam.authenticate(&callback, accountCheck)) return false;
  user = pam.getUser();
  return true;
}

bool UacPamDirect::check(std::string& user, const char*) {
  PamConversation pam(service.c_str(), user.c_str());
  return pam.accountCheck();
}

namespace {

// The root coprocess first, then the PAM program beside the server, else
// in process.
template <typename IpcCheck, typename HelperCheck, typename DirectCheck, typename Refresh>
UserPasswdCheck* chooseCheck(Refresh refresh) {
  if (io::MsgIpc* channel = getRootCoprocessIpc()) {
    IpcCheck& check = coprocessInstance<IpcCheck>(channel);
    refresh(check);
    return &check;
  }
  if (haveHelper()) {
    HelperCheck& check = instance<HelperCheck>();
    refresh(check);
    return &check;
  }
  DirectCheck& check = instance<DirectCheck>();
  refresh(check);
  return &check;
}

}  // namespace

UserPasswdCheck* choosePasswdCheck() {
  (void)kRegistered;
  const std::string service = pamServiceName();
  const bool accountCheck = pamAccountCheck.getTypedValue();
  return chooseCheck<UpcPamIpc, UpcPamViaHelper, UpcPamDirect>([&](auto& check) {
    setService(check, service);
    check.accountCheck = accountCheck;
  });
}

UserPasswdCheck* chooseAccountCheck() {
  if (!pamAccountCheck.getTypedValue()) return nullptr;
  const std::string service = pamServiceName();
  return chooseCheck<UacPamIpc, UacPamViaHelper, UacPamDirect>(
      [&](auto& check) { setService(check, service); });
}

bool UpcUnix::check(std::string& user, const char* password) {
  vlog.debug("trying PAM authentication");
  try {
    return choosePasswdCheck()->check(user, password);
  } catch (const UserPasswdCheck::NotAvailable& e) {
    vlog.error("PAM missing: %s", e.message());
    throw plat::Exception("No SystemAuth back-end compiled");
  }
}

void checkUserAccount(const char* user) {
  UserPasswdCheck* check = chooseAccountCheck();
  if (!check) return;
  std::string name(user ? user : "");
  bool allowed;
  try {
    allowed = check->check(name, "");
  } catch (const UserPasswdCheck::NotAvailable&) {
    return;
  }
  if (!allowed) throw kxauth::AuthDenied(loc::translate("sysauth_auth_account_error_general"));
}

}  // namespace sysauth
