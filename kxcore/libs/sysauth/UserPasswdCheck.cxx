#include "sysauth/UserPasswdCheck.h"

#include <string.h>

#include "io/OffLoopCall.h"
#include "kxauth/AuthDenied.h"
#include "kxauth/SSession.h"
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

std::unique_ptr<UserPasswdCheck::Request> UserPasswdCheckSync::beginCheck(const std::string& user,
                                                                          const char* password,
                                                                          Done done) {
  std::string name = user;
  bool accepted = false;
  std::exception_ptr error;
  try {
    accepted = check(name, password);
  } catch (...) {
    error = std::current_exception();
  }
  done(accepted && !error, name, error);
  return nullptr;
}

namespace {

// A password that a worker thread holds; wiped when the last holder lets go.
struct SharedSecret {
  explicit SharedSecret(const char* p) : text(p ? p : "") {}
  ~SharedSecret() {
    if (!text.empty()) explicit_bzero(text.data(), text.size());
  }
  std::string text;
};

// One PAM transaction on a worker thread; its answer comes back on the
// loop that started it.
class OffLoopCheck : public UserPasswdCheck::Request {
 public:
  // work: on the worker; true accepts, with the name it may have replaced.
  OffLoopCheck(std::function<bool(std::string&)> work, const std::string& user,
               UserPasswdCheck::Done done)
      : result_(std::make_shared<Result>()) {
    result_->user = user;
    std::shared_ptr<Result> r = result_;
    call_ = std::make_unique<io::OffLoopCall>(
        [r, work = std::move(work)] { r->accepted = work(r->user); },
        [r, done = std::move(done)](std::exception_ptr error) {
          // This request may go inside done: only the captures are used.
          done(r->accepted && !error, r->user, error);
        });
  }

 private:
  struct Result {
    std::string user;
    bool accepted = false;
  };
  std::shared_ptr<Result> result_;
  std::unique_ptr<io::OffLoopCall> call_;
};

}  // namespace

namespace {

bool pamPasswordCheck(const std::string& service, bool accountCheck, std::string& user,
                      const char* password) {
  PamConversation pam(service.c_str(), user.c_str());
  PamSingleConversationCallback callback(password);
  if (!pam.authenticate(&callback, accountCheck)) return false;
  user = pam.getUser();
  return true;
}

bool pamAccountRules(const std::string& service, const std::string& user) {
  PamConversation pam(service.c_str(), user.c_str());
  return pam.accountCheck();
}

}  // namespace

bool UpcPamDirect::check(std::string& user, const char* password) {
  return pamPasswordCheck(service, accountCheck, user, password);
}

std::unique_ptr<UserPasswdCheck::Request> UpcPamDirect::beginCheck(const std::string& user,
                                                                   const char* password,
                                                                   Done done) {
  auto secret = std::make_shared<SharedSecret>(password);
  return std::make_unique<OffLoopCheck>(
      [secret, service = service, accountCheck = accountCheck](std::string& name) {
        return pamPasswordCheck(service, accountCheck, name, secret->text.c_str());
      },
      user, std::move(done));
}

bool UacPamDirect::check(std::string& user, const char*) {
  return pamAccountRules(service, user);
}

std::unique_ptr<UserPasswdCheck::Request> UacPamDirect::beginCheck(const std::string& user,
                                                                   const char*, Done done) {
  return std::make_unique<OffLoopCheck>(
      [service = service](std::string& name) { return pamAccountRules(service, name); }, user,
      std::move(done));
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

std::unique_ptr<UserPasswdCheck::Request> UpcUnix::beginCheck(const std::string& user,
                                                              const char* password, Done done) {
  vlog.debug("trying PAM authentication");
  auto answer = [done = std::move(done)](bool accepted, const std::string& name,
                                         std::exception_ptr error) {
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const UserPasswdCheck::NotAvailable& e) {
        vlog.error("PAM missing: %s", e.message());
        error = std::make_exception_ptr(plat::Exception("No SystemAuth back-end compiled"));
      } catch (...) {
      }
    }
    done(accepted, name, error);
  };
  UserPasswdCheck* check;
  try {
    check = choosePasswdCheck();
  } catch (...) {
    answer(false, user, std::current_exception());
    return nullptr;
  }
  return check->beginCheck(user, password, std::move(answer));
}

namespace {

class VerifyRequest : public kxauth::UserPasswdVerifier::Request {
 public:
  std::unique_ptr<UserPasswdCheck::Request> inner;
};

}  // namespace

std::unique_ptr<kxauth::UserPasswdVerifier::Request> beginVerifyWith(
    UserPasswdCheck& check, const std::string& user, const char* password,
    std::function<std::unique_ptr<kxauth::SSession>(bool accepted, const std::string& name)>
        makeSession,
    kxauth::UserPasswdVerifier::Done done) {
  auto request = std::make_unique<VerifyRequest>();
  request->inner =
      check.beginCheck(user, password,
                       [makeSession = std::move(makeSession), done = std::move(done)](
                           bool accepted, const std::string& name, std::exception_ptr error) {
                         std::unique_ptr<kxauth::SSession> session;
                         if (!error) {
                           try {
                             session = makeSession(accepted, name);
                           } catch (...) {
                             error = std::current_exception();
                           }
                         }
                         done(std::move(session), error);
                       });
  return request;
}

std::unique_ptr<UserPasswdCheck::Request> beginUserAccountCheck(
    const char* user, std::function<void(std::exception_ptr error)> done) {
  UserPasswdCheck* check = chooseAccountCheck();
  if (!check) {
    done(nullptr);
    return nullptr;
  }
  return check->beginCheck(
      user ? user : "", "",
      [done = std::move(done)](bool allowed, const std::string&, std::exception_ptr error) {
        if (error) {
          try {
            std::rethrow_exception(error);
          } catch (const UserPasswdCheck::NotAvailable&) {
            // The rules cannot run here: nothing refuses the account.
            error = nullptr;
            allowed = true;
          } catch (...) {
          }
        }
        if (!error && !allowed)
          error = std::make_exception_ptr(
              kxauth::AuthDenied(loc::translate("sysauth_auth_account_error_general")));
        done(error);
      });
}

}  // namespace sysauth
