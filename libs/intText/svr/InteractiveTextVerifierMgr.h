#pragma once

// The verifiers of the interactive-text method by scheme name
// ("InteractiveSystemAuth", "Radius", "Duo"); for each connection the one
// that serves it, picked by the names of the connection's flows.

#include <map>

#include "intText/InteractiveTextVerifier.h"
#include "plat/SharedPtr.h"
#include "plat/StrMap.h"

namespace intText {

class InteractiveTextVerifierMgr : public InteractiveTextVerifier {
 public:
  InteractiveTextVerifierMgr();
  ~InteractiveTextVerifierMgr() override;

  // add: name (any letter case; the first spelling stays) maps to verifier;
  // else every entry of that name in any letter case goes. A verifier that
  // leaves stays alive for the connections it still serves.
  void registerVerifier(const char* name, plat::SharedPtr<InteractiveTextVerifier> verifier,
                        bool add);

  void begin(kxauth::SConn* conn, InteractiveTextVerifierCallback* callback) override;
  void respond(kxauth::SConn* conn, kxexpr::ExpressionSet& answers) override;
  void end(kxauth::SConn* conn) override;

 private:
  plat::StrCaseKeyMap<plat::SharedPtr<InteractiveTextVerifier>> verifiers_;
  std::map<kxauth::SConn*, plat::SharedPtr<InteractiveTextVerifier>> sessions_;
};

}  // namespace intText
