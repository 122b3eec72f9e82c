#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "ft/Extension.h"

namespace ft {

class DownloadManager;
class ShareProxy;
class UploadManager;

namespace proxy {

class UploadManager;

// The managers of every extension it serves, relaying between them: a share
// completed on a connection of one extension is offered again on the
// connections of all the others, and files of it are fetched from the
// source connection on demand. Each extension has one upload manager,
// shared by its connections.
//
// The offers on one extension hold share proxies of the others, which
// reach back to their own extension when they go: every extension it
// serves loses all its connections before any of them is destroyed, and
// it outlives them all.
class ConnectionManager : public ft::ConnectionManager {
 public:
  ConnectionManager();
  ~ConnectionManager() override;
  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

  // ft::ConnectionManager
  ft::UploadManager* createUploadManager(Extension* ext, rfb::Connection* conn) override;
  ft::DownloadManager* createDownloadManager(Extension* ext, rfb::Connection* conn) override;
  void releaseManagers(ft::UploadManager* upload, ft::DownloadManager* download) override;

  // Offers the share of proxy on every extension but sourceExt.
  void reofferShare(ShareProxy* proxy, Extension* sourceExt);
  // The source withdrew its share (or is going): the re-offers of it go.
  void withdawShare(uint32_t sourceShareId, ft::DownloadManager* source);

  // The upload manager of ext while a connection of it holds one, or null.
  UploadManager* uploadManager(Extension* ext) const;

 private:
  // um is still in the table (a step may have released it).
  bool uploadManagerKnown(UploadManager* um) const;

  struct Record {
    int uses = 0;
    std::unique_ptr<UploadManager> manager;
  };
  std::map<Extension*, Record> uploads_;  // keys not owned
};

}  // namespace proxy
}  // namespace ft
