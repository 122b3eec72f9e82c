// The system-account checks against real PAM: service files in a private
// directory stack the modules of the host's libpam-modules; pam_exec hands
// the password to a small script that knows one password per account.

#include <gtest/gtest.h>
#include <security/pam_appl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CheckOnLoop.h"
#include "LogCapture.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "SysauthTestUtil.h"
#include "TempDir.h"
#include "TextsConn.h"
#include "VerifyNow.h"
#include "io/FdSelectManager.h"
#include "kxauth/AuthDenied.h"
#include "kxauth/SConn.h"
#include "kxauth/SSession.h"
#include "kxauth/SSessionWithPerms.h"
#include "os/UserInfo.h"
#include "plat/Exception.h"
#include "plat/Timer.h"
#include "sysauth/PamConversation.h"
#include "sysauth/UnixSession.h"
#include "sysauth/UserPasswdCheck.h"
#include "sysauth/UserPasswdVerifierUnix.h"
#include "sysauth/UserPermissions.h"

namespace {

const char* const kModuleDir = "/lib/x86_64-linux-gnu/security";
const char* const kDaemonPassword = "pässwörd with spaces";
const char* const kRootPassword = "root's own: secret";

bool haveModules() {
  for (const char* m : {"pam_exec.so", "pam_permit.so", "pam_deny.so", "pam_debug.so"})
    if (access((std::string(kModuleDir) + "/" + m).c_str(), R_OK) != 0) return false;
  return true;
}

void writeFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

using sysauthtest::syslogLines;

// Account rules of the services, by the name the tests give PAM.
struct Service {
  const char* name;
  const char* account;
};
const Service kServices[] = {
    {"zeltest", "account required pam_permit.so"},
    {"zeltest.deny", "account required pam_deny.so"},
    {"zeltest.expired", "account required pam_debug.so acct=acct_expired"},
    {"zeltest.newtok", "account required pam_debug.so acct=new_authtok_reqd"},
    {"zeltest.anything", "account required pam_permit.so"},
    {"zelserver.custom", "account required pam_permit.so"},
    {"zeltest.info", "account required pam_permit.so"},
    {"zeltest.bare", "account required pam_permit.so"},
};

class PamFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveModules()) ZEL_SKIP_MISSING() << "the PAM modules of libpam-modules are not installed";
    const std::string script = dir_ / "check";
    // The password arrives on standard input (up to a NUL or the end).
    writeFile(script,
              "#!/bin/sh\n"
              "pw=$(cat | tr -d '\\000')\n"
              "while IFS= read -r line; do\n"
              "  [ \"$line\" = \"$PAM_USER:$pw\" ] && exit 0\n"
              "done < '" +
                  dir_.file("accounts") +
                  "'\n"
                  "exit 1\n",
              0700);
    const std::string self = os::userNameOf(getuid(), "").str();
    writeFile(dir_ / "accounts",
              std::string("daemon:") + kDaemonPassword + "\n" + self + ":" + kRootPassword + "\n");
    const std::string auth = "auth [success=1 default=ignore] pam_exec.so quiet expose_authtok " +
                             script + "\nauth requisite pam_deny.so\nauth required pam_permit.so\n";
    for (const Service& s : kServices) {
      std::string stack = auth;
      if (std::string(s.name) == "zeltest.anything") stack = "auth required pam_permit.so\n";
      // An information text before the password prompt.
      if (std::string(s.name) == "zeltest.info")
        stack = "auth optional pam_echo.so Welcome\n" + auth;
      // The result of the password module itself.
      if (std::string(s.name) == "zeltest.bare")
        stack = "auth required pam_exec.so quiet expose_authtok " + script + "\n";
      writeFile(dir_ / s.name, stack + s.account + "\n");
    }
    sysauth::setPamConfDir(dir_.path().c_str());
    syslog_.emplace();
    list_.emplace("daemon:f,:v");
  }
  void TearDown() override {
    sysauth::setPamConfDir(nullptr);
    syslog_.reset();
    list_.reset();
  }

  zeltest::TempDir dir_{"zelpam"};
  std::optional<sysauthtest::SyslogCapture> syslog_;
  std::optional<sysauthtest::ListInForce> list_;
};

// The verifier does not look at the connection.
kxauth::SConn& noConn() {
  static kxauthtest::TextsConn conn;
  return conn;
}

