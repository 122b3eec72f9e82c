// BED encode and decode of a rendezvous-sized body (a poll answer with eight
// connect actions: addresses, secrets, application data, times) against the
// project's JSON parser and writer on the same document as JSON (opaque
// bytes as base64 texts, times as ISO texts).
//
// All four run in turns in every iteration, each over kReps copies, so the
// load of the machine weighs on both sides alike. Counters: the medians per
// body in microseconds (bed_enc_us, bed_dec_us, json_write_us,
// json_parse_us), the ratios x_json_dec (BED decode over JSON parse) and
// x_json_enc (BED encode over JSON write), and both body sizes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "BenchStats.h"
#include "hosted/Bed.h"
#include "plat/Base64.h"
#include "plat/DString.h"
#include "plat/Time.h"
#include "plat/json/JsonParser.h"
#include "plat/json/JsonValue.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace hosted;

constexpr int kActions = 8;
constexpr int kAddresses = 4;
constexpr int kReps = 20;

std::string b64(const std::string& bytes) {
  plat::String t = plat::String::adopt(plat::base64Encode(int(bytes.size()), bytes.data()));
  return t.str();
}

std::string bytesOf(int n, int seed) {
  std::string b(size_t(n), '\0');
  for (int i = 0; i < n; i++)
    b[size_t(i)] = char(seed * 31 + i * 7);
  return b;
}

// The same document as a BED tree and as JSON text.
struct Document {
  BedPtr bed;
  std::string json;
};

Document makeDocument() {
  auto top = new BedMap;
  Document d{BedPtr(top), ""};
  auto actions = new BedSeq;
  BedPtr actionsPtr(actions);
  std::string j = "{\"rns/actions\": [";
  int64_t expires = plat::makeTime(2026, 1, 19, 10, 0, 53) + 220 * 10000;
  plat::DString iso;
  plat::formatIsoTimeUtc(iso, expires, true);
  for (int a = 0; a < kActions; a++) {
    auto m = new BedMap;
    BedPtr mp(m);
    m->set("rns/type", makeBed<BedString>("connect"));
    m->set("rns/correlation-id", makeBed<BedInt>(1234567890123LL + a));
    m->set("rns/complete-correlation-id", makeBed<BedInt>(987654321LL * (a + 1)));
    m->set("rns/partial", makeBed<BedBool>(a % 2 == 0));
    auto addrs = new BedSeq;
    BedPtr addrsPtr(addrs);
    std::string ja;
    for (int i = 0; i < kAddresses; i++) {
      auto addr = new BedMap;
      BedPtr ap(addr);
      std::string ip = i % 2 ? bytesOf(16, a + i) : bytesOf(4, a + i);
      addr->set("any/ip-address", makeBed<BedOpaque>(ip.data(), int(ip.size())));
      addr->set("any/port", makeBed<BedInt>(40000 + i * 17 + a));
      addr->set("any/type", makeBed<BedString>(i < 2 ? "host" : "srflx"));
      addrs->append(ap);
      ja += std::string(i ? ", " : "") + "{\"any/ip-address\": \"" + b64(ip) +
            "\", \"any/port\": " + std::to_string(40000 + i * 17 + a) + ", \"any/type\": \"" +
            (i < 2 ? "host" : "srflx") + "\"}";
    }
    m->set("rns/peer-addresses", addrsPtr);
    std::string secret = bytesOf(32, a), app = bytesOf(64, a + 100);
    m->set("rns/shared-secret", makeBed<BedOpaque>(secret.data(), 32));
    m->set("any/application-data", makeBed<BedOpaque>(app.data(), 64));
    m->set("rns/expires", makeBed<BedTime>(expires));
    actions->append(mp);
    j += std::string(a ? ", " : "") + "{\"rns/type\": \"connect\", \"rns/correlation-id\": " +
         std::to_string(1234567890123LL + a) +
         ", \"rns/complete-correlation-id\": " + std::to_string(987654321LL * (a + 1)) +
         ", \"rns/partial\": " + (a % 2 == 0 ? "true" : "false") + ", \"rns/peer-addresses\": [" +
         ja + "], \"rns/shared-secret\": \"" + b64(secret) + "\", \"any/application-data\": \"" +
         b64(app) + "\", \"rns/expires\": \"" + iso.str() + "Z\"}";
  }
  top->set("rns/actions", actionsPtr);
  top->set("rns/keepalive-secs", makeBed<BedInt>(45));
  j += "], \"rns/keepalive-secs\": 45}";
  d.json = j;
  return d;
}

template <typename F>
double timeReps(F&& f) {
  auto t0 = Clock::now();
  for (int i = 0; i < kReps; i++)
    f();
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kReps;
}

void BM_BedVsJsonRendezvousBody(benchmark::State& state) {
  Document doc = makeDocument();
  plat::MBuf<unsigned char> bed = encodeBed(*doc.bed);
  {
    BedDecoder d(bed.data(), bed.length());
    BedPtr back = decodeBedBody(d, kBedMediaType, true);
    plat::JsonParser parser(doc.json.data(), int(doc.json.size()));
    plat::SharedPtr<plat::JsonValue> v = plat::jsonParseBody(parser, "application/json");
    if (back->asMap().size() != 2 || !v) {
      state.SkipWithError("the document did not read back");
      return;
    }
  }
  plat::JsonParser parser(doc.json.data(), int(doc.json.size()));
  plat::SharedPtr<plat::JsonValue> jsonTree = plat::jsonParseBody(parser, nullptr);
  std::vector<double> enc, dec, jw, jp;
  for (auto _ : state) {
    enc.push_back(timeReps([&] {
      plat::MBuf<unsigned char> b = encodeBed(*doc.bed);
      benchmark::DoNotOptimize(b.data());
    }));
    dec.push_back(timeReps([&] {
      BedDecoder d(bed.data(), bed.length());
      BedPtr v = decodeBedBody(d, kBedMediaType, true);
      benchmark::DoNotOptimize(v.get());
    }));
    jw.push_back(timeReps([&] {
      plat::String out = jsonTree->toString();
      benchmark::DoNotOptimize(out.get());
    }));
    jp.push_back(timeReps([&] {
      plat::JsonParser p(doc.json.data(), int(doc.json.size()));
      plat::SharedPtr<plat::JsonValue> v = plat::jsonParseBody(p, "application/json");
      benchmark::DoNotOptimize(v.get());
    }));
  }
  double e = bench::median(enc), d = bench::median(dec);
  double w = bench::median(jw), p = bench::median(jp);
  state.counters["bed_enc_us"] = e;
  state.counters["bed_dec_us"] = d;
  state.counters["json_write_us"] = w;
  state.counters["json_parse_us"] = p;
  state.counters["x_json_enc"] = w > 0 ? e / w : 0;
  state.counters["x_json_dec"] = p > 0 ? d / p : 0;
  state.counters["bed_bytes"] = bed.length();
  state.counters["json_bytes"] = double(doc.json.size());
}

BENCHMARK(BM_BedVsJsonRendezvousBody)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
