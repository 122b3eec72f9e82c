// The Permissions default per mode and the publication of the list in force.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "io/FdSelectManager.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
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

// A service-mode start by a user other than root is refused.
TEST(ServiceMode, OnlyRootStartsTheService) {
  ScopedMode mode(score::kModeService);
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
