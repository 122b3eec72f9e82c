// The core-status and guest-login modules over a real UI channel (a socket
// pair): the "updateCoreStatus" bytes, the fixed "Info" nodes and counters,
// "resolveEvent" for every recovery kind, "GuestLoginUi" and the UI's
// "GuestLoginEnable"; the UI's bytes split at every point, cut short or
// garbage.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "HexBytes.h"
#include "HexRecorder.h"
#include "ScopedParam.h"
#include "StatusNodeText.h"
#include "TranslatedTexts.h"
#include "WireMessage.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "kxauth/UserPasswdVerifierMgr.h"
#include "loc/LocaleSetter.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "rdr/InStream.h"
#include "score/Mode.h"
#include "score/ServerManager.h"
#include "score/StatusEvent.h"
#include "score/StatusEventDb.h"
#include "score/tests/TestCore.h"
#include "smisc/FeatureGuestLogin.h"
#include "smisc/FeatureUserPasswdVerifier.h"
#include "smisc/SFeatureCoreStatus.h"
#include "smisc/SecurityFeatures.h"
#include "smisc/UiMessageFeed.h"
#include "svr/ZelAuthVerifiers.h"

namespace {

using smisc::SModuleCoreStatus;
using smisc::SModuleGuestLogin;

using smisc_test::hex;

// The UI program's end: every message of these modules, name and body.
using ModuleMessages = smisc_test::HexRecorder;

using rdrtest::wireMessage;

// Shared by both suites below through the aliases CoreStatus and GuestLogin. Server end and UI end
// live in one process and one thread, so nothing a test sends is handled until the loop runs; each
// helper that waits therefore drives the loop itself.
class ModuleFixture : public ::testing::Test {
 protected:
  ModuleFixture() {
    // "resolveEvent" goes both ways: the module reads it from the UI and also sends it back for
    // some recovery kinds. One recorder takes all four names, so got keeps them in order of
    // arrival.
    for (const char* n : {"updateCoreStatus", "GuestLoginUi", "showOptions", "resolveEvent"})
      core.uiPeer.addReader(n, &ui);
  }
  ~ModuleFixture() override {
    // ui is declared after core and so is destroyed first; the reader has to be taken off while
    // both still exist.
    core.uiPeer.removeReader(&ui);
    // The mode is global to the process, so a test that changes it would otherwise change the
    // tests that run after it.
    score::setMode(savedMode_);
  }

