#include "os/SetuidHelper.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "RunnableAs.h"
#include "Skip.h"
#include "TempDir.h"
#include "TrustedDir.h"

// The test child is started in its "-setuidhelper" mode and runs itself
// again as the target in its "ids" mode, which prints the identity it got.
namespace {

constexpr uid_t kNobody = 65534;

struct Outcome {
  int status = -1;
  std::string out;                         // standard output and error together
  std::map<std::string, std::string> ids;  // the "ids" lines by their first word
};

// Runs argv with standard output and error collected; as another uid than
// root when asUid is set (groups, gid and uid dropped before the exec).
// beforeExec: run in the child first.
Outcome run(const std::vector<std::string>& argv, std::optional<uid_t> asUid = std::nullopt,
            const std::function<void()>& beforeExec = nullptr) {
  ForkedRun r = runForked({1, 2}, [&] {
    if (beforeExec) beforeExec();
    if (asUid && (setgroups(0, nullptr) != 0 || setgid(gid_t(*asUid)) != 0 || setuid(*asUid) != 0))
      _exit(97);
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(98);
  });
  Outcome o;
  o.status = r.status;
  o.out = r.out;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    size_t blank = line.find(' ');
    if (blank != std::string::npos) o.ids[line.substr(0, blank)] = line.substr(blank + 1);
  }
  return o;
}

// An account of the test's own with an empty shell field and a home folder
// it may enter, removed at the end.
class TestAccount {
 public:
  TestAccount() : home_("zel-suh-home") {
    for (uid_t uid = 61000; uid < 61100 && uid_ == 0; uid++) {
      if (!getpwuid(uid) && !getgrgid(gid_t(uid))) uid_ = uid;
    }
    if (uid_ == 0 || home_.path().empty()) return;
    name_ = "zelsuh" + std::to_string(uid_);
    std::string cmd = "useradd -M -u " + std::to_string(uid_) + " -U -d " + home_.path() +
                      " -s '' " + name_ + " >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0) {
      uid_ = 0;
      return;
    }
    struct passwd* pw = getpwuid(uid_);
    if (!pw || chown(home_.path().c_str(), uid_, pw->pw_gid) != 0 ||
        chmod(home_.path().c_str(), 0700) != 0) {
      uid_ = 0;
      return;
    }
    made_ = true;
  }
  ~TestAccount() {
    if (made_) (void)!system(("userdel " + name_ + " >/dev/null 2>&1").c_str());
  }
  bool ok() const { return made_; }
  uid_t uid() const { return uid_; }
  const std::string& name() const { return name_; }
  const std::string& home() const { return home_.path(); }

 private:
  zeltest::TempDir home_;
  uid_t uid_ = 0;
  std::string name_;
  bool made_ = false;
};

