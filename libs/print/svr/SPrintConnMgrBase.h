#pragma once

// The file-transfer side of printing: the connection manager of the
// "Printing" extension, the printers of all viewers, the desktop's default
// printer, and print jobs sent back to their viewer as shares.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ft/Extension.h"
#include "ft/UploadManager.h"
#include "plat/SharedPtr.h"
#include "print/svr/PrintDownloadMgr.h"
#include "print/svr/RemotePrinter.h"

namespace ft {
class FileProxy;
}
namespace plat {
class BoolParameter;
}

namespace print {

// How the connection manager asks for a change of the desktop's default
// printer (none: no queue is the default).
class UserSettingsCallback {
 public:
  virtual ~UserSettingsCallback();
  virtual void setDefaultPrinter(const std::optional<std::string>& queue) = 0;
};

// The managers the extension asks for: one upload manager for the jobs of
// every connection, a print download manager per connection.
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
  ft::Extension* ext_;  // not owned
  ft::UploadManager upload_;
};

class SPrintConnMgrBase : public PrintConnMgr {
 public:
  // allowChangeDefault, settings: not owned; outlive this.
  SPrintConnMgrBase(ft::Extension* ext, plat::BoolParameter* allowChangeDefault,
                    UserSettingsCallback* settings);
  ~SPrintConnMgrBase() override;

  // Tells the settings callback the first printer asking to be the default
  // that has a queue other than excluded.
  void updateDefaultPrinter(const std::optional<std::string>& excluded);
  // Sends the job of the ini file to its printer's viewer. false when no
  // printer of this server has the job's queue, or it has no viewer. Raises
  // what reading the job raises.
  bool sharePrintJob(const std::string& iniPath);

  const std::vector<plat::SharedPtr<RemotePrinter>>& printers() const { return printers_; }

 protected:
  virtual std::unique_ptr<ft::FileProxy> createFileProxy(const std::string& path) = 0;
  virtual void printerAdded(RemotePrinter& printer) = 0;
  virtual void printerRemoved(RemotePrinter& printer) = 0;
  // Whether a file the job names may be sent (and then deleted): by
  // default every one.
  virtual bool jobFileAccepted(const RemotePrinter& printer, const std::string& path);

  // PrintDownloadCallback
  bool progress(rfb::Connection* conn, uint64_t received, uint64_t total) override;
  void shareDownloaded(rfb::Connection* conn, uint32_t number, const PendingShare& share) override;
  void shareWithdrawn(rfb::Connection* conn, uint32_t number) override;

  std::vector<plat::SharedPtr<RemotePrinter>> printers_;
  plat::BoolParameter* allowChangeDefault_;  // not owned
  UserSettingsCallback* settings_;           // not owned
  std::vector<std::string> formats_;
};

}  // namespace print
