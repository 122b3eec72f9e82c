#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "RfbTestClient.h"
#include "crypto/AesEaxInStream.h"
#include "crypto/AesEaxOutStream.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPublicKey.h"
#include "rdr/MemIoStream.h"
#include "rdr/MemOutStream.h"

namespace rfbtest {

// The response of RFC 6143 section 7.2.2: the 16-byte challenge encrypted
// as two DES blocks under the first 8 bytes of password (zero-padded),
// each key byte's bits taken in reverse order.
std::string classicResponse(const std::string& challenge, const std::string& password);

// The viewer's side of the RA2 types: the RSA key exchange, then AES-EAX
// streams, the user-password step and the "r" re-key, written from the
// message layout alone. After keyExchange everything it reads and writes
// goes through the encrypted streams until plain() is called.
class RfbTestClientRA2 : public RfbTestClient {
 public:
  struct Options {
    bool swapDigestKeys = false;   // message 6 over the keys in the wrong order
    bool randomBeforeKey = false;  // messages 2 and 4 without waiting for message 1
    std::string keyForm;           // message 2 as given (else our key's form)
  };

  // key: the viewer's RSA key; not owned; outlives this.
  RfbTestClientRA2(int fd, Wait wait, crypto::RsaPrivateKey* key);
  ~RfbTestClientRA2() override;

  // Messages 1 to 6 for keyBytes 16 or 32; returns the server key's bits.
  int keyExchange(int keyBytes, const Options& options);
  int keyExchange(int keyBytes) { return keyExchange(keyBytes, Options()); }
  // The "r" types after authentication: the server's random, ours back,
  // new keys.
  void rekey();
  // Back on the plain streams (the "ne" types after the phase).
  void plain();
  // The server's key as received (message 1).
  crypto::RsaPublicKey serverKey;
  // The ciphertext length of message 3.
  size_t message3Length = 0;
  // Every write reaches the server one byte at a time, the server running
  // after each.
  bool byteAtATime = false;

 protected:
  std::string receiveBytes() override;
  void sendBytes(const std::string& bytes) override;

 private:
  void setKeys(const std::string& serverRandom, const std::string& viewerRandom);
  std::string hash(const std::string& a, const std::string& b) const;

  crypto::RsaPrivateKey* key_;  // not owned
  int keyBytes_ = 16;
  rdr::MemIoStream rawIn_{nullptr, -1};
  rdr::MemOutStream rawOut_;
  std::unique_ptr<crypto::AesEaxInStream> in_;
  std::unique_ptr<crypto::AesEaxOutStream> out_;
  bool encrypted_ = false;
  std::string pending_;  // plain bytes that came in behind sealed ones
};

}  // namespace rfbtest
