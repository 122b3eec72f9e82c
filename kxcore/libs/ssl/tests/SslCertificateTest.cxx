// Certificate objects from fixtures made by openssl: names and attributes,
// key usage, alternative names, URLs, keys, validity and copies.

#include "ssl/SslCertificate.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DerBuilder.h"
#include "SslTestUtil.h"
#include "crypto/EcKey.h"
#include "crypto/RsaPublicKey.h"
#include "plat/Time.h"
#include "ssl/MbedTlsCertificate.h"
#include "ssl/SslException.h"

namespace {

using ssl_test::cert;
using ssl_test::pkiPath;
using ssl_test::readFile;

// Converts to standard strings so that gtest can compare a whole list at once and print it on a
// mismatch.
std::vector<std::string> texts(const std::vector<plat::String>& list) {
  std::vector<std::string> out;
  for (const auto& s : list)
    out.push_back(s.str());
  return out;
}

// Copies the bytes, so the result stays usable after the certificate is gone; the clone test
// relies on that.
std::string der(const ssl::SslCertificate& c) {
  return std::string(reinterpret_cast<const char*>(c.derCertificate().bytes),
                     size_t(c.derCertificate().length));
}

ssl::SslCertPtr fromDer(const std::string& d) {
  return ssl::SslCertificate::fromDer(int(d.size()),
                                      reinterpret_cast<const unsigned char*>(d.data()));
}

// The printed name and the attribute list must agree in order but differ in form: the name escapes
// the comma in "Org, Inc" with a backslash, while the attribute holds the plain value, fit for
// comparison.
TEST(SslCertificate, NamesAttributesAndExtensions) {
  ssl::SslCertPtr c = cert("objects");
  EXPECT_STREQ(c->subjectName.str(), "CN=cert.example,O=Org\\, Inc,C=DE");
  EXPECT_STREQ(c->issuerName.str(), "CN=Zel Test Intermediate,O=Zel Test");
  std::vector<std::string> attributes;
  for (const auto& a : c->subjectAttributes)
    attributes.push_back(std::string(a.oid.str()) + "=" + a.value.str());
  EXPECT_EQ(attributes,
            (std::vector<std::string>{"2.5.4.3=cert.example", "2.5.4.10=Org, Inc", "2.5.4.6=DE"}));
  EXPECT_TRUE(c->keyUsagePresent);
  // Bit n of the X.509 key usage becomes 1 << n: digitalSignature is bit 0 and keyCertSign bit 5,
  // so 0x01 + 0x20 = 0x21.
  EXPECT_EQ(c->keyUsage, 0x21);  // digitalSignature, keyCertSign
  EXPECT_TRUE(c->extendedKeyUsagePresent);
  EXPECT_EQ(texts(c->extendedKeyUsages),
            (std::vector<std::string>{"1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.7.3.9"}));
  EXPECT_TRUE(c->hasExtendedKeyUsage("1.3.6.1.5.5.7.3.9"));
  EXPECT_FALSE(c->hasExtendedKeyUsage("1.3.6.1.5.5.7.3.2"));
  EXPECT_FALSE(c->hasExtendedKeyUsage(nullptr));
  // Each entry is flattened to kind:value, plus :extra where present. In the expected list 0 is a
  // DNS name, 1 an address, 2 a mail address and 3 an other-name with its OID as the extra part.
  // IPv6 addresses carry brackets.
  std::vector<std::string> alt;
  for (const auto& n : c->altNames)
    alt.push_back(std::to_string(n.kind) + ":" + n.value.str() +
                  (n.extra.isNull() ? "" : std::string(":") + n.extra.str()));
  EXPECT_EQ(alt, (std::vector<std::string>{"0:a.example.org", "2:ops@example.org", "1:192.0.2.7",
                                           "1:[2001:db8::7]",
                                           "3:upn@example.org:1.3.6.1.4.1.311.20.2.3"}));
  EXPECT_EQ(texts(c->ocspUrls()),
            (std::vector<std::string>{"http://ocsp.example.org/", "https://ocsp2.example.org/"}));
  EXPECT_EQ(texts(c->crlUrls()), (std::vector<std::string>{"http://crl.example.org/a.crl"}));
  EXPECT_EQ(texts(ssl::SslCertificate::attributeValues(c->subjectAttributes, "2.5.4.10")),
            (std::vector<std::string>{"Org, Inc"}));
  EXPECT_EQ(c->keyType, ssl::SslCertificate::kEc);
  // The views lie inside the certificate's own bytes.
  const auto& all = c->derCertificate();
  // The views point into the certificate's buffer and own nothing, so they must not be used after
  // the certificate is released.
  const ssl::DerView* const views[] = {&c->derSubjectName(), &c->derIssuerName(),
                                       &c->derSerialNumber, &c->derPublicKey};
  for (const ssl::DerView* v : views) {
    EXPECT_GE(v->bytes, all.bytes);
    EXPECT_LE(v->bytes + v->length, all.bytes + all.length);
    EXPECT_GT(v->length, 0);
  }
  // One format byte, 0x04, and two coordinates of 32 bytes: 1 + 32 + 32 = 65.
  EXPECT_EQ(c->derPublicKey.length, 65);  // an uncompressed P-256 point
  EXPECT_EQ(c->derPublicKey.bytes[0], 0x04);
}

TEST(SslCertificate, OtherStringTypesAreLeftOutOfTheAttributes) {
  ssl::SslCertPtr c = cert("bmp");
  ASSERT_EQ(c->subjectAttributes.size(), 1u);
  EXPECT_STREQ(c->subjectAttributes[0].oid.str(), "2.5.4.3");
  // The value missing from the attributes still shows in the printed name, as # and hex digits, so
  // a reader of the name can see that something is there.
  EXPECT_STREQ(c->subjectName.str(), "O=#03a90020004f00720067,CN=bmp");
  EXPECT_FALSE(c->keyUsagePresent);
  // The usage is 0 when the extension is absent, so only keyUsagePresent tells that apart from an
  // extension with no bits set.
  EXPECT_EQ(c->keyUsage, 0);
  EXPECT_FALSE(c->extendedKeyUsagePresent);
  EXPECT_TRUE(c->ocspUrls().empty());
  EXPECT_TRUE(c->crlUrls().empty());
}

// Three outcomes are kept apart: a supported URL is returned, a point limited to certain reasons
// gives an empty list without an error, and a point whose URLs are all unsupported throws.
TEST(SslCertificate, CrlUrlsOfSinglePoints) {
  EXPECT_EQ(texts(cert("ldaps")->crlUrls()),
            (std::vector<std::string>{"ldaps://ldap.example.org/cn=crl"}));
  EXPECT_TRUE(cert("reasons")->crlUrls().empty());
  try {
    cert("fileurl")->crlUrls();
    ADD_FAILURE() << "no exception";
  } catch (ssl::SslException& e) {
    EXPECT_EQ(e.kind(), 10);
    EXPECT_STREQ(e.message(),
                 "X.509 Error: The CRL distribution points do not contain a supported endpoint: "
                 "no URLs specifying the CRL given");
  }
}

TEST(SslCertificate, PublicKeysByType) {
  // The accessors return a new key that the caller owns, hence the unique_ptr here and the delete
  // in the refusal loop.
  std::unique_ptr<crypto::RsaPublicKey> rsa(cert("rsa")->rsaPublicKey());
  EXPECT_EQ(rsa->mBits(), 2048);
  std::unique_ptr<crypto::EcKey> p256(cert("good")->ecdsaPublicKey());
  EXPECT_EQ(p256->curve(), crypto::EcKey::P256);
  std::unique_ptr<crypto::EcKey> p384(cert("p384")->ecdsaPublicKey());
  EXPECT_EQ(p384->curve(), crypto::EcKey::P384);

  const struct {
    const char* cert;
    bool rsa;
    const char* error;
  } kRefusals[] = {
      {"good", true, "Certificate public key is not an RSA key"},
      {"rsa", false, "Certificate public key is not an ECDSA key"},
      {"k1", false, "Unsupported curve"},
  };
  for (const auto& r : kRefusals) {
    SCOPED_TRACE(r.cert);
    ssl::SslCertPtr c = cert(r.cert);
    try {
      if (r.rsa)
        delete c->rsaPublicKey();
      else
        delete c->ecdsaPublicKey();
      ADD_FAILURE() << "no exception";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), r.error);
    }
  }
  // The key counts as elliptic-curve although its curve is refused above, so keyType alone does
  // not promise that ecdsaPublicKey() will succeed.
  EXPECT_EQ(cert("k1")->keyType, ssl::SslCertificate::kEc);
}

