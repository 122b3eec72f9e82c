#include "os/RuntimeDir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OsTestUtil.h"
#include "ScopedAccount.h"
#include "Skip.h"
#include "io/Io.h"
#include "io/SocketUtil.h"
#include "io/UnixIo.h"
#include "os/NamedPipeListener.h"
#include "os/RuntimeFileName.h"
#include "os/SystemRoot.h"
#include "plat/Exception.h"
#include "plat/Numbers.h"

namespace {

constexpr uid_t kNobody = 65534;

// A system root whose /tmp is a fresh sticky directory like the real one.
class TempRoot : public testing::Test {
 protected:
  void SetUp() override {
    io::FdSelectManager::mainInstance();
    ostest::setTestAppInfo();
    tmp = root / "tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 01777), 0);
    chmod(tmp.c_str(), 01777);
    os::setSystemRoot(root.path().c_str());
  }
  void TearDown() override { os::setSystemRoot(nullptr); }

  std::string runtimeDir(uid_t uid) const { return tmp + "/.zel-" + std::to_string(uid); }

  ostest::TempDir root;
  std::string tmp;
};

struct stat statOf(const std::string& path) {
  struct stat st;
  memset(&st, 0, sizeof(st));
  lstat(path.c_str(), &st);
  return st;
}

// A socket file at path that nobody listens on.
void makeStaleSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, path.c_str());
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  close(fd);
}

os::NamedPipeListener::Options options(const std::string& path, bool priv) {
  os::NamedPipeListener::Options o;
  o.path = path.c_str();
  o.createDir = true;
  o.priv = priv;
  return o;
}

// Exposes the refresh timer's work.
class RefreshableListener : public os::NamedPipeListener {
 public:
  using os::NamedPipeListener::NamedPipeListener;
  using os::NamedPipeListener::refresh;
};

