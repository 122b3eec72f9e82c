// Fuzz harness: cloud sign-on tokens and method 6's messages.
//
// Byte 0 picks the road. Bit 0 clear: the rest, cut into messages 24 at
// the 0xFF bytes, goes to method 6 of a generation-5 connection after the
// harness's viewer chose it, with the harness's signing key in place.
// Bit 0 set: the rest, split at its first 0xFF into a header and a payload
// text, is signed with the harness's key (bit 1 set: left unsigned) and
// checked for nonce "N" and audience "A" on a fixed clock; a token that
// passes must hold every claim the checks promise.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "MethodFuzz.h"
#include "RfbTestClientV5.h"
#include "TestAuth.h"
#include "TestCipherFactoryMgr.h"
#include "cloudAuth/server/CapsTokenValidator.h"
#include "cloudAuth/server/SAuthCloudFactory.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyReady.h"
#include "crypto/RsaPublicKey.h"
#include "io/FdSelectManager.h"
#include "plat/Base64.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "plat/Time.h"
#include "plat/TimerClock.h"
#include "rdr/MemOutStream.h"
#include "rfb/SConnection.h"
#include "rfbenc/encoderRegistry.h"

namespace {

const int64_t kNowUnix = 1767000000;
int64_t fixedWall() { return plat::timeFromUnix(kNowUnix); }

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "cloud sign-on harness: %s\n", what);
  abort();
}

std::string b64url(const void* data, size_t length) {
  char* s = plat::base64Encode(int(length), data, true);
  std::string out(s);
  delete[] s;
  while (!out.empty() && out.back() == '=')
    out.pop_back();
  return out;
}

struct Setup {
  Setup() {
    rfb::registerEncoders();
    rfb::SConnection::registerProtoFactories(false);
    auth.setFlows({{{6, "CloudSso"}}});
    plat::TimerClock::setWall(&fixedWall);
    struct Ignore : crypto::RsaPrivateKeyReady {
      void keyReady(crypto::RsaPrivateKey&) override {}
    } ignore;
    plat::Configuration::global()->setParam("RsaModulusBits", "2048", plat::kPriorityPreference);
    key.generate(&ignore, false);
    pub.copy(key);
    plat::MBuf<unsigned char> der = pub.writeDer();
    char* body = plat::base64Encode(int(der.length()), der.data());
    const std::string pem =
        std::string("-----BEGIN RSA PUBLIC KEY-----\n") + body + "\n-----END RSA PUBLIC KEY-----\n";
    delete[] body;
    method.setSigningKey(pem.c_str());
    if (!method.validator()) fail("the harness's key was refused");
  }
  io::FdSelectManager loop{true};
  rfbtest::TestCipherFactoryMgr ciphers{rfb::SecNums{{rfbtest::RfbTestClientV5::kTestSuite}}};
  rfbtest::TestAuth auth{"TestAuth"};
  cloudAuth::SAuthCloudFactory method{&auth.mgr, [] { return plat::String("A"); }};
  crypto::RsaPrivateKey key;
  crypto::RsaPublicKey pub;
};

void checkToken(Setup& setup, const std::string& input, bool sign) {
  const size_t cut = input.find('\xff');
  const std::string header = input.substr(0, cut);
  const std::string payload = cut == std::string::npos ? "" : input.substr(cut + 1);
  std::string signingInput = b64url(header.data(), header.size()) + "." +
                             b64url(payload.data(), payload.size());
  std::string sig = "c2ln";
  if (sign) {
    rdr::MemOutStream block;
    setup.key.signPkcs1(block, int(signingInput.size()), signingInput.data(), 256);
    sig = b64url(static_cast<const char*>(block.data()) + 2, size_t(block.length()) - 2);
  }
  const std::string token = signingInput + "." + sig;
  plat::SharedPtr<plat::JsonObject> claims;
  try {
    claims = cloudAuth::checkClaims(*setup.method.validator(), token.c_str(), "N", "A");
  } catch (plat::Exception&) {
    return;
  }
  if (!sign) fail("an unsigned token passed");
  if (strcmp(claims->get("jti")->asString().get(), "N") != 0) fail("nonce not checked");
  if (strcmp(claims->get("aud")->asString().get(), "A") != 0) fail("audience not checked");
  if (!*claims->get("sub")->asString().get()) fail("empty subject passed");
  const int64_t now = fixedWall();
  if (plat::timeFromUnix(claims->get("exp")->asNumber().value()) <= now) fail("expired passed");
  if (plat::timeFromUnix(claims->get("iat")->asNumber().value()) >
      now + cloudAuth::CapsTokenValidator::kIssueLeeway)
    fail("future iat passed");
  for (const char* c : {"idpId", "idpUserId", "idpUserDisplayId", "idpGroupIds"})
    if (!claims->getOptional(c)) fail("missing claim passed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size < 1 || size > 20000) return 0;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    checkToken(setup, input, !(data[0] & 2));
    return 0;
  }
  fuzz::fuzzMethodMessages(&setup.ciphers, &setup.auth, 6, input,
                           [](rfbtest::RfbTestClientV5&, rfbtest::TestServerConnV5&) {});
  return 0;
}
