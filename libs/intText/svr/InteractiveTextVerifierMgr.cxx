#include "intText/svr/InteractiveTextVerifierMgr.h"

#include "kxauth/SConn.h"
#include "plat/DString.h"
#include "plat/Exception.h"

namespace intText {

InteractiveTextVerifierMgr::InteractiveTextVerifierMgr() = default;

InteractiveTextVerifierMgr::~InteractiveTextVerifierMgr() = default;

void InteractiveTextVerifierMgr::registerVerifier(const char* name,
                                                  plat::SharedPtr<InteractiveTextVerifier> verifier,
                                                  bool add) {
  const char* key = name ? name : "";
  if (!add) {
    auto found = verifiers_.find(key);
    if (found != verifiers_.end()) verifiers_.erase(found);
    return;
  }
  // The spelling of the first registration stays.
  auto found = verifiers_.find(key);
  if (found != verifiers_.end())
    found->second = std::move(verifier);
  else
    verifiers_.emplace(plat::String(key), std::move(verifier));
}

void InteractiveTextVerifierMgr::begin(kxauth::SConn* conn,
                                       InteractiveTextVerifierCallback* callback) {
  PLAT_ASSERT_RAISE(!sessions_.count(conn));
  const std::vector<plat::String>& names = conn->methodTexts();
  for (const plat::String& name : names) {
    auto found = verifiers_.find(name.str());
    if (found == verifiers_.end()) continue;
    plat::SharedPtr<InteractiveTextVerifier> verifier = found->second;
    // Recorded first: a verifier that decides inside begin may have the
    // method, and with it end(conn), gone before begin returns.
    sessions_.emplace(conn, verifier);
    try {
      verifier->begin(conn, callback);
    } catch (...) {
      sessions_.erase(conn);
      throw;
    }
    return;
  }
  plat::DString joined;
  for (const plat::String& name : names) {
    if (!joined.empty()) joined.append(", ");
    joined.append(name.str());
  }
  throw plat::Exception(plat::kFmt, "Unknown verifier(s): %s", joined.str());
}

void InteractiveTextVerifierMgr::respond(kxauth::SConn* conn, kxexpr::ExpressionSet& answers) {
  auto i = sessions_.find(conn);
  PLAT_ASSERT_RAISE(i != sessions_.end());
  // A copy: the verifier may end the dialogue inside respond.
  plat::SharedPtr<InteractiveTextVerifier> verifier = i->second;
  verifier->respond(conn, answers);
}

void InteractiveTextVerifierMgr::end(kxauth::SConn* conn) {
  auto i = sessions_.find(conn);
  if (i == sessions_.end()) return;
  plat::SharedPtr<InteractiveTextVerifier> verifier = std::move(i->second);
  sessions_.erase(i);
  verifier->end(conn);
}

}  // namespace intText
