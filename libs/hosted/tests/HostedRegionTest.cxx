// The closest region: pings to HTTPS stand-ins on three loopback addresses
// whose answers the tests release one at a time on injected clocks, the
// choice among them, the retries after failed searches, the cache in a real
// persistent store and the search schedule, and the ping URLs.

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HostedServiceTestSupport.h"
#include "HttpsStandIn.h"
#include "LogCapture.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "TempDir.h"
#include "hosted/Bed.h"
#include "hosted/HostedConfig.h"
#include "hosted/HostedRegion.h"
#include "hosted/HostedRequest.h"
#include "hosted/PackageWriter.h"
#include "hosted/VendorConfig.h"
#include "io/FdSelectManager.h"
#include "os/PersistentStoreFile.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/Time.h"
#include "plat/TimerClock.h"
#include "rdr/MemOutStream.h"

namespace hosted {
namespace {

using Bytes = std::vector<uint8_t>;
using ssltest::HttpsStandIn;

// Holds each ping until the test sets "go" in the stand-in's state; then
// answers with the region "name", a "status" other than 200, or a "body"
// of the given hex bytes, after "sleep" seconds when set. A ping still held when the test moves on
// to the next "gen" gets 503.
const char kHandler[] = R"PY(
import binascii
import time
import bedcodec

def handle(req):
    gen = req.state().get('gen')
    while True:
        st = req.state()
        if st.get('gen') != gen:
            return 503, 'text/plain', 'stale'
        if st.get('go'):
            break
        time.sleep(0.005)
    time.sleep(st.get('sleep', 0))
    if st.get('status', 200) != 200:
        return st['status'], 'text/plain', 'down'
    if 'body' in st:
        return 200, 'application/vnd.kovalt.bed', binascii.unhexlify(st['body'])
    return 200, 'application/vnd.kovalt.bed', bedcodec.encode(('m', [('any/name', ('s', st['name']))]))
)PY";

// The injected clocks. setMono() and setWall() get plain functions, which can hold no state, so
// the times they return sit at namespace scope, where a test moves them by assignment.
std::atomic<int64_t> gMono{0};
std::atomic<int64_t> gWall{0};
int64_t fakeMono() {
  return gMono.load();
}
int64_t fakeWall() {
  return gWall.load();
}

// One millisecond in clock ticks. A tick is 100 ns, so a reply at 40 ms arrives 400000 ticks after
// the start.
constexpr int64_t kMs = 10000;
constexpr int64_t kDay = 86400 * plat::kTimeSecond;
// 2026-12-29 10:00:00 UTC.
const int64_t kNow = plat::makeTime(2026, 12, 29, 10, 0, 0);

// Encodes a value into a string of explicit length, so zero bytes inside the encoding survive.
std::string bytesOf(const BedValue& v) {
  plat::MBuf<unsigned char> b = encodeBed(v);
  return std::string(reinterpret_cast<const char*>(b.data()), size_t(b.length()));
}

// Gives the encoding as two lowercase digits per byte, high half first, the form the handler
// passes to unhexlify(): byte 0xa0 becomes "a0". The loop variable is unsigned because a negative
// char would index before the digit table.
std::string bytesHex(const BedValue& v) {
  static const char kDigits[] = "0123456789abcdef";
  std::string raw = bytesOf(v), hex;
  for (unsigned char ch : raw) {
    hex += kDigits[ch >> 4];
    hex += kDigits[ch & 15];
  }
  return hex;
}

// A configuration package trusting the stand-ins' root, whose built-in
// bootstrap document names these bootstrap URIs.
Bytes package(const std::vector<std::string>& bootstrapUris, int64_t maxBackoffSecs) {
  // c refers into content, so the entries set below are in place when top is encoded further down.
  // Encoding top any earlier would lose them.
  BedPtr content = makeBed<BedMap>();
  BedMap& c = content->asMap();
  c.set("any/parameters", makeBed<BedSeq>());
  c.set("any/valid-from", makeBed<BedTime>(int64_t(133500000000000000LL)));
  BedPtr uris = makeBed<BedSeq>();
  for (const std::string& u : bootstrapUris)
    uris->asSeq().append(makeBed<BedString>(u.c_str()));
  c.set("btp/bootstrap-uris", uris);
  c.set("btp/config-count", makeBed<BedInt>(1));
  c.set("btp/initial-discovery-uri", makeBed<BedString>(""));
  c.set("btp/max-age-secs", makeBed<BedInt>(3600));
  // The upper bound of the retry delay. Tests that don't care get 300 from makeRegion(); the
  // back-off test passes 7 to reach the bound on its second failure.
  c.set("btp/max-backoff-secs", makeBed<BedInt>(maxBackoffSecs));
  BedMap top;
  top.set("any/signed-data", content);
  std::string boot = bytesOf(top);

  BedPtr entry = makeBed<BedMap>();
  entry->asMap().set("zel/PEM-certificate", makeBed<BedString>(HttpsStandIn::rootPem().c_str()));
  BedPtr seq = makeBed<BedSeq>();
  seq->asSeq().append(entry);
  BedMap certs;
  certs.set("certificates", seq);
  std::string certSection = bytesOf(certs);
  // certSection and boot both stay alive until write() has run, so the pointers handed to the
  // writer remain valid.
  PackageWriter w;
  w.addSection(kVendorCertificatesSection, certSection.data(), int(certSection.size()));
  w.addSection(kVendorBootstrapSection, boot.data(), int(boot.size()));
  rdr::MemOutStream out;
  w.write(out);
  // Copies the bytes out, because the stream that owns them ends with this function.
  return Bytes(out.data(), out.data() + out.length());
}

class HostedRegionTest : public ::testing::Test {
 protected:
  static constexpr int kServers = 3;

