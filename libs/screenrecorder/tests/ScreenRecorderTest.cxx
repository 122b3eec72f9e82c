// Session recording control through a real server core: viewers over TCP
// that speak "ScreenRecord", the UI channel's far end, the audit sink and
// the input that reaches the desktop.

#include <gtest/gtest.h>

#include "FakeClock.h"
#include "LogCapture.h"
#include "ScopedParam.h"
#include "SessionExtFixture.h"
#include "score/ConnRateLimit.h"
#include "screenrecorder/SModuleScreenRecorder.h"

namespace {

using namespace sessionext;
using zeltest::ScopedParam;

struct RecFixture : CoreFixture {
  RecFixture() { module = addModule(new screenrecorder::SModuleScreenRecorder(core.get())); }
  // A viewer that announced the extension, with its permission state read.
  std::unique_ptr<ExtViewer> viewer(const std::string& user, const std::string& perms) {
    auto v = connect(user, perms);
    v->enable("ScreenRecord");
    v->sync();
    return v;
  }
  // The extension messages a viewer received, as bytes, taken.
  static std::vector<std::string> got(ExtViewer& v) {
    v.sync();
    return v.take("ScreenRecord");
  }
  // "recordQuery" bodies: the id, then the text.
  std::vector<std::pair<unsigned, std::string>> questions() const {
    std::vector<std::pair<unsigned, std::string>> out;
    for (const std::string& b : ui.bodies("recordQuery")) {
      MsgFields f(b);
      const unsigned id = f.u16();
      out.push_back({id, f.atEnd() ? std::string("-") : f.bytes(f.u32())});
    }
    return out;
  }
  // "recordNotification" bodies as "text|ms".
  std::vector<std::string> notes() const {
    std::vector<std::string> out;
    for (const std::string& b : ui.bodies("recordNotification")) {
      MsgFields f(b);
      std::string t = f.bytes(f.u8());
      out.push_back(t + "|" + std::to_string(f.u32()));
    }
    return out;
  }
  // Waits until the module took the answer (or a while, with nothing
  // open).
  void answer(bool allowed, bool flag) {
    const size_t open = module->openQuestions();
    uiSend("recordQueryResult", Bytes().u8(allowed).u8(flag).s);
    if (open)
      EXPECT_TRUE(runUntil([&] { return module->openQuestions() < open; }));
    else
      runFor(50);
  }
  // Key, pointer and clipboard input of v; true when key and pointer
  // reached the desktop (the clipboard always must).
  bool inputPasses(ExtViewer& v, const std::string& tag) {
    desktop.input.clear();
    v.c.keyEvent(true, 'a');
    v.c.keyEvent(false, 'a');
    // ISO_Left_Tab: Shift+Tab on the desktop, the Shift held back with the
    // Tab.
    v.c.keyEvent(true, 0xfe20);
    v.c.keyEvent(false, 0xfe20);
    v.c.pointerEvent(0, 3, 4);
    v.c.cutText(tag);
    v.sync();
    auto has = [&](const std::string& line) {
      return std::find(desktop.input.begin(), desktop.input.end(), line) != desktop.input.end();
    };
    EXPECT_TRUE(has("cut " + tag));
    const bool keys = has("key 97 down");
    EXPECT_EQ(has("key 65289 down"), keys) << tag;  // Tab
    EXPECT_EQ(has("key 65505 down"), keys) << tag;  // Shift_L
    EXPECT_EQ(has("key 65505 up"), keys) << tag;
    return keys && has("pointer 3,4 0");
  }
  screenrecorder::SModuleScreenRecorder* module;
};

const std::string kMay = Bytes().u8(0).u8(1).u8(0).s;
const std::string kMustAsk = Bytes().u8(0).u8(0).u8(1).s;
const std::string kNot = Bytes().u8(0).u8(0).u8(0).s;

std::string result(bool allowed, bool flag) {
  return Bytes().u8(1).u8(allowed).u8(1).u8(flag).s;
}

TEST(ScreenRecorder, ViewersAreToldWhetherTheyMayRecordOrMustAsk) {
  struct Case {
    const char* what;
    const char* enable;
    const char* query;
    const char* perms;
    std::vector<std::string> sent;
  } const cases[] = {
      {"permitted", "1", "0", "dw", {kMay}}, {"permitted, asking", "1", "1", "dw", {kMustAsk}},
      {"without w", "1", "0", "d", {kNot}},  {"without w, asking", "1", "1", "d", {kNot}},
      {"recording off", "0", "0", "dw", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedParam enable("SessionRecordEnable", c.enable);
    ScopedParam query("RecordQuery", c.query);
    RecFixture x;
    auto v = x.viewer("u", c.perms);
    EXPECT_EQ(RecFixture::got(*v), c.sent);
  }
}

// RecordQuery changed at run time re-sends the state; the alias turns
// recording off and withdraws the extension.
TEST(ScreenRecorder, ParameterChangesReachTheViewers) {
  RecFixture x;
  auto v = x.viewer("u", "dw");
  EXPECT_EQ(RecFixture::got(*v), std::vector<std::string>{kMay});
  {
    ScopedParam ask("RecordQuery", "1");
    EXPECT_EQ(RecFixture::got(*v), std::vector<std::string>{kMustAsk});
  }
  {
    // The alias sets the parameter's own setting, which this then drops.
    ScopedParam target("SessionRecordEnable", "1");
    ScopedParam off("EnableScreenRecording", "0");
    EXPECT_EQ(RecFixture::got(*v), std::vector<std::string>{});
    EXPECT_EQ(v->offered.back(), std::make_pair(std::string("ScreenRecord"), false));
    v->ext("ScreenRecord", Bytes().u8(1).u8(1).s);
    v->sync();
    EXPECT_TRUE(x.module->recordingConns().empty());
  }
}

// A connection's permissions changing re-sends its state.
TEST(ScreenRecorder, PermissionChangesReachTheViewer) {
  RecFixture x;
  auto v = x.viewer("u", "dw");
  EXPECT_EQ(RecFixture::got(*v), std::vector<std::string>{kMay});
  svr::SConn* conn = x.core->getServer()->getAuthenticatedConns().at(0);
  auto* session = dynamic_cast<kxauth::SSessionWithPerms*>(conn->getSession());
  ASSERT_NE(session, nullptr);
  session->setPermissions(kxauth::Permissions("v"));
  EXPECT_EQ(RecFixture::got(*v), std::vector<std::string>{kNot});
  session->setPermissions(kxauth::Permissions("vw"));
  EXPECT_EQ(RecFixture::got(*v), std::vector<std::string>{kMay});
}

// One question at a time; every viewer's keys and pointer held back from
// the first question to the last answer, the clipboard passing.
TEST(ScreenRecorder, QuestionsAreAskedOneAtATimeAndHoldBackInput) {
  ScopedParam ask("RecordQuery", "1");
  RecFixture x;
  auto a = x.viewer("anna", "dwkp");
  auto b = x.viewer("ben", "dwkp");
  auto c = x.viewer("cleo", "dkp");
  RecFixture::got(*a);
  RecFixture::got(*b);
  RecFixture::got(*c);
  EXPECT_TRUE(x.inputPasses(*c, "before"));
  a->ext("ScreenRecord", Bytes().u8(2).u16(11).s);
  a->sync();
  b->ext("ScreenRecord", Bytes().u8(2).u16(22).s);
  b->sync();
  ASSERT_TRUE(x.uiWaitFor("recordQuery", 1));
  x.runFor(30);
  auto q = x.questions();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].first, 11u);
  EXPECT_EQ(q[0].second, "<b>User \"anna\" would like to record this session.</b>");
  for (auto* v : {a.get(), b.get(), c.get()})
    EXPECT_FALSE(x.inputPasses(*v, "held"));
  x.answer(true, true);
  ASSERT_TRUE(x.uiWaitFor("recordQuery", 2));
  EXPECT_EQ(x.questions()[1].first, 22u);
  EXPECT_EQ(RecFixture::got(*a), std::vector<std::string>{result(true, true)});
  EXPECT_FALSE(x.inputPasses(*c, "still held"));
  x.answer(false, false);
  EXPECT_EQ(RecFixture::got(*b), std::vector<std::string>{result(false, false)});
  for (auto* v : {a.get(), b.get(), c.get()})
    EXPECT_TRUE(x.inputPasses(*v, "free"));
  EXPECT_EQ(x.module->openQuestions(), 0u);
}

