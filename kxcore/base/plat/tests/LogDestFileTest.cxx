#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "FileTestDir.h"
#include "LogTestUtil.h"
#include "os/HostName.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "plat/LogDestFile.h"
#include "plat/LogDestFileMgr.h"
#include "plat/LogDestStderr.h"
#include "plat/LogParam.h"
#include "plat/LogSettings.h"
#include "plat/LogSrc.h"
#include "plat/Time.h"

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

namespace {

plat::LogSrc gFoo("Foo");
plat::LogSrc gBar("Bar");

void setMtime(const std::string& path, int64_t unixSeconds) {
  struct timeval tv[2] = {{unixSeconds, 0}, {unixSeconds, 0}};
  utimes(path.c_str(), tv);
}

std::string stampOf(int64_t unixSeconds) {
  struct tm t = plat::breakDownLocalTime(plat::timeFromUnix(unixSeconds));
  char buf[32];
  snprintf(buf, sizeof(buf), "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
           t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string pid() {
  return std::to_string(getpid());
}

struct PriorityCase {
  int level;
  int priority;
};

const PriorityCase kPriorities[] = {{-1, 11}, {0, 11},  {1, 12},  {5, 12},  {7, 13},
                                    {10, 13}, {11, 14}, {30, 14}, {31, 15}, {100, 15}};

TEST(LogDestFile, FullLineNamesPriorityUtcTimeHostProgramPidSourceAndText) {
  FileTestDir dir;
  std::string path = dir / "full.log";
  plat::LogDestFile dest(nullptr, "myprog", nullptr);
  dest.setFileName(path.c_str());
  for (const PriorityCase& c : kPriorities)
    dest.write(c.level, "Src", "some text");
  dest.setFileName(nullptr);  // closes

  std::vector<std::string> lines = splitLines(readFileText(path));
  ASSERT_EQ(lines.size(), std::size(kPriorities));
  std::string host = os::getHostName().str();
  for (size_t i = 0; i < lines.size(); i++) {
    SCOPED_TRACE(kPriorities[i].level);
    std::string expected = "<" + std::to_string(kPriorities[i].priority) +
                           "> \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z " + host +
                           " myprog\\[" + pid() + "\\]: Src: some text";
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected))) << lines[i];
  }
}

TEST(LogDestFile, CompactLineHasLocalTimeSourceAndText) {
  ChildRun run = runInChild([] {
    FileTestDir dir;
    std::string path = dir / "compact.log";
    plat::setCompactLog(true);
    plat::LogDestFile dest(nullptr, "myprog", nullptr);
    dest.setFileName(path.c_str());
    time_t before = time(nullptr);
    dest.write(0, "Src", "short");
    std::string line = readFileText(path);
    EXPECT_TRUE(std::regex_match(line, std::regex("\\d\\d:\\d\\d:\\d\\d\\.\\d{3} Src: short\n")))
        << line;
    struct tm t;
    localtime_r(&before, &t);
    char hour[4];
    snprintf(hour, sizeof(hour), "%02d", t.tm_hour);
    // Local hour (the test does not run across an hour change often enough to matter).
    EXPECT_EQ(line.substr(0, 2), hour);
  });
  EXPECT_TRUE(run.ok);
}

TEST(LogDestFile, BannerIsWrittenOncePerStream) {
  ChildRun run = runInChild([] {
    FileTestDir dir;
    plat::setCompactLog(true);
    plat::setLogBanner("Product 1.0 on some platform");
    plat::LogDestFile dest(nullptr, "myprog", nullptr);
    dest.setFileName((dir / "a.log").c_str());
    dest.write(10, "Src", "one");
    dest.write(10, "Src", "two");
    dest.setFileName((dir / "b.log").c_str());
    dest.write(10, "Src", "three");
    std::vector<std::string> a = splitLines(readFileText(dir / "a.log"));
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0], "Product 1.0 on some platform");
    std::vector<std::string> b = splitLines(readFileText(dir / "b.log"));
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0], "Product 1.0 on some platform");
  });
  EXPECT_TRUE(run.ok);
}

struct ColourCase {
  int level;
  const char* code;
};

const ColourCase kColours[] = {{3, "31;1"}, {10, "31"}, {30, "36"}, {50, "0"}};