  static void SetUpTestSuite() {
    for (int i = 0; i < kServers; i++) {
      HttpsStandIn::Options o;
      o.handler = kHandler;
      o.bedCodec = true;
      o.address = "127.0.0." + std::to_string(i + 1);
      o.names = {o.address};
      servers_[i] = HttpsStandIn::start(o, why_);
      if (!servers_[i]) return;
    }
  }
  static void TearDownTestSuite() {
    for (auto& s : servers_)
      s.reset();
  }

  // Runs before each test, and the table tests also call it at the start of a case to get fresh
  // clocks, a new generation and an empty cache. It leaves region alone, so such a test resets the
  // region at the end of each case.
  void SetUp() override {
    gMono = 1000 * plat::kTimeSecond;
    gWall = kNow;
    plat::TimerClock::setMono(fakeMono);
    plat::TimerClock::setWall(fakeWall);
    // A new number makes pings still held from an earlier case return 503 instead of answering in
    // this one. The new state has no "go", so pings sent from now on are held.
    gen_++;
    for (auto& s : servers_)
      if (s) s->setState("{\"gen\": " + std::to_string(gen_) + "}");
    // The store's directory is new for each test. This matters for table tests, where an earlier
    // case may have cached its region.
    store.remove(kRegionCacheKey);
  }
  void TearDown() override {
    // The region goes first so that it starts no further search. The loop is the shared main
    // instance, so it is then run to finish what the region left behind, which could otherwise run
    // during the next test. The clocks are given back after that.
    region.reset();
    for (int i = 0; i < 20; i++)
      loop.processEvents(0);
    // These parameters are global and outlive the fixture, so a value at policy priority would
    // carry over into the next test. findParam() may give null.
    for (const char* name : {"_PortalUri", "_ProductUri"})
      if (plat::ConfigParameter* p = plat::Configuration::global()->findParam(name))
        p->unset(plat::kPriorityPolicy, false);
    // Null puts the system's clock back.
    plat::TimerClock::setMono(nullptr);
    plat::TimerClock::setWall(nullptr);
  }

  bool haveServers() const {
    for (const auto& s : servers_)
      if (!s) return false;
    return true;
  }

  // The bootstrap URI of stand-in i, whose region endpoint it answers.
  static std::string bootstrapUri(int i) {
    // The handler doesn't look at the path, so it would answer any URL. The tests check the path
    // from the recorded requests instead.
    return servers_[i]->url("/bootstrap/1.2/configuration");
  }

  void makeRegion(const std::vector<std::string>& bootstrapUris, bool withStore = true,
                  int64_t maxBackoffSecs = 300) {
    // Construction loads the cache, reads the parameters and may start a search at once. Cache
    // entries, overrides and held states must therefore be in place before this call. Without
    // withStore the configuration gets a null store, although the fixture's own store still
    // exists.
    Bytes pkg = package(bootstrapUris, maxBackoffSecs);
    config = plat::SharedPtr<HostedConfig>(new HostedConfig("alice", pkg.data(), int(pkg.size()),
                                                            withStore ? &store : nullptr, nullptr,
                                                            nullptr, nullptr, false));
    clients = plat::SharedPtr<HostedClients>(new HostedClients(config, nullptr));
    region = std::make_unique<HostedRegion>(config, clients);
  }

