// Chat through a real server core: viewers over TCP with and without the
// chat permission, the UI channel's far end and the core's audit sink.

#include <gtest/gtest.h>

#include "FakeClock.h"
#include "LogCapture.h"
#include "ScopedParam.h"
#include "SessionExtFixture.h"
#include "chat/SModuleChat.h"
#include "score/ConnRateLimit.h"

namespace {

using namespace sessionext;

struct ChatFixture : CoreFixture {
  ChatFixture() {
    module = addModule(new chat::SModuleChat(core.get()));
    core->updateStatus();
    EXPECT_TRUE(uiWaitFor("ChatUi", 1));
  }
  // The status values a viewer received, taken.
  static std::vector<uint32_t> statuses(ExtViewer& v) {
    v.sync();
    std::vector<uint32_t> out;
    for (const std::string& b : v.take("Chat")) {
      MsgFields f(b);
      EXPECT_EQ(f.u8(), 2u);
      out.push_back(f.u32());
    }
    return out;
  }
  chat::SModuleChat* module;
};

std::string u8(unsigned v) {
  return std::string(1, char(v));
}

// "ChatConn" body: enabled, user, connection name (checked to be there).
std::string connUser(const std::string& body, bool* enabled) {
  MsgFields f(body);
  *enabled = f.u8() != 0;
  std::string user = f.bytes(f.u8());
  EXPECT_FALSE(f.bytes(f.u8()).empty());
  return user;
}

TEST(Chat, ViewerEventsReachTheUiOnlyWithThePermission) {
  ChatFixture x;
  ASSERT_EQ(x.ui.bodies("ChatUi").back(), u8(1));
  auto allowed = x.connect("alice", "dh");
  auto denied = x.connect("bob", "d");
  allowed->sync();
  denied->sync();
  // Both get the extension and the UI hears of both.
  ASSERT_TRUE(x.uiWaitFor("ChatConn", 2));
  std::vector<std::string> users;
  for (const std::string& b : x.ui.bodies("ChatConn")) {
    bool on = false;
    users.push_back(connUser(b, &on));
    EXPECT_TRUE(on);
  }
  EXPECT_EQ(users, (std::vector<std::string>{"alice", "bob"}));

  for (auto* v : {denied.get(), allowed.get()}) {
    v->ext("Chat", Bytes().u8(0).s);
    v->ext("Chat", Bytes().u8(1).str32("hello " + std::string(v == denied.get() ? "b" : "a")).s);
    v->ext("Chat", Bytes().u8(2).s);  // ignored
    v->ext("Chat", Bytes().u8(7).s);  // ignored
    v->ext("Chat", Bytes().u8(3).s);
    v->sync();
  }
  ASSERT_TRUE(x.uiWaitFor("ChatMsg", 1));
  x.runFor(50);
  EXPECT_EQ(x.ui.count("ChatStart"), 1u);
  const std::vector<std::string> msgs = x.ui.bodies("ChatMsg");
  ASSERT_EQ(msgs.size(), 1u);
  MsgFields f(msgs[0]);
  EXPECT_EQ(f.bytes(f.u8()), "alice");
  EXPECT_FALSE(f.bytes(f.u8()).empty());
  EXPECT_EQ(f.bytes(f.u32()), "hello a");
  EXPECT_TRUE(f.atEnd());
  EXPECT_EQ(x.audit.events, (std::vector<std::string>{"chat_started@alice", "chat_ended@alice"}));
  EXPECT_EQ(x.audit.paramCount, 0u);
  EXPECT_TRUE(x.core->getServer()->authenticatedCount() == 2);
}

// A viewer starting, writing and ending chats 20,000 times writes a
// bounded log, opens the desktop user's chat a bounded number of times and
// posts a bounded number of audit events, with one line counting the rest;
// every text still reaches the desktop user.
TEST(Chat, AStartAndEndFloodIsBoundedAndTheTextsArrive) {
  ChatFixture x;
  auto v = x.connect("flood", "dh");
  v->sync();
  plattest::LogCapture log({"SModuleChat"}, 100);
  zeltest::ScopedFakeClock clock;  // no refill while it floods
  constexpr int kRounds = 20000;
  for (int i = 0; i < kRounds; i++) {
    v->ext("Chat", Bytes().u8(0).s);
    v->ext("Chat", Bytes().u8(1).str32("t").s);
    v->ext("Chat", Bytes().u8(3).s);
  }
  v->sync();
  ASSERT_TRUE(x.uiWaitFor("ChatMsg", kRounds));
  x.runFor(30);
  const size_t burst = size_t(score::ConnRateLimit::kBurst);
  size_t lines = 0;
  for (const std::string& l : log.lines)
    lines += l.find("Chat started for connection") != std::string::npos ||
             l.find("Chat ended for connection") != std::string::npos;
  EXPECT_EQ(lines, burst);
  EXPECT_EQ(x.audit.events.size(), burst);
  EXPECT_LE(x.ui.count("ChatStart"), burst);
  EXPECT_EQ(x.ui.count("ChatMsg"), size_t(kRounds));
  clock.advanceMs(score::ConnRateLimit::kRefillMs);
  x.runFor(30);
  EXPECT_TRUE(
      log.contains(std::to_string(2 * kRounds - int(burst)) + " more chat starts and ends from "))
      << log.all();
}

// Below 4.1 the text is Latin-1; at the UI it is UTF-8, and where that
// grew past 1024 bytes it is cut there, never inside a character.
TEST(Chat, AnOldViewersLatin1TextArrivesAsUtf8) {
  zeltest::ScopedParam latin1("Utf8WireAlways", "0");
  struct Case {
    const char* what;
    std::string wire, ui;
  } const cases[] = {
      {"short", "gr\xfc\xdf", "gr\xc3\xbc\xc3\x9f"},
      {"grown past the limit", std::string(1023, 'a') + "\xfc", std::string(1023, 'a')},
      {"grown to the limit", std::string(1022, 'a') + "\xfc", std::string(1022, 'a') + "\xc3\xbc"},
  };
  ChatFixture x;
  auto v = x.connect("carl", "dh", 0);
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    v->ext("Chat", Bytes().u8(1).str32(c.wire).s);
    ASSERT_TRUE(x.uiWaitFor("ChatMsg", ++n));
    const std::string body = x.ui.bodies("ChatMsg")[n - 1];
    MsgFields f(body);
    f.bytes(f.u8());
    f.bytes(f.u8());
    EXPECT_EQ(f.bytes(f.u32()), c.ui);
  }
}

