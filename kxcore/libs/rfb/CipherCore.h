#pragma once

#include <cstdint>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

// The key schedule of one cipher-suite connection as the protocol sees it:
// the key confirmations (digests) and the key messages of message 22. What
// the keys are and how they are derived belongs to the implementation.
//
// Message 22 after its type: u8 subtype; 0 key exchange (u8 has-cookie,
// u8 change flag, 32-byte cookie when has-cookie), 1 encryption change
// (u8 level), 2 digest (32 bytes).
class CipherCore {
 public:
  static constexpr int kDigestBytes = 32;
  static constexpr int kCookieBytes = 32;

  virtual ~CipherCore();

  // The peer switched its outgoing keys; its digest must come next and
  // nothing else is accepted until it has.
  bool digestExpected() const { return changePending_; }
  // The key message just read changed the incoming keys: the incoming
  // record layer switches once the message is consumed.
  bool incomingKeysChanged() const { return changePending_; }
  // A key exchange or renegotiation is still running.
  virtual bool inKeyNegotiation() const = 0;

  // A message 22 body while a digest is expected: subtype 2 ("digest
  // message required" otherwise) and 32 bytes that must equal the expected
  // digest ("security failure (digest mismatch)"). Clears the flag.
  void readKeyConfirmation(rdr::InStream& is);
  // A message 22 body when no digest is expected; returns its subtype.
  // Subtypes other than 0 and 1 raise "invalid subtype"; a key exchange
  // out of sequence raises "bad key exchange sequence".
  int processKeyMsg(rdr::InStream& is);
  // Starts renewing the keys of both directions: a fresh 32-byte cookie
  // goes to the peer in a subtype-0 message. Only when not inKeyNegotiation.
  virtual void initiateRenegotiation() = 0;

  // The state that moves with a transferred connection.
  virtual void serialize(rdr::OutStream& os) = 0;
  virtual void unserialize(rdr::InStream& is) = 0;

 protected:
  // The digest the peer must send for its current outgoing keys.
  virtual void expectedPeerDigest(uint8_t digest[kDigestBytes]) = 0;
  // The peer's digest matched.
  virtual void peerDigestVerified(const uint8_t digest[kDigestBytes]);
  // A subtype-0 message; cookie is null without has-cookie. The flag is
  // already set from change. Raises badSequence() where it does not fit.
  virtual void keyExchangeMsg(bool hasCookie, const uint8_t* cookie, bool change) = 0;
  // A subtype-1 message: the peer's outgoing records now use level.
  virtual void encryptionChangeMsg(int level) = 0;

  void setChangePending(bool pending) { changePending_ = pending; }
  // "bad key exchange sequence".
  [[noreturn]] static void badSequence();

 private:
  bool changePending_ = false;
};

}  // namespace rfb
