#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OsTestUtil.h"
#include "Skip.h"
#include "crypto/Sha.h"
#include "gtest/gtest.h"
#include "io/Io.h"
#include "io/UnixIo.h"
#include "os/ElevateProg.h"
#include "os/LaunchFailed.h"
#include "os/LaunchPipeListener.h"
#include "os/LaunchWithNamedPipe.h"
#include "os/LaunchWithPipe.h"
#include "os/LaunchWithPipeCallback.h"
#include "os/LaunchedProcessPipe.h"
#include "plat/BinToHex.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace {

const char kChild[] = ZEL_OS_LPPCHILD;

// The child's report file, waited for since a forked child outlives the
// launch.
std::string waitForReport(const std::string& path) {
  std::string text;
  ostest::runLoopUntil([&] {
    text = ostest::readFile(path);
    return !text.empty();
  });
  return text;
}

// The echo child's greeting, then one byte there and back.
void talkToEchoChild(io::Io& io) {
  char hello[6];
  const void* got = io.getInStream().readBytes(hello, 6);
  EXPECT_EQ(std::string(static_cast<const char*>(got), 6), "hello\n");
  io.getOutStream().writeU8('z');
  io.getOutStream().flush();
  EXPECT_EQ(io.getInStream().readU8(), 'z');
}

os::LaunchProcess::Params childParams(const char* mode, const std::string& report) {
  os::LaunchProcess::Params params;
  params.args.add(kChild);
  params.args.add(mode);
  params.extraArgs.add(report.c_str());
  return params;
}

// Runs body in a forked process; its exit status (body's result).
int inForkedProcess(const std::function<int()>& body) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = body();
    } catch (plat::Exception& e) {
      fprintf(stderr, "forked test process: %s\n", e.message());
    }
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class LaunchPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ostest::setTestAppInfo();
    // The named pipe's listener keeps its socket fresh on a timer.
    io::FdSelectManager::mainInstance();
  }
  ostest::TempDir dir;
};

TEST_F(LaunchPipeTest, DirectChildGetsSocketAndDescriptorArgument) {
  std::string report = dir / "report";
  os::LaunchWithPipe launch(childParams("echo", report));
  io::IoPtr io = launch.launch();
  ASSERT_TRUE(io);
  talkToEchoChild(*io);
  EXPECT_EQ(waitForReport(report), "ok");
  // The descriptor number comes before the extra arguments.
  const plat::StringList& args = launch.params().args;
  ASSERT_EQ(args.size(), 4u);
  EXPECT_STREQ(args[2].str(), "0");
  EXPECT_STREQ(args[3].str(), report.c_str());
}

