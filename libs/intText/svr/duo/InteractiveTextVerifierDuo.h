#pragma once

// "Duo": the interactive-text verifier that adds Duo's second factor to a
// flow. Each connection's session takes the user named by the earlier
// method, asks Duo's Auth API (preauth, then auth) over HTTPS what the user
// must do, offers the viewer the user's Duo methods and reports Duo's
// answer. Anything short of a well-formed grant from Duo refuses: outages,
// refused certificates and malformed replies never let the viewer in.
//
// Settings: DuoCredentials, a URI https://<integration key>:<secret key>@<API
// host>; DuoDeviceChoice, BestDevice (one device per method) or AllDevices.

#include <map>
#include <memory>

#include "intText/InteractiveTextVerifier.h"

namespace http {
class NativeHttpClient;
}

namespace ssl {
class SslCertLookup;
}

namespace intText {

class InteractiveTextVerifierDuo : public InteractiveTextVerifier {
 public:
  // trusted: the roots the Duo host's certificate must chain to, owned;
  // null: the system's trusted set.
  explicit InteractiveTextVerifierDuo(ssl::SslCertLookup* trusted = nullptr);
  // Deletes every session (cancelling its request), then the HTTP client.
  ~InteractiveTextVerifierDuo() override;

  // Makes conn's session, which sends the preauth request at once. Raises
  // when the flow has no earlier user or DuoCredentials is not usable;
  // then nothing is kept.
  void begin(kxauth::SConn* conn, InteractiveTextVerifierCallback* callback) override;
  void respond(kxauth::SConn* conn, kxexpr::ExpressionSet& answers) override;
  void end(kxauth::SConn* conn) override;

  int sessionCount() const { return int(sessions_.size()); }

 private:
  class Session;

  // Declared before the sessions, whose requests belong to it.
  std::unique_ptr<http::NativeHttpClient> client_;
  std::map<kxauth::SConn*, std::unique_ptr<Session>> sessions_;
};

}  // namespace intText