TEST(LogDestFile, ColourTerminalLinesAreWrappedInEscapes) {
  ChildRun run = runInChild([] {
    setenv("TERM", "xterm-256color", 1);
    plat::setCompactLog(true);
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    FILE* tty = fdopen(slave, "w");
    plat::LogDestFile dest(nullptr, "myprog", tty);
    for (const ColourCase& c : kColours) {
      SCOPED_TRACE(c.level);
      dest.write(c.level, "Src", "text");
      std::string got;
      char buf[256];
      while (got.find("\033[0m", 10) == std::string::npos) {
        ssize_t n = read(master, buf, sizeof(buf));
        ASSERT_GT(n, 0);
        got.append(buf, n);
      }
      // The terminal turns the line feed into CR LF.
      EXPECT_TRUE(std::regex_match(
          got, std::regex(std::string("\033\\[") + c.code +
                          "m\\d\\d:\\d\\d:\\d\\d\\.\\d{3} Src: text\r?\n\033\\[0m")))
          << got;
    }
  });
  EXPECT_TRUE(run.ok);
}

struct TermCase {
  const char* term;
  bool tty;
  bool colour;
};

const TermCase kTerms[] = {{"xterm", true, true},       {"ansi", true, true},
                           {"linux-color", true, true}, {"dumb", true, false},
                           {nullptr, true, false},      {"xterm", false, false}};

TEST(LogDestFile, ColourNeedsTerminalAndKnownTerm) {
  for (const TermCase& c : kTerms) {
    SCOPED_TRACE(c.term ? c.term : "(unset)");
    ChildRun run = runInChild([&] {
      if (c.term) {
        setenv("TERM", c.term, 1);
      } else {
        unsetenv("TERM");
      }
      int fds[2];
      if (c.tty) {
        ASSERT_EQ(openpty(&fds[0], &fds[1], nullptr, nullptr, nullptr), 0);
      } else {
        ASSERT_EQ(pipe(fds), 0);
      }
      EXPECT_EQ(plat::termSupportsColour(fds[1]), c.colour);
    });
    EXPECT_TRUE(run.ok);
  }
}

struct PathCase {
  const char* dir;
  const char* file;
  const char* path;
};

const PathCase kPaths[] = {
    {"/var/log", "a.log", "/var/log/a.log"},
    {"/var/log/", "a.log", "/var/log/a.log"},  // no doubled '/'
    {"", "a.log", "/a.log"},
    {"/ignored", "/abs/b.log", "/abs/b.log"},
    {"$ZEL_TEST_LOGDIR/x", "${ZEL_TEST_LOGNAME}.log", "/from/env/x/app.log"},
};

TEST(LogDestFileMgr, PathIsChosenFromDirAndFile) {
  setenv("ZEL_TEST_LOGDIR", "/from/env", 1);
  setenv("ZEL_TEST_LOGNAME", "app", 1);
  for (const PathCase& c : kPaths) {
    SCOPED_TRACE(std::string(c.dir) + " + " + c.file);
    EXPECT_EQ(plat::LogDestFileMgr::computePath(c.dir, c.file), c.path);
  }
  EXPECT_THROW(plat::LogDestFileMgr::computePath("$ZEL_TEST_UNSET_VAR", "a.log"), plat::Exception);
}

TEST(LogRotation, PreviousFileMovesAsideUnderItsLastWriteTime) {
  FileTestDir dir;
  std::string path = dir.write("app.log", "first run\n");
  const int64_t t = time(nullptr) - 60;  // recent: not pruned by the second pass
  setMtime(path, t);
  plat::rotateLogFile(path.c_str(), 30, plat::timeNow());
  EXPECT_FALSE(plat::pathExists(path.c_str()));
  EXPECT_EQ(readFileText(dir / ("app.log." + stampOf(t))), "first run\n");

  // The same second again: the name is made unique.
  dir.write("app.log", "second run\n");
  setMtime(path, t);
  plat::rotateLogFile(path.c_str(), 30, plat::timeNow());
  EXPECT_EQ(readFileText(dir / ("app.log(1)." + stampOf(t))), "second run\n");
}

TEST(LogRotation, OpeningTheLogRotatesThePreviousOne) {
  FileTestDir dir;
  std::string path = dir.write("app.log", "old\n");
  setMtime(path, 1700000000);
  plat::LogDestFile dest(nullptr, "p", nullptr);
  dest.setFileName(path.c_str());
  EXPECT_TRUE(dest.open());
  dest.write(0, "S", "new");
  EXPECT_EQ(readFileText(dir / ("app.log." + stampOf(1700000000))), "old\n");
  EXPECT_THAT(readFileText(path), HasSubstr("S: new"));
}

struct PruneCase {
  const char* name;
  int ageDays;
  bool kept;
};

