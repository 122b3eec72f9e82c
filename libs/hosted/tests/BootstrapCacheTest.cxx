// The bootstrap cache in a real file store across restarts: reloaded and
// verified again, or refused, logged and erased for each reason.

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <map>
#include <string>

#include "BootstrapTestSupport.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "hosted/BootstrapCache.h"
#include "hosted/PackageWriter.h"
#include "os/PersistentStoreFile.h"
#include "plat/Time.h"
#include "rdr/MemOutStream.h"

namespace hosted {
namespace {

using namespace hosted::testing;

int64_t gNow = 0;
int64_t testClock() { return gNow; }

const std::vector<unsigned char> kChecksum(20, 0xA5);

using Sections = std::map<std::string, Bytes>;

Bytes times(int64_t expiry, int64_t refresh) {
  rdr::MemOutStream out;
  out.writeU64(uint64_t(expiry));
  out.writeU64(uint64_t(refresh));
  return Bytes(out.data(), out.data() + out.length());
}

Bytes textBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

class BootstrapCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!BootstrapPki::instance().ok()) GTEST_SKIP() << BootstrapPki::instance().why();
    ASSERT_FALSE(dir_.path().empty());
    gNow = plat::timeNow() / 10000 * 10000;
    store_ = std::make_unique<os::PersistentStoreFile>((dir_ / "store").c_str());
    trust_ = BootstrapPki::instance().trustManager();
    doc_ = signedDocument({});
  }

  plat::SharedPtr<BootstrapConfig> configOf(const Bytes& doc) {
    return plat::SharedPtr<BootstrapConfig>(new BootstrapConfig(
        doc.data(), int(doc.size()), trust_.get(), kServiceUrl, false, testClock));
  }
  // A freshly started cache over the same store.
  std::unique_ptr<BootstrapCache> restart(ssl::SslTrustManager* trust = nullptr,
                                          std::vector<unsigned char> checksum = kChecksum) {
    return std::make_unique<BootstrapCache>(store_.get(), trust ? trust : trust_.get(),
                                            std::move(checksum), testClock);
  }
  bool stored() {
    plat::MBuf<unsigned char> v;
    return store_->get(kBootstrapCacheKey, v);
  }
  Sections goodSections() {
    return {{"BootstrapCache", doc_},
            {"ExpiryTime", times(gNow + 3600 * plat::kTimeSecond, gNow + plat::kTimeDay)},
            {"SourceUrl", textBytes(kServiceUrl)},
            {"VendorConfigChecksum", Bytes(kChecksum.begin(), kChecksum.end())}};
  }
  void storeEntry(const Sections& sections) {
    PackageWriter w;
    for (const auto& [name, data] : sections)
      w.addSection(name.c_str(), data.data(), int(data.size()));
    rdr::MemOutStream out;
    w.write(out);
    store_->set(kBootstrapCacheKey,
                plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>(out.data()),
                                          int(out.length())));
  }

  zeltest::TempDir dir_{"zel-bootstrap-cache"};
  std::unique_ptr<os::PersistentStoreFile> store_;
  std::unique_ptr<ssl::MbedTlsTrustManager> trust_;
  Bytes doc_;
};

TEST_F(BootstrapCacheTest, SignedEntrySurvivesRestartsAndExpiresInPlace) {
  {
    BootstrapCache cache(store_.get(), trust_.get(), kChecksum, testClock);
    EXPECT_FALSE(cache.isValid());
    EXPECT_EQ(cache.sourceUrl(), nullptr);
    auto config = configOf(doc_);
    cache.update(config, doc_.data(), int(doc_.size()), kServiceUrl,
                 saturatingAdd(gNow, config->maxAge), gNow + plat::kTimeDay);
    EXPECT_TRUE(cache.isValid());
  }
  auto cache = restart();
  ASSERT_TRUE(cache->isValid());
  EXPECT_TRUE(cache->isFresh());
  EXPECT_STREQ(cache->sourceUrl(), kServiceUrl);
  EXPECT_TRUE(cache->config()->isSigned);
  EXPECT_EQ(cache->expiryTime(), gNow + 3600 * plat::kTimeSecond);
  EXPECT_EQ(cache->refreshTime(), gNow + plat::kTimeDay);

  // Past its age the entry stays, only no longer valid; a restart keeps it.
  gNow += 2 * 3600 * plat::kTimeSecond;
  EXPECT_FALSE(cache->isValid());
  EXPECT_TRUE(cache->isFresh());
  cache = restart();
  EXPECT_FALSE(cache->isValid());
  EXPECT_NE(cache->config().get(), nullptr);
  EXPECT_TRUE(stored());
  gNow += plat::kTimeDay;
  EXPECT_FALSE(cache->isFresh());

  cache->clear();
  EXPECT_EQ(cache->config().get(), nullptr);
  EXPECT_EQ(cache->sourceUrl(), nullptr);
  EXPECT_FALSE(stored());
}

