// OCSP responses parsed and verified per second: one signed by the CA and
// one by a delegated responder (whose chain is verified as well), against
// the yardstick of mbedtls_pk_verify of the same signature alone.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "OcspSignatureCheck.h"
#include "plat/MBuf.h"
#include "plat/Time.h"
#include "ssl/OcspResponse.h"
#include "ssl/SslCertificate.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

const std::string& dir() {
  static const std::string d = [] {
    // A changed script makes a new directory.
    std::string d = std::string(ZEL_BENCH_SCRATCH) + "/revocation-" +
                    std::to_string(std::hash<std::string>()(readFile(ZEL_SSL_REVOCATION_SCRIPT)));
    std::string cmd =
        "test -e '" + d + "/done' || bash '" ZEL_SSL_REVOCATION_SCRIPT "' '" + d + "'";
    if (system(cmd.c_str()) != 0) abort();
    return d;
  }();
  return d;
}

std::string file(const std::string& name) {
  return readFile(dir() + "/" + name);
}

// resp-good.der: signed by the CA; resp-revoked.der: by the delegated
// responder, named by its key hash.
const char* const kResponses[] = {"resp-good.der", "resp-revoked.der"};
const char* const kSigners[] = {"ca.crt", "responder.crt"};

void BM_OcspParseVerify(benchmark::State& state) {
  const std::string der = file(kResponses[state.range(0)]);
  ssl::SslCertPtr ca = ssl::SslCertificate::fromPem(file("ca.crt").c_str());
  const plat::MBuf<unsigned char> noNonce;
  const int64_t now = plat::timeNow();
  for (auto _ : state) {
    std::unique_ptr<ssl::OcspResponse> r(ssl::OcspResponse::create(
        int(der.size()), reinterpret_cast<const unsigned char*>(der.data())));
    try {
      r->verify(*ca, noNonce, now);
    } catch (...) {
      state.SkipWithError("verify failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OcspParseVerify)->Arg(0)->Arg(1)->ArgName("delegated");

void BM_OcspSignatureAlone(benchmark::State& state) {
  ssl_test::OcspSignatureCheck check(file(kResponses[state.range(0)]),
                                     file(kSigners[state.range(0)]));
  for (auto _ : state) {
    if (!check.verify()) {
      state.SkipWithError("signature does not verify");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OcspSignatureAlone)->Arg(0)->Arg(1)->ArgName("delegated");

}  // namespace