// Only viewers that must ask may ask, once at a time; the others are
// answered at once and hold nothing back. An answer to no question
// changes nothing.
TEST(ScreenRecorder, OnlyViewersThatMustAskMayAskAndOnlyOnce) {
  ScopedParam ask("RecordQuery", "1");
  RecFixture x;
  auto a = x.viewer("anna", "dwkp");
  auto denied = x.viewer("dan", "dkp");
  RecFixture::got(*a);
  RecFixture::got(*denied);
  denied->ext("ScreenRecord", Bytes().u8(2).u16(5).s);
  EXPECT_EQ(RecFixture::got(*denied), std::vector<std::string>{result(false, false)});
  EXPECT_TRUE(x.inputPasses(*denied, "not frozen"));
  a->ext("ScreenRecord", Bytes().u8(2).u16(6).s);
  a->ext("ScreenRecord", Bytes().u8(2).u16(7).s);
  EXPECT_EQ(RecFixture::got(*a), std::vector<std::string>{result(false, false)});
  EXPECT_EQ(x.module->openQuestions(), 1u);
  x.answer(true, false);
  EXPECT_EQ(RecFixture::got(*a), std::vector<std::string>{result(true, false)});
  // No question open: nothing is answered, nothing moves.
  x.answer(true, true);
  x.runFor(30);
  EXPECT_EQ(RecFixture::got(*a), std::vector<std::string>{});
  EXPECT_EQ(x.module->openQuestions(), 0u);
  {
    ScopedParam noAsk("RecordQuery", "0");
    RecFixture::got(*a);
    a->ext("ScreenRecord", Bytes().u8(2).u16(8).s);
    EXPECT_EQ(RecFixture::got(*a), std::vector<std::string>{result(false, false)});
  }
  EXPECT_EQ(x.ui.count("recordQuery"), 1u);
}

