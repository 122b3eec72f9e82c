/*
 * Creates acceptors for the package "Kerberos" and throws for any other name. It hands out
 * pointers to its own direct_ and sessions_, so the factory must outlive its acceptors.
 */
#include "sso/RootSecAcceptorFactory.h"

#include <cstring>

#include "kxauth/SSessionWithPerms.h"
#include "plat/Exception.h"

namespace sso {

// The base is constructed before direct_, so it may store this address but not yet use the object.
RootSecAcceptorFactory::RootSecAcceptorFactory() : AcceptorFactoryGss(&direct_) {}

RootSecAcceptorFactory::~RootSecAcceptorFactory() = default;

std::unique_ptr<Acceptor> RootSecAcceptorFactory::createAcceptor(kxauth::SConn*,
                                                                 const char* package) {
  if (!package || std::strcmp(package, "Kerberos") != 0)
    throw plat::Exception(plat::kFmt, "Unknown package \"%s\"", package ? package : "");
  return std::make_unique<AcceptorGss>(&direct_, &sessions_);
}

std::unique_ptr<kxauth::SSessionWithPerms> RootSecAcceptorFactory::Sessions::create(
    const char* user) {
  auto session = std::make_unique<kxauth::SSessionWithPerms>();
  session->name = plat::String(user ? user : "");
  session->permissions.parse("d");
  session->texts.emplace_back("SingleSignOn");
  return session;
}

}  // namespace sso