TEST(RuntimeFileName, NamesAndMatches) {
  ostest::setTestAppInfo();
  std::string dir = os::getRuntimeDir("svc").str();
  struct Case {
    const char* channel;
    const char* app;
    int64_t pid;
    int n;
    std::string expected;
  };
  const Case cases[] = {
      {"CtrlComms", nullptr, 1234, -1, dir + "/zeltest.CtrlComms.1234"},
      {"CtrlComms", "app", 0, 3, dir + "/app.CtrlComms.0.3"},
      {"ConnTransfer", "app", 0, -1, dir + "/app.ConnTransfer"},
      {"launchpipe", "app", 0, 0, dir + "/app.launchpipe"},
      {"launchpipe", "app", 7, 0, dir + "/app.launchpipe.7.0"},
      {"x", "app", -1, -1, dir + "/app.x." + std::to_string(getpid())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(std::string(os::makeRuntimeFileName(c.channel, "svc", c.app, c.pid, c.n).str()),
              c.expected);
  }

  struct Match {
    const char* file;
    const char* channel;
    const char* app;
    bool matches;
  };
  const Match matches[] = {
      {"app.CtrlComms.99", "CtrlComms", "app", true},
      {"app.CtrlComms.99", "CtrlComms", "ap", false},
      {"app.CtrlComms.99", nullptr, "app", true},
      {"app.CtrlComms.99", "Ctrl", nullptr, false},
      {"app.CtrlComms", "CtrlComms", nullptr, true},
      {"app", "CtrlComms", "app", false},
      {"app", nullptr, "app", true},
  };
  for (const Match& m : matches) {
    SCOPED_TRACE(std::string(m.file) + " " + (m.channel ? m.channel : "-") + " " +
                 (m.app ? m.app : "-"));
    EXPECT_EQ(os::matchRuntimeFileName(m.file, m.channel, m.app), m.matches);
  }

  EXPECT_STREQ(os::runtimeDirOwner(".zel-1000").str(), "1000");
  EXPECT_STREQ(os::runtimeDirOwner(".zel-service").str(), "service");
  EXPECT_TRUE(os::runtimeDirOwner(".X11-unix").isNull());
  EXPECT_TRUE(os::runtimeDirOwner("zel-1000").isNull());
}

TEST(RuntimeFileName, ParseUid) {
  struct Case {
    const char* text;
    bool ok;
    uid_t uid;
  };
  const Case cases[] = {
      {"0", true, 0},           {"1000", true, 1000},  {"4294967295", true, 4294967295u},
      {"-2", true, uid_t(-2)},  {"12x", false, 0},     {"", false, 0},
      {"4294967296", false, 0}, {"service", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.ok) {
      EXPECT_EQ(os::parseUid(c.text), c.uid);
    } else {
      EXPECT_THROW(os::parseUid(c.text), plat::BadNum);
    }
  }
  EXPECT_EQ(os::parseUid(nullptr), geteuid());
}

TEST_F(TempRoot, OwnRuntimeDirIsPrivateAndComesBack) {
  std::string dir = os::getRuntimeDir(nullptr).str();
  EXPECT_EQ(dir, runtimeDir(geteuid()));
  struct stat st = statOf(dir);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  // Removed by a cleaner: made again; opened up: made private again.
  ASSERT_EQ(rmdir(dir.c_str()), 0);
  os::getRuntimeDir(nullptr);
  EXPECT_TRUE(S_ISDIR(statOf(dir).st_mode));
  chmod(dir.c_str(), 0777);
  os::getRuntimeDir(nullptr);
  EXPECT_EQ(statOf(dir).st_mode & 07777, 0700u);
  // A named directory is only named.
  EXPECT_EQ(std::string(os::getRuntimeDir("1234").str()), tmp + "/.zel-1234");
  EXPECT_NE(access((tmp + "/.zel-1234").c_str(), F_OK), 0);
}

TEST_F(TempRoot, ForeignThingsAtTheRuntimePathAreRefused) {
  std::string elsewhere = root / "elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;
    bool needsRoot;
  };
  const Case cases[] = {
      {"a link to a directory",
       [&](const std::string& p) { ASSERT_EQ(symlink(elsewhere.c_str(), p.c_str()), 0); }, false},
      {"a file", [](const std::string& p) { ostest::writeFile(p, "x"); }, false},
      {"another user's directory",
       [](const std::string& p) {
         ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
         ASSERT_EQ(chown(p.c_str(), kNobody, kNobody), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) continue;
    std::string dir = runtimeDir(geteuid());
    c.plant(dir);
    try {
      os::getRuntimeDir(nullptr);
      FAIL() << "accepted";
    } catch (plat::SystemException& e) {
      EXPECT_EQ(e.errorNumber(), EPERM) << e.message();
      EXPECT_NE(strstr(e.message(), "is not ours"), nullptr) << e.message();
    }
    EXPECT_EQ(statOf(elsewhere).st_mode & 07777, 0755u);  // the link's target untouched
    plat::rmDirRecursive(dir.c_str(), true);
    unlink(dir.c_str());
  }
}

TEST_F(TempRoot, RootGivesItsOwnDirectoryToTheOwner) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root";
  std::string dir = runtimeDir(kNobody);
  os::makeRuntimeDir(dir.c_str(), kNobody);
  struct stat st = statOf(dir);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  os::makeRuntimeDir(dir.c_str(), kNobody);  // the owner's own: accepted
  EXPECT_THROW(os::makeRuntimeDir(dir.c_str(), 4242), plat::SystemException);
  EXPECT_EQ(statOf(dir).st_uid, kNobody);
}

TEST_F(TempRoot, ListenerSocketModes) {
  struct Case {
    bool priv;
    mode_t mode;
  };
  for (const Case& c : {Case{true, 0600}, Case{false, 0666}}) {
    SCOPED_TRACE(c.priv);
    std::string path = runtimeDir(geteuid()) + "/zeltest.CtrlComms.1";
    os::NamedPipeListener listener(options(path, c.priv));
    struct stat st = statOf(path);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.mode | S_ISVTX);
    EXPECT_EQ(statOf(runtimeDir(geteuid())).st_mode & 07777, 0700u);
    EXPECT_TRUE(os::isNamedPipeListening(path.c_str(), false));
  }
}

