#pragma once

// Real PAM for the coprocess tests: service files in a private folder that
// the stand-in PAM program beside the test program reads through
// $ZEL_TEST_PAM_CONFDIR. A pam_exec script checks the password of
// "daemon" and counts how often PAM was asked.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ScopedEnv.h"
#include "TempDir.h"
#include "os/ProgramPaths.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "sysauth/UpcPamViaHelper.h"

namespace coptest {

inline const char* const kPamUser = "daemon";
inline const char* const kPamPassword = "pässwörd with spaces";

// Why real PAM through the PAM program cannot run here, or empty.
inline std::string whyNoPam() {
  for (const char* m : {"pam_exec.so", "pam_permit.so", "pam_deny.so", "pam_debug.so"})
    if (access((std::string("/lib/x86_64-linux-gnu/security/") + m).c_str(), R_OK) != 0)
      return std::string("libpam-modules: ") + m;
  plat::String program = os::findProgram(sysauth::kPamHelperName, false, false);
  if (!program.str() || !*program.str()) return "the stand-in PAM program beside the tests";
  if (geteuid() == 0) {
    try {
      static const uid_t kRootOnly[] = {0};
      plat::fileCheckPath(program.str(), kRootOnly);
    } catch (const plat::Exception& e) {
      return std::string("as root the PAM program must lie below folders only root may change: ") +
             e.message();
    }
  }
  return {};
}

class PamServices {
 public:
  PamServices() {
    write(dir_ / "check",
          "#!/bin/sh\n"
          "echo asked >> '" + dir_.file("asked") + "'\n"
          "pw=$(cat | tr -d '\\000')\n"
          "[ \"$PAM_USER:$pw\" = \"" + kPamUser + ":" + kPamPassword + "\" ] && exit 0\n"
          "exit 1\n",
          0700);
    const std::string password = "auth [success=1 default=ignore] pam_exec.so quiet expose_authtok " +
                                 dir_.file("check") +
                                 "\nauth requisite pam_deny.so\nauth required pam_permit.so\n";
    const std::string permit = "account required pam_permit.so\n";
    write(dir_ / "zeltest", password + permit);
    write(dir_ / "zeltest.deny", "auth required pam_deny.so\naccount required pam_deny.so\n");
    write(dir_ / "zeltest.expired", password + "account required pam_debug.so acct=acct_expired\n");
    write(dir_ / "zeltest.syserr", "auth required pam_debug.so auth=system_err\n" + permit);
    // A refusal that takes 2 s, as a failing PAM login with its delay does.
    write(dir_ / "slow", "#!/bin/sh\nsleep 2\nexit 1\n", 0700);
    write(dir_ / "zeltest.slow", "auth [success=1 default=ignore] pam_exec.so quiet " +
                                     dir_.file("slow") +
                                     "\nauth requisite pam_deny.so\nauth required pam_permit.so\n" +
                                     permit);
    // Outside the service folder, reachable only by a name with "../".
    ::mkdir(dir_.file("elsewhere").c_str(), 0700);
    write(dir_ / "elsewhere/open", "auth required pam_permit.so\n" + permit);
  }

  const std::string& dir() const { return dir_.path(); }
  // How often the password script ran.
  int asked() const {
    std::ifstream in(dir_.file("asked"));
    int n = 0;
    for (std::string line; std::getline(in, line);)
      ++n;
    return n;
  }

 private:
  static void write(const std::string& path, const std::string& text, mode_t mode = 0600) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
  }

  zeltest::TempDir dir_{"zelcoppam"};
  zeltest::ScopedEnv confDir_{"ZEL_TEST_PAM_CONFDIR", dir_.path().c_str()};
};

}  // namespace coptest
