#pragma once

#include <cstdint>
#include <span>

#include "plat/MBuf.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

class SMsgWriter;

// How a cipher core reaches the cipher that owns it.
class CipherCoreCallback {
 public:
  // Switch the outgoing record layer to the current outgoing keys.
  virtual void changeOutgoingKeys();
  // Accept the peer's announced incoming protection level, or throw.
  virtual void checkIncomingLevel(unsigned level) = 0;
  // Where key messages are written.
  virtual SMsgWriter* writer() = 0;
  // The peer's key confirmation matched.
  virtual void peerDigestVerified(int length, const uint8_t* digest);
  virtual ~CipherCoreCallback();
};

// The key schedule of one cipher-suite connection of generations 5 and 6:
// from the two randoms of message 21 and the key exchange's secret it
// derives a 48-byte master secret per direction and a 32-byte session id
// (HKDF over SHA-256 or SHA-512 by the suite), confirms the keys of each
// direction with a digest, hands out record keys, and runs message 22:
// key changes, protection-level changes and renegotiations.
//
// Message 22 after its type: u8 subtype; 0 key exchange (u8 has-cookie,
// u8 change flag, 32-byte cookie when has-cookie), 1 encryption change
// (u8 level), 2 digest (32 bytes).
class CipherCore {
 public:
  static constexpr int kCookieBytes = 32;
  static constexpr int kDigestBytes = 32;
  static constexpr int kMasterSecretBytes = 48;
  static constexpr int kSessionIdBytes = 32;
  static constexpr int kSerializedBytes = 236;

  enum RekeyState {
    IDLE = 0,
    SENT_REQUEST = 1,    // this side asked for a renegotiation
    SENT_NF2_OR_LF = 2,  // this side's switch is sent (or at first still due)
  };

  // callback: not owned; outlives this.
  CipherCore(uint32_t suite, bool isServer, CipherCoreCallback* callback);
  ~CipherCore();
  CipherCore(const CipherCore&) = delete;
  CipherCore& operator=(const CipherCore&) = delete;

  bool inKeyNegotiation() const { return rekeyState != IDLE; }

  // HKDF of length bytes into out (its old bytes wiped): salt as given
  // (a label, with its counter where one belongs), input keying material
  // secret, info the client cookie, the server cookie (the own one being
  // myInCookie with useInCookie, else myCookie) and, withSessionId, the
  // session id.
  void deriveSecret(plat::MBuf<uint8_t>& out, int length, std::span<const uint8_t> salt,
                    std::span<const uint8_t> secret, bool useInCookie, bool withSessionId) const;
  // Once, when the key exchange produced its secret: appends the
  // exchange's transcript and sets both master secrets and the session id.
  void establishSharedSecret(std::span<const uint8_t> secret,
                             std::span<const uint8_t> exchangeTranscript);
  // Record keys for one direction, for the stream or for datagrams.
  void keyingMaterial(plat::MBuf<uint8_t>& out, int length, bool incoming, bool stream) const;
  // The digest confirming the outgoing keys.
  void makeDigest(uint8_t out[kDigestBytes]);
  // One digest message after its type: subtype 2 ("digest message
  // required" otherwise) and 32 bytes that must be the peer's digest
  // ("security failure (digest mismatch)"). The first one releases the
  // transcript and names the peer by peerKey.
  void checkDigest(rdr::InStream& is, std::span<const uint8_t> peerKey);
  // Key messages; a null cookie sends none.
  void sendKeyExchange(const uint8_t* cookie, bool change);
  void sendDigest(const uint8_t digest[kDigestBytes], bool flush);
  // Key message with the change flag, outgoing switch, digest.
  void changeKeys(const uint8_t* cookie);
  // Switches the outgoing direction to level with keys of the next counter
  // value ("re-key needed" when the counter is used up).
  void setOutLevel(unsigned level);
  // Starts renewing both master secrets. Not while inKeyNegotiation.
  void initiateRenegotiation();
  // A message 22 body of subtype 0 or 1 from the peer; returns the subtype.
  // "invalid subtype", "bad key exchange sequence".
  int processKeyMsg(rdr::InStream& is);
  // The peer's subtype 1: "cipher not established", the callback's check,
  // "re-key needed".
  void setInLevel(unsigned level);
  void newInMasterSecret();
  void newOutMasterSecret();

  // The state of a transferred connection: kSerializedBytes, only once the
  // first key confirmation is done.
  void serialize(rdr::OutStream& os) const;
  void unserialize(rdr::InStream& is);

  uint32_t suite;
  int hashBits;
  bool isServer;
  CipherCoreCallback* callback;  // not owned
  plat::MBuf<uint8_t> myCookie;    // secure
  plat::MBuf<uint8_t> peerCookie;  // secure
  plat::MBuf<uint8_t> myInCookie;  // secure
  bool initialCookies = true;
  bool changePending = false;
  int rekeyState = SENT_NF2_OR_LF;
  plat::MBuf<uint8_t> inMasterSecret;   // secure
  plat::MBuf<uint8_t> outMasterSecret;  // secure
  unsigned inLevel = 1;
  unsigned outLevel = 1;
  uint32_t inCount = 0;
  uint32_t outCount = 0;
  plat::MBuf<uint8_t> transcript;  // secure
  plat::MBuf<uint8_t> sessionId;   // secure

 private:
  // The digest of one side, keyed by secret with the counter.
  void digest(uint8_t out[kDigestBytes], const char* label, uint32_t counter,
              const plat::MBuf<uint8_t>& secret, bool useInCookie) const;
  void newCookie();
};

}  // namespace rfb
