// The checks through the PAM program: the stand-in beside this test program
// runs real PAM on service files in a private directory, which stack the
// modules of the host's libpam-modules; pam_exec scripts check passwords,
// note what the program was given, or end it before it answers.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CheckOnLoop.h"
#include "ChildRun.h"
#include "FakePamPeer.h"
#include "ScopedEnv.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "TempDir.h"
#include "TrustedDir.h"
#include "io/FdSelectManager.h"
#include "kxauth/AuthDenied.h"
#include "os/ProgramPaths.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "rfb/ConnClose.h"
#include "sysauth/UpcIpc.h"
#include "sysauth/UpcPamViaHelper.h"
#include "sysauth/UserPasswdCheck.h"

namespace {

const char* const kModuleDir = "/lib/x86_64-linux-gnu/security";
const char* const kPassword = "pässwörd with spaces";

bool haveModules() {
  for (const char* m : {"pam_exec.so", "pam_permit.so", "pam_deny.so", "pam_debug.so"})
    if (access((std::string(kModuleDir) + "/" + m).c_str(), R_OK) != 0) return false;
  return true;
}

void writeFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);)
    out.push_back(line);
  return out;
}

// The stand-in beside this program, as found; empty when it is not there.
std::string helperBeside() {
  return os::findProgram(sysauth::kPamHelperName, false, false).str();
}

// Why the program beside this one cannot run here, or "".
std::string whyHelperRefused() {
  const std::string helper = helperBeside();
  if (helper.empty()) return "";
  if (geteuid() != 0) return "";
  try {
    static const uid_t kRootOnly[] = {0};
    plat::fileCheckPath(plat::fileRealPath(helper.c_str()).str(), kRootOnly);
  } catch (const plat::Exception&) {
    return "the build tree lies below a folder that others may write, so as root the PAM "
           "program beside it is refused";
  }
  return "";
}

#define SKIP_UNLESS_HELPER_RUNS()                                          \
  do {                                                                     \
    ASSERT_FALSE(helperBeside().empty())                                   \
        << "no " << sysauth::kPamHelperName << " beside the test program"; \
    const std::string why = whyHelperRefused();                            \
    if (!why.empty()) ZEL_SKIP_MISSING() << why;                           \
  } while (0)

// The rules of the services, by the name the tests give PAM; "@" stands
// for the fixture's directory.
struct Service {
  const char* name;
  const char* auth;  // null: the password script
  const char* account;
};
const Service kServices[] = {
    {"zeltest", nullptr, "account required pam_permit.so"},
    {"zeltest.deny", nullptr, "account required pam_deny.so"},
    {"zeltest.expired", nullptr, "account required pam_debug.so acct=acct_expired"},
    {"zeltest.syserr", "auth required pam_debug.so auth=system_err",
     "account required pam_permit.so"},
    {"zeltest.record", "auth required pam_exec.so quiet @/record",
     "account required pam_permit.so"},
    {"zeltest.record2", "auth required pam_exec.so quiet @/record",
     "account required pam_permit.so"},
    {"zeltest.recordacct", "auth required pam_permit.so",
     "account required pam_exec.so quiet @/record"},
    {"zeltest.vanish", "auth required pam_exec.so quiet @/vanish",
     "account required pam_permit.so"},
};

std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

class ViaHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveModules()) ZEL_SKIP_MISSING() << "the PAM modules of libpam-modules are not installed";
    // The password arrives on standard input (up to a NUL or the end).
    writeFile(dir_ / "check",
              "#!/bin/sh\n"
              "pw=$(cat | tr -d '\\000')\n"
              "[ \"$PAM_USER:$pw\" = \"daemon:" +
                  std::string(kPassword) +
                  "\" ] && exit 0\n"
                  "exit 1\n",
              0700);
    // What the PAM program was given: the user, the service, its arguments.
    writeFile(dir_ / "record",
              "#!/bin/sh\n"
              "printf '%s' \"$PAM_USER\" > '" +
                  dir_.file("user") +
                  "'\n"
                  "printf '%s' \"$PAM_SERVICE\" > '" +
                  dir_.file("service") +
                  "'\n"
                  "tr '\\000' '\\n' < /proc/$PPID/cmdline > '" +
                  dir_.file("cmdline") +
                  "'\n"
                  "exit 0\n",
              0700);
    // The PAM program ends before it answers.
    writeFile(dir_ / "vanish", "#!/bin/sh\nkill -9 $PPID\nsleep 5\nexit 1\n", 0700);
    const std::string passwordAuth =
        "auth [success=1 default=ignore] pam_exec.so quiet "
        "expose_authtok " +
        dir_.file("check") + "\nauth requisite pam_deny.so\nauth required pam_permit.so";
    for (const Service& s : kServices) {
      const std::string auth = s.auth ? replaceAll(s.auth, "@", dir_.path()) : passwordAuth;
      writeFile(dir_ / s.name, auth + "\n" + replaceAll(s.account, "@", dir_.path()) + "\n");
    }
    confDir_.emplace("ZEL_TEST_PAM_CONFDIR", dir_.path().c_str());
  }

  std::string recorded(const char* what) { return readFile(dir_ / what); }

  zeltest::TempDir dir_{"zelpamvia"};
  std::optional<zeltest::ScopedEnv> confDir_;
};

// What a check answered: "true", "false", or the exception's class with
// its texts.
struct Outcome {
  std::string result;
  std::string message;
  std::string type;
  int code = 0;
};

Outcome run(sysauth::UserPasswdCheck& check, std::string& user, const char* password) {
  Outcome o;
  io::FdSelectManager loop(true);
  try {
    o.result = sysauthtest::checkOnLoop(loop, check, user, password) ? "true" : "false";
  } catch (const rfb::ConnClose& e) {
    o = {"ConnClose", e.message(), e.type(), e.code()};
  } catch (const sysauth::UserPasswdCheck::NotAvailable& e) {
    o = {"NotAvailable", e.message(), e.type(), 0};
  } catch (const plat::Exception& e) {
    o = {"Exception", e.message(), e.type(), 0};
  }
  return o;
}

TEST_F(ViaHelper, PasswordChecksWithRealPam) {
  SKIP_UNLESS_HELPER_RUNS();
  struct Case {
    const char* service;
    std::string user;
    const char* password;
    bool accountCheck;
    const char* result;
    std::string userAfter;
    const char* message;  // of an exception: the start of it
    const char* type;
  };
  const std::string longName(300, 'a');
  const std::vector<Case> cases = {
      {"zeltest", "daemon", kPassword, true, "true", "daemon", "", ""},
      {"zeltest", "daemon", "wrong", true, "false", "daemon", "", ""},
      {"zeltest", "nosuchaccount-zel", kPassword, true, "false", "nosuchaccount-zel", "", ""},
      {"zeltest.deny", "daemon", kPassword, true, "false", "daemon", "", ""},
      // The flag byte 0: the account rules are not asked.
      {"zeltest.deny", "daemon", kPassword, false, "true", "daemon", "", ""},
      {"zeltest.expired", "daemon", kPassword, true, "ConnClose", "daemon", "Account expired",
       "AuthDenied"},
      {"zeltest.syserr", "daemon", kPassword, true, "Exception", "daemon",
       "Failed PAM 'auth' rules: ", ""},
      // The name travels cut to 255 bytes, and PAM's name comes back.
      {"zeltest.record", longName, kPassword, true, "true", longName.substr(0, 255), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " " + c.user.substr(0, 20) + " " + c.password);
    sysauth::UpcPamViaHelper check;
    check.service = c.service;
    check.accountCheck = c.accountCheck;
    std::string user = c.user;
    const Outcome o = run(check, user, c.password);
    EXPECT_EQ(o.result, c.result) << o.message;
    EXPECT_EQ(user, c.userAfter);
    EXPECT_EQ(o.message.rfind(c.message, 0), 0u) << o.message;
    EXPECT_EQ(o.type, c.type);
    if (o.result == "ConnClose") {
      EXPECT_EQ(o.code, 13);
    }
    if (std::string(c.service) == "zeltest.record") {
      EXPECT_EQ(recorded("user"), c.userAfter);
    }
  }
}

