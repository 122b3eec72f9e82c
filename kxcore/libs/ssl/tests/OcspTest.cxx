// OCSP requests and responses: the request DER, answers of a real
// `openssl ocsp` responder (posted with a plain HTTP/1.1 POST over
// loopback), and hand-made responses for what that responder never sends.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DerBuilder.h"
#include "RevocationTestUtil.h"
#include "crypto/Sha.h"
#include "plat/Time.h"
#include "ssl/MbedTlsOcspRequest.h"
#include "ssl/MbedTlsOcspResponse.h"
#include "ssl/SslException.h"

namespace {

using ssl_test::bytes;
using ssl_test::revCert;
using ssl_test::ScopedParam;
using ssl_test::seq;
using ssl_test::tlv;

// The digest size is given in bits, so the output holds bits / 8 bytes: 160 gives 20, the 0x14
// length that precedes each hash in the expected request.
std::string sha(int bits, const ssl::DerView& v) {
  crypto::Sha s(bits, true);
  s.update(size_t(v.length), v.bytes);
  std::string out(size_t(bits / 8), '\0');
  s.final(out.data(), out.size());
  return out;
}

std::string view(const ssl::DerView& v) {
  return std::string(reinterpret_cast<const char*>(v.bytes), size_t(v.length));
}

// Takes each byte as unsigned, so that c >> 4 stays within 0 to 15 for bytes from 0x80 up. A2
// becomes "A2 ". Comparing hex strings makes a failed DER comparison readable.
std::string hex(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

// An empty result means that f threw nothing, which is why "" stands for a pass in the tables
// below. An exception not derived from plat::Exception goes through to gtest.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (plat::Exception& e) {
    return e.message();
  }
  return "";
}

// Pins the encoding twice, against bytes put together here and against what the openssl command
// writes for the same two certificates.
TEST(OcspRequest, DerWithoutNonceIsExactAndMatchesOpenssl) {
  ssl::SslCertPtr ca = revCert("ca"), good = revCert("good");
  // The length bytes written out below hold only for a 20-byte serial number. The CertID body is
  // 11 bytes of algorithm and three items of 22 bytes, 77 in all, which is 0x4D. Each enclosing
  // SEQUENCE adds two: 4F, 51, 53, 55.
  ASSERT_EQ(good->derSerialNumber.length, 20);
  // Must be in force before create, which decides from this parameter whether the request gets a
  // nonce.
  ScopedParam mode("OcspNonce", "None");
  std::unique_ptr<ssl::OcspRequest> request(ssl::OcspRequest::create(*good, *ca));
  EXPECT_TRUE(request->nonce.empty());
  const std::string expected = std::string("\x30\x55\x30\x53\x30\x51\x30\x4F\x30\x4D", 10) +
                               std::string("\x30\x09\x06\x05\x2B\x0E\x03\x02\x1A\x05\x00", 11) +
                               "\x04\x14" + sha(160, ca->derSubjectName()) + "\x04\x14" +
                               sha(160, ca->derPublicKey) + "\x02\x14" +
                               view(good->derSerialNumber);
  EXPECT_EQ(hex(bytes(request->der)), hex(expected));
  // openssl writes the same request.
  const std::string out = ssl_test::revPath("req-nonce-none.der");
  std::string cmd = "cd '" + ssl_test::revocationDir() +
                    "' && openssl ocsp -issuer ca.crt -cert good.crt -no_nonce -reqout '" + out +
                    "' >/dev/null 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0);
  EXPECT_EQ(hex(bytes(request->der)), hex(ssl_test::readFile(out)));
}

