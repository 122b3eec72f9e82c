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
    : factory(factory ? factory : defaultSessionFactory()), impl(impl), contextId(kNoContext) {
  contextId = impl->newContext();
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

std::unique_ptr<kxauth::SSessionWithPerms> AcceptorGss::acceptToken(size_t length,
                                                                    const uint8_t* token,
                                                                    std::vector<uint8_t>& reply) {
  GssAcceptResult result;
  impl->accept(contextId, length, token, result);
  reply.swap(result.reply);
  if (!result.complete) return nullptr;
  vlog.debug("Accepted Kerberos token, flags = %s", flagsText(result.flags).str());
  for (const std::string& m : result.errorMsgs) vlog.debug("%s", m.c_str());
  vlog.status("Mapped principal \"%s\" to user \"%s\"", result.principal.str(), result.user.str());
  sysauth::checkUserAccount(result.user.str());
  if (result.flags & kDelegFlag) {
    vlog.status("Received delegated creds");
    if (saveDelegatedCreds.getTypedValue()) {
      plat::String name = impl->saveDelegCreds(contextId);
      if (name.isNull())
        vlog.error("Unable to save delegated creds");
      else
        vlog.status("Saved delegated creds to \"%s\"", name.str());
    }
  }
  return factory->create(result.user.str());
}

plat::String AcceptorGss::flagsText(uint32_t flags) {
  static const char* const kNames[] = {"DELEG", "MUTUAL",   "REPLAY", "SEQUENCE",
                                       "CONF",  "INTEG", "ANON"};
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