// The asker leaving withdraws its question at the UI; the next answer goes
// to nobody and the next question follows. The UI going away answers the
// rest with 0.
TEST(ScreenRecorder, LeavingAndTheUiGoingAwayEndQuestions) {
  ScopedParam ask("RecordQuery", "1");
  RecFixture x;
  auto a = x.viewer("anna", "dwkp");
  auto b = x.viewer("ben", "dwkp");
  auto c = x.viewer("cleo", "dwkp");
  RecFixture::got(*a);
  RecFixture::got(*c);
  a->ext("ScreenRecord", Bytes().u8(2).u16(1).s);
  a->sync();
  b->ext("ScreenRecord", Bytes().u8(2).u16(2).s);
  b->sync();
  c->ext("ScreenRecord", Bytes().u8(2).u16(3).s);
  c->sync();
  RecFixture::got(*b);
  x.leave(a);
  ASSERT_TRUE(x.uiWaitFor("recordQuery", 2));
  EXPECT_EQ(x.questions()[1], std::make_pair(0u, std::string("-")));
  x.answer(true, false);
  ASSERT_TRUE(x.uiWaitFor("recordQuery", 3));
  EXPECT_EQ(x.questions()[2].first, 2u);
  EXPECT_EQ(RecFixture::got(*b), std::vector<std::string>{});
  x.core->uiConnected(false);
  EXPECT_EQ(RecFixture::got(*b), std::vector<std::string>{result(false, false)});
  EXPECT_EQ(RecFixture::got(*c), std::vector<std::string>{result(false, false)});
  EXPECT_EQ(x.module->openQuestions(), 0u);
  EXPECT_TRUE(x.inputPasses(*c, "free"));
}

