#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "crypto/HmacShaInStream.h"
#include "crypto/HmacShaOutStream.h"
#include "rfb/SCipher.h"

namespace rfbtest {

// The test cipher suite on the real key schedule: message 23 must carry
// kExchangeText, and kSharedSecret stands in for the secret a key exchange
// would produce (the text is the exchange's transcript). Once the keys are
// set both directions run over HMAC-SHA-256 records keyed from the core's
// keying material, so a wrong key or a missed switch shows as an
// authentication failure.
class TestCipher : public rfb::SCipher {
 public:
  static constexpr const char* kExchangeText = "zel test key exchange";
  static constexpr int kSecretBytes = 32;
  static const uint8_t kSharedSecret[kSecretBytes];
  // HMAC-SHA-256 keys are one hash block.
  static constexpr int kKeyBytes = 64;

  TestCipher(uint32_t suite, rfb::SConnection& conn, rfb::SecVerifier* verifier);
  ~TestCipher() override;

  int encryptionBits() const override { return 0; }
  const char* levelText() const override { return "no encryption"; }
  void startExchange(std::span<const uint8_t> peerRandom, std::span<const uint8_t> ownRandom,
                     const rfb::PskHintList& hints, std::span<const uint8_t> transcript) override;
  bool processSecExchange() override;
  void changeIncomingKeys() override;
  void authenticationComplete() override { authCompleteCalls++; }
  void serialize(rdr::OutStream& os) override;
  void unserialize(rdr::InStream& is) override;
  std::span<const uint8_t> bindingData() const override;

  int inSwitches = 0;
  int outSwitches = 0;
  int authCompleteCalls = 0;
  int hintsSeen = 0;

 protected:
  void changeOutgoingKeys() override;

 private:
  // Over the connection's raw streams, once the keys are set.
  std::unique_ptr<crypto::HmacShaInStream> in_;
  std::unique_ptr<crypto::HmacShaOutStream> out_;
};

}  // namespace rfbtest
