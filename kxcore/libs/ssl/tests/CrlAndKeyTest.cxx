// CRLs made by `openssl ca -gencrl` and private keys made by `openssl
// genpkey`, `pkey` and `genrsa`, read and checked.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "DerBuilder.h"
#include "RevocationTestUtil.h"
#include "crypto/EcKey.h"
#include "crypto/RsaPrivateKey.h"
#include "plat/Time.h"
#include "rdr/MemOutStream.h"
#include "ssl/MbedTlsRevocationList.h"
#include "ssl/RevocationCache.h"
#include "ssl/SslException.h"
#include "ssl/SslPrivateKey.h"

namespace {

using ssl_test::readFile;
using ssl_test::revCert;
using ssl_test::revPath;

// Gives the message of a plat::Exception, or "" when nothing is thrown, so an empty error in the
// tables below means success. Exceptions of other types pass through and fail the test.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (plat::Exception& e) {
    return e.message();
  }
  return "";
}

std::unique_ptr<ssl::SslRevocationList> crlOf(const std::string& der) {
  return std::unique_ptr<ssl::SslRevocationList>(ssl::SslRevocationList::create(
      int(der.size()), reinterpret_cast<const unsigned char*>(der.data())));
}

std::unique_ptr<ssl::SslRevocationList> crl(const std::string& name) {
  return crlOf(readFile(revPath(name + ".crl")));
}

// The TLVs directly inside the element at the start of der.
std::vector<std::string> children(const std::string& der, size_t& headLen) {
  // Starts at 1 to skip the tag byte. A length byte with the high bit set gives the number of
  // length bytes that follow: 82 01 10 means two bytes and a length of 0x110, or 272. Nothing is
  // checked against the end of the text, so only well-formed DER with one-byte tags may be passed
  // in.
  size_t pos = 1;
  size_t len = (unsigned char)der[pos++];
  if (len & 0x80) {
    int n = int(len & 0x7F);
    len = 0;
    while (n--)
      len = (len << 8) | (unsigned char)der[pos++];
  }
  headLen = pos;
  std::vector<std::string> out;
  const size_t end = pos + len;
  while (pos < end) {
    // The start is taken before the tag, so each piece keeps its own header and the pieces can be
    // joined again unchanged.
    size_t start = pos++;
    size_t l = (unsigned char)der[pos++];
    if (l & 0x80) {
      int n = int(l & 0x7F);
      l = 0;
      while (n--)
        l = (l << 8) | (unsigned char)der[pos++];
    }
    pos += l;
    out.push_back(der.substr(start, pos - start));
  }
  return out;
}

// The CRL without its nextUpdate (the signature no longer fits, which the
// status check does not look at).
std::string withoutNextUpdate(const std::string& der) {
  size_t head;
  // The outer pieces are the signed part, the algorithm and the signature. The second call reuses
  // head, whose value is not needed here.
  std::vector<std::string> outer = children(der, head);
  std::vector<std::string> tbs = children(outer[0], head);
  // version, signature, issuer, thisUpdate, nextUpdate, ...
  EXPECT_TRUE(tbs[4][0] == 0x17 || tbs[4][0] == 0x18);
  // Index 4 is nextUpdate only because the version field is present. The expectation above guards
  // this by asking for one of the two time tags, UTCTime or GeneralizedTime.
  tbs.erase(tbs.begin() + 4);
  std::string body;
  for (const auto& t : tbs)
    body += t;
  // Both enclosing SEQUENCE headers are built anew, since their lengths shrink with the removed
  // field.
  return ssl_test::seq(ssl_test::seq(body) + outer[1] + outer[2]);
}

TEST(RevocationList, MembersOfAParsedList) {
  auto list = crl("ca");
  ssl::SslCertPtr ca = revCert("ca");
  // A freshly parsed list is strict. VerifyAgainstTheIssuer relaxes this per row.
  EXPECT_EQ(list->strictProfile, 1);
  EXPECT_STREQ(list->issuerName.str(), ca->subjectName.str());
  ASSERT_EQ(list->derIssuerName.length(), ca->derSubjectName().length);
  EXPECT_EQ(memcmp(list->derIssuerName.data(), ca->derSubjectName().bytes,
                   size_t(ca->derSubjectName().length)),
            0);
  const int64_t now = plat::timeNow();
  EXPECT_LE(list->thisUpdate, now);
  // The lists come from files made beforehand, so the test only asks that this one is less than a
  // year old. The 30 days between its two times are exact.
  EXPECT_GT(list->thisUpdate, now - 365 * 24 * plat::kTimeHour);
  EXPECT_EQ(list->nextUpdate - list->thisUpdate, 30 * 24 * plat::kTimeHour);
  // A missing nextUpdate parses as the largest time value, not as an error. CheckCertificate below
  // shows that such a list is still refused as expired.
  EXPECT_EQ(crlOf(withoutNextUpdate(readFile(revPath("ca.crl"))))->nextUpdate,
            std::numeric_limits<int64_t>::max());
}