TEST(SslCertificate, EcdhOnlyKeyIsNeitherKind) {
  // id-ecPublicKey becomes id-ecDH: the parser takes it, the key is type 2.
  std::string ecdh = ssl_test::replaceValue(der(*cert("good")), "\x2A\x86\x48\xCE\x3D\x02\x01",
                                            "\x2B\x81\x04\x01\x0C");
  // The edit breaks the signature, yet the certificate must still parse: fromDer reads the
  // structure and does not verify who signed it.
  ssl::SslCertPtr c = fromDer(ecdh);
  EXPECT_EQ(c->keyType, ssl::SslCertificate::kOtherKey);
  EXPECT_THROW(delete c->rsaPublicKey(), plat::Exception);
  EXPECT_THROW(delete c->ecdsaPublicKey(), plat::Exception);
}

TEST(SslCertificate, ExponentLongerThanTheModulusNeverMakesAKey) {
  // The exponent gets 1 + 300 + 1 = 302 bytes against a modulus of 256 bytes (2048 bits). The
  // leading 0x01 keeps the DER integer positive.
  std::string big = std::string(1, '\x01') + std::string(300, '\x11') + "\x01";
  std::string crafted =
      ssl_test::replaceValue(der(*cert("rsa")), std::string("\x01\x00\x01", 3), big);
  // Guards against a replacement that matched nothing, which would leave the test working on the
  // ordinary certificate.
  ASSERT_NE(crafted, der(*cert("rsa")));
  try {
    // Parsing and key extraction share one try block, because a refusal by either of them
    // satisfies the rule.
    ssl::SslCertPtr c = fromDer(crafted);
    delete c->rsaPublicKey();
    ADD_FAILURE() << "a key was made";
  } catch (plat::Exception& e) {
    SUCCEED() << e.message();
  }
}