TEST_F(TempRoot, AsRootTheOwnerGetsDirectoryAndSocket) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root";
  std::string path = runtimeDir(kNobody) + "/zeltest.launchpipe.5";
  os::NamedPipeListener::Options o = options(path, true);
  o.owner = kNobody;
  os::NamedPipeListener listener(o);
  EXPECT_EQ(statOf(runtimeDir(kNobody)).st_uid, kNobody);
  struct stat st = statOf(path);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0600u | S_ISVTX);
}

TEST_F(TempRoot, ASecondListenerNeedsReplace) {
  std::string path = runtimeDir(geteuid()) + "/zeltest.CtrlComms";
  os::NamedPipeListener first(options(path, true));
  try {
    os::NamedPipeListener second(options(path, true));
    FAIL() << "bound twice";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(e.errorNumber(), EADDRINUSE);
    EXPECT_EQ(std::string(e.message()).rfind("name already bound", 0), 0u) << e.message();
  }
  os::NamedPipeListener::Options o = options(path, true);
  o.replace = true;
  os::NamedPipeListener second(o);
  EXPECT_TRUE(os::isNamedPipeListening(path.c_str(), false));
}

TEST_F(TempRoot, AStaleSocketIsReplacedSilently) {
  std::string path = runtimeDir(geteuid()) + "/zeltest.CtrlComms";
  os::getRuntimeDir(nullptr);
  makeStaleSocket(path);
  EXPECT_FALSE(os::isNamedPipeListening(path.c_str(), false));
  os::NamedPipeListener listener(options(path, true));
  EXPECT_TRUE(os::isNamedPipeListening(path.c_str(), false));
}

TEST_F(TempRoot, PathLengthLimit) {
  std::string dir = runtimeDir(geteuid());
  struct Case {
    size_t length;
    bool ok;
  };
  for (const Case& c : {Case{107, true}, Case{108, false}}) {
    SCOPED_TRACE(c.length);
    std::string path = dir + "/" + std::string(c.length - dir.size() - 1, 'x');
    ASSERT_EQ(path.size(), c.length);
    try {
      os::NamedPipeListener listener(options(path, true));
      EXPECT_TRUE(c.ok);
      close(os::UnixIo::connectUnix(path.c_str(), false, false));
    } catch (plat::SystemException& e) {
      EXPECT_FALSE(c.ok) << e.message();
      EXPECT_EQ(e.errorNumber(), ENAMETOOLONG);
    }
  }
  std::string tooLong = dir + "/" + std::string(108 - dir.size(), 'y');
  try {
    os::UnixIo::connectUnix(tooLong.c_str(), false, false);
    FAIL() << "connected";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(e.errorNumber(), ENAMETOOLONG);
    EXPECT_EQ(std::string(e.message()).rfind("UnixIo: ", 0), 0u) << e.message();
  }
}

TEST_F(TempRoot, RefreshRecreatesADeletedSocket) {
  std::string path = runtimeDir(geteuid()) + "/zeltest.CtrlComms";
  RefreshableListener listener(options(path, true));
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_FALSE(os::isNamedPipeListening(path.c_str(), false));
  listener.refresh();
  EXPECT_TRUE(os::isNamedPipeListening(path.c_str(), false));
  // While it exists, a refresh only touches it.
  struct stat before = statOf(path);
  listener.refresh();
  EXPECT_EQ(statOf(path).st_ino, before.st_ino);
}

TEST_F(TempRoot, ConnectionsKnowTheirPeer) {
  std::string path = runtimeDir(geteuid()) + "/zeltest.CtrlComms.7";
  os::NamedPipeListener listener(options(path, true));
  auto client = std::make_unique<os::UnixIo>(path.c_str(), -1, false);
  io::IoPtr server = listener.acceptIo();
  ASSERT_NE(server, nullptr);
  std::string uid = std::to_string(geteuid());
  EXPECT_EQ(std::string(client->displayName()), "<unix-client-" + path + "-uid-" + uid + ">");
  EXPECT_EQ(std::string(server->displayName()), "<unix-server-" + path + "-uid-" + uid + ">");
  EXPECT_TRUE(client->hasFlag("secureTransport"));
  EXPECT_EQ(std::string(client->peerEndpoint().str()), "[unix:" + path + "]");
  EXPECT_STREQ(server->peerEndpoint().str(), "");  // the client end has no name
  EXPECT_EQ(client->getPeerEuid(), geteuid());
  os::namedPipeCredCheck(*server, geteuid());
  try {
    os::namedPipeCredCheck(*server, geteuid() + 1);
    FAIL() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "namedPipeCredCheck: uid mismatch");
  }
  os::setBlocking(listener.getFd(), false);
  EXPECT_EQ(listener.acceptIo(), nullptr);  // nothing pending
}

