#pragma once

// A server core reduced to what features, modules and status trees need:
// the module list with its broadcasts, the two trees and a UI channel that
// is a real io::MsgIpc over a socket pair, read by a test UI.

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"
#include "rdr/InStream.h"
#include "score/SModule.h"
#include "score/SModuleMgr.h"
#include "score/StatusDb.h"
#include "score/StatusDbWriter.h"
#include "score/StatusEventDb.h"

namespace score_test {

// One decoded "StatusDb%s" message.
struct UiMessage {
  std::string name;  // "StatusDbInfo" or "StatusDbEvent"
  int kind = -1;
  std::string path;    // kinds 0 and 1
  std::string record;  // kind 0: the node record, byte for byte
  int begins = -1;     // kind 3
};

// The UI program's end of the channel: decodes the status messages.
class TestUi : public io::MsgIpc::Reader, public io::MsgIpc::Callback {
 public:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    UiMessage m;
    m.name = name;
    m.kind = in.readU8();
    if (m.kind == 0 || m.kind == 1) m.path = in.readStdString8();
    if (m.kind == 0) {
      // The rest of the frame is the record.
      while (!in.atEnd())
        m.record.push_back(char(in.readU8()));
    }
    if (m.kind == 3) m.begins = in.readU8();
    got.push_back(m);
    return true;
  }
  void closed(io::MsgIpc*) override { closes++; }

  std::vector<UiMessage> got;
  int closes = 0;
};

class TestCore : public score::SModuleMgr, private io::MsgIpc::Callback {
 public:
  explicit TestCore(io::FdSelectManager& loop) : loop_(loop) {
    int fds[2];
    os::makeSocketPair(fds);
    uiIpc.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
    uiPeer.ioAccept(io::IoPtr(new io::FdIo(fds[1])));
    uiPeer.addReader("StatusDbInfo", &ui);
    uiPeer.addReader("StatusDbEvent", &ui);
    infoDb.setWriter(&infoWriter);
    eventDb.setWriter(&eventWriter);
  }
  ~TestCore() override { uiPeer.removeReader(&ui); }

  // Runs the loop until the test UI has n messages.
  bool waitForUi(size_t n, int limitMs = 5000) {
    auto start = std::chrono::steady_clock::now();
    while (ui.got.size() < n) {
      loop_.processEvents(10);
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs))
        return false;
    }
    return true;
  }

  // Bytes written to the UI's socket and not read yet.
  int bytesWaitingForUi() {
    int n = -1;
    auto* fdIo = dynamic_cast<io::FdIo*>(uiPeer.getIo());
    if (fdIo) ioctl(fdIo->getFd(), FIONREAD, &n);
    return n;
  }

  // The module list and the broadcasts of the core.
  void addModule(score::SModule* module, bool add) override {
    if (add) {
      modules.push_back(module);
      return;
    }
    for (size_t i = 0; i < modules.size(); i++) {
      if (modules[i] != module) continue;
      modules.erase(modules.begin() + long(i));
      if (broadcastPos_ && *broadcastPos_ > i) (*broadcastPos_)--;
      break;
    }
    trace.push_back("unlisted");
  }
  void configChanged() override {
    configChanges++;
    broadcast([this](score::SModule* m) { m->configChanged(this); });
  }
  void updateStatus() override {
    infoDb.setBatch(true);
    eventDb.setBatch(true);
    broadcast([this](score::SModule* m) { m->updateStatus(this); });
    infoDb.setBatch(false);
    eventDb.setBatch(false);
  }
  void showStatusDialog() override {
    statusDialogByCore = true;
    for (score::SModule* m : std::vector<score::SModule*>(modules))
      if (m->showStatusDialog()) {
        statusDialogByCore = false;
        return;
      }
  }
  void uiConnected(bool c) override {
    broadcast([c](score::SModule* m) { m->uiConnected(c); });
  }
  void registerConnObserver(rfb::Extension*, bool) override {}
  void stop(const char*) override {}
  void desktopUserChanged() override {
    broadcast([this](score::SModule* m) { m->desktopUserChanged(this); });
  }
  void desktopStateChanged(bool s) override {
    broadcast([s](score::SModule* m) { m->desktopStateChanged(s); });
  }
  void reload() override {
    broadcast([](score::SModule* m) { m->reload(); });
    configChanged();
  }
  void disconnectClient(const char*, const char*) override {}
  score::UiComms* getUiComms() override { return nullptr; }
  io::MsgIpc* getUiIpc() override { return &uiIpc; }
  void* getHostObject() override { return nullptr; }
  score::UserHelper* getUserHelper() override { return nullptr; }
  io::CtrlComms* getCtrlComms() override { return nullptr; }
  io::IoAcceptor* getIoAcceptor() override { return nullptr; }
  score::StatusDb* getInfoDb() override { return &infoDb; }
  score::StatusEventDb* getEventDb() override { return &eventDb; }
  score::StatusDb* getEventTree() override { return &eventDb; }
  bool isDesktopInUse() override { return false; }
  int getDisplayNumber() override { return 0; }
  int getScreenNumber() override { return 0; }
  bool isVirtualDisplay() override { return false; }
  svr::SServerRfb* getServer() override { return nullptr; }
  int queryHost() override { return 0; }
  void addCoreStatus(bool v, plat::StrMap& p) override {
    broadcast([&](score::SModule* m) { m->addCoreStatus(v, p); });
  }

  void closed(io::MsgIpc*) override { uiClosedTold++; }

  io::MsgIpc uiIpc{this, "Ui"};
  TestUi ui;
  io::MsgIpc uiPeer{&ui, "UiPeer"};
  score::StatusDbWriter infoWriter{&uiIpc, "Info"};
  score::StatusDbWriter eventWriter{&uiIpc, "Event"};
  score::StatusDb infoDb{"Info"};
  score::StatusEventDb eventDb;
  std::vector<score::SModule*> modules;  // not owned
  std::vector<std::string> trace;
  int configChanges = 0;
  int uiClosedTold = 0;
  bool statusDialogByCore = false;

 private:
  // Modules may leave the list while they are told.
  void broadcast(const std::function<void(score::SModule*)>& fn) {
    size_t pos = 0;
    size_t* outer = broadcastPos_;
    broadcastPos_ = &pos;
    for (; pos < modules.size(); pos++)
      fn(modules[pos]);
    broadcastPos_ = outer;
  }

  io::FdSelectManager& loop_;
  size_t* broadcastPos_ = nullptr;
};

}  // namespace score_test
