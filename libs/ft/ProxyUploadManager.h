#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "ft/UploadManager.h"

namespace ft {

class DownloadManager;
class ShareProxy;

namespace proxy {

// The source side of one extension in the relay: offers to its connections
// the shares that connections of other extensions completed, and remembers
// which share of which source each one stands for.
class UploadManager : public ft::UploadManager {
 public:
  // ext: not owned; outlives the manager.
  explicit UploadManager(Extension* ext);
  ~UploadManager() override;

  // The last holder letting go of a re-offered share releases it at its
  // source.
  bool releaseShare(rfb::Connection* conn, uint32_t shareId) override;

  // Offers the files of proxy as a new share on every connection of the
  // extension.
  void reoffer(ShareProxy* proxy);
  // Withdraws what stands for that share of source; nothing when none does.
  void withdraw(uint32_t sourceShareId, ft::DownloadManager* source);
  // source is going: its records go too.
  void forgetSource(ft::DownloadManager* source);
  // The current share stands for a share of another extension's connection.
  bool offering() const;
  // The share id offered for that share of source; 0 for none.
  uint32_t reofferedAs(ft::DownloadManager* source, uint32_t sourceShareId) const;

 private:
  // (source, source share id) -> share id offered here. Keys not owned;
  // forgotten before their source goes.
  std::map<std::pair<ft::DownloadManager*, uint32_t>, uint32_t> reoffers_;
};

}  // namespace proxy
}  // namespace ft
