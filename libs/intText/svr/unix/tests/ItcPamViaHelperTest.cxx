// The conversation through runs of the PAM program: the stand-in beside
// this test program, with real PAM in it (pam_oath codes made with
// oathtool, pam_echo messages, pam_deny, pam_permit and the account rules
// of pam_debug).

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "PamTestSetup.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "StepsOnLoop.h"
#include "TrustedDir.h"
#include "intText/UiEdit.h"
#include "intText/UiMessage.h"
#include "intText/svr/unix/ItcPamViaHelper.h"
#include "intText/writePrompt.h"
#include "io/FdSelectManager.h"
#include "kxexpr/ExpressionSet.h"
#include "kxexpr/ExpressionType.h"
#include "os/ProgramPaths.h"
#include "plat/Exception.h"
#include "plat/Timer.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStreamV4.h"
#include "rfb/ConnClose.h"

namespace {

using intText::InteractiveTextCheck;

using pamtest::pamPrograms;

std::unique_ptr<kxexpr::ExpressionSet> allAnswered(const intText::UiElementList& elements,
                                                   const std::string& text) {
  auto set = std::make_unique<kxexpr::ExpressionSet>();
  for (const auto& e : elements)
    if (e->code() == intText::UiEdit::kCode)
      set->set(e->id(),
               plat::SharedPtr<kxexpr::ExpressionType>(new kxexpr::ExpressionStr(text.c_str())));
  return set;
}

// One element of a prompt as the test expects it: 'M' a message with this
// text, 'P' a masked entry with this label, 'E' an echoed one.
struct Shown {
  char kind;
  std::string text;
};

std::vector<Shown> shown(const intText::UiElementList& elements) {
  std::vector<Shown> out;
  for (const auto& e : elements) {
    if (auto* m = dynamic_cast<intText::UiMessage*>(e.get()))
      out.push_back({'M', m->text()});
    else if (auto* edit = dynamic_cast<intText::UiEdit*>(e.get()))
      out.push_back({edit->echo() ? 'E' : 'P', edit->label()});
    else
      out.push_back({'?', e->id()});
  }
  return out;
}

std::string describe(const std::vector<Shown>& v) {
  std::string s;
  for (const Shown& x : v)
    s += std::string(1, x.kind) + "[" + x.text + "] ";
  return s;
}

const char* const kOtpLabel = "One-time password (OATH) for `daemon':";

class ItcPamViaHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = pamtest::whatIsMissing();
    if (!missing.empty()) ZEL_SKIP_MISSING() << missing;
    const std::string refused = pamtest::whyProgramRefused();
    if (!refused.empty()) ZEL_SKIP_MISSING() << refused;
    services_.emplace();
  }
  // The runs left once the loop, which reaps the ones stopped, has had
  // up to 10 s to see n of them.
  int programsOnLoop(int n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pamPrograms() != n && std::chrono::steady_clock::now() < end)
      loop.processEvents(5);
    return pamPrograms();
  }
  std::optional<pamtest::Services> services_;
  io::FdSelectManager loop{true};
};