TEST(UnixEndpointText, EscapesEachPiece) {
  struct Case {
    const char* path;
    const char* text;
  };
  const Case cases[] = {
      {"/tmp/.zel-0/a.CtrlComms", "[unix:/tmp/.zel-0/a.CtrlComms]"},
      {"/tmp/a:b/c%d", "[unix:/tmp/a%3Ab/c%25d]"},
      {"rel/x", "[unix:rel/x]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_STREQ(os::unixEndpointText(c.path).str(), c.text);
  }
  int s[2];
  os::makeSocketPair(s);
  os::UnixIo pairEnd(nullptr, s[0], false);
  EXPECT_STREQ(pairEnd.peerEndpoint().str(), "");
  os::closeFd(s[1]);
}

TEST_F(TempRoot, ListeningProbe) {
  std::string dir = os::getRuntimeDir(nullptr).str();
  EXPECT_FALSE(os::isNamedPipeListening((dir + "/none").c_str(), false));
  // A full backlog still counts as listening.
  std::string path = dir + "/zeltest.busy";
  os::NamedPipeListener listener(options(path, true));
  std::vector<int> clients;
  for (int i = 0; i < 20; i++) {
    int fd = os::createSocket(AF_UNIX, SOCK_STREAM, 0);
    os::setBlocking(fd, false);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, path.c_str());
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    clients.push_back(fd);
  }
  EXPECT_TRUE(os::isNamedPipeListening(path.c_str(), false));
  for (int fd : clients)
    close(fd);
}

TEST_F(TempRoot, StaleSocketsAreRemovedOnlyWhereSafe) {
  std::string dir = os::getRuntimeDir(nullptr).str();
  std::string live = dir + "/zeltest.CtrlComms.1";
  os::NamedPipeListener listener(options(live, true));
  makeStaleSocket(dir + "/zeltest.CtrlComms.2");
  makeStaleSocket(dir + "/other.CtrlComms.3");
  ostest::writeFile(dir + "/zeltest.CtrlComms.4", "not a socket");
  os::cleanStaleSockets("CtrlComms", "zeltest");
  struct Case {
    const char* name;
    bool kept;
  };
  const Case cases[] = {
      {"zeltest.CtrlComms.1", true},   // somebody listens
      {"zeltest.CtrlComms.2", false},  // stale
      {"other.CtrlComms.3", true},     // another application
      {"zeltest.CtrlComms.4", true},   // only sockets are removed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(access((dir + "/" + c.name).c_str(), F_OK) == 0, c.kept);
  }
}

TEST_F(TempRoot, RootCleansEveryUsersDirectoryButFollowsNoLinks) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root";
  // nobody's own directory: cleaned.
  std::string nobodyDir = runtimeDir(kNobody);
  os::makeRuntimeDir(nobodyDir.c_str(), kNobody);
  makeStaleSocket(nobodyDir + "/zeltest.CtrlComms.1");
  // A directory named for one user but owned by another: left alone.
  std::string wrongOwner = runtimeDir(4242);
  os::makeRuntimeDir(wrongOwner.c_str(), kNobody);
  makeStaleSocket(wrongOwner + "/zeltest.CtrlComms.1");
  // A link named like a runtime directory: not followed.
  std::string target = root / "target";
  os::makeRuntimeDir(target.c_str(), 4243);
  makeStaleSocket(target + "/zeltest.CtrlComms.1");
  ASSERT_EQ(symlink(target.c_str(), runtimeDir(4243).c_str()), 0);

  os::cleanStaleSockets("CtrlComms", nullptr);
  EXPECT_NE(access((nobodyDir + "/zeltest.CtrlComms.1").c_str(), F_OK), 0);
  EXPECT_EQ(access((wrongOwner + "/zeltest.CtrlComms.1").c_str(), F_OK), 0);
  EXPECT_EQ(access((target + "/zeltest.CtrlComms.1").c_str(), F_OK), 0);
}