TEST(OcspRequest, NonceIsAnOctetStringInsideExtnValue) {
  ssl::SslCertPtr ca = revCert("ca"), good = revCert("good");
  for (const char* mode : {"Request", "Require"}) {
    SCOPED_TRACE(mode);
    ScopedParam param("OcspNonce", mode);
    std::unique_ptr<ssl::OcspRequest> a(ssl::OcspRequest::create(*good, *ca));
    std::unique_ptr<ssl::OcspRequest> b(ssl::OcspRequest::create(*good, *ca));
    ASSERT_EQ(a->nonce.length(), 32);
    const std::string der = bytes(a->der);
    // The request without a nonce is 87 bytes and the extension block adds 53. The two outermost
    // lengths then pass 127 and need one more byte each, so 87 + 53 + 2 = 142.
    ASSERT_EQ(der.size(), 142u);
    // The nonce is wrapped twice: 04 20 is its own OCTET STRING of 32 bytes, and 04 22 is the
    // extension value of 34 bytes around it. The 21 bytes of header and the nonce make 53, and
    // they must be the very end of the request.
    const std::string ext = std::string(
                                "\xA2\x33\x30\x31\x30\x2F\x06\x09\x2B\x06\x01\x05\x05\x07"
                                "\x30\x01\x02\x04\x22\x04\x20",
                                21) +
                            bytes(a->nonce);
    EXPECT_EQ(hex(der.substr(der.size() - ext.size())), hex(ext));
    // Two requests differ in the nonce bytes alone.
    std::string other = bytes(b->der);
    // The sizes must agree before the heads are compared. The nonce is the last 32 bytes, so
    // cutting those off both requests has to leave equal strings.
    ASSERT_EQ(other.size(), der.size());
    EXPECT_NE(bytes(a->nonce), bytes(b->nonce));
    EXPECT_EQ(der.substr(0, der.size() - 32), other.substr(0, other.size() - 32));
  }
}

// Keeps the nonce that was sent next to the response, because verify needs it after the request
// itself is gone.
struct Fetched {
  std::unique_ptr<ssl::OcspResponse> response;
  plat::MBuf<unsigned char> nonce;
};

// The OcspNonce mode in force at the call decides whether a nonce is sent, so callers set it
// first. An empty reply is noted as a failure and still goes to create, which throws an
// SslException for it.
Fetched fetch(const ssl_test::OcspResponder& responder, const ssl::SslCertificate& cert,
              const ssl::SslCertificate& issuer) {
  Fetched f;
  std::unique_ptr<ssl::OcspRequest> request(ssl::OcspRequest::create(cert, issuer));
  f.nonce = request->nonce;
  std::string body =
      ssl_test::httpPost(responder.port(), "application/ocsp-request", bytes(request->der));
  EXPECT_FALSE(body.empty());
  f.response.reset(ssl::OcspResponse::create(int(body.size()),
                                             reinterpret_cast<const unsigned char*>(body.data())));
  return f;
}

// One run of the openssl responder and the two verdicts on its answer. The nonce mode is split in
// two because a request made under one mode may be checked under another.
struct ResponderCase {
  const char* name;
  std::vector<std::string> args;  // after -index and -port
  const char* cert;
  const char* ca;
  const char* requestMode;  // OcspNonce when the request is made
  const char* verifyMode;   // and when the response is checked
  int strict;
  const char* verifyError;  // "" passes
  const char* statusError;  // checkCertStatus at the current time
};