TEST(RevocationList, VerifyAgainstTheIssuer) {
  struct {
    const char* crl;
    const char* issuer;
    // Weak digests and weak keys are refused only with 1 here. The same files pass with 0, so the
    // signature itself is good in those rows.
    int strict;
    const char* error;
  } const kVerify[] = {
      {"ca", "ca", 1, ""},
      {"ca", "ca-noku", 1, ""},
      {"ca", "other", 1, "X.509 Error: CRL not trusted: mismatched issuer"},
      {"ca", "ca-nocrlsign", 1, "X.509 Error: CRL not trusted: missing CRL sign usage"},
      {"ca-sha1", "ca", 1,
       "X.509 Error: Signature does not meet minimum strength requirements: weak digest"},
      {"ca-sha1", "ca", 0, ""},
      {"other", "other", 1, ""},
      {"weak", "weak", 1,
       "X.509 Error: Signature does not meet minimum strength requirements: weak key"},
      {"weak", "weak", 0, ""},
  };
  for (const auto& c : kVerify) {
    SCOPED_TRACE(std::string(c.crl) + " by " + c.issuer);
    // Each row parses its own list, so a changed strictProfile does not carry over to the next
    // one.
    auto list = crl(c.crl);
    list->strictProfile = c.strict;
    ssl::SslCertPtr issuer = revCert(c.issuer);
    EXPECT_EQ(errorOf([&] { list->verify(*issuer); }), c.error);
  }
  // A changed signature byte.
  std::string der = readFile(revPath("ca.crl"));
  // The signature is the last element, so the third byte from the end lies inside it. Flipping one
  // bit leaves all tags and lengths intact: the list still parses, and only verify can notice.
  der[der.size() - 3] ^= 0x01;
  auto tampered = crlOf(der);
  ssl::SslCertPtr ca = revCert("ca");
  EXPECT_EQ(errorOf([&] { tampered->verify(*ca); }), "X.509 Error: CRL not trusted: bad signature");
}

// The rows fix the order of the checks: issuer first, then the times, then revocation. That is why
// a revoked certificate on an expired list reports the expiry.
TEST(RevocationList, CheckCertificate) {
  struct {
    const char* name;
    std::string der;
    const char* cert;
    const char* error;
  } const kChecks[] = {
      {"current, good", readFile(revPath("ca.crl")), "good", ""},
      {"current, revoked", readFile(revPath("ca.crl")), "revoked",
       "X.509 Error: Certificate revoked"},
      {"another issuer", readFile(revPath("ca.crl")), "otherleaf",
       "X.509 Error: Invalid CRL: CRL does not match certificate"},
      // The issuer test comes before the time tests.
      {"another issuer, expired", readFile(revPath("ca-expired.crl")), "otherleaf",
       "X.509 Error: Invalid CRL: CRL does not match certificate"},
      {"not yet valid", readFile(revPath("ca-future.crl")), "good",
       "X.509 Error: CRL not yet valid"},
      {"expired", readFile(revPath("ca-expired.crl")), "good", "X.509 Error: CRL expired"},
      {"expired, revoked", readFile(revPath("ca-expired.crl")), "revoked",
       "X.509 Error: CRL expired"},
      {"without nextUpdate", withoutNextUpdate(readFile(revPath("ca.crl"))), "good",
       "X.509 Error: CRL expired"},
  };
  for (const auto& c : kChecks) {
    SCOPED_TRACE(c.name);
    auto list = crlOf(c.der);
    ssl::SslCertPtr cert = revCert(c.cert);
    EXPECT_EQ(errorOf([&] { list->checkCertificate(*cert); }), c.error);
  }
}

TEST(RevocationList, MalformedBytesAreKind12) {
  const std::string der = readFile(revPath("ca.crl"));
  // Tries every proper prefix, from no bytes up to one byte short of the whole list. Each cut must
  // be noticed by the parser and raise the same kind of exception.
  for (size_t n = 0; n < der.size(); n++) {
    SCOPED_TRACE(n);
    std::string cut = der.substr(0, n);
    try {
      crlOf(cut);
      ADD_FAILURE() << "parsed";
    } catch (ssl::SslException& e) {
      EXPECT_EQ(e.kind(), ssl::SslException::kInvalidCrl);
    }
  }
  // A certificate is valid DER of the wrong shape. Searching backwards from position 0 can match
  // only at the start, so the result 0 means that the message begins with this text.
  EXPECT_EQ(
      errorOf([] { crlOf(readFile(revPath("ca.crt"))); }).rfind("X.509 Error: Invalid CRL", 0), 0u);
}