TEST_F(TempRoot, ServiceRuntimeDirIsRootsOwnOrRefused) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root";
  zeltest::ScopedAccount user("zelrd");
  if (!user.ok()) ZEL_SKIP_MISSING() << "no test account (needs useradd)";
  const std::string dir = tmp + "/.zel-zelservice";
  EXPECT_EQ(std::string(os::getRuntimeDir("zelservice").str()), dir);
  const std::string elsewhere = root / "elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::function<void()> plant;
    bool accepted;
    mode_t mode;  // of the directory afterwards, when accepted
  };
  const Case cases[] = {
      {"nothing yet", [] {}, true, 0755},
      {"root's private directory", [&] { ASSERT_EQ(mkdir(dir.c_str(), 0700), 0); }, true, 0700},
      {"the account's directory",
       [&] {
         ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
         ASSERT_EQ(chown(dir.c_str(), user.uid(), user.gid()), 0);
       },
       false, 0},
      {"root's directory others may write",
       [&] {
         ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
         ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
       },
       false, 0},
      {"root's directory its group may write",
       [&] {
         ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
         ASSERT_EQ(chmod(dir.c_str(), 0770), 0);
       },
       false, 0},
      {"a link to root's directory", [&] { ASSERT_EQ(symlink(elsewhere.c_str(), dir.c_str()), 0); },
       false, 0},
      {"a file", [&] { ostest::writeFile(dir, "x", 0600); }, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    struct stat before = statOf(dir);
    try {
      os::makeServiceRuntimeDir(dir.c_str());
      EXPECT_TRUE(c.accepted);
      struct stat st = statOf(dir);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_uid, 0u);
      EXPECT_EQ(st.st_mode & 07777, c.mode);
    } catch (plat::SystemException& e) {
      EXPECT_FALSE(c.accepted) << e.message();
      EXPECT_EQ(e.errorNumber(), EPERM);
      EXPECT_EQ(std::string(e.message()).rfind("runtime directory " + dir + " is not ours", 0), 0u)
          << e.message();
      // Nothing changed, here or where a link leads.
      struct stat after = statOf(dir);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_uid, before.st_uid);
    }
    struct stat target = statOf(elsewhere);
    EXPECT_EQ(target.st_mode & 07777, 0700u);
    EXPECT_EQ(target.st_uid, 0u);
    plat::rmDirRecursive(dir.c_str(), true);
    unlink(dir.c_str());
  }
}

// The service's folder vanishes and another account makes it again: the
// socket cannot be made there, which is an error naming what can no longer
// reach the process, at each try; once root's folder is back, so is the
// socket.
TEST_F(TempRoot, ALostServiceSocketIsAnErrorUntilItIsBack) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root";
  zeltest::ScopedAccount user("zells");
  if (!user.ok()) ZEL_SKIP_MISSING() << "no test account (needs useradd)";
  const std::string dir = tmp + "/.zel-zelservice";
  os::makeServiceRuntimeDir(dir.c_str());
  const std::string path = dir + "/zeltest.CtrlComms";
  os::NamedPipeListener::Options o;
  o.path = path.c_str();
  o.serves = "control commands";
  RefreshableListener listener(o);
  ASSERT_TRUE(os::isNamedPipeListening(path.c_str(), false));

  plat::rmDirRecursive(dir.c_str(), true);
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(chown(dir.c_str(), user.uid(), user.gid()), 0);
  const std::string lost = "NamedPipeListener: Failed to recreate socket " + path + ": ";
  const std::string unreachable = "; control commands cannot reach this process until it is back";
  for (int attempt = 0; attempt < 2; attempt++) {
    SCOPED_TRACE(attempt);
    ostest::LogCapture log("NamedPipeListener");
    listener.refresh();
    const std::vector<std::string> errors = log.errors();
    ASSERT_EQ(errors.size(), 1u) << log.lines().size();
    EXPECT_EQ(errors[0].rfind(lost, 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(unreachable), std::string::npos) << errors[0];
    EXPECT_FALSE(os::isNamedPipeListening(path.c_str(), false));
  }
  struct stat st = statOf(path);
  EXPECT_FALSE(S_ISSOCK(st.st_mode)) << "made in the account's folder";

  plat::rmDirRecursive(dir.c_str(), true);
  os::makeServiceRuntimeDir(dir.c_str());
  ostest::LogCapture log("NamedPipeListener");
  listener.refresh();
  EXPECT_TRUE(os::isNamedPipeListening(path.c_str(), false));
  EXPECT_TRUE(log.contains("NamedPipeListener: Socket " + path + " is back"));
  EXPECT_TRUE(log.errors().empty());
}

