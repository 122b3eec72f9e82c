#pragma once

// The Kerberos package: one acceptor per attempt, owning one context of
// the process's GSSAPI implementation.

#include <memory>

#include "kxauth/SSessionWithPerms.h"
#include "sso/Acceptor.h"
#include "sso/GssAcceptorImpl.h"

namespace sso {

class AcceptorGss : public Acceptor {
 public:
  // Makes the session of an authenticated local user.
  class SSessionFactory {
   public:
    virtual ~SSessionFactory() = default;
    virtual std::unique_ptr<kxauth::SSessionWithPerms> create(const char* user) = 0;
  };
  // The default: a sysauth::UnixSession with the method "SingleSignOn".
  static SSessionFactory* defaultSessionFactory();

  // impl: not owned; outlives this. factory: not owned; null for the
  // default. beginOpen makes the context, or else the first token does.
  explicit AcceptorGss(GssAcceptorImpl* impl, SSessionFactory* factory = nullptr);
  ~AcceptorGss() override;

  // The new context, its failures given to done.
  std::unique_ptr<AcceptRequest> beginOpen(std::function<void(std::exception_ptr)> done) override;

  // KerberosServicePrincipalName expanded (sso::expandPrincipal).
  plat::String principal() override;
  // After the last token: the account rules of the mapped user
  // (kxauth::AuthDenied), the delegated credentials stored when
  // KerberosSaveDelegatedCreds, then the session; each answered on the
  // loop.
  std::unique_ptr<AcceptRequest> beginAcceptToken(size_t length, const uint8_t* token,
                                                  AcceptDone done) override;

  // "DELEG MUTUAL ..." for a flags value; "<none>".
  static plat::String flagsText(uint32_t flags);

 private:
  class Step;
  class Open;
  // After a complete context: the logs of the mapping and the flags.
  void logCompleted(const GssAcceptResult& result);

  SSessionFactory* factory;  // not owned
  GssAcceptorImpl* impl;     // not owned
  uint32_t contextId;
};

// The server principal template with $HOSTNAME, $MACHINENAME and
// $DOMAINNAMEDNS, then the environment; an unknown name raises "unknown
// environment variable: %s".
plat::String expandPrincipal(const char* templ);

}  // namespace sso
