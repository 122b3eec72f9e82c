#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "TestCipherKeys.h"
#include "crypto/HmacShaInStream.h"
#include "crypto/HmacShaOutStream.h"
#include "rfb/CipherCore.h"
#include "rfb/SCipher.h"

namespace rfbtest {

class TestCipher;

// The key messages of the test suite, run as the server side of message 22:
// key establishment, key confirmation and renegotiations started by either
// side.
class TestCipherCore : public rfb::CipherCore {
 public:
  enum RekeyState { kIdle = 0, kSentRequest = 1, kWaitingPeerSwitch = 2 };

  // cipher: not owned; owns this core.
  explicit TestCipherCore(TestCipher& cipher);

  bool inKeyNegotiation() const override { return rekeyState != kIdle; }
  void initiateRenegotiation() override;
  void serialize(rdr::OutStream& os) override;
  void unserialize(rdr::InStream& is) override;

  // The key exchange produced its secret: announce and switch the outgoing
  // keys and send their digest.
  void establish();

  TestCipherKeys keys{true};
  int rekeyState = kWaitingPeerSwitch;
  // The peer's first digest is still outstanding.
  bool initial = true;
  int renegotiationsStarted = 0;
  // Accept the viewer's encryption change (subtype 1) to level 1.
  bool acceptLevelChange = false;

 protected:
  void expectedPeerDigest(uint8_t digest[kDigestBytes]) override;
  void peerDigestVerified(const uint8_t digest[kDigestBytes]) override;
  void keyExchangeMsg(bool hasCookie, const uint8_t* cookie, bool change) override;
  void encryptionChangeMsg(int level) override;

 private:
  void sendKeyExchange(const uint8_t* cookie, bool change);
  // Key message with the change flag, the outgoing switch, the digest.
  void changeKeys(const uint8_t* cookie);

  TestCipher& cipher_;
};

// The test cipher suite: message 23 must carry kExchangeText; once the keys
// are set both directions run over HMAC-SHA-256 authenticated records with
// keys from TestCipherKeys, so a wrong key or a missed switch shows as an
// authentication failure.
class TestCipher : public rfb::SCipher {
 public:
  static constexpr const char* kExchangeText = "zel test key exchange";

  TestCipher(uint32_t suite, rfb::SConnection& conn, Verifier* verifier);
  ~TestCipher() override;

  int encryptionBits() const override { return 0; }
  const char* levelText() const override { return "no encryption"; }
  bool startExchange(std::span<const uint8_t> clientRandom, std::span<const uint8_t> serverRandom,
                     const rfb::CipherParams& params, std::span<const uint8_t> transcript) override;
  bool processSecExchange() override;
  void changeIncomingKeys() override;
  void authenticationComplete() override { authCompleteCalls++; }
  void serialize(rdr::OutStream& os) override;
  void unserialize(rdr::InStream& is) override;
  std::span<const uint8_t> bindingData() const override;
  rfb::CipherCore& core() override { return core_; }

  // Switches the connection's output to the current outgoing keys.
  void changeOutgoingKeys();

  TestCipherCore& testCore() { return core_; }
  int inSwitches = 0;
  int outSwitches = 0;
  int authCompleteCalls = 0;
  int paramsSeen = 0;

 private:
  TestCipherCore core_;
  // Over the connection's raw streams, once the keys are set.
  std::unique_ptr<crypto::HmacShaInStream> in_;
  std::unique_ptr<crypto::HmacShaOutStream> out_;
  rdr::InStream* rawIn_ = nullptr;    // not owned
  rdr::OutStream* rawOut_ = nullptr;  // not owned
};

}  // namespace rfbtest
