#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "CheckOnLoop.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "io/FdSelectManager.h"
#include "kxauth/AuthError.h"
#include "kxauth/TooManySecFail.h"
#include "loc/Localize.h"
#include "plat/Time.h"
#include "sysauth/unix/BlocklistCheck.h"
#include "sysauth/unix/UpcWithBlocklist.h"

namespace {

constexpr long kUid = 4242;

// The attempt files in a folder of their own.
class Blocklist : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp.path().empty());
    dir = tmp / "auth";
    sysauth::BlocklistCheck::setDirForTests(dir.c_str());
  }
  void TearDown() override { sysauth::BlocklistCheck::setDirForTests(nullptr); }

  std::string file(long uid = kUid) const { return dir + "/" + std::to_string(uid); }
  // -1 when missing.
  static long long sizeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
  }
  static void writeBytes(const std::string& path, int n) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, std::string(n, ' ').data(), n), n);
    close(fd);
  }
  // The file's modification time, ageMs before the (fake) wall clock.
  static void setAge(const std::string& path, int64_t ageMs) {
    int64_t t = plat::TimerClock::wall() - ageMs * zeltest::kMs;
    struct timeval tv[2];
    tv[0] = tv[1] = plat::timeToTimeval(t);
    ASSERT_EQ(utimes(path.c_str(), tv), 0);
  }
  void makeDir() { ASSERT_EQ(mkdir(dir.c_str(), 0700), 0); }

  zeltest::TempDir tmp{"zel-blocklist"};
  std::string dir;
  io::FdSelectManager loop{true};
};

// An inner check whose outcome the case chooses; counts its calls.
class ScriptedCheck : public sysauth::UserPasswdCheckSync {
 public:
  explicit ScriptedCheck(std::function<bool()> outcome) : outcome_(std::move(outcome)) {}
  bool check(std::string& user, const char*) override {
    ++calls;
    bool ok = outcome_();
    if (ok) user = "account-" + user;
    return ok;
  }
  int calls = 0;

 private:
  std::function<bool()> outcome_;
};

bool refused() { return false; }
bool throwsFailure() { throw plat::Exception("pam broke"); }

struct FailureCase {
  const char* name;
  bool (*outcome)();
};
const FailureCase kFailures[] = {
    {"refused", refused},
    {"throws", throwsFailure},
};

TEST_F(Blocklist, TenFailuresWithinAMinuteRefuseTheEleventhBeforeTheCheck) {
  for (const auto& c : kFailures) {
    SCOPED_TRACE(c.name);
    zeltest::ScopedFakeClock clock;
    unlink(file().c_str());
    ScriptedCheck inner(c.outcome);
    sysauth::UpcWithBlocklist check(kUid, &inner);
    for (int i = 0; i < 10; ++i) {
      std::string user = "alice";
      try {
        EXPECT_FALSE(sysauthtest::checkOnLoop(loop, check, user, "wrong"));
      } catch (const kxauth::TooManySecFail&) {
        FAIL() << "refused early at attempt " << i + 1;
      } catch (const plat::Exception&) {
      }
      clock.advanceMs(5000);
    }
    EXPECT_EQ(sizeOf(file()), 10);
    std::string user = "alice";
    try {
      sysauthtest::checkOnLoop(loop, check, user, "right");
      ADD_FAILURE() << "the eleventh attempt went through";
    } catch (const kxauth::TooManySecFail& e) {
      EXPECT_STREQ(e.message(), loc::translate("kxauth_error_too_many_failures"));
      EXPECT_STREQ(e.type(), "TooManySecFail");
      EXPECT_EQ(e.code(), 13);
    }
    EXPECT_EQ(inner.calls, 10);
    EXPECT_EQ(sizeOf(file()), 10);
  }
}

bool cannotRun() { throw kxauth::AuthError("zelpamhelper does not exist or is not executable"); }

// A check that could not run made no attempt, whether it blocks or
// answers through its completion; a refusal still counts.
TEST_F(Blocklist, OnlyChecksThatRanAreCounted) {
  struct Case {
    const char* name;
    bool (*outcome)();
    bool throughCompletion;
    long long bytes;
  } const cases[] = {
      {"could not run", cannotRun, false, 0},
      {"could not run, completion", cannotRun, true, 0},
      {"refused", refused, false, 1},
      {"refused, completion", refused, true, 1},
  };
  makeDir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(file(), 0);
    ScriptedCheck inner(c.outcome);
    sysauth::UpcWithBlocklist check(kUid, &inner);
    if (c.throughCompletion) {
      int calls = 0;
      auto request = check.beginCheck("alice", "pw",
                                      [&](bool accepted, const std::string&, std::exception_ptr) {
                                        EXPECT_FALSE(accepted);
                                        ++calls;
                                      });
      EXPECT_EQ(calls, 1);
    } else {
      std::string user = "alice";
      try {
        EXPECT_FALSE(sysauthtest::checkOnLoop(loop, check, user, "pw"));
      } catch (const kxauth::AuthError&) {
      }
    }
    EXPECT_EQ(sizeOf(file()), c.bytes);
  }
}

