// The file-operations relay on a real server core over TCP with
// generation-4 viewers, and a stand-in for the file-operations program
// started for real through the desktop user's launcher: which extensions are
// offered when, messages relayed whole in both directions, the bytes that
// arrive while the program starts, a missing or crashing program, switching
// off, the file-transfer permission, notifications, audit records and the
// bounds on what the program may send.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "RelayFixture.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "plat/ConfigParameter.h"

namespace {

using fopstest::Bytes;
using fopstest::echoOf;
using fopstest::Fixture;
using fopstest::fopsMsg;
using fopstest::hex;
using fopstest::Viewer;

// Stands for the share-protocol module's setting, which this test program
// does not link.
plat::BoolParameter shareFiles("ShareFiles", "Allow connected users to transfer files.", true);

// _FopsHelperArgs that makes the stand-in record into the run's folder.
std::string recordArgs(const Fixture& f, const std::string& more = "") {
  return "record=" + f.recordPath() + (more.empty() ? "" : " " + more);
}

TEST(FopsRelay, ExtensionsFollowTheSettingsAndTheDesktop) {
  struct Case {
    const char* name;
    bool legacy, share, userKnown, disableAtLock, locked;
    bool supported, relay;
  };
  const Case cases[] = {
      {"all allowed", false, true, true, false, false, true, true},
      {"legacy forced", true, true, true, false, false, false, false},
      {"sharing off", false, false, true, false, false, true, false},
      {"no desktop user", false, true, false, false, false, true, false},
      {"locked, lock rule off", false, true, true, false, true, true, true},
      {"locked, lock rule on", false, true, true, true, true, true, false},
      {"unlocked, lock rule on", false, true, true, true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zeltest::ScopedParam legacy("UseLegacyFileTransfer", c.legacy ? "1" : "0");
    zeltest::ScopedParam share("ShareFiles", c.share ? "1" : "0");
    zeltest::ScopedParam lock("DisableFileTransferAtLockScreen", c.disableAtLock ? "1" : "0");
    Fixture f;
    if (!c.userKnown) score::setDesktopUid(-1);
    f.startCore();
    // At construction the desktop counts as unlocked.
    EXPECT_FALSE(f.module()->desktopLocked());
    if (c.locked) f.core->desktopStateChanged(true);
    Viewer v(f);
    EXPECT_EQ(v.isOffered("SFopsSupported"), c.supported);
    EXPECT_EQ(v.isOffered("SFops"), c.relay);
    EXPECT_EQ(f.module()->relayEnabled(), c.relay);
  }
}

TEST(FopsRelay, MessagesTravelWholeBothWays) {
  if (fopstest::runElsewhere(ZEL_FOPS_STANDIN)) return;
  Fixture f;
  zeltest::ScopedParam args("_FopsHelperArgs", recordArgs(f).c_str());
  f.startCore();
  Viewer v(f);
  ASSERT_TRUE(v.isOffered("SFops"));

  // One message in one frame, then one cut into frames of 7 bytes sent one
  // by one with the loop running between them.
  const std::string first = fopsMsg("hello", "abc");
  v.send(first);
  EXPECT_EQ(v.next(), echoOf(first));
  const std::string second = fopsMsg("pieces", std::string(100, 'p'));
  const std::string framed = Bytes::framed(v.sfopsMsg(second), 7);
  for (size_t i = 0; i < framed.size(); i += 9) {
    v.c.write(framed.substr(i, 9));
    f.runFor(5);
  }
  EXPECT_EQ(v.next(), echoOf(second));
  // The program sends one in two frames with a pause between: one CFops.
  const std::string split = fopsMsg("split");
  v.send(split);
  const std::string reply = v.next();
  EXPECT_EQ(reply.size(), 3006u);
  EXPECT_EQ(reply.substr(0, 6), std::string("\x05split", 6));
  // A large message of the program passes in one piece.
  v.send(fopsMsg("big", Bytes().u32(1 << 20).s));
  EXPECT_EQ(v.next(), std::string(1 << 20, 'x'));

  const std::vector<std::string> got = f.record();
  std::vector<std::string> fops;
  for (const std::string& l : got)
    if (l.rfind("fops ", 0) == 0) fops.push_back(l.substr(5));
  ASSERT_EQ(fops.size(), 4u);
  EXPECT_EQ(fops[0], hex(first));
  EXPECT_EQ(fops[1], hex(second));
  EXPECT_EQ(f.recordCount("start"), 1u);
}

TEST(FopsRelay, LargeMessagesInQuickSuccessionArriveWhole) {
  if (fopstest::runElsewhere(ZEL_FOPS_STANDIN)) return;
  Fixture f;
  zeltest::ScopedParam args("_FopsHelperArgs", recordArgs(f).c_str());
  f.startCore();
  Viewer v(f);
  const int kMessages = 40;
  std::vector<std::string> expected, messages;
  std::string all;
  for (int i = 0; i < kMessages; i++) {
    std::string payload((1 << 20) + size_t(i) * 977, '\0');
    uint32_t seed = uint32_t(i) + 1;
    for (char& c : payload) {
      seed = seed * 1664525u + 1013904223u;
      c = char(seed >> 24);
    }
    const std::string msg = fopsMsg("sum", payload);
    uint32_t h = 2166136261u;
    for (unsigned char c : msg)
      h = (h ^ c) * 16777619u;
    expected.push_back(fopsMsg("sum", Bytes().u32(uint32_t(msg.size())).u32(h).s));
    all += Bytes::framed(v.sfopsMsg(msg));
    messages.push_back(msg);
  }
  // All at once, in writes that cut frames and headers anywhere.
  for (size_t i = 0; i < all.size(); i += 40000)
    v.c.write(all.substr(i, 40000));
  for (int i = 0; i < kMessages; i++)
    EXPECT_EQ(v.next(), expected[size_t(i)]) << "message " << i;
  // And one at a time, each answered before the next, two in flight.
  v.send(messages[0]);
  for (int i = 0; i < kMessages; i++) {
    if (i + 1 < kMessages) v.send(messages[size_t(i) + 1]);
    EXPECT_EQ(v.next(), expected[size_t(i)]) << "message " << i;
  }
  EXPECT_EQ(f.recordCount("start"), 1u);
}

// Holds each launch until the test lets it go, then starts the program
// for real.
class HeldLauncher : public score::UserHelper {
 public:
  void launch(score::UserHelperCallback* requester,
              const os::LaunchProcess::Params& params) override {
    requester_ = requester;
    params_ = params;
    held++;
  }
  void release() {
    real.launch(requester_, params_);
    requester_ = nullptr;
  }
  score::UserHelperUnix real;
  score::UserHelperCallback* requester_ = nullptr;
  os::LaunchProcess::Params params_;
  int held = 0;
};

TEST(FopsRelay, MessagesWhileTheProgramStartsReachItInOrder) {
  if (fopstest::runElsewhere(ZEL_FOPS_STANDIN)) return;
  Fixture f;
  zeltest::ScopedParam args("_FopsHelperArgs", recordArgs(f).c_str());
  HeldLauncher held;
  f.launcher = &held;
  f.startCore();
  Viewer v(f);
  const std::string one = fopsMsg("one", "1");
  const std::string two = fopsMsg("two", std::string(5000, '2'));
  v.send(one);
  // The second arrives in frames while the first waits.
  v.c.write(Bytes::framed(v.sfopsMsg(two), 1000));
  fops::SFopsExtViaHelper& relay = f.module()->relay();
  ASSERT_TRUE(f.runUntil([&] {
    const std::vector<svr::SConn*> conns = f.core->getServer()->getAuthenticatedConns();
    fops::SFopsConnProcess* p = conns.empty() ? nullptr : relay.process(conns[0]);
    return p && p->earlyBytes() == one.size() + two.size();
  }));
  EXPECT_EQ(held.held, 1);
  held.release();
  // The program reads one fops message per channel message: each held
  // message goes as its own, in order.
  EXPECT_EQ(v.next(), echoOf(one));
  EXPECT_EQ(v.next(), echoOf(two));
  ASSERT_TRUE(f.waitRecord("fops ", 2));
  std::vector<std::string> fops;
  for (const std::string& l : f.record())
    if (l.rfind("fops ", 0) == 0) fops.push_back(l.substr(5));
  EXPECT_EQ(fops, (std::vector<std::string>{hex(one), hex(two)}));
}

TEST(FopsRelay, WhatWaitsForTheProgramIsBounded) {
  if (fopstest::runElsewhere(ZEL_FOPS_STANDIN)) return;
  plattest::LogCapture log({"SFopsConnProcess"}, 0);
  Fixture f;
  zeltest::ScopedParam args("_FopsHelperArgs", recordArgs(f).c_str());
  HeldLauncher held;
  f.launcher = &held;
  f.startCore();
  Viewer v(f);
  const std::string small = fopsMsg("small");
  const std::string huge = fopsMsg("huge", std::string(fops::SFopsConnProcess::kMaxEarlyBytes, 'h'));
  const std::string last = fopsMsg("last");
  v.send(small);
  v.send(huge);
  v.send(last);
  fops::SFopsExtViaHelper& relay = f.module()->relay();
  ASSERT_TRUE(f.runUntil([&] {
    const std::vector<svr::SConn*> conns = f.core->getServer()->getAuthenticatedConns();
    fops::SFopsConnProcess* p = conns.empty() ? nullptr : relay.process(conns[0]);
    return p && p->earlyBytes() == small.size() + last.size();
  }));
  EXPECT_TRUE(log.contains("Viewer message dropped"));
  held.release();
  EXPECT_EQ(v.next(), echoOf(small));
  EXPECT_EQ(v.next(), echoOf(last));
}

TEST(FopsRelay, AMissingProgramFailsAndTheNextMessageTriesAgain) {
  if (fopstest::runElsewhere("")) return;
  plattest::LogCapture log({"SFopsConnProcess"}, 30);
  Fixture f;
  zeltest::ScopedParam args("_FopsHelperArgs", recordArgs(f).c_str());
  f.startCore();
  Viewer v(f);
  v.send(fopsMsg("first"));
  EXPECT_EQ(v.next(), fopsMsg("FopsFailed"));
  EXPECT_TRUE(log.contains("SFopsConnProcess: Launch failed: [System-2] "));
  EXPECT_TRUE(log.contains("zelfopshelper does not exist or is not executable"));
  // Once the program is there the next message starts it.
  ASSERT_TRUE(fopstest::linkOrCopy(ZEL_FOPS_STANDIN, fopstest::runDir() + "/zelfopshelper"));
  const std::string again = fopsMsg("again");
  v.send(again);
  EXPECT_EQ(v.next(), echoOf(again));
  EXPECT_EQ(f.recordCount("start"), 1u);
}

TEST(FopsRelay, AProgramThatGoesAwayIsReportedAndStartedAgain) {
  if (fopstest::runElsewhere(ZEL_FOPS_STANDIN)) return;
  plattest::LogCapture log({"SFopsConnProcess"}, 30);
  Fixture f;
  zeltest::ScopedParam args("_FopsHelperArgs", recordArgs(f).c_str());
  f.startCore();
  Viewer v(f);
  const std::string hello = fopsMsg("hello");
  v.send(hello);
  EXPECT_EQ(v.next(), echoOf(hello));
  v.send(fopsMsg("crash"));
  EXPECT_EQ(v.next(), fopsMsg("FopsFailed"));
  EXPECT_TRUE(log.has("SFopsConnProcess: File transfer process gone"));
  // The connection stays; the next message starts another program.
  v.send(hello);
  EXPECT_EQ(v.next(), echoOf(hello));
  EXPECT_EQ(f.recordCount("start"), 2u);
  EXPECT_EQ(f.core->getServer()->getAuthenticatedConns().size(), 1u);
}

TEST(FopsRelay, AProgramThatDiesUnderALargeMessageFailsOnlyTheRelay) {
  if (fopstest::runElsewhere(ZEL_FOPS_STANDIN)) return;
  Fixture f;
  zeltest::ScopedParam args("_FopsHelperArgs", recordArgs(f).c_str());
  f.startCore();
  Viewer v(f);
  const std::string hello = fopsMsg("hello");
  v.send(hello);
  EXPECT_EQ(v.next(), echoOf(hello));
  // The program is gone while the relay still writes the large message to
  // its channel.
  v.c.write(Bytes::framed(v.sfopsMsg(fopsMsg("crash"))) +
            Bytes::framed(v.sfopsMsg(fopsMsg("large", std::string(32 << 20, 'l')))));
  EXPECT_EQ(v.next(), fopsMsg("FopsFailed"));
  v.send(hello);
  EXPECT_EQ(v.next(), echoOf(hello));
  EXPECT_EQ(f.recordCount("start"), 2u);
}

TEST(FopsRelay, TheRestOfAMessageWhoseProgramWentAwayIsDropped) {
  if (fopstest::runElsewhere(ZEL_FOPS_STANDIN)) return;
  Fixture f;
  zeltest::ScopedParam args("_FopsHelperArgs", recordArgs(f).c_str());
  f.startCore();
  Viewer v(f);
  const std::string die = fopsMsg("dieSoon");
  v.send(die);
  EXPECT_EQ(v.next(), echoOf(die));
  // The first half reaches the program, which then exits.
  const std::string cut = fopsMsg("cut", std::string(200, 'c') + "TAIL");
  const std::string framed = Bytes::framed(v.sfopsMsg(cut), 100);
  const size_t firstFrame = 102;
  v.c.write(framed.substr(0, firstFrame));
  EXPECT_EQ(v.next(), fopsMsg("FopsFailed"));
  v.c.write(framed.substr(firstFrame));
  const std::string after = fopsMsg("after");
  v.send(after);
  EXPECT_EQ(v.next(), echoOf(after));
  // The new program saw only the whole message that followed.
  ASSERT_EQ(f.recordCount("start"), 2u);
  bool secondProgram = false;
  std::vector<std::string> seen;
  for (const std::string& l : f.record()) {
    if (l.rfind("start", 0) == 0 && secondProgram == false && !seen.empty()) secondProgram = true;
    if (l.rfind("fops ", 0) == 0) seen.push_back((secondProgram ? "2 " : "1 ") + l.substr(5));
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "2 " + hex(after));
  for (const std::string& s : seen)
    EXPECT_EQ(s.find(hex("TAIL")), std::string::npos) << s;
}

TEST(FopsRelay, SwitchingOffTellsTheViewersAndEndsThePrograms) {
  struct Case {
    const char* name;
    const char* param;
    const char* off;
    bool lock;  // also lock the desktop
  };
  const Case cases[] = {
      {"legacy forced", "UseLegacyFileTransfer", "1", false},
      {"locked with the lock rule", "DisableFileTransferAtLockScreen", "1", true},
  };
  if (fopstest::runElsewhere(ZEL_FOPS_STANDIN)) return;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.recordName = "record-" + std::to_string(&c - cases);
    zeltest::ScopedParam args("_FopsHelperArgs", recordArgs(f).c_str());
    f.startCore();
    Viewer v(f);
    const std::string hello = fopsMsg("hello");
    v.send(hello);
    EXPECT_EQ(v.next(), echoOf(hello));
    {
      zeltest::ScopedParam off(c.param, c.off);
      if (c.lock) f.core->desktopStateChanged(true);
      EXPECT_EQ(v.next(), fopsMsg("ClientClose"));
      EXPECT_TRUE(v.waitOffered("SFops", false));
      EXPECT_TRUE(f.waitRecord("end", 1));
      EXPECT_EQ(f.module()->relay().processes(), 0u);
      if (c.lock) f.core->desktopStateChanged(false);
    }
    // Back on: offered again and a new program serves the next message.
    if (!c.lock) f.module()->configChanged(f.core.get());
    EXPECT_TRUE(v.waitOffered("SFops", true));
    v.send(hello);
    EXPECT_EQ(v.next(), echoOf(hello));
    EXPECT_EQ(f.recordCount("start"), 2u);
  }
}

TEST(FopsRelay, ANewDesktopUserGetsNewPrograms) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "root, to start programs for another user";
  if (fopstest::runElsewhere(ZEL_FOPS_STANDIN)) return;
  Fixture f;
  zeltest::ScopedParam args("_FopsHelperArgs", recordArgs(f).c_str());
  // The stand-in must reach its record as the other user too.
  fopstest::writeText(f.recordPath(), "");
  chmod(f.recordPath().c_str(), 0666);
  f.startCore();
  Viewer v(f);
  const std::string hello = fopsMsg("hello");
  v.send(hello);
  EXPECT_EQ(v.next(), echoOf(hello));
  // The same user again changes nothing.
  f.core->desktopUserChanged();
  score::setDesktopUid(65534);
  f.core->desktopUserChanged();
  EXPECT_EQ(v.next(), fopsMsg("ClientClose"));
  EXPECT_TRUE(f.waitRecord("end", 1));
  v.send(hello);
  EXPECT_EQ(v.next(), echoOf(hello));
  const std::vector<std::string> got = f.record();
  std::vector<std::string> starts;
  for (const std::string& l : got)
    if (l.rfind("start", 0) == 0) starts.push_back(l);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_NE(starts[0].find(" uid=0 "), std::string::npos) << starts[0];
  EXPECT_NE(starts[1].find(" uid=65534 "), std::string::npos) << starts[1];
}