// Neighbouring cases differ in little, so that a failure points at one rule: the SHA-1 pair
// differs only in strict. Without -ndays openssl leaves nextUpdate out, and under "Request" such a
// response passes only if it carries the nonce.
const ResponderCase kResponderCases[] = {
    {"good, signed by the CA",
     {"-CA", "ca.crt", "-rsigner", "ca.crt", "-rkey", "ca.key", "-ndays", "1"},
     "good",
     "ca",
     "None",
     "None",
     1,
     "",
     ""},
    {"revoked",
     {"-CA", "ca.crt", "-rsigner", "ca.crt", "-rkey", "ca.key", "-ndays", "1"},
     "revoked",
     "ca",
     "None",
     "None",
     1,
     "",
     "X.509 Error: Certificate revoked"},
    {"unknown",
     {"-CA", "ca.crt", "-rsigner", "ca.crt", "-rkey", "ca.key", "-ndays", "1"},
     "unknown",
     "ca",
     "None",
     "None",
     1,
     "",
     "X.509 Error: OCSP responser is not a responder for this certificate"},
    {"delegated responder",
     {"-CA", "ca.crt", "-rsigner", "responder.crt", "-rkey", "responder.key", "-ndays", "1"},
     "good",
     "ca",
     "None",
     "None",
     1,
     "",
     ""},
    {"delegated responder by key hash",
     {"-CA", "ca.crt", "-rsigner", "responder.crt", "-rkey", "responder.key", "-ndays", "1",
      "-resp_key_id"},
     "good",
     "ca",
     "None",
     "None",
     1,
     "",
     ""},
    {"responder without OCSP signing usage",
     {"-CA", "ca.crt", "-rsigner", "noeku.crt", "-rkey", "noeku.key", "-ndays", "1"},
     "good",
     "ca",
     "None",
     "None",
     1,
     "X.509 Error: Certificate usage not correct: OCSP extension missing",
     ""},
    {"responder below an intermediate",
     {"-CA", "ca.crt", "-rsigner", "subresponder.crt", "-rkey", "subresponder.key", "-rother",
      "sub.crt", "-ndays", "1"},
     "sub",
     "ca",
     "None",
     "None",
     1,
     "X.509 Error: Certificate usage not correct: chain too long",
     ""},
    {"a sub-CA signing for its own certificates",
     {"-CA", "sub.crt", "-rsigner", "sub.crt", "-rkey", "sub.key", "-ndays", "1"},
     "subleaf",
     "sub",
     "None",
     "None",
     1,
     "",
     ""},
    {"SHA-1 signature, strict",
     {"-CA", "ca.crt", "-rsigner", "ca.crt", "-rkey", "ca.key", "-ndays", "1", "-rmd", "sha1"},
     "good",
     "ca",
     "None",
     "None",
     1,
     "X.509 Error: Signature does not meet minimum strength requirements: weak digest",
     ""},
    {"SHA-1 signature, legacy",
     {"-CA", "ca.crt", "-rsigner", "ca.crt", "-rkey", "ca.key", "-ndays", "1", "-rmd", "sha1"},
     "good",
     "ca",
     "None",
     "None",
     0,
     "",
     ""},
    {"nonce required and echoed",
     {"-CA", "ca.crt", "-rsigner", "ca.crt", "-rkey", "ca.key"},
     "good",
     "ca",
     "Require",
     "Require",
     1,
     "",
     ""},
    {"nonce requested, no nextUpdate",
     {"-CA", "ca.crt", "-rsigner", "ca.crt", "-rkey", "ca.key"},
     "good",
     "ca",
     "Request",
     "Request",
     1,
     "",
     ""},
    {"no nonce and no nextUpdate",
     {"-CA", "ca.crt", "-rsigner", "ca.crt", "-rkey", "ca.key"},
     "good",
     "ca",
     "None",
     "Request",
     1,
     "X.509 Error: OCSP response not trusted: nextUpdate required if no nonce",
     ""},
    {"no nonce sent but required",
     {"-CA", "ca.crt", "-rsigner", "ca.crt", "-rkey", "ca.key", "-ndays", "1"},
     "good",
     "ca",
     "None",
     "Require",
     1,
     "X.509 Error: OCSP response not trusted: response nonce mandated",
     ""},
};

TEST(OcspResponse, AnswersOfOpensslResponder) {
  for (const auto& c : kResponderCases) {
    SCOPED_TRACE(c.name);
    ssl_test::OcspResponder responder(c.args);
    ASSERT_TRUE(responder.ok());
    ssl::SslCertPtr cert = revCert(c.cert), ca = revCert(c.ca);
    Fetched f;
    {
      // The inner block ends the request mode before the verify mode is set. "no nonce sent but
      // required" depends on this: it asks under None and checks under Require.
      ScopedParam mode("OcspNonce", c.requestMode);
      f = fetch(responder, *cert, *ca);
    }
    ASSERT_TRUE(f.response);
    f.response->strictProfile = c.strict;
    const int64_t now = plat::timeNow();
    ScopedParam mode("OcspNonce", c.verifyMode);
    // The two checks are independent and both run in each case. A response whose signature is
    // refused, such as the strict SHA-1 one, still gives "" from checkCertStatus, so that call
    // alone says nothing about who signed. In the same way a revoked certificate comes in a
    // response that verifies.
    EXPECT_EQ(errorOf([&] { f.response->verify(*ca, f.nonce, now); }), c.verifyError);
    EXPECT_EQ(errorOf([&] { f.response->checkCertStatus(*cert, *ca, now); }), c.statusError);
  }
}

