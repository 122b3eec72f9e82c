/*
 * Decides whether a cloud sign-on token is accepted and, if so, returns its claims. checkClaims()
 * works from the outside in: length, header algorithm, signature, and only then the payload's
 * claims, so nothing in the payload is acted on before the signature has been verified. Token adds
 * a reader for the header's algorithm to the RS256 class, and claimTime() turns the time claims
 * into the clock's units. A failed check leaves by exception, so a returned object has passed them
 * all.
 */
#include "cloudAuth/server/CapsTokenValidator.h"

#include <string.h>

#include "crypto/JwtRS256.h"
#include "plat/Base64.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/Time.h"
#include "plat/TimerClock.h"
#include "plat/json/JsonParser.h"
#include "plat/json/JsonValue.h"

namespace cloudAuth {

namespace {

plat::LogSrc vlog("CapsTokenValidator");

// Only presence is checked through this list. The idp claims get no further check here, so a
// caller has to judge their contents itself.
const char* const kRequiredClaims[] = {"iat", "exp", "sub", "aud", "jti",
                                       "idpId", "idpUserId", "idpUserDisplayId", "idpGroupIds"};

class Token : public crypto::JwtRS256 {
 public:
  explicit Token(const char* text) : JwtRS256(text) {}

  // The header's "alg" when it is a text, "" when the header has none, null
  // when the header is no JSON object.
  plat::String headerAlgorithm() const {
    // Null and "" must stay apart: checkClaims() refuses null, but lets "" go on to the signature
    // check.
    if (header.isNull()) return plat::String();
    plat::MBuf<unsigned char> bytes(0);
    if (!plat::base64Decode(header, bytes)) return plat::String();
    try {
      plat::JsonParser parser(bytes.data(), bytes.length());
      plat::SharedPtr<plat::JsonValue> v = plat::jsonParseBody(parser, nullptr);
      if (!v) return plat::String();
      plat::SharedPtr<plat::JsonValue> alg = v->asObject().getOptional("alg");
      if (!alg) return plat::String("");
      return plat::String(alg->asString().get());
    } catch (plat::Exception&) {
      // Text that does not parse, or a value of the wrong kind that makes an accessor throw,
      // becomes null here, so the caller reports it as a failed verification rather than as a JSON
      // error.
      return plat::String();
    }
  }
};

// Unix seconds as system time; anything but a number counts as the epoch.
int64_t claimTime(const plat::JsonValue& v, int64_t* shown) {
  // The two values differ for a non-number: the checks use 0, while the message shows -1. An "exp"
  // given as text therefore counts as long expired.
  const plat::JsonNumber* n = dynamic_cast<const plat::JsonNumber*>(&v);
  *shown = plat::timeFromUnix(n ? n->value() : -1);
  return plat::timeFromUnix(n ? n->value() : 0);
}

}  // namespace

plat::SharedPtr<plat::JsonObject> checkClaims(const CapsTokenValidator& validator,
                                              const char* token, const char* nonce,
                                              const char* expectedAudience) {
  if (!token) throw plat::Exception("Token signature verification failed");
  // Comes before any decoding, so the work spent on an unverified token is bounded. 8192
  // characters pass, 8193 do not.
  if (strlen(token) > size_t(CapsTokenValidator::kMaxTokenLength))
    throw plat::Exception("Token exceeds maximum length");
  Token jwt(token);
  // The signature below is RS256 whatever the header says; a header that
  // names another algorithm ("none", HS256 with our public key as secret)
  // is a forgery attempt or a token not meant for us.
  plat::String alg = jwt.headerAlgorithm();
  if (alg.isNull()) throw plat::Exception("Token signature verification failed");
  // The comparison is exact, so "rs256" is refused as well.
  if (!alg.empty() && strcmp(alg.get(), "RS256") != 0)
    throw plat::Exception(plat::kFmt, "Token header names algorithm %s, only RS256 is accepted",
                          alg.get());
  if (!jwt.verify(validator.key())) throw plat::Exception("Token signature verification failed");

  plat::SharedPtr<plat::JsonValue> payload = jwt.claims();
  if (!payload) throw plat::Exception("Token signature verification failed");
  plat::SharedPtr<plat::JsonObject> claims = plat::JsonValue::asObject(payload);

  bool missing = false;
  // Runs through the whole list before throwing, so the log names each missing claim and not just
  // the first. The get() calls below rely on these claims being there.
  for (const char* name : kRequiredClaims) {
    if (claims->getOptional(name)) continue;
    vlog.error("Token missing required claim: %s", name);
    missing = true;
  }
  if (missing) throw plat::Exception("Token missing required claims");

  const int64_t now = plat::TimerClock::wall();
  int64_t expShown = 0, iatShown = 0;
  const int64_t exp = claimTime(*claims->get("exp"), &expShown);
  // A token is already expired at the very instant of "exp"; there is no leeway on this side.
  if (now >= exp)
    throw plat::Exception(plat::kFmt, "Token has expired: now %lld, exp %lld", (long long)now,
                          (long long)expShown);
  const int64_t iat = claimTime(*claims->get("iat"), &iatShown);
  // Allows for an issuer whose clock runs ahead: an "iat" exactly 100000000 units (10 s) after now
  // passes, one unit more is refused.
  if (iat > now + CapsTokenValidator::kIssueLeeway)
    throw plat::Exception(plat::kFmt,
                          "Token issued in the future (iat claim invalid): now %lld, iat %lld",
                          (long long)now, (long long)iatShown);

  const char* aud = claims->get("aud")->asString().get();
  if (!expectedAudience || strcmp(aud, expectedAudience) != 0)
    throw plat::Exception(plat::kFmt, "Token aud mismatch: expected %s, got %s",
                          expectedAudience ? expectedAudience : "(null)", aud);
  const char* jti = claims->get("jti")->asString().get();
  // A null nonce matches no token, so an attempt without an offered nonce cannot succeed.
  if (!nonce || strcmp(jti, nonce) != 0)
    throw plat::Exception(plat::kFmt, "Token nonce mismatch: expected %s, got %s",
                          nonce ? nonce : "(null)", jti);
  if (!*claims->get("sub")->asString().get())
    throw plat::Exception("Token has empty 'sub' claim");
  return claims;
}

}  // namespace cloudAuth