// Root's listener against an account that swaps what root works on for
// links to root's own files, the whole time root starts, re-creates and
// refreshes its sockets.
TEST_F(TempRoot, SwappedSocketPathsNeverRedirectRoot) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root";
  zeltest::ScopedAccount user("zelrs");
  if (!user.ok()) ZEL_SKIP_MISSING() << "no test account (needs useradd)";
  ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
  const std::string secret = root / "secret";
  ostest::writeFile(secret, "root only", 0600);
  const std::string rootDir = root / "rootdir";
  ASSERT_EQ(mkdir(rootDir.c_str(), 0700), 0);
  const std::string userDir = runtimeDir(user.uid());
  const std::string sock = userDir + "/zeltest.launchpipe.7";
  struct Case {
    const char* name;
    bool withOwner;    // a launch pipe for the account, else a socket of root's
    std::string a, b;  // what the account swaps
    std::string link, linkTarget;
  };
  const Case cases[] = {
      {"the socket for a link to a root-only file", true, sock, userDir + "/swap",
       userDir + "/swap", secret},
      {"the directory for a link to root's directory", true, userDir, userDir + ".swap",
       userDir + ".swap", rootDir},
      {"root's socket in the account's directory", false, sock, userDir + "/swap",
       userDir + "/swap", secret},
  };
  auto unchanged = [&] {
    struct stat s = statOf(secret), d = statOf(rootDir);
    bool ok = (s.st_mode & 07777) == 0600 && s.st_uid == 0 && (d.st_mode & 07777) == 0700 &&
              d.st_uid == 0;
    DIR* entries = opendir(rootDir.c_str());
    int count = 0;
    while (entries && readdir(entries))
      count++;
    if (entries) closedir(entries);
    return ok && count == 2;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    os::makeRuntimeDir(userDir.c_str(), user.uid());
    ASSERT_EQ(chmod(userDir.c_str(), 0755), 0);
    ASSERT_EQ(symlink(c.linkTarget.c_str(), c.link.c_str()), 0);
    ASSERT_EQ(lchown(c.link.c_str(), user.uid(), user.gid()), 0);
    os::NamedPipeListener::Options o = options(sock, true);
    o.replace = true;
    o.createDir = c.withOwner;
    if (c.withOwner) o.owner = user.uid();
    int made = 0;
    {
      zeltest::RacingSwap racer(user, c.a, c.b);
      ASSERT_TRUE(racer.running());
      for (int i = 0; i < 300 && unchanged(); i++) {
        try {
          RefreshableListener listener(o);
          made++;
          for (int j = 0; j < 5; j++) {
            listener.create();
            listener.refresh();
          }
        } catch (plat::Exception&) {
          // Refused or lost the race: fine, as long as nothing else changed.
        }
      }
    }
    EXPECT_TRUE(unchanged());
    struct stat st;
    if (lstat(userDir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      unlink(userDir.c_str());
      rename((userDir + ".swap").c_str(), userDir.c_str());
    }
    if (!c.withOwner) {
      EXPECT_EQ(made, 0);  // the account's folder is refused
    }
    plat::rmDirRecursive(userDir.c_str(), true);
    unlink(userDir.c_str());
    unlink((userDir + ".swap").c_str());
    plat::rmDirRecursive(rootDir.c_str(), false);
    mkdir(rootDir.c_str(), 0700);
  }
}

}  // namespace
