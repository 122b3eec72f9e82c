// The log channel end to end: a real child process logs through "ipc" and
// this process writes its lines under its own source.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdint.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LogTestUtil.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"
#include "plat/ipc/LogSrcViaIpc.h"
#include "rdr/OutStreamV4.h"

namespace {

plat::LogSrcViaIpc childLog("TestLogChild");

bool runUntil(io::FdSelectManager& mgr, const std::function<bool()>& done, int limitMs = 20000) {
  auto start = std::chrono::steady_clock::now();
  while (!done()) {
    mgr.processEvents(20);
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs)) {
      ADD_FAILURE() << "condition not reached within " << limitMs << " ms";
      return false;
    }
  }
  return true;
}

class ClosedFlag : public io::MsgIpc::Callback {
 public:
  void closed(io::MsgIpc*) override { closed_ = true; }
  bool closed_ = false;
};

// Records every line it is given but adds nothing to the level of the
// source (its maximum is below every level), so the levels the tests set
// alone decide what a child is told.
class Recorder : public CaptureDest {
 public:
  Recorder() { setMaxLevel(-1); }
};

// One started child with the channel to it, registered with childLog.
class LogChild {
 public:
  LogChild(io::FdSelectManager& mgr, int earlyLines, int longLen, int level)
      : mgr_(mgr), channel_(&closed_, "LogChild") {
    int fds[2];
    os::makeSocketPair(fds);
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      // The child gets its end as descriptor 3; its stderr (assertion
      // reports) is not the test's business.
      dup2(fds[1], 3);
      int devNull = open("/dev/null", O_WRONLY);
      dup2(devNull, 2);
      std::string early = std::to_string(earlyLines);
      std::string len = std::to_string(longLen);
      execl(ZEL_PLAT_LOGCHILD, "zel_plat_logchild", "3", early.c_str(), len.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    channel_.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
    childLog.setDestLevel(&dest_, 110);
    childLog.setChannel(&channel_, true, level);
  }

  ~LogChild() {
    childLog.setChannel(&channel_, false);
    childLog.setDestLevel(&dest_, -1);
    channel_.close(false);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  void logNow(int n) {
    rdr::OutStreamV4& os = channel_.writeMsg("logNow");
    os.writeU32(static_cast<uint32_t>(n));
    os.endMsg(true);
  }
  void assertNow() { channel_.writeMsg("assertNow").endMsg(true); }

  bool waitForText(const std::string& text) {
    return runUntil(mgr_, [&] { return has(text); });
  }
  bool has(const std::string& text) const {
    for (const auto& l : dest_.lines)
      if (l.text == text) return true;
    return false;
  }
  // The texts from the child's own source "Child", in order.
  std::vector<std::string> childTexts() const {
    std::vector<std::string> out;
    for (const auto& l : dest_.lines)
      if (l.text.rfind("Child: ", 0) == 0) out.push_back(l.text);
    return out;
  }
  // Exit status after the parent side closed.
  int waitExit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  io::FdSelectManager& mgr_;
  ClosedFlag closed_;
  io::MsgIpc channel_;
  Recorder dest_;
  pid_t pid_ = -1;
};

struct LevelCase {
  int parentLevel;
  std::vector<std::string> early;
};

const LevelCase kLevels[] = {
    {100, {"Child: line 0", "Child: line 1", "Child: line 2", "Child: debug early"}},
    {10, {"Child: line 0", "Child: line 1", "Child: line 2"}},  // debug dropped when flushed
};

TEST(LogChannel, LinesLoggedBeforeTheParentAnswersArriveInOrderAtItsLevel) {
  for (const LevelCase& c : kLevels) {
    SCOPED_TRACE(c.parentLevel);
    io::FdSelectManager mgr(true);
    LogChild child(mgr, 3, 0, c.parentLevel);
    // A marker sent after the early lines shows that all of them are in.
    child.logNow(1);
    ASSERT_TRUE(child.waitForText("Child: info 1"));
    std::vector<std::string> texts = child.childTexts();
    texts.resize(texts.size() - (c.parentLevel >= 100 ? 2 : 1));
    EXPECT_EQ(texts, c.early);
    for (const auto& l : child.dest_.lines) {
      EXPECT_EQ(l.source, "TestLogChild");
      if (l.text == "Child: line 0") {
        EXPECT_EQ(l.level, 10);
      }
      if (l.text == "Child: debug early") {
        EXPECT_EQ(l.level, 100);
      }
    }
  }
}

TEST(LogChannel, ChildFollowsEveryChangeOfTheParentsLevel) {
  io::FdSelectManager mgr(true);
  CaptureDest levelDest;
  childLog.setDestLevel(&levelDest, 100);
  childLog.recomputeLevel();
  {
    LogChild child(mgr, 0, 0, -1);  // follow childLog's own level
    child.logNow(1);
    ASSERT_TRUE(child.waitForText("Child: info 1"));
    EXPECT_TRUE(child.has("Child: debug 1"));

    childLog.setDestLevel(&levelDest, 10);
    childLog.recomputeLevel();  // what applying a new Log text does
    child.logNow(2);
    // The child logs "debug 2" before "info 2", so it would be here by now.
    ASSERT_TRUE(child.waitForText("Child: info 2"));
    EXPECT_FALSE(child.has("Child: debug 2"));
  }
  childLog.setDestLevel(&levelDest, -1);
  childLog.recomputeLevel();
}

TEST(LogChannel, ChildKeepsAtMostAThousandLinesUntilTheParentAnswers) {
  io::FdSelectManager mgr(true);
  LogChild child(mgr, 1500, 0, 100);
  const std::string marker = "LogDestIpc: Too many messages, discarding further ones";
  ASSERT_TRUE(child.waitForText(marker));
  child.logNow(7);
  ASSERT_TRUE(child.waitForText("Child: info 7"));
  // 1000 queued lines, the marker, then what came after the answer.
  ASSERT_EQ(child.dest_.lines.size(), 1003u);
  EXPECT_EQ(child.dest_.lines[1000].text, marker);
  EXPECT_EQ(child.dest_.lines[1000].level, 0);
  // The queue holds whatever came first: the early lines without gaps.
  std::vector<std::string> texts = child.childTexts();
  ASSERT_GE(texts.size(), 2u);
  int first = -1;
  for (size_t i = 0; i + 2 < texts.size(); i++) {
    int n = -1;
    ASSERT_EQ(sscanf(texts[i].c_str(), "Child: line %d", &n), 1) << texts[i];
    if (first < 0) first = n;
    EXPECT_EQ(n, first + static_cast<int>(i));
  }
  EXPECT_FALSE(child.has("Child: line 1499"));
}

TEST(LogChannel, LongTextArrivesCutToItsFirst1024Bytes) {
  io::FdSelectManager mgr(true);
  LogChild child(mgr, 0, 2000, 100);
  child.logNow(1);
  ASSERT_TRUE(child.waitForText("Child: info 1"));
  EXPECT_TRUE(child.has("Child: " + std::string(1024, 'x')));
}

TEST(LogChannel, FatalAssertionInTheChildIsFlushedToTheParentBeforeItAborts) {
  io::FdSelectManager mgr(true);
  LogChild child(mgr, 0, 0, 100);
  child.assertNow();
  ASSERT_TRUE(runUntil(mgr, [&] { return child.closed_.closed_; }));
  EXPECT_TRUE(child.has("Child: about to fail"));
  bool sawAssertion = false;
  for (const auto& l : child.dest_.lines) {
    if (l.text.rfind("Assertion: Assertion 'expected == 1' failed at ", 0) == 0) {
      sawAssertion = true;
      EXPECT_EQ(l.level, 0);
    }
  }
  EXPECT_TRUE(sawAssertion);
  int status = child.waitExit();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
}

// Bodies a broken or hostile child may send as "logMsg".
struct BadBodyCase {
  const char* what;
  std::function<void(rdr::OutStream&)> body;
};

const BadBodyCase kBadBodies[] = {
    {"text over 1024 bytes",
     [](rdr::OutStream& os) {
       os.writeU32(10);
       os.writeString8("Src");
       os.writeString32(std::string(2000, 'y').c_str());
     }},
    {"message ends inside the source",
     [](rdr::OutStream& os) {
       os.writeU32(10);
       os.writeU8(200);
       os.writeBytes("abc", 3);
     }},
    {"level only", [](rdr::OutStream& os) { os.writeU32(10); }},
};

TEST(LogChannel, MalformedLogMsgClosesTheChannelAndWritesNothing) {
  for (const BadBodyCase& c : kBadBodies) {
    SCOPED_TRACE(c.what);
    io::FdSelectManager mgr(true);
    int fds[2];
    os::makeSocketPair(fds);
    ClosedFlag parentClosed;
    io::MsgIpc parent(&parentClosed, "Parent");
    parent.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
    io::MsgIpc child(nullptr, "Child");
    child.ioAccept(io::IoPtr(new io::FdIo(fds[1])));
    CaptureDest dest;
    childLog.setDestLevel(&dest, 110);
    childLog.setChannel(&parent, true, 100);

    rdr::OutStreamV4& os = child.writeMsg("logMsg");
    c.body(os);
    os.endMsg(true);
    EXPECT_TRUE(runUntil(mgr, [&] { return parentClosed.closed_; }));
    EXPECT_TRUE(dest.lines.empty());

    childLog.setChannel(&parent, false);
    childLog.setDestLevel(&dest, -1);
  }
}

}  // namespace
