#pragma once

#include "crypto/RsaKey.h"
#include "plat/MBuf.h"
#include "plat/Timer.h"

namespace crypto {

class RsaPrivateKeyReady;

// An RSA key with its private numbers. Private record (fixed public form
// inside; hb = half the modulus in bytes, rounded up):
//   u32 bits, N (nb), E (nb), D (nb), P, Q, DP, DQ, QP (hb each)
// or the no-key marker. A 2048-bit key's record is 1412 bytes.
class RsaPrivateKey : private plat::Timer::Callback, public RsaKey {
 public:
  RsaPrivateKey();
  // Stops a generation in progress: its callback is never called.
  ~RsaPrivateKey() override;
  RsaPrivateKey(const RsaPrivateKey&) = delete;
  RsaPrivateKey& operator=(const RsaPrivateKey& other) {
    copy(other);
    return *this;
  }

  // The private record; false while it has not all arrived. The no-key
  // marker gives true and an empty key.
  bool read(rdr::InStream& in);
  void write(rdr::OutStream& out) const;
  // The library's consistency check; "RSA key invalid" when it fails.
  void check() const;

  // One signature block. shaLen: 256 or 512 for PSS, 160, 256 or 512 for
  // PKCS#1 v1.5; anything else stops the process.
  void signPss(rdr::OutStream& out, int msgLen, const void* msg, int shaLen) const;
  void signPkcs1(rdr::OutStream& out, int msgLen, const void* msg, int shaLen) const;

  // Read one ciphertext block and decrypt it into outBuf (which keeps its
  // secure mark); false until the block has all arrived. The block is
  // consumed whatever the outcome.
  bool decryptOaep(rdr::InStream& in, plat::MBuf<unsigned char>& outBuf, int shaLen);
  // PKCS#1 v1.5 with implicit rejection: with expectedLen >= 0, bad padding
  // or a plaintext of another length give expectedLen random bytes instead
  // of an error, so a peer cannot tell them apart.
  bool decryptLenient(rdr::InStream& in, plat::MBuf<unsigned char>& outBuf, int expectedLen);

  // Generates a new key of RsaModulusBits bits (E = 65537) into this one and
  // then calls cb (not owned). async: in slices of about 10 ms from a timer
  // of this thread's event loop; else before returning.
  void generate(RsaPrivateKeyReady* cb, bool async);
  // One slice; true when the key was completed and handed over.
  bool generateStep();

 private:
  bool handleTimeout(plat::Timer* timer) override;

  int generateBits = 0;                      // target size; 0 when idle
  plat::Timer timer;                         // drives async generation
  RsaPrivateKeyReady* generateCb = nullptr;  // not owned; null when idle
};

}  // namespace crypto