// A maximum age beyond 64 bits of time units must not wrap the expiry into
// the past, nor make the reloaded entry look older than its configuration.
TEST_F(BootstrapCacheTest, HugeMaximumAgeSaturatesAndReloads) {
  Content content;
  content.maxAgeSecs = int64_t(1) << 62;
  Bytes doc = signedDocument(content);
  auto config = configOf(doc);
  ASSERT_EQ(config->maxAge, std::numeric_limits<int64_t>::max());
  {
    BootstrapCache cache(store_.get(), trust_.get(), kChecksum, testClock);
    cache.update(config, doc.data(), int(doc.size()), kServiceUrl,
                 saturatingAdd(gNow, config->maxAge), gNow + plat::kTimeDay);
    EXPECT_TRUE(cache.isValid());
  }
  gNow += plat::kTimeDay;
  auto cache = restart();
  EXPECT_TRUE(cache->isValid());
  EXPECT_EQ(cache->expiryTime(), std::numeric_limits<int64_t>::max());
}

struct RefusedCase {
  const char* name;
  void (*change)(Sections& s);
  int clockDays;             // added before the restart
  bool otherRoot;            // the root left the package
  bool otherChecksum;        // the package was replaced
  const char* reason;
};

const RefusedCase kRefused[] = {
    {"package replaced", [](Sections&) {}, 0, false, true,
     "Checksum of package file does not match that in the cache"},
    {"no source URL", [](Sections& s) { s.erase("SourceUrl"); }, 0, false, false,
     "SourceUrl package does not exist"},
    {"no document", [](Sections& s) { s.erase("BootstrapCache"); }, 0, false, false,
     "BootstrapCache package does not exist"},
    {"no checksum", [](Sections& s) { s.erase("VendorConfigChecksum"); }, 0, false, false,
     "VendorConfigChecksum package does not exist"},
    {"times of 15 bytes", [](Sections& s) { s["ExpiryTime"].resize(15); }, 0, false, false,
     nullptr},
    {"root removed", [](Sections&) {}, 0, true, false,
     "Hosted Bootstrap error: Untrusted Bootstrap certificate"},
    {"certificate expired", [](Sections&) {}, 60, false, false,
     "Hosted Bootstrap error: Untrusted Bootstrap certificate"},
    {"another host's URL",
     [](Sections& s) { s["SourceUrl"] = textBytes("https://other.zel-test.invalid/b"); }, 0,
     false, false, "Hosted Bootstrap error: Bootstrap certificate not valid for URL"},
    {"expiry beyond the age",
     [](Sections& s) {
       s["ExpiryTime"] = times(gNow + 3600 * plat::kTimeSecond + plat::kTimeMinute, 0);
     },
     0, false, false, "expiryTime in cache exceeds age of the config"},
    {"unsigned document",
     [](Sections& s) { s["BootstrapCache"] = document(contentMap({}, ""), {}); }, 0, false,
     false, "Hosted Bootstrap error: Unable to find signature for Bootstrap"},
};