TEST(OcspResponse, TimesCompareWithTheGivenNow) {
  ssl_test::OcspResponder responder(
      {"-CA", "ca.crt", "-rsigner", "ca.crt", "-rkey", "ca.key", "-ndays", "1"});
  ASSERT_TRUE(responder.ok());
  ssl::SslCertPtr good = revCert("good"), ca = revCert("ca");
  ScopedParam mode("OcspNonce", "None");
  Fetched f = fetch(responder, *good, *ca);
  ASSERT_TRUE(f.response);
  const int64_t now = plat::timeNow();
  const int64_t next = f.response->nextUpdate(*good, *ca);
  // The responder runs with -ndays 1, so nextUpdate should be 24 hours away. An hour of room on
  // either side absorbs the time between its answer and this reading of the clock.
  EXPECT_GT(next, now + 23 * plat::kTimeHour);
  EXPECT_LT(next, now + 25 * plat::kTimeHour);
  struct {
    const char* name;
    int64_t at;
    const char* error;
  } const kTimes[] = {
      {"now", now, ""},
      {"just before nextUpdate", next - plat::kTimeSecond, ""},
      {"past nextUpdate", next + 2 * plat::kTimeSecond, "X.509 Error: OCSP response expired"},
      {"two days on", now + 48 * plat::kTimeHour, "X.509 Error: OCSP response expired"},
      {"before thisUpdate", now - plat::kTimeHour, "X.509 Error: OCSP response not yet valid"},
  };
  // Only the time argument changes, while the response stays the same. The steps lie a second or
  // two from nextUpdate, and an hour before now for the not-yet-valid case, as the response was
  // made moments ago.
  for (const auto& t : kTimes) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(errorOf([&] { f.response->checkCertStatus(*good, *ca, t.at); }), t.error);
    // Nothing else's clock moved: the certificates still check against now.
    EXPECT_NO_THROW(good->checkValidity());
  }
  // The response for another certificate does not answer for this one.
  ssl::SslCertPtr revoked = revCert("revoked");
  // The response carries the ID of "good" alone, so asking about the revoked certificate gives a
  // mismatch and not "Certificate revoked".
  EXPECT_EQ(errorOf([&] { f.response->checkCertStatus(*revoked, *ca, now); }),
            "X.509 Error: Invalid OCSP response: OCSP response does not match requested cert");
}

// The delegated responder's certificate is judged at the given time too.
TEST(OcspResponse, ResponderChainCheckedAtTheGivenNow) {
  ssl_test::OcspResponder responder(
      {"-CA", "ca.crt", "-rsigner", "responder.crt", "-rkey", "responder.key", "-ndays", "1"});
  ASSERT_TRUE(responder.ok());
  ssl::SslCertPtr good = revCert("good"), ca = revCert("ca"), signer = revCert("responder");
  ScopedParam mode("OcspNonce", "None");
  Fetched f = fetch(responder, *good, *ca);
  ASSERT_TRUE(f.response);
  // The control: the same response and nonce pass at the present time, so the two errors below
  // come from the time argument alone. It is moved an hour outside the signer's own validity, once
  // past its end and once before its start.
  EXPECT_EQ(errorOf([&] { f.response->verify(*ca, f.nonce, plat::timeNow()); }), "");
  EXPECT_EQ(errorOf([&] { f.response->verify(*ca, f.nonce, signer->notAfter + plat::kTimeHour); }),
            "X.509 Error: Certificate expired");
  EXPECT_EQ(errorOf([&] { f.response->verify(*ca, f.nonce, signer->notBefore - plat::kTimeHour); }),
            "X.509 Error: Certificate not yet valid");
}

