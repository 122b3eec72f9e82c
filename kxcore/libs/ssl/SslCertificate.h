#pragma once

// An X.509 certificate, parsed once and immutable afterwards. Everything the
// system reads of a certificate is a plain member; the key objects, the
// validity check and the revocation URLs are virtual. Certificates are
// shared through plat::SharedPtr; the last owner deletes the object.

#include <cstdint>
#include <vector>

#include "plat/NonCopyable.h"
#include "plat/SharedPtr.h"
#include "plat/String.h"

namespace crypto {
class EcKey;
class RsaPublicKey;
}  // namespace crypto

namespace ssl {

class SslCertificate;
using SslCertPtr = plat::SharedPtr<SslCertificate>;
using SslCertList = std::vector<SslCertPtr>;

// One attribute of a distinguished name: numeric OID text and value text.
struct CertAttribute {
  plat::String oid;
  plat::String value;
};
using CertAttributes = std::vector<CertAttribute>;

// A subjectAltName entry.
struct AltName {
  enum Kind { kDns = 0, kIp = 1, kEmail = 2, kOther = 3 };
  int kind;
  plat::String value;  // the IP address as numeric text
  plat::String extra;  // other names: the numeric OID of the type; else null
};

// A view into the certificate's own DER bytes.
struct DerView {
  int length = 0;
  const unsigned char* bytes = nullptr;  // not owned
};

class SslCertificate : private plat::NonCopyable {
 public:
  enum KeyType { kRsa = 0, kEc = 1, kOtherKey = 2 };

  // keyUsage bits, in RFC 5280 numbering.
  static constexpr int kDigitalSignature = 0x1;
  static constexpr int kKeyEncipherment = 0x4;
  static constexpr int kKeyCertSign = 0x20;

  virtual ~SslCertificate();

  // One DER certificate; raises SslException kind 0 with the library's text.
  static SslCertPtr fromDer(int length, const unsigned char* bytes);
  // The first CERTIFICATE block of a NUL-terminated text.
  static SslCertPtr fromPem(const char* text);

  // Caller owns the result. Raise plat::Exception for another key type or
  // curve, crypto::MbedTlsException for a key the records refuse.
  virtual crypto::RsaPublicKey* rsaPublicKey() const = 0;
  virtual crypto::EcKey* ecdsaPublicKey() const = 0;
  // Throws SslException kind 2 (expired) or 1 (not yet valid); expiry is
  // tested first. Compares at one-second resolution.
  void checkValidity() const;
  virtual void checkValidityAt(int64_t systemTime) const = 0;
  virtual std::vector<plat::String> crlUrls() const = 0;
  virtual std::vector<plat::String> ocspUrls() const = 0;

  // A null oid asks whether the list holds a null entry.
  bool hasExtendedKeyUsage(const char* oid) const;
  // Copies of every value stored under oid, in list order.
  static std::vector<plat::String> attributeValues(const CertAttributes& attributes,
                                                   const char* oid);

  const DerView& derCertificate() const { return derCertificate_; }
  const DerView& derSubjectName() const { return derSubjectName_; }
  const DerView& derIssuerName() const { return derIssuerName_; }
  // Subject and issuer DER names equal.
  bool isSelfSigned() const;
  // Same DER encoding.
  bool sameAs(const SslCertificate& other) const;

  int keyType = kOtherKey;
  plat::String issuerName;
  plat::String subjectName;
  DerView derSerialNumber;
  DerView derPublicKey;
  CertAttributes issuerAttributes;
  CertAttributes subjectAttributes;
  std::vector<AltName> altNames;
  int64_t notBefore = -1;  // system time
  int64_t notAfter = -1;
  int keyUsage = 0;
  bool keyUsagePresent = false;
  bool extendedKeyUsagePresent = false;
  std::vector<plat::String> extendedKeyUsages;

 protected:
  SslCertificate() = default;

  DerView derCertificate_;
  DerView derIssuerName_;
  DerView derSubjectName_;
};

}  // namespace ssl
