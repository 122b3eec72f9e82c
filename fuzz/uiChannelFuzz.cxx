// Fuzz harness of the readers of the desktop's side channels: the UI
// program's commands on "Ui" (score::UiComms, the guest-code module's
// "parloGenerate" and "parloQueryResult", the cloud-join module's
// "refreshCloudStatus") and the desktop side's
// "monitorsUpdated" reports (svr::SMonitorSelectMgr). The first byte picks
// the reader (bit 0) and where the input is split into two writes; the rest
// is what the peer sends, framed or not. Whatever arrives, the channel must
// neither crash nor leak.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "hostedremoteaccess/JoinMgr.h"
#include "hostedremoteaccess/PersistedBed.h"
#include "hostedremoteaccess/SModuleCloudJoin.h"
#include "hostedremoteaccess/SModuleParlo.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"
#include "rfbext/SMonitorSelectResponse.h"
#include "score/SModuleMgr.h"
#include "score/StatusDb.h"
#include "score/StatusEventDb.h"
#include "score/UiComms.h"
#include "svr/SMonitorSelectMgr.h"

namespace {

class QuietCore : public score::UiCommsCore {
 public:
  void disconnectClient(const char* peer, const char* local) override {
    // Texts reach the core as C strings of valid UTF-8.
    if (!peer || !local) abort();
  }
  void reload() override {}
  void uiLocaleChanged() override {}
  void updateStatus() override {}
  void uiActivated() override {}
  void stop(const char*) override {}
};

// Answers go nowhere; the monitor list must stay consistent.
class QuietResponse : public rfbext::SMonitorSelectResponse, public svr::SMonitorSelectServer {
 public:
  void monitorSelectStatus(rfb::Connection*, uint8_t) override {}
  void monitorSelectionAllowed(rfb::Connection*, bool) override {}
  void monitorsUpdated(rfb::Connection*, const std::vector<rfb::MonitorInfo>&, const char*,
                       bool) override {}
  void monitorSelected(rfb::Connection*, const char*) override {}
  void registerExtension(rfb::Extension*, bool) override {}
  std::vector<rfb::Connection*> getAuthenticatedConns() override { return {}; }
};

// The module list of a core reduced to the UI channel and the "Info" tree,
// for the modules that read the UI channel.
class QuietModuleMgr : public score::SModuleMgr {
 public:
  explicit QuietModuleMgr(io::MsgIpc* ui) : ui_(ui) {}
  void addModule(score::SModule*, bool) override {}
  void configChanged() override {}
  void updateStatus() override {}
  void showStatusDialog() override {}
  void uiConnected(bool) override {}
  void registerConnObserver(rfb::Extension*, bool) override {}
  void stop(const char*) override {}
  void desktopUserChanged() override {}
  void desktopStateChanged(bool) override {}
  void reload() override {}
  void disconnectClient(const char*, const char*) override {}
  score::UiComms* getUiComms() override { return nullptr; }
  io::MsgIpc* getUiIpc() override { return ui_; }
  void* getHostObject() override { return nullptr; }
  score::UserHelper* getUserHelper() override { return nullptr; }
  io::CtrlComms* getCtrlComms() override { return nullptr; }
  io::IoAcceptor* getIoAcceptor() override { return nullptr; }
  score::StatusDb* getInfoDb() override { return &info_; }
  score::StatusEventDb* getEventDb() override { return &events_; }
  score::StatusDb* getEventTree() override { return &events_; }
  bool isDesktopInUse() override { return false; }
  int getDisplayNumber() override { return 0; }
  int getScreenNumber() override { return 0; }
  bool isVirtualDisplay() override { return true; }
  svr::SServerRfb* getServer() override { return nullptr; }
  int queryHost() override { return 0; }
  void addCoreStatus(bool, plat::StrMap&) override {}

 private:
  io::MsgIpc* ui_;  // not owned
  score::StatusDb info_{"Info"};
  score::StatusEventDb events_;
};

// Not joined: "parloGenerate" is answered at once, without the network,
// and "refreshCloudStatus" renews nothing.
struct GuestCodes {
  explicit GuestCodes(io::MsgIpc* ui)
      : core(ui),
        join(nullptr, nullptr, nullptr, &record, "fuzz"),
        parlo(&core, &join, nullptr),
        cloudJoin(&core, &join) {}
  QuietModuleMgr core;
  hostedremoteaccess::PersistedBed record{"/nonexistent/zel-fuzz/CloudCredentials.bed"};
  hostedremoteaccess::JoinMgr join;
  hostedremoteaccess::SModuleParlo parlo;
  hostedremoteaccess::SModuleCloudJoin cloudJoin;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The socket buffers hold the whole input, so the writes never block.
  if (size < 1 || size > 65536) return 0;
  io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  const size_t body = size - 1;
  const size_t split = body * (data[0] >> 1) / 127;
  QuietCore core;
  QuietResponse response;
  {
    int fds[2];
    os::makeSocketPair(fds);
    std::unique_ptr<score::UiComms> comms;
    std::unique_ptr<io::MsgIpc> desktop;
    std::unique_ptr<svr::SMonitorSelectMgr> monitors;
    std::unique_ptr<GuestCodes> codes;
    if (data[0] & 1) {
      desktop = std::make_unique<io::MsgIpc>(nullptr, "Desktop");
      monitors = std::make_unique<svr::SMonitorSelectMgr>(desktop.get(), &response, &response);
      desktop->ioAccept(io::IoPtr(new io::FdIo(fds[0])));
    } else {
      comms = std::make_unique<score::UiComms>(&core);
      codes = std::make_unique<GuestCodes>(&comms->channel());
      comms->attach(new io::FdIo(fds[0]));
    }
    fuzz::writeInTwoAndClose(loop, fds[1], data + 1, body, split);
    if (monitors) {
      // A well-formed report after whatever came before is read whole.
      monitors->requestUpdate(nullptr, false);
      if (monitors->monitors().size() > 255) abort();
    }
    monitors.reset();
    if (codes && (codes->parlo.generating() || codes->parlo.pendingQuery())) abort();
    codes.reset();
  }
  fuzz::drain(loop);
  return 0;
}