TEST(ScreenRecorder, RecordingsAreNotifiedLoggedAndStopped) {
  struct Case {
    const char* what;
    const char* always;
    const char* duration;
    std::vector<std::string> notes;
  } const cases[] = {
      {"for the duration",
       "0",
       "7",
       {"User \"a<b\" has started recording this session.|7000",
        "User \"bo\" has started recording this session.|7000",
        "User \"a<b\" has stopped recording this session.|7000",
        "User \"bo\" has stopped recording this session.|7000"}},
      {"always",
       "1",
       "7",
       {"This session is being recorded.|4294967295", "This session is being recorded.|4294967295",
        "|0"}},
      {"none", "0", "0", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedParam always("RecordNotifyAlways", c.always);
    ScopedParam duration("RecordNotifyDuration", c.duration);
    RecFixture x;
    auto a = x.viewer("a<b", "dw");
    auto b = x.viewer("bo", "dw");
    RecFixture::got(*a);
    RecFixture::got(*b);
    a->ext("ScreenRecord", Bytes().u8(1).u8(0).s);  // stopped without starting
    a->ext("ScreenRecord", Bytes().u8(1).u8(1).s);
    a->sync();
    b->ext("ScreenRecord", Bytes().u8(1).u8(1).s);
    b->sync();
    x.uiSend("recordStop", "");
    x.runFor(50);
    EXPECT_EQ(RecFixture::got(*a), std::vector<std::string>{Bytes().u8(2).s});
    EXPECT_EQ(RecFixture::got(*b), std::vector<std::string>{Bytes().u8(2).s});
    a->ext("ScreenRecord", Bytes().u8(1).u8(0).s);
    a->sync();
    b->ext("ScreenRecord", Bytes().u8(1).u8(0).s);
    b->sync();
    x.runFor(30);
    EXPECT_EQ(x.notes(), c.notes);
    EXPECT_EQ(x.audit.events, (std::vector<std::string>{
                                  "session_recording_started@a<b", "session_recording_started@bo",
                                  "session_recording_ended@a<b", "session_recording_ended@bo"}));
  }
}

// A viewer toggling its recording 20,000 times writes a bounded log, posts
// a bounded number of audit events and notifications, and the count of
// what it held back goes out once; the state it ends in is announced at
// the end of the period, and its stop when it leaves, so the desktop user
// always learns of a recording.
TEST(ScreenRecorder, AToggleFloodIsBoundedAndItsLastStateStillAnnounced) {
  ScopedParam duration("RecordNotifyDuration", "7");
  RecFixture x;
  auto a = x.viewer("flood", "dw");
  RecFixture::got(*a);
  plattest::LogCapture log({"SModuleScreenRecorder"}, 100);
  zeltest::ScopedFakeClock clock;  // no refill while it floods
  constexpr int kToggles = 20001;  // ends recording
  for (int i = 0; i < kToggles; i++)
    a->ext("ScreenRecord", Bytes().u8(1).u8(i % 2 == 0 ? 1 : 0).s);
  // A key behind the flood: once it arrives, the flood has been read.
  x.desktop.input.clear();
  a->c.keyEvent(true, 'z');
  ASSERT_TRUE(x.runUntil([&] { return !x.desktop.input.empty(); }));
  const size_t burst = size_t(score::ConnRateLimit::kBurst);
  auto count = [&](const std::string& part) {
    size_t n = 0;
    for (const std::string& l : log.lines)
      n += l.find(part) != std::string::npos;
    return n;
  };
  EXPECT_EQ(count("Session recording "), burst);
  EXPECT_EQ(x.audit.events.size(), burst);
  EXPECT_EQ(x.notes().size(), burst);
  EXPECT_EQ(count("not logged"), 0u);
  // The period ends: the count once, and the state it ended in.
  clock.advanceMs(score::ConnRateLimit::kRefillMs);
  x.runFor(30);
  EXPECT_EQ(count("more recording changes from flood not logged"), 1u) << log.all();
  ASSERT_EQ(x.audit.events.size(), burst + 1);
  EXPECT_EQ(x.audit.events.back(), "session_recording_started@flood");
  EXPECT_EQ(x.notes().back(), "User \"flood\" has started recording this session.|7000");
  // Leaving: its stop goes out whatever the limit.
  for (int i = 0; i < 30; i++)
    a->ext("ScreenRecord", Bytes().u8(1).u8(i % 2 == 0 ? 0 : 1).s);
  a->sync();
  x.leave(a);
  x.runFor(30);
  EXPECT_EQ(x.audit.events.back(), "session_recording_ended@flood");
  EXPECT_EQ(x.notes().back(), "User \"flood\" has stopped recording this session.|7000");
  EXPECT_TRUE(x.module->recordingConns().empty());
}

// A notification text over 255 bytes is cut there, never inside a
// character; the question escapes the name for markup.
TEST(ScreenRecorder, LongNamesAreCutOnACharacterBoundary) {
  ScopedParam ask("RecordQuery", "1");
  RecFixture x;
  std::string user = "<";
  while (user.size() < 300)
    user += "\xe2\x82\xac";
  auto v = x.viewer(user, "dw");
  v->ext("ScreenRecord", Bytes().u8(1).u8(1).s);
  v->ext("ScreenRecord", Bytes().u8(2).u16(9).s);
  ASSERT_TRUE(x.uiWaitFor("recordQuery", 1));
  ASSERT_TRUE(x.uiWaitFor("recordNotification", 1));
  const std::string body = x.ui.bodies("recordNotification")[0];
  MsgFields f(body);
  const std::string text = f.bytes(f.u8());
  const std::string full = "User \"" + user + "\" has started recording this session.";
  // "User \"<" is 7 bytes, then 3-byte characters: 255 falls inside one.
  EXPECT_EQ(text, full.substr(0, 253));
  const std::string q = x.questions()[0].second;
  EXPECT_EQ(q.substr(0, 16), "<b>User \"&lt;\xe2\x82\xac");
}

}  // namespace