// Texts of 1024 bytes pass; 1025 end that viewer's connection only.
TEST(Chat, ALongerTextThanTheLimitEndsOnlyThatConnection) {
  ChatFixture x;
  auto a = x.connect("a", "dh");
  auto b = x.connect("b", "dh");
  a->ext("Chat", Bytes().u8(1).str32(std::string(1024, 'x')).s);
  ASSERT_TRUE(x.uiWaitFor("ChatMsg", 1));
  const std::string body = x.ui.bodies("ChatMsg")[0];
  MsgFields f(body);
  f.bytes(f.u8());
  f.bytes(f.u8());
  EXPECT_EQ(f.u32(), 1024u);
  b->ext("Chat", Bytes().u8(1).str32(std::string(1025, 'y')).s);
  EXPECT_TRUE(b->closedByServer());
  a->sync();
  a->ext("Chat", Bytes().u8(1).str32("still here").s);
  EXPECT_TRUE(x.uiWaitFor("ChatMsg", 2));
}

// A long user name is cut to 255 bytes, never inside a character.
TEST(Chat, LongUserNamesAreCutOnACharacterBoundary) {
  ChatFixture x;
  std::string user = "ab";
  while (user.size() < 300)
    user += "\xc3\xa4";  // 2 bytes each: 255 falls inside one
  auto v = x.connect(user, "dh");
  v->ext("Chat", Bytes().u8(1).str32("hi").s);
  ASSERT_TRUE(x.uiWaitFor("ChatMsg", 1));
  const std::vector<std::string> bodies = {x.ui.bodies("ChatConn")[0].substr(1),
                                           x.ui.bodies("ChatMsg")[0]};
  for (const std::string& body : bodies) {
    MsgFields f(body);
    const std::string cut = f.bytes(f.u8());
    EXPECT_EQ(cut.size(), 254u);
    EXPECT_EQ(cut, user.substr(0, 254));
  }
}