TEST_F(PamFixture, VerifierAnswersWhatPamDecides) {
  struct Case {
    const char* service;
    std::string user;
    const char* password;
    const char* session;  // the session's user name; null: refused
    const char* raises;   // the message of a raised exception, or null
  };
  const std::string self = os::userNameOf(getuid(), "").str();
  const std::vector<Case> cases = {
      {"zeltest", "daemon", kDaemonPassword, "daemon", nullptr},
      {"zeltest", "daemon", "pässwörd with space", nullptr, nullptr},
      {"zeltest", "daemon", "PÄSSWÖRD WITH SPACES", nullptr, nullptr},
      {"zeltest", "daemon", kRootPassword, nullptr, nullptr},
      {"zeltest", "nosuchaccount-zel", kDaemonPassword, nullptr, nullptr},
      {"zeltest", "", kRootPassword, self.c_str(), nullptr},
      {"zeltest", "", kDaemonPassword, nullptr, nullptr},
      // Empty passwords never match, not even where the rules let anything in.
      {"zeltest", "daemon", "", nullptr, nullptr},
      {"zeltest.anything", "daemon", "", nullptr, nullptr},
      {"zeltest.anything", "daemon", "any", "daemon", nullptr},
      {"zeltest.info", "daemon", kDaemonPassword, "daemon", nullptr},
      {"zeltest.info", "daemon", "wrong", nullptr, nullptr},
      // The account rules come after the password.
      {"zeltest.deny", "daemon", kDaemonPassword, nullptr, nullptr},
      {"zeltest.expired", "daemon", kDaemonPassword, nullptr, "Account expired"},
      {"zeltest.newtok", "daemon", kDaemonPassword, nullptr, "Password must be changed"},
      {"zeltest.expired", "daemon", "wrong", nullptr, nullptr},
      // Odd names are only names.
      {"zeltest", std::string(300, 'a'), kDaemonPassword, nullptr, nullptr},
      {"zeltest", "daemon:" + std::string(kDaemonPassword), "x", nullptr, nullptr},
      {"zeltest", "daemon\n", kDaemonPassword, nullptr, nullptr},
      {"zeltest", " daemon", kDaemonPassword, nullptr, nullptr},
      {"zeltest", "%sudo", kDaemonPassword, nullptr, nullptr},
      {"zeltest", "../../etc/passwd", kDaemonPassword, nullptr, nullptr},
      {"zeltest", "dæmon☃", kDaemonPassword, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " user '" + c.user + "'");
    zeltest::ScopedParam service("PamApplicationName", c.service);
    ASSERT_TRUE(service.ok());
    syslogLines().clear();
    std::unique_ptr<kxauth::SSession> session;
    try {
      session.reset(kxauthtest::verifyNow(sysauth::UserPasswdVerifierUnix::instance(), noConn(),
                                          c.user.c_str(), c.password));
      EXPECT_FALSE(c.raises) << "no exception";
    } catch (const kxauth::AuthDenied& e) {
      ASSERT_TRUE(c.raises) << e.message();
      EXPECT_STREQ(e.message(), c.raises);
      EXPECT_STREQ(e.type(), "AuthDenied");
      EXPECT_EQ(e.code(), 13);
    }
    if (!c.session) {
      EXPECT_FALSE(session);
      EXPECT_TRUE(syslogLines().empty());
      continue;
    }
    ASSERT_TRUE(session);
    auto* unix = dynamic_cast<sysauth::UnixSession*>(session.get());
    ASSERT_TRUE(unix);
    EXPECT_EQ(unix->name.str(), std::string(c.session));
    ASSERT_EQ(unix->texts.size(), 1u);
    EXPECT_EQ(unix->texts[0].str(), std::string("SystemAuth"));
    const kxauth::Permissions expected = sysauth::getUserPermissions(c.session);
    EXPECT_STREQ(unix->permissions.toString(), expected.toString());
    ASSERT_EQ(syslogLines().size(), 1u);
    EXPECT_EQ(syslogLines()[0], std::string("session started: user ") + c.session +
                                    " permissions " + expected.toString());
    // The password never reaches the system log.
    for (const std::string& line : syslogLines())
      EXPECT_EQ(line.find(c.password), std::string::npos);
  }
}