// A clock that the test sets by hand, passed to the cache as clockNow, so hours and days go by
// without waiting.
int64_t gClock = 0;
int64_t clockNow() {
  return gClock;
}

TEST(RevocationList, CachedUntilLifetimeOrNextUpdate) {
  ssl::SslCertPtr ca = revCert("ca");
  // Ownership moves from the unique pointer to the shared one, so that the test and the cache can
  // hold the same list.
  plat::SharedPtr<ssl::SslRevocationList> list(crl("ca").release());
  gClock = list->thisUpdate;
  ssl::RevocationCache cache(25, 43200000, 25, 300000, clockNow);
  cache.addCrl(*ca, "http://crl/", list);
  EXPECT_EQ(cache.findCrl(*ca, "http://crl/").get(), list.get());
  // The lifetime of 43200000 milliseconds is 12 hours, so 13 hours later the entry is gone
  // although the list itself is valid for 30 days.
  gClock += 13 * plat::kTimeHour;
  EXPECT_FALSE(cache.findCrl(*ca, "http://crl/"));
  // A lifetime longer than the list's: its nextUpdate ends the entry.
  ssl::RevocationCache longLived(25, 24 * 24 * 3600 * 1000, 25, 300000, clockNow);
  // With 20 days left on the list, the 24-day lifetime would run 4 days past nextUpdate, so only
  // nextUpdate can end the entry.
  gClock = list->nextUpdate - 20 * 24 * plat::kTimeHour;
  longLived.addCrl(*ca, nullptr, list);
  gClock = list->nextUpdate - plat::kTimeSecond;
  EXPECT_TRUE(longLived.findCrl(*ca, nullptr));
  // The end is exclusive: one second earlier the list is found, at nextUpdate itself it is not.
  gClock = list->nextUpdate;
  EXPECT_FALSE(longLived.findCrl(*ca, nullptr));
}

struct KeyCase {
  const char* name;
  std::string pem;
  const char* password;
  const char* outcome;  // "rsa", "ec", "empty" or the error message
};

// A character that is no base64 inside the body.
std::string corrupt(std::string pem) {
  // The first line break ends the BEGIN line, so this replaces the tenth character of the first
  // body line.
  pem[pem.find('\n') + 10] = '*';
  return pem;
}

// Three results are kept apart: a key object, a null pointer when the password is missing or
// wrong, and an exception of the invalid key kind when the text holds no usable key.
TEST(PrivateKey, FromPem) {
  const KeyCase kKeys[] = {
      {"RSA, plain", readFile(revPath("rsa2048.pem")), nullptr, "rsa"},
      {"RSA, plain, a password given", readFile(revPath("rsa2048.pem")), "secret", "rsa"},
      {"EC, plain", readFile(revPath("ec384.pem")), nullptr, "ec"},
      // Encrypted by openssl: the key derives from the password without a
      // NUL, so the right password loads.
      {"RSA, pkey -aes256", readFile(revPath("rsa2048-aes.pem")), "secret", "rsa"},
      {"RSA, genrsa -aes256", readFile(revPath("genrsa-aes.pem")), "secret", "rsa"},
      {"EC, pkey -aes256", readFile(revPath("ec384-aes.pem")), "secret", "ec"},
      {"RSA, PKCS#8 DES3", readFile(revPath("rsa2048-p8des3.pem")), "secret", "rsa"},
      {"no password", readFile(revPath("rsa2048-aes.pem")), nullptr, "empty"},
      {"empty password", readFile(revPath("rsa2048-aes.pem")), "", "empty"},
      {"wrong password", readFile(revPath("rsa2048-aes.pem")), "wrong", "empty"},
      {"PKCS#8, no password", readFile(revPath("rsa2048-p8des3.pem")), nullptr, "empty"},
      {"PKCS#8, wrong password", readFile(revPath("rsa2048-p8des3.pem")), "wrong", "empty"},
      // The library has no AES for PKCS#8.
      {"PKCS#8 AES", readFile(revPath("rsa2048-p8aes.pem")), "secret",
       "X.509 Error: Invalid key: PKCS5 - Requested encryption or digest alg not available"},
      {"corrupt PEM", corrupt(readFile(revPath("rsa2048.pem"))), nullptr, "kind 17"},
      {"no key at all", "hello", nullptr, "kind 17"},
      {"a certificate", readFile(revPath("ca.crt")), nullptr, "kind 17"},
  };
  for (const auto& c : kKeys) {
    SCOPED_TRACE(c.name);
    try {
      plat::SharedPtr<ssl::SslPrivateKey> key =
          ssl::SslPrivateKey::fromPem(c.pem.c_str(), c.password);
      // A null key is right only for rows marked "empty". The comparison fails for any other row.
      if (!key) {
        EXPECT_STREQ(c.outcome, "empty");
        continue;
      }
      EXPECT_STREQ(key->keyType == ssl::SslPrivateKey::kRsa  ? "rsa"
                   : key->keyType == ssl::SslPrivateKey::kEc ? "ec"
                                                             : "other",
                   c.outcome);
    } catch (ssl::SslException& e) {
      EXPECT_EQ(e.kind(), ssl::SslException::kInvalidKey);
      // "kind 17" rows check the kind alone. Other rows that end here must match the whole
      // message.
      if (std::string(c.outcome) != "kind 17") {
        EXPECT_STREQ(e.message(), c.outcome);
      }
    }
  }
}

