// The run-time binding of libpulse, its error texts, and how starting a
// capture fails: without the library, against servers that refuse or never
// answer, and with a session's paths that are not the user's own.

#include <dirent.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildRun.h"
#include "PulseDaemon.h"
#include "PulseTestSupport.h"
#include "Skip.h"
#include "TempDir.h"
#include "TrustedDir.h"
#include "aud/unix/AudioCapturePulse.h"
#include "aud/unix/PulseApi.h"
#include "io/FdSelectManager.h"
#include "os/AppInfo.h"
#include "plat/Exception.h"
#include "plat/Time.h"

namespace {

using pulsetest::PulseDaemon;
using pulsetest::Recorder;
using pulsetest::ScopedEnv;

int openFdCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d))
      n++;
    closedir(d);
  }
  return n;
}

struct Failure {
  std::string type;
  std::string message;
};

Failure startFailure(const aud::PulseCaptureSettings& s) {
  Recorder rec;
  try {
    aud::AudioCapturePulse cap(s, rec, 10, 500, "fails");
  } catch (plat::Exception& e) {
    EXPECT_TRUE(rec.formats.empty());
    return {e.type(), e.message()};
  }
  return {"", "started"};
}

// What the library's connect says when the daemon's listening queue is full.
const char kQueueFull[] = "pa_context_connect: Connection refused (6)";

