// The console enrolment commands of the real program against a console
// stand-in (python3 https with its own CA, plain http for the CA fetch):
// what each prints, its exit status and what it leaves in the program's
// store. The program runs in user mode with "_force" and a scratch home:
// HOME for an ordinary account; for root, whose home the program takes from
// the password database, a bind mount of the scratch folder over that home
// in a mount namespace of the program's own. Nothing outside the test's
// folders is read or written.

#include <errno.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "ConsoleStandIn.h"
#include "HttpsStandIn.h"
#include "Skip.h"
#include "TrustedDir.h"

namespace {

using vlmtest::readFile;
using vlmtest::sha256Hex;

const char kRoutes[] = R"({
  "POST /api/1.0/devices/join": {"status": 200,
      "body": {"deviceId": "dev-1", "password": "pw-Join-1", "renewFrom": "2099-01-01T00:00:00Z"}},
  "POST /api/1.0/devices/dev-1/renew": {"status": 200,
      "body": {"id": "dev-1", "pw": "pw-Other", "renewFrom": "2099-02-01T00:00:00Z"}},
  "DELETE /api/1.0/devices/dev-1": {"status": 204, "type": "text/plain", "body": ""}
})";

class VlmProgram : public ::testing::Test {
 protected:
  // Runs the program with args in the scratch HOME; output and errors
  // together.
  ForkedRun run(const std::vector<std::string>& args) {
    return runForked({1, 2}, [&] {
      if (geteuid() == 0) {
        const passwd* root = getpwuid(0);
        if (!root || unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(home.path().c_str(), root->pw_dir, nullptr, MS_BIND, nullptr) != 0) {
          dprintf(2, "private home: %s\n", strerror(errno));
          _exit(126);
        }
      }
      setenv("HOME", home.path().c_str(), 1);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      unsetenv("XDG_CONFIG_HOME");
      unsetenv("XDG_RUNTIME_DIR");
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(ZEL_SERVER_PROGRAM));
      for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    });
  }
  // The stored enrolment, wherever under HOME the program keeps it.
  std::string storedEnrolment() {
    ForkedRun found = runForked({1}, [&] {
      execlp("find", "find", home.path().c_str(), "-name", "VLMConfig", "-type", "f",
             static_cast<char*>(nullptr));
      _exit(127);
    });
    std::string path = found.out.substr(0, found.out.find('\n'));
    return path.empty() ? "" : readFile(path);
  }

  zeltest::TrustedDir home{"zel-vlm-home"};
  zeltest::TrustedDir certs{"zel-vlm-prog-certs"};
};

TEST_F(VlmProgram, JoinThenLeave) {
  if (!certs.ok() || !home.ok()) ZEL_SKIP_MISSING() << certs.whyNot() << home.whyNot();
  std::string why;
  ssltest::HttpsStandIn::Options o;
  o.routes = kRoutes;
  auto console = ssltest::HttpsStandIn::start(o, why);
  if (!console) ZEL_SKIP_MISSING() << why;
  const std::string ca = certs / "ca.pem";
  std::ofstream(ca) << ssltest::HttpsStandIn::rootPem();
  const std::vector<std::string> settings = {"-VLMHost", console->host(), "-VLMCerts=" + ca};
  auto with = [&](std::vector<std::string> command) {
    std::vector<std::string> args = settings;
    args.insert(args.end(), command.begin(), command.end());
    return args;
  };
  const struct {
    const char* name;
    std::vector<std::string> command;
    int status;
    const char* printed;  // the whole output
    bool enrolledAfter;
  } steps[] = {
      {"outside service mode", {"-joinvlm", "join-token-1"}, 1, nullptr, false},
      {"join", {"-joinvlm", "_force", "join-token-1"}, 0, "Device has joined to Velmara.\n", true},
      {"join again", {"-JOINVLM", "_force", "join-token-1"}, 0,
       "This device is already joined to Velmara.\n", true},
      {"leave", {"-leavevlm", "_force"}, 0, "Device has been removed from Velmara.\n", false},
      {"leave again", {"-leavevlm", "_force"}, 0, "", false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    ForkedRun r = run(with(s.command));
    EXPECT_EQ(r.status, s.status) << r.out;
    if (s.printed) {
      EXPECT_EQ(r.out, s.printed);
    } else {
      EXPECT_EQ(r.out.rfind("Only Kovalt Server in Service Mode can join Velmara. ", 0), 0u)
          << r.out;
      EXPECT_NE(r.out.find("-service -joinvlm"), std::string::npos) << r.out;
    }
    EXPECT_EQ(storedEnrolment().find("\"id\":\"dev-1\"") != std::string::npos, s.enrolledAfter)
        << storedEnrolment();
  }
  // The join, the second join's renewal check and the removal.
  EXPECT_EQ(console->requests().size(), 3u);
}

TEST_F(VlmProgram, FetchHostCa) {
  if (!certs.ok() || !home.ok()) ZEL_SKIP_MISSING() << certs.whyNot() << home.whyNot();
  const std::string pem = ssltest::HttpsStandIn::rootPem();
  if (pem.empty()) ZEL_SKIP_MISSING() << "no test root (openssl)";
  vlmtest::PlainServer server(vlmtest::httpAnswer(200, pem));
  const std::string target = certs / "vlm_ca.pem";
  std::string wrong = sha256Hex(pem);
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  const struct {
    const char* name;
    std::vector<std::string> command;
    int status;
    const char* starts;
    bool written;
  } cases[] = {
      {"wrong digest", {"-fetchhostca", "_force", wrong}, 1,
       "Certificate validation failed. Please contact your system administrator.\n", false},
      {"no digest", {"-fetchhostca", "_force"}, 1, "Missing argument to '-fetchhostca'.", false},
      {"right digest", {"-fetchhostca", "_force", sha256Hex(pem)}, 0,
       "Host CA certificate fetched and validated successfully.\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The command logs into a file of its own, in the scratch folder.
    std::vector<std::string> args = {"-LogDir=" + home.path(), "-VLMHost", server.host(),
                                     "-VLMCerts", target};
    args.insert(args.end(), c.command.begin(), c.command.end());
    ForkedRun r = run(args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << r.out;
    EXPECT_EQ(readFile(target) == pem, c.written);
    EXPECT_NE(readFile(home / "zelserver-x11-fetchhostca.log").find("Processing fetchhostca args"),
              std::string::npos);
  }
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
