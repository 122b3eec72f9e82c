#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MachineConfig.h"
#include "ChildRun.h"
#include "RunnableAs.h"
#include "Skip.h"
#include "TempDir.h"
#include "XvfbDisplay.h"

namespace {

// Runs the server program with args; as uid (and gid) when given, which
// needs root. Its standard output and standard error come together.
ForkedRun runProgram(const std::vector<std::string>& args, int uid = -1,
                     const std::string& program = ZEL_SERVER_PROGRAM) {
  char home[] = "/tmp/zelserver-homeXXXXXX";
  if (!mkdtemp(home)) return {};
  if (uid >= 0 && chown(home, uid_t(uid), gid_t(uid)) != 0) return {};
  ForkedRun r = runForked({1, 2}, [&] {
    setenv("HOME", home, 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_RUNTIME_DIR");
    if (!zeltest::hideMachineConfig()) _exit(126);
    if (uid >= 0 && (setgid(gid_t(uid)) != 0 || setuid(uid_t(uid)) != 0)) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  });
  std::string cleanup = std::string("rm -rf '") + home + "'";
  if (system(cleanup.c_str()) != 0) ADD_FAILURE() << "cannot remove " << home;
  return r;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ServerCommandLine, HelpSwitchesPrintTheUsageAndExitWithOne) {
  struct Case {
    std::vector<std::string> args;
    const char* mustHave;
  };
  const Case cases[] = {
      {{"-help"}, "Kovalt(R) Server"},
      {{"-h"}, "Kovalt(R) Server"},
      {{"--help"}, "Kovalt(R) Server"},
      {{"/?"}, "Kovalt(R) Server"},
      {{"-HELP", "other"}, "Kovalt(R) Server"},
      {{"-service", "-h"}, "Kovalt(R) Server"},
      {{"-virtual", "-help", "ALL"}, "Kovalt(R) Server"},
      {{"-h", "xml"}, "<?xml version=\"1.0\"?>"},
  };
  const ForkedRun normal = runProgram({"-help"});
  const ForkedRun all = runProgram({"-help", "all"});
  EXPECT_GT(all.out.size(), normal.out.size()) << "the extended usage lists more";
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args)
      name += a + " ";
    SCOPED_TRACE(name);
    ForkedRun r = runProgram(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, c.mustHave)) << r.out;
  }
}

TEST(ServerCommandLine, UsageListsModesCommandsAndOptionsInOrder) {
  for (const char* kind : {"", "all"}) {
    SCOPED_TRACE(kind);
    std::vector<std::string> args = {"-help"};
    if (*kind) args.push_back(kind);
    const ForkedRun r = runProgram(args);
    EXPECT_EQ(r.status, 1);
    const size_t usage = r.out.find("Usage: zelserver-x11 [OPTION...]\n");
    const size_t second = r.out.find("zelserver-x11 [MODE] [OPTION...] COMMAND\n\n");
    const size_t modes = r.out.find("\nMode:\n");
    const size_t virt =
        r.out.find("\n  -virtual                COMMAND applies to Kovalt Server in Virtual Mode.");
    const size_t service =
        r.out.find("\n  -service                COMMAND applies to Kovalt Server in Service Mode;");
    const size_t commands = r.out.find("\nCommands:\n  -h[elp] [all]           ");
    const size_t options = r.out.find("Options are parameters, and also the following:");
    const size_t configFile = r.out.find("\n  -zelconfigfile FILE     ");
    for (size_t at : {usage, second, modes, virt, service, commands, options, configFile})
      ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_LT(usage, second);
    EXPECT_LT(second, modes);
    EXPECT_LT(modes, virt);
    EXPECT_LT(virt, service);
    EXPECT_LT(service, commands);
    EXPECT_LT(commands, options);
    EXPECT_LT(options, configFile);
    // Wrapped description lines continue 26 columns in.
    const size_t wrapped = r.out.find("\n", service + 1);
    EXPECT_EQ(r.out.compare(wrapped + 1, 26, std::string(26, ' ')), 0) << r.out;
  }
  // The XML listing leaves out the hidden parameters.
  const ForkedRun xml = runProgram({"-h", "xml"});
  EXPECT_EQ(xml.status, 1);
  EXPECT_FALSE(contains(xml.out, "_ProductUri")) << xml.out;
}

