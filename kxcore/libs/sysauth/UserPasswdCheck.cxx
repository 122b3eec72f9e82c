#include "sysauth/UserPasswdCheck.h"

#include "kxauth/AuthDenied.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"
#include "sysauth/PamConversation.h"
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
UpcPamDirect& upcDirect() {
  static UpcPamDirect check;
  return check;
}
UacPamDirect& uacDirect() {
  static UacPamDirect check;
  return check;
}

std::string serviceName() {
  return pamApplicationName.getTypedValue().str();
}

}  // namespace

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

// The root coprocess (a channel from getRootCoprocessIpc) and the PAM
// program beside the server come first once they exist; until then every
// check runs in process.
UserPasswdCheck* choosePasswdCheck() {
  (void)kRegistered;
  UpcPamDirect& check = upcDirect();
  std::string service = serviceName();
  if (check.service != service) check.service = service;
  check.accountCheck = pamAccountCheck.getTypedValue();
  return &check;
}

UserPasswdCheck* chooseAccountCheck() {
  if (!pamAccountCheck.getTypedValue()) return nullptr;
  UacPamDirect& check = uacDirect();
  std::string service = serviceName();
  if (check.service != service) check.service = service;
  return &check;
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
