// Parse and message choice of a version-1.1 update notification with 50
// locales, against plat::jsonParseBody alone on the same bytes.
#include <benchmark/benchmark.h>

#include <string>

#include "plat/LogParam.h"
#include "plat/json/JsonParser.h"
#include "updatenotification/Notification.h"

namespace {

const std::string& body() {
  static const std::string text = [] {
    static const char* const kLanguages[] = {"af", "be", "bg", "ca", "cs", "da", "de", "el", "es",
                                             "et", "fa", "fi", "fr", "ga", "he", "hi", "hr", "hu",
                                             "hy", "is", "it", "ja", "ka", "ko", "lt"};
    std::string t = "{\"version\":\"1.1\",\"type\":2,\"level\":1,\"messages\":{";
    for (int i = 0; i < 50; i++) {
      std::string locale = kLanguages[i % 25];
      if (i >= 25) locale += "_XX";
      if (i == 49) locale = "en";
      if (i) t += ",";
      t += "\"" + locale + "\":{\"title\":\"Critical security patch " + std::to_string(i) +
           "\",\"description\":\"A security patch for Kovalt Server is available. It mends "
           "faults in the connection handling; install it at once. \\u00e9\\u00fc\","
           "\"payload\":[{\"action-type\":0,\"action-data\":\"Download\","
           "\"action-url\":\"https://updates.example.com/server/patch?locale=" +
           locale + "\"},{\"action-type\":1}]}";
    }
    return t + "}}";
  }();
  return text;
}

void logsOff() {
  // Level-110 document logging stays off, as in a configured process.
  plat::finishLogSetup();
}

void BM_NotificationParseAndChoose(benchmark::State& state) {
  logsOff();
  const std::string& t = body();
  for (auto _ : state) {
    updatenotification::Notification n;
    bool ok = n.parse(t.data(), int(t.size()), false, "2.4.0");
    if (!ok) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(n.findMessage("pt_BR.UTF-8"));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}

void BM_JsonParseBodyOnly(benchmark::State& state) {
  logsOff();
  const std::string& t = body();
  for (auto _ : state) {
    plat::JsonParser parser(t.data(), int(t.size()));
    plat::SharedPtr<plat::JsonValue> v = plat::jsonParseBody(parser, nullptr);
    benchmark::DoNotOptimize(v.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}

}  // namespace

BENCHMARK(BM_JsonParseBodyOnly);
BENCHMARK(BM_NotificationParseAndChoose);
