#pragma once

#include "ft/Extension.h"
#include "ft/UploadManager.h"
#include "print/svr/PrintDownloadMgr.h"

namespace print {

// The managers the "Printing" extension asks for: one upload manager for
// the jobs of every connection, a print download manager per connection.
class PrintConnMgr : public ft::ConnectionManager, protected PrintDownloadCallback {
 public:
  // ext: not owned; outlives this. Becomes its connection manager.
  explicit PrintConnMgr(ft::Extension* ext);
  ~PrintConnMgr() override;

  ft::UploadManager* uploadManager() { return &upload_; }
  ft::UploadManager* createUploadManager(ft::Extension* ext, rfb::Connection* conn) override;
  ft::DownloadManager* createDownloadManager(ft::Extension* ext, rfb::Connection* conn) override;
  void releaseManagers(ft::UploadManager* upload, ft::DownloadManager* download) override;

 protected:
  ft::Extension* extension() const { return ext_; }

 private:
  ft::Extension* ext_;  // not owned
  ft::UploadManager upload_;
};

}  // namespace print