TEST_F(PamFixture, AccountRulesAlone) {
  struct Case {
    const char* service;
    const char* accountCheck;
    const char* raises;  // null: allowed
  };
  const Case cases[] = {
      {"zeltest", "1", nullptr},
      {"zeltest.deny", "1", "Account not valid for logon"},
      {"zeltest.expired", "1", "Account expired"},
      {"zeltest.newtok", "1", "Password must be changed"},
      // Switched off, the rules are not asked.
      {"zeltest.deny", "0", nullptr},
      {"zeltest.expired", "0", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " PamAccountCheck=" + c.accountCheck);
    zeltest::ScopedParam service("PamApplicationName", c.service);
    zeltest::ScopedParam flag("PamAccountCheck", c.accountCheck);
    ASSERT_TRUE(service.ok() && flag.ok());
    io::FdSelectManager loop(true);
    try {
      sysauthtest::accountOnLoop(loop, "daemon");
      EXPECT_FALSE(c.raises);
    } catch (const kxauth::AuthDenied& e) {
      ASSERT_TRUE(c.raises) << e.message();
      EXPECT_STREQ(e.message(), c.raises);
    }
  }
  // Without the account rules the password check stops after 'auth'.
  zeltest::ScopedParam service("PamApplicationName", "zeltest.deny");
  zeltest::ScopedParam flag("PamAccountCheck", "0");
  std::unique_ptr<kxauth::SSession> session(kxauthtest::verifyNow(
      sysauth::UserPasswdVerifierUnix::instance(), noConn(), "daemon", kDaemonPassword));
  EXPECT_TRUE(session);
}

TEST_F(PamFixture, ServiceNamesThatCouldLeaveTheDirectory) {
  struct Case {
    const char* service;
    bool accepted;
  };
  const Case cases[] = {{"../x", false},    {"a/b", false},
                        {".hidden", false}, {"zelserver.custom", true},
                        {"zeltest", true},  {"/etc/passwd", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    try {
      sysauth::PamConversation pam(c.service, "daemon");
      EXPECT_TRUE(c.accepted);
    } catch (const plat::Exception& e) {
      EXPECT_FALSE(c.accepted);
      EXPECT_STREQ(e.message(), "Invalid PAM application name");
    }
  }
}

// A refusal is logged with PAM's reason; no password is ever logged.
TEST_F(PamFixture, RefusalsAreLoggedWithoutThePassword) {
  zeltest::ScopedParam service("PamApplicationName", "zeltest");
  plattest::LogCapture log({"PamConversation", "UpcUnix", "UserPasswdVerifierUnix"});
  const char* const wrong = "a wrong guess";
  EXPECT_FALSE(kxauthtest::verifyNow(sysauth::UserPasswdVerifierUnix::instance(), noConn(),
                                     "daemon", wrong));
  std::unique_ptr<kxauth::SSession> ok(kxauthtest::verifyNow(
      sysauth::UserPasswdVerifierUnix::instance(), noConn(), "daemon", kDaemonPassword));
  EXPECT_TRUE(ok);
  EXPECT_TRUE(log.has("PamConversation: Failed PAM 'auth' rules: Authentication failure (7)"))
      << log.all();
  EXPECT_TRUE(log.has("UpcUnix: trying PAM authentication")) << log.all();
  for (const std::string& line : log.lines) {
    EXPECT_EQ(line.find(wrong), std::string::npos) << line;
    EXPECT_EQ(line.find(kDaemonPassword), std::string::npos) << line;
  }
}

// A PAM failure of another kind is an error, not a refusal.
TEST_F(PamFixture, OtherPamFailuresRaise) {
  writeFile(dir_ / "zeltest.syserr",
            "auth required pam_debug.so auth=system_err\naccount required pam_permit.so\n");
  writeFile(dir_ / "zeltest.unknown",
            "auth required pam_debug.so auth=user_unknown\naccount required pam_permit.so\n");
  {
    zeltest::ScopedParam service("PamApplicationName", "zeltest.unknown");
    EXPECT_FALSE(kxauthtest::verifyNow(sysauth::UserPasswdVerifierUnix::instance(), noConn(),
                                       "daemon", kDaemonPassword));
  }
  zeltest::ScopedParam service("PamApplicationName", "zeltest.syserr");
  try {
    delete kxauthtest::verifyNow(sysauth::UserPasswdVerifierUnix::instance(), noConn(), "daemon",
                                 "x");
    ADD_FAILURE() << "no exception";
  } catch (const plat::Exception& e) {
    EXPECT_EQ(std::string(e.message()).rfind("Failed PAM 'auth' rules: ", 0), 0u) << e.message();
    EXPECT_NE(std::string(e.message()).find("(4)"), std::string::npos) << e.message();
  }
}

// What a callback does inside the conversation reaches the caller.
TEST_F(PamFixture, CallbackOutcomes) {
  struct Throwing : sysauth::PamConversationCallback {
    bool answer(std::vector<sysauth::PamPrompt>&) override {
      throw kxauth::AuthDenied("refused inside");
    }
  };
  struct Declining : sysauth::PamConversationCallback {
    bool answer(std::vector<sysauth::PamPrompt>&) override { return false; }
  };
  {
    sysauth::PamConversation pam("zeltest.bare", "daemon");
    Throwing callback;
    try {
      pam.authenticate(&callback, true);
      ADD_FAILURE() << "no exception";
    } catch (const kxauth::AuthDenied& e) {
      EXPECT_STREQ(e.message(), "refused inside");
    } catch (const plat::Exception& e) {
      ADD_FAILURE() << e.message();
    }
  }
  {
    sysauth::PamConversation pam("zeltest.bare", "daemon");
    Declining callback;
    EXPECT_FALSE(pam.authenticate(&callback, true));
  }
  sysauth::PamConversation pam("zeltest.bare", "daemon");
  sysauth::PamSingleConversationCallback callback(kDaemonPassword);
  EXPECT_TRUE(pam.authenticate(&callback, true));
  EXPECT_EQ(pam.getUser(), "daemon");
}

// The conversation function as PAM calls it.
struct Messages {
  explicit Messages(std::vector<std::pair<int, const char*>> items) {
    for (auto& [style, text] : items)
      storage.push_back({style, text});
    for (pam_message& m : storage)
      pointers.push_back(&m);
  }
  std::vector<pam_message> storage;
  std::vector<const pam_message*> pointers;
};

void freeResponses(pam_response* r, int count) {
  if (!r) return;
  for (int i = 0; i < count; i++)
    free(r[i].resp);
  free(r);
}

// Serves loop until cond holds; false after a minute without.
template <class Cond>
bool serveUntil(io::FdSelectManager& loop, Cond cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    loop.processEvents(20);
  }
  return true;
}

