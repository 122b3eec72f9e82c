// The cloud sign-on token check (header, RS256 signature, claims, times,
// audience, nonce) against a bare RSA-2048 PKCS#1 v1.5 SHA-256 verification
// of the same signed bytes with the same key.
//
// The two run in turns in every iteration, so the load of the machine
// weighs on both alike. Counters: the medians per check in microseconds
// (check_us, verify_us) and the ratio x_check_verify. A check that refuses
// the token fails the benchmark.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "BenchRsaKeys.h"
#include "BenchStats.h"
#include "cloudAuth/server/CapsTokenValidator.h"
#include "crypto/RsaPublicKey.h"
#include "plat/Base64.h"
#include "plat/Exception.h"
#include "plat/Time.h"
#include "rdr/MemOutStream.h"

namespace {

using Clock = std::chrono::steady_clock;

crypto::RsaPrivateKey& cloudKey() {
  static crypto::RsaPrivateKey& k = bench::makeRsaKey("2048");
  return k;
}

std::string b64url(const void* data, int length) {
  char* s = plat::base64Encode(length, data, true);
  std::string out(s);
  delete[] s;
  while (!out.empty() && out.back() == '=')
    out.pop_back();
  return out;
}

void BM_TokenCheckVsBareVerify(benchmark::State& state) {
  crypto::RsaPublicKey pub;
  pub.copy(cloudKey());
  cloudAuth::CapsTokenValidator validator(pub);
  const int64_t now = (plat::timeNow() - plat::kTimeUnixEpoch) / plat::kTimeSecond;
  const std::string header = "{\"alg\":\"RS256\",\"typ\":\"JWT\"}";
  const std::string payload =
      "{\"iat\":" + std::to_string(now) + ",\"exp\":" + std::to_string(now + 3600) +
      ",\"sub\":\"3b7c9e\",\"aud\":\"server-7\",\"jti\":\"MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY\","
      "\"idpId\":\"idp-1\",\"idpUserId\":\"u-1\",\"idpUserDisplayId\":\"alice@example.org\","
      "\"idpGroupIds\":[\"3f2504e0-4f89-11d3-9a0c-0305e82c3301\",\"ops\"]}";
  const std::string input = b64url(header.data(), int(header.size())) + "." +
                            b64url(payload.data(), int(payload.size()));
  rdr::MemOutStream block;
  cloudKey().signPkcs1(block, int(input.size()), input.data(), 256);
  const unsigned char* sig = reinterpret_cast<const unsigned char*>(block.data()) + 2;
  const int sigLen = int(block.length()) - 2;
  const std::string token = input + "." + b64url(sig, sigLen);
  const char* nonce = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY";

  std::vector<double> checks, verifies;
  for (auto _ : state) {
    auto t0 = Clock::now();
    try {
      auto claims = cloudAuth::checkClaims(validator, token.c_str(), nonce, "server-7");
      benchmark::DoNotOptimize(claims);
    } catch (plat::Exception& e) {
      state.SkipWithError((std::string("token refused: ") + e.message()).c_str());
      return;
    }
    auto t1 = Clock::now();
    try {
      pub.verifyPkcs1(sigLen, sig, int(input.size()), input.data(), 256);
    } catch (plat::Exception& e) {
      state.SkipWithError((std::string("bare verification failed: ") + e.message()).c_str());
      return;
    }
    auto t2 = Clock::now();
    checks.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    verifies.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  const double c = bench::median(checks), v = bench::median(verifies);
  state.counters["check_us"] = c;
  state.counters["verify_us"] = v;
  state.counters["x_check_verify"] = v > 0 ? c / v : 0;
}

BENCHMARK(BM_TokenCheckVsBareVerify)->Iterations(3000)->Unit(benchmark::kMicrosecond);

}  // namespace
