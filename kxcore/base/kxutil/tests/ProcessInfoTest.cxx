#include "kxutil/ProcessInfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "TempDir.h"

namespace {

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct ProcTree {
  ProcTree() { mkdir((dir / "42").c_str(), 0755); }
  void file(const char* name, const std::string& bytes) {
    writeFile(dir / ("42/" + std::string(name)), bytes);
  }
  zeltest::TempDir dir{"zel-proc"};
};

TEST(ProcessInfo, StatusGivesParentAndIds) {
  struct Case {
    const char* name;
    std::string status;
    bool valid;
    long ppid, uid, euid, gid, egid;
  };
  const Case cases[] = {
      {"all fields", "Name:\tXorg\nPPid:\t7\nUid:\t1\t2\t3\t4\nGid:\t5\t6\t7\t8\n", true, 7, 1, 2,
       5, 6},
      {"no parent", "Uid:\t1\t2\t3\t4\nGid:\t5\t6\t7\t8\n", false, -1, 1, 2, 5, 6},
      {"a number run into text", "PPid:\t7\nUid:\t1x\t2\nGid:\t5\t6\n", false, -1, -1, -1, -1, -1},
      {"only one uid", "PPid:\t7\nUid:\t1\nGid:\t5\t6\n", false, -1, -1, -1, -1, -1},
      {"ids after Gid are not read", "PPid:\t7\nGid:\t5\t6\nUid:\t1\t2\n", false, -1, -1, -1, -1,
       -1},
      {"empty", "", false, -1, -1, -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcTree t;
    t.file("status", c.status);
    kxutil::ProcessInfo info = kxutil::readProcessStatus(t.dir.path(), 42);
    EXPECT_EQ(info.valid(), c.valid);
    EXPECT_EQ(info.ppid, c.ppid);
    EXPECT_EQ(info.uid, c.uid);
    EXPECT_EQ(info.euid, c.euid);
    EXPECT_EQ(info.gid, c.gid);
    EXPECT_EQ(info.egid, c.egid);
  }
  zeltest::TempDir empty("zel-proc");
  EXPECT_FALSE(kxutil::readProcessStatus(empty.path(), 42).valid());
  // The real record of this process.
  kxutil::ProcessInfo self = kxutil::readProcessStatus("/proc", getpid());
  ASSERT_TRUE(self.valid());
  EXPECT_EQ(self.ppid, long(getppid()));
  EXPECT_EQ(self.euid, long(geteuid()));
  EXPECT_EQ(self.egid, long(getegid()));
}

// Command names may hold blanks and parentheses; the terminal is the
// seventh field all the same.
TEST(ProcessInfo, ControllingVirtualTerminal) {
  const std::pair<std::string, int> cases[] = {
      {"42 (Xorg) S 1 42 42 1026 -1 0", 2},
      {"42 (X org) S 1 42 42 1027 -1 0", 3},
      {"42 (a) b (c) S 1 42 42 1031 -1 0", 7},
      {"42 (Xorg) S 1 42 42 34817 -1 0", 0},  // a pseudo-terminal (major 136)
      {"42 (Xorg) S 1 42 42 0 -1 0", 0},
      {"42 (Xorg) S 1 42", 0},
      {"garbage", 0},
      {"", 0},
  };
  for (const auto& [stat, vt] : cases) {
    SCOPED_TRACE(stat);
    ProcTree t;
    t.file("stat", stat);
    EXPECT_EQ(kxutil::readProcessTty(t.dir.path(), 42), vt);
  }
}

TEST(ProcessInfo, CommandLineAndEnvironmentAreBounded) {
  const std::string longArg(kxutil::kProcMaxEntryBytes + 1, 'a');
  const std::string maxArg(kxutil::kProcMaxEntryBytes, 'b');
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> cmdline;
    std::map<std::string, std::string> env;
  };
  std::string many;
  std::vector<std::string> manyArgs;
  std::map<std::string, std::string> manyEnv;
  for (size_t i = 0; i < kxutil::kProcMaxEntries + 5; i++) {
    std::string e = "V" + std::to_string(i) + "=x";
    many += e + '\0';
    if (i < kxutil::kProcMaxEntries) {
      manyArgs.push_back(e);
      manyEnv["V" + std::to_string(i)] = "x";
    }
  }
  const std::string nul(1, '\0');
  const Case cases[] = {
      {"plain", "A=1" + nul + "B=two=2" + nul, {"A=1", "B=two=2"}, {{"A", "1"}, {"B", "two=2"}}},
      {"no final NUL", "A=1" + nul + "B=2", {"A=1", "B=2"}, {{"A", "1"}, {"B", "2"}}},
      {"without a name or '='",
       "=x" + nul + "plain" + nul + "C=" + nul,
       {"=x", "plain", "C="},
       {{"C", ""}}},
      {"an over-long entry keeps its place",
       "X=1" + nul + longArg + nul + "-auth" + nul,
       {"X=1", "", "-auth"},
       {{"X", "1"}}},
      {"the longest entry",
       "L=" + maxArg.substr(2) + nul,
       {"L=" + maxArg.substr(2)},
       {{"L", maxArg.substr(2)}}},
      {"at most so many entries", many, manyArgs, manyEnv},
      {"empty", "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcTree t;
    t.file("status", "PPid:\t1\nUid:\t0\t0\nGid:\t0\t0\n");
    t.file("cmdline", c.bytes);
    t.file("environ", c.bytes);
    kxutil::ProcessInfo info = kxutil::readProcessStatus(t.dir.path(), 42);
    ASSERT_TRUE(info.valid());
    kxutil::readProcessCmdline(t.dir.path(), info);
    kxutil::readProcessEnv(t.dir.path(), info);
    EXPECT_EQ(info.cmdline, c.cmdline);
    EXPECT_EQ(info.env, c.env);
  }
}

TEST(ProcessInfo, ListsNumberedEntries) {
  zeltest::TempDir dir("zel-proc");
  for (const char* name : {"1", "42", "self", "4x", "007"})
    mkdir((dir / name).c_str(), 0755);
  std::vector<long> pids = kxutil::listProcesses(dir.path());
  std::sort(pids.begin(), pids.end());
  EXPECT_EQ(pids, (std::vector<long>{1, 7, 42}));
  EXPECT_TRUE(kxutil::listProcesses(dir / "missing").empty());
  std::vector<long> real = kxutil::listProcesses("/proc");
  EXPECT_NE(std::find(real.begin(), real.end(), long(getpid())), real.end());
}

}  // namespace
