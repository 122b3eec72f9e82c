// RADIUS Access-Requests built (PAP and CHAP) and replies checked, each
// against the raw MD5 and HMAC-MD5 work it holds on the same bytes
// (BM_Digests*) and, for requests, the random authenticator, so the figure
// that matters is the ratio: what building and checking add around them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crypto/HmacMd5.h"
#include "crypto/Md5.h"
#include "crypto/RandomStream.h"
#include "intText/svr/radius/RadiusClient.h"
#include "intText/svr/radius/RadiusClientCallback.h"
#include "intText/svr/radius/RadiusReply.h"
#include "io/FdSelectManager.h"
#include "plat/Exception.h"

namespace {

const std::string kSecret = "a-shared-secret-of-some-length";

struct Quiet : intText::RadiusClientCallback {
  void handleChallenge(const char*) override {}
  void handleResult(bool, const char*) override {}
  void handleError(const plat::Exception&) override {}
};

std::unique_ptr<intText::RadiusClient> client(int protocol, Quiet& cb) {
  static io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  (void)loop;
  plat::StringList servers;
  servers.add("127.0.0.1");
  plat::MBuf<unsigned char> secret(reinterpret_cast<const unsigned char*>(kSecret.data()),
                                   int(kSecret.size()), true);
  auto c = std::make_unique<intText::RadiusClient>(nullptr, &cb, servers, protocol, "zelserver",
                                                   secret, nullptr, 60, 4, 1);
  // Stores the credentials; the loop never runs, so nothing is sent.
  c->start("someone@example.org", "correct horse battery staple");
  return c;
}

void BM_BuildRequest(benchmark::State& state) {
  Quiet cb;
  auto c = client(int(state.range(0)), cb);
  for (auto _ : state) {
    c->buildAccessRequest();
    benchmark::DoNotOptimize(c->request().data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) == intText::RadiusClient::kPap ? "PAP" : "CHAP");
}
BENCHMARK(BM_BuildRequest)->Arg(intText::RadiusClient::kPap)->Arg(intText::RadiusClient::kChap);

// The digests of one request: PAP hides 32 bytes (two MD5 blocks over the
// secret and 16 bytes), CHAP one MD5 over ident, password and authenticator;
// both sign the packet with HMAC-MD5.
void BM_DigestsOfRequest(benchmark::State& state) {
  Quiet cb;
  auto c = client(int(state.range(0)), cb);
  c->buildAccessRequest();
  std::vector<unsigned char> packet(c->request().data(), c->request().data() + c->request().length());
  const std::string password = "correct horse battery staple";
  unsigned char d[16];
  for (auto _ : state) {
    if (state.range(0) == intText::RadiusClient::kPap) {
      for (int block = 0; block < 2; block++) {
        crypto::Md5 md5;
        md5.update(kSecret.size(), kSecret.data());
        md5.update(16, packet.data() + 4);
        md5.final(d, sizeof(d));
      }
    } else {
      crypto::Md5 md5;
      md5.update(1, packet.data());
      md5.update(password.size(), password.data());
      md5.update(16, packet.data() + 4);
      md5.final(d, sizeof(d));
    }
    crypto::HmacMd5 h(kSecret.data(), kSecret.size());
    h.update(packet.data(), packet.size());
    h.finish(d, sizeof(d));
    benchmark::DoNotOptimize(d);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) == intText::RadiusClient::kPap ? "PAP" : "CHAP");
}
BENCHMARK(BM_DigestsOfRequest)
    ->Arg(intText::RadiusClient::kPap)
    ->Arg(intText::RadiusClient::kChap);

// The other part of building: 16 bytes of the process's generator for the
// Request Authenticator.
void BM_RandomAuthenticator(benchmark::State& state) {
  unsigned char auth[16];
  for (auto _ : state) {
    crypto::RandomStream random;
    benchmark::DoNotOptimize(random.readBytes(auth, sizeof(auth)));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomAuthenticator);

// A challenge with a Reply-Message and a State, signed as a server does.
struct Exchange {
  std::vector<unsigned char> request, reply;
  Exchange() {
    request = {1, 7, 0, 38};
    for (int i = 0; i < 16; i++) request.push_back(uint8_t(i * 13));
    request.insert(request.end(), {80, 18});
    request.insert(request.end(), 16, 0);
    reply = {11, 7, 0, 0};
    reply.insert(reply.end(), request.begin() + 4, request.begin() + 20);
    std::string text = "Enter the code shown on your token";
    reply.push_back(18);
    reply.push_back(uint8_t(text.size() + 2));
    reply.insert(reply.end(), text.begin(), text.end());
    reply.insert(reply.end(), {24, 8, 'r', 'o', 'u', 'n', 'd', '1'});
    reply.insert(reply.end(), {80, 18});
    size_t ma = reply.size();
    reply.insert(reply.end(), 16, 0);
    reply[3] = uint8_t(reply.size());
    crypto::HmacMd5 h(kSecret.data(), kSecret.size());
    h.update(reply.data(), reply.size());
    h.finish(reply.data() + ma, 16);
    crypto::Md5 md5;
    md5.update(reply.size(), reply.data());
    md5.update(kSecret.size(), kSecret.data());
    md5.final(reply.data() + 4, 16);
  }
};

void BM_CheckReply(benchmark::State& state) {
  Exchange x;
  std::span<const unsigned char> secret(reinterpret_cast<const unsigned char*>(kSecret.data()),
                                        kSecret.size());
  for (auto _ : state) {
    intText::RadiusReply r(x.reply.data(), int(x.reply.size()));
    bool ok = r.check(x.request, secret, true);
    if (!ok) state.SkipWithError("reply refused");
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckReply);

// The two digests of the check: MD5 over reply and secret, HMAC-MD5 over
// the reply.
void BM_DigestsOfReply(benchmark::State& state) {
  Exchange x;
  unsigned char d[16];
  for (auto _ : state) {
    crypto::Md5 md5;
    md5.update(x.reply.size(), x.reply.data());
    md5.update(kSecret.size(), kSecret.data());
    md5.final(d, sizeof(d));
    crypto::HmacMd5 h(kSecret.data(), kSecret.size());
    h.update(x.reply.data(), x.reply.size());
    h.finish(d, sizeof(d));
    benchmark::DoNotOptimize(d);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DigestsOfReply);

}  // namespace
