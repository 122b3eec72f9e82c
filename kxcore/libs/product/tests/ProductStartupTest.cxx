// Runs a real program through product start-up under a temporary root: the root stands in
// for /etc/zel, the installation directory and the home directory, so nothing outside it is
// read or written.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Skip.h"
#include "plat/FileOps.h"

namespace {

#if defined(__x86_64__)
const char kBuiltFor[] = "x86_64";
#elif defined(__aarch64__)
const char kBuiltFor[] = "ARMv8-A";
#else
const char kBuiltFor[] = "";
#endif

class Root {
 public:
  Root() {
    char tmpl[] = "/tmp/zel-product-XXXXXX";
    path_ = mkdtemp(tmpl);
    mkdir((path_ + "/home").c_str(), 0700);
  }
  ~Root() { plat::rmDirRecursive(path_.c_str(), true); }

  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
  void write(const std::string& rel, const std::string& contents) const {
    std::string p = *this / rel;
    plat::mkDirs(plat::pathDirName(p.c_str()).str(), false);
    std::ofstream(p, std::ios::binary) << contents;
  }

 private:
  std::string path_;
};

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ChildRun {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::map<std::string, std::string> values;  // the "name=value" lines of out
};

// Runs the child with the root's directories, the extra arguments and exactly the environment
// given (HOME=<root>/home unless noHome), plus what the sanitizers need.
ChildRun runChild(const Root& root, const std::vector<std::string>& extra,
                  const std::vector<std::string>& env = {}, bool noHome = false) {
  std::vector<std::string> args = {ZEL_PRODUCT_CHILD, root / "etc/zel", root / "install/zel",
                                   root / "home"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<std::string> environment = env;
  if (!noHome) environment.push_back("HOME=" + root / "home");
  environment.push_back("PATH=/usr/bin:/bin");
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = getenv(name)) environment.push_back(std::string(name) + "=" + v);

  std::vector<char*> argv, envp;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : environment)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string errPath = root / "stderr";

  int fds[2];
  ChildRun run;
  if (pipe(fds) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) dup2(err, 2);
    close(fds[0]);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0)
    run.out.append(buf, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) run.values.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  if (run.status != 0 && run.status != 1) ADD_FAILURE() << "stderr: " << readAll(errPath);
  return run;
}

int modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

TEST(ProductStartup, SettlesTheDirectories) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::vector<std::string> args;
    bool noHome;
    const char* profileDir;  // under the root
    const char* configProfileDir;
    const char* userConfigFile;
  };
  const Case cases[] = {
      {"no profile",
       {},
       {},
       false,
       "home/.zel",
       "home/.zel",
       "home/.zel/config.d/zel_product_child"},
      {"HOME unset",
       {},
       {},
       true,
       "home/.zel",
       "home/.zel",
       "home/.zel/config.d/zel_product_child"},
      {"a profile name with a slash",
       {"ZEL_PROFILE=work/a"},
       {"-app", "Xzel"},
       false,
       "home/.zel/profiles/work-a",
       "home/.zel/profiles/work-a",
       "home/.zel/profiles/work-a/config.d/Xzel"},
      {"a configuration profile alone",
       {"ZEL_PROFILE=", "ZEL_CONFIG_PROFILE=cfg"},
       {},
       false,
       "home/.zel",
       "home/.zel/profiles/cfg",
       "home/.zel/profiles/cfg/config.d/zel_product_child"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Root root;
    ChildRun run = runChild(root, c.args, c.env, c.noHome);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.values["HOME"], root / "home");
    EXPECT_EQ(run.values["systemConfigDir"], root / "etc/zel");
    EXPECT_EQ(run.values["baseDir"], root / "home/.zel");
    EXPECT_EQ(run.values["profileDir"], root / c.profileDir);
    EXPECT_EQ(run.values["ZEL_PROFILE_DIR"], root / c.profileDir);
    EXPECT_EQ(run.values["configProfileDir"], root / c.configProfileDir);
    EXPECT_EQ(run.values["userConfigDir"], root / c.configProfileDir + "/config.d");
    EXPECT_EQ(run.values["userConfigFile"], root / c.userConfigFile);
    EXPECT_EQ(modeOf(root / "home/.zel"), 0700);
    EXPECT_EQ(modeOf(root / c.profileDir), 0700);
    EXPECT_EQ(modeOf(root / c.configProfileDir + "/config.d"), 0700);
  }
}

// For root, HOME always comes from the account (here the test's stand-in for it), and the
// log directory defaults to /var/log.
TEST(ProductStartup, RootGetsTheHomeOfItsAccount) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs the effective user root";
  Root root;
  ChildRun run = runChild(root, {}, {"HOME=" + root / "elsewhere"}, true);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.values["HOME"], root / "home");
  EXPECT_EQ(run.values["baseDir"], root / "home/.zel");
  EXPECT_EQ(run.values["LogDir"], "/var/log@0 default /var/log");
  EXPECT_EQ(readAll(root / "elsewhere"), "<missing>");
}

