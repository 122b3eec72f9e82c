#pragma once

#include <cstdint>
#include <span>

#include "rfb/CipherCore.h"
#include "rfb/Security.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

class PskHintList;
class SConnection;
class SMsgWriter;
class SecVerifier;

// The server side of the cipher suite chosen on a connection of generation
// 5 or 6: runs its key exchange (message 23), owns the key schedule and,
// once the exchange produced its secret, confirms the keys and tells the
// protocol object (finishExchange). Subclasses install the record layer.
class SCipher : public Security, private CipherCoreCallback {
 public:
  // conn: not owned; outlives this (the protocol object owns the cipher).
  // verifier: not owned; may be null.
  SCipher(uint32_t suite, SConnection& conn, SecVerifier* verifier = nullptr);
  ~SCipher() override;

  uint32_t number() const override { return suite_; }
  bool isEncrypted() const override;
  int encryptionBits() const override;
  plat::String name() const override;
  const char* levelText() const override;

  // The randoms of both sides (32 bytes each), the viewer's PSK hints and
  // the negotiation transcript: the base puts them into the core.
  virtual void startExchange(std::span<const uint8_t> peerRandom,
                             std::span<const uint8_t> ownRandom, const PskHintList& hints,
                             std::span<const uint8_t> transcript);
  // New incoming keys are in use (after a key message switched them).
  virtual void changeIncomingKeys();
  // The body of one message 23 from msgIn; false when more data is
  // needed. The base raises "Unexpected SecExchange message".
  virtual bool processSecExchange();
  // The viewer is authenticated and was told so.
  virtual void authenticationComplete();
  // The cipher's state for connection transfer; the base saves the core.
  virtual void unserialize(rdr::InStream& is);
  virtual void serialize(rdr::OutStream& os);
  // Accepts only the core's current incoming level ("level not defined").
  void checkIncomingLevel(unsigned level) override;
  // The writer of the connection's protocol object; null when none.
  SMsgWriter* writer() override;
  // A value kept for the authentication methods; empty by default.
  virtual std::span<const uint8_t> bindingData() const { return {}; }

  // Not owned; null when the suite verifies nothing asynchronously.
  SecVerifier* verifier() const { return verifier_; }
  SConnection& connection() { return *conn_; }

  // The protocol passes every message 22 to the core.
  CipherCore cipherCore;

 protected:
  // The key exchange produced the shared secret and the core has it: key
  // establishment, outgoing switch and digest, then the protocol object's
  // security phase moves on.
  void finishExchange();
  // CipherCoreCallback: switch the outgoing record layer; the base does
  // nothing.
  void changeOutgoingKeys() override;
  void peerDigestVerified(int length, const uint8_t* digest) override;

  // The protocol object's message input.
  rdr::InStream& msgIn() { return *msgIn_; }

 private:
  uint32_t suite_;
  SConnection* conn_;     // not owned
  SecVerifier* verifier_;  // not owned; may be null
  rdr::InStream* msgIn_;  // not owned
};

}  // namespace rfb