TEST(FopsRelay, WithoutTheFileTransferLetterNothingIsRelayed) {
  if (fopstest::runElsewhere(ZEL_FOPS_STANDIN)) return;
  Fixture f;
  zeltest::ScopedParam args("_FopsHelperArgs", recordArgs(f).c_str());
  f.startCore();
  f.sessions.next = {"kps", "t"};
  Viewer without(f);
  Viewer with(f);
  without.send(fopsMsg("refused"));
  const std::string hello = fopsMsg("hello");
  with.send(hello);
  EXPECT_EQ(with.next(), echoOf(hello));
  f.runFor(100);
  EXPECT_EQ(f.module()->relay().processes(), 1u);
  EXPECT_EQ(f.recordCount("start"), 1u);
  EXPECT_EQ(f.recordCount("fops " + hex(fopsMsg("refused"))), 0u);
}

TEST(FopsRelay, EveryViewerHasItsOwnProgramWhichEndsWithTheConnection) {
  if (fopstest::runElsewhere(ZEL_FOPS_STANDIN)) return;
  Fixture f;
  zeltest::ScopedParam args("_FopsHelperArgs", recordArgs(f).c_str());
  f.startCore();
  Viewer a(f), b(f);
  a.send(fopsMsg("a"));
  b.send(fopsMsg("b"));
  EXPECT_EQ(a.next(), echoOf(fopsMsg("a")));
  EXPECT_EQ(b.next(), echoOf(fopsMsg("b")));
  EXPECT_EQ(f.recordCount("start"), 2u);
  EXPECT_EQ(f.module()->relay().processes(), 2u);
  a.leave();
  ASSERT_TRUE(f.waitRecord("end", 1));
  EXPECT_TRUE(f.runUntil([&] { return f.module()->relay().processes() == 1u; }));
  b.send(fopsMsg("b2"));
  EXPECT_EQ(b.next(), echoOf(fopsMsg("b2")));
}