// About one wrong password in 256 decrypts to noise with valid-looking
// padding; that too is a wrong password, never a damaged key.
TEST(PrivateKey, EveryWrongPasswordIsAWrongPassword) {
  const char* const files[] = {"rsa2048-aes.pem", "rsa2048-p8des3.pem"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const std::string pem = readFile(revPath(file));
    int refused = 0;
    // At one chance in 256, 1500 passwords give about six decryptions with valid-looking padding
    // per file, enough to reach that path. The passwords are fixed, so every run tries the same
    // ones.
    for (int i = 0; i < 1500; i++) {
      const std::string password = "wrong" + std::to_string(i);
      try {
        if (!ssl::SslPrivateKey::fromPem(pem.c_str(), password.c_str())) refused++;
      } catch (ssl::SslException& e) {
        ADD_FAILURE() << password << ": " << e.message();
      }
    }
    EXPECT_EQ(refused, 1500);
  }
}

TEST(PrivateKey, KeyObjects) {
  struct {
    const char* file;
    int bits;
    // The record is 4 bytes, three numbers as long as the modulus and five half as long: 4 + 768 +
    // 640 = 1412 for 2048 bits. One more bit rounds both sizes up, to 257 and 129 bytes, which
    // gives 1420.
    size_t recordLength;
  } const kRsa[] = {
      {"rsa2048.pem", 2048, 4 + 3 * 256 + 5 * 128},
      {"rsa2049.pem", 2049, 4 + 3 * 257 + 5 * 129},
  };
  for (const auto& c : kRsa) {
    SCOPED_TRACE(c.file);
    auto key = ssl::SslPrivateKey::fromPem(readFile(revPath(c.file)).c_str(), nullptr);
    ASSERT_TRUE(key);
    // The caller owns the returned key object, hence the unique pointer.
    std::unique_ptr<crypto::RsaPrivateKey> rsa(key->rsaPrivateKey());
    EXPECT_NO_THROW(rsa->check());
    rdr::MemOutStream out;
    rsa->write(out);
    EXPECT_EQ(size_t(out.length()), c.recordLength);
    // The call is expected to throw before delete gets a pointer. If it does return a key, the key
    // is freed and the empty message fails the comparison.
    EXPECT_EQ(errorOf([&] { delete key->ecdsaPrivateKey(); }), "Private key is not an ECDSA key");
  }
  auto ec = ssl::SslPrivateKey::fromPem(readFile(revPath("ec384.pem")).c_str(), nullptr);
  ASSERT_TRUE(ec);
  std::unique_ptr<crypto::EcKey> ecKey(ec->ecdsaPrivateKey());
  EXPECT_EQ(ecKey->curve(), crypto::EcKey::P384);
  // The private number gives the public point of the same key.
  std::unique_ptr<crypto::EcKey> pub(new crypto::EcKey(crypto::EcKey::P384));
  // Copies only the public half into an empty key on the same curve, which must then compare equal
  // to the full key.
  ecKey->copyPublicKey(pub.get());
  EXPECT_TRUE(*pub == *ecKey);
  EXPECT_EQ(errorOf([&] { delete ec->rsaPrivateKey(); }), "Private key is not an RSA key");
  auto k1 = ssl::SslPrivateKey::fromPem(readFile(revPath("k1.pem")).c_str(), nullptr);
  ASSERT_TRUE(k1);
  // Loading accepts any curve the library can parse here. The curve is refused only on conversion
  // to crypto::EcKey, with the message that ecCurve throws for an id it does not list.
  EXPECT_EQ(k1->keyType, ssl::SslPrivateKey::kEc);
  EXPECT_EQ(errorOf([&] { delete k1->ecdsaPrivateKey(); }), "Unsupported curve");
}

}  // namespace