TEST(ServerCommandLine, ArgumentsNobodyTakesAreRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"-nosuch"}, "Bad argument '-nosuch'.  Run with -help for usage.\n"},
      // A parameter name given last without a value.
      {{"-Log"}, "Bad argument '-Log'.  Run with -help for usage.\n"},
      {{"Log=*:stderr:0", "-nosuch"}, "Bad argument '-nosuch'.  Run with -help for usage.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    ForkedRun r = runProgram(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.message);
  }
}

TEST(ServerCommandLine, XmlUsageInServiceModeNeedsAdministratorRights) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root to run the program as uid 65534";
  const zeltest::RunnableBy program(65534, ZEL_SERVER_PROGRAM);
  if (program.path().empty())
    ZEL_SKIP_MISSING() << "account 65534 cannot run " << ZEL_SERVER_PROGRAM;
  ForkedRun r = runProgram({"-service", "-h", "xml"}, 65534, program.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Administrator privileges are required for this operation.\n");
  // Outside service mode the same user gets the listing.
  ForkedRun user = runProgram({"-h", "xml"}, 65534, program.path());
  EXPECT_EQ(user.status, 1);
  EXPECT_TRUE(contains(user.out, "<?xml")) << user.out;
}

}  // namespace

namespace {

// The program with args in a /tmp of its own (a mount namespace), where no
// server of any mode runs; needs root.
ForkedRun runAlone(const std::vector<std::string>& args) {
  return runForked({1, 2}, [&] {
    // Opened before the new /tmp hides a build tree that lies below it, and
    // run from a copy inside it: the program finds itself by its path.
    const int program = open(ZEL_SERVER_PROGRAM, O_RDONLY | O_CLOEXEC);
    if (program < 0) {
      dprintf(2, "%s: %s\n", ZEL_SERVER_PROGRAM, strerror(errno));
      _exit(126);
    }
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0 || mkdir("/tmp/home", 0700) != 0) {
      dprintf(2, "private /tmp: %s\n", strerror(errno));
      _exit(126);
    }
    setenv("HOME", "/tmp/home", 1);
    setenv("DISPLAY", ":7", 1);
    std::vector<char*> argv = {const_cast<char*>(ZEL_SERVER_PROGRAM)};
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const char* copy = "/tmp/zelserver-x11";
    const int out = open(copy, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    if (out < 0) _exit(126);
    char buf[1 << 16];
    ssize_t n;
    while ((n = read(program, buf, sizeof(buf))) > 0)
      if (write(out, buf, size_t(n)) != n) _exit(126);
    if (n < 0 || close(out) != 0) _exit(126);
    argv[0] = const_cast<char*>(copy);
    execv(copy, argv.data());
    _exit(127);
  });
}

}  // namespace

// A command given without the -virtual of its server finds no user-mode
// server and says where the command belongs; given after -virtual with no
// server there it fails plainly.
TEST(ServerCommandLine, ACommandWithoutItsServersModeSaysWhereItBelongs) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "root, for a /tmp of the program's own";
  struct Case {
    std::vector<std::string> args;
    bool namesVirtual;
  };
  const Case cases[] = {{{"-getconfig", "RfbPort"}, true},
                        {{"-stop"}, true},
                        {{"-virtual", "-getconfig", "RfbPort"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const ForkedRun r = runAlone(c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "Contacting Kovalt Server failed: ")) << r.out;
    EXPECT_TRUE(contains(r.out, "connect: No such file or directory (2)")) << r.out;
    EXPECT_EQ(contains(r.out, "takes its commands after -virtual"), c.namesVirtual) << r.out;
  }
}

// User mode logs to its file alone: a server that stops for a failure
// names that file on the terminal, and the file says why.
TEST(ServerCommandLine, AUserModeServerStoppedForAFailureNamesItsLogFile) {
  zeltest::XvfbDisplay x;
  if (!x.ok()) ZEL_SKIP_MISSING() << x.why();
  zeltest::TempDir logs("zel-usermode-log");
  const char* display = getenv("DISPLAY");
  const std::string before = display ? display : "";
  setenv("DISPLAY", x.display().c_str(), 1);
  // No UI program beside the server: it stops with status 1.
  const ForkedRun r = runProgram({"RfbPort=0", "LogDir=" + logs.path()});
  if (display)
    setenv("DISPLAY", before.c_str(), 1);
  else
    unsetenv("DISPLAY");
  EXPECT_EQ(r.status, 1) << r.out;
  const std::string file = logs.path() + "/zelserver-x11.log";
  EXPECT_TRUE(contains(r.out, "zelserver-x11: stopped for a failure; its log " + file +
                                  " says why"))
      << r.out;
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_TRUE(contains(text.str(), "Exiting server - Can't find UI program")) << text.str();
}