// How old a full file is, and whether it still refuses.
struct AgeCase {
  int64_t ageMs;
  int bytes;
  bool refuses;
  long long sizeAfter;  // after an attempt that is then counted a failure
};
const AgeCase kAges[] = {
    {0, 10, true, 10},
    {59999, 10, true, 10},
    {60000, 10, false, 1},  // a minute old: emptied, this attempt counts alone
    {3600000, 25, false, 1},
    {0, 9, false, 10},      // young but not full: this attempt fills it
    {59000, 1, false, 2},
};

TEST_F(Blocklist, AMinuteAfterTheLastAttemptCheckingResumes) {
  makeDir();
  for (const auto& c : kAges) {
    SCOPED_TRACE(std::to_string(c.ageMs) + "ms " + std::to_string(c.bytes) + " bytes");
    zeltest::ScopedFakeClock clock;
    writeBytes(file(), c.bytes);
    setAge(file(), c.ageMs);
    if (c.refuses) {
      EXPECT_THROW(sysauth::BlocklistCheck attempt(kUid), kxauth::TooManySecFail);
    } else {
      EXPECT_NO_THROW(sysauth::BlocklistCheck attempt(kUid));
    }
    EXPECT_EQ(sizeOf(file()), c.sizeAfter);
  }
}

TEST_F(Blocklist, ASuccessTakesBackOnlyItsOwnByte) {
  makeDir();
  const int kBefore[] = {0, 1, 5, 9};
  for (int before : kBefore) {
    SCOPED_TRACE(before);
    writeBytes(file(), before);
    ScriptedCheck inner([] { return true; });
    sysauth::UpcWithBlocklist check(kUid, &inner);
    std::string user = "alice";
    EXPECT_TRUE(sysauthtest::checkOnLoop(loop, check, user, "right"));
    EXPECT_EQ(user, "account-alice");
    EXPECT_EQ(sizeOf(file()), before);
  }
}

TEST_F(Blocklist, EachUidCountsApart) {
  zeltest::ScopedFakeClock clock;
  makeDir();
  writeBytes(file(kUid), 10);
  setAge(file(kUid), 1000);
  EXPECT_THROW(sysauth::BlocklistCheck attempt(kUid), kxauth::TooManySecFail);
  EXPECT_NO_THROW(sysauth::BlocklistCheck attempt(kUid + 1));
  EXPECT_EQ(sizeOf(file(kUid + 1)), 1);
}

TEST_F(Blocklist, TheFolderIsMadeAndKeptPrivate) {
  const mode_t kModes[] = {0, 0700, 0755, 0777};
  for (mode_t mode : kModes) {
    SCOPED_TRACE(mode);
    unlink(file().c_str());
    rmdir(dir.c_str());
    if (mode) {
      ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
      ASSERT_EQ(chmod(dir.c_str(), mode), 0);
    }
    sysauth::BlocklistCheck attempt(kUid);
    struct stat st;
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    ASSERT_EQ(lstat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// A link planted where the folder goes is neither followed nor changed:
// the folder it points to keeps its mode and owner and gains no file.
TEST_F(Blocklist, APlantedLinkAtTheFolderIsNotFollowed) {
  std::string elsewhere = tmp / "elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  ASSERT_EQ(chmod(elsewhere.c_str(), 0755), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(elsewhere.c_str(), 65534, 65534), 0);
  }
  struct stat before;
  ASSERT_EQ(stat(elsewhere.c_str(), &before), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), dir.c_str()), 0);

  EXPECT_THROW(sysauth::BlocklistCheck attempt(kUid), plat::SystemException);

  struct stat after;
  ASSERT_EQ(stat(elsewhere.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(sizeOf(elsewhere + "/" + std::to_string(kUid)), -1);
}

// A link (or a second name of another file) planted at the attempt file
// is removed, never written through; the attempt then counts afresh.
TEST_F(Blocklist, APlantedEntryAtTheAttemptFileIsNotFollowed) {
  struct PlantCase {
    const char* name;
    int (*plant)(const char* target, const char* at);
  };
  const PlantCase kPlants[] = {
      {"symlink", [](const char* t, const char* a) { return symlink(t, a); }},
      {"hard link", [](const char* t, const char* a) { return link(t, a); }},
  };
  makeDir();
  for (const auto& c : kPlants) {
    SCOPED_TRACE(c.name);
    std::string target = tmp / "target";
    writeBytes(target, 3);
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    if (geteuid() == 0) {
      ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
    }
    unlink(file().c_str());
    ASSERT_EQ(c.plant(target.c_str(), file().c_str()), 0);

    sysauth::BlocklistCheck attempt(kUid);

    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    if (geteuid() == 0) {
      EXPECT_EQ(st.st_uid, 65534u);
    }
    ASSERT_EQ(lstat(file().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 1);
    unlink(target.c_str());
  }
}

TEST_F(Blocklist, AParentOthersMayWriteIsRefused) {
  const mode_t kModes[] = {0770, 0707, 0777};
  for (mode_t mode : kModes) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(tmp.path().c_str(), mode), 0);
    try {
      sysauth::BlocklistCheck attempt(kUid);
      ADD_FAILURE() << "accepted";
    } catch (const plat::Exception& e) {
      EXPECT_EQ(std::string(e.message()), tmp.path() + ": permissions are not restrictive enough");
    }
    EXPECT_EQ(sizeOf(dir), -1);
  }
  chmod(tmp.path().c_str(), 0700);
}

}  // namespace