// LogKeepDays 30.
const PruneCase kPruneCases[] = {
    {"app.log.20200101000000", 40, false},
    {"app.log.20240101000000", 10, true},
    {"app.log(1).20200101000000", 40, false},  // made unique when rotated
    {"app.log(12).20200101000000", 40, false},
    {"app.log().20200101000000", 40, true},  // not a unique name
    {"app.logs.20200101000000", 40, true},
    {"other.log.20200101000000", 40, true},
    {"app.log", 40, false},  // the current log moves aside instead
};

TEST(LogRotation, RotatedFilesOlderThanKeepDaysArePruned) {
  FileTestDir dir;
  int64_t now = plat::timeNow();
  int64_t nowUnix = time(nullptr);
  for (const PruneCase& c : kPruneCases) {
    dir.write(c.name, "x");
    setMtime(dir / c.name, nowUnix - int64_t(c.ageDays) * 86400);
  }
  plat::rotateLogFile((dir / "app.log").c_str(), 30, now);
  for (const PruneCase& c : kPruneCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plat::pathExists((dir / c.name).c_str()), c.kept);
  }
  // The log moved aside in this pass is older than 30 days, but stays.
  EXPECT_TRUE(plat::pathExists((dir / ("app.log." + stampOf(nowUnix - 40 * 86400))).c_str()));
}

TEST(LogRotation, KeepDaysZeroDeletesEveryOlderRotatedFileButTheNewOne) {
  FileTestDir dir;
  int64_t nowUnix = time(nullptr);
  dir.write("app.log.20240101000000", "x");
  setMtime(dir / "app.log.20240101000000", nowUnix - 5);
  dir.write("app.log", "y");
  setMtime(dir / "app.log", nowUnix - 5);
  plat::rotateLogFile((dir / "app.log").c_str(), 0, plat::timeNow());
  EXPECT_FALSE(plat::pathExists((dir / "app.log.20240101000000").c_str()));
  EXPECT_TRUE(plat::pathExists((dir / ("app.log." + stampOf(nowUnix - 5))).c_str()));
}