// Lets the named-pipe path run its real course as root: an effective uid of
// nobody makes the launch elevate through ElevateCmd, and the script's
// shell, seeing real uid root, runs the child as root again.
TEST_F(LaunchPipeTest, ElevatedChildConnectsBackThroughElevateCmd) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root: the script elevates by dropping a seteuid";
  std::string script = dir / "elevate.sh";
  ostest::writeFile(script, "#!/bin/sh\nexec \"$@\"\n", 0755);
  chmod(dir.path().c_str(), 0755);
  std::string report = dir / "report";
  int code = inForkedProcess([&] {
    os::elevateCmdParam().setParam(script.c_str(), 10);
    if (seteuid(65534) != 0) return 10;
    os::LaunchProcess::Params params = childParams("uid", report);
    params.elevate = true;
    os::LaunchWithPipe launch(params);
    io::IoPtr io = launch.launch();
    if (!io) return 11;
    char text[2];
    const void* got = io->getInStream().readBytes(text, 2);
    if (std::string(static_cast<const char*>(got), 2) != "0\n") return 12;  // the child ran as root
    const plat::StringList& args = launch.params().args;
    size_t n = args.size();
    if (n < 6 || strcmp(args[n - 5].str(), "-hash") != 0 || args[n - 4].length() != 64 ||
        strcmp(args[n - 3].str(), "-fork") != 0)
      return 13;
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(waitForReport(report), "ok");
}

TEST_F(LaunchPipeTest, ChildRefusesWrongSecret) {
  std::string report = dir / "report";
  os::LaunchProcess::Params params = childParams("badhash", report);
  params.elevate = true;
  os::LaunchWithNamedPipe launch(&params);
  io::IoPtr io = launch.launchSync();
  ASSERT_TRUE(io);
  EXPECT_EQ(waitForReport(report), "Bad hash");
  EXPECT_THROW(io->getInStream().readU8(), plat::Exception);  // the child hung up
}

struct NamedFailureCase {
  const char* name;
  std::vector<const char*> args;
  const char* message;
};

TEST_F(LaunchPipeTest, NamedLaunchFailuresNameTheProgram) {
  std::string timedOut = std::string("Launch failed: timed out waiting for ") + kChild;
  const NamedFailureCase cases[] = {
      {"never connects", {kChild, "noconnect"}, timedOut.c_str()},
      {"elevation program fails",
       {"/bin/sh", "-c", "exit 1"},
       "Launch failed: elevate prog failed with status 1 for /bin/sh"},
  };
  for (const NamedFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    os::LaunchProcess::Params params;
    for (const char* arg : c.args)
      params.args.add(arg);
    params.elevate = true;
    os::LaunchWithNamedPipe launch(&params);
    launch.setConnectWaitMs(300);  // normally 5 s
    try {
      launch.launchSync();
      ADD_FAILURE() << "no exception";
    } catch (os::LaunchFailed& e) {
      EXPECT_STREQ(e.message(), c.message);
      EXPECT_STREQ(e.type(), "LaunchFailed");
    }
  }
}

class Collector : public os::LaunchWithPipeCallback {
 public:
  void launched(io::IoPtr& io) override {
    done = true;
    got = std::move(io);
  }
  bool done = false;
  io::IoPtr got;
};

TEST_F(LaunchPipeTest, AsyncLaunchDeliversFromLoop) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    bool elevate;
    bool expectIo;
  };
  const Case cases[] = {
      {"direct", {kChild, "echo"}, false, true},
      {"elevated child connects back", {kChild, "echo"}, true, true},
      {"elevation program fails", {"/bin/sh", "-c", "exit 1"}, true, false},
  };
  std::string report = dir / "report";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    os::LaunchProcess::Params params;
    for (const char* arg : c.args)
      params.args.add(arg);
    params.extraArgs.add(report.c_str());
    params.elevate = c.elevate;
    Collector collector;
    os::LaunchWithPipe launch(params);
    if (c.elevate) {
      // As root the elevated case would use the socket pair: drive the
      // named launcher directly.
      launch.namedPipe().launchAsync(&collector);
    } else {
      launch.launchAsync(&collector);
    }
    EXPECT_FALSE(collector.done);  // never from inside the call
    ASSERT_TRUE(ostest::runLoopUntil([&] { return collector.done; }));
    EXPECT_EQ(bool(collector.got), c.expectIo);
    if (collector.got) talkToEchoChild(*collector.got);
  }
}

TEST_F(LaunchPipeTest, RunAndCaptureStripsOneNewline) {
  struct Case {
    bool strip;
    const char* expected;
  };
  const Case cases[] = {{true, "abc\n"}, {false, "abc\n\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strip);
    os::LaunchProcess::Params params;
    params.args.add("/bin/sh");
    params.args.add("-c");
    params.args.add("printf 'abc\\n\\n'");
    os::LaunchWithPipe launch(params);
    EXPECT_STREQ(launch.runAndCapture(c.strip).str(), c.expected);
  }
}

TEST_F(LaunchPipeTest, RunAndWriteSendsEverything) {
  std::string out = dir / "out";
  os::LaunchProcess::Params params;
  params.args.add("/bin/sh");
  params.args.add("-c");
  params.args.add(("cat > " + out).c_str());
  params.noFdArg = true;
  params.detachLevel = 0;
  {
    os::LaunchWithPipe launch(params);
    launch.runAndWrite("payload", 7);
  }
  EXPECT_EQ(waitForReport(out), "payload");
}

// Somebody else who can reach the socket connects first: the connection is
// closed without the secret, and the right user still gets it.
TEST_F(LaunchPipeTest, PeerOfAnotherUidIsRefused) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root to connect as other users";
  os::LaunchProcess::Params params;
  params.args.add(kChild);
  params.uid = 65533;
  ostest::LogCapture log("LaunchPipeListener");
  os::LaunchPipeListener listener(&params, nullptr);
  std::string pipe = listener.pipeName();
  // Open the path to everybody, as a careless directory would.
  std::string runtimeDir = pipe.substr(0, pipe.rfind('/'));
  struct stat dirStat;
  ASSERT_EQ(stat(runtimeDir.c_str(), &dirStat), 0);
  chmod(runtimeDir.c_str(), 0755);
  chmod(pipe.c_str(), 0666);

  struct Case {
    uid_t uid;
    bool refused;
  };
  const Case cases[] = {{65534, true}, {65533, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uid);
    pid_t pid = fork();
    if (pid == 0) {
      if (setuid(c.uid) != 0) _exit(10);
      int fd = os::UnixIo::connectUnix(pipe.c_str(), false, false);
      char buf[64];
      int total = 0;
      ssize_t n;
      while ((n = read(fd, buf, sizeof(buf))) > 0)
        total += int(n);
      _exit(total == 32 ? 32 : total == 0 ? 0 : 1);
    }
    ASSERT_TRUE(listener.waitForConnection(10000));
    io::IoPtr io = listener.accept();
    EXPECT_EQ(!io, c.refused);
    io.reset();
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.refused ? 0 : 32);
  }
  EXPECT_TRUE(log.contains("Refusing launch pipe connection"));
  chmod(runtimeDir.c_str(), dirStat.st_mode & 07777);
}