TEST(SetuidHelper, SwitchesAsRoot) {
  if (geteuid() != 0 || getuid() != 0) ZEL_SKIP_MISSING() << "needs root";
  const zeltest::RunnableBy program(kNobody, ZEL_OS_TESTCHILD);
  if (program.path().empty()) ZEL_SKIP_MISSING() << "nobody cannot run " << ZEL_OS_TESTCHILD;
  TestAccount account;
  if (!account.ok()) ZEL_SKIP_MISSING() << "useradd could not make a test account";
  const std::string child = program.path();
  const struct passwd* pw = getpwuid(kNobody);
  ASSERT_NE(pw, nullptr);
  const std::string nobodyHome = pw->pw_dir, nobodyShell = pw->pw_shell;

  struct Case {
    const char* name;
    uid_t uid;
    std::string user, home, shell, cwd;
  };
  const Case cases[] = {
      // nobody's home does not exist: the program runs in "/".
      {"nobody", kNobody, "nobody", nobodyHome, nobodyShell,
       access(nobodyHome.c_str(), X_OK) == 0 ? nobodyHome : "/"},
      {"empty shell, home entered", account.uid(), account.name(), account.home(), "/bin/sh",
       account.home()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = run({child, "-setuidhelper", std::to_string(c.uid), child, "ids"});
    ASSERT_EQ(o.status, 0) << o.out;
    for (const char* id : {"uid", "euid", "suid"})
      EXPECT_EQ(o.ids[id], std::to_string(c.uid)) << id;
    const std::string gid = std::to_string(getpwuid(c.uid)->pw_gid);
    EXPECT_EQ(o.ids["gid"], gid);
    EXPECT_EQ(o.ids["egid"], gid);
    for (const char* var : {"USER", "LOGNAME", "LOGIN"})
      EXPECT_EQ(o.ids[var], c.user) << var;
    EXPECT_EQ(o.ids["HOME"], c.home);
    EXPECT_EQ(o.ids["SHELL"], c.shell);
    EXPECT_EQ(o.ids["cwd"], c.cwd);
  }
}

// Arguments that are refused, and accounts or programs that do not exist:
// the program that was asked for never runs.
TEST(SetuidHelper, RefusesBadArguments) {
  if (geteuid() != 0 || getuid() != 0) ZEL_SKIP_MISSING() << "needs root";
  const std::string child = ZEL_OS_TESTCHILD;
  uid_t unknown = 4000000;
  while (getpwuid(unknown))
    unknown++;
  const std::string nobody = std::to_string(kNobody);
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after the program
    int status;                     // the test child's main answers a missing argument with 2
    const char* text;
  };
  const Case cases[] = {
      {"unknown uid",
       {"-setuidhelper", std::to_string(unknown), child, "ids"},
       1,
       "account not found"},
      {"uid not a number", {"-setuidhelper", "65534x", child, "ids"}, 1, "Failed to parse integer"},
      // A leading '-' reads the uid as signed: -1 is the 32-bit uid 4294967295.
      {"negative uid",
       {"-setuidhelper", "-1", child, "ids"},
       1,
       "getpwuid(4294967295): account not found"},
      {"no uid, no command", {"-setuidhelper"}, 2, "setuidhelper: missing argument"},
      {"no command", {"-setuidhelper", nobody}, 2, "setuidhelper: missing argument"},
      {"command missing",
       {"-setuidhelper", nobody, "/no/such/program"},
       1,
       "execv(/no/such/program)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{child};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Outcome o = run(argv);
    EXPECT_EQ(o.status, c.status) << o.out;
    EXPECT_NE(o.out.find(c.text), std::string::npos) << o.out;
    EXPECT_EQ(o.ids.count("euid"), 0u) << o.out;
  }
}

// The audit login uid of a process that has none becomes the target's.
TEST(SetuidHelper, SetsTheLoginUid) {
  if (geteuid() != 0 || getuid() != 0) ZEL_SKIP_MISSING() << "needs root";
  const zeltest::RunnableBy program(kNobody, ZEL_OS_TESTCHILD);
  if (program.path().empty()) ZEL_SKIP_MISSING() << "nobody cannot run " << ZEL_OS_TESTCHILD;
  Outcome self = run({program.path(), "ids"});
  if (self.ids.count("loginuid") == 0) ZEL_SKIP_MISSING() << "no audit login uid in this kernel";
  if (self.ids["loginuid"] != "4294967295") GTEST_SKIP() << "a login uid is already set";
  struct Case {
    const char* name;
    std::function<void()> beforeExec;
    std::string loginUid;  // after the switch
  };
  const Case cases[] = {
      {"none set", nullptr, std::to_string(kNobody)},
      // Without CAP_AUDIT_CONTROL a login uid in place cannot be changed:
      // the refusal is no failure, and nothing is reported.
      {"already set, not ours to change",
       [] {
         FILE* f = fopen("/proc/self/loginuid", "w");
         if (!f || fputs("0", f) < 0 || fclose(f) != 0) _exit(95);
         if (prctl(PR_CAPBSET_DROP, CAP_AUDIT_CONTROL, 0, 0, 0) != 0) _exit(96);
       },
       "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o =
        run({program.path(), "-setuidhelper", std::to_string(kNobody), program.path(), "ids"},
            std::nullopt, c.beforeExec);
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.ids["loginuid"], c.loginUid) << o.out;
    EXPECT_EQ(o.ids["euid"], std::to_string(kNobody)) << o.out;
    EXPECT_EQ(o.out.find("audit_setloginuid"), std::string::npos) << o.out;
  }
}

// Only a root parent chooses the account. A caller that is not root is
// refused before anything is switched, even when the program carries the
// set-uid bit and so runs with an effective uid of 0.
TEST(SetuidHelper, RefusesCallersThatAreNotRoot) {
  if (geteuid() != 0 || getuid() != 0) ZEL_SKIP_MISSING() << "needs root";
  zeltest::TrustedDir dir("zel-suh");
  if (!dir.ok()) ZEL_SKIP_MISSING() << dir.whyNot();
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string plain = dir / "plain";
  const std::string setuid = dir / "setuid";
  for (const std::string& copy : {plain, setuid}) {
    std::error_code ec;
    ASSERT_TRUE(std::filesystem::copy_file(ZEL_OS_TESTCHILD, copy, ec)) << ec.message();
  }
  ASSERT_EQ(chmod(plain.c_str(), 0755), 0);
  ASSERT_EQ(chmod(setuid.c_str(), 04755), 0);
  if (!zeltest::runnableAs(kNobody, setuid.c_str())) ZEL_SKIP_MISSING() << "nobody cannot run it";
  struct Case {
    const char* name;
    std::string program;
    std::string target;
  };
  const Case cases[] = {
      {"plain program, to root", plain, "0"},
      {"plain program, to itself", plain, std::to_string(kNobody)},
      {"set-uid program, to root", setuid, "0"},
      {"set-uid program, to itself", setuid, std::to_string(kNobody)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = run({c.program, "-setuidhelper", c.target, plain, "ids"}, kNobody);
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_NE(o.out.find("setuidhelper: not started by root"), std::string::npos) << o.out;
    EXPECT_EQ(o.ids.count("euid"), 0u) << o.out;
  }
}

// A first argument other than "-setuidhelper" leaves the program alone.
TEST(SetuidHelper, OtherArgumentsReturnAtOnce) {
  char program[] = "program";
  char other[] = "-other";
  char uid[] = "0";
  char* none[] = {program, nullptr};
  char* notHelper[] = {program, other, uid, program, nullptr};
  os::setuidHelperMain(1, none);
  os::setuidHelperMain(4, notHelper);
  SUCCEED();
}

TEST(SetuidHelperDeathTest, CheckIdsRefusesAnotherIdentity) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  os::checkIds(uid, gid);
  os::checkIds(uid, gid_t(-1));
  EXPECT_DEATH(os::checkIds(uid + 1, gid), "Unexpected uid");
  EXPECT_EXIT(os::checkIds(uid, gid + 1), testing::ExitedWithCode(1), "Unexpected gid");
}

}  // namespace
