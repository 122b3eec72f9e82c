// The status dialog on request over a control connection of a real core,
// shown at once while the UI program is connected and once when it
// connects otherwise; "-showstatus" at start-up; a module that takes the
// status request over.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "StillDesktop.h"
#include "TestHost.h"
#include "io/CtrlComms.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"
#include "score/ServerManager.h"
#include "score/ZelServerCore.h"
#include "smisc/CtrlProtocol.h"
#include "smisc/SFeatureInstanceControl.h"
#include "smisc/ShowStatus.h"

namespace {

class Counter : public io::MsgIpc::Reader {
 public:
  bool processMsg(const char*, rdr::InStream&, io::MsgIpc*) override {
    count++;
    return true;
  }
  int count = 0;
};

// Takes the status request over when asked to.
struct TakingModule : score::SModule {
  using score::SModule::SModule;
  bool showStatusDialog() override {
    taken++;
    return true;
  }
  int taken = 0;
};

struct Fixture {
  explicit Fixture(bool showStatusOption) {
    smisc::setShowStatusFlag(showStatusOption);
    auto* f = new smisc::FeatureShowStatus(&manager);
    f->setEnabled(true);
    core = std::make_unique<score::ZelServerCore>(&desktop, &host, 0, 0, false);
    core->startFeatures();
    int c[2];
    os::makeSocketPair(c);
    core->getCtrlComms()->ioAccept(io::IoPtr(new io::FdIo(c[0])));
    ctrl.ioAccept(io::IoPtr(new io::FdIo(c[1])));
  }
  ~Fixture() {
    uiPeer.removeReader(&dialogs);
    core.reset();
    for (int i = 0; i < 5; i++)
      loop.processEvents(0);
    smisc::setShowStatusFlag(false);
  }
  void connectUi() {
    int u[2];
    os::makeSocketPair(u);
    core->getUiComms()->attach(new io::FdIo(u[0]));
    uiPeer.ioAccept(io::IoPtr(new io::FdIo(u[1])));
    uiPeer.addReader("showStatusDialog", &dialogs);
    core->uiConnected(true);
  }
  void request(const char* name) {
    ctrl.writeMsg(name).endMsg(true);
    pump();
  }
  void pump() {
    for (int i = 0; i < 10; i++)
      loop.processEvents(5);
  }

  io::FdSelectManager loop{true};
  score::ServerManager manager{0, 0};
  svrtest::StillDesktop desktop{16, 16};
  smisc_test::TestHost host;
  std::unique_ptr<score::ZelServerCore> core;
  io::MsgIpc ctrl{nullptr, "CtrlPeer"};
  io::MsgIpc uiPeer{nullptr, "UiPeer"};
  Counter dialogs;
};

TEST(ShowStatus, RequestsWaitForTheUiAndAreCarriedOutOnce) {
  struct Case {
    const char* name;
    bool option;                      // "-showstatus"
    std::vector<const char*> before;  // requests before the UI connects
    int atConnect;                    // dialogs when it connects
    std::vector<const char*> after;   // requests while connected
    int total;
  };
  const Case cases[] = {
      {"nothing asked", false, {}, 0, {}, 0},
      {"-showstatus", true, {}, 1, {}, 1},
      {"showStatus waits", false, {smisc::kMsgShowStatus}, 1, {}, 1},
      {"both wait, once each",
       false,
       {smisc::kMsgShowStatus, smisc::kMsgShowStatusDialog},
       2,
       {},
       2},
      {"twice waits once", false, {smisc::kMsgShowStatus, smisc::kMsgShowStatus}, 1, {}, 1},
      {"while connected", false, {}, 0, {smisc::kMsgShowStatus, smisc::kMsgShowStatusDialog}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.option);
    for (const char* r : c.before)
      f.request(r);
    f.connectUi();
    f.pump();
    EXPECT_EQ(f.dialogs.count, c.atConnect);
    for (const char* r : c.after)
      f.request(r);
    // A second connection of the UI shows nothing more.
    f.core->uiConnected(true);
    f.pump();
    EXPECT_EQ(f.dialogs.count, c.total);
  }
}

TEST(ShowStatus, AModuleMayTakeTheStatusRequestOver) {
  Fixture f(false);
  TakingModule taker(f.core.get());
  f.core->addModule(&taker, true);
  f.connectUi();
  f.request(smisc::kMsgShowStatus);
  EXPECT_EQ(taker.taken, 1);
  EXPECT_EQ(f.dialogs.count, 0);
  // The dialog request always reaches the UI program.
  f.request(smisc::kMsgShowStatusDialog);
  EXPECT_EQ(taker.taken, 1);
  EXPECT_EQ(f.dialogs.count, 1);
  f.core->addModule(&taker, false);
}

}  // namespace
