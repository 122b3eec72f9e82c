/*
 * Offers shares from other extensions' connections under ids of its own and maps each source share
 * to its new id. The map serves both directions: a withdrawal at the source looks up the local id,
 * and a release here searches for the source share to release. Records are erased before either
 * side is told.
 */
#include "ft/ProxyUploadManager.h"

#include <memory>

#include "ft/DownloadManager.h"
#include "ft/Extension.h"
#include "ft/FileMetadata.h"
#include "ft/ProxyFileProxy.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace ft {
namespace proxy {

namespace {

plat::LogSrc vlog("ProxyConnMgr");

}  // namespace

UploadManager::UploadManager(Extension* ext) : ft::UploadManager(ext) {}

UploadManager::~UploadManager() = default;

bool UploadManager::releaseShare(rfb::Connection* conn, uint32_t shareId) {
  // False from the base leaves the record and the source alone.
  if (!ft::UploadManager::releaseShare(conn, shareId)) return false;
  for (auto it = reoffers_.begin(); it != reoffers_.end(); ++it) {
    if (it->second != shareId) continue;
    ft::DownloadManager* source = it->first.first;
    const uint32_t sourceShareId = it->first.second;
    // The key was copied out above because erasing invalidates the iterator. With source share 3
    // offered as 7, releasing 7 queues a release of 3.
    reoffers_.erase(it);
    try {
      source->queueRelease(sourceShareId);
      source->writeReleases();
    } catch (plat::Exception& e) {
      // A failure at the source is only logged: the share is released here all the same.
      vlog.debug("releaseShare: %s", e.str());
    }
    break;
  }
  return true;
}

void UploadManager::reoffer(ShareProxy* proxy) {
  const uint32_t shareId = newShare(0, proxy->shareFlags());
  for (const plat::SharedPtr<FileMetadata>& entry : *proxy)
    addFile(std::make_unique<FileProxy>(*entry, proxy));
  finishShare();
  // Recorded before the offer goes out, so a release arriving during it can find its source.
  reoffers_[{proxy->manager(), proxy->shareId()}] = shareId;
  vlog.status("share %u offered again as %u", proxy->shareId(), shareId);
  ext_->offerShareToAll(this);
}

void UploadManager::withdraw(uint32_t sourceShareId, ft::DownloadManager* source) {
  auto it = reoffers_.find({source, sourceShareId});
  // A share that was never offered again has nothing to withdraw here.
  if (it == reoffers_.end()) return;
  const uint32_t shareId = it->second;
  // With the record gone first, a release caused by this withdrawal is not sent back to the
  // source.
  reoffers_.erase(it);
  vlog.status("share %u withdrawn at its source, withdrawing %u", sourceShareId, shareId);
  ext_->withdrawShareFromAll(this, shareId);
}

void UploadManager::forgetSource(ft::DownloadManager* source) {
  for (auto it = reoffers_.begin(); it != reoffers_.end();)
    it = it->first.first == source ? reoffers_.erase(it) : std::next(it);
}

bool UploadManager::offering() const {
  for (const auto& [source, shareId] : reoffers_)
    if (shareId == currentShareId()) return true;
  return false;
}

uint32_t UploadManager::reofferedAs(ft::DownloadManager* source, uint32_t sourceShareId) const {
  auto it = reoffers_.find({source, sourceShareId});
  return it == reoffers_.end() ? 0 : it->second;
}

}  // namespace proxy
}  // namespace ft