// PAM runs while the loop serves; the answer comes back on the loop, and a
// check dropped meanwhile (its connection closed) tells nobody.
TEST_F(PamFixture, ChecksRunWhileTheLoopServes) {
  // The stack marks "started.<user>", waits for "go.<user>", marks
  // "ended.<user>" and refuses.
  writeFile(dir_ / "hold",
            "#!/bin/sh\n"
            "touch '" +
                dir_.file("started") +
                ".'\"$PAM_USER\"\n"
                "while [ ! -e '" +
                dir_.file("go") +
                ".'\"$PAM_USER\" ]; do sleep 0.01; done\n"
                "touch '" +
                dir_.file("ended") +
                ".'\"$PAM_USER\"\n"
                "exit 1\n",
            0700);
  writeFile(dir_ / "zeltest.hold", "auth [success=1 default=ignore] pam_exec.so quiet " +
                                       dir_.file("hold") +
                                       "\nauth requisite pam_deny.so\nauth required pam_permit.so\n"
                                       "account required pam_permit.so\n");
  zeltest::ScopedParam service("PamApplicationName", "zeltest.hold");
  ASSERT_TRUE(service.ok());
  io::FdSelectManager loop(true);
  struct Answer {
    bool told = false;
    bool session = false;
    std::exception_ptr error;
  };
  auto begin = [](const char* user, Answer& a) {
    return sysauth::UserPasswdVerifierUnix::instance().beginVerify(
        noConn(), user, "pw", [&a](std::unique_ptr<kxauth::SSession> s, std::exception_ptr e) {
          a.told = true;
          a.session = bool(s);
          a.error = e;
        });
  };
  Answer dropped, kept;
  auto droppedRequest = begin("daemon", dropped);
  auto keptRequest = begin("bin", kept);
  ASSERT_TRUE(droppedRequest && keptRequest);

  struct Tick : plat::Timer::Callback {
    bool handleTimeout(plat::Timer*) override {
      fired = true;
      return false;
    }
    bool fired = false;
  } tick;
  plat::Timer timer(&tick);
  timer.start(1);
  EXPECT_TRUE(serveUntil(loop, [&] { return tick.fired; }));
  // Both checks under way (a loaded machine may start the workers late):
  // the one dropped now runs to its end unseen.
  for (const char* user : {"daemon", "bin"})
    ASSERT_TRUE(serveUntil(
        loop, [&] { return access((dir_.file("started") + "." + user).c_str(), F_OK) == 0; }));
  EXPECT_FALSE(dropped.told || kept.told);

  droppedRequest.reset();
  writeFile(dir_.file("go") + ".daemon", "");
  ASSERT_TRUE(serveUntil(
      loop, [&] { return access((dir_.file("ended") + ".daemon").c_str(), F_OK) == 0; }));
  writeFile(dir_.file("go") + ".bin", "");
  ASSERT_TRUE(serveUntil(loop, [&] { return kept.told; }));
  EXPECT_FALSE(kept.session);
  EXPECT_FALSE(kept.error);
  EXPECT_FALSE(dropped.told);
}