  // Runs the loop until the UI has n messages.
  bool waitForUi(size_t n) {
    // The number of passes is bounded, so a message that does not come gives false and a failed
    // assertion instead of a hang. More than n messages also count as success.
    for (int i = 0; i < 500 && ui.got.size() < n; i++)
      loop.processEvents(5);
    return ui.got.size() >= n;
  }
  // For cases that expect no message: there is nothing to wait for, so a fixed ten passes give an
  // unwanted one the chance to show up.
  void settle() {
    for (int i = 0; i < 10; i++)
      loop.processEvents(2);
  }
  // Bytes from the UI program, written as they are given.
  void uiWrites(const std::string& bytes) {
    // Writing to the descriptor itself goes round the message writer, which makes half messages
    // and wrong lengths possible.
    auto* fdIo = dynamic_cast<io::FdIo*>(core.uiPeer.getIo());
    // An ASSERT in this helper returns from the helper, not from the test that called it.
    ASSERT_NE(fdIo, nullptr);
    ASSERT_EQ(write(fdIo->getFd(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    // Both ends are in this process: a few passes carry the bytes through.
    for (int i = 0; i < 4; i++)
      loop.processEvents(0);
  }
  std::string infoText(const char* path) { return smisc_test::nodeText(core.infoDb, path); }

  // The order of declaration matters: core takes a reference to loop, so loop has to be built
  // before it and destroyed after it.
  io::FdSelectManager loop{true};
  score::ServerManager server{0, 0};
  score_test::TestCore core{loop};
  ModuleMessages ui;

 private:
  int savedMode_ = score::getMode();
};

// The states the table pins down are 0 for idle, 1 for in use and 2 for hidden. With
// disableTrayIcon 1 the icon hides only while nobody counts as connected, and with 2 it hides
// whatever the count. Example: {1, 1, true} takes the desktop's own viewer off, leaves 0 users and
// gives 2, while {1, 3, true} leaves 2 users and gives 1.
TEST(CoreStatusValues, IconState) {
  struct Case {
    int disableTrayIcon, users;
    bool virtualMode;
    int state;
  } cases[] = {
      {0, 0, false, 0},
      {0, 1, false, 1},
      {1, 0, false, 2},
      {1, 1, false, 1},
      // The desktop's own viewer counts in virtual mode.
      {0, 1, true, 0},
      {1, 1, true, 2},
      {0, 2, true, 1},
      {1, 3, true, 1},
      {2, 0, false, 2},
      {2, 5, false, 2},
      {2, 5, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.disableTrayIcon << " " << c.users << " " << c.virtualMode);
    EXPECT_EQ(SModuleCoreStatus::iconState(c.disableTrayIcon, c.users, c.virtualMode), c.state);
  }
}

// Seconds become milliseconds with a ceiling of 2147483647, the largest signed 32-bit value.
// 2147483 s gives 2147483000 and still fits; 2147484 s would give 2147484000 and is cut to the
// ceiling, as is INT_MAX, whose product would not fit in 32 bits at all.
TEST(CoreStatusValues, NoticeTimeAndStyle) {
  struct TimeCase {
    int seconds;
    uint32_t ms;
  } times[] = {{0, 0},
               {4, 4000},
               {2147483, 2147483000u},
               {2147484, 2147483647u},
               {3000000, 2147483647u},
               {INT_MAX, 2147483647u}};
  for (const TimeCase& c : times) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(SModuleCoreStatus::noticeTimeMs(c.seconds), c.ms);
  }
  // The style is a sum of bits: 1 for always, 2 Movable, 4 Closable, 8 Minimizable, 16 NoSystem.
  // "movable, NOSYSTEM,foo" with always gives 1 + 2 + 16 = 19. Case does not matter, commas and
  // spaces both separate, empty pieces and unknown words add nothing, and a word has to match
  // whole, so "Movable2" and "Mov" give 0.
  struct StyleCase {
    bool always;
    const char* words;
    uint32_t style;
  } styles[] = {
      {true, "movable, NOSYSTEM,foo", 19},
      {false, "", 0},
      {true, "", 1},
      {false, "Closable Minimizable", 12},
      {false, ",, ,closable,,", 4},
      {false, "Movable2,Mov,NoSystems", 0},
      {false, "Movable,Closable,Minimizable,NoSystem", 30},
  };
  for (const StyleCase& c : styles) {
    SCOPED_TRACE(c.words);
    EXPECT_EQ(SModuleCoreStatus::noticeStyle(c.always, c.words), c.style);
  }
}

using CoreStatus = ModuleFixture;

// The body has 12 bytes: four flag bytes, then two big-endian 32-bit numbers. The default notice
// time of 4 s shows as 0xfa0 = 4000 ms, 3000000 s as the ceiling 0x7fffffff, and the style 19 of
// the test above as 0x13.
TEST_F(CoreStatus, UpdateCoreStatusBytes) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> params;
    int mode;
    // icon, options, close, quit, time (u32), style (u32)
    const char* body;
  };
  const std::vector<Case> cases = {
      {"defaults",
       {},
       score::kModeUser,
       "00000000"
       "00000fa0"
       "00000000"},
      {"notice time above the limit",
       {{"ConnNotifyTimeout", "3000000"}},
       score::kModeUser,
       "00000000"
       "7fffffff"
       "00000000"},
      {"no notices",
       {{"ConnNotifyTimeout", "0"}},
       score::kModeUser,
       "00000000"
       "00000000"
       "00000000"},
      {"style words",
       {{"ConnNotifyAlways", "1"}, {"ConnNotifyStyle", "movable, NOSYSTEM,foo"}},
       score::kModeUser,
       "00000000"
       "00000fa0"
       "00000013"},
      {"hidden while nobody is connected, virtual mode",
       {{"DisableTrayIcon", "1"}},
       score::kModeVirtual,
       "02000000"
       "00000fa0"
       "00000000"},
      {"always hidden",
       {{"DisableTrayIcon", "2"}},
       score::kModeUser,
       "02000000"
       "00000fa0"
       "00000000"},
      {"menu entries and closing",
       {{"DisableOptions", "1"}, {"DisableClose", "1"}, {"QuitOnCloseStatusDialog", "1"}},
       score::kModeUser,
       "00010101"
       "00000fa0"
       "00000000"},
  };
  // One module serves all cases although the parameters change after it was built, so the test
  // also shows that the values are read when a status is sent and not when the module is made.
  SModuleCoreStatus module(&core);
  // Paired with the call with false at the end. The module is a local and dies before the
  // fixture's core, so it must be taken off the core first.
  core.addModule(&module, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The parameters have to stay set until the message has arrived. The vector ends with the
    // loop's pass, before the next case sets its own.
    std::vector<std::unique_ptr<zeltest::ScopedParam>> set;
    for (const auto& p : c.params) {
      set.push_back(std::make_unique<zeltest::ScopedParam>(p.first, p.second));
      ASSERT_TRUE(set.back()->ok()) << p.first;
    }
    score::setMode(c.mode);
    // Drops what earlier cases or the adding of the module have sent, so that got[0] below is the
    // answer to this update.
    ui.got.clear();
    core.updateStatus();
    ASSERT_TRUE(waitForUi(1));
    EXPECT_EQ(ui.got[0], std::string("updateCoreStatus ") + c.body);
  }
  core.addModule(&module, false);
}

// The nodes appear in two steps: the fixed ones when the module is added, the counters at the
// first status update. The mode is set beforehand because its name is part of the text of one
// counter.
TEST_F(CoreStatus, InfoNodesAndCounters) {
  score::setMode(score::kModeVirtual);
  struct Node {
    const char* path;
    uint32_t order;
    const char* text;  // null: not checked
  };
  const Node fixed[] = {
      {"Dlg", 0, nullptr},           {"Dlg/Conn", 0, nullptr},
      {"Dlg/ConnOther", 0, nullptr}, {"Dgn", 0, nullptr},
      {"Dgn/Server", 1, nullptr},    {"Dgn/Server/Build", 0, nullptr},
      {"Dgn/System", 4, "System"},   {"Dgn/Network", 5, "Network Connectivity"},
  };
  const Node counters[] = {
      {"Dgn/Server/Conns", 3, "Users connected: 0"},
      {"Dgn/Server/Mode", 2, "Mode: virtual"},
      {"Dgn/Server/TotalConns", 6, "Connection attempts: 0"},
      {"Dgn/Server/SuccConns", 7, "Successful connections: 0"},
      {"Dgn/System/data", 0, nullptr},
  };
  // Takes the array by reference to a deduced type, since the two arrays differ in length. A
  // missing node ends the lambda at the ASSERT, before node is dereferenced, but the test goes on
  // after it.
  auto expectNodes = [this](const auto& nodes) {
    for (const Node& n : nodes) {
      SCOPED_TRACE(n.path);
      score::StatusDbNode* node = core.infoDb.findNode(n.path);
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->order, n.order);
      if (n.text) {
        EXPECT_EQ(infoText(n.path), n.text);
      }
    }
  };
  {
    // The inner block makes the module's destructor run before the checks that its nodes are gone.
    SModuleCoreStatus module(&core);
    core.addModule(&module, true);
    expectNodes(fixed);
    // Proves that the counters come from the update below and not from adding the module.
    EXPECT_FALSE(core.infoDb.findNode("Dgn/Server/Conns"));
    core.updateStatus();
    expectNodes(counters);
    // The text depends on where the test runs, so it is only checked for being there.
    EXPECT_NE(infoText("Dgn/System/data"), "");
    // Without a CaptureMethod parameter there is no such line.
    if (!plat::Configuration::global()->findParam("CaptureMethod")) {
      EXPECT_FALSE(core.infoDb.findNode("Dgn/Server/CaptureMethod"));
    }
    core.addModule(&module, false);
  }
  // The nodes go with the module.
  EXPECT_FALSE(core.infoDb.findNode("Dgn"));
  EXPECT_FALSE(core.infoDb.findNode("Dlg"));