 public:
  // Answers stand-in i's held ping as region name (or with status).
  void release(int i, const std::string& name, int status = 200) {
    // Public, because the answer table of the failed search test calls it through a
    // HostedRegionTest reference, which a derived test class may not do with a protected member.
    // The name goes into the JSON text unescaped, so it must hold no quote or backslash. The state
    // stays released: later pings are answered at once until gen_ changes.
    servers_[i]->setState("{\"gen\": " + std::to_string(gen_) + ", \"go\": true, \"name\": \"" +
                          name + "\", \"status\": " + std::to_string(status) + "}");
  }
  void releaseBody(int i, const std::string& hex) {
    servers_[i]->setState("{\"gen\": " + std::to_string(gen_) + ", \"go\": true, \"body\": \"" +
                          hex + "\"}");
  }

 protected:
  // Runs the loop until done() or 20 s of real time passed.
  bool runUntil(const std::function<bool()>& done) {
    // 2000 rounds of up to 10 ms make the 20 s. The limit doesn't depend on the injected clocks,
    // which stand still here. done() is asked before the first round and once more at the end, so
    // it must give the same answer when called again.
    for (int i = 0; i < 2000 && !done(); i++)
      loop.processEvents(10);
    return done();
  }
  void runOnce() {
    // Passes without waiting, enough for timers that became due when a test moved a clock, and for
    // the work they set off.
    for (int i = 0; i < 5; i++)
      loop.processEvents(0);
  }
  // Runs the loop until every stand-in holds n pings in all.
  bool waitForPings(size_t n) {
    // requests() adds up over the whole suite, so n is a total and callers add to a count taken
    // earlier. A request is counted while its handler still holds it.
    return runUntil([&] {
      for (auto& s : servers_)
        if (s->requests().size() < n) return false;
      return true;
    });
  }

  std::string cached() {
    plat::MBuf<unsigned char> v;
    if (!store.get(kRegionCacheKey, v)) return "<none>";
    BedDecoder d(v.data(), v.length());
    BedPtr map = decodeBedBody(d, nullptr, true);
    return std::string(map->asMap().get("any/name").asString().value()) + "@" +
           std::to_string(map->asMap().get("any/last-refresh-time").asTime().value());
  }

  // Writes the same two keys that cached() reads, as an earlier run would have left them. Call it
  // before makeRegion(), since the region loads the entry when it is built.
  void storeCache(const char* name, int64_t time) {
    BedMap map;
    map.set("any/name", makeBed<BedString>(name));
    map.set("any/last-refresh-time", makeBed<BedTime>(time));
    store.set(kRegionCacheKey, encodeBed(map));
  }

  static std::unique_ptr<HttpsStandIn> servers_[kServers];
  static std::string why_;
  // Static like the servers it numbers. If it began again at 0 for each test, a ping held since
  // the previous test could match the new generation and be answered.
  static int gen_;