// A response signed by a 1024-bit RSA key, made offline by openssl.
TEST(OcspResponse, SignerKeySizeUnderTheProfiles) {
  const std::string der = ssl_test::readFile(ssl_test::revPath("resp-weak.der"));
  ssl::SslCertPtr weak = revCert("weak"), leaf = revCert("weakleaf");
  plat::MBuf<unsigned char> noNonce;
  ScopedParam mode("OcspNonce", "None");
  // The same bytes are parsed anew for each profile: strict refuses the key and legacy accepts it.
  // The status check passes under both, since key strength is judged in verify.
  for (int strict : {1, 0}) {
    SCOPED_TRACE(strict);
    std::unique_ptr<ssl::OcspResponse> r(ssl::OcspResponse::create(
        int(der.size()), reinterpret_cast<const unsigned char*>(der.data())));
    r->strictProfile = strict;
    EXPECT_EQ(errorOf([&] { r->verify(*weak, noNonce, plat::timeNow()); }),
              strict
                  ? "X.509 Error: Signature does not meet minimum strength requirements: weak key"
                  : "");
    EXPECT_EQ(errorOf([&] { r->checkCertStatus(*leaf, *weak, plat::timeNow()); }), "");
  }
}

// Hand-made responses. The signature is not checked by these cases.
struct Fixture {
  // The default of -1 leaves the field out, which is the form that parses. Both 0 and 1 write it,
  // and both are refused.
  int version = -1;  // explicit version field when >= 0
  bool criticalSingleExtension = false;
  bool dropNull = false;
  std::string nonceExtnValue;  // a responseExtensions nonce when set
  // The complete DER of a CertID, as writeCertId makes it. It must be filled in before build when
  // dropNull is set, because build then reads its length bytes.
  std::string certId;
};

const std::string kNonceOid = "\x2B\x06\x01\x05\x05\x07\x30\x01\x02";

// Works from the inside out: one single response, the signed data around it, the basic response
// with algorithm and signature, and last the outer response with status 0. tlv works out each
// length, so a changed field needs no other edits.
std::string build(const Fixture& f) {
  std::string certId = f.certId;
  if (f.dropNull) {
    // SEQUENCE { SEQUENCE { OID, NULL }, ... } without the NULL.
    const size_t head = (certId[1] & 0x80) ? 2 + (certId[1] & 0x7F) : 2;
    // For SHA-256 the algorithm SEQUENCE is 30 0D: 11 bytes of OID and the two bytes 05 00. So
    // algLen is 13, the OID is the 11 bytes from head + 2, and the hashes and serial start at head
    // + 15. The calls to seq then write the shorter lengths.
    const size_t algLen = (unsigned char)certId[head + 1];
    const std::string oid = certId.substr(head + 2, algLen - 2);
    certId = seq(seq(oid) + certId.substr(head + 2 + algLen));
  }
  // The empty item with tag 80 is the status "good". The times run from the start of 2026 to the
  // start of 2099, and a status check must use a time between them.
  std::string single = certId + tlv(0x80, "") + tlv(0x18, "20260101000000Z") +
                       tlv(0xA0, tlv(0x18, "20990101000000Z"));
  if (f.criticalSingleExtension)
    single += tlv(0xA1, ssl_test::oneExtension("\x55\x1D\x99", "x", true));
  std::string tbs;
  if (f.version >= 0) tbs += tlv(0xA0, tlv(0x02, std::string(1, char(f.version))));
  // No certificate is included and the name is empty, so verify finds no signer once it gets that
  // far.
  tbs += tlv(0xA1, seq(""));  // byName, an empty Name
  tbs += tlv(0x18, "20260101000000Z") + seq(seq(single));
  if (!f.nonceExtnValue.empty())
    tbs += tlv(0xA1, ssl_test::oneExtension(kNonceOid, f.nonceExtnValue));
  // The signature is a BIT STRING with no unused bits around an empty SEQUENCE: enough to parse,
  // but not a signature that could verify. Its length is given because of the zero bytes.
  std::string basic = seq(seq(tbs) + seq(tlv(0x06, "\x2A\x86\x48\xCE\x3D\x04\x03\x02")) +
                          tlv(0x03, std::string("\x00\x30\x00", 3)));
  return seq(tlv(0x0A, std::string(1, '\0')) +
             tlv(0xA0, seq(tlv(0x06, "\x2B\x06\x01\x05\x05\x07\x30\x01\x01") + tlv(0x04, basic))));
}