  // A process with a CaptureMethod parameter shows it.
  ChildRun run = runInChild([this] {
    // Constructing a parameter registers it with the global configuration. Doing this in a child
    // process leaves the parent, and the tests after this one, without it. The default 3 is the
    // number in the text expected below.
    static plat::IntParameter capture("CaptureMethod", "test", 3);
    SModuleCoreStatus module(&core);
    core.addModule(&module, true);
    core.updateStatus();
    score::StatusDbNode* node = core.infoDb.findNode("Dgn/Server/CaptureMethod");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->order, 9u);
    EXPECT_EQ(infoText("Dgn/Server/CaptureMethod"), "Capture Method: 3");
    core.addModule(&module, false);
  });
  EXPECT_TRUE(run.ok) << run.err;
}

// Records what the event tree's resolver is asked.
struct TestResolver : score::StatusEventDb::Resolver {
  using Resolver::Resolver;
  void resolve(const char* eventName) override { resolved.push_back(eventName); }
  std::vector<std::string> resolved;
};

// The UI names an event by its path and the module acts by the event's recovery kind: it asks the
// named resolver, sends the name back to the UI, or reloads and opens an options page. Kind none,
// a resolver nobody registered, an unknown path and an empty path all lead to no action, and none
// of them may close the channel.
TEST_F(CoreStatus, ResolveEventByRecoveryKind) {
  score::StatusDbOwner owner{&core.eventDb, true};
  // Registered under this name, which is what the events below give as their resolver; the pointer
  // itself is not part of an event.
  TestResolver resolver(&owner, "testResolver");
  struct Event {
    const char* name;
    int kind;
    // The meaning depends on the kind: a resolver's name, the options page to show, or the address
    // of a help text.
    const char* resolver;
  } events[] = {
      {"Kind0", score::StatusEvent::kRecoverNone, nullptr},
      {"Kind1", score::StatusEvent::kRecoverResolver, "testResolver"},
      {"Kind1Unknown", score::StatusEvent::kRecoverResolver, "nobody"},
      {"Kind2", score::StatusEvent::kRecoverUi, "uiResolver"},
      {"Kind3", score::StatusEvent::kRecoverOptions, "connections"},
      {"Kind4", score::StatusEvent::kRecoverHelp, "https://help.invalid/"},
  };
  for (const Event& e : events) {
    score::StatusEvent ev;
    ev.name.assign(e.name);
    ev.severity = score::StatusEvent::kWarning;
    ev.setRecovery(e.kind, e.resolver, 0);
    core.eventDb.raiseEvent(&owner, ev);
  }
  // A node below an event is no event: its number is no severity, and the
  // UI naming it must not reach the event reader's checks.
  core.eventDb.openNode("Kind1/child", 7, &owner, true);
  struct Case {
    const char* path;
    std::vector<std::string> resolved;  // what the resolver was asked
    std::vector<std::string> toUi;      // what the UI got back
    bool reloaded;
  };
  // In the expected bodies the first byte is the text's length, written in octal: \5 for "Kind2"
  // and \13, which is 11, for "connections".
  const std::vector<Case> cases = {
      {"Kind0", {}, {}, false},
      {"Kind1", {"Kind1"}, {}, false},
      {"Kind1Unknown", {}, {}, false},
      {"Kind2", {}, {"resolveEvent " + hex("\5Kind2")}, false},
      {"Kind3", {}, {"showOptions " + hex("\13connections")}, true},
      {"Kind4", {}, {"resolveEvent " + hex("\5Kind4")}, false},
      {"Unknown", {}, {}, false},
      {"", {}, {}, false},
      {"Kind1/child", {}, {}, false},
  };
  SModuleCoreStatus module(&core);
  core.addModule(&module, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    resolver.resolved.clear();
    ui.got.clear();
    // Taken before the request, because the counter runs on over all cases.
    const int reloads = core.configChanges;
    rdr::OutStreamV4& os = core.uiPeer.writeMsg("resolveEvent");
    os.writeString8(c.path);
    os.endMsg(true);
    if (!c.toUi.empty()) {
      ASSERT_TRUE(waitForUi(c.toUi.size()));
    } else {
      settle();
    }
    EXPECT_EQ(resolver.resolved, c.resolved);
    // Status updates may arrive between the answers, for instance after a reload. They are not
    // what is tested here and are left out of the comparison.
    std::vector<std::string> got;
    for (const std::string& g : ui.got)
      if (g.rfind("updateCoreStatus", 0) != 0) got.push_back(g);
    EXPECT_EQ(got, c.toUi);
    EXPECT_EQ(core.configChanges > reloads, c.reloaded);
  }
  EXPECT_EQ(core.uiClosedTold, 0);
  core.addModule(&module, false);
  // Removes the events while their owner still exists; owner is a local and core outlives it.
  core.eventDb.removeNode(nullptr, &owner);
}