TEST(PamConverse, WithoutACallback) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, const char*>> messages;
    int result;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, PAM_SUCCESS},
      {"information only", {{PAM_TEXT_INFO, "  Welcome \r\n"}, {PAM_TEXT_INFO, ""}}, PAM_SUCCESS},
      {"a prompt", {{PAM_TEXT_INFO, "hi"}, {PAM_PROMPT_ECHO_OFF, "Password:"}}, PAM_CONV_ERR},
      {"an echoed prompt", {{PAM_PROMPT_ECHO_ON, "login:"}}, PAM_CONV_ERR},
      {"errors", {{PAM_ERROR_MSG, "  Bad password  "}, {PAM_ERROR_MSG, "Locked"}}, PAM_CONV_ERR},
      {"an absent text", {{PAM_TEXT_INFO, nullptr}}, PAM_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Messages m(c.messages);
    pam_response* responses = nullptr;
    const int count = int(c.messages.size());
    EXPECT_EQ(sysauth::PamConversation::converse(count, m.pointers.data(), &responses, nullptr),
              c.result);
    if (c.result == PAM_SUCCESS && count > 0) {
      ASSERT_TRUE(responses);
      for (int i = 0; i < count; i++)
        EXPECT_FALSE(responses[i].resp);
    }
    if (c.result != PAM_SUCCESS) {
      EXPECT_FALSE(responses);
    }
    freeResponses(responses, count);
  }
  // The errors of a refused conversation come back as one exception once
  // PAM reports the conversation error.
  Messages m({{PAM_ERROR_MSG, "  Bad password  "}, {PAM_ERROR_MSG, "Locked"}});
  pam_response* responses = nullptr;
  ASSERT_EQ(sysauth::PamConversation::converse(2, m.pointers.data(), &responses, nullptr),
            PAM_CONV_ERR);
  sysauth::PamConversation pam("zeltest", "daemon");
  try {
    pam.checkResult(PAM_CONV_ERR, "auth");
    ADD_FAILURE() << "no exception";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.message(), "PAM error during conversation: Bad password; Locked");
  }
}

