#include "os/ProgramFiles.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "OsTestUtil.h"
#include "Skip.h"
#include "os/LaunchProcess.h"
#include "os/ProgramPaths.h"
#include "plat/Exception.h"
#include "rdr/Exception.h"

namespace {

// Sets PATH for a scope.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& path) {
    const char* old = getenv("PATH");
    had_ = old != nullptr;
    if (old) old_ = old;
    setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath() {
    if (had_) {
      setenv("PATH", old_.c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }

 private:
  bool had_;
  std::string old_;
};

std::string realPath(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? buf : "";
}

TEST(FindExecutable, SearchesThePathInOrder) {
  ostest::TempDir dir;
  ostest::writeFile(dir / "a/tool", "#!/bin/sh\n", 0644);  // exists, not executable
  ostest::writeFile(dir / "b/tool", "#!/bin/sh\n", 0755);
  ostest::writeFile(dir / "b/other", "#!/bin/sh\n", 0755);
  mkdir((dir / "b/adir").c_str(), 0755);
  std::string a = dir / "a", b = dir / "b";
  struct Case {
    const char* name;
    std::string path;
    std::string file;
    bool allowed;
    std::string expected;  // "" for none
  };
  const Case cases[] = {
      // The search stops at the first directory where the name exists.
      {"stops at a non-executable", a + ":" + b, "tool", true, ""},
      {"found later", b + ":" + a, "tool", true, realPath(b + "/tool")},
      {"only in the second", a + ":" + b, "other", true, realPath(b + "/other")},
      {"an empty piece is the root", ":" + b, "other", true, realPath(b + "/other")},
      {"no PATH search", b, "other", false, ""},
      {"directories are not programs", b, "adir", true, ""},
      {"a name with a slash", "", b + "/other", false, realPath(b + "/other")},
      {"missing", b, "none", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedPath path(c.path);
    plat::String found = os::findExecutable(c.file.c_str(), c.allowed);
    EXPECT_EQ(std::string(found.str()), c.expected);
  }
  EXPECT_TRUE(os::findExecutable(nullptr, true).isNull());
}

TEST(FindExecutable, TildeInPathIsRefused) {
  ostest::TempDir dir;
  ostest::writeFile(dir / "tool", "#!/bin/sh\n", 0755);
  ScopedPath path("~/bin:" + dir.path());
  try {
    os::findExecutable("tool", true);
    FAIL() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "PATH contains invalid '~' character");
  }
}

TEST(FindExecutable, RelativeNameBecomesAbsolute) {
  ostest::TempDir dir;
  ostest::writeFile(dir / "run.sh", "#!/bin/sh\n", 0755);
  char old[PATH_MAX];
  ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  plat::String found = os::findExecutable("./run.sh", false);
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(std::string(found.str()), realPath(dir / "run.sh"));
}

TEST(SetuidRootFile, NeedsRootOwnerSetuidAndOwnerExecute) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root to own set-uid files";
  ostest::TempDir dir;
  struct Case {
    const char* name;
    mode_t mode;
    bool expected;
  };
  const Case cases[] = {
      {"setuid", 04755, true},
      {"no setuid", 0755, false},
      {"no owner execute", 04655, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir / c.name;
    ostest::writeFile(path, "x", c.mode);
    EXPECT_EQ(os::isSetuidRootFile(path.c_str()), c.expected);
  }
  ASSERT_EQ(symlink((dir / "setuid").c_str(), (dir / "link").c_str()), 0);
  EXPECT_FALSE(os::isSetuidRootFile((dir / "link").c_str()));  // the link itself
  ASSERT_EQ(chown((dir / "setuid").c_str(), 65534, 0), 0);
  chmod((dir / "setuid").c_str(), 04755);
  EXPECT_FALSE(os::isSetuidRootFile((dir / "setuid").c_str()));
  EXPECT_FALSE(os::isSetuidRootFile((dir / "none").c_str()));
  EXPECT_FALSE(os::isSetuidRootFile(nullptr));
}

// A minimal ELF file of either class with an optional PT_INTERP entry.
template <typename Ehdr, typename Phdr>
std::string elfFile(unsigned char elfClass, const char* interp) {
  Ehdr h;
  memset(&h, 0, sizeof(h));
  memcpy(h.e_ident, ELFMAG, SELFMAG);
  h.e_ident[EI_CLASS] = elfClass;
  h.e_phoff = sizeof(Ehdr);
  h.e_phnum = 2;
  Phdr load, second;
  memset(&load, 0, sizeof(load));
  memset(&second, 0, sizeof(second));
  load.p_type = PT_LOAD;
  second.p_type = interp ? PT_INTERP : PT_NOTE;
  std::string text(interp ? interp : "");
  second.p_offset = sizeof(Ehdr) + 2 * sizeof(Phdr);
  second.p_filesz = interp ? text.size() + 1 : 0;
  std::string file(reinterpret_cast<char*>(&h), sizeof(h));
  file.append(reinterpret_cast<char*>(&load), sizeof(load));
  file.append(reinterpret_cast<char*>(&second), sizeof(second));
  file.append(text.c_str(), text.size() + 1);
  return file;
}

TEST(ElfInterpreter, FromTheProgramHeaders) {
  ostest::TempDir dir;
  struct Case {
    const char* name;
    std::string content;
    const char* interp;  // expected; null: none
    const char* error;   // expected exception text, or null
  };
  const Case cases[] = {
      {"64-bit dynamic", elfFile<Elf64_Ehdr, Elf64_Phdr>(ELFCLASS64, "/lib/ld-test.so.1"),
       "/lib/ld-test.so.1", nullptr},
      {"32-bit dynamic", elfFile<Elf32_Ehdr, Elf32_Phdr>(ELFCLASS32, "/lib/ld-linux.so.3"),
       "/lib/ld-linux.so.3", nullptr},
      {"static", elfFile<Elf64_Ehdr, Elf64_Phdr>(ELFCLASS64, nullptr), nullptr, nullptr},
      {"bad class", elfFile<Elf64_Ehdr, Elf64_Phdr>(3, nullptr), nullptr, "Unknown ELF class"},
      {"not ELF", std::string("#!/bin/sh\necho this is a script\n"), nullptr, "Not an ELF file"},
      {"too short",
       std::string("\x7f"
                   "EL"),
       nullptr, "End of file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir / "elf";
    ostest::writeFile(path, c.content);
    try {
      plat::String interp = os::getElfInterpreter(path.c_str());
      EXPECT_EQ(c.error, nullptr);
      EXPECT_STREQ(interp.isNull() ? "<null>" : interp.str(), c.interp ? c.interp : "<null>");
    } catch (plat::Exception& e) {
      ASSERT_NE(c.error, nullptr) << e.message();
      EXPECT_STREQ(e.message(), c.error);
    }
  }
  // A real dynamically linked program: its loader exists.
  plat::String loader = os::getElfInterpreter(ZEL_OS_TESTCHILD);
  ASSERT_FALSE(loader.isNull());
  EXPECT_EQ(access(loader.str(), F_OK), 0) << loader.str();
}

TEST(ProgramPaths, ExePathAndShareDirs) {
  ostest::setTestAppInfo();
  std::string exe = realPath("/proc/self/exe");
  EXPECT_EQ(std::string(os::getExePath()), exe);
  std::string d = exe.substr(0, exe.rfind('/'));
  std::string p = d.substr(0, d.rfind('/'));
  std::string pp = p.substr(0, p.rfind('/'));
  os::setSysConfDir("/etc/zel");
  plat::StringList dirs = os::getShareDirs();
  std::vector<std::string> got(dirs.begin(), dirs.end());
  std::vector<std::string> expected = {
      "/etc/zel", d, d + "/zel", d + "/share/zel", p + "/share/zel", pp + "/share/zel"};
  EXPECT_EQ(got, expected);
  os::setSysConfDir(nullptr);
  EXPECT_EQ(os::getShareDirs().size(), 5u);
  EXPECT_STREQ(os::joinPath("/", "a").str(), "/a");
  EXPECT_STREQ(os::joinPath("/x", "a").str(), "/x/a");
}

TEST(ProgramPaths, ExePathOfAProgramStartedThroughALink) {
  ostest::TempDir dir;
  std::string link = dir / "child-link";
  ASSERT_EQ(symlink(ZEL_OS_TESTCHILD, link.c_str()), 0);
  os::LaunchProcess::Params params;
  params.args.add(link.c_str());
  params.args.add("exepath");
  os::LaunchProcess launch(params);
  int status = -1;
  plat::String out = launch.runAndCapture(&status, 10000);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::string(out.str()), realPath(ZEL_OS_TESTCHILD));
}

TEST(ProgramPaths, FindProgramPrefersTheCopyBesideTheProgram) {
  ostest::TempDir dir;
  // The child program sits beside the test program; a copy on PATH loses.
  ostest::writeFile(dir / "zel_os_testchild", "#!/bin/sh\n", 0755);
  ScopedPath path(dir.path());
  plat::String found = os::findProgram("zel_os_testchild", true, true);
  EXPECT_EQ(std::string(found.str()), realPath(ZEL_OS_TESTCHILD));
  EXPECT_EQ(std::string(os::findProgram(nullptr, true, false).str()), realPath("/proc/self/exe"));
  EXPECT_TRUE(os::findProgram("no-such-program-zel", false, true).isNull());
  try {
    os::findProgram("/no/such/program", true, false);
    FAIL() << "no exception";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(e.errorNumber(), ENOENT);
    EXPECT_EQ(
        std::string(e.message()).rfind("/no/such/program does not exist or is not executable", 0),
        0u)
        << e.message();
  }
}

}  // namespace
