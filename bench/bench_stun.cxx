// STUN and TURN messages with MESSAGE-INTEGRITY, written and parsed, against
// HMAC-SHA1 alone over the same bytes (what each of them must compute once):
// a TURN Allocate request with an access token (about 300 bytes) and a Send
// indication carrying 1200 bytes of data.
//
// The three run in turns in every iteration, each over kReps messages, so
// the load of the machine weighs on all alike. Counters: the medians per
// message in nanoseconds (write_ns, parse_ns, hmac_ns), the ratios
// x_hmac_write and x_hmac_parse (codec over HMAC alone), and the size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "BenchStats.h"
#include "crypto/Hmac.h"
#include "hosted/native/StunMessage.h"
#include "hosted/native/StunWriter.h"

namespace {

using Clock = std::chrono::steady_clock;
using hosted::StunAttribute;
using hosted::StunMessage;
using Attr = StunAttribute;

constexpr int kReps = 200;

const std::string kKey = "a 20-byte token key!";
const std::string kUser = "server-7f3a:viewer-19c2";
const std::string kToken(240, 't');
const std::string kData(1200, 'd');

StunMessage makeMessage(bool data) {
  StunMessage m;
  for (int i = 0; i < 12; i++)
    m.transactionId[i] = uint8_t(i * 11);
  if (data) {
    m.method = hosted::kStunSend;
    m.clazz = StunMessage::Indication;
    m.attributes.append(Attr::ofAddress(Attr::kXorPeerAddress, io::IpInfo("192.0.2.7", 40000)));
    m.attributes.append(Attr::ofBytes(Attr::kData, kData.data(), int(kData.size())));
  } else {
    m.method = hosted::kStunAllocate;
    m.clazz = StunMessage::Request;
    m.attributes.append(Attr::ofNumber(Attr::kRequestedTransport, 17));
    m.attributes.append(Attr::ofNumber(Attr::kLifetime, 600));
    m.attributes.append(Attr::ofBytes(Attr::kUsername, kUser.data(), int(kUser.size())));
    m.attributes.append(Attr::ofBytes(Attr::kAccessToken, kToken.data(), int(kToken.size())));
  }
  m.attributes.append(Attr::ofType(Attr::kMessageIntegrity));
  return m;
}

template <typename F>
double timeReps(F&& f) {
  auto t0 = Clock::now();
  for (int i = 0; i < kReps; i++)
    f();
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kReps;
}

void BM_StunWithIntegrityVsHmac(benchmark::State& state) {
  const StunMessage message = makeMessage(state.range(0) != 0);
  hosted::StunWriter reference;
  message.write(reference, int(kKey.size()), kKey.data());
  const std::string bytes(reference.data(), size_t(reference.length()));
  // The bytes the MAC covers: all but the MESSAGE-INTEGRITY attribute.
  const size_t covered = bytes.size() - 24;
  {
    StunMessage back;
    if (!back.parse(int(bytes.size()), bytes.data(), int(kKey.size()), kKey.data())) {
      state.SkipWithError("the written message did not read back");
      return;
    }
  }
  std::vector<double> writes, parses, hmacs;
  for (auto _ : state) {
    writes.push_back(timeReps([&] {
      hosted::StunWriter w;
      message.write(w, int(kKey.size()), kKey.data());
      benchmark::DoNotOptimize(w.bytes());
    }));
    parses.push_back(timeReps([&] {
      StunMessage m;
      bool ok = m.parse(int(bytes.size()), bytes.data(), int(kKey.size()), kKey.data());
      benchmark::DoNotOptimize(ok);
    }));
    hmacs.push_back(timeReps([&] {
      crypto::Hmac h(160, kKey.data(), kKey.size());
      h.update(bytes.data(), covered);
      unsigned char mac[20];
      h.finish(mac, sizeof mac);
      benchmark::DoNotOptimize(mac);
    }));
  }
  const double w = bench::median(writes), p = bench::median(parses), h = bench::median(hmacs);
  state.counters["write_ns"] = w;
  state.counters["parse_ns"] = p;
  state.counters["hmac_ns"] = h;
  state.counters["x_hmac_write"] = h > 0 ? w / h : 0;
  state.counters["x_hmac_parse"] = h > 0 ? p / h : 0;
  state.counters["bytes"] = double(bytes.size());
}

BENCHMARK(BM_StunWithIntegrityVsHmac)
    ->ArgName("data")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond);

}  // namespace
