#include "os/SignalHandler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "OsTestUtil.h"
#include "os/LaunchProcess.h"
#include "plat/DString.h"
#include "rdr/FdInStream.h"

namespace {

// Records its calls in a shared journal; may remove another callback.
struct Recorder : os::SignalHandler::Callback {
  Recorder(const char* n, std::vector<std::string>* j) : name(n), journal(j) {}
  void handleSignal(int signal) override {
    journal->push_back(std::string(name) + ":" + std::to_string(signal));
    if (removes) os::SignalHandler::instance().addCallback(signal, removes, false);
  }
  const char* name;
  std::vector<std::string>* journal;
  os::SignalHandler::Callback* removes = nullptr;
};

bool hasOurHandler(int signal) {
  struct sigaction sa;
  sigaction(signal, nullptr, &sa);
  return sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN;
}

class SignalHandlerTest : public testing::Test {
 protected:
  void SetUp() override { io::FdSelectManager::mainInstance(); }

  // Raises the signal and runs the loop until n callbacks were told.
  void deliver(int signal, size_t n) {
    raise(signal);
    ostest::runLoopUntil([&] { return journal.size() >= n; }, 5000);
    // One more pass: nothing else may arrive for this signal.
    io::FdSelectManager::mainInstance().processEvents(0);
  }

  std::vector<std::string> journal;
};

TEST(SignalName, LinuxNamesOfOneToThirtyOne) {
  struct Case {
    int signal;
    const char* name;
  };
  const Case cases[] = {{1, "SIGHUP"},     {2, "SIGINT"},   {9, "SIGKILL"}, {15, "SIGTERM"},
                        {16, "SIGSTKFLT"}, {17, "SIGCHLD"}, {31, "SIGSYS"}, {0, nullptr},
                        {32, nullptr},     {64, nullptr},   {-1, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    const char* name = os::signalName(c.signal);
    if (c.name) {
      EXPECT_STREQ(name, c.name);
    } else {
      EXPECT_EQ(name, nullptr);
    }
  }
}

TEST_F(SignalHandlerTest, NewestRegistrationIsCalledFirst) {
  Recorder a("A", &journal), b("B", &journal);
  os::SignalHandler& handler = os::SignalHandler::instance();
  handler.addCallback(SIGUSR1, &a, true);
  handler.addCallback(SIGUSR1, &b, true);
  deliver(SIGUSR1, 2);
  EXPECT_EQ(journal, (std::vector<std::string>{"B:10", "A:10"}));

  // B removes A while the signal is dispatched: A is not called any more.
  journal.clear();
  b.removes = &a;
  deliver(SIGUSR1, 1);
  EXPECT_EQ(journal, (std::vector<std::string>{"B:10"}));
  handler.addCallback(SIGUSR1, &b, false);
}

TEST_F(SignalHandlerTest, DuplicatesAreCalledTwiceAndRemovedTogether) {
  Recorder a("A", &journal), other("other", &journal);
  os::SignalHandler& handler = os::SignalHandler::instance();
  handler.addCallback(SIGUSR2, &a, true);
  handler.addCallback(SIGUSR2, &a, true);
  handler.addCallback(SIGUSR2, &other, true);
  deliver(SIGUSR2, 3);
  EXPECT_EQ(journal, (std::vector<std::string>{"other:12", "A:12", "A:12"}));

  // One removal takes both pairs; the signal keeps its function while one
  // registration remains, and gets the default back after the last.
  handler.addCallback(SIGUSR2, &a, false);
  EXPECT_TRUE(hasOurHandler(SIGUSR2));
  journal.clear();
  deliver(SIGUSR2, 1);
  EXPECT_EQ(journal, (std::vector<std::string>{"other:12"}));
  handler.addCallback(SIGUSR2, &other, false);
  EXPECT_FALSE(hasOurHandler(SIGUSR2));
}

TEST_F(SignalHandlerTest, SignalsWithoutNameAreDispatched) {
  int signal = SIGRTMIN + 2;
  ASSERT_EQ(os::signalName(signal), nullptr);
  Recorder a("A", &journal);
  os::SignalHandler::instance().addCallback(signal, &a, true);
  deliver(signal, 1);
  EXPECT_EQ(journal, (std::vector<std::string>{"A:" + std::to_string(signal)}));
  os::SignalHandler::instance().addCallback(signal, &a, false);
}

// A program running the application loop: started, told a termination
// signal, and expected to end with 0 after logging it.
TEST(AppLoopProgram, EndsWithZeroOnTerminationSignals) {
  io::FdSelectManager::mainInstance();
  struct Case {
    int signal;
    const char* logged;
  };
  const Case cases[] = {{SIGTERM, "Got signal SIGTERM"}, {SIGINT, "Got signal SIGINT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    ostest::TempDir dir;
    os::LaunchProcess::Params params;
    params.args.add(ZEL_OS_TESTCHILD);
    params.args.add("apploop");
    os::LaunchProcess launch(params);
    launch.redirectFile(false, 2, (dir / "stderr").c_str(), false);
    int childFd = 1;
    rdr::FdInStreamOwn out(launch.addPipe(false, childFd));
    out.setTimeout(10000);
    launch.start();
    // "ready" comes from inside the running loop.
    plat::DString line;
    out.readLine(line, 0);
    EXPECT_STREQ(line.str(), "ready");
    ASSERT_EQ(kill(launch.getPid(), c.signal), 0);
    int status = -1;
    ASSERT_TRUE(launch.wait(&status, 10000));
    EXPECT_EQ(status, 0);
    std::string log = ostest::readFile(dir / "stderr");
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
}

}  // namespace