TEST(FopsRelay, HelperArgumentsFollowTheChannelArgument) {
  struct Case {
    const char* name;
    const char* extra;
    const char* expected;  // the stand-in's arguments after the record
  };
  const Case cases[] = {
      {"none", "", ""},
      {"words", "-a b", " [-a] [b]"},
      {"quoted", "\"c d\" e\\\"f", " [c d] [e\"f]"},
  };
  if (fopstest::runElsewhere(ZEL_FOPS_STANDIN)) return;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.recordName = "record-" + std::to_string(&c - cases);
    zeltest::ScopedParam args("_FopsHelperArgs", recordArgs(f, c.extra).c_str());
    f.startCore();
    Viewer v(f);
    v.send(fopsMsg("x"));
    EXPECT_EQ(v.next(), echoOf(fopsMsg("x")));
    const std::vector<std::string> got = f.record();
    ASSERT_FALSE(got.empty());
    const std::string want = "args [record=" + f.recordPath() + "]" + c.expected + " cwd=";
    EXPECT_NE(got[0].find(want), std::string::npos) << got[0];
  }
}

TEST(FopsRelay, NotificationsReachTheUiProgramWithTheUserName) {
  if (fopstest::runElsewhere(ZEL_FOPS_STANDIN)) return;
  Fixture f;
  zeltest::ScopedParam args("_FopsHelperArgs", recordArgs(f).c_str());
  f.startCore();
  f.sessions.userName = "anna";
  Viewer v(f);
  for (unsigned flag : {1u, 0u}) {
    v.send(fopsMsg("notify", std::string(1, char(flag))));
    ASSERT_TRUE(f.runUntil([&] {
      size_t n = 0;
      for (const auto& g : f.ui.got)
        if (g.first == "fopsNotification") n++;
      return n >= (flag ? 1u : 2u);
    }));
  }
  std::vector<std::string> bodies;
  for (const auto& g : f.ui.got)
    if (g.first == "fopsNotification") bodies.push_back(g.second);
  EXPECT_EQ(bodies, (std::vector<std::string>{Bytes().u8(1).str32("anna").s,
                                               Bytes().u8(0).str32("anna").s}));
}