  io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  hosted::testing::ProxyEnv direct;
  // Declared before store, which opens its path, and so removed after store is gone.
  zeltest::TempDir storeDir{"zel-region-store"};
  os::PersistentStoreFile store{storeDir.path().c_str()};
  plat::SharedPtr<HostedConfig> config;
  plat::SharedPtr<HostedClients> clients;
  // Declared last, so it is destroyed before the clients, configuration and store it works with.
  std::unique_ptr<HostedRegion> region;
};

std::unique_ptr<HttpsStandIn> HostedRegionTest::servers_[kServers];
std::string HostedRegionTest::why_;
int HostedRegionTest::gen_ = 0;

TEST_F(HostedRegionTest, ChoosesTheFastestReplyOfTheWindow) {
  if (!haveServers()) ZEL_SKIP_MISSING() << why_;
  // Replies are listed in order of arrival. One with counts false is never released: moving the
  // clock to its time must end the search by itself.
  struct Reply {
    int server;
    const char* name;
    int atMs;  // on the injected clock, from the pings' start
    bool counts;
  };
  const struct {
    const char* name;
    std::vector<Reply> replies;
    const char* chosen;
  } kCases[] = {
      {"fastest of three", {{1, "B", 40, true}, {0, "A", 70, true}, {2, "C", 90, true}}, "B"},
      {"equal times: the first to arrive",
       {{0, "A", 40, true}, {1, "B", 40, true}, {2, "C", 40, true}},
       "A"},
      {"500 ms after the first still counts, 1500 ms does not",
       {{2, "C", 40, true}, {0, "A", 540, true}, {1, "B", 1540, false}},
       "C"},
  };
  // In the last case the first reply comes at 40 ms. The one at 540 ms is 500 ms later and still
  // inside the window, but by 1540 ms the window has closed, so B is left out and C wins with 40
  // against 540.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    plattest::LogCapture log({"HostedRegion"});
    // Read after SetUp() has set the clock back, and before the region starts its pings.
    int64_t start = gMono;
    size_t before = servers_[0]->requests().size();
    makeRegion({bootstrapUri(0), bootstrapUri(1), bootstrapUri(2)});
    ASSERT_TRUE(region->isSearching());
    // All pings must be held at their servers before the clock moves, so that each measured time
    // depends on the release below and not on how long connecting took.
    ASSERT_TRUE(waitForPings(before + 1));
    for (const Reply& r : c.replies) {
      // The clock moves before the release, so the reply is measured at exactly atMs. The runs of
      // the loop let a window that has ended by then close.
      gMono = start + r.atMs * kMs;
      runOnce();
      if (!r.counts) {
        EXPECT_FALSE(region->isSearching()) << "the window did not end the search";
        continue;
      }
      ASSERT_TRUE(region->isSearching());
      release(r.server, r.name);
      // Waiting for this line makes the replies arrive one after another. Without it the case with
      // equal times would have no definite first.
      std::string line = std::string("HostedRegion: Ping for ") + r.name + " is " +
                         std::to_string(r.atMs) + "ms (via " +
                         servers_[r.server]->url("/bootstrap/1.2/region") + ")";
      EXPECT_TRUE(runUntil([&] { return log.has(line); })) << line << "\n" << log.all();
    }
    // The clock stands still after the last reply, so in the first two cases the search ends
    // because all three have answered, not because the window ran out.
    runUntil([&] { return !region->isSearching(); });
    ASSERT_TRUE(region->name());
    EXPECT_STREQ(region->name(), c.chosen);
    // The wall clock isn't moved in this test, so the refresh time is exactly kNow and the next
    // search is one day later.
    EXPECT_EQ(region->lastRefreshTime(), kNow);
    EXPECT_EQ(cached(), std::string(c.chosen) + "@" + std::to_string(kNow));
    EXPECT_EQ(region->nextSearchTime(), kNow + kDay);
    EXPECT_TRUE(log.has(std::string("HostedRegion: Using region ") + c.chosen));
    for (int i = 0; i < kServers; i++) {
      const HttpsStandIn::Request last = servers_[i]->requests().back();
      EXPECT_EQ(last.method + " " + last.path, "GET /bootstrap/1.2/region");
      EXPECT_FALSE(last.header("Authorization"));
    }
    for (const Reply& r : c.replies) {
      if (r.counts) continue;
      EXPECT_FALSE(log.contains(std::string("Ping for ") + r.name)) << log.all();
    }
    // Ends the case while B's ping may still be held. The next SetUp() changes the generation,
    // which frees its handler.
    region.reset();
  }
}

