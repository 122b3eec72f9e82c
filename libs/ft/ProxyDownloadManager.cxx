#include "ft/ProxyDownloadManager.h"

#include "ft/Extension.h"
#include "ft/FileMetadata.h"
#include "ft/ProxyConnectionManager.h"
#include "plat/Exception.h"

namespace ft {
namespace proxy {

DownloadManager::DownloadManager(Extension* ext, rfb::Connection* conn, ConnectionManager* cm)
    : ft::DownloadManager(ext, conn), cm_(cm) {}

DownloadManager::~DownloadManager() = default;

void DownloadManager::addShareEntry(plat::SharedPtr<FileMetadata> entry) {
  if (listing_.size() >= kMaxShareEntries)
    throw plat::ExceptionFmt("Share %u lists more than %d entries", shareId_,
                             int(kMaxShareEntries));
  ft::DownloadManager::addShareEntry(entry);
}

void DownloadManager::shareEnded(uint32_t shareId) {
  ft::DownloadManager::shareEnded(shareId);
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
  cm_->withdawShare(shareId, this);
}

}  // namespace proxy
}  // namespace ft
