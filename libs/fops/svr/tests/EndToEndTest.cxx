// The relay with the real file-operations program: a server core run as
// root for a desktop user of uid 65534 (nobody), generation-4 viewers that
// speak the file-operations protocol over TCP, and the program started for
// each of them as that user through its set-uid helper mode.

#include <dirent.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "FopsClient.h"
#include "LogCapture.h"
#include "RelayFixture.h"
#include "ScopedParam.h"
#include "Skip.h"

namespace {

using fopstest::Error;
using fopstest::Fixture;
using fopstest::FopsClient;
using fopstest::Viewer;

constexpr uid_t kUser = 65534;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1664525u + 1013904223u;
    s[i] = char(seed >> 24);
  }
  return s;
}

struct Program {
  pid_t pid;
  uid_t uid;
};

// The running programs started from the run's folder.
std::vector<Program> running() {
  std::vector<Program> out;
  const std::string exe = fopstest::runDir() + "/zelfopshelper";
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const std::string pid = e->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    char target[4096];
    const ssize_t n = readlink(("/proc/" + pid + "/exe").c_str(), target, sizeof target - 1);
    if (n <= 0 || std::string(target, size_t(n)) != exe) continue;
    struct stat st;
    if (stat(("/proc/" + pid).c_str(), &st) == 0) out.push_back({pid_t(std::stol(pid)), st.st_uid});
  }
  closedir(d);
  return out;
}

std::vector<uid_t> programs() {
  std::vector<uid_t> out;
  for (const Program& p : running())
    out.push_back(p.uid);
  return out;
}

size_t programsAs(uid_t uid) {
  size_t n = 0;
  for (uid_t u : programs())
    if (u == uid) n++;
  return n;
}

// A shared root owned by the desktop user, with a file only root may read.
struct SharedRoot {
  SharedRoot() {
    char tmpl[] = "/tmp/zel-fops-e2e-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    path = tmpl;
    chmod(path.c_str(), 0755);
    if (chown(path.c_str(), kUser, kUser) != 0) throw std::runtime_error("chown");
    writeFile(path + "/secret", "root only");
    chmod((path + "/secret").c_str(), 0600);
  }
  ~SharedRoot() {
    const std::string cmd = "rm -rf '" + path + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path.c_str());
  }
  std::string path;
};

bool canRun(std::string& why) {
  if (geteuid() != 0) {
    why = "root, to start the program as another user";
    return false;
  }
  if (!getpwuid(kUser)) {
    why = "an account of uid 65534";
    return false;
  }
  return true;
}

// The core as root serving the desktop of uid 65534, the program's root
// folder given through _FopsHelperArgs.
struct UserFixture : Fixture {
  explicit UserFixture(const SharedRoot& root)
      : args("_FopsHelperArgs", ("FopsDir=" + root.path).c_str()) {
    score::setDesktopUid(int(kUser));
    startCore();
  }
  zeltest::ScopedParam args;
};