TEST(LogDestFile, UserLocationThatFailsRevertsToTheDefault) {
  ChildRun run = runInChild([] {
    FileTestDir dir;
    plat::setCompactLog(true);
    dir.write("notadir", "");
    plat::logDirParam().set(dir.path().c_str(), 0);
    plat::logFileParam().set("default.log", 0);
    plat::logFileParam().set((dir / "notadir/sub/user.log").c_str(), 10);
    plat::LogDestFileMgr& mgr = plat::LogDestFileMgr::instance("prog", true);
    EXPECT_EQ(mgr.dest().getFileName(), dir / "notadir/sub/user.log");
    mgr.dest().write(10, "Src", "hello");
    std::vector<std::string> lines = splitLines(readFileText(dir / "default.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], MatchesRegex(".* LogDestFile: Error opening log file: .*notadir.*"));
    EXPECT_THAT(lines[1], HasSubstr("Src: hello"));
    fprintf(stderr, "default=%s\n", (dir / "default.log").c_str());
  });
  EXPECT_TRUE(run.ok);
  std::vector<std::string> lines = splitLines(run.err);
  ASSERT_EQ(lines.size(), 3u) << run.err;
  EXPECT_THAT(lines[0], MatchesRegex("Error opening log file: .*notadir/sub.*"));
  EXPECT_EQ(lines[1], "Reverting to default log file " + lines[2].substr(8));
}

TEST(LogDestFile, DefaultLocationFailingTooIsReported) {
  ChildRun run = runInChild([] {
    FileTestDir dir;
    dir.write("notadir", "");
    plat::logDirParam().set((dir / "notadir").c_str(), 0);
    plat::logFileParam().set("default.log", 0);
    plat::logFileParam().set((dir / "notadir/user.log").c_str(), 10);
    plat::LogDestFileMgr& mgr = plat::LogDestFileMgr::instance("prog", true);
    EXPECT_TRUE(mgr.dest().isReady());
    mgr.dest().write(10, "Src", "lost");
    EXPECT_FALSE(mgr.dest().open());
  });
  EXPECT_TRUE(run.ok);
  std::vector<std::string> lines = splitLines(run.err);
  ASSERT_GE(lines.size(), 3u) << run.err;
  EXPECT_THAT(lines[0], HasSubstr("Error opening log file: "));
  EXPECT_THAT(lines[1], HasSubstr("Reverting to default log file "));
  EXPECT_THAT(lines[2], HasSubstr("Error opening default log file: "));
}

TEST(LogDestFileMgr, FollowsLogDirAndLogFileWhileEnabled) {
  ChildRun run = runInChild([] {
    FileTestDir dir;
    plat::logDirParam().set(dir.path().c_str(), 0);
    plat::logFileParam().set("one.log", 0);
    plat::LogDestFileMgr& mgr = plat::LogDestFileMgr::instance("prog", false);
    EXPECT_FALSE(mgr.dest().isReady());  // no file chosen until enabled
    mgr.apply(true);
    EXPECT_EQ(mgr.dest().getFileName(), dir / "one.log");
    plat::logFileParam().set("two.log", 10);
    EXPECT_EQ(mgr.dest().getFileName(), dir / "two.log");
    mgr.apply(false);
    EXPECT_FALSE(mgr.dest().isReady());
    plat::logFileParam().set("three.log", 10);
    EXPECT_FALSE(mgr.dest().isReady());
  });
  EXPECT_TRUE(run.ok);
}

// The way a program logs: named sources at numeric levels, the Log text
// choosing destinations and levels.
TEST(Logging, SourcesReachStderrAndTheLogFileAsTheLogTextSays) {
  FileTestDir dir;
  ChildRun run = runInChild([&] {
    plat::LogDestStderr::instance("prog");
    plat::logDirParam().set(dir.path().c_str(), 0);
    plat::logFileParam().set("prog.log", 0);
    plat::LogDestFileMgr::instance("prog", true);
    gFoo.info("before setup %d", 1);  // kept in memory, replayed
    plat::logParam().set("*:stderr:10,Foo:file:100,bad,*:nowhere:1", 0);
    plat::finishLogSetup();
    gFoo.debug("foo debug %d", 100);
    gFoo.info("foo info");
    gBar.info("bar info");
    gBar.debug("bar debug");
    gBar.writef(7, "bar at %d", 7);
  });
  EXPECT_TRUE(run.ok);
  std::string host = os::getHostName().str();
  std::string head =
      "> \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z " + host + " prog\\[\\d+\\]: ";
  std::vector<std::string> err = splitLines(run.err);
  // The bad elements are reported when applied and when replaying.
  std::vector<std::string> expectedErr = {
      "Failed to parse log param element: 'bad'",
      "No LogDest found: 'nowhere'",
      "<13" + head + "LogDestMem: Start replaying stored messages",
      "<13" + head + "Foo: before setup 1",
      "<13" + head + "LogDestMem: Finished replaying stored messages",
      "Failed to parse log param element: 'bad'",
      "No LogDest found: 'nowhere'",
      // ...and again when the settings become final.
      "Failed to parse log param element: 'bad'",
      "No LogDest found: 'nowhere'",
      "<13" + head + "Foo: foo info",
      "<13" + head + "Bar: bar info",
      "<13" + head + "Bar: bar at 7",
  };
  ASSERT_EQ(err.size(), expectedErr.size()) << run.err;
  for (size_t i = 0; i < err.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(std::regex_match(err[i], std::regex(expectedErr[i]))) << err[i];
  }
  std::vector<std::string> file = splitLines(readFileText(dir / "prog.log"));
  std::vector<std::string> expectedFile = {"<15" + head + "Foo: foo debug 100",
                                           "<13" + head + "Foo: foo info"};
  ASSERT_EQ(file.size(), expectedFile.size()) << readFileText(dir / "prog.log");
  for (size_t i = 0; i < file.size(); i++) {
    EXPECT_TRUE(std::regex_match(file[i], std::regex(expectedFile[i]))) << file[i];
  }
}

TEST(HexDump, RowsOfSixteenWithOffsetsAndCharacters) {
  ChildRun run = runInChild([] {
    unsigned char bytes[20];
    for (int i = 0; i < 20; i++)
      bytes[i] = static_cast<unsigned char>(0x3c + i);
    bytes[0] = 0x01;
    plat::hexDump(bytes, 20, nullptr, nullptr);
    plat::hexDump(bytes, 4, "first> ", "next> ");
    plat::hexDump(bytes, 0, nullptr, nullptr);
  });
  EXPECT_TRUE(run.ok);
  // Each missing byte of a short row is three blanks, plus one per group of four.
  EXPECT_EQ(run.err,
            "0000 01 3d 3e 3f  40 41 42 43  44 45 46 47  48 49 4a 4b  .=>?@ABCDEFGHIJK\n"
            "0010 4c 4d 4e 4f  " +
                std::string(39, ' ') + "LMNO\n" + "first> 01 3d 3e 3f  " + std::string(39, ' ') +
                ".=>?\n");
}

}  // namespace