TEST(PamSingleCallback, AnswersTheFirstPromptOnly) {
  struct Case {
    const char* what;
    std::vector<std::vector<int>> calls;  // kinds per call
    const char* raises;                   // on the last call, or null
    int answered;                         // index (over all prompts) that got the password
  };
  const char* tooMany =
      "PAM failed due to too many requests for data; please reconfigure PAM to only request a "
      "single password, or use the 'interactive' authentication mechanism.";
  const std::vector<Case> cases = {
      {"one hidden prompt", {{0}}, nullptr, 0},
      {"one echoed prompt", {{1}}, nullptr, 0},
      {"information then a prompt", {{2, 0}}, nullptr, 1},
      {"information in an earlier call", {{2}, {0}}, nullptr, 1},
      {"two prompts in one call", {{0, 0}}, tooMany, -1},
      {"a second call with a prompt", {{0}, {1}}, tooMany, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sysauth::PamSingleConversationCallback callback("pw");
    int index = 0, got = -1;
    try {
      for (const std::vector<int>& kinds : c.calls) {
        std::vector<sysauth::PamPrompt> prompts;
        for (size_t i = 0; i < kinds.size(); i++)
          prompts.emplace_back(kinds[i], "p", int(i));
        EXPECT_TRUE(callback.answer(prompts));
        for (const sysauth::PamPrompt& p : prompts) {
          if (p.answer == "pw") got = index;
          index++;
        }
      }
      EXPECT_FALSE(c.raises);
      EXPECT_EQ(got, c.answered);
    } catch (const plat::Exception& e) {
      ASSERT_TRUE(c.raises) << e.message();
      EXPECT_STREQ(e.message(), c.raises);
    }
  }
}

}  // namespace

// A local account with a password of its own, made for one test and removed
// at the end. Needs root, useradd and chpasswd; ok() is false otherwise.
class PasswordAccount {
 public:
  explicit PasswordAccount(const std::string& password) {
    if (geteuid() != 0) return;
    name_ = "zelpam" + std::to_string(getpid());
    // Parallel test programs may hold the account files' lock for a moment.
    const std::string add = "useradd -M -s /usr/sbin/nologin -U " + name_ + " >/dev/null 2>&1";
    for (int attempt = 0; attempt < 20 && !made_; attempt++) {
      made_ = system(add.c_str()) == 0;
      if (!made_) usleep(100000);
    }
    if (!made_) return;
    const std::string set = "printf '%s:%s\\n' '" + name_ + "' '" + password +
                            "' | chpasswd >/dev/null 2>&1";
    for (int attempt = 0; attempt < 20 && !passwordSet_; attempt++) {
      passwordSet_ = system(set.c_str()) == 0;
      if (!passwordSet_) usleep(100000);
    }
  }
  ~PasswordAccount() {
    if (!made_) return;
    const std::string cmd = "userdel " + name_ + " >/dev/null 2>&1";
    for (int attempt = 0; attempt < 20 && system(cmd.c_str()) != 0; attempt++)
      usleep(100000);
  }
  PasswordAccount(const PasswordAccount&) = delete;
  PasswordAccount& operator=(const PasswordAccount&) = delete;

  bool ok() const { return passwordSet_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  bool made_ = false;
  bool passwordSet_ = false;
};

// The host's own password module in this process: pam_unix hashes the
// typed password with libcrypt, which the sanitizers intercept and must find
// loaded from the start.
TEST(PamUnix, RealAccountLogsInInProcess) {
  const std::string module = std::string(kModuleDir) + "/pam_unix.so";
  if (access(module.c_str(), R_OK) != 0) ZEL_SKIP_MISSING() << "pam_unix.so is not installed";
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "root, to make an account and read its shadow entry";
  const std::string password = "Zel-unix-" + std::to_string(getpid());
  PasswordAccount account(password);
  if (!account.ok()) ZEL_SKIP_MISSING() << "useradd or chpasswd could not make an account";
  zeltest::TempDir dir("zelpamunix");
  writeFile(dir / "zeltest.unix",
            "auth required pam_unix.so\naccount required pam_unix.so\n");
  sysauth::setPamConfDir(dir.path().c_str());
  sysauthtest::SyslogCapture syslog;
  sysauthtest::ListInForce list((account.name() + ":f").c_str());
  zeltest::ScopedParam service("PamApplicationName", "zeltest.unix");
  ASSERT_TRUE(service.ok());
  struct Case {
    const char* what;
    std::string password;
    bool accepted;
  };
  const Case cases[] = {
      {"its password", password, true},
      {"another password", password + "x", false},
      {"its password again", password, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<kxauth::SSession> session(kxauthtest::verifyNow(
        sysauth::UserPasswdVerifierUnix::instance(), noConn(), account.name().c_str(),
        c.password.c_str()));
    ASSERT_EQ(bool(session), c.accepted);
    if (!session) continue;
    auto* unix = dynamic_cast<sysauth::UnixSession*>(session.get());
    ASSERT_TRUE(unix);
    EXPECT_EQ(unix->name.str(), account.name());
  }
  sysauth::setPamConfDir(nullptr);
}