TEST_F(BootstrapCacheTest, RefusedEntriesAreLoggedAndErased) {
  auto stranger = BootstrapPki::instance().otherTrustManager();
  const int64_t start = gNow;
  for (const RefusedCase& c : kRefused) {
    SCOPED_TRACE(c.name);
    gNow = start;
    Sections s = goodSections();
    c.change(s);
    storeEntry(s);
    gNow += c.clockDays * plat::kTimeDay;
    plattest::LogCapture log({"BootstrapCache"});
    auto cache = restart(c.otherRoot ? stranger.get() : nullptr,
                         c.otherChecksum ? std::vector<unsigned char>(20, 0x5A) : kChecksum);
    EXPECT_FALSE(cache->isValid());
    EXPECT_EQ(cache->config().get(), nullptr);
    EXPECT_EQ(cache->sourceUrl(), nullptr);
    EXPECT_EQ(cache->expiryTime(), 0);
    EXPECT_FALSE(stored()) << "still in the store";
    if (c.reason)
      EXPECT_TRUE(log.has(std::string("BootstrapCache: Unable to read cache: ") + c.reason))
          << log.all();
    else
      EXPECT_TRUE(log.hasTextStarting("Unable to read cache: ")) << log.all();
  }
}

TEST_F(BootstrapCacheTest, GarbageInTheStoreIsErased) {
  const Bytes kGarbage[] = {{}, {0x2E}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
  for (const Bytes& g : kGarbage) {
    SCOPED_TRACE(g.size());
    store_->set(kBootstrapCacheKey, plat::MBuf<unsigned char>(g.data(), int(g.size())));
    auto cache = restart();
    EXPECT_EQ(cache->config().get(), nullptr);
    EXPECT_FALSE(stored());
  }
}

TEST_F(BootstrapCacheTest, UnsignedUpdateChangesNothing) {
  BootstrapCache cache(store_.get(), trust_.get(), kChecksum, testClock);
  auto config = configOf(doc_);
  cache.update(config, doc_.data(), int(doc_.size()), kServiceUrl, gNow + plat::kTimeHour,
               gNow + plat::kTimeDay);
  Bytes unsignedDoc = document(contentMap({}, ""), {});
  plattest::LogCapture log({"BootstrapCache"});
  cache.update(configOf(unsignedDoc), unsignedDoc.data(), int(unsignedDoc.size()),
               "https://elsewhere.zel-test.invalid/b", gNow + 2 * plat::kTimeHour,
               gNow + 2 * plat::kTimeDay);
  EXPECT_TRUE(log.has("BootstrapCache: Unable to update cache: Bootstrap config is not signed"));
  EXPECT_EQ(cache.config().get(), config.get());
  EXPECT_STREQ(cache.sourceUrl(), kServiceUrl);
  EXPECT_EQ(cache.expiryTime(), gNow + plat::kTimeHour);
  EXPECT_EQ(cache.refreshTime(), gNow + plat::kTimeDay);
  EXPECT_STREQ(restart()->sourceUrl(), kServiceUrl);
}

TEST_F(BootstrapCacheTest, WithoutStoreTheEntryLivesInMemoryOnly) {
  storeEntry(goodSections());
  BootstrapCache cache(nullptr, trust_.get(), kChecksum, testClock);
  EXPECT_EQ(cache.config().get(), nullptr);  // nothing read
  auto config = configOf(doc_);
  cache.update(config, doc_.data(), int(doc_.size()), kServiceUrl, gNow + plat::kTimeHour,
               gNow + plat::kTimeDay);
  EXPECT_TRUE(cache.isValid());
  cache.clear();
  EXPECT_TRUE(stored());  // the store was never touched
}

TEST_F(BootstrapCacheTest, FailedSaveErasesTheEntryButKeepsTheConfig) {
  // A store below a regular file cannot write.
  std::ofstream(dir_ / "file") << "x";
  os::PersistentStoreFile blocked((dir_ / "file/store").c_str());
  BootstrapCache cache(&blocked, trust_.get(), kChecksum, testClock);
  plattest::LogCapture log({"BootstrapCache"});
  auto config = configOf(doc_);
  cache.update(config, doc_.data(), int(doc_.size()), kServiceUrl, gNow + plat::kTimeHour,
               gNow + plat::kTimeDay);
  EXPECT_TRUE(log.hasTextStarting("Unable to write to cache: ")) << log.all();
  EXPECT_TRUE(cache.isValid());
}

}  // namespace
}  // namespace hosted
