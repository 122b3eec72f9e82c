/*
 * Counts what a peer lists against one byte total shared by all connections, and passes each
 * finished listing to the relay. Every accepted entry adds its cost to that atomic total and to
 * this object's own tally, which is given back when the listing empties or the object goes. A
 * refused share is remembered by its id, so that the rest of it can be skipped.
 */
#include "ft/ProxyDownloadManager.h"

#include <atomic>

#include "ft/Extension.h"
#include "ft/FileMetadata.h"
#include "ft/ProxyConnectionManager.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace ft {
namespace proxy {

namespace {

plat::LogSrc vlog("DownloadManager");

std::atomic<int64_t> gHeldBytes{0};

}  // namespace

int64_t DownloadManager::heldBytes() {
  return gHeldBytes.load();
}

DownloadManager::DownloadManager(Extension* ext, rfb::Connection* conn, ConnectionManager* cm)
    : ft::DownloadManager(ext, conn), cm_(cm) {}

DownloadManager::~DownloadManager() {
  gHeldBytes -= held_;
}

void DownloadManager::addShareEntry(plat::SharedPtr<FileMetadata> entry) {
  if (refused_ != 0 && refused_ == shareId_) return;  // the rest of a refused share
  if (listing_.size() >= kMaxShareEntries)
    throw plat::ExceptionFmt("Share %u lists more than %d entries", shareId_,
                             int(kMaxShareEntries));
  const int64_t cost = int64_t(entry->name.size()) + kEntryOverhead;
  // Adding first and taking back on excess keeps the total right across threads without a lock. A
  // 44-byte name costs 300: with 67108700 held the sum is 67109000, past the bound of 67108864, so
  // the share is refused.
  if (gHeldBytes.fetch_add(cost) + cost > kMaxHeldBytes) {
    gHeldBytes -= cost;
    refuseShare();
    return;
  }
  // Tallied before the base call, so the destructor gives the bytes back even if that call raises.
  held_ += cost;
  ft::DownloadManager::addShareEntry(entry);
}

void DownloadManager::refuseShare() {
  // What others hold is no fault of this peer's: its share goes, its
  // session stays.
  vlog.error("Share %u refused: it would take the shares of all connections past %lld bytes",
             shareId_, (long long)kMaxHeldBytes);
  refused_ = shareId_;
  listing_.clear();
  releaseHeld();
  queueRelease(shareId_);
  if (conn_) ext_->scheduleWriteMsg(conn_);
}

void DownloadManager::releaseHeld() {
  // A listing that still has entries stays counted, so callers run this after the step that may
  // empty it.
  if (!listing_.empty()) return;
  gHeldBytes -= held_;
  held_ = 0;
}

void DownloadManager::shareAdvertised(uint32_t shareId, uint32_t flags) {
  // Advertising the refused id again does not lift the refusal, only a different id does.
  if (shareId != shareId_) refused_ = 0;
  ft::DownloadManager::shareAdvertised(shareId, flags);
  releaseHeld();
}

void DownloadManager::shareEnded(uint32_t shareId) {
  if (refused_ != 0 && shareId == refused_ && shareId == shareId_) return;
  ft::DownloadManager::shareEnded(shareId);
  // The reference obtained here is dropped on both paths below; the re-offered files take their
  // own.
  ShareProxy* proxy = ext_->getShareProxy();
  if (!proxy) return;
  try {
    cm_->reofferShare(proxy, ext_);
  } catch (...) {
    proxy->release();
    throw;
  }
  proxy->release();
}

void DownloadManager::shareWithdrawn(uint32_t shareId) {
  ft::DownloadManager::shareWithdrawn(shareId);
  releaseHeld();
  cm_->withdawShare(shareId, this);
}

}  // namespace proxy
}  // namespace ft
