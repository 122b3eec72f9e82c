// JSON web tokens: parts, claims and RS256 signatures made by openssl.
#include <gtest/gtest.h>

#include <string>

#include "CryptoTestUtil.h"
#include "crypto/Jwt.h"
#include "crypto/JwtRS256.h"
#include "crypto/RsaPublicKey.h"
#include "plat/Base64.h"
#include "plat/json/JsonObject.h"
#include "plat/json/JsonValue.h"

using namespace crypto_test;

namespace {

std::string base64Url(const std::string& text) {
  plat::String encoded =
      plat::String::adopt(plat::base64Encode(int(text.size()), text.data(), true));
  return encoded.str();
}

// Goes through a string built from a range, so zero bytes inside a signature are kept.
std::string base64Url(const Bytes& bytes) {
  return base64Url(std::string(bytes.begin(), bytes.end()));
}

const std::string kHeader = base64Url(R"({"alg":"RS256","typ":"JWT"})");
// The expiry lies in the past on purpose: the tokens must verify all the same.
const std::string kPayload = base64Url(R"({"sub":"user@example.com","exp":1000000000})");

// "header.payload.signature" signed by openssl with the key in dir.
std::string signedToken(const TempDir& dir, const std::string& keyFile, const std::string& header,
                        const std::string& payload) {
  // The signature covers the encoded text with its dot, not the decoded JSON.
  const std::string input = header + "." + payload;
  writeFile(dir.file("input"), input);
  // Every call overwrites token.sig, so afterwards the directory holds the signature of the last
  // call. The order of the calls matters to a test that reads the file.
  EXPECT_TRUE(openssl(dir, "dgst -sha256 -sign " + keyFile + " -out token.sig input"));
  return input + "." + base64Url(readFile(dir.file("token.sig")));
}

TEST(JwtRS256, VerifiesOnlyTheSignatureOverTheFirstTwoParts) {
  NEED_OPENSSL_KEY();
  crypto::RsaPublicKey key;
  key.readPem(ossl.spkiPem.c_str());
  const std::string good = signedToken(ossl.dir, "key.pem", kHeader, kPayload);
  const std::string otherAlg =
      signedToken(ossl.dir, "key.pem", base64Url(R"({"alg":"HS256"})"), kPayload);
  const std::string otherKey = signedToken(ossl.dir, "other.pem", kHeader, kPayload);
  // Keeps everything up to and including the second dot.
  std::string shortSig = good.substr(0, good.rfind('.') + 1);
  {
    Bytes sig = readFile(ossl.dir.file("token.sig"));  // of otherKey
    sig.pop_back();
    shortSig += base64Url(sig);
  }
  std::string tampered = good;
  // The index kHeader.size() is the dot, so this is the payload's third character. It always
  // changes and stays in the base64 alphabet, so only the signature can give it away.
  tampered[kHeader.size() + 3] = tampered[kHeader.size() + 3] == 'A' ? 'B' : 'A';

  struct Case {
    const char* name;
    std::string token;
    bool verifies;
  };
  // verify always checks RS256 and does not go by the header's "alg". Line ends and anything after
  // a third dot are ignored; they are not covered by the signature.
  const Case kCases[] = {
      {"signed token", good, true},
      {"with a line feed", good + "\n", true},
      {"with CR LF", good + "\r\n", true},
      {"ignored after a third dot", good + ".extra", true},
      {"header names another algorithm", otherAlg, true},
      {"signed with another key", otherKey, false},
      {"signature one byte short", shortSig, false},
      {"payload changed", tampered, false},
      {"two parts", kHeader + "." + kPayload, false},
      {"signature not base64", kHeader + "." + kPayload + ".a*b=", false},
      {"empty", "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    crypto::JwtRS256 jwt(c.token.c_str());
    EXPECT_EQ(jwt.verify(key), c.verifies);
  }
}

TEST(Jwt, WellFormedNeedsThreeBase64Parts) {
  struct Case {
    const char* token;
    bool wellFormed;
  };
  // Only the encoding is checked. Padding may be missing, as in the three characters of e30, and
  // both alphabets are accepted. A trailing line feed is allowed, a space inside a part is not.
  const Case kCases[] = {
      {"eyJ9.e30.c2ln", true},
      {"eyJ9.e30.c2ln\n", true},
      {"e-_9.e30.c2ln", true},  // URL-safe alphabet
      {"e+/9.e30.c2ln", true},  // standard alphabet
      {"eyJ9.e30", false},      // no signature
      {"eyJ9", false},
      {"eyJ9.abcde.c2ln", false},  // five characters: one over a multiple of four
      {"eyJ9.e3 0.c2ln", false},
      {"", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.token);
    crypto::Jwt jwt(c.token);
    EXPECT_EQ(jwt.isWellFormed(), c.wellFormed);
  }
}

TEST(Jwt, ClaimsAreThePayloadsJson) {
  struct Case {
    const char* name;
    std::string token;
    int members;  // -1: no claims
  };
  // The parts h and s are not valid base64 and nothing is signed, yet the claims are returned:
  // claims() looks only at the payload. A caller who relies on them has to call verify as well.
  const Case kCases[] = {
      {"empty object", "h." + base64Url("{}") + ".s", 0},
      {"two claims", "h." + kPayload + ".s", 2},
      {"not base64", "h.a*b.s", -1},
      {"not JSON", "h." + base64Url("{\"a\":") + ".s", -1},
      {"trailing text", "h." + base64Url("{} x") + ".s", -1},
      {"no payload", "h", -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    crypto::Jwt jwt(c.token.c_str());
    plat::SharedPtr<plat::JsonValue> claims = jwt.claims();
    if (c.members < 0) {
      EXPECT_EQ(claims.get(), nullptr);
    } else {
      // An empty object is still an object, not a null pointer. The fatal check stops the test
      // before the pointer is used.
      ASSERT_NE(claims.get(), nullptr);
      EXPECT_EQ(claims->asObject().size(), c.members);
    }
  }
}

// The token's expiry is a claim: a validly signed expired token verifies,
// and its "exp" is there for the caller to refuse it.
TEST(JwtRS256, ExpiryIsAClaimForTheCaller) {
  NEED_OPENSSL_KEY();
  crypto::RsaPublicKey key;
  key.readPem(ossl.spkiPem.c_str());
  // The temporary string ends with this statement, so the calls below rely on jwt having its own
  // copy of the text.
  crypto::JwtRS256 jwt(signedToken(ossl.dir, "key.pem", kHeader, kPayload).c_str());
  EXPECT_TRUE(jwt.verify(key));
  plat::SharedPtr<plat::JsonValue> claims = jwt.claims();
  ASSERT_NE(claims.get(), nullptr);
  EXPECT_EQ(claims->asObject().get("exp")->asNumber().value(), 1000000000);
}

// One object goes from two parts to three and then to one. After the last call the earlier payload
// must be gone, or claims() would still return its empty object.
TEST(Jwt, SetTokenReplacesTheParts) {
  crypto::Jwt jwt("eyJ9.e30");
  EXPECT_FALSE(jwt.isWellFormed());
  jwt.setToken("eyJ9.e30.c2ln");
  EXPECT_TRUE(jwt.isWellFormed());
  jwt.setToken("eyJ9");
  EXPECT_FALSE(jwt.isWellFormed());
  EXPECT_EQ(jwt.claims().get(), nullptr);
}

}  // namespace
