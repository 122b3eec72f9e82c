#pragma once

// Printing on one server core: offers the "Printing" extension while
// EnableRemotePrinting is on and the print service and its back-end are
// there, makes the connection manager once printing can work (tidying the
// queues of servers that are gone), and tells the UI program which queue
// should be the desktop user's default printer ("defaultPrinter").

#include <memory>
#include <string>

#include "io/MsgIpc.h"
#include "print/svr/SPrintConnMgr.h"
#include "print/svr/SPrintExtension.h"
#include "score/SModule.h"

namespace print {

class SModulePrint : public score::SModule,
                     private io::MsgIpc::Reader,
                     private UserSettingsCallback {
 public:
  explicit SModulePrint(score::SModuleMgr* core);
  // Withdraws the extension; the queues stay for the next tidy.
  ~SModulePrint() override;

  void configChanged(score::SModuleMgr* core) override;
  void updateStatus(score::SModuleMgr* core) override;
  void desktopUserChanged(score::SModuleMgr* core) override;
  void uiConnected(bool connected) override;

  void setEnabled(bool on);
  void start();

  SPrintExtension& extension() { return ext_; }
  SPrintConnMgr* connectionManager() { return connMgr_.get(); }
  // No queue operation of this module is under way.
  bool idle() const { return !tidy_ && (!connMgr_ || connMgr_->idle()); }

 private:
  // "checkPrinterDriver".
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
  void setDefaultPrinter(const std::optional<std::string>& queue) override;

  // What printing finds at an enabling, said once at a level the default
  // log shows, and again only when it changed.
  enum class State { kNone, kLibraryMissing, kBackendMissing, kServiceUnreachable, kOn };
  void report(State state, const std::string& server);

  SPrintExtension ext_;
  std::unique_ptr<SPrintConnMgr> connMgr_;
  std::unique_ptr<AddRemPrinter::Request> tidy_;
  State reported_ = State::kNone;
};

}  // namespace print