std::string completion(uint32_t first, uint32_t second, bool toDevice, const std::string& name,
                       uint64_t size) {
  return Bytes()
      .u32(first)
      .u32(second)
      .u8(toDevice ? 1 : 0)
      .str32(name)
      .u32(uint32_t(size >> 32))
      .u32(uint32_t(size))
      .s;
}

TEST(FopsRelay, CompletionsAreAuditedByTheFolderRule) {
  const size_t kMaxName = fops::SFopsConnProcess::kMaxFileName;
  struct Case {
    const char* name;
    bool allFiles;
    uint32_t first, second;
    bool toDevice;
    size_t nameLength;
    bool audited;
  };
  const Case cases[] = {
      {"file of a folder, all files", true, 3, 4, true, 10, true},
      {"file of a folder, not all", false, 3, 4, true, 10, false},
      {"second id 0, not all", false, 3, 0, false, 10, true},
      {"first id 0, not all", false, 0, 9, true, 10, true},
      {"longest name", true, 1, 1, true, 10240, true},
      {"name too long", true, 1, 1, true, 10241, false},
  };
  if (fopstest::runElsewhere(ZEL_FOPS_STANDIN)) return;
  plattest::LogCapture log({"SModuleFops", "SFopsConnProcess"}, 10);
  Fixture f;
  zeltest::ScopedParam args("_FopsHelperArgs", recordArgs(f).c_str());
  f.startCore();
  Viewer v(f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zeltest::ScopedParam all("FtAuditAllFiles", c.allFiles ? "1" : "0");
    log.clear();
    const std::string name = "/home/u/" + std::string(c.nameLength - 8, 'n');
    v.send(fopsMsg("complete", completion(c.first, c.second, c.toDevice, name, 5000000000ull)));
    // An echo after it shows the completion was read.
    v.send(fopsMsg("ping"));
    EXPECT_EQ(v.next(), echoOf(fopsMsg("ping")));
    const std::string line = std::string("SModuleFops: File transfer ") +
                             (c.toDevice ? "to" : "from") + " device: name=" + name +
                             " size=5000000000";
    // Log lines are cut at 4095 bytes: the longest name shows its start.
    EXPECT_EQ(log.hasTextStarting("File transfer "), c.audited);
    if (c.audited && c.nameLength < 1000) {
      EXPECT_TRUE(log.has(line)) << log.all();
    }
    if (c.nameLength > kMaxName) {
      EXPECT_TRUE(log.contains("Transfer completion not audited"));
    }
  }
  // The program and the connection lived through the refused name.
  EXPECT_EQ(f.recordCount("start"), 1u);
}