TEST(FopsEndToEnd, AViewerWorksOnTheUsersFilesThroughTheProgram) {
  std::string why;
  if (!canRun(why)) ZEL_SKIP_MISSING() << why;
  if (fopstest::runElsewhere(ZEL_FOPSHELPER)) return;
  const mode_t oldMask = umask(027);
  SharedRoot root;
  plattest::LogCapture log({"SModuleFops"}, 10);
  UserFixture f(root);
  f.sessions.userName = "anna";
  Viewer v(f);
  FopsClient fc(v.c);

  const FopsClient::ServerInit init = fc.init();
  EXPECT_EQ(init.version, 4u);
  EXPECT_EQ(init.separator, unsigned('/'));
  EXPECT_EQ(init.rootIsFsRoot, 0u);
  EXPECT_FALSE(init.hostName.empty());
  std::string notified;
  ASSERT_TRUE(f.runUntil([&] {
    for (const auto& g : f.ui.got)
      if (g.first == "fopsNotification") notified = g.second;
    return !notified.empty();
  }));
  EXPECT_EQ(notified, fopstest::Bytes().u8(1).str32("anna").s);
  EXPECT_EQ(programs(), std::vector<uid_t>{kUser});

  // Upload: owned by the user, the mask of the server applied.
  const std::string data = noise(3000000, 7);
  EXPECT_TRUE(fc.upload(11, "", "up.bin", data, 0100666).ok());
  struct stat st;
  ASSERT_EQ(stat((root.path + "/up.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUser);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(readFile(root.path + "/up.bin"), data);
  ASSERT_TRUE(f.runUntil([&] { return log.hasTextStarting("File transfer to device: "); }));
  EXPECT_TRUE(log.has("SModuleFops: File transfer to device: name=" + root.path +
                      "/up.bin size=3000000"))
      << log.all();

  // The listing shows it; the download gives the same bytes back.
  Error err;
  bool listed = false;
  for (const fopstest::Entry& e : fc.dirScan("", &err))
    if (e.name == "up.bin" && e.size == data.size() && (e.mode & 0777) == 0640) listed = true;
  EXPECT_TRUE(err.ok()) << err.text;
  EXPECT_TRUE(listed);
  EXPECT_EQ(fc.download(12, "up.bin", &err), data);
  EXPECT_TRUE(err.ok()) << err.text;

  // Rename, make a folder, delete.
  EXPECT_TRUE(fc.rename("up.bin", "renamed.bin").ok());
  EXPECT_EQ(access((root.path + "/renamed.bin").c_str(), F_OK), 0);
  EXPECT_NE(access((root.path + "/up.bin").c_str(), F_OK), 0);
  EXPECT_TRUE(fc.createFolder("", "made").ok());
  ASSERT_EQ(stat((root.path + "/made").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, kUser);
  EXPECT_TRUE(fc.remove("renamed.bin").ok());
  EXPECT_NE(access((root.path + "/renamed.bin").c_str(), F_OK), 0);

  // A file the user may not read: the system's refusal, and the session
  // goes on.
  EXPECT_EQ(fc.download(13, "secret", &err), "");
  EXPECT_EQ(err.type, "System-13");
  EXPECT_NE(err.text.find("Permission denied"), std::string::npos) << err.text;
  fc.dirScan("", &err);
  EXPECT_TRUE(err.ok());
  umask(oldMask);
}

TEST(FopsEndToEnd, EveryViewerHasItsOwnProgramUntilItsChannelCloses) {
  std::string why;
  if (!canRun(why)) ZEL_SKIP_MISSING() << why;
  if (fopstest::runElsewhere(ZEL_FOPSHELPER)) return;
  SharedRoot root;
  UserFixture f(root);
  Viewer a(f), b(f);
  FopsClient ca(a.c), cb(b.c);
  EXPECT_EQ(ca.init().version, 4u);
  EXPECT_EQ(cb.init(3).version, 3u);
  ASSERT_TRUE(f.runUntil([] { return programsAs(kUser) == 2; }));
  EXPECT_EQ(programsAs(0), 0u);
  // Each works on its own: one viewer's upload, the other's listing.
  EXPECT_TRUE(ca.upload(1, "", "a.txt", "from a").ok());
  bool seen = false;
  for (const fopstest::Entry& e : cb.dirScan(""))
    if (e.name == "a.txt") seen = true;
  EXPECT_TRUE(seen);
  a.leave();
  EXPECT_TRUE(f.runUntil([] { return programsAs(kUser) == 1; }));
  EXPECT_TRUE(cb.createFolder("", "still").ok());
  b.leave();
  EXPECT_TRUE(f.runUntil([] { return programs().empty(); }));
}

TEST(FopsEndToEnd, AProgramKilledMidSessionIsReportedAndReplaced) {
  std::string why;
  if (!canRun(why)) ZEL_SKIP_MISSING() << why;
  if (fopstest::runElsewhere(ZEL_FOPSHELPER)) return;
  SharedRoot root;
  UserFixture f(root);
  Viewer v(f);
  FopsClient fc(v.c);
  fc.init();
  ASSERT_TRUE(f.runUntil([] { return programsAs(kUser) == 1; }));
  const std::vector<Program> started = running();
  ASSERT_EQ(started.size(), 1u);
  ASSERT_EQ(kill(started[0].pid, SIGKILL), 0);
  EXPECT_EQ(v.next(), fopstest::fopsMsg("FopsFailed"));
  // The next message starts a new program, which needs a new session.
  EXPECT_EQ(fc.init().version, 4u);
  EXPECT_TRUE(fc.createFolder("", "after").ok());
  EXPECT_EQ(programsAs(kUser), 1u);
}

}  // namespace
