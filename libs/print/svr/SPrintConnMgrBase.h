#pragma once

// The file-transfer side of printing: the printers of all viewers, the
// desktop's default printer, and print jobs sent back to their viewer as
// shares.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plat/SharedPtr.h"
#include "print/svr/PrintConnMgr.h"
#include "print/svr/RemotePrinter.h"
#include "print/svr/UserSettingsCallback.h"

namespace ft {
class FileProxy;
}
namespace plat {
class BoolParameter;
}

namespace print {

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
  // The print formats of this server, in order of preference.
  void setFormats(std::vector<std::string> formats) { formats_ = std::move(formats); }

  // PrintDownloadCallback
  bool progress(rfb::Connection* conn, uint64_t received, uint64_t total) override;
  void shareDownloaded(rfb::Connection* conn, uint32_t number, const PendingShare& share) override;
  void shareWithdrawn(rfb::Connection* conn, uint32_t number) override;

 private:
  std::vector<plat::SharedPtr<RemotePrinter>> printers_;
  plat::BoolParameter* allowChangeDefault_;  // not owned
  UserSettingsCallback* settings_;           // not owned
  std::vector<std::string> formats_;
};

}  // namespace print