TEST(ProductStartup, AppliesTheConfigurationLayersInOrder) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    const char* value;  // "text@priority"
    const char* locked;
  };
  const Case cases[] = {
      {"nothing", {}, "default@0", "default@0"},
      {"installation common, common.custom and the program's own file",
       {{"install/zel/config.d/common", "Value=common\nLocked=common\n"},
        {"install/zel/config.d/common.custom", "Value=custom\nLocked=custom\n"},
        {"install/zel/config.d/zel_product_child", "Value=program\n"}},
       "program@10",
       "custom@10"},
      {"/etc/zel over the installation, the user over both",
       {{"install/zel/config.d/zel_product_child", "Value=install\nLocked=install\n"},
        {"etc/zel/config.d/common", "Value=system\nLocked=system\n"},
        {"home/.zel/config.d/common", "Value=user common\n"},
        {"home/.zel/config.d/zel_product_child", "Locked=user\n"}},
       "user common@10",
       "user@10"},
      {"policy over preferences, except where refused",
       {{"home/.zel/config.d/zel_product_child", "Value=user\nLocked=user\n"},
        {"install/zel/policy.d/common", "Value=install policy\n"},
        {"etc/zel/policy.d/zel_product_child", "Locked=policy\n"}},
       "install policy@30",
       "user@10"},
      {"malformed lines are skipped",
       {{"etc/zel/config.d/common", "\x01\x02 junk\n=\n==x\nValue\nValue=\xff\xfe ok\n"}},
       "\xef\xbf\xbd\xef\xbf\xbd ok@10",
       "default@0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Root root;
    for (const auto& f : c.files)
      root.write(f.first, f.second);
    ChildRun run = runChild(root, {});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.values["Value"], std::string(c.value) + " default default");
    EXPECT_EQ(run.values["Locked"], std::string(c.locked) + " default default");
  }
}

TEST(ProductStartup, SavesRunTimeChangesToTheUserFile) {
  Root root;
  root.write("etc/zel/config.d/zel_product_child", "Value=system\n");
  ChildRun saved = runChild(root, {"save", "Value", "changed at run time"});
  ASSERT_EQ(saved.status, 0) << saved.out;
  EXPECT_EQ(readAll(root / "home/.zel/config.d/zel_product_child"), "Value=changed at run time\n");
  EXPECT_EQ(readAll(root / "etc/zel/config.d/zel_product_child"), "Value=system\n");

  ChildRun again = runChild(root, {});
  EXPECT_EQ(again.values["Value"], "changed at run time@10 default default");
}

TEST(ProductStartup, AFileThatCannotBeReadEndsStartUpWithItsPath) {
  Root root;
  root.write("etc/zel/config.d/common/inside", "");  // a directory where a file should be
  root.write("home/.zel/config.d/zel_product_child", "Value=user\n");
  ChildRun run = runChild(root, {});
  EXPECT_EQ(run.status, 1);
  const std::string prefix = "error: Error reading " + root / "etc/zel/config.d/common" + ": ";
  EXPECT_EQ(run.out.substr(0, prefix.size()), prefix) << run.out;
}

TEST(ProductStartup, LogDefaultsGoThroughTheParameters) {
  Root root;
  root.write("home/.zel/config.d/zel_product_child", "Log=*:stderr:30\n");
  ChildRun run = runChild(root, {});
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string logDir = geteuid() == 0 ? "/var/log" : "$ZEL_PROFILE_DIR";
  EXPECT_EQ(run.values["Log"], "*:stderr:30@10 default *:stderr:10");
  EXPECT_EQ(run.values["LogDir"], logDir + "@0 default " + logDir);
  EXPECT_EQ(run.values["LogFile"], "zel_product_child.log@0 default zel_product_child.log");
  // The log settings that writers read took the defaults from the parameters.
  EXPECT_EQ(run.values["logSetting"], "*:stderr:10");
  EXPECT_EQ(run.values["logDirSetting"], logDir);
  EXPECT_EQ(run.values["logFileSetting"], "zel_product_child.log");
}

TEST(ProductStartup, VersionTextsFollowTheLocale) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* copyright;
  };
  const Case cases[] = {
      {"English", {}, "Copyright (C) 2026 Kovalt. All rights reserved."},
      {"German", {"locale", "de"}, "Copyright (C) 2026 Kovalt. Alle Rechte vorbehalten."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Root root;
    ChildRun run = runChild(root, c.args);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string& line = run.values["versionLine"];
    // The architecture the test itself was built for, named in the line.
    EXPECT_EQ(line.rfind(std::string("zel_product_child 0.1 ") + kBuiltFor + " (", 0), 0u) << line;
    EXPECT_EQ(line.find("  "), std::string::npos);
    const std::string& info = run.values["infoText"];
    EXPECT_EQ(info.rfind(line + "|", 0), 0u) << info;
    EXPECT_NE(info.find(c.copyright), std::string::npos) << info;
    EXPECT_NE(info.find("(R)"), std::string::npos);
    EXPECT_EQ(info.find("\u00A9"), std::string::npos);
    EXPECT_NE(info.find("|https://www.kovalt.com/notices/0|OS: "), std::string::npos) << info;
    EXPECT_EQ(run.values["osText"].rfind("OS: ", 0), 0u);
    const std::string& html = run.values["infoHtml"];
    EXPECT_EQ(html.rfind("<div style=\"text-align:left\">", 0), 0u) << html;
    EXPECT_NE(html.find("href=\"https://www.kovalt.com/notices/0\""), std::string::npos) << html;
  }
}

TEST(ProductStartup, UsageFunctionPrintsHelpOrXmlAndExits) {
  struct Case {
    const char* mode;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  };
  const Case cases[] = {
      {"0", {"zel_product_child 0.1", "Parameters can be turned on", "  Value "}, {"Log names:"}},
      {"1", {"zel_product_child 0.1", "Log names:", "Log destinations:", "  stderr"}, {}},
      {"2",
       {"<?xml version=\"1.0\"?>\n<config>\n", "<string name=\"Value\"", "</config>\n"},
       {"zel_product_child 0.1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Root root;
    ChildRun run = runChild(root, {"usage", c.mode});
    EXPECT_EQ(run.status, 1);
    for (const char* text : c.present)
      EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    for (const char* text : c.absent)
      EXPECT_EQ(run.out.find(text), std::string::npos) << text;
  }
}

}  // namespace