TEST_F(ViaHelper, AccountRulesThroughTheProgram) {
  SKIP_UNLESS_HELPER_RUNS();
  struct Case {
    const char* service;
    const char* accountCheck;
    const char* raises;  // null: allowed
  };
  const Case cases[] = {
      {"zeltest", "1", nullptr},
      {"zeltest.deny", "1", "Account not valid for logon"},
      {"zeltest.expired", "1", "Account expired"},
      // Switched off, the rules are not asked and nothing is started.
      {"zeltest.deny", "0", nullptr},
      {"zeltest.vanish", "0", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " PamAccountCheck=" + c.accountCheck);
    zeltest::ScopedParam service("PamApplicationName", c.service);
    zeltest::ScopedParam flag("PamAccountCheck", c.accountCheck);
    ASSERT_TRUE(service.ok() && flag.ok());
    sysauth::UserPasswdCheck* check = sysauth::chooseAccountCheck();
    if (std::string(c.accountCheck) == "0") {
      EXPECT_EQ(check, nullptr);
    } else {
      EXPECT_NE(dynamic_cast<sysauth::UacPamViaHelper*>(check), nullptr);
    }
    io::FdSelectManager loop(true);
    try {
      sysauthtest::accountOnLoop(loop, "daemon");
      EXPECT_FALSE(c.raises);
    } catch (const kxauth::AuthDenied& e) {
      ADD_FAILURE() << "raised in this process: " << e.message();
    } catch (const rfb::ConnClose& e) {
      ASSERT_TRUE(c.raises) << e.message();
      EXPECT_STREQ(e.message(), c.raises);
      EXPECT_STREQ(e.type(), "AuthDenied");
      EXPECT_EQ(e.code(), 13);
    }
  }
}

