#pragma once

// The single sign-on acceptors of the root coprocess's security phases:
// Kerberos in this process, each accepted user a session of the standard
// permissions whose only use is its name.

#include <memory>

#include "sso/AcceptorFactoryGss.h"
#include "sso/AcceptorGss.h"
#include "sso/GaiDirect.h"

namespace sso {

class RootSecAcceptorFactory : public AcceptorFactoryGss {
 public:
  RootSecAcceptorFactory();
  ~RootSecAcceptorFactory() override;

  std::unique_ptr<Acceptor> createAcceptor(kxauth::SConn* conn, const char* package) override;

 private:
  class Sessions : public AcceptorGss::SSessionFactory {
   public:
    std::unique_ptr<kxauth::SSessionWithPerms> create(const char* user) override;
  };

  GaiDirect direct_;
  Sessions sessions_;
};

}  // namespace sso