// The same on the system's clocks: the stand-ins answer after real delays.
TEST_F(HostedRegionTest, TheQuickestServerWinsOnTheRealClock) {
  if (!haveServers()) ZEL_SKIP_MISSING() << why_;
  // Undoes what SetUp() installed. The loop below can't call SetUp() for a fresh case, as that
  // would bring the injected clocks back, so it changes the generation and clears the cache
  // itself.
  plat::TimerClock::setMono(nullptr);
  plat::TimerClock::setWall(nullptr);
  const struct {
    const char* name;
    double sleep[kServers];
    const char* chosen;
  } kCases[] = {
      {"the second answers at once", {0.6, 0.0, 0.3}, "R1"},
      {"the last answers at once", {0.3, 0.6, 0.0}, "R2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    gen_++;
    store.remove(kRegionCacheKey);
    // "go" is set before the region exists, so the delays alone decide the order. They lie 0.3 s
    // apart to leave room for slow connections.
    for (int i = 0; i < kServers; i++)
      servers_[i]->setState("{\"gen\": " + std::to_string(gen_) + ", \"go\": true, \"name\": \"R" +
                            std::to_string(i) + "\", \"sleep\": " + std::to_string(c.sleep[i]) +
                            "}");
    plattest::LogCapture log({"HostedRegion"});
    int64_t before = plat::timeNow();
    makeRegion({bootstrapUri(0), bootstrapUri(1), bootstrapUri(2)});
    ASSERT_TRUE(runUntil([&] { return !region->isSearching(); }));
    ASSERT_TRUE(region->name());
    EXPECT_STREQ(region->name(), c.chosen) << log.all();
    EXPECT_GE(region->lastRefreshTime(), before);
    // All three answered within the window.
    for (int i = 0; i < kServers; i++)
      EXPECT_TRUE(log.contains("Ping for R" + std::to_string(i) + " is ")) << log.all();
    region.reset();
  }
}

// The list has four pieces, of which the ftp one and the empty one are dropped. The two left are
// enough for a search with pings.
TEST_F(HostedRegionTest, TheServerListReplacesTheBootstrapServers) {
  if (!haveServers()) ZEL_SKIP_MISSING() << why_;
  std::vector<size_t> before;
  for (auto& s : servers_)
    before.push_back(s->requests().size());
  std::string list = servers_[2]->url("/r") + ",ftp://127.0.0.1/x,," + servers_[0]->url("/p");
  // Must be set before makeRegion(), where the search starts and reads the list.
  zeltest::ScopedParam servers("_HostedRegionServers", list.c_str());
  ASSERT_TRUE(servers.ok());
  plattest::LogCapture log({"HostedRegion"});
  makeRegion({bootstrapUri(1), "https://127.0.0.1:1/bootstrap/1.2/configuration"});
  ASSERT_TRUE(region->isSearching());
  EXPECT_TRUE(log.has("HostedRegion: Pinging " + servers_[2]->url("/r")));
  EXPECT_TRUE(log.has("HostedRegion: Pinging " + servers_[0]->url("/p")));
  EXPECT_FALSE(log.contains("ftp:"));
  // One failing server doesn't spoil the search. Both are released because the injected clock
  // stands still: no window can run out, so the search ends once every ping has an answer.
  release(0, "P", 503);
  release(2, "R");
  ASSERT_TRUE(runUntil([&] { return !region->isSearching(); }));
  EXPECT_STREQ(region->name(), "R");
  EXPECT_EQ(servers_[0]->requests().size(), before[0] + 1);
  EXPECT_EQ(servers_[1]->requests().size(), before[1]) << "a bootstrap server was pinged";
  EXPECT_EQ(servers_[2]->requests().back().path, "/r");
}

// The delay doubles from 5 to 10 to 20 seconds, whatever the kind of failure. A failed search must
// change neither the name nor the cached entry with its old time.
TEST_F(HostedRegionTest, FailedSearchesRetryAfterGrowingDelaysAndKeepTheRegion) {
  if (!haveServers()) ZEL_SKIP_MISSING() << why_;
  const struct {
    const char* name;
    std::function<void(HostedRegionTest&, int)> answer;
    const char* logged;
  } kCases[] = {
      {"service unavailable", [](HostedRegionTest& t, int i) { t.release(i, "", 503); },
       "Region server unavailable: "},
      {"not BED", [](HostedRegionTest& t, int i) { t.releaseBody(i, "00ff00"); },
       "Region server returned invalid data: "},
      {"a map without a name",
       [](HostedRegionTest& t, int i) { t.releaseBody(i, bytesHex(BedMap())); },
       "Region server returned invalid data: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    plattest::LogCapture log({"HostedRegion"});
    // A region of an earlier search, due for refresh.
    storeCache("EARLIER", kNow - 2 * kDay);
    makeRegion({bootstrapUri(0), bootstrapUri(1), bootstrapUri(2)});
    EXPECT_STREQ(region->name(), "EARLIER");
    runOnce();  // the overdue search timer
    for (int delaySecs : {5, 10, 20}) {
      SCOPED_TRACE(delaySecs);
      ASSERT_TRUE(region->isSearching());
      for (int i = 0; i < kServers; i++)
        c.answer(*this, i);
      // The delay is 0 while a search runs and is set when it fails, so this marks the end of the
      // round. If it kept its value, the second round would pass here at once with 5000.
      ASSERT_TRUE(runUntil([&] { return region->retryDelayMs() != 0; })) << log.all();
      EXPECT_EQ(region->retryDelayMs(), delaySecs * 1000);
      EXPECT_TRUE(log.has("HostedRegion: Region search failed, retrying in " +
                          std::to_string(delaySecs) + " seconds..."));
      EXPECT_TRUE(log.hasTextStarting(c.logged)) << log.all();
      EXPECT_STREQ(region->name(), "EARLIER");
      EXPECT_EQ(cached(), "EARLIER@" + std::to_string(kNow - 2 * kDay));
      // The next search starts from fresh held pings.
      gen_++;
      for (auto& s : servers_)
        s->setState("{\"gen\": " + std::to_string(gen_) + "}");
      // Exactly the announced delay, which makes the retry timer due. After the third round this
      // starts a fourth search, which the reset below abandons.
      gMono += delaySecs * plat::kTimeSecond;
      runOnce();
    }
    region.reset();
  }
}

TEST_F(HostedRegionTest, TheBackOffIsBoundedByTheBootstrapMaximum) {
  if (!haveServers()) ZEL_SKIP_MISSING() << why_;
  // Two candidates, the fewest that are pinged. The first delay is 5 seconds, doubling gives 10,
  // which the bound cuts to 7, and it stays at 7 from then on.
  makeRegion({bootstrapUri(0), bootstrapUri(1)}, true, 7);
  for (int delaySecs : {5, 7, 7}) {
    SCOPED_TRACE(delaySecs);
    ASSERT_TRUE(region->isSearching());
    release(0, "", 500);
    release(1, "", 500);
    ASSERT_TRUE(runUntil([&] { return region->retryDelayMs() != 0; }));
    EXPECT_EQ(region->retryDelayMs(), delaySecs * 1000);
    gen_++;
    for (auto& s : servers_)
      s->setState("{\"gen\": " + std::to_string(gen_) + "}");
    gMono += delaySecs * plat::kTimeSecond;
    runOnce();
  }
}

// What is known at construction, without a ping: a single candidate URL
// never pings.
TEST_F(HostedRegionTest, CacheOverrideAndScheduleAtConstruction) {
  // A cache time ahead of the wall clock, as after the clock was set back.
  const int64_t kFar = kNow + 3 * kDay;
  const struct {
    const char* name;
    const char* override;
    const char* interval;
    const char* cachedName;  // null: no entry
    int64_t cachedTime;
    bool withStore;
    const char* name_;    // expected, null for the default region
    int64_t lastRefresh;  // expected
    int64_t nextSearch;   // expected target; 0 for none
    bool searchedAtOnce;  // the default region was chosen during construction
    const char* cacheAfter;
  } kCases[] = {
      {"override", "R", nullptr, "CACHED", kNow - kDay / 2, true, "R", -1, 0, false, "CACHED"},
      {"interval 0, cached", nullptr, "0", "CACHED", kNow - 2 * kDay, true, "CACHED",
       kNow - 2 * kDay, 0, false, "CACHED"},
      {"interval 0, nothing cached", nullptr, "0", nullptr, 0, true, nullptr, -1, 0, false,
       "<none>"},
      {"cached an hour ago", nullptr, nullptr, "CACHED", kNow - kDay / 24, true, "CACHED",
       kNow - kDay / 24, kNow - kDay / 24 + kDay, false, "CACHED"},
      {"cached two days ago: due at once", nullptr, nullptr, "CACHED", kNow - 2 * kDay, true,
       "CACHED", kNow - 2 * kDay, kNow - kDay, false, "CACHED"},
      {"cached in the future: counts as now", nullptr, nullptr, "CACHED", kFar, true, "CACHED",
       kFar, kNow + kDay, false, "CACHED"},
      {"shorter interval", nullptr, "3600", "CACHED", kNow - 60 * plat::kTimeSecond, true, "CACHED",
       kNow - 60 * plat::kTimeSecond, kNow + 3540 * plat::kTimeSecond, false, "CACHED"},
      {"nothing cached", nullptr, nullptr, nullptr, 0, true, nullptr, kNow, kNow + kDay, true,
       "<none>"},
      {"no store", nullptr, nullptr, nullptr, 0, false, nullptr, kNow, kNow + kDay, true, "<none>"},
  };
  // The target is the cached time plus the interval: cached 60 seconds ago with an interval of
  // 3600 gives kNow + 3540 seconds. Two days ago gives kNow - kDay, already past, yet the cached
  // name still holds because the loop hasn't run. A future time counts as now for the target,
  // while lastRefreshTime() still reports it unchanged. An override or interval 0 leaves no
  // target.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    store.remove(kRegionCacheKey);
    if (c.cachedName) storeCache(c.cachedName, c.cachedTime);
    // Created just for the cases that set them, before makeRegion() reads them, and undone at the
    // end of each round so that no value reaches the next case.
    std::unique_ptr<zeltest::ScopedParam> override, interval;
    if (c.override) override = std::make_unique<zeltest::ScopedParam>("_HostedRegion", c.override);
    if (c.interval)
      interval =
          std::make_unique<zeltest::ScopedParam>("_HostedRegionRefreshIntervalSecs", c.interval);
    plattest::LogCapture log({"HostedRegion"});
    makeRegion({"https://127.0.0.1:1/bootstrap/1.2/configuration"}, c.withStore);
    if (c.name_) {
      ASSERT_TRUE(region->name());
      EXPECT_STREQ(region->name(), c.name_);
    } else {
      EXPECT_FALSE(region->name()) << region->name();
    }
    EXPECT_EQ(region->lastRefreshTime(), c.lastRefresh);
    EXPECT_EQ(region->nextSearchTime(), c.nextSearch);
    EXPECT_FALSE(region->isSearching());
    EXPECT_EQ(log.has("HostedRegion: Performing closest region search"), c.searchedAtOnce)
        << log.all();
    if (c.override) {
      EXPECT_TRUE(log.has(std::string("HostedRegion: Set region override: ") + c.override));
      // Gives a timer the chance to fire, to show that an override rules out a search later on as
      // well.
      runOnce();
      EXPECT_FALSE(log.contains("Performing")) << log.all();
    }
    EXPECT_EQ(cached().substr(0, cached().find('@')), c.cacheAfter);
    region.reset();
  }
}

TEST_F(HostedRegionTest, AnOverdueSearchWithOneCandidateRemovesTheCacheEntry) {
  storeCache("CACHED", kNow - 2 * kDay);
  plattest::LogCapture log({"HostedRegion"});
  // The second URI isn't under /bootstrap/, so it gives no ping URL and one candidate is left. The
  // search then picks the default region, which has no name to store, so the old entry is removed.
  makeRegion({"https://127.0.0.1:1/bootstrap/1.2/configuration",
              "https://127.0.0.1:1/elsewhere/1.2/configuration"});
  EXPECT_STREQ(region->name(), "CACHED");
  runOnce();
  EXPECT_TRUE(log.has("HostedRegion: Performing closest region search"));
  EXPECT_TRUE(log.has("HostedRegion: Using default region"));
  EXPECT_FALSE(region->name());
  EXPECT_EQ(region->lastRefreshTime(), kNow);
  EXPECT_EQ(cached(), "<none>");
  EXPECT_EQ(region->nextSearchTime(), kNow + kDay);
}

TEST_F(HostedRegionTest, ACacheThatIsNotARegionMapIsIgnoredAndSearchedAgain) {
  const struct {
    const char* name;
    std::string bytes;
  } kCases[] = {
      {"not BED", std::string("\xff\x00\x01", 3)},
      {"a text", bytesOf(BedString("EU"))},
      {"name of the wrong kind",
       [] {
         BedMap m;
         m.set("any/name", makeBed<BedInt>(3));
         m.set("any/last-refresh-time", makeBed<BedTime>(kNow));
         return bytesOf(m);
       }()},
      {"no time",
       [] {
         BedMap m;
         m.set("any/name", makeBed<BedString>("EU"));
         return bytesOf(m);
       }()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    store.set(kRegionCacheKey,
              plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                        int(c.bytes.size())));
    plattest::LogCapture log({"HostedRegion"});
    makeRegion({"https://127.0.0.1:1/bootstrap/1.2/configuration"});
    EXPECT_TRUE(log.hasTextStarting("Failed to load from region cache: ")) << log.all();
    EXPECT_FALSE(region->name());
    // Never chosen, so searched at once: one candidate gives the default.
    EXPECT_TRUE(log.has("HostedRegion: Performing closest region search"));
    // The search that follows chose the default region and removed the broken entry, so cached()
    // doesn't have to decode it.
    EXPECT_EQ(cached(), "<none>");
    region.reset();
  }
}

TEST_F(HostedRegionTest, TheSearchTimerStartsTheNextSearch) {
  if (!haveServers()) ZEL_SKIP_MISSING() << why_;
  // Half a day old, so the next search is due at kNow + kDay / 2.
  storeCache("CACHED", kNow - kDay / 2);
  makeRegion({bootstrapUri(0), bootstrapUri(1)});
  EXPECT_FALSE(region->isSearching());
  // One second short of the target. The monotonic clock moves on as well, so that a waiting timer
  // wakes, finds the wall clock short of the target and must go on waiting.
  gWall = kNow + kDay / 2 - plat::kTimeSecond;
  gMono += 300 * plat::kTimeSecond;
  runOnce();
  EXPECT_FALSE(region->isSearching());
  // Past the target: it fires.
  const int64_t kThen = kNow + kDay / 2 + kMs;
  gWall = kThen;
  // The monotonic clock has moved 600 seconds in all, far less than half a day. The search starts
  // because the wall clock is past the target, by one millisecond.
  gMono += 300 * plat::kTimeSecond;
  runOnce();
  ASSERT_TRUE(region->isSearching());
  release(1, "NEW");
  release(0, "SLOW", 503);
  ASSERT_TRUE(runUntil([&] { return !region->isSearching(); }));
  EXPECT_STREQ(region->name(), "NEW");
  // The time stored is that of this search, and the next target counts from it, not from the old
  // target.
  EXPECT_EQ(cached(), "NEW@" + std::to_string(kThen));
  EXPECT_EQ(region->nextSearchTime(), kThen + kDay);
}

TEST(HostedRegionUrls, PingUrlsFromTheServerListOrTheBootstrapUris) {
  const struct {
    const char* name;
    const char* servers;
    std::vector<const char*> bootstrapUris;
    std::vector<std::string> expected;
  } kCases[] = {
      {"host and port kept, version kept",
       "",
       {"https://h:443/bootstrap/1.2/configuration"},
       {"https://h:443/bootstrap/1.2/region"}},
      {"two bootstrap URIs",
       "",
       {"https://b1.example/bootstrap/1.2/configuration", "https://b2.example/bootstrap/2"},
       {"https://b1.example/bootstrap/1.2/region", "https://b2.example/bootstrap/2/region"}},
      {"paths not of the bootstrap service are skipped",
       "",
       {"https://b1.example/other/1.2/configuration", "https://b2.example/bootstrap",
        "https://b3.example/", "https://[::1]:8443/bootstrap/1.6/x"},
       {"https://[::1]:8443/bootstrap/1.6/region"}},
      {"the server list wins; only its https pieces",
       "https://a.example/p,ftp://b.example/,,https://c.example",
       {"https://h/bootstrap/1.2/configuration"},
       {"https://a.example/p", "https://c.example"}},
      {"plain http is not a region server", "http://a.example/p, https://b.example", {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<plat::String> uris;
    for (const char* u : c.bootstrapUris)
      uris.emplace_back(u);
    std::vector<plat::String> got = HostedRegion::pingUrls(c.servers, uris);
    // Copied into std::string so that the vectors compare directly and print readably on failure.
    std::vector<std::string> texts;
    for (const plat::String& s : got)
      texts.emplace_back(s.get());
    EXPECT_EQ(texts, c.expected);
  }
}

// The result is an index, or -1 for an empty list. A later result must be strictly smaller to win:
// for 50, 40, 40 the index moves from 0 to 1 and stays there. INT32_MAX is a time like any other
// and loses to 0.
TEST(HostedRegionUrls, TheFastestIsTheFirstOfTheSmallestTimes) {
  const struct {
    std::vector<int32_t> times;
    int expected;
  } kCases[] = {
      {{}, -1},
      {{40}, 0},
      {{40, 40}, 0},
      {{50, 40, 40}, 1},
      {{40, 35, 35, 90}, 1},
      {{INT32_MAX, 0}, 1},
  };
  for (const auto& c : kCases) {
    std::vector<HostedRegion::Result> results;
    for (int32_t t : c.times)
      results.push_back({plat::String("r"), t});
    EXPECT_EQ(HostedRegion::fastest(results), c.expected) << ::testing::PrintToString(c.times);
  }
}

}  // namespace
}  // namespace hosted