// The UI's readers take a message however its bytes arrive, act once, and
// survive bodies that are cut short or make no sense.
TEST_F(CoreStatus, UiReadersTakeBytesAtEverySplit) {
  score::StatusDbOwner owner{&core.eventDb, true};
  TestResolver resolver(&owner, "testResolver");
  score::StatusEvent ev;
  ev.name.assign("Ev");
  ev.setRecovery(score::StatusEvent::kRecoverResolver, "testResolver", 0);
  core.eventDb.raiseEvent(&owner, ev);
  // Owned by the manager.
  auto* verifiers = new smisc::FeatureUserPasswdVerifier(&server);
  SModuleCoreStatus status(&core);
  // The guest module works on the password feature's own list of verifiers, so that feature has to
  // exist before it.
  SModuleGuestLogin guest(&core, &verifiers->verifiers());
  core.addModule(&status, true);
  core.addModule(&guest, true);

  struct Case {
    const char* name;
    std::string body;
    // The count is cumulative, since neither list is cleared between splits. Each check therefore
    // compares with the value taken just before the write.
    std::function<int()> acted;  // how often the module acted so far
  };
  const std::vector<Case> cases = {
      {"resolveEvent", std::string("\2Ev"), [&] { return int(resolver.resolved.size()); }},
      {"GuestLoginEnable", std::string("\1"),
       [&] {
         // The guest module answers each request with "GuestLoginUi", so the number of these
         // answers tells how often it acted.
         return int(std::count_if(ui.got.begin(), ui.got.end(), [](const std::string& g) {
           return g.rfind("GuestLoginUi", 0) == 0;
         }));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = wireMessage(c.name, c.body);
    // Runs from 1 to size - 1, so both parts hold at least one byte and the cut falls once at each
    // place within the message's framing, its name and its body.
    for (size_t split = 1; split < bytes.size(); split++) {
      SCOPED_TRACE(split);
      const int before = c.acted();
      uiWrites(bytes.substr(0, split));
      // An incomplete message must have no effect, even when just the last byte is missing.
      EXPECT_EQ(c.acted(), before);
      uiWrites(bytes.substr(split));
      for (int i = 0; i < 400 && c.acted() == before; i++)
        loop.processEvents(5);
      // Exactly one more: a reader that started again from the beginning after a short read could
      // act twice.
      EXPECT_EQ(c.acted(), before + 1);
    }
    EXPECT_EQ(core.uiClosedTold, 0);
  }
  EXPECT_TRUE(guest.userOverride());

  // The same readers straight on bytes, as the fuzz harness drives them.
  struct Feed {
    const char* name;
    std::string body;
    // False when the reader refuses the body. "\5Ev" announces 5 bytes and has 2, and an empty
    // body lacks even the first byte; both are refused. Bytes after the announced text are
    // ignored, and the text need not be valid UTF-8. The explicit length 1 is needed for the zero
    // byte, which would otherwise end the literal.
    bool taken;
  } feeds[] = {
      {"resolveEvent", std::string("\2Ev"), true},
      {"resolveEvent", std::string("\2Ev trailing"), true},
      {"resolveEvent", std::string("\5Ev"), false},
      {"resolveEvent", std::string(""), false},
      {"resolveEvent", std::string("\xff") + std::string(255, '\xff'), true},
      {"resolveEvent", std::string("\3\xc3\x28/"), true},
      {"GuestLoginEnable", std::string("\0", 1), true},
      {"GuestLoginEnable", std::string("\xff"), true},
      {"GuestLoginEnable", std::string(""), false},
  };
  for (const Feed& f : feeds) {
    SCOPED_TRACE(hex(f.body));
    // The cast gives both arms of the conditional a common type; the two module classes are
    // unrelated to each other here.
    io::MsgIpc::Reader& reader =
        std::string(f.name) == "resolveEvent" ? static_cast<io::MsgIpc::Reader&>(status) : guest;
    EXPECT_EQ(smisc::feedUiMessage(reader, f.name, f.body.data(), f.body.size()), f.taken);
  }
  // The last body taken was 0xff, so a value other than 1 also switches on, and the refused empty
  // body after it changed nothing.
  EXPECT_TRUE(guest.isOn());
  // Arbitrary bodies from a fixed seed: nothing but a refused message.
  uint32_t seed = 12345;
  auto next = [&seed] {
    // A linear congruential generator with wrapping 32-bit arithmetic. The same bodies come up in
    // every run, so a failure can be repeated.
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int i = 0; i < 500; i++) {
    std::string body(next() % 300, '\0');
    for (char& b : body)
      b = char(next());
    // With random bytes alone many bodies would stop at the length check. A length that fits
    // brings every third one as far as the lookup. Above 256 bytes the value wraps, 299 - 1 = 298
    // becoming 42, which still fits in the body.
    if (!body.empty() && i % 3 == 0) body[0] = char(body.size() - 1);  // a fitting length
    // The result is ignored: either answer is fine as long as the call returns.
    smisc::feedUiMessage(status, "resolveEvent", body.data(), body.size());
    smisc::feedUiMessage(guest, "GuestLoginEnable", body.data(), body.size());
  }

  // A message whose body stops inside the text closes the channel only.
  const int closes = core.uiClosedTold;
  // This has to stay the last use of the channel, because it is closed afterwards. The length byte
  // says 7 and two bytes follow.
  uiWrites(wireMessage("resolveEvent", std::string("\7Ev")));
  EXPECT_EQ(core.uiClosedTold, closes + 1);
  EXPECT_FALSE(core.uiIpc.isAttached());

  core.addModule(&guest, false);
  core.addModule(&status, false);
  core.eventDb.removeNode(nullptr, &owner);
}

// The descriptions of these parameters, in the five languages.
TEST(CoreStatusTexts, EveryKeyInFiveLanguages) {
  smisc_test::expectTranslated(
      {"smisc_corestatus_connnotify_timmeout", "smisc_corestatus_connnotifyalways",
       "smisc_corestatus_connnotifystyle", "smisc_corestatus_disable_close",
       "smisc_corestatus_disable_options", "smisc_corestatus_disable_trayicon",
       "smisc_corestatus_quitonclose", "smisc_smoduleguestlogin_param_enablemenu"});
  loc::LocaleSetter setter("en_US");
  // Compared word for word, since the text lists the style words that noticeStyle understands.
  EXPECT_STREQ(loc::translate("smisc_corestatus_connnotifystyle"),
               "The style of connection and disconnection notification messages. Specify a "
               "comma-separated list of zero or more of Movable,Closable,Minimizable,NoSystem.");
  // The key is spelled with a double m.
  EXPECT_FALSE(loc::findTranslation("smisc_corestatus_connnotify_timeout"));
}

using GuestLogin = ModuleFixture;

// Guest login is available when the password method is among the allowed ones and guests have at
// least one permission. It is on when the setting says so, unless the user has chosen in the UI,
// whose choice then wins. A choice cannot make it available: the last case asks for it without the
// method and stays off.
TEST_F(GuestLogin, AvailabilityAndTheUsersChoice) {
  struct Case {
    const char* what;
    const char* authentication;
    const char* guestPermissions;
    // Null means that the setting is given through its other name, "EnableGuestLogin", instead.
    const char* guestAccessEnable;
    int uiRequest;  // -1: none, else the byte the UI sends
    bool available, on;
  };
  const std::vector<Case> cases = {
      {"off by default", "ZelAuth", "v", "0", -1, true, false},
      {"on by the setting", "ZelAuth", "v", "1", -1, true, true},
      {"the alias name", "ZelAuth", "v", nullptr, -1, true, true},
      {"no rights for guests", "ZelAuth", "", "1", -1, false, false},
      {"no password method", "None", "v", "1", -1, false, false},
      {"the user switches it on", "ZelAuth", "v", "0", 1, true, true},
      {"the user switches it off", "ZelAuth", "v", "1", 0, true, false},
      {"without the password method whatever the UI asked", "None", "v", "1", 1, false, false},
  };
  // Owned by the manager. The password type makes "ZelAuth" a method.
  auto* verifiers = new smisc::FeatureUserPasswdVerifier(&server);
  auto* zelAuth = new smisc::FeatureSecurityZelAuth(&server, verifiers);
  verifiers->setEnabled(true);
  zelAuth->setEnabled(true);
  // Counting to exactly 1 also catches a verifier that was put on the list twice.
  auto installed = [&] {
    const auto& list = verifiers->verifiers().enabled();
    return std::count(list.begin(), list.end(), &SModuleGuestLogin::guestVerifier()) == 1;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set before the module is built and declared outside the inner block, so the settings hold
    // for the module's whole life, its removal included.
    zeltest::ScopedParam auth("Authentication", c.authentication);
    zeltest::ScopedParam perms("GuestPermissions", c.guestPermissions);
    std::unique_ptr<zeltest::ScopedParam> enable =
        c.guestAccessEnable
            ? std::make_unique<zeltest::ScopedParam>("GuestAccessEnable", c.guestAccessEnable)
            : std::make_unique<zeltest::ScopedParam>("EnableGuestLogin", "1");
    ASSERT_TRUE(auth.ok() && perms.ok() && enable->ok());
    {
      SModuleGuestLogin module(&core, &verifiers->verifiers());
      core.addModule(&module, true);
      // Forgets what adding the module has sent; the next message has to come from the request or
      // the update.
      ui.got.clear();
      if (c.uiRequest >= 0) {
        // The request alone must bring the answer; no status update is asked for in this branch.
        rdr::OutStreamV4& os = core.uiPeer.writeMsg("GuestLoginEnable");
        os.writeU8(uint8_t(c.uiRequest));
        os.endMsg(true);
      } else {
        core.updateStatus();
      }
      ASSERT_TRUE(waitForUi(1));
      // Two bytes, available and on. The second is 00 whenever the first is, so the UI does not
      // show a switched-on login that cannot be used.
      const std::string want = std::string("GuestLoginUi ") + (c.available ? "01" : "00") +
                               (c.available && c.on ? "01" : "00");
      EXPECT_EQ(ui.got.back(), want);
      EXPECT_EQ(installed(), c.available && c.on);
      // The user's choice outlives later changes of the setting.
      if (c.uiRequest >= 0) {
        // Sets the opposite of what the user chose and expects the same two bytes again. This
        // value is nested inside the case's own and ends before it.
        zeltest::ScopedParam flip("GuestAccessEnable", c.uiRequest ? "0" : "1");
        ui.got.clear();
        core.updateStatus();
        ASSERT_TRUE(waitForUi(1));
        EXPECT_EQ(ui.got.back(), want);
      }
      core.addModule(&module, false);
    }
    // Guest access ends with the module.
    EXPECT_FALSE(installed());
  }
  // Switched off in the reverse order, the method before the verifiers it was built on.
  zelAuth->setEnabled(false);
  verifiers->setEnabled(false);
}

}  // namespace