// A daemon takes its connections at its own pace: on a busy machine those of
// the cases before (each start first looks whether the socket listens) may
// still fill its queue, and the library's connect is refused at once. Such a
// start is tried again.
Failure startOnceQueued(const aud::PulseCaptureSettings& s) {
  for (int i = 0;; i++) {
    Failure f = startFailure(s);
    if (f.message != kQueueFull || i == 500) return f;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// In a fresh copy started with a library path whose libpulse.so.0 cannot
// load, the test checks the binding.
TEST(PulseBinding, MissingLibraryFailsEveryCallWithItsName) {
  if (!zeltest::inFreshProcess()) {
    zeltest::TempDir dir("zel-pulse-nolib");
    { std::ofstream(dir / "libpulse.so.0") << "not a library"; }
    zeltest::FreshRun run;
    run.env = {{"LD_LIBRARY_PATH", dir.path()}};
    zeltest::runInFreshProcess(run);
    return;
  }
  EXPECT_FALSE(aud::pulseAvailable());
  try {
    aud::pa_stream_peek(nullptr, nullptr, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (plat::DynamicFnLoadFailed& e) {
    EXPECT_STREQ(e.message(), "Function pa_stream_peek not found in pulse[0] library");
    EXPECT_STREQ(e.type(), "DynamicFnLoadFailed");
  }
  // The first call a capture makes fails it; nothing is left behind.
  io::FdSelectManager loop(io::FdManager::current() != nullptr);
  aud::PulseCaptureSettings s;
  s.iconName = "zelserver48x48";
  Failure f = startFailure(s);
  EXPECT_EQ(f.type, "DynamicFnLoadFailed");
  EXPECT_EQ(f.message, "Function pa_proplist_new not found in pulse[0] library");
  // Error texts do not need the library.
  EXPECT_STREQ(aud::PulseError("pa_stream_drop", -3).message(),
               "pa_stream_drop: Unknown error (-3)");
}

TEST(PulseBinding, ErrorsCarryTheLibrarysTextAndCode) {
  if (!aud::pulseAvailable()) ZEL_SKIP_MISSING() << "libpulse.so.0 is not installed";
  struct Case {
    const char* operation;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {"pa_stream_connect_record", -PA_ERR_INVALID,
       "pa_stream_connect_record: Invalid argument (-3)"},
      {"pa_context_connect", -PA_ERR_CONNECTIONREFUSED,
       "pa_context_connect: Connection refused (-6)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    aud::PulseError e(c.operation, c.code);
    EXPECT_STREQ(e.message(), c.text);
    EXPECT_STREQ(e.type(), "PulseError");
    EXPECT_EQ(e.code(), c.code);
  }
  EXPECT_STREQ(aud::PulseCancelled().message(), "PulseAudio operation cancelled");
  EXPECT_STREQ(aud::PulseCancelled().type(), "PulseCancelled");
  pulsetest::LogCapture log({"PulseApi"});
  aud::pulseCheck(0, "pa_stream_drop");
  aud::pulseCheck(-PA_ERR_BADSTATE, "pa_stream_drop");
  EXPECT_EQ(log.lines, std::vector<std::string>{"PulseApi: pa_stream_drop: Bad state (-15)"});
}

// What a callback of the library raises stops there, logged.
TEST(PulseBinding, CallbackFailuresAreLoggedNotRaised) {
  pulsetest::LogCapture log({"PulseApi"});
  int ran = 0;
  aud::pulseCallback("Stream read callback", [&] { ran++; });
  aud::pulseCallback("Stream read callback",
                     [] { throw aud::PulseException("Bad data length 3"); });
  aud::pulseCallback("Context state callback", [] { throw 7; });
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "PulseApi: Stream read callback failed: Bad data length 3",
                           "PulseApi: Context state callback failed",
                       }));
}

// A server socket that accepts and never speaks; a full one accepts none and
// has its queue filled.
class SilentServer {
 public:
  SilentServer(const std::string& path, bool full) : fd_(socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
          listen(fd_, full ? 0 : 4) == 0;
    while (ok_ && full) {
      const int c = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ok_ = errno == EAGAIN;
        close(c);
        break;
      }
      queued_.push_back(c);
    }
  }
  ~SilentServer() {
    for (int c : queued_)
      close(c);
    close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_;
  std::vector<int> queued_;
};

enum Listener { kNone, kSilent, kFull };

struct ConnectCase {
  const char* name;
  Listener listener;
  const char* waitMs;
  const char* failure;
  int maxMs;  // the failure comes within this
};

TEST(PulseBinding, StartingFailsBoundedByTheWaitTime) {
  if (!aud::pulseAvailable()) ZEL_SKIP_MISSING() << "libpulse.so.0 is not installed";
  if (!os::hasAppName()) os::setAppName("zel_aud_tests");
  const ConnectCase cases[] = {
      {"nothing at the socket", kNone, "200", "pa_context_connect: ", 1000},
      {"a server that never answers", kSilent, "200", "Timed out waiting for PulseAudio", 1500},
      {"a shorter wait", kSilent, "30", "Timed out waiting for PulseAudio", 1000},
      {"a server whose queue is full", kFull, "200", kQueueFull, 1000},
  };
  for (const ConnectCase& c : cases) {
    SCOPED_TRACE(c.name);
    zeltest::TempDir dir("zel-pulse-conn");
    const std::string path = dir / "native";
    std::unique_ptr<SilentServer> server;
    if (c.listener != kNone) {
      server = std::make_unique<SilentServer>(path, c.listener == kFull);
      ASSERT_TRUE(server->ok());
    }
    pulsetest::ScopedParam wait("_PulseWaitTime", c.waitMs);
    ScopedEnv env("PULSE_SERVER", ("unix:" + path).c_str());
    ScopedEnv noSpawn("PULSE_CLIENTCONFIG", "/dev/null");
    io::FdSelectManager loop(io::FdManager::current() != nullptr);
    aud::PulseCaptureSettings s;
    const int fds = openFdCount();
    const int64_t t0 = plat::monoTime();
    Failure f = startFailure(s);
    const int64_t elapsedMs = (plat::monoTime() - t0) / 10000;
    if (c.listener != kNone) {
      EXPECT_EQ(f.message, c.failure);
      // A full queue fails the library's connect; a silent server, the wait.
      EXPECT_EQ(f.type, c.listener == kFull ? "PulseError" : "PulseException");
    } else {
      // Refused at once, by the library or by the state it reaches.
      EXPECT_TRUE(f.message.rfind(c.failure, 0) == 0 || f.message == "PulseAudio bad state 5")
          << f.message;
    }
    EXPECT_LT(elapsedMs, c.maxMs);
    if (c.listener == kSilent) {
      EXPECT_GE(elapsedMs, atoi(c.waitMs));
    }
    EXPECT_EQ(openFdCount(), fds) << "a descriptor was left behind";
  }
}

// A capture on behalf of another user reads the cookie as that user: a file
// the user owns and nobody else may change. The socket must be in folders
// the user or root owns and nobody else may change. A good cookie of the
// user reaches the user's real daemon.
TEST(PulseBinding, SessionPathsMustBeTheUsersOwn) {
  if (!aud::pulseAvailable()) ZEL_SKIP_MISSING() << "libpulse.so.0 is not installed";
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root to hand files to other users";
  const passwd* nobody = getpwnam("nobody");
  if (!nobody || nobody->pw_uid == 0) ZEL_SKIP_MISSING() << "no unprivileged account";
  const uid_t user = nobody->pw_uid;
  if (!os::hasAppName()) os::setAppName("zel_aud_tests");
  // The daemon's files go where the whole path passes the checks (below
  // /tmp, and so below a build tree there, every path fails): each case
  // then spoils one part of it. The user may pass through to the cookie.
  zeltest::TrustedDir dir("zel-pulse-own");
  if (!dir.ok()) ZEL_SKIP_MISSING() << dir.whyNot();
  ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
  // The user's own daemon: root's capture gets in with the cookie only.
  PulseDaemon daemon(dir.path());
  daemon.runAs(user, nobody->pw_gid);
  if (!daemon.start({"module-null-sink sink_name=osink rate=48000 channels=2"}))
    ZEL_SKIP_MISSING() << daemon.skipReason;
  daemon.pactl("set-default-sink osink");
  io::FdSelectManager loop(io::FdManager::current() != nullptr);

  const std::string cookie = daemon.cookiePath();
  const std::string notRestrictive = ": permissions are not restrictive enough";
  struct Case {
    const char* name;
    std::string path;  // changed for the case
    uid_t owner;
    mode_t mode;
    std::string failure;  // empty: started
  };
  const Case cases[] = {
      {"the user's cookie", cookie, user, 0600, ""},
      {"the user's runtime directory", daemon.runtimeDir() + "/pulse", user, 0700, ""},
      {"root's runtime directory", daemon.runtimeDir() + "/pulse", 0, 0700, ""},
      {"a cookie of root's", cookie, 0, 0600, "open(" + cookie + "): Permission denied (13)"},
      {"a cookie of root's the user may read", cookie, 0, 0644, cookie + notRestrictive},
      {"another user's cookie", cookie, 12345, 0600,
       "open(" + cookie + "): Permission denied (13)"},
      {"a cookie others may write", cookie, user, 0602, cookie + notRestrictive},
      {"a cookie its group may write", cookie, user, 0620, cookie + notRestrictive},
      {"another user's runtime directory", daemon.runtimeDir() + "/pulse", 12345, 0700,
       daemon.runtimeDir() + "/pulse" + notRestrictive},
      {"a runtime directory others may write", daemon.runtimeDir() + "/pulse", 0, 0703,
       daemon.runtimeDir() + "/pulse" + notRestrictive},
      {"a folder above that others may write", dir.path(), 0, 0713, dir.path() + notRestrictive},
      {"a folder above of another user", dir.path(), 12345, 0711, dir.path() + notRestrictive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat before;
    ASSERT_EQ(stat(c.path.c_str(), &before), 0);
    ASSERT_EQ(chown(c.path.c_str(), c.owner, before.st_gid), 0);
    ASSERT_EQ(chmod(c.path.c_str(), c.mode), 0);
    aud::PulseCaptureSettings s;
    s.uid = int(user);
    s.environment = {{"XDG_RUNTIME_DIR", daemon.runtimeDir()}, {"PULSE_COOKIE", cookie}};
    Failure f = startOnceQueued(s);
    EXPECT_EQ(f.message, c.failure.empty() ? "started" : c.failure);
    chown(c.path.c_str(), before.st_uid, before.st_gid);
    chmod(c.path.c_str(), before.st_mode & 07777);
  }

  // The bytes are what opens the daemon: a cookie of the user's with other
  // bytes does not.
  const std::string good = pulsetest::readFile(cookie);
  std::string other = good;
  other[0] = char(other[0] ^ 0x55);
  { std::ofstream(cookie, std::ios::binary | std::ios::trunc) << other; }
  aud::PulseCaptureSettings s;
  s.uid = int(user);
  s.environment = {{"XDG_RUNTIME_DIR", daemon.runtimeDir()}, {"PULSE_COOKIE", cookie}};
  // The daemon refuses the context (its error is PA_ERR_ACCESS).
  EXPECT_EQ(startOnceQueued(s).message, "PulseAudio bad state 5");
  { std::ofstream(cookie, std::ios::binary | std::ios::trunc) << good; }
  EXPECT_EQ(startOnceQueued(s).message, "started");
}

// A cookie that is a link, or a file the user does not own, is refused
// before anything is sent: what it names is neither read nor changed, and
// the socket gets no byte.
TEST(PulseBinding, CookieIsNeverOpenedThroughALinkForTheUser) {
  if (!aud::pulseAvailable()) ZEL_SKIP_MISSING() << "libpulse.so.0 is not installed";
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root to hand files to other users";
  const passwd* nobody = getpwnam("nobody");
  if (!nobody || nobody->pw_uid == 0) ZEL_SKIP_MISSING() << "no unprivileged account";
  const uid_t user = nobody->pw_uid;
  if (!os::hasAppName()) os::setAppName("zel_aud_tests");
  zeltest::TrustedDir dir("zel-pulse-link");
  if (!dir.ok()) ZEL_SKIP_MISSING() << dir.whyNot();
  ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
  // The user's session: a home of the user's, and a socket that is not a
  // sound server but records what reaches it.
  const std::string home = dir / "home";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(chown(home.c_str(), user, gid_t(-1)), 0);
  ASSERT_EQ(mkdir((dir / "rt").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / "rt/pulse").c_str(), 0700), 0);
  const std::string socketPath = dir / "rt/pulse/native";
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof(addr.sun_path));
  strcpy(addr.sun_path, socketPath.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(listener, 16), 0);
  // Root's secrets: a root-only folder of root-only files, one shorter than
  // a cookie (the library would fill it anew), one as long.
  const std::string secrets = dir / "secrets";
  ASSERT_EQ(mkdir(secrets.c_str(), 0700), 0);
  const std::string shortSecret = "0123456789";
  const std::string longSecret(300, 's');
  {
    std::ofstream(secrets + "/short", std::ios::binary) << shortSecret;
    std::ofstream(secrets + "/long", std::ios::binary) << longSecret;
  }
  ASSERT_EQ(chmod((secrets + "/short").c_str(), 0600), 0);
  ASSERT_EQ(chmod((secrets + "/long").c_str(), 0600), 0);
  // A root-owned file in the user's home that the user may read.
  const std::string rootsInHome = home + "/roots";
  { std::ofstream(rootsInHome, std::ios::binary) << longSecret; }
  ASSERT_EQ(chmod(rootsInHome.c_str(), 0644), 0);

  const std::string cookie = home + "/cookie";
  struct Case {
    const char* name;
    std::string target;  // the file root guards
    std::string contents;
    bool hardLink;
    std::string failure;
  };
  const std::string loop = "): Too many levels of symbolic links (40)";
  const Case cases[] = {
      {"a link to a short root-only file", secrets + "/short", shortSecret, false,
       "open(" + cookie + loop},
      {"a link to a long root-only file", secrets + "/long", longSecret, false,
       "open(" + cookie + loop},
      {"a link to a root-owned file the user may read", rootsInHome, longSecret, false,
       "open(" + cookie + loop},
      {"a hard link to a root-only file", secrets + "/long", longSecret, true,
       "open(" + cookie + "): Permission denied (13)"},
      {"a hard link to a root-owned file the user may read", rootsInHome, longSecret, true,
       cookie + ": permissions are not restrictive enough"},
  };
  io::FdSelectManager loopManager(io::FdManager::current() != nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(cookie.c_str());
    if (c.hardLink) {
      ASSERT_EQ(link(c.target.c_str(), cookie.c_str()), 0);
    } else {
      ASSERT_EQ(symlink(c.target.c_str(), cookie.c_str()), 0);
      ASSERT_EQ(lchown(cookie.c_str(), user, gid_t(-1)), 0);
    }
    struct stat before;
    ASSERT_EQ(stat(c.target.c_str(), &before), 0);
    aud::PulseCaptureSettings s;
    s.uid = int(user);
    s.environment = {{"HOME", home},
                     {"XDG_RUNTIME_DIR", dir / "rt"},
                     {"PULSE_COOKIE", cookie}};
    Failure f = startFailure(s);
    EXPECT_EQ(f.message, c.failure);
    struct stat after;
    ASSERT_EQ(stat(c.target.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec) << "read";
    EXPECT_EQ(pulsetest::readFile(c.target), c.contents);
    // The socket's finder may knock (connect and close); no byte arrives.
    size_t received = 0;
    for (;;) {
      const int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) break;
      char buf[512];
      ssize_t n;
      while ((n = read(conn, buf, sizeof buf)) > 0)
        received += size_t(n);
      close(conn);
    }
    EXPECT_EQ(received, 0u);
  }
  close(listener);
}

}  // namespace