std::unique_ptr<ssl::OcspResponse> parse(const std::string& der) {
  return std::unique_ptr<ssl::OcspResponse>(ssl::OcspResponse::create(
      int(der.size()), reinterpret_cast<const unsigned char*>(der.data())));
}

// Gives -1 when the bytes parse, so that acceptance can be compared like an error kind. Exceptions
// other than SslException aren't caught.
int kindOf(const std::string& der) {
  try {
    parse(der);
  } catch (ssl::SslException& e) {
    return e.kind();
  }
  return -1;
}

TEST(OcspResponse, UnsuccessfulStatusNamesItsNumber) {
  struct {
    int status;
    const char* message;
  } const kStatuses[] = {
      {1,
       "X.509 Error: OCSP response could not be fetched: OCSP status (1), 'malformed OCSP "
       "request'"},
      {3, "X.509 Error: OCSP response could not be fetched: OCSP status (3), 'try again later'"},
      {4, "X.509 Error: OCSP response could not be fetched: OCSP status (4)"},
      {6,
       "X.509 Error: OCSP response could not be fetched: OCSP status (6), 'OCSP request "
       "unauthorized'"},
      {7, "X.509 Error: OCSP response could not be fetched: OCSP status (7)"},
  };
  ssl::SslCertPtr ca = revCert("ca"), good = revCert("good");
  plat::MBuf<unsigned char> noNonce;
  for (const auto& s : kStatuses) {
    SCOPED_TRACE(s.status);
    // A response with a status and nothing else, for example 30 03 0A 01 03 for status 3. It
    // parses without error. The status is reported later, with the same message from all four
    // methods called below, before they look for a certificate or signer. Numbers 4 and 7 have no
    // text of their own and show the number alone.
    auto r = parse(seq(tlv(0x0A, std::string(1, char(s.status)))));
    EXPECT_EQ(errorOf([&] { r->checkResponseStatus(); }), s.message);
    EXPECT_EQ(errorOf([&] { r->verify(*ca, noNonce, plat::timeNow()); }), s.message);
    EXPECT_EQ(errorOf([&] { r->checkCertStatus(*good, *ca, plat::timeNow()); }), s.message);
    EXPECT_EQ(errorOf([&] { r->nextUpdate(*good, *ca); }), s.message);
  }
}

TEST(OcspResponse, MalformedResponsesAreKind18) {
  ssl::SslCertPtr ca = revCert("ca"), good = revCert("good");
  plat::MBuf<unsigned char> id;
  ssl::writeCertId(256, *good, *ca, id);
  Fixture base;
  base.certId = bytes(id);
  // The unchanged fixture has to parse first. Otherwise the refusals below could come from the
  // fixture and not from the one thing changed in each.
  ASSERT_EQ(kindOf(build(base)), -1);
  Fixture version = base, versionOne = base, critical = base;
  // Zero is the default version, and DER doesn't allow a default value to be written out, so even
  // the right number is refused when it is explicit.
  version.version = 0;
  versionOne.version = 1;
  critical.criticalSingleExtension = true;
  struct {
    const char* name;
    std::string der;
  } const kBad[] = {
      {"explicit version 0", build(version)},
      {"explicit version 1", build(versionOne)},
      {"critical single extension", build(critical)},
      {"trailing byte", build(base) + "x"},
      {"status of two bytes", seq(tlv(0x0A, std::string(2, '\0')))},
      {"another response type",
       seq(tlv(0x0A, std::string(1, '\0')) +
           tlv(0xA0, seq(tlv(0x06, "\x2B\x06\x01\x05\x05\x07\x30\x01\x09") + tlv(0x04, seq("")))))},
  };
  for (const auto& b : kBad) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(kindOf(b.der), ssl::SslException::kInvalidOcsp);
  }
  try {
    ssl::OcspResponse::create(0, nullptr);
    ADD_FAILURE() << "no bytes parsed";
  } catch (ssl::SslException& e) {
    EXPECT_EQ(e.kind(), ssl::SslException::kInvalidOcsp);
  }
  // Every cut of a good response is refused, never read past its end.
  const std::string der = build(base);
  // Tries each prefix from no bytes up to one short of the whole. The outer length then promises
  // more than is there, which must give the same error kind wherever the cut falls.
  for (size_t n = 0; n < der.size(); n++) {
    SCOPED_TRACE(n);
    EXPECT_EQ(kindOf(der.substr(0, n)), ssl::SslException::kInvalidOcsp);
  }
}

