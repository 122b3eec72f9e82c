#pragma once

// A local unprivileged account made for one test (no home folder, no login
// shell), removed again at the end. Needs root and useradd; ok() is false
// otherwise.
//
//   zeltest::ScopedAccount user;
//   if (!user.ok()) ZEL_SKIP_MISSING() << "no test account (needs root and useradd)";

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace zeltest {

class ScopedAccount {
 public:
  // prefix: the start of the account's name, short enough for the pid after
  // it. home: its home folder in the account database (not made).
  explicit ScopedAccount(const std::string& prefix = "zelacct",
                         const std::string& home = "/nonexistent") {
    if (geteuid() != 0) return;
    name_ = prefix + std::to_string(getpid());
    // Parallel test programs may hold the account files' lock for a moment.
    std::string cmd =
        "useradd -M -d '" + home + "' -s /usr/sbin/nologin -U " + name_ + " >/dev/null 2>&1";
    for (int attempt = 0; attempt < 20 && !made_; attempt++) {
      made_ = system(cmd.c_str()) == 0;
      if (!made_) usleep(100000);
    }
    struct passwd* pw = made_ ? getpwnam(name_.c_str()) : nullptr;
    if (!pw) return;
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
  }
  ~ScopedAccount() {
    if (!made_) return;
    std::string cmd = "userdel " + name_ + " >/dev/null 2>&1";
    for (int attempt = 0; attempt < 20 && system(cmd.c_str()) != 0; attempt++)
      usleep(100000);
  }
  ScopedAccount(const ScopedAccount&) = delete;
  ScopedAccount& operator=(const ScopedAccount&) = delete;

  bool ok() const { return uid_ != uid_t(-1); }
  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

  // In a forked child: become the account for good; false on failure.
  bool become() const {
    return setgroups(0, nullptr) == 0 && setgid(gid_) == 0 && setuid(uid_) == 0;
  }

 private:
  std::string name_;
  bool made_ = false;
  uid_t uid_ = uid_t(-1);
  gid_t gid_ = gid_t(-1);
};

// A child running as the account that swaps two names (RENAME_EXCHANGE)
// over and over until this ends, as a local attacker racing a root
// process's checks would. running() is false when it could not start.
class RacingSwap {
 public:
  RacingSwap(const ScopedAccount& account, const std::string& a, const std::string& b) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      if (!account.become()) _exit(2);
      if (write(ready[1], "x", 1) != 1) _exit(2);
      close(ready[1]);
      for (;;)
        renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    }
    close(ready[1]);
    char c = 0;
    running_ = pid_ > 0 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
  }
  ~RacingSwap() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  RacingSwap(const RacingSwap&) = delete;
  RacingSwap& operator=(const RacingSwap&) = delete;

  bool running() const { return running_; }

 private:
  pid_t pid_ = -1;
  bool running_ = false;
};

}  // namespace zeltest
