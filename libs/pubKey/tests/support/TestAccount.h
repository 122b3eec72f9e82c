#pragma once

// A local account made for one test, with its home where the test wants it,
// removed again at the end. Needs root and useradd; ok() is false otherwise.

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace pubKeyTest {

class TestAccount {
 public:
  explicit TestAccount(const std::string& home) {
    if (geteuid() != 0) return;
    name_ = "zelpk" + std::to_string(getpid());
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
  ~TestAccount() {
    if (!made_) return;
    std::string cmd = "userdel " + name_ + " >/dev/null 2>&1";
    for (int attempt = 0; attempt < 20 && system(cmd.c_str()) != 0; attempt++)
      usleep(100000);
  }
  TestAccount(const TestAccount&) = delete;
  TestAccount& operator=(const TestAccount&) = delete;

  bool ok() const { return uid_ != uid_t(-1); }
  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

 private:
  std::string name_;
  bool made_ = false;
  uid_t uid_ = uid_t(-1);
  gid_t gid_ = gid_t(-1);
};

}  // namespace pubKeyTest
