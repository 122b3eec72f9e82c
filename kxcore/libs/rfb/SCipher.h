#pragma once

#include <cstdint>
#include <span>

#include "plat/MBuf.h"
#include "rfb/Security.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

class CipherCore;
class CipherParams;
class SConnection;
class SMsgWriter;
class SecVerifierCallback;

// The server side of the cipher suite chosen on a connection of generation
// 5 or 6: runs its key exchange (message 23), owns the key schedule and,
// once its keys are set, replaces the connection's streams by
// authenticated ones and tells the protocol object (securityDone).
class SCipher : public Security {
 public:
  // Checks the peer outside the message flow; calls verified() on the
  // callback later, on the connection's thread.
  class Verifier {
   public:
    virtual ~Verifier();
    // conn, cb: not owned; outlive the verification.
    virtual void start(SConnection& conn, SecVerifierCallback* cb) = 0;
  };

  // conn: not owned; outlives this (the protocol object owns the cipher).
  // verifier: not owned; may be null.
  SCipher(uint32_t suite, SConnection& conn, Verifier* verifier = nullptr);
  ~SCipher() override;

  uint32_t number() const override { return suite_; }
  plat::String name() const override;

  // The randoms of both sides (32 bytes each), the viewer's parameter
  // records and the negotiation transcript; the base keeps copies.
  virtual bool startExchange(std::span<const uint8_t> clientRandom,
                             std::span<const uint8_t> serverRandom, const CipherParams& params,
                             std::span<const uint8_t> transcript);
  // The body of one message 23 from msgIn(); false when more data is
  // needed. The base raises "Unexpected SecExchange message".
  virtual bool processSecExchange();
  // New incoming keys are in use (after a key message switched them).
  virtual void changeIncomingKeys();
  // The viewer is authenticated and was told so.
  virtual void authenticationComplete();
  // The cipher's state for connection transfer; the base saves the core.
  virtual void unserialize(rdr::InStream& is);
  virtual void serialize(rdr::OutStream& os);
  // A value kept for the authentication methods; empty by default.
  virtual std::span<const uint8_t> bindingData() const { return {}; }
  virtual CipherCore& core() = 0;

  // Not owned; null when the suite verifies nothing asynchronously.
  Verifier* verifier() const { return verifier_; }
  // The writer of the connection's protocol object; null when none.
  SMsgWriter* writer();
  SConnection& connection() { return *conn_; }

 protected:
  // The keys are set: the protocol object's security phase moves on.
  void keysSet();
  // The protocol object's message input.
  rdr::InStream& msgIn() { return *msgIn_; }

  const plat::MBuf<uint8_t>& clientRandom() const { return clientRandom_; }
  const plat::MBuf<uint8_t>& serverRandom() const { return serverRandom_; }
  const plat::MBuf<uint8_t>& transcript() const { return transcript_; }

 private:
  uint32_t suite_;
  SConnection* conn_;                 // not owned
  Verifier* verifier_;                // not owned; may be null
  rdr::InStream* msgIn_;              // not owned
  plat::MBuf<uint8_t> clientRandom_;  // secure
  plat::MBuf<uint8_t> serverRandom_;  // secure
  plat::MBuf<uint8_t> transcript_;    // secure
};

}  // namespace rfb