TEST(OcspResponse, CertIdMatching) {
  ssl::SslCertPtr ca = revCert("ca"), good = revCert("good");
  // A fixed time inside the fixture's 2026 to 2099 window, so the result doesn't depend on the
  // machine's clock.
  const int64_t now = plat::makeTime(2030, 1, 1, 0, 0, 0);
  struct {
    const char* name;
    int bits;
    bool dropNull;
    const char* error;
  } const kIds[] = {
      {"SHA-1", 160, false, ""},
      {"SHA-256", 256, false, ""},
      {"SHA-512", 512, false, ""},
      {"SHA-256 without NULL", 256, true,
       "X.509 Error: Invalid OCSP response: OCSP response does not match requested cert"},
  };
  for (const auto& c : kIds) {
    SCOPED_TRACE(c.name);
    plat::MBuf<unsigned char> id;
    // The hash is the response's choice: all three sizes must match the same certificate. In the
    // last case the hashes and serial are right and only the NULL after the algorithm's OID is
    // gone, and that alone makes the ID differ.
    ssl::writeCertId(c.bits, *good, *ca, id);
    Fixture f;
    f.certId = bytes(id);
    f.dropNull = c.dropNull;
    auto r = parse(build(f));
    EXPECT_EQ(errorOf([&] { r->checkCertStatus(*good, *ca, now); }), c.error);
  }
}

TEST(OcspResponse, NonceInnerOctetStringOrBare) {
  ssl::SslCertPtr ca = revCert("ca"), good = revCert("good");
  plat::MBuf<unsigned char> id;
  ssl::writeCertId(160, *good, *ca, id);
  // The filler 5A can't be mistaken for the tag 04 of an OCTET STRING, so the bare form is plainly
  // bare. "shorter" drops one byte, 31 against 32, to show that a partial match isn't enough.
  const std::string sent(32, '\x5A');
  plat::MBuf<unsigned char> nonce(reinterpret_cast<const unsigned char*>(sent.data()), 32);
  struct {
    const char* name;
    std::string extnValue;
    bool matches;
  } const kNonces[] = {
      {"inner OCTET STRING", tlv(0x04, sent), true},
      {"bare bytes", sent, true},
      {"inner OCTET STRING, other bytes", tlv(0x04, std::string(32, '\x5B')), false},
      {"shorter", tlv(0x04, sent.substr(1)), false},
      {"bare, other bytes", std::string(32, '\x01'), false},
  };
  // Under Require the nonce must be there and equal. A mismatch is reported although the signer is
  // missing too, which shows that verify compares nonces before it looks for the signer.
  ScopedParam mode("OcspNonce", "Require");
  for (const auto& c : kNonces) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.certId = bytes(id);
    f.nonceExtnValue = c.extnValue;
    auto r = parse(build(f));
    // Past the nonce check the signer is looked for and not found.
    EXPECT_EQ(errorOf([&] { r->verify(*ca, nonce, plat::timeNow()); }),
              c.matches ? "X.509 Error: OCSP response not trusted: signing cert not found"
                        : "X.509 Error: OCSP response not trusted: nonce mismatch");
  }
}

}  // namespace