TEST(FopsRelay, AProgramMessageOverTheBoundEndsTheProgramNotTheViewer) {
  if (fopstest::runElsewhere(ZEL_FOPS_STANDIN)) return;
  Fixture f;
  zeltest::ScopedParam args("_FopsHelperArgs", recordArgs(f).c_str());
  f.startCore();
  Viewer v(f);
  const uint32_t over = uint32_t(fops::SFopsProxy::kMaxProgramMsg) + 1;
  v.send(fopsMsg("big", Bytes().u32(over).s));
  EXPECT_EQ(v.next(), fopsMsg("FopsFailed"));
  const std::string hello = fopsMsg("hello");
  v.send(hello);
  EXPECT_EQ(v.next(), echoOf(hello));
  EXPECT_EQ(f.recordCount("start"), 2u);
}

TEST(FopsFeature, EveryCoreHasItsOwnModuleAndDisablingSaysClientClose) {
  if (fopstest::runElsewhere(ZEL_FOPS_STANDIN)) return;
  Fixture f;
  zeltest::ScopedParam args("_FopsHelperArgs", recordArgs(f).c_str());
  f.startCore();
  svrtest::StillDesktop otherDesktop{32, 32};
  auto other = std::make_unique<score::ZelServerCore>(&otherDesktop, nullptr, 1, 0, true);
  other->startFeatures();
  fops::SModuleFops* first = f.module();
  auto* second = dynamic_cast<fops::SModuleFops*>(f.feature->findModule(other.get()));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  Viewer v(f);
  const std::string hello = fopsMsg("hello");
  v.send(hello);
  EXPECT_EQ(v.next(), echoOf(hello));
  f.feature->setEnabled(false);
  EXPECT_EQ(v.next(), fopsMsg("ClientClose"));
  EXPECT_EQ(f.feature->findModule(f.core.get()), nullptr);
  EXPECT_TRUE(f.waitRecord("end", 1));
  f.manager.coreStarted(other.get(), false);
  other.reset();
}

}  // namespace