TEST(LaunchedProcessPipe, BadCommandLinesRaise) {
  struct Case {
    std::vector<const char*> args;
    int n;
    const char* message;
  };
  const Case cases[] = {
      {{"-hash"}, 0, "-hash argument bad or missing"},
      {{"-hash", "zz", "p"}, 0, "-hash argument bad or missing"},
      {{"-x"}, 0, "Bad command-line: got -x instead of pipe name"},
      {{}, 0, "Bad command-line: got <null> instead of pipe name"},
      {{"/tmp/p"}, 1, "This program is not intended to be run directly."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<char*> argv;
    for (const char* a : c.args)
      argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    char** cursor = argv.data();
    os::LaunchedProcessPipe pipe;
    try {
      pipe.parseArgs(cursor, c.n);
      ADD_FAILURE() << "no exception";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), c.message);
    }
  }
}

TEST(LaunchedProcessPipe, HashMustMatchSecret) {
  unsigned char secret[32];
  for (int i = 0; i < 32; i++)
    secret[i] = static_cast<unsigned char>(i);
  unsigned char digest[32];
  crypto::Sha sha(256);
  sha.update(32, secret);
  sha.final(digest, sizeof(digest));
  std::unique_ptr<char[]> hex(plat::binToHex(32, digest));
  std::string good = hex.get();
  std::string wrong = good;
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::string hash;
    bool ok;
  };
  const Case cases[] = {
      {"match", good, true},
      {"other digest", wrong, false},
      {"short hash", good.substr(0, 62), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string hashArg = c.hash;
    std::vector<char*> argv = {const_cast<char*>("-hash"), hashArg.data(),
                               const_cast<char*>("/tmp/p"), nullptr};
    char** cursor = argv.data();
    os::LaunchedProcessPipe pipe;
    pipe.parseArgs(cursor, 0);
    if (c.ok) {
      EXPECT_NO_THROW(pipe.checkHash(32, secret));
    } else {
      try {
        pipe.checkHash(32, secret);
        ADD_FAILURE() << "no exception";
      } catch (plat::Exception& e) {
        EXPECT_STREQ(e.message(), "Bad hash");
      }
    }
  }
}

TEST_F(LaunchPipeTest, DebugLogIsPrivateAndFollowsNoLink) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> prepare;
    bool opens;
  };
  const Case cases[] = {
      {"new file", [](const std::string&) {}, true},
      {"own private file", [](const std::string& p) { ostest::writeFile(p, "x", 0600); }, true},
      {"world-writable file", [](const std::string& p) { ostest::writeFile(p, "x", 0666); }, false},
      {"link", [&](const std::string& p) { (void)!symlink((dir / "target").c_str(), p.c_str()); },
       false},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir / ("log" + std::to_string(i++));
    c.prepare(path);
    int fd = -1;
    try {
      fd = os::openDebugLog(path.c_str());
    } catch (plat::Exception&) {
    }
    EXPECT_EQ(fd >= 0, c.opens);
    if (fd >= 0) {
      struct stat st;
      ASSERT_EQ(fstat(fd, &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      close(fd);
    }
  }
  EXPECT_FALSE(plat::pathExists((dir / "target").c_str()));  // the link was not followed
}

}  // namespace