// The notAfter second counts in full: with an end of 00:00:00 the certificate is valid until just
// before 00:00:01, and at 00:00:01 it has expired. Kind 1 means not yet valid, kind 2 expired.
TEST(SslCertificate, ValidityAtOneSecondResolution) {
  ssl::SslCertPtr c = cert("expired");  // 2020-01-01 .. 2020-02-01
  const int64_t start = plat::makeTime(2020, 1, 1, 0, 0, 0);
  const int64_t end = plat::makeTime(2020, 2, 1, 0, 0, 0);
  EXPECT_EQ(c->notBefore, start);
  EXPECT_EQ(c->notAfter, end);
  const struct {
    const char* name;
    int64_t at;
    int kind;  // -1: valid
  } kCases[] = {
      {"before", start - plat::kTimeSecond, 1},
      {"first second", start, -1},
      {"last second, late in it", end + plat::kTimeSecond - 1, -1},
      {"after", end + plat::kTimeSecond, 2},
      {"now", plat::timeNow(), 2},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    try {
      c->checkValidityAt(k.at);
      // Reached only when nothing was thrown, so a case that expects a failure kind is reported
      // here.
      EXPECT_EQ(k.kind, -1);
    } catch (ssl::SslException& e) {
      EXPECT_EQ(e.kind(), k.kind);
    }
  }
  EXPECT_NO_THROW(cert("good")->checkValidity());
  try {
    cert("future")->checkValidity();
    ADD_FAILURE();
  } catch (ssl::SslException& e) {
    EXPECT_STREQ(e.message(), "X.509 Error: Certificate not yet valid");
  }
}

TEST(SslCertificate, FromPemTakesTheFirstBlock) {
  std::string both = readFile(pkiPath("good.crt")) + readFile(pkiPath("inter.crt"));
  ssl::SslCertPtr c = ssl::SslCertificate::fromPem(both.c_str());
  EXPECT_STREQ(c->subjectName.str(), "CN=localhost");
  const char* const kBad[] = {"", "no PEM here",
                              "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n"};
  for (const char* text : kBad) {
    SCOPED_TRACE(text);
    try {
      ssl::SslCertificate::fromPem(text);
      ADD_FAILURE();
    } catch (ssl::SslException& e) {
      EXPECT_EQ(e.kind(), 0);
      EXPECT_EQ(std::string(e.message()).rfind("X.509 Error: Invalid certificate: ", 0), 0u)
          << e.message();
    }
  }
  // Well-formed DER, a sequence holding the integer 1, so it is refused for not being a
  // certificate and not for bad encoding.
  const std::string garbage = "\x30\x03\x02\x01\x01";
  EXPECT_THROW(fromDer(garbage), ssl::SslException);
  // A negative length must be refused before the null pointer is read.
  EXPECT_THROW(ssl::SslCertificate::fromDer(-5, nullptr), ssl::SslException);
}

TEST(SslCertificate, CloneIsIndependent) {
  ssl::SslCertPtr original = cert("objects");
  std::string bytes = der(*original);
  std::unique_ptr<ssl::MbedTlsCertificate> copy(new ssl::MbedTlsCertificate(*original));
  EXPECT_NE(copy->derCertificate().bytes, original->derCertificate().bytes);
  // Releases the original before the copy is read again; the expected bytes were saved earlier, so
  // the comparison needs nothing from it.
  original.reset();
  EXPECT_EQ(der(*copy), bytes);
  EXPECT_STREQ(copy->subjectName.str(), "CN=cert.example,O=Org\\, Inc,C=DE");
  EXPECT_EQ(copy->altNames.size(), 5u);
}

}  // namespace
