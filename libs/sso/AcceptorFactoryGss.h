#pragma once

// The factory of the one package served: "Kerberos".

#include "sso/AcceptorGss.h"

namespace sso {

class AcceptorFactoryGss : public AcceptorFactory {
 public:
  // impl: not owned; outlives this.
  explicit AcceptorFactoryGss(GssAcceptorImpl* impl) : impl(impl) {}

  // The process's factory over the process's implementation: through the
  // root coprocess when there is a channel to it, else in process. Made on
  // first use.
  static AcceptorFactoryGss* get();

  plat::StringList packages() override;
  std::unique_ptr<Acceptor> createAcceptor(kxauth::SConn* conn, const char* package) override;
  std::unique_ptr<AcceptorGss> createGss(kxauth::SConn* conn);

 private:
  GssAcceptorImpl* impl;  // not owned
};

}  // namespace sso
