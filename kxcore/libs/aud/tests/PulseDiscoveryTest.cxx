// Finding a user's PulseAudio cookie, runtime directory and socket from the
// session's environment, with the files under a temporary directory.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "PulseDaemon.h"
#include "PulseTestSupport.h"
#include "TempDir.h"
#include "aud/unix/PulseApi.h"
#include "aud/unix/PulseDiscovery.h"
#include "plat/Exception.h"

namespace {

using pulsetest::LogCapture;
using pulsetest::ScopedEnv;

// A uid that has no /run/user directory.
constexpr int kNoRunUser = 2147480000;

void touch(const std::string& path) {
  std::ofstream(path) << "x";
}

void makeDirs(const std::string& base, const std::string& rel) {
  std::string path = base;
  size_t start = 0;
  while (start < rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    path += "/" + rel.substr(start, slash - start);
    mkdir(path.c_str(), 0700);
    start = slash + 1;
  }
}

// Calls fn and returns the message it raised, or "" when it returned.
template <typename Fn>
std::string failureOf(Fn fn, std::string* type = nullptr) {
  try {
    fn();
  } catch (plat::Exception& e) {
    if (type) *type = e.type();
    return e.message();
  }
  return "";
}

struct ConfigCase {
  const char* name;
  std::vector<const char*> files;  // under HOME
  const char* found;               // relative to HOME, null: none
};

TEST(PulseDiscovery, ConfigFileIsTheFirstOfFourPlaces) {
  const ConfigCase cases[] = {
      {"all four",
       {".pulse/cookie", ".config/pulse/cookie", ".pulse-cookie", ".config/pulse-cookie"},
       ".pulse/cookie"},
      {"config dir and dot file",
       {".config/pulse/cookie", ".pulse-cookie"},
       ".config/pulse/cookie"},
      {"dot file only", {".pulse-cookie"}, ".pulse-cookie"},
      {"config dot file only", {".config/pulse-cookie"}, ".config/pulse-cookie"},
      {"none", {}, nullptr},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    zeltest::TempDir home("zel-pulse-home");
    makeDirs(home.path(), ".pulse");
    makeDirs(home.path(), ".config/pulse");
    for (const char* f : c.files)
      touch(home / f);
    aud::PulseEnvironment env = {{"HOME", home.path()}};
    std::string type;
    if (c.found) {
      EXPECT_EQ(aud::findPulseConfig(env, "cookie"), home / c.found);
      EXPECT_EQ(aud::findPulseCookie(env), home / c.found);
    } else {
      EXPECT_EQ(failureOf([&] { aud::findPulseConfig(env, "cookie"); }, &type),
                "Failed to find PulseAudio config: cookie");
      EXPECT_EQ(type, "PulseException");
    }
  }
}

TEST(PulseDiscovery, HomeComesFromTheSessionThenTheProcess) {
  zeltest::TempDir session("zel-pulse-session");
  zeltest::TempDir process("zel-pulse-process");
  touch(session / ".pulse-cookie");
  touch(process / ".pulse-cookie");
  ScopedEnv home("HOME", process.path().c_str());
  EXPECT_EQ(aud::findPulseCookie({{"HOME", session.path()}}), session / ".pulse-cookie");
  EXPECT_EQ(aud::findPulseCookie({}), process / ".pulse-cookie");
  ScopedEnv noHome("HOME", nullptr);
  EXPECT_EQ(failureOf([] { aud::findPulseCookie({}); }), "unknown environment variable: HOME");
}

TEST(PulseDiscovery, CookieOfTheSessionIsTakenAsItIs) {
  EXPECT_EQ(aud::findPulseCookie({{"PULSE_COOKIE", "/nonexistent/cookie"}, {"HOME", "/nowhere"}}),
            "/nonexistent/cookie");
}

struct RuntimeCase {
  const char* name;
  bool xdgSet;
  bool xdgPulse;     // $XDG_RUNTIME_DIR/pulse exists
  const char* byId;  // the "<id>-runtime" entry made under HOME, if any
  bool byIdIsDir;
  const char* found;  // "xdg", or the HOME-relative path; null: failure
  const char* failure;
  const char* logged;  // the debug line's start
};

TEST(PulseDiscovery, RuntimeDirectoryFromSessionUidOrMachine) {
  const std::string id = aud::pulseMachineId();
  ASSERT_FALSE(id.empty());
  const std::string rt = id + "-runtime";
  const RuntimeCase cases[] = {
      {"session's runtime directory", true, true, nullptr, false, "xdg", nullptr,
       "Found (XDG_RUNTIME_DIR) "},
      {"session's without pulse", true, false, ".config/pulse/", true, ".config/pulse/", nullptr,
       "Found "},
      {"no session directory", false, false, ".pulse/", true, ".pulse/", nullptr, "Found "},
      {"dot form", false, false, ".pulse-", true, ".pulse-", nullptr, "Found "},
      {"config dot form", false, false, ".config/pulse-", true, ".config/pulse-", nullptr,
       "Found "},
      {"a file, not a directory", false, false, ".pulse/", false, nullptr,
       "Failed to find PulseAudio runtime directory", nullptr},
      {"nothing", false, false, nullptr, false, nullptr, "", nullptr},
  };
  for (const RuntimeCase& c : cases) {
    SCOPED_TRACE(c.name);
    zeltest::TempDir dir("zel-pulse-rt");
    makeDirs(dir.path(), "home/.pulse");
    makeDirs(dir.path(), "home/.config/pulse");
    makeDirs(dir.path(), "xdg");
    if (c.xdgPulse) makeDirs(dir.path(), "xdg/pulse");
    const std::string home = dir / "home";
    if (c.byId) {
      const std::string path = home + "/" + c.byId + rt;
      if (c.byIdIsDir)
        mkdir(path.c_str(), 0700);
      else
        touch(path);
    }
    aud::PulseEnvironment env = {{"HOME", home}};
    if (c.xdgSet) env["XDG_RUNTIME_DIR"] = dir / "xdg";
    LogCapture log({"PulseApi"});
    if (c.found) {
      const std::string expected =
          std::string(c.found) == "xdg" ? dir / "xdg/pulse" : home + "/" + c.found + rt;
      EXPECT_EQ(aud::findPulseRuntimeDir(env, kNoRunUser), expected);
      EXPECT_TRUE(log.contains(c.logged + expected)) << log.all();
    } else {
      const std::string expected =
          *c.failure ? c.failure : "Failed to find PulseAudio config: " + rt;
      EXPECT_EQ(failureOf([&] { aud::findPulseRuntimeDir(env, kNoRunUser); }), expected);
    }
  }
}

// A unix socket at path, listening or only bound.
class UnixSocket {
 public:
  UnixSocket(const std::string& path, bool listening) : fd_(socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
          (!listening || listen(fd_, 4) == 0);
  }
  ~UnixSocket() { close(fd_); }
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

struct ServerCase {
  const char* name;
  int socket;  // 0 none, 1 bound only, 2 listening
  bool found;
};

TEST(PulseDiscovery, ServerIsTheNativeSocketWhenSomethingListens) {
  const ServerCase cases[] = {
      {"no socket", 0, false},
      {"nobody listens", 1, false},
      {"listening", 2, true},
  };
  for (const ServerCase& c : cases) {
    SCOPED_TRACE(c.name);
    zeltest::TempDir dir("zel-pulse-srv");
    makeDirs(dir.path(), "pulse");
    const std::string path = dir / "pulse/native";
    std::unique_ptr<UnixSocket> sock;
    if (c.socket) {
      sock = std::make_unique<UnixSocket>(path, c.socket == 2);
      ASSERT_TRUE(sock->ok());
    }
    aud::PulseEnvironment env = {{"XDG_RUNTIME_DIR", dir.path()}, {"HOME", dir.path()}};
    if (c.found)
      EXPECT_EQ(aud::findPulseServer(env, kNoRunUser), path);
    else
      EXPECT_EQ(failureOf([&] { aud::findPulseServer(env, kNoRunUser); }),
                "No PulseAudio socket at " + path);
  }
}

}  // namespace
