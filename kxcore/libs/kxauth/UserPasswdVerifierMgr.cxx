#include "kxauth/UserPasswdVerifierMgr.h"

#include <algorithm>
#include <memory>

#include "kxauth/SConn.h"
#include "kxauth/SSession.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/textUtils.h"

namespace kxauth {

UserPasswdVerifierMgr::UserPasswdVerifierMgr(UserPasswdVerifier* defaultVerifier_)
    : defaultVerifier(defaultVerifier_) {}

UserPasswdVerifierMgr::~UserPasswdVerifierMgr() = default;

void UserPasswdVerifierMgr::enableVerifier(UserPasswdVerifier* verifier, bool enable) {
  auto it = std::find(verifiers.begin(), verifiers.end(), verifier);
  if (enable && it == verifiers.end()) verifiers.push_back(verifier);
  if (!enable && it != verifiers.end()) verifiers.erase(it);
}

std::vector<UserPasswdVerifier*> UserPasswdVerifierMgr::selectVerifiers(
    bool includeDefault, const std::vector<plat::String>& texts) const {
  std::vector<UserPasswdVerifier*> selected;
  if (includeDefault && defaultVerifier) selected.push_back(defaultVerifier);
  for (const plat::String& text : texts) {
    for (UserPasswdVerifier* v : verifiers) {
      if (plat::compareStrings(v->name(), text.get()) == 0 &&
          (v->name() == nullptr) == text.isNull()) {
        selected.push_back(v);
        break;
      }
    }
  }
  return selected;
}

bool UserPasswdVerifierMgr::needsUserName(SConn& conn) {
  for (UserPasswdVerifier* v : selectVerifiers(true, conn.methodTexts()))
    if (v->needsUserName(conn)) return true;
  return false;
}

bool UserPasswdVerifierMgr::needsPassword(SConn& conn) {
  for (UserPasswdVerifier* v : selectVerifiers(true, conn.methodTexts()))
    if (v->needsPassword(conn)) return true;
  return false;
}

SSession* UserPasswdVerifierMgr::verify(SConn& conn, const char* user, const char* password) {
  const std::vector<plat::String>& texts = conn.methodTexts();
  const std::vector<UserPasswdVerifier*> selected = selectVerifiers(true, texts);
  if (selected.empty()) {
    plat::DString joined;
    for (size_t i = 0; i < texts.size(); i++) {
      if (i) joined += ", ";
      joined += texts[i].str();
    }
    throw plat::Exception(plat::kFmt, "Unknown verifier(s): %s", joined.str());
  }
  const bool requiresAuth = conn.connProperties().count(plat::String("requiresAuth")) != 0;
  const bool noPassword = plat::strIsEmpty(password);
  for (UserPasswdVerifier* v : selected) {
    const bool needsPassword = v->needsPassword(conn);
    if (!needsPassword && requiresAuth) continue;
    // A verifier that needs a password never judges an empty one: system
    // accounts without a password would otherwise come in from the network.
    if (needsPassword && noPassword) continue;
    std::unique_ptr<SSession> session(v->verify(conn, user, password));
    if (!session) continue;
    if (v == defaultVerifier && !texts.empty()) {
      session->texts.clear();
      session->texts.push_back(texts.front());
    }
    return session.release();
  }
  return nullptr;
}

}  // namespace kxauth
