/*
 * Checks which tokens checkClaims accepts and with which message it refuses the others. The
 * fixture makes real RSA keys with the openssl program, fixes the wall clock and signs tokens
 * built from header and payload text; the tests then change one thing at a time. Accepted tokens
 * carry the nonce "nonce-A" and the audience "server-7", which the calls pass as the expected
 * values. Where openssl cannot make a key, the tests are skipped.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "LogCapture.h"
#include "Skip.h"
#include "TempDir.h"
#include "cloudAuth/server/CapsTokenValidator.h"
#include "crypto/RsaPublicKey.h"
#include "plat/Base64.h"
#include "plat/Time.h"
#include "plat/TimerClock.h"

namespace {

const int64_t kNowUnix = 1767000000;  // the tests' wall clock, in Unix seconds
// The expected messages convert their times with the same timeFromUnix, so they can be compared
// with the validator's text to the digit.
int64_t fakeWall() { return plat::timeFromUnix(kNowUnix); }

// Returns the command's standard output, which may be binary, as for signatures. The result is
// empty if the command could not be started or ended with an error, so partial output is never
// taken for a signature.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  if (pclose(p) != 0) out.clear();
  return out;
}

// Tokens use base64url without padding, so the '=' signs at the end are cut: one byte gives four
// characters, of which two remain.
std::string b64url(const std::string& bytes) {
  char* s = plat::base64Encode(int(bytes.size()), bytes.data(), true);
  std::string out(s);
  delete[] s;
  while (!out.empty() && out.back() == '=')
    out.pop_back();
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Two RSA-2048 keys made with openssl, the second one not the cloud's; the
// tokens are signed with openssl too.
class CapsTokenValidatorTest : public ::testing::Test {
 protected:
  // Runs before each test, so each one gets its own pair of keys in its own directory. Only the
  // public half of "cloud" goes into the validator; "other" serves to sign tokens it must refuse.
  void SetUp() override {
    for (const char* name : {"cloud", "other"}) {
      std::string key = dir / (std::string(name) + ".pem");
      // The echo runs only if both openssl commands succeeded, so any output but "ok" means that a
      // key is missing.
      if (run("openssl genrsa -out " + key + " 2048 2>/dev/null && openssl rsa -in " + key +
              " -pubout -out " + key + ".pub 2>/dev/null && echo ok") != "ok\n")
        ZEL_SKIP_MISSING() << "openssl could not make an RSA key";
    }
    publicPem = readFile(dir / "cloud.pem.pub");
    key.readPem(publicPem.c_str());
    validator = std::make_unique<cloudAuth::CapsTokenValidator>(key);
    plat::TimerClock::setWall(&fakeWall);
  }
  // The clock is shared by the whole process, so it is set back for the tests that follow.
  void TearDown() override { plat::TimerClock::setWall(nullptr); }

  std::string sign(const std::string& input, const char* keyName) {
    std::string in = dir / "input";
    std::ofstream(in, std::ios::binary) << input;
    return run("openssl dgst -sha256 -sign " + (dir / keyName) + ".pem -binary " + in);
  }
  // Signs with a shared secret instead of a key pair. The secret is passed as hexadecimal because
  // it may hold line breaks and other characters that the shell would interpret, as PEM text does.
  std::string hmac(const std::string& input, const std::string& secret) {
    std::string in = dir / "input";
    std::ofstream(in, std::ios::binary) << input;
    std::string hex;
    char b[3];
    for (unsigned char c : secret) {
      snprintf(b, sizeof b, "%02x", c);
      hex += b;
    }
    return run("openssl dgst -sha256 -mac HMAC -macopt hexkey:" + hex + " -binary " + in);
  }

  // A token with the given header and payload JSON, signed as alg says.
  std::string token(const std::string& header, const std::string& payload,
                    const char* alg = "RS256", const char* keyName = "cloud") {
    // The signature covers the two encoded parts with the dot between them, not the raw JSON.
    std::string input = b64url(header) + "." + b64url(payload);
    std::string sig;
    if (std::string(alg) == "RS256") sig = sign(input, keyName);
    // Uses the public key's text as the secret. A checker that let the header choose the algorithm
    // could compute the same value and accept the token.
    if (std::string(alg) == "HS256") sig = hmac(input, publicPem);
    // With an alg other than these two the signature is empty and the token ends in a dot.
    return input + "." + b64url(sig);
  }

  // The payload of a token that passes: issued 5 s ago and valid for another 300 s. change is put
  // in before the closing brace, so it has to start with a comma.
  static std::string claims(const std::string& change = "") {
    const std::string base =
        "\"iat\":" + std::to_string(kNowUnix - 5) + ",\"exp\":" + std::to_string(kNowUnix + 300) +
        ",\"sub\":\"user-1\",\"aud\":\"server-7\",\"jti\":\"nonce-A\",\"idpId\":\"idp\","
        "\"idpUserId\":\"u1\",\"idpUserDisplayId\":\"alice@example.org\","
        "\"idpGroupIds\":[\"G1\"]";
    return "{" + base + change + "}";
  }

  zeltest::TempDir dir{"zel-caps"};
  std::string publicPem;
  crypto::RsaPublicKey key;
  std::unique_ptr<cloudAuth::CapsTokenValidator> validator;
};

const char* const kRs256 = "{\"alg\":\"RS256\",\"typ\":\"JWT\"}";

// Each claim changed by replacing it: a later member of the same name is
// refused by the parser, so the payload is written out in full.
std::string payloadWith(const char* name, const std::string& value) {
  std::string p = "{";
  const std::pair<const char*, std::string> members[] = {
      {"iat", std::to_string(kNowUnix - 5)},
      {"exp", std::to_string(kNowUnix + 300)},
      {"sub", "\"user-1\""},
      {"aud", "\"server-7\""},
      {"jti", "\"nonce-A\""},
      {"idpId", "\"idp\""},
      {"idpUserId", "\"u1\""},
      {"idpUserDisplayId", "\"alice@example.org\""},
      {"idpGroupIds", "[\"G1\"]"},
  };
  bool first = true;
  for (const auto& [n, v] : members) {
    std::string val = std::string(n) == name ? value : v;
    // The value DROP, without JSON quotes, leaves the claim out altogether. Skipping before the
    // comma is written keeps the JSON well formed even if the first member is dropped.
    if (val == "DROP") continue;
    if (!first) p += ",";
    first = false;
    p += "\"" + std::string(n) + "\":" + val;
  }
  return p + "}";
}

// One token that must be refused. With a null claim the payload is the valid one, so header, alg
// and keyName alone decide. header is what the token says of itself and alg how it is really
// signed, so the two can disagree.
struct RefusedCase {
  const char* what;
  const char* claim;  // changed claim, or null for none
  std::string value;
  const char* header;
  const char* alg;
  const char* keyName;
  std::string error;  // start of the exception's text
};

// Shows the edges of what is accepted: the issue time may lie up to 10 s ahead of the clock, and
// the header need not name an algorithm.
TEST_F(CapsTokenValidatorTest, AcceptsTheTokenForThisServerAndAttempt) {
  std::string t = token(kRs256, claims());
  plat::SharedPtr<plat::JsonObject> c =
      cloudAuth::checkClaims(*validator, t.c_str(), "nonce-A", "server-7");
  ASSERT_TRUE(c);
  EXPECT_STREQ(c->get("idpUserDisplayId")->asString().get(), "alice@example.org");
  // Issued exactly 10 s ahead still passes.
  t = token(kRs256, payloadWith("iat", std::to_string(kNowUnix + 10)));
  EXPECT_NO_THROW(cloudAuth::checkClaims(*validator, t.c_str(), "nonce-A", "server-7"));
  // A header without "alg" is checked as RS256 like any other.
  t = token("{\"typ\":\"JWT\"}", claims());
  EXPECT_NO_THROW(cloudAuth::checkClaims(*validator, t.c_str(), "nonce-A", "server-7"));
}

// Together with the accepted tokens the cases fix the limits: an issue time 10 s ahead passes and
// 11 s does not, and a token whose expiry equals the current second is already refused. An expiry
// given as text counts as -1 and therefore as long past. The algorithm cases expect the message
// about the header even when the RS256 signature itself is genuine.
TEST_F(CapsTokenValidatorTest, RefusesAsTheCaseSays) {
  const std::string now = std::to_string(plat::timeFromUnix(kNowUnix));
  const RefusedCase cases[] = {
      {"expired", "exp", std::to_string(kNowUnix - 1), kRs256, "RS256", "cloud",
       "Token has expired: now " + now + ", exp " +
           std::to_string(plat::timeFromUnix(kNowUnix - 1))},
      {"expires this instant", "exp", std::to_string(kNowUnix), kRs256, "RS256", "cloud",
       "Token has expired"},
      {"iat 11 s ahead", "iat", std::to_string(kNowUnix + 11), kRs256, "RS256", "cloud",
       "Token issued in the future (iat claim invalid): now " + now + ", iat " +
           std::to_string(plat::timeFromUnix(kNowUnix + 11))},
      {"wrong aud", "aud", "\"server-8\"", kRs256, "RS256", "cloud",
       "Token aud mismatch: expected server-7, got server-8"},
      {"another connection's nonce", "jti", "\"nonce-B\"", kRs256, "RS256", "cloud",
       "Token nonce mismatch: expected nonce-A, got nonce-B"},
      {"missing claim", "idpGroupIds", "DROP", kRs256, "RS256", "cloud",
       "Token missing required claims"},
      {"empty sub", "sub", "\"\"", kRs256, "RS256", "cloud", "Token has empty 'sub' claim"},
      {"exp as text", "exp", "\"" + std::to_string(kNowUnix + 300) + "\"", kRs256, "RS256",
       "cloud",
       "Token has expired: now " + now + ", exp " + std::to_string(plat::timeFromUnix(-1))},
      {"header none", nullptr, "", "{\"alg\":\"none\"}", "none", "cloud",
       "Token header names algorithm none, only RS256 is accepted"},
      {"header none, RS256 signature", nullptr, "", "{\"alg\":\"none\"}", "RS256", "cloud",
       "Token header names algorithm none, only RS256 is accepted"},
      {"HS256 keyed with the public key", nullptr, "", "{\"alg\":\"HS256\"}", "HS256", "cloud",
       "Token header names algorithm HS256, only RS256 is accepted"},
      {"another key", nullptr, "", kRs256, "RS256", "other", "Token signature verification failed"},
      {"header not JSON", nullptr, "", "not json", "RS256", "cloud",
       "Token signature verification failed"},
      {"aud not a text", "aud", "7", kRs256, "RS256", "cloud", "Unexpected JSON type"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string t = token(c.header, c.claim ? payloadWith(c.claim, c.value) : claims(), c.alg,
                          c.keyName);
    try {
      cloudAuth::checkClaims(*validator, t.c_str(), "nonce-A", "server-7");
      ADD_FAILURE() << "accepted";
    } catch (plat::Exception& e) {
      // Only the start is compared, so a case may give a short text such as "Token has expired"
      // and leave out the times.
      EXPECT_EQ(std::string(e.message()).substr(0, c.error.size()), c.error) << e.message();
    }
  }
}

// "nonce-A" is the beginning of "nonce-A2", so the first check also shows that the whole nonce has
// to match. The second passes no audience at all, which must refuse the token rather than skip the
// comparison.
TEST_F(CapsTokenValidatorTest, RefusesAnEarlierNonceAndAServerWithoutIdentity) {
  std::string t = token(kRs256, claims());
  // The same connection offered again: its token names the earlier nonce.
  EXPECT_THROW(cloudAuth::checkClaims(*validator, t.c_str(), "nonce-A2", "server-7"),
               plat::Exception);
  try {
    cloudAuth::checkClaims(*validator, t.c_str(), "nonce-A", nullptr);
    ADD_FAILURE() << "accepted without cloud identity";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "Token aud mismatch: expected (null), got server-7");
  }
}

// The expiry of 1 is long past, yet the error is the one about missing claims: presence is checked
// first, and the log names all the missing claims, not just the first.
TEST_F(CapsTokenValidatorTest, MissingClaimsAreLoggedEachAndStopTheTimeChecks) {
  plattest::LogCapture log({"CapsTokenValidator"});
  std::string p = payloadWith("jti", "DROP");
  // Cutting the text from "sub" onwards removes iat and the valid exp, and the new opening puts
  // the expired one in their place.
  p = "{\"exp\":1," + p.substr(p.find("\"sub\""));  // no iat, expired exp
  // 14 is the length of the searched text: the comma, 7 characters for the quoted name, the colon
  // and 5 for the quoted value.
  p.replace(p.find(",\"idpId\":\"idp\""), 14, "");
  std::string t = token(kRs256, p);
  try {
    cloudAuth::checkClaims(*validator, t.c_str(), "nonce-A", "server-7");
    ADD_FAILURE() << "accepted";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "Token missing required claims");
  }
  const std::vector<std::string> want = {"Token missing required claim: iat",
                                         "Token missing required claim: jti",
                                         "Token missing required claim: idpId"};
  EXPECT_EQ(log.texts, want) << log.all();
}

// The limit is 8192 bytes inclusive. The two messages tell the cases apart: one byte more is
// refused for its length, while the longest allowed token is refused only for its signature.
TEST_F(CapsTokenValidatorTest, RefusesATokenOverTheLimitUnread) {
  std::string t = token(kRs256, claims());
  // 'A' is a valid base64url character, so the padding lengthens the signature part and leaves
  // header and payload as they were.
  std::string longest = t + std::string(8192 - t.size(), 'A');
  std::string over = longest + "A";
  ASSERT_EQ(over.size(), 8193u);
  try {
    cloudAuth::checkClaims(*validator, over.c_str(), "nonce-A", "server-7");
    ADD_FAILURE() << "accepted";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "Token exceeds maximum length");
  }
  // 8192 bytes get as far as the signature (the padding spoils it).
  try {
    cloudAuth::checkClaims(*validator, longest.c_str(), "nonce-A", "server-7");
    ADD_FAILURE() << "accepted";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "Token signature verification failed");
  }
}

}  // namespace
