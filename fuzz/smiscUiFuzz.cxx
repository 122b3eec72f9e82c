// Fuzz harness of the server modules' readers of what the UI programs send:
// on the core's UI channel "Ui" the clipboard ("serverCutText"), bell,
// core-status ("resolveEvent") and guest-login ("GuestLoginEnable")
// modules, on the query channel "QueryConnect" the query-connect module
// ("result"). In service mode the UI program runs as a less privileged user
// than the server, so these bytes cross a privilege boundary. The first byte
// picks the channel (kChannels) and where the input is split into two
// writes; the rest is what the UI program sends, framed or not. Whatever
// arrives, the server must neither crash nor leak, and no allocation may
// follow a length the UI program merely announced.
//
// The readers of further modules join their channel's entry in kChannels
// (a new channel is a new entry), their seeds join smiscUiSeeds.cxx.

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "StillDesktop.h"
#include "agent/SDesktop.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"
#include "kxauth/SSessionWithPerms.h"
#include "kxauth/UserPasswdVerifierMgr.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeNone.h"
#include "score/SModule.h"
#include "score/SModuleMgr.h"
#include "score/StatusDb.h"
#include "score/StatusDbWriter.h"
#include "score/StatusEventDb.h"
#include "smisc/FeatureGuestLogin.h"
#include "smisc/SFeatureCoreStatus.h"
#include "smisc/SModuleClipboard.h"
#include "smisc/SModuleQueryConnect.h"
#include "svr/SServerRfb.h"

namespace {

struct FuzzDesktop : svrtest::StillDesktop {
  FuzzDesktop() : StillDesktop(16, 16) {}
};

// A core reduced to what the modules reach: the UI channel, the RFB server
// and the status trees.
class FuzzCore : public score::SModuleMgr {
 public:
  FuzzCore() : none(&types, 1, &kxauth::SSessionAnonFactory::instance()) {
    infoDb.setWriter(&infoWriter);
    eventDb.setWriter(&eventWriter);
  }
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
  io::MsgIpc* getUiIpc() override { return &ui; }
  void* getHostObject() override { return nullptr; }
  score::UserHelper* getUserHelper() override { return nullptr; }
  io::CtrlComms* getCtrlComms() override { return nullptr; }
  io::IoAcceptor* getIoAcceptor() override { return &server; }
  score::StatusDb* getInfoDb() override { return &infoDb; }
  score::StatusEventDb* getEventDb() override { return &eventDb; }
  score::StatusDb* getEventTree() override { return &eventDb; }
  bool isDesktopInUse() override { return false; }
  int getDisplayNumber() override { return 0; }
  int getScreenNumber() override { return 0; }
  bool isVirtualDisplay() override { return true; }
  svr::SServerRfb* getServer() override { return &server; }
  int queryHost() override { return 0; }
  void addCoreStatus(bool, plat::StrMap&) override {}

  FuzzDesktop desktop;
  rfbsec::SSecTypeFactoryMgr types;
  rfbsec::SSecTypeNoneFactory none;
  svr::SServerRfb server{"fuzz", &desktop, &types, nullptr, nullptr};
  io::MsgIpc ui{nullptr, "Ui"};
  score::StatusDbWriter infoWriter{&ui, "Info"};
  score::StatusDbWriter eventWriter{&ui, "Event"};
  score::StatusDb infoDb{"Info"};
  score::StatusEventDb eventDb;
  kxauth::UserPasswdVerifierMgr verifiers;
};

using Modules = std::vector<std::unique_ptr<score::SModule>>;

struct Channel {
  // Makes the channel's modules on core and attaches fd as the UI
  // program's connection.
  std::function<void(FuzzCore& core, Modules& modules, int fd)> open;
};

const Channel kChannels[] = {
    // "Ui": the modules reading the UI program's messages there.
    {[](FuzzCore& core, Modules& modules, int fd) {
      modules.push_back(std::make_unique<smisc::SModuleClipboard>(&core));
      modules.push_back(std::make_unique<smisc::SModuleBell>(&core));
      modules.push_back(std::make_unique<smisc::SModuleCoreStatus>(&core));
      modules.push_back(std::make_unique<smisc::SModuleGuestLogin>(&core, &core.verifiers));
      core.ui.ioAccept(io::IoPtr(new io::FdIo(fd)));
    }},
    // "QueryConnect": the query program's connection, as the user helper
    // hands it over.
    {[](FuzzCore& core, Modules& modules, int fd) {
      auto query = std::make_unique<smisc::SModuleQueryConnect>(&core);
      io::IoPtr io(new io::FdIo(fd));
      query->helperStarted(nullptr, io);
      modules.push_back(std::move(query));
    }},
};
constexpr size_t kChannelCount = sizeof(kChannels) / sizeof(kChannels[0]);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The socket buffers hold the whole input, so the writes never block.
  if (size < 1 || size > 65536) return 0;
  io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  const size_t body = size - 1;
  const Channel& channel = kChannels[(data[0] & 0x0F) % kChannelCount];
  const size_t split = body * (data[0] >> 4) / 15;
  {
    FuzzCore core;
    Modules modules;
    int fds[2];
    os::makeSocketPair(fds);
    channel.open(core, modules, fds[0]);
    fuzz::writeInTwoAndClose(loop, fds[1], data + 1, body, split);
    modules.clear();
  }
  fuzz::drain(loop);
  return 0;
}
