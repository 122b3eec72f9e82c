// Seeds of the RA4 exchange harness: valid messages 2 and 4 of a viewer for
// each suite, in pieces of 1, 16 and 128 bytes, and a nonce of the wrong
// size.

#include <cstdint>
#include <string>
#include <vector>

#include "RfbTestClient.h"
#include "crypto/EcKey.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPublicKey.h"
#include "rdr/MemOutStream.h"

// Builds seeds in the order the harness cuts them: mode byte, length of message 2, message 2,
// message 4. The harness's getters generate both keys once per process. Message 4 therefore
// decrypts only in the process that built it.
crypto::RsaPrivateKey& ra4FuzzServerKey();
crypto::RsaPrivateKey& ra4FuzzViewerKey();

namespace {

std::string str(rdr::MemOutStream& os) {
  return std::string(os.data() ? os.data() : "", size_t(os.length()));
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  using rfbtest::Bytes;
  crypto::RsaPublicKey viewer, server;
  viewer.assign(ra4FuzzViewerKey());
  server.assign(ra4FuzzServerKey());
  std::vector<std::string> seeds;
  const int suiteCurve448[] = {0, 0, 1, 0, 0};
  const int nonceBytes[] = {16, 32, 32, 16, 16};
  for (int s = 0; s < 5; s++) {
    crypto::EcKey ec(suiteCurve448[s] ? crypto::EcKey::Curve448 : crypto::EcKey::Curve25519);
    ec.generate();
    rdr::MemOutStream m2;
    ec.writePublic(m2);
    viewer.write(m2, true);
    const std::string msg2 = str(m2);
    for (int nonce : {nonceBytes[s], nonceBytes[s] - 1}) {
      rdr::MemOutStream m4;
      const std::string n(size_t(nonce), 'n');
      // Chosen by the suite's nonce size, not the size sent: a 31-byte nonce still goes with 512,
      // so only its length is wrong.
      server.encryptOaep(m4, nonce, n.data(), nonceBytes[s] == 32 ? 512 : 256);
      for (int piece : {0, 4, 7}) {
        // s = 2 with piece 4 gives 0x22, which the harness reads back as suite 2 in pieces of 1 <<
        // 4 = 16 bytes.
        const uint8_t mode = uint8_t(s | piece << 3);
        seeds.push_back(std::string(1, char(mode)) + Bytes().u16(unsigned(msg2.size())).s + msg2 +
                        str(m4));
      }
    }
  }
  return seeds;
}
