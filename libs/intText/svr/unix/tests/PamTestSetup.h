#pragma once

// Real PAM for the tests of the conversation through the PAM program:
// service files in a private folder that the stand-in reads through
// $ZEL_TEST_PAM_CONFDIR, one-time codes of pam_oath made with oathtool.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "HotpCode.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "os/ProgramPaths.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"

namespace pamtest {

inline const char* const kModuleDir = "/lib/x86_64-linux-gnu/security";
// The key of the HOTP examples of RFC 4226.
inline const char* const kKey = "3132333435363738393031323334353637383930";

inline void writeFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

// Why the tests cannot run here, or empty.
inline std::string whatIsMissing() {
  for (const char* m : {"pam_echo.so", "pam_permit.so", "pam_deny.so", "pam_debug.so"})
    if (access((std::string(kModuleDir) + "/" + m).c_str(), R_OK) != 0)
      return std::string("libpam-modules: ") + m;
  if (access((std::string(kModuleDir) + "/pam_oath.so").c_str(), R_OK) != 0)
    return "libpam-oath: pam_oath.so";
  if (system("oathtool --version >/dev/null 2>&1") != 0) return "oathtool";
  return {};
}

// As root the server runs only a PAM program that nobody else can have
// changed; a build tree below such a folder cannot hold one.
inline std::string whyProgramRefused() {
  if (geteuid() != 0) return {};
  try {
    plat::String program = os::findProgram("zelpamhelper", true, false);
    static const uid_t kRootOnly[] = {0};
    plat::fileCheckPath(program.str(), kRootOnly);
  } catch (const plat::Exception& e) {
    return std::string(
               "the build tree lies below a folder that others may write, so as root the "
               "PAM program beside it is refused (") +
           e.message() + ")";
  }
  return {};
}

// Runs of the stand-in that are children of this process.
inline int pamPrograms() {
  int n = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  while (dirent* e = readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    const std::string comm = line.substr(line.find('(') + 1, close - line.find('(') - 1);
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == getpid() && state != "Z" && comm.rfind("zel_test_pamhe", 0) == 0) n++;
  }
  closedir(proc);
  return n;
}

// The code of pam_oath's counter, from oathtool.
inline std::string code(int counter) {
  return zeltest::hotpCode(kKey, counter);
}

// The service files: one-time codes, messages, refusals and account rules.
class Services {
 public:
  Services() {
    const std::string users = dir_ / "users.oath";
    writeFile(users, std::string("HOTP daemon - ") + kKey + "\nHOTP bin - " + kKey + "\n");
    const std::string otp = "auth requisite pam_oath.so usersfile=" + users + " window=4\n";
    const std::string permit = "account required pam_permit.so\n";
    writeFile(dir_ / "zeltest.otp", otp + permit);
    writeFile(dir_ / "zeltest.echo", "auth optional pam_echo.so Welcome to zel\n" + otp + permit);
    writeFile(dir_ / "zeltest.twice", otp + otp + permit);
    writeFile(dir_ / "zeltest.deny", "auth required pam_deny.so\n" + permit);
    writeFile(dir_ / "zeltest.permit", "auth required pam_permit.so\n" + permit);
    writeFile(dir_ / "zeltest.expired", otp + "account required pam_debug.so acct=acct_expired\n");
    writeFile(dir_ / "zeltest.newtok",
              "auth required pam_permit.so\naccount required pam_debug.so acct=new_authtok_reqd\n");
    writeFile(dir_ / "zeltest.refused", otp + "account required pam_deny.so\n");
    // Steps that take 2 s, as a PAM module that waits does: a refusal at
    // the begin, and a code whose acceptance comes late.
    writeFile(dir_ / "slow", "#!/bin/sh\nsleep 2\nexit 1\n", 0700);
    const std::string slow = "pam_exec.so quiet " + (dir_ / "slow") + "\n";
    writeFile(dir_ / "zeltest.slow",
              "auth [success=1 default=ignore] " + slow +
                  "auth requisite pam_deny.so\nauth required pam_permit.so\n" + permit);
    writeFile(dir_ / "zeltest.slowcode", otp + "auth optional " + slow + permit);
    // Shows its file as an error to everyone but root, as a text to root.
    writeFile(dir_ / "nologin", "Down for maintenance\n", 0644);
    writeFile(dir_ / "zeltest.nologin", "auth requisite pam_nologin.so file=" + (dir_ / "nologin") +
                                            "\nauth required pam_permit.so\n" + permit);
  }

  const std::string& dir() const { return dir_.path(); }

 private:
  zeltest::TempDir dir_{"zelitcpam"};
  zeltest::ScopedEnv confDir_{"ZEL_TEST_PAM_CONFDIR", dir_.path().c_str()};
};

}  // namespace pamtest
