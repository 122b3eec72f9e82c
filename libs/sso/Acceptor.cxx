#include "sso/Acceptor.h"

#include <cstring>

#include "kxauth/AuthDenied.h"
#include "kxauth/SSessionWithPerms.h"
#include "loc/Localize.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace sso {

std::unique_ptr<kxauth::SSessionWithPerms> acceptTokenChecked(Acceptor& acceptor, size_t length,
                                                              const uint8_t* token,
                                                              std::vector<uint8_t>& reply,
                                                              plat::LogSrc& log) {
  std::unique_ptr<kxauth::SSessionWithPerms> session = acceptor.acceptToken(length, token, reply);
  // 0xFFFF is the give-up in place of a length.
  if (reply.size() >= 0xFFFF) throw plat::Exception("SSO reply token too long");
  if (session) {
    log.status("SSO username \"%s\"", session->name.str());
    if (!session->permissions.anyGranted())
      throw kxauth::AuthDenied(loc::translate("kxauth_error_access_denied"));
  }
  return session;
}

bool isRefusal(const plat::Exception& e) {
  return std::strcmp(e.type(), "AuthFailure") == 0 || std::strcmp(e.type(), "AuthDenied") == 0;
}

}  // namespace sso
