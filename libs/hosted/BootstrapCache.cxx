/*
 * Keeps one bootstrap entry in memory and mirrors it in the store as a package of four sections.
 * Construction runs load, which reads and checks every section into locals and only then sets the
 * members, so an entry is taken whole or not at all. update sets the members first and then calls
 * save, which reads the times and URL back from them. The document's raw bytes are not kept in
 * memory, so they reach the store only through update.
 */
#include "hosted/BootstrapCache.h"

#include <cstring>

#include "hosted/PackageReader.h"
#include "hosted/PackageWriter.h"
#include "os/PersistentStore.h"
#include "plat/LogSrc.h"
#include "plat/MBuf.h"
#include "plat/Time.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace hosted {

namespace {

plat::LogSrc vlog("BootstrapCache");

// save writes and load reads under these four names, so changing one cuts off entries already
// stored.
constexpr const char* kDocumentSection = "BootstrapCache";
constexpr const char* kTimesSection = "ExpiryTime";
constexpr const char* kUrlSection = "SourceUrl";
constexpr const char* kChecksumSection = "VendorConfigChecksum";

}  // namespace

BootstrapCache::BootstrapCache(os::PersistentStore* store, ssl::SslTrustManager* trustManager,
                               std::vector<unsigned char> checksum, SystemClock clock)
    : store_(store),
      trustManager_(trustManager),
      checksum_(std::move(checksum)),
      clock_(clock ? clock : plat::timeNow) {
  // Runs in the body because it needs the store, trust manager, checksum and clock already set.
  load();
}

BootstrapCache::BootstrapCache(os::PersistentStore* store, const VendorConfig& vendorConfig,
                               SystemClock clock)
    : store_(store),
      trustManager_(&vendorConfig.trustManager()),
      checksum_(vendorConfig.checksum().data(),
                vendorConfig.checksum().data() + vendorConfig.checksum().length()),
      clock_(clock ? clock : plat::timeNow) {
  load();
}

// The bound is exclusive: at expiryTime_ itself the entry has expired.
bool BootstrapCache::isValid() const { return config_.get() && now() < expiryTime_; }

// Looks at the time alone. In the empty state refreshTime_ is 0, so a clock past zero makes this
// false.
bool BootstrapCache::isFresh() const { return now() < refreshTime_; }

void BootstrapCache::load() {
  if (!store_) return;
  plat::MBuf<unsigned char> stored;
  if (!store_->get(kBootstrapCacheKey, stored)) return;
  try {
    PackageReader package(stored.data(), stored.length());
    const plat::MBuf<unsigned char>& url = package.getSection(kUrlSection);
    plat::String sourceUrl(reinterpret_cast<const char*>(url.data()), url.length());

    const plat::MBuf<unsigned char>& times = package.getSection(kTimesSection);
    rdr::MemInStream in(times.data(), times.length());
    // Same order as in save: expiry first, then refresh. The casts restore the signed values that
    // save wrote as unsigned.
    int64_t expiryTime = int64_t(in.readU64());
    int64_t refreshTime = int64_t(in.readU64());

    // Verified again against the URL it came from: its certificate may have
    // expired or its root left the package since it was stored.
    const plat::MBuf<unsigned char>& doc = package.getSection(kDocumentSection);
    plat::SharedPtr<BootstrapConfig> config(new BootstrapConfig(
        doc.data(), doc.length(), trustManager_, sourceUrl.get(), true, clock_));

    // An entry may not outlive its configuration's age, as it would after
    // the clock was turned back.
    if (saturatingAdd(now(), config->maxAge) < expiryTime)
      throw plat::Exception("expiryTime in cache exceeds age of the config");

    const plat::MBuf<unsigned char>& sum = package.getSection(kChecksumSection);
    // Sizes are compared first so that memcmp stays inside both buffers; two empty checksums match
    // without calling it.
    if (size_t(sum.length()) != checksum_.size() ||
        (sum.length() && memcmp(sum.data(), checksum_.data(), checksum_.size()) != 0))
      throw plat::Exception("Checksum of package file does not match that in the cache");

    // Every check has passed by here; a failure above leaves the members untouched until clear.
    config_ = config;
    sourceUrl_ = std::move(sourceUrl);
    expiryTime_ = expiryTime;
    refreshTime_ = refreshTime;
  } catch (const plat::Exception& e) {
    vlog.debug("Unable to read cache: %s", e.message());
    // Also removes the stored copy, so the same bad entry is not read again at the next start.
    clear();
  }
}

void BootstrapCache::update(const plat::SharedPtr<BootstrapConfig>& config, const void* bytes,
                            int len, const char* sourceUrl, int64_t expiryTime,
                            int64_t refreshTime) {
  if (!config.get() || !config->isSigned) {
    vlog.status("Unable to update cache: Bootstrap config is not signed");
    return;
  }
  config_ = config;
  // An equal URL is not reassigned, so a caller may pass back the pointer it got from sourceUrl().
  if (!sourceUrl_.get() || !sourceUrl || strcmp(sourceUrl_.str(), sourceUrl) != 0)
    sourceUrl_ = sourceUrl ? plat::String(sourceUrl) : plat::String();
  expiryTime_ = expiryTime;
  refreshTime_ = refreshTime;
  save(bytes, len);
}

void BootstrapCache::save(const void* bytes, int len) {
  if (!store_) return;
  try {
    PackageWriter writer;
    writer.addSection(kDocumentSection, bytes, len);
    rdr::MemOutStream times;
    times.writeU64(uint64_t(expiryTime_));
    times.writeU64(uint64_t(refreshTime_));
    writer.addSection(kTimesSection, times.data(), int(times.length()));
    writer.addSection(kChecksumSection, checksum_.data(), int(checksum_.size()));
    writer.addSection(kUrlSection, sourceUrl_.str(), sourceUrl_.length());
    rdr::MemOutStream out;
    writer.write(out);
    store_->set(kBootstrapCacheKey,
                plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>(out.data()),
                                          int(out.length())));
  } catch (const plat::Exception& e) {
    vlog.debug("Unable to write to cache: %s", e.message());
    // The store may still hold the previous entry, which no longer matches the one in memory. The
    // entry in memory stays in use.
    erase();
  }
}

void BootstrapCache::erase() {
  if (!store_) return;
  // Runs from the error handlers of load and save, so a plat::Exception from the store is logged
  // here and goes no further.
  try {
    store_->remove(kBootstrapCacheKey);
  } catch (const plat::Exception& e) {
    vlog.debug("Unable to erase cache: %s", e.message());
  }
}

void BootstrapCache::clear() {
  erase();
  config_.reset();
  sourceUrl_ = plat::String();
  expiryTime_ = 0;
  refreshTime_ = 0;
}

}  // namespace hosted