TEST_F(ViaHelper, ProgramGetsThreeArguments) {
  SKIP_UNLESS_HELPER_RUNS();
  struct Case {
    bool account;
    const char* service;
    const char* mode;
  };
  const Case cases[] = {{false, "zeltest.record", "-mode=Upc"},
                        {true, "zeltest.recordacct", "-mode=Uac"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::string user = "daemon";
    io::FdSelectManager loop(true);
    if (c.account) {
      sysauth::UacPamViaHelper check;
      check.service = c.service;
      EXPECT_TRUE(sysauthtest::checkOnLoop(loop, check, user, ""));
    } else {
      sysauth::UpcPamViaHelper check;
      check.service = c.service;
      EXPECT_TRUE(sysauthtest::checkOnLoop(loop, check, user, "x"));
    }
    const std::vector<std::string> args = lines(recorded("cmdline"));
    ASSERT_EQ(args.size(), 3u) << recorded("cmdline");
    EXPECT_EQ(args[0], helperBeside());
    EXPECT_FALSE(args[1].empty());
    EXPECT_EQ(args[1].find_first_not_of("0123456789"), std::string::npos) << args[1];
    EXPECT_EQ(args[2], c.mode);
  }
}

TEST_F(ViaHelper, ServiceNameFollowsTheParameter) {
  SKIP_UNLESS_HELPER_RUNS();
  for (const char* service : {"zeltest.record", "zeltest.record2", "zeltest.record"}) {
    SCOPED_TRACE(service);
    zeltest::ScopedParam param("PamApplicationName", service);
    sysauth::UserPasswdCheck* check = sysauth::choosePasswdCheck();
    ASSERT_NE(dynamic_cast<sysauth::UpcPamViaHelper*>(check), nullptr);
    std::string user = "daemon";
    io::FdSelectManager loop(true);
    sysauth::UpcUnix front;
    EXPECT_TRUE(sysauthtest::checkOnLoop(loop, front, user, "x"));
    EXPECT_EQ(recorded("service"), service);
  }
}

TEST_F(ViaHelper, AccountFlagFollowsTheParameter) {
  SKIP_UNLESS_HELPER_RUNS();
  struct Case {
    const char* accountCheck;
    bool accepted;
  };
  // A right password on a service whose account rules refuse everyone.
  for (const Case& c : {Case{"1", false}, Case{"0", true}, Case{"1", false}}) {
    SCOPED_TRACE(std::string("PamAccountCheck=") + c.accountCheck);
    zeltest::ScopedParam service("PamApplicationName", "zeltest.deny");
    zeltest::ScopedParam flag("PamAccountCheck", c.accountCheck);
    std::string user = "daemon";
    const Outcome o = run(*sysauth::choosePasswdCheck(), user, kPassword);
    EXPECT_EQ(o.result, c.accepted ? "true" : "false") << o.message;
  }
}

TEST_F(ViaHelper, ProgramEndsWithoutAnswering) {
  SKIP_UNLESS_HELPER_RUNS();
  sysauth::UpcPamViaHelper check;
  check.service = "zeltest.vanish";
  std::string user = "daemon";
  const Outcome o = run(check, user, kPassword);
  EXPECT_EQ(o.result, "Exception");
  EXPECT_EQ(o.type, "EndOfStream") << o.message;
  EXPECT_EQ(user, "daemon");
}

// A copy of this program and what lies beside it, in folders made for a
// case; the copy runs the case.
void copyProgram(const std::string& to) {
  std::filesystem::copy_file(os::getExePath(), to,
                             std::filesystem::copy_options::overwrite_existing);
  chmod(to.c_str(), 0755);
}

// In the copy: ZEL_TEST_VIA_EXPECT holds what the check of the form in
// force answers ("true", or the start of the exception's message).
void checkInCopy() {
  const char* expect = getenv("ZEL_TEST_VIA_EXPECT");
  ASSERT_NE(expect, nullptr);
  zeltest::ScopedParam service("PamApplicationName", "zeltest");
  std::string user = "daemon";
  const Outcome o = run(*sysauth::choosePasswdCheck(), user, kPassword);
  if (std::string(expect) == "true") {
    EXPECT_EQ(o.result, "true") << o.message;
  } else {
    EXPECT_EQ(o.result, "Exception");
    EXPECT_EQ(o.message, expect);
  }
}

TEST_F(ViaHelper, AsRootOnlyBelowFoldersOthersCannotChange) {
  if (zeltest::inFreshProcess()) return checkInCopy();
  SKIP_UNLESS_HELPER_RUNS();
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "the check of the program's folders needs root";
  zeltest::TrustedDir base("zelpamvia");
  if (!base.ok()) ZEL_SKIP_MISSING() << base.whyNot();
  const std::string open = base / "open";
  const std::string closed = base / "closed";
  const std::string fine = base / "fine";
  mkdir(open.c_str(), 0777);
  chmod(open.c_str(), 0777);
  mkdir(closed.c_str(), 0755);
  mkdir(fine.c_str(), 0755);
  const std::string standIn = plat::fileRealPath(helperBeside().c_str()).str();
  const std::string tail = ": permissions are not restrictive enough";
  struct Case {
    const char* what;
    std::string exeDir;
    std::string helper;  // copied beside the copy, or linked to when link
    bool link;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {"the program below an open folder", open, standIn, false, open + tail},
      // What runs is the file the link leads to, and that is what is checked.
      {"a link into an open folder", closed, open + "/standin", true, open + tail},
      {"a link out of an open folder", open, standIn, true, "true"},
      {"closed folders all the way", fine, standIn, false, "true"},
  };
  std::filesystem::copy_file(standIn, open + "/standin");
  chmod((open + "/standin").c_str(), 0755);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string exe = c.exeDir + "/viahelper_tests";
    copyProgram(exe);
    const std::string beside = c.exeDir + "/" + sysauth::kPamHelperName;
    unlink(beside.c_str());
    if (c.link) {
      ASSERT_EQ(symlink(c.helper.c_str(), beside.c_str()), 0);
    } else {
      std::filesystem::copy_file(c.helper, beside);
      chmod(beside.c_str(), 0755);
    }
    zeltest::FreshRun fresh;
    fresh.exe = exe;
    fresh.env = {{"ZEL_TEST_VIA_EXPECT", c.expect}};
    zeltest::runInFreshProcess(fresh);
  }
}

