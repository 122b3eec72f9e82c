#include "sso/AcceptorFactoryGss.h"

#include <cstring>

#include "plat/Exception.h"
#include "sso/GaiDirect.h"
#include "sso/GaiIpc.h"
#include "sysauth/RootCoprocess.h"

namespace sso {

namespace {

// Chosen once: the coprocess when there is a channel to it (an
// unprivileged server), else in process.
GssAcceptorImpl* processImpl() {
  static std::unique_ptr<GssAcceptorImpl> impl = []() -> std::unique_ptr<GssAcceptorImpl> {
    if (io::MsgIpc* channel = sysauth::getRootCoprocessIpc())
      return std::make_unique<GaiIpc>(channel);
    return std::make_unique<GaiDirect>();
  }();
  return impl.get();
}

}  // namespace

AcceptorFactoryGss* AcceptorFactoryGss::get() {
  static AcceptorFactoryGss factory(processImpl());
  return &factory;
}

plat::StringList AcceptorFactoryGss::packages() {
  plat::StringList list;
  list.add("Kerberos");
  return list;
}

std::unique_ptr<Acceptor> AcceptorFactoryGss::createAcceptor(kxauth::SConn* conn,
                                                             const char* package) {
  if (!package || strcmp(package, "Kerberos") != 0)
    throw plat::Exception(plat::kFmt, "Unknown package \"%s\"", package ? package : "");
  return createGss(conn);
}

std::unique_ptr<AcceptorGss> AcceptorFactoryGss::createGss(kxauth::SConn*) {
  PLAT_ASSERT(impl);
  // The context comes through the exchange's beginOpen, on the loop.
  return std::make_unique<AcceptorGss>(impl);
}

}  // namespace sso
