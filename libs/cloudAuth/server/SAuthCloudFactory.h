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
#include "kxauth/SAuthFactory.h"
#include "plat/String.h"

namespace cloudAuth {

class SAuthCloudFactory : public kxauth::SAuthFactory {
 public:
  static constexpr uint32_t kMethod = 6;
  static constexpr int kNonceLength = 43;  // 32 random bytes, base64url unpadded

  // The server's cloud identifier at the time a method is made; null
  // without cloud credentials.
  using AudienceSource = std::function<plat::String()>;

  // mgr: not owned; outlives this. Registered under method 6.
  SAuthCloudFactory(kxauth::SAuthFactoryMgr* mgr, AudienceSource audience);
  ~SAuthCloudFactory() override;

  kxauth::SAuth* create(uint32_t method, kxauth::SConn* conn, int dataLength,
                        const uint8_t* data) override;
  // Always offered; without a key every token is refused.
  bool writeOffer(uint32_t method, kxauth::SConn* conn, rdr::OutStream& os) override;

  // The cloud's signing key as PEM text. Empty or unusable text is logged
  // and the current key kept; a usable one replaces it for every later
  // attempt, on any connection.
  void setSigningKey(const char* pem);
  // Where the audience comes from, for methods made from now on.
  void setAudienceSource(AudienceSource audience) { audience_ = std::move(audience); }
  // Null until a key has arrived.
  const CapsTokenValidator* validator() const { return validator_.get(); }

 private:
  std::unique_ptr<CapsTokenValidator> validator_;
  AudienceSource audience_;
};

}  // namespace cloudAuth
