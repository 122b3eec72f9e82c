#include "sso/AcceptorGss.h"

#include <unistd.h>

#include <cstdio>

#include "kxauth/SSessionWithPerms.h"
#include "os/HostName.h"
#include "plat/ConfigParameter.h"
#include "plat/DString.h"
#include "plat/LogSrc.h"
#include "plat/ParameterAlias.h"
#include "plat/StrMap.h"
#include "plat/textUtils.h"
#include "sysauth/UnixSession.h"
#include "sysauth/UserPasswdCheck.h"

namespace sso {

namespace {

plat::LogSrc vlog("AcceptorGss");

plat::BoolParameter saveDelegatedCreds(
    "KerberosSaveDelegatedCreds",
    "Save delegated Kerberos credentials when forwarded during single sign-on authentication.",
    true, true);

plat::StringParameter servicePrincipalName(
    "KerberosServicePrincipalName",
    "The Kerberos service principal name that viewers ask tickets for; $HOSTNAME, "
    "$MACHINENAME and $DOMAINNAMEDNS stand for this host's names.",
    "HOST/$HOSTNAME");
plat::ParameterAlias principalNameAlias("KerberosPrincipalName", servicePrincipalName);

class UnixSessionFactory : public AcceptorGss::SSessionFactory {
 public:
  std::unique_ptr<kxauth::SSessionWithPerms> create(const char* user) override {
    return std::make_unique<sysauth::UnixSession>(user, "SingleSignOn");
  }
};

const uint32_t kNoContext = 0xffffffffu;
const uint32_t kDelegFlag = 1;  // GSS_C_DELEG_FLAG

}  // namespace

AcceptorGss::SSessionFactory* AcceptorGss::defaultSessionFactory() {
  static UnixSessionFactory factory;
  return &factory;
}

AcceptorGss::AcceptorGss(GssAcceptorImpl* impl, SSessionFactory* factory)
    : factory(factory ? factory : defaultSessionFactory()), impl(impl), contextId(kNoContext) {}

class AcceptorGss::Open : public AcceptRequest {
 public:
  std::unique_ptr<GssAcceptorImpl::Request> request;
};

std::unique_ptr<AcceptRequest> AcceptorGss::beginOpen(
    std::function<void(std::exception_ptr)> done) {
  if (contextId != kNoContext) {
    done(nullptr);
    return nullptr;
  }
  auto open = std::make_unique<Open>();
  open->request =
      impl->beginNewContext([this, done = std::move(done)](uint32_t id, std::exception_ptr error) {
        if (!error) contextId = id;
        done(error);
      });
  return open;
}

AcceptorGss::~AcceptorGss() {
  if (contextId == kNoContext) return;
  try {
    impl->deleteContext(contextId);
  } catch (plat::Exception& e) {
    vlog.debug("%s", e.message());
  }
}

plat::String AcceptorGss::principal() {
  return expandPrincipal(servicePrincipalName.getTypedValue().str());
}

void AcceptorGss::logCompleted(const GssAcceptResult& result) {
  vlog.debug("Accepted Kerberos token, flags = %s", flagsText(result.flags).str());
  for (const std::string& m : result.errorMsgs)
    vlog.debug("%s", m.c_str());
  vlog.status("Mapped principal \"%s\" to user \"%s\"", result.principal.str(), result.user.str());
}

// One token: the context's answer, then for a complete context the
// account rules, each waited for on the loop.
class AcceptorGss::Step : public AcceptRequest {
 public:
  Step(AcceptorGss* owner, AcceptDone done)
      : owner_(owner), result_(std::make_shared<GssAcceptResult>()), done_(std::move(done)) {}

  void start(size_t length, const uint8_t* token) {
    if (owner_->contextId != kNoContext) {
      accept(length, token);
      return;
    }
    // A token before any open: the context first.
    std::vector<uint8_t> copy(token, token + length);
    try {
      open_ = owner_->beginOpen([this, copy = std::move(copy)](std::exception_ptr e) {
        if (e)
          tell(nullptr, e);
        else
          accept(copy.size(), copy.data());
      });
    } catch (...) {
      tell(nullptr, std::current_exception());
    }
  }

