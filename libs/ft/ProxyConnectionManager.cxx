#include "ft/ProxyConnectionManager.h"

#include <utility>
#include <vector>

#include "ft/DownloadManager.h"
#include "ft/ProxyDownloadManager.h"
#include "ft/ProxyUploadManager.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace ft {
namespace proxy {

namespace {

plat::LogSrc vlog("ProxyConnMgr");

// Collects the share ids of a departing manager's proxies; they are
// withdrawn after the walk, which withdrawing could otherwise cut short by
// freeing a proxy still to be visited.
class WithdrawShareCallback : public Extension::ShareIteratorCallback {
 public:
  void visit(ShareProxy* proxy) override { shareIds.push_back(proxy->shareId()); }
  std::vector<uint32_t> shareIds;
};

}  // namespace

ConnectionManager::ConnectionManager() = default;

ConnectionManager::~ConnectionManager() = default;

ft::UploadManager* ConnectionManager::createUploadManager(Extension* ext, rfb::Connection* conn) {
  Record& r = uploads_[ext];
  if (!r.manager) {
    r.manager = std::make_unique<UploadManager>(ext);
    // Shares the other extensions completed while none of ext's
    // connections was here.
    for (auto& [other, record] : uploads_) {
      if (other == ext) continue;
      ShareProxy* proxy = other->getShareProxy();
      if (!proxy) continue;
      if (proxy->manager()) r.manager->reoffer(proxy);
      proxy->release();
    }
  }
  r.uses++;
  // A connection that joins later is offered what the others were.
  if (r.manager->offering()) r.manager->offerShare(conn);
  return r.manager.get();
}

ft::DownloadManager* ConnectionManager::createDownloadManager(Extension* ext,
                                                              rfb::Connection* conn) {
  return new DownloadManager(ext, conn, this);
}

void ConnectionManager::releaseManagers(ft::UploadManager* upload, ft::DownloadManager* download) {
  if (download) {
    WithdrawShareCallback cb;
    download->extension()->forEachShareProxy(download, cb);
    for (uint32_t shareId : cb.shareIds)
      withdawShare(shareId, download);
    for (auto& [ext, r] : uploads_)
      r.manager->forgetSource(download);
    delete download;
  }
  if (upload) {
    auto it = uploads_.begin();
    while (it != uploads_.end() && it->second.manager.get() != upload)
      ++it;
    if (it == uploads_.end()) {
      vlog.error("No record of UploadManager!");
      return;
    }
    if (--it->second.uses > 0) return;
    std::unique_ptr<UploadManager> gone = std::move(it->second.manager);
    uploads_.erase(it);
    // Its files let go of share proxies, which may write releases.
    gone.reset();
  }
}

void ConnectionManager::reofferShare(ShareProxy* proxy, Extension* sourceExt) {
  std::vector<UploadManager*> sinks;
  for (auto& [ext, r] : uploads_)
    if (ext != sourceExt) sinks.push_back(r.manager.get());
  for (UploadManager* um : sinks)
    if (uploadManagerKnown(um)) um->reoffer(proxy);
}

void ConnectionManager::withdawShare(uint32_t sourceShareId, ft::DownloadManager* source) {
  std::vector<UploadManager*> sinks;
  for (auto& [ext, r] : uploads_)
    if (ext != source->extension()) sinks.push_back(r.manager.get());
  for (UploadManager* um : sinks) {
    if (!uploadManagerKnown(um)) continue;
    try {
      um->withdraw(sourceShareId, source);
    } catch (plat::Exception& e) {
      vlog.debug("withdawShare: %s", e.str());
    }
  }
}

UploadManager* ConnectionManager::uploadManager(Extension* ext) const {
  auto it = uploads_.find(ext);
  return it == uploads_.end() ? nullptr : it->second.manager.get();
}

bool ConnectionManager::uploadManagerKnown(UploadManager* um) const {
  for (auto& [ext, r] : uploads_)
    if (r.manager.get() == um) return true;
  return false;
}

}  // namespace proxy
}  // namespace ft