// In the copy: ZEL_TEST_VIA_FORM names the form the choice must give;
// "coprocess" drops to an unprivileged user first and asks the peer that
// the outer test plays.
void chooseInCopy() {
  const std::string form = getenv("ZEL_TEST_VIA_FORM") ? getenv("ZEL_TEST_VIA_FORM") : "";
  if (form == "coprocess" && geteuid() == 0) {
    ASSERT_EQ(seteuid(65534), 0);
  }
  io::FdSelectManager loop(true);
  sysauth::UserPasswdCheck* upc = sysauth::choosePasswdCheck();
  sysauth::UserPasswdCheck* uac = sysauth::chooseAccountCheck();
  if (form == "helper") {
    EXPECT_NE(dynamic_cast<sysauth::UpcPamViaHelper*>(upc), nullptr);
    EXPECT_NE(dynamic_cast<sysauth::UacPamViaHelper*>(uac), nullptr);
  } else if (form == "direct") {
    EXPECT_NE(dynamic_cast<sysauth::UpcPamDirect*>(upc), nullptr);
    EXPECT_NE(dynamic_cast<sysauth::UacPamDirect*>(uac), nullptr);
    // Asked directly, the form through the program names what is missing.
    sysauth::UpcPamViaHelper via;
    std::string user = "daemon";
    const Outcome o = run(via, user, "x");
    EXPECT_EQ(o.message,
              "zelpamhelper does not exist or is not executable: No such file or directory (2): "
              "logins to system accounts need the product's PAM program, which is not "
              "installed");
  } else if (form == "coprocess") {
    EXPECT_NE(dynamic_cast<sysauth::UpcPamIpc*>(upc), nullptr);
    EXPECT_NE(dynamic_cast<sysauth::UacPamIpc*>(uac), nullptr);
    // The same instance every time.
    EXPECT_EQ(sysauth::choosePasswdCheck(), upc);
    std::string user = "ALICE";
    EXPECT_TRUE(sysauthtest::checkOnLoop(loop, *upc, user, "pw"));
    EXPECT_EQ(user, "alice");
  } else {
    ADD_FAILURE() << "no form named";
  }
}

TEST(ChooseCheck, FormInForce) {
  if (zeltest::inFreshProcess()) return chooseInCopy();
  ASSERT_FALSE(helperBeside().empty());
  zeltest::TempDir dir("zelchoose");
  const std::string lonely = dir / "lonely";
  mkdir(lonely.c_str(), 0755);
  copyProgram(lonely + "/viahelper_tests");
  struct Case {
    const char* what;
    std::string exe;  // empty: this program, beside the stand-in
    bool coprocess;   // hand the copy a channel in ROOT_COPROCESS_FD
    bool dropRoot;    // the copy gives up root before it chooses
    const char* form;
  };
  const std::vector<Case> cases = {
      {"the program beside", "", false, false, "helper"},
      {"no program beside", lonely + "/viahelper_tests", false, false, "direct"},
      {"a coprocess for an unprivileged server", "", true, true, "coprocess"},
      {"root never uses the coprocess", "", true, false, "helper"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Unprivileged already, a run cannot show what root does.
    if (c.coprocess && !c.dropRoot && geteuid() != 0) continue;
    zeltest::FreshRun fresh;
    fresh.exe = c.exe;
    fresh.env = {{"ZEL_TEST_VIA_FORM", c.dropRoot ? "coprocess" : c.form},
                 // The leak checker cannot read the process once its uid changed.
                 {"ASAN_OPTIONS", "detect_leaks=0"}};
    int fds[2] = {-1, -1};
    std::unique_ptr<sysauthtest::FakePamPeer> peer;
    if (c.coprocess) {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
      // The copy gets only its own end, as from the launcher.
      fcntl(fds[0], F_SETFD, FD_CLOEXEC);
      fresh.env.emplace_back("ROOT_COPROCESS_FD", std::to_string(fds[1]));
      fresh.whileRunning = [&] {
        close(fds[1]);
        if (!c.dropRoot) {
          close(fds[0]);
          return;
        }
        peer =
            std::make_unique<sysauthtest::FakePamPeer>(fds[0], "UpcPam", [](rdr::OutStream& out) {
              out.writeU8(0);
              out.writeString32("alice");
            });
        peer->join();
        EXPECT_EQ(peer->error(), "");
      };
    }
    zeltest::runInFreshProcess(fresh);
  }
}

}  // namespace