TEST_F(ItcPamViaHelperTest, DialoguesEndAsPamDecides) {
  struct Case {
    const char* name;
    const char* service;
    bool accountCheck;
    const char* locale;
    // The prompts in order; the answer to every entry of a prompt.
    std::vector<std::vector<Shown>> prompts;
    std::vector<std::string> answers;
    int result;  // -1, -2, or 99: raises
    const char* raisedType;
    const char* raisedText;
  };
  const std::string c0 = pamtest::code(0), c1 = pamtest::code(1), c3 = pamtest::code(3);
  ASSERT_EQ(c0.size(), 6u) << "oathtool gave no code";
  const std::vector<Case> cases = {
      {"a code", "zeltest.otp", true, "", {{{'P', kOtpLabel}}}, {c0}, -1, nullptr, nullptr},
      {"a code ahead within the window",
       "zeltest.otp",
       true,
       "",
       {{{'P', kOtpLabel}}},
       {c3},
       -1,
       nullptr,
       nullptr},
      {"a wrong code",
       "zeltest.otp",
       true,
       "",
       {{{'P', kOtpLabel}}},
       {"000000"},
       -2,
       nullptr,
       nullptr},
      {"an empty answer",
       "zeltest.otp",
       true,
       "",
       {{{'P', kOtpLabel}}},
       {""},
       -2,
       nullptr,
       nullptr},
      {"a message first",
       "zeltest.echo",
       true,
       "",
       {{{'M', "Welcome to zel"}}, {{'P', kOtpLabel}}},
       {"", c0},
       -1,
       nullptr,
       nullptr},
      {"two codes in a row",
       "zeltest.twice",
       true,
       "",
       {{{'P', kOtpLabel}}, {{'P', kOtpLabel}}},
       {c0, c1},
       -1,
       nullptr,
       nullptr},
      {"the second code reused",
       "zeltest.twice",
       true,
       "",
       {{{'P', kOtpLabel}}, {{'P', kOtpLabel}}},
       {c0, c0},
       -2,
       nullptr,
       nullptr},
      {"refused without a question", "zeltest.deny", true, "", {}, {}, -2, nullptr, nullptr},
      {"let in without a question", "zeltest.permit", true, "", {}, {}, -1, nullptr, nullptr},
      {"an expired account",
       "zeltest.expired",
       true,
       "",
       {{{'P', kOtpLabel}}},
       {c0},
       99,
       "AuthDenied",
       "Account expired"},
      {"an expired account without the account rules",
       "zeltest.expired",
       false,
       "",
       {{{'P', kOtpLabel}}},
       {c0},
       -1,
       nullptr,
       nullptr},
      {"the account rules refuse",
       "zeltest.refused",
       true,
       "",
       {{{'P', kOtpLabel}}},
       {c0},
       -2,
       nullptr,
       nullptr},
      {"a password to change",
       "zeltest.newtok",
       true,
       "",
       {},
       {},
       99,
       "AuthDenied",
       "Password must be changed"},
      {"a password to change, in German",
       "zeltest.newtok",
       true,
       "de",
       {},
       {},
       99,
       "AuthDenied",
       "Das Kennwort muss geändert werden"},
      {"a service name outside the PAM folder",
       "../zeltest.otp",
       true,
       "",
       {},
       {},
       99,
       "",
       "Invalid PAM application name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with the counters of a fresh users file.
    services_.reset();
    services_.emplace();
    zeltest::ScopedParam locale("Locale", c.locale);
    ASSERT_TRUE(locale.ok());
    intText::ItcPamViaHelper check;
    check.setService(c.service);
    check.setAccountCheck(c.accountCheck);
    std::string user = "daemon";
    intText::UiElementList elements;
    std::string expression;
    size_t step = 0;
    int handle = -1;
    try {
      int result = itctest::beginOnLoop(check, user, elements, expression);
      if (result >= 0) handle = result;
      while (result >= 0) {
        ASSERT_LT(step, c.prompts.size()) << "unexpected prompt " << describe(shown(elements));
        const std::vector<Shown> got = shown(elements);
        ASSERT_EQ(got.size(), c.prompts[step].size()) << describe(got);
        for (size_t i = 0; i < got.size(); i++) {
          EXPECT_EQ(got[i].kind, c.prompts[step][i].kind) << describe(got);
          EXPECT_EQ(got[i].text, c.prompts[step][i].text);
        }
        // The expression names every entry to be filled in.
        std::string entries;
        for (const auto& e : elements)
          if (e->code() == intText::UiEdit::kCode)
            entries += std::string(entries.empty() ? "" : "&") + e->id();
        EXPECT_EQ(expression, entries);
        const std::string answer = c.answers[step++];
        result = itctest::proceedOnLoop(check, handle, *allAnswered(elements, answer), user,
                                        elements, expression);
        EXPECT_LE(result, InteractiveTextCheck::CONTINUE);
      }
      EXPECT_EQ(result, c.result);
      if (result == InteractiveTextCheck::SUCCESS) {
        EXPECT_EQ(user, "daemon");
      }
    } catch (const rfb::ConnClose& e) {
      ASSERT_EQ(c.result, 99) << e.message();
      EXPECT_STREQ(e.type(), c.raisedType);
      EXPECT_STREQ(e.message(), c.raisedText);
      EXPECT_EQ(e.code(), 13);
    } catch (const plat::Exception& e) {
      ASSERT_EQ(c.result, 99) << e.message();
      EXPECT_STREQ(e.type(), c.raisedType);
      EXPECT_STREQ(e.message(), c.raisedText);
    }
    EXPECT_EQ(step, c.prompts.size());
    // Decided at once: no run is left; otherwise it lasts until the end.
    EXPECT_EQ(check.running(), handle >= 0 ? 1 : 0);
    if (handle >= 0) check.end(handle);
    EXPECT_EQ(check.running(), 0);
    EXPECT_EQ(programsOnLoop(0), 0);
  }
}

// PAM's error messages are not questions: they fail the conversation,
// whose refusal then decides; its texts are shown to root.
TEST_F(ItcPamViaHelperTest, ErrorMessagesOfPamRefuse) {
  struct Case {
    const char* user;
    size_t messages;  // texts shown before the decision
    int result;
  };
  const Case cases[] = {
      {"daemon", 0, InteractiveTextCheck::FAILURE},
      {"root", 1, InteractiveTextCheck::SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    intText::ItcPamViaHelper check;
    check.setService("zeltest.nologin");
    std::string user = c.user;
    intText::UiElementList elements;
    std::string expression;
    int result = itctest::beginOnLoop(check, user, elements, expression);
    const int handle = result;
    size_t messages = 0;
    while (result >= 0) {
      ASSERT_EQ(elements.size(), 1u);
      auto* m = dynamic_cast<intText::UiMessage*>(elements[0].get());
      ASSERT_TRUE(m);
      EXPECT_STREQ(m->text(), "Down for maintenance");
      EXPECT_EQ(expression, "");
      messages++;
      result = itctest::proceedOnLoop(check, handle, kxexpr::ExpressionSet(), user, elements,
                                      expression);
    }
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(result, c.result);
    if (handle >= 0) check.end(handle);
  }
}

// Each run knows its conversation as 0; the server's handles are the
// smallest free ones.
TEST_F(ItcPamViaHelperTest, HandlesAreTheSmallestFree) {
  intText::ItcPamViaHelper check;
  check.setService("zeltest.otp");
  std::string user = "daemon";
  intText::UiElementList elements;
  std::string expression;
  ASSERT_EQ(itctest::beginOnLoop(check, user, elements, expression), 0);
  ASSERT_EQ(itctest::beginOnLoop(check, user, elements, expression), 1);
  EXPECT_EQ(pamPrograms(), 2);
  check.end(0);
  EXPECT_EQ(programsOnLoop(1), 1);
  ASSERT_EQ(itctest::beginOnLoop(check, user, elements, expression), 0);
  EXPECT_EQ(check.running(), 2);
  // The run under handle 1 answers only to "ItcPamContinue" with handle 0.
  EXPECT_EQ(itctest::proceedOnLoop(check, 1, *allAnswered(elements, pamtest::code(0)), user,
                                   elements, expression),
            InteractiveTextCheck::SUCCESS);
  // The code is used up: the other conversation cannot take it again.
  EXPECT_EQ(itctest::proceedOnLoop(check, 0, *allAnswered(elements, pamtest::code(0)), user,
                                   elements, expression),
            InteractiveTextCheck::FAILURE);
  check.end(1);
  check.end(0);
  EXPECT_EQ(check.running(), 0);
  EXPECT_EQ(programsOnLoop(0), 0);
  // Handles never handed out are our own fault, raised.
  for (bool proceed : {true, false}) {
    try {
      if (proceed)
        itctest::proceedOnLoop(check, 0, kxexpr::ExpressionSet(), user, elements, expression);
      else
        check.end(0);
      ADD_FAILURE() << "nothing raised";
    } catch (const plat::AssertionFail& e) {
      EXPECT_STREQ(e.expression(), "i != sessions.end()");
      EXPECT_NE(std::string(e.file()).find("libs/intText/svr/unix/ItcPamViaHelper"),
                std::string::npos);
    }
  }
}

// A viewer that walks away mid-dialogue: the run ends its PAM transaction
// and exits as soon as its channel closes, well before it would be killed.
TEST_F(ItcPamViaHelperTest, AnAbandonedConversationEndsAtOnce) {
  for (const char* service : {"zeltest.otp", "zeltest.echo", "zeltest.twice"}) {
    SCOPED_TRACE(service);
    intText::ItcPamViaHelper check;
    check.setService(service);
    std::string user = "daemon";
    intText::UiElementList elements;
    std::string expression;
    const int handle = itctest::beginOnLoop(check, user, elements, expression);
    ASSERT_EQ(handle, 0);
    EXPECT_EQ(pamPrograms(), 1);
    const auto start = std::chrono::steady_clock::now();
    check.end(handle);
    EXPECT_EQ(programsOnLoop(0), 0);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_LT(ms, intText::ItcPamViaHelper::kExitWaitMs);
  }
}

// The programs under test lie in a folder of their own, beside a copy of
// this test program that runs the case.
const char* const kCaseVar = "ZEL_TEST_ITC_CASE";
const char* const kDirVar = "ZEL_TEST_ITC_DIR";

// A reply to "ItcPamBegin" with one masked entry, framed as on the channel.
std::string framedPrompt() {
  rdr::MemOutStream mem;
  rdr::OutStreamV4 os(&mem);
  os.startMsg();
  os.writeString8("ItcPamBeginResult");
  os.writeU32(0);
  intText::UiElementList list;
  list.emplace_back(new intText::UiEdit(plat::String("pam0"), plat::String(), plat::String(),
                                        plat::String("Code:"), false));
  intText::writePrompt(list, os);
  os.writeString32("pam0");
  os.endMsg(true);
  return std::string(mem.data(), size_t(mem.length()));
}

void copyFile(const std::string& from, const std::string& to, mode_t mode) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream(to, std::ios::binary) << in.rdbuf();
  chmod(to.c_str(), mode);
}

struct Ticks : plat::Timer::Callback {
  bool handleTimeout(plat::Timer*) override {
    count++;
    return true;
  }
  int count = 0;
};

void runCase(const std::string& name, const std::string& dir) {
  if (name == "stubborn on a loop") {
    // The wait for its exit holds no loop: the loop's timers fire while it
    // runs, and it is killed and reaped from there.
    io::FdSelectManager loop(true);
    intText::ItcPamViaHelper check;
    std::string user = "daemon";
    intText::UiElementList elements;
    std::string expression;
    const int handle = itctest::beginOnLoop(check, user, elements, expression);
    ASSERT_EQ(handle, 0);
    std::ifstream pidFile(dir + "/pid");
    int pid = 0;
    pidFile >> pid;
    ASSERT_GT(pid, 0);
    Ticks ticks;
    plat::Timer tick(&ticks);
    tick.start(20);
    check.end(handle);
    const int ticksAtEnd = ticks.count;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
      loop.processEvents(20);
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(ticksAtEnd, 0) << "the stop waited for the program";
    EXPECT_GE(ticks.count, 10) << "the loop stood still while the program was stopped";
    return;
  }
  intText::ItcPamViaHelper check;
  std::string user = "daemon";
  intText::UiElementList elements;
  std::string expression;
  if (name == "stubborn") {
    int handle;
    {
      // The stop below runs with no loop left, as in a tool's thread.
      io::FdSelectManager loop(true);
      handle = itctest::beginOnLoop(check, user, elements, expression);
    }
    ASSERT_EQ(handle, 0);
    ASSERT_EQ(elements.size(), 1u);
    std::ifstream pidFile(dir + "/pid");
    int pid = 0;
    pidFile >> pid;
    ASSERT_GT(pid, 0);
    const auto start = std::chrono::steady_clock::now();
    check.end(handle);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_GE(ms, intText::ItcPamViaHelper::kExitWaitMs - 100);
    EXPECT_LT(ms, 2 * intText::ItcPamViaHelper::kExitWaitMs + 3000);
    // Killed and reaped.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    return;
  }
  io::FdSelectManager loop(true);
  try {
    itctest::beginOnLoop(check, user, elements, expression);
    ADD_FAILURE() << "the program was started";
  } catch (const plat::Exception& e) {
    std::string expected;
    if (name == "open folder") expected = dir + ": permissions are not restrictive enough";
    if (name == "open program")
      expected = dir + "/zelpamhelper: permissions are not restrictive enough";
    if (name == "missing") expected = "zelpamhelper does not exist or is not executable";
    if (name == "mute") {
      // The channel's end, or its reset when the request went unread.
      const std::string type = e.type();
      EXPECT_TRUE(type == "EndOfStream" || type == "System-104" || type == "System-32")
          << type << ": " << e.message();
    }
    EXPECT_EQ(std::string(e.message()).rfind(expected, 0), 0u) << e.message();
  }
  EXPECT_EQ(access((dir + "/ran").c_str(), F_OK) == 0, name == "mute") << "the program ran";
  EXPECT_EQ(check.running(), 0);
}

TEST(ItcPamViaHelper, TheProgramBesideTheServer) {
  if (zeltest::inFreshProcess()) {
    runCase(getenv(kCaseVar), getenv(kDirVar));
    return;
  }
  struct Case {
    const char* name;
    bool asRoot;  // only a root run refuses programs others may change
    mode_t folderMode;
    const char* program;  // "script": one that ignores the channel; "marker": notes a run
                          // and exits
    mode_t programMode;
  };
  const Case cases[] = {
      {"stubborn", false, 0755, "script", 0755},
      {"stubborn on a loop", false, 0755, "script", 0755},
      {"open folder", true, 0777, "marker", 0755},
      {"open program", true, 0755, "marker", 0775},
      {"missing", false, 0755, nullptr, 0},
      // Exits without a word.
      {"mute", false, 0755, "marker", 0755},
  };
  zeltest::TrustedDir base("zel-itcpam");
  if (!base.ok()) ZEL_SKIP_MISSING() << base.whyNot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.asRoot && geteuid() != 0) {
      ZEL_SKIP_MISSING() << "root, to see the PAM program refused";
    }
    std::string folder = c.name;
    for (char& ch : folder)
      if (ch == ' ') ch = '_';
    const std::string dir = base / folder;
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    chmod(dir.c_str(), c.folderMode);
    const std::string exe = dir + "/tests";
    copyFile(os::getExePath(), exe, 0755);
    const std::string program = dir + "/zelpamhelper";
    if (c.program && std::string(c.program) == "script") {
      pamtest::writeFile(dir + "/reply", framedPrompt());
      // Answers the first request, then sleeps through the closed channel.
      pamtest::writeFile(program,
                         "#!/bin/sh\necho $$ > '" + dir + "/pid'\ncat '" + dir +
                             "/reply' >&\"$1\"\nexec sleep 30\n",
                         c.programMode);
    } else if (c.program) {
      pamtest::writeFile(program, "#!/bin/sh\ntouch '" + dir + "/ran'\n", c.programMode);
    }
    zeltest::FreshRun run;
    run.exe = exe;
    run.env = {{kCaseVar, c.name}, {kDirVar, dir}};
    zeltest::runInFreshProcess(run);
  }
}

}  // namespace
