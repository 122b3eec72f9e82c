#pragma once

#include "crypto/RsaKey.h"
#include "plat/MBuf.h"
#include "plat/String.h"

namespace crypto {

// An RSA key of which only N and E are used. Failures are MbedTlsException
// (plat::Exception for a PEM key of another type); a wrong shaLen is a
// programming error that stops the process.
class RsaPublicKey : public RsaKey {
 public:
  RsaPublicKey() = default;

  // The public record; when it returns true the next read starts afresh.
  bool read(rdr::InStream& in, bool variableE);
  void write(rdr::OutStream& out, bool variableE) const { writeBody(out, variableE); }

  // A NUL-terminated PEM text (public key, PKCS#1 or SubjectPublicKeyInfo).
  // A failed parse leaves the key empty.
  void readPem(const char* text);
  // PKCS#1 RSAPublicKey in DER, without algorithm identifier.
  plat::MBuf<unsigned char> writeDer() const;

  // One block with PKCS#1 v1.5 encryption.
  void encrypt(rdr::OutStream& out, int length, const void* data) const;
  // One block with OAEP (empty label); shaLen 256 or 512.
  void encryptOaep(rdr::OutStream& out, int length, const void* data, int shaLen) const;

  // Return normally when the signature over the message's digest holds,
  // else throw. shaLen: 160, 256 or 512 for PKCS#1 v1.5; 256 or 512 for PSS
  // (MGF1 over the same digest; salt as long as the digest unless anySalt).
  void verifyPkcs1(int sigLen, const void* sig, int msgLen, const void* msg, int shaLen) const;
  void verifyPss(int sigLen, const void* sig, int msgLen, const void* msg, int shaLen,
                 bool anySalt) const;
  // One signature block from the stream, verified; false until it has all
  // arrived.
  bool readVerifyPkcs1(rdr::InStream& in, int msgLen, const void* msg, int shaLen);
  bool readVerifyPss(rdr::InStream& in, int msgLen, const void* msg, int shaLen, bool anySalt);

  // N and E equal.
  bool operator==(const RsaPublicKey& other) const;
  // "RSA key with %d bits".
  plat::String describe() const;
};

}  // namespace crypto