TEST(Chat, TheChatWindowsStateReachesPermittedViewers) {
  ChatFixture x;
  auto allowed = x.connect("alice", "dh");
  auto denied = x.connect("bob", "d");
  struct Step {
    const char* what;
    const char* msg;
    unsigned value;
    std::vector<uint32_t> sent;  // to the permitted viewer
  } const steps[] = {
      {"focus while closed is sent as 0", "ChatFocus", 1, {0}},
      {"losing it while closed sends nothing", "ChatFocus", 0, {}},
      {"opened", "ChatRunning", 1, {2}},
      {"opened again sends nothing", "ChatRunning", 1, {}},
      {"focused", "ChatFocus", 1, {3}},
      {"closed while focused drops the focus", "ChatRunning", 0, {0}},
      {"opened and focused again", "ChatRunning", 1, {2}},
      {"focused again", "ChatFocus", 1, {3}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    x.uiSend(s.msg, u8(s.value));
    x.runFor(30);
    EXPECT_EQ(ChatFixture::statuses(*allowed), s.sent);
    EXPECT_EQ(ChatFixture::statuses(*denied), std::vector<uint32_t>{});
  }
  // Announcing chat now tells the status at once, to the permitted only.
  allowed->enable("Chat");
  denied->enable("Chat");
  EXPECT_EQ(ChatFixture::statuses(*allowed), std::vector<uint32_t>{3});
  EXPECT_EQ(ChatFixture::statuses(*denied), std::vector<uint32_t>{});
  EXPECT_EQ(x.audit.events,
            (std::vector<std::string>{"chat_started", "chat_ended", "chat_started"}));
  // The UI program going away ends the chat window's chat.
  x.core->uiConnected(false);
  EXPECT_FALSE(x.module->running());
  EXPECT_EQ(ChatFixture::statuses(*allowed), std::vector<uint32_t>{0});
  EXPECT_EQ(x.audit.events.back(), "chat_ended");
}

// EnableChat turned off withdraws the extension at the next status
// refresh, telling the UI of each connection; turned on offers it again.
TEST(Chat, EnableChatFollowsTheStatusRefresh) {
  ChatFixture x;
  auto v = x.connect("alice", "dh");
  v->sync();
  ASSERT_TRUE(x.uiWaitFor("ChatConn", 1));
  {
    zeltest::ScopedParam off("EnableChat", "0");
    x.core->updateStatus();
    v->sync();
    ASSERT_TRUE(x.uiWaitFor("ChatUi", 2));
    EXPECT_EQ(x.ui.bodies("ChatUi").back(), u8(0));
    ASSERT_TRUE(x.uiWaitFor("ChatConn", 2));
    bool on = true;
    EXPECT_EQ(connUser(x.ui.bodies("ChatConn")[1], &on), "alice");
    EXPECT_FALSE(on);
    ASSERT_FALSE(v->offered.empty());
    EXPECT_EQ(v->offered.back(), std::make_pair(std::string("Chat"), false));
    v->ext("Chat", Bytes().u8(1).str32("gone").s);
    v->sync();
    x.runFor(30);
    EXPECT_EQ(x.ui.count("ChatMsg"), 0u);
  }
  x.core->updateStatus();
  v->sync();
  ASSERT_TRUE(x.uiWaitFor("ChatUi", 3));
  EXPECT_EQ(x.ui.bodies("ChatUi").back(), u8(1));
  EXPECT_EQ(v->offered.back(), std::make_pair(std::string("Chat"), true));
  v->ext("Chat", Bytes().u8(1).str32("back").s);
  EXPECT_TRUE(x.uiWaitFor("ChatMsg", 1));
}

// A viewer leaving is reported as its connection's chat going away; the
// module going tells the UI that chat has gone.
TEST(Chat, LeavingAndTheModuleGoingAreReported) {
  ChatFixture x;
  auto v = x.connect("alice", "dh");
  v->sync();
  ASSERT_TRUE(x.uiWaitFor("ChatConn", 1));
  x.leave(v);
  ASSERT_TRUE(x.uiWaitFor("ChatConn", 2));
  bool on = true;
  connUser(x.ui.bodies("ChatConn")[1], &on);
  EXPECT_FALSE(on);
  const size_t before = x.ui.count("ChatUi");
  x.removeModules();
  ASSERT_TRUE(x.uiWaitFor("ChatUi", before + 1));
  EXPECT_EQ(x.ui.bodies("ChatUi").back(), u8(0));
}

}  // namespace
