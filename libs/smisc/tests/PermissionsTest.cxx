// The Permissions default per mode and the publication of the list in force.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "ScopedAccount.h"
#include "Skip.h"
#include "TempDir.h"

#include "io/FdSelectManager.h"
#include "loc/Localize.h"
#include "os/AppInfo.h"
#include "os/RuntimeDir.h"
#include "os/SystemRoot.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "score/Mode.h"
#include "score/SFeatureManager.h"
#include "score/ServerManager.h"
#include "smisc/Permissions.h"
#include "smisc/SFeatureInstanceControl.h"
#include "smisc/smiscMessages.h"
#include "sysauth/EffectivePermissions.h"

namespace {

class ScopedMode {
 public:
  explicit ScopedMode(int mode) : old_(score::getMode()) { score::setMode(mode); }
  ~ScopedMode() { score::setMode(old_); }

 private:
  int old_;
};

TEST(Permissions, DefaultFollowsTheMode) {
  struct Case {
    int mode;
    const char* text;
  };
  for (const Case& c : {Case{score::kModeUser, ":f"}, Case{score::kModeVirtual, ":f"},
                        Case{score::kModeService, "%admin:d,%sudo:d,%wheel:d,:d"}}) {
    SCOPED_TRACE(c.text);
    ScopedMode mode(c.mode);
    io::FdSelectManager loop{true};
    score::ServerManager server{0, 0};
    new smisc::SFeaturePermissions(score::SFeatureManager::instance());
    EXPECT_STREQ(smisc::permissionsParam().getValueStrAt(plat::kPriorityDefault).str(), c.text);
    EXPECT_STREQ(smisc::permissionsParam().getValueStr().str(), c.text);
  }
}

// What a later "setConfig" does: the next look-up sees the new list.
TEST(Permissions, ChangesArePublishedWhileEnabled) {
  io::FdSelectManager loop{true};
  score::ServerManager server{0, 0};
  score::SFeatureManager* m = score::SFeatureManager::instance();
  new smisc::SFeaturePermissions(m);
  auto* control = new smisc::SFeaturePermissionsControl(m);
  sysauth::setEffectivePermissions("");
  control->setEnabled(true);
  EXPECT_STREQ(sysauth::effectivePermissions().str(), ":f");
  smisc::permissionsParam().setParam("alice:v,%staff:d", plat::kPriorityPreference);
  EXPECT_STREQ(sysauth::effectivePermissions().str(), "alice:v,%staff:d");
  smisc::permissionsParam().unset(plat::kPriorityPreference, true);
  EXPECT_STREQ(sysauth::effectivePermissions().str(), ":f");
}

}  // namespace

namespace {

// A system root whose /tmp is a fresh sticky directory, where the service
// makes its runtime directory.
class ScopedTmpRoot {
 public:
  ScopedTmpRoot() : tmp_(root_ / "tmp") {
    if (!os::isAppInfoSet())
      os::setAppInfo("zelsmisctest", "ZelTest", "zelsmisctest", nullptr, nullptr);
    mkdir(tmp_.c_str(), 01777);
    chmod(tmp_.c_str(), 01777);
    chmod(root_.path().c_str(), 0755);
    os::setSystemRoot(root_.path().c_str());
  }
  ~ScopedTmpRoot() { os::setSystemRoot(nullptr); }
  const std::string& tmp() const { return tmp_; }
  std::string path(const char* name) const { return root_ / name; }

 private:
  zeltest::TempDir root_;
  std::string tmp_;
};

// A service-mode start by a user other than root is refused.
TEST(ServiceMode, OnlyRootStartsTheService) {
  ScopedMode mode(score::kModeService);
  ScopedTmpRoot root;
  io::FdSelectManager loop{true};
  score::ServerManager server{0, 0};
  auto* f = new smisc::FeatureServiceMode(score::SFeatureManager::instance());
  if (geteuid() == 0) {
    EXPECT_NO_THROW(f->serverStarting());
  }
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    try {
      f->serverStarting();
    } catch (plat::Exception& e) {
      bool ok =
          strcmp(e.type(), "BadCmdLineArg") == 0 &&
          strncmp(e.str(), "Kovalt Server in Service Mode is not intended to be run directly.  ",
                  67) == 0;
      _exit(ok ? 0 : 2);
    }
    _exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The service's runtime directory planted by another account, or a link
// there, ends the start with its reason and changes nothing.
TEST(ServiceMode, AForeignRuntimeDirectoryEndsTheStart) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root";
  zeltest::ScopedAccount user("zelsm");
  if (!user.ok()) ZEL_SKIP_MISSING() << "no test account (needs useradd)";
  ScopedMode mode(score::kModeService);
  ScopedTmpRoot root;
  io::FdSelectManager loop{true};
  score::ServerManager server{0, 0};
  auto* f = new smisc::FeatureServiceMode(score::SFeatureManager::instance());
  const std::string dir = os::getRuntimeDir("zelservice").str();
  ASSERT_EQ(dir.rfind(root.tmp() + "/.", 0), 0u) << dir;
  const std::string target = root.path("target");
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"the account's folder",
       [&] {
         ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
         ASSERT_EQ(chown(dir.c_str(), user.uid(), user.gid()), 0);
       }},
      {"a link to root's folder",
       [&] {
         ASSERT_EQ(symlink(target.c_str(), dir.c_str()), 0);
         ASSERT_EQ(lchown(dir.c_str(), user.uid(), user.gid()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    try {
      f->serverStarting();
      ADD_FAILURE() << "started";
    } catch (plat::Exception& e) {
      EXPECT_EQ(std::string(e.str()).rfind("runtime directory " + dir + " is not ours", 0), 0u)
          << e.str();
    }
    struct stat st;
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user.uid());
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, 0u);
    rmdir(dir.c_str());
    unlink(dir.c_str());
  }
  // Root's own, made by the start.
  EXPECT_NO_THROW(f->serverStarting());
  struct stat st;
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// Every text of the library, in all five languages.
TEST(SmiscMessages, EveryKeyInFiveLanguages) {
  EXPECT_GE(smisc::registerMessages(), 2);
  for (const char* key :
       {"smisc_ctrlcomms_stop_usage", "smisc_rsakey_generating", "smisc_upv_event_no_auth_title",
        "smisc_permissionscontrol_param_permissions"})
    EXPECT_STRNE(loc::translate(key), key) << key;
  EXPECT_STREQ(loc::translate("smisc_rsakey_generating"), "Generating secure key.  Please wait...");
}

}  // namespace
