#include "os/ElevateProg.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "OsTestUtil.h"
#include "os/SystemRoot.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"

namespace {

std::vector<std::string> listOf(const plat::StringList& list) {
  return std::vector<std::string>(list.begin(), list.end());
}

plat::StringList argsOf(std::initializer_list<const char*> args) {
  plat::StringList list;
  for (const char* arg : args)
    list.add(arg);
  return list;
}

// A PATH of fake programs, a system root for /etc/redhat-release and a
// session bus variable, all restored afterwards.
class ElevateProgTest : public testing::Test {
 protected:
  void SetUp() override {
    ostest::setTestAppInfo();
    const char* path = getenv("PATH");
    oldPath_ = path ? path : "";
    const char* bus = getenv("DBUS_SESSION_BUS_ADDRESS");
    hadBus_ = bus != nullptr;
    if (bus) oldBus_ = bus;
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("PATH", (dir / "bin").c_str(), 1);
    plat::mkDirs((dir / "bin").c_str(), false);
    os::setSystemRoot((dir / "root").c_str());
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    if (hadBus_) setenv("DBUS_SESSION_BUS_ADDRESS", oldBus_.c_str(), 1);
    os::setSystemRoot(nullptr);
    os::elevateCmdParam().unset(10, true);
    os::elevateCmdSingleArgParam().unset(10, true);
  }

  std::string program(const char* name) {
    std::string path = dir / (std::string("bin/") + name);
    ostest::writeFile(path, "#!/bin/sh\n", 0755);
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? buf : path;
  }

  ostest::TempDir dir;

 private:
  std::string oldPath_, oldBus_;
  bool hadBus_ = false;
};

TEST_F(ElevateProgTest, ConfiguredCommand) {
  struct Case {
    bool single;
    std::vector<const char*> args;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {false, {"/usr/bin/prog", "-a"}, {"/usr/bin/xterm", "-e", "sudo", "/usr/bin/prog", "-a"}},
      {true,
       {"/usr/bin/prog", "it's"},
       {"/usr/bin/xterm", "-e", "sudo", "'/usr/bin/prog' 'it'\\''s'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.single);
    os::elevateCmdParam().setParam("/usr/bin/xterm -e sudo", 10);
    os::elevateCmdSingleArgParam().setValue(c.single ? 1 : 0, 10);
    plat::StringList args;
    for (const char* arg : c.args)
      args.add(arg);
    os::getElevateProg(args, "Title");
    EXPECT_EQ(listOf(args), c.expected);
  }
}

TEST_F(ElevateProgTest, PkexecNeedsASessionBus) {
  std::string pkexec = program("pkexec");
  std::string sudo = program("sudo");
  std::string xterm = program("xterm");
  plat::StringList args = argsOf({"/usr/bin/prog", "-a"});
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/0/bus", 1);
  os::getElevateProg(args, "Configuration");
  EXPECT_EQ(listOf(args), (std::vector<std::string>{pkexec, "/usr/bin/prog", "-a"}));
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  args = argsOf({"/usr/bin/prog", "-a"});
  os::getElevateProg(args, "Configuration");
  EXPECT_EQ(listOf(args),
            (std::vector<std::string>{xterm, "-T", "Configuration - sudo password required", "-e",
                                      "sudo", "/usr/bin/prog", "-a"}));
}

TEST_F(ElevateProgTest, SuOrSudoInATerminal) {
  struct Case {
    const char* name;
    std::vector<const char*> programs;
    bool redhat;
    const char* title;
    std::vector<std::string> tail;  // after the terminal's path
  };
  const Case cases[] = {
      {"sudo without title",
       {"su", "sudo", "xterm"},
       false,
       nullptr,
       {"-T", "sudo", "-e", "sudo", "/usr/bin/prog", "it's"}},
      {"su on Red Hat",
       {"su", "sudo", "xterm"},
       true,
       "Configuration",
       {"-T", "Configuration - su password required", "-e", "su", "-", "root", "-c",
        "'/usr/bin/prog' 'it'\\''s'"}},
      {"only su",
       {"su", "xterm"},
       false,
       nullptr,
       {"-T", "su", "-e", "su", "-", "root", "-c", "'/usr/bin/prog' 'it'\\''s'"}},
      {"konsole",
       {"sudo", "konsole", "foot"},
       false,
       nullptr,
       {"--title", "sudo", "--nofork", "-e", "sudo", "/usr/bin/prog", "it's"}},
      {"gnome-terminal",
       {"sudo", "gnome-terminal"},
       false,
       nullptr,
       {"--title", "sudo", "--wait", "--", "sudo", "/usr/bin/prog", "it's"}},
      {"kitty", {"sudo", "kitty"}, false, nullptr, {"-T", "sudo", "sudo", "/usr/bin/prog", "it's"}},
      {"xfce4-terminal",
       {"sudo", "xfce4-terminal"},
       false,
       nullptr,
       {"-T", "sudo", "-x", "sudo", "/usr/bin/prog", "it's"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::rmDirRecursive((dir / "bin").c_str(), true);
    plat::rmDirRecursive((dir / "root").c_str(), true);
    plat::mkDirs((dir / "bin").c_str(), false);
    std::string terminal;
    for (const char* p : c.programs) {
      std::string path = program(p);
      if (strcmp(p, "su") && strcmp(p, "sudo") && terminal.empty()) terminal = path;
    }
    if (c.redhat) ostest::writeFile(dir / "root/etc/redhat-release", "Red Hat\n");
    plat::StringList args = argsOf({"/usr/bin/prog", "it's"});
    os::getElevateProg(args, c.title);
    std::vector<std::string> expected = {terminal};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(listOf(args), expected);
  }
}

TEST_F(ElevateProgTest, NothingToElevateWith) {
  struct Case {
    const char* name;
    std::vector<const char*> programs;
    const char* error;
  };
  const Case cases[] = {
      {"no su or sudo", {"xterm"}, "Elevation not supported: no su or sudo found"},
      {"no terminal", {"sudo"}, "Elevation not supported: no terminal found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::rmDirRecursive((dir / "bin").c_str(), true);
    plat::mkDirs((dir / "bin").c_str(), false);
    for (const char* p : c.programs)
      program(p);
    plat::StringList args = argsOf({"/usr/bin/prog"});
    try {
      os::getElevateProg(args, nullptr);
      FAIL() << "elevated";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), c.error);
    }
    EXPECT_EQ(listOf(args), (std::vector<std::string>{"/usr/bin/prog"}));
  }
}

TEST(InsertArgs, CopiesAtThePosition) {
  plat::StringList args = argsOf({"a", "d"});
  os::insertArgs(args, 1, argsOf({"b", "c"}));
  os::insertArgs(args, 99, argsOf({"e"}));
  EXPECT_EQ(listOf(args), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

}  // namespace
