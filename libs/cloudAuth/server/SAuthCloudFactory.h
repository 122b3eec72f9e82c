#pragma once

// Authentication method 6, "CloudSso": the offer carries a fresh nonce per
// connection, the viewer answers with a token from the cloud naming that
// nonce and this server. The nonce lives in the offer data that the
// connection's own authentication engine keeps and hands back when the
// method is chosen, so it goes with the connection: the factory holds no
// per-connection state that a viewer could pile up.

#include <cstdint>
#include <functional>
#include <memory>

#include "cloudAuth/server/CapsTokenValidator.h"
#include "hosted/HostedBootstrapInfo.h"
#include "hosted/HostedConfig.h"
#include "kxauth/SAuthFactory.h"
#include "plat/SharedPtr.h"
#include "plat/String.h"

namespace cloudAuth {

class SAuthCloudFactory : public kxauth::SAuthFactory,
                          private hosted::HostedBootstrapInfoCallback {
 public:
  static constexpr uint32_t kMethod = 6;
  static constexpr int kNonceLength = 43;  // 32 random bytes, base64url unpadded
  static constexpr const char* kKeyParameter = "connect/sso-metadata-public-key";

  // The server's cloud identifier at the time a method is made; null
  // without cloud credentials.
  using AudienceSource = std::function<plat::String()>;

  // What the signing key's fetch needs of the cloud join: its shared hosted
  // configuration and its clients' bootstrap attempts (not owned; outlive
  // every factory). Empty while the process has no cloud join.
  struct HostedAccess {
    plat::SharedPtr<hosted::HostedConfig> config;
    hosted::BootstrapAttemptSource* attempts = nullptr;
  };
  using HostedAccessSource = std::function<HostedAccess()>;

  // mgr: not owned; outlives this. Registered under method 6.
  SAuthCloudFactory(kxauth::SAuthFactoryMgr* mgr, AudienceSource audience);
  ~SAuthCloudFactory() override;

  kxauth::SAuth* create(uint32_t method, kxauth::SConn* conn, int dataLength,
                        const uint8_t* data) override;
  // Always offered; without a key every token is refused. Starts the
  // signing key's fetch first while there is neither a key nor a fetch.
  bool writeOffer(uint32_t method, kxauth::SConn* conn, rdr::OutStream& os) override;

  // The cloud's signing key as PEM text. Empty or unusable text is logged
  // and the current key kept; a usable one replaces it for every later
  // attempt, on any connection.
  void setSigningKey(const char* pem);
  // Where the audience comes from, for methods made from now on.
  void setAudienceSource(AudienceSource audience) { audience_ = std::move(audience); }
  // Where the key's fetch gets the cloud join's configuration, for fetches
  // started from now on.
  void setHostedAccess(HostedAccessSource access) { access_ = std::move(access); }
  // Null until a key has arrived.
  const CapsTokenValidator* validator() const { return validator_.get(); }
  bool fetchingKey() const { return keyFetch_ != nullptr; }

 private:
  void fetchSigningKey();
  void parameterValue(const char* value) override;
  void parameterFailed(const hosted::HostedException& error) override;

  std::unique_ptr<CapsTokenValidator> validator_;
  AudienceSource audience_;
  HostedAccessSource access_;
  HostedAccess hosted_;  // the configuration the running fetch uses
  std::unique_ptr<hosted::HostedBootstrapInfo> keyFetch_;
  // A failed fetch, destroyed on the next offer: it is still on the stack
  // when it reports the failure.
  std::unique_ptr<hosted::HostedBootstrapInfo> failedFetch_;
};

}  // namespace cloudAuth