 private:
  void accept(size_t length, const uint8_t* token) {
    try {
      accept_ = owner_->impl->beginAccept(owner_->contextId, length, token, result_,
                                          [this](std::exception_ptr e) { accepted(e); });
    } catch (...) {
      tell(nullptr, std::current_exception());
    }
  }
  void accepted(std::exception_ptr error) {
    reply_.swap(result_->reply);
    if (error || !result_->complete) {
      tell(nullptr, error);
      return;
    }
    owner_->logCompleted(*result_);
    std::unique_ptr<sysauth::UserPasswdCheck::Request> check;
    try {
      check = sysauth::beginUserAccountCheck(result_->user.str(),
                                             [this](std::exception_ptr e) { allowed(e); });
    } catch (...) {
      tell(nullptr, std::current_exception());
      return;
    }
    if (!told_) account_ = std::move(check);
  }
  void allowed(std::exception_ptr error) {
    if (error) {
      tell(nullptr, error);
      return;
    }
    if (!(result_->flags & kDelegFlag)) {
      makeSession();
      return;
    }
    vlog.status("Received delegated creds");
    if (!saveDelegatedCreds.getTypedValue()) {
      makeSession();
      return;
    }
    std::unique_ptr<GssAcceptorImpl::Request> save;
    try {
      save = owner_->impl->beginSaveDelegCreds(
          owner_->contextId,
          [this](plat::String name, std::exception_ptr e) { saved(std::move(name), e); });
    } catch (...) {
      tell(nullptr, std::current_exception());
      return;
    }
    if (!told_ && !saved_) save_ = std::move(save);
  }
  void saved(plat::String name, std::exception_ptr error) {
    saved_ = true;
    if (error) {
      tell(nullptr, error);
      return;
    }
    if (name.isNull())
      vlog.error("Unable to save delegated creds");
    else
      vlog.status("Saved delegated creds to \"%s\"", name.str());
    makeSession();
  }
  void makeSession() {
    std::unique_ptr<kxauth::SSessionWithPerms> session;
    std::exception_ptr error;
    try {
      session = owner_->factory->create(result_->user.str());
    } catch (...) {
      error = std::current_exception();
    }
    tell(std::move(session), error);
  }
  // Last: done may destroy this step.
  void tell(std::unique_ptr<kxauth::SSessionWithPerms> session, std::exception_ptr error) {
    told_ = true;
    AcceptDone done = std::move(done_);
    done_ = nullptr;
    std::vector<uint8_t> reply = std::move(reply_);
    if (done) done(std::move(session), std::move(reply), error);
  }

  AcceptorGss* owner_;  // not owned; outlives this
  std::shared_ptr<GssAcceptResult> result_;
  AcceptDone done_;
  std::vector<uint8_t> reply_;
  std::unique_ptr<AcceptRequest> open_;
  std::unique_ptr<GssAcceptorImpl::Request> accept_;
  std::unique_ptr<sysauth::UserPasswdCheck::Request> account_;
  std::unique_ptr<GssAcceptorImpl::Request> save_;
  bool told_ = false;
  bool saved_ = false;
};

std::unique_ptr<AcceptRequest> AcceptorGss::beginAcceptToken(size_t length, const uint8_t* token,
                                                             AcceptDone done) {
  auto step = std::make_unique<Step>(this, std::move(done));
  step->start(length, token);
  return step;
}

plat::String AcceptorGss::flagsText(uint32_t flags) {
  static const char* const kNames[] = {"DELEG", "MUTUAL", "REPLAY", "SEQUENCE",
                                       "CONF",  "INTEG",  "ANON"};
  flags &= ~uint32_t(0x80 | 0x100);
  if (!flags) return plat::String("<none>");
  std::string text;
  for (unsigned bit = 0; bit < 7; ++bit) {
    if (!(flags & (1u << bit))) continue;
    if (!text.empty()) text += ' ';
    text += kNames[bit];
    flags &= ~(1u << bit);
  }
  if (flags) {
    char rest[24];
    snprintf(rest, sizeof rest, "0x%lx", static_cast<unsigned long>(flags));
    if (!text.empty()) text += ' ';
    text += rest;
  }
  return plat::String(text.c_str());
}

plat::String expandPrincipal(const char* templ) {
  char host[257] = {};
  if (gethostname(host, 256) != 0) host[0] = 0;
  std::string machine(host);
  machine = machine.substr(0, machine.find('.'));
  plat::StrMap vars;
  vars.set("HOSTNAME", host);
  vars.set("MACHINENAME", machine.c_str());
  vars.set("DOMAINNAMEDNS", os::getFullHostName().str());
  plat::DString out;
  plat::expandEnvVars(out, templ, &vars, true, true);
  return plat::String(out.str());
}

}  // namespace sso
