// The cloud commands of the real programs against the cloud's loopback
// stand-ins. Each run gets a mount namespace of its own in which the
// system folder /etc/zel, root's home and /tmp are scratch folders of the
// test: the machine's own settings are neither read nor changed, and no
// server of the machine is told to reload. Needs root.

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "CloudStandIns.h"
#include "RunnableAs.h"
#include "Skip.h"
#include "TempDir.h"
#include "TrustedDir.h"
#include "hostedremoteaccess/PersistedBed.h"
#include "hostedremoteaccess/SCredentialsData.h"

namespace {

using capstest::credentialsReply;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

[[noreturn]] void childFails(const char* what) {
  dprintf(2, "%s: %s\n", what, strerror(errno));
  _exit(126);
}

// /etc/zel of the child: a bind of dir; where the machine has no /etc/zel
// the child's /etc is an overlay in which one is made, so that the real
// /etc stays as it is.
void bindSystemFolder(const std::string& dir, const std::string& scratch) {
  if (access("/etc/zel", F_OK) != 0) {
    const std::string layer = scratch + "/etc-layer";
    if (mkdir(layer.c_str(), 0700) != 0 && errno != EEXIST) childFails("mkdir layer");
    if (mount("tmpfs", layer.c_str(), "tmpfs", 0, "mode=0700") != 0) childFails("tmpfs layer");
    const std::string upper = layer + "/upper", work = layer + "/work";
    if (mkdir(upper.c_str(), 0755) != 0 || mkdir(work.c_str(), 0700) != 0) childFails("mkdir");
    const std::string options = "lowerdir=/etc,upperdir=" + upper + ",workdir=" + work;
    if (mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) childFails("overlay /etc");
    if (mkdir("/etc/zel", 0755) != 0) childFails("mkdir /etc/zel");
  }
  if (mount(dir.c_str(), "/etc/zel", nullptr, MS_BIND, nullptr) != 0) childFails("bind /etc/zel");
}

class CloudCommands : public ::testing::Test {
 protected:
  // The program with args as root (or as uid) in its own namespace; what it
  // wrote on the descriptors fds.
  ForkedRun run(const std::vector<std::string>& args, std::initializer_list<int> fds = {1, 2},
                uid_t uid = 0, const std::string& program = ZEL_SERVER_PROGRAM) {
    const passwd* rootAccount = getpwuid(0);
    const std::string rootHome = rootAccount && rootAccount->pw_dir ? rootAccount->pw_dir : "/root";
    return runForked(fds, [&] {
      if (unshare(CLONE_NEWNS) != 0) childFails("unshare");
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) childFails("private /");
      bindSystemFolder(etc.path(), scratch.path());
      if (mount(home.path().c_str(), rootHome.c_str(), nullptr, MS_BIND, nullptr) != 0)
        childFails("bind home");
      if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) childFails("tmpfs /tmp");
      unsetenv("XDG_CONFIG_HOME");
      unsetenv("XDG_RUNTIME_DIR");
      unsetenv("TMPDIR");
      setenv("HOME", rootHome.c_str(), 1);
      for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                            "all_proxy", "no_proxy", "NO_PROXY"})
        unsetenv(v);
      if (uid != 0) {
        if (mkdir("/tmp/home", 0700) != 0 || chown("/tmp/home", uid, gid_t(uid)) != 0)
          childFails("home");
        setenv("HOME", "/tmp/home", 1);
        if (setgroups(0, nullptr) != 0 || setgid(gid_t(uid)) != 0 || setuid(uid) != 0)
          childFails("setuid");
      }
      std::vector<char*> argv = {const_cast<char*>(program.c_str())};
      for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      childFails(program.c_str());
    });
  }
  ForkedRun service(std::vector<std::string> args, std::initializer_list<int> fds = {1, 2}) {
    args.insert(args.begin(), "-service");
    return run(args, fds);
  }

  std::string recordPath(const char* app = "zelserver-x11") const {
    return home.path() + "/.zel/config.d/" + app + ".d/CloudCredentials.bed";
  }
  std::unique_ptr<hostedremoteaccess::SCredentialsData> stored(
      const char* app = "zelserver-x11") const {
    if (access(recordPath(app).c_str(), F_OK) != 0) return nullptr;
    hostedremoteaccess::PersistedBed bed(recordPath(app).c_str());
    hosted::BedPtr v = bed.read();
    if (!v) return nullptr;
    return std::make_unique<hostedremoteaccess::SCredentialsData>(
        hostedremoteaccess::SCredentialsData::fromBed(*v));
  }
  // The requests of method to the directory since the last look.
  std::vector<ssltest::HttpsStandIn::Request> newRequests(const char* method = nullptr) {
    std::vector<ssltest::HttpsStandIn::Request> all = cloud->directory().requests(), out;
    for (size_t i = seen_; i < all.size(); i++)
      if (!method || all[i].method == method) out.push_back(all[i]);
    seen_ = all.size();
    return out;
  }
  void routes(const std::string& table) { cloud->directory().setRoutes(table); }
  static std::string registration(const std::string& id, const std::string& headers = "[]") {
    return R"("POST /n1/directory/1.0/servers": {"status": 201, "headers": )" + headers +
           R"(, "body": )" + credentialsReply(id) + R"(}, "/n1/directory/1.0/servers/)" + id +
           R"(/ready": {"body": {"changes": "none"}})";
  }
  static std::string renewal(const std::string& id) {
    return R"("POST /n1/directory/1.0/servers/)" + id + R"(": {"body": )" +
           credentialsReply(id, false) + "}";
  }

  // Made in the test body, after the root check.
  bool prepare() {
    if (!etc.ok()) {
      why = etc.whyNot();
      return false;
    }
    cloud = std::make_unique<capstest::CloudStandIns>();
    if (!cloud->ok()) {
      why = cloud->why();
      return false;
    }
    if (chmod(etc.path().c_str(), 0755) != 0 || !cloud->writePackage(etc.path())) {
      why = "cannot write the package";
      return false;
    }
    return true;
  }

  // The system folder: its whole path must pass the package's trust check.
  zeltest::TrustedDir etc{"zel-cloud-etc"};
  zeltest::TempDir home{"zel-cloud-home"};
  zeltest::TempDir scratch{"zel-cloud-scratch"};
  std::unique_ptr<capstest::CloudStandIns> cloud;
  std::string why;

 private:
  size_t seen_ = 0;
};

#define NEED_ROOT_AND_CLOUD()                                                       \
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "root, for the service-mode commands"; \
  if (!prepare()) ZEL_SKIP_MISSING() << why

const std::string kToken = capstest::teamToken("team-1");

TEST_F(CloudCommands, JoinStatusJoinAgainRejoinAndLeave) {
  NEED_ROOT_AND_CLOUD();
  routes("{" + registration("srv-1") + ", " + renewal("srv-1") +
         R"(, "DELETE /n1/directory/1.0/servers/srv-1": {"status": 204, "body": ""}})");

  ForkedRun join = service(
      {"-joincloud", kToken, "-joingroup", "A", "-joingroup", "A", "-joingroup", "B", "-joinname", "N"});
  EXPECT_EQ(join.status, 0) << join.out;
  std::vector<ssltest::HttpsStandIn::Request> posts = newRequests("POST");
  ASSERT_EQ(posts.size(), 1u);
  const std::string& body = posts[0].body;
  EXPECT_TRUE(contains(body, "\"groupNames\":[\n    \"A\",\n    \"B\"\n  ]")) << body;
  EXPECT_TRUE(contains(body, R"("N")")) << body;
  EXPECT_TRUE(contains(body, R"("service")")) << "the mode: " << body;
  auto record = stored();
  ASSERT_TRUE(record) << join.out;
  EXPECT_STREQ(record->serverId.str(), "srv-1");
  std::string updateId;
  {
    FILE* f = fopen((etc.path() + "/updateid").c_str(), "r");
    ASSERT_TRUE(f) << "service mode keeps the identifier it made";
    char line[64] = {};
    if (fgets(line, sizeof(line), f)) updateId = line;
    fclose(f);
  }
  EXPECT_EQ(updateId.size(), 36u);
  EXPECT_TRUE(contains(body, updateId)) << body;

  ForkedRun status = service({"-cloudstatus"}, {1});
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.out,
            "{\n  \"CloudJoined\":true,\n  \"AllowCloudRfb\":true,\n  \"ServerName\":\"host-a\",\n"
            "  \"ServerId\":\"srv-1\",\n  \"TeamId\":\"team-1\"\n}\n");
  EXPECT_EQ(newRequests("POST").size(), 1u) << "a renewal first";

  // The same team again: a renewal, the text, no registration.
  ForkedRun again = service({"-JOINCLOUD", kToken}, {1});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "Kovalt Server is already joined to the team.\n");
  posts = newRequests("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].path, "/n1/directory/1.0/servers/srv-1");

  ForkedRun rejoin = service({"-joincloud", kToken, "-Rejoin"});
  EXPECT_EQ(rejoin.status, 0) << rejoin.out;
  posts = newRequests("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].path, "/n1/directory/1.0/servers");

  ForkedRun leave = service({"-leavecloud"});
  EXPECT_EQ(leave.status, 0) << leave.out;
  EXPECT_EQ(newRequests("DELETE").size(), 1u);
  EXPECT_FALSE(stored());

  ForkedRun after = service({"-cloudstatus"}, {1});
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.out, "{\n  \"CloudJoined\":false,\n  \"AllowCloudRfb\":true\n}\n");
  EXPECT_TRUE(newRequests().empty()) << "nothing to renew";

  ForkedRun leaveAgain = service({"-leavecloud"});
  EXPECT_EQ(leaveAgain.status, 1);
  EXPECT_EQ(leaveAgain.out, "The computer is not joined to a team.\n");
  EXPECT_TRUE(newRequests().empty());
}

TEST_F(CloudCommands, FailuresTellTheUserWhy) {
  NEED_ROOT_AND_CLOUD();
  const zeltest::RunnableBy nobody(65534, ZEL_SERVER_PROGRAM);
  const std::string serviceOnly =
      "Only Kovalt Server in Service Mode can join a team. Run '" +
      std::string(ZEL_SERVER_PROGRAM) + " -service -joincloud' instead.\n";
  const struct {
    const char* name;
    std::string answer;  // to the registration; empty: not asked
    std::vector<std::string> args;
    int status;
    std::string out;  // a trailing "*" matches any rest
    bool written;
    uid_t uid = 0;
  } cases[] = {
      {"rejected token", R"({"status": 403, "body": {}})", {"-service", "-joincloud", kToken}, 1,
       "The token is invalid or has expired.\n", false},
      {"bad computer name", R"({"status": 400, "body": {"errors": [{"field": "name"}]}})",
       {"-service", "-joincloud", kToken}, 1,
       "Unable to register with the services due to invalid computer name\n", false},
      {"network error", R"({"status": 500, "body": {}})", {"-service", "-joincloud", kToken}, 1,
       "A networking error has occurred. Details:\n\nHosted Application error*", false},
      {"not all groups", "{\"status\": 201, \"headers\": [[\"Warning\", \"299 - \\\"NotAllGroupsAdded\\\"\"]], \"body\": " +
                             credentialsReply("srv-5") + "}",
       {"-service", "-joincloud", kToken, "-joingroup", "G"}, 0,
       "There was an error joining the specified groups\n", true},
      {"busy directory",
       R"([{"status": 503, "headers": [["Retry-After", "2"]], "body": {}}, {"status": 201, "body": )" +
           credentialsReply("srv-5") + "}]",
       {"-service", "-joincloud", kToken}, 0,
       "Retrying in 2 seconds due to load on Kovalt services...\n", true},
      {"unknown option", "", {"-service", "-joincloud", kToken, "-joinsomething"}, 1,
       "Bad argument '-joinsomething'.\n", false},
      {"group without name", "", {"-service", "-joincloud", kToken, "-joingroup"}, 1,
       "Missing argument to '-joingroup'.\n", false},
      {"name without value", "", {"-service", "-joincloud", kToken, "-joinname"}, 1,
       "Missing argument to '-joinname'.\n", false},
      {"no token", "", {"-service", "-joincloud"}, 1, "Missing argument to '-joincloud'.\n",
       false},
      {"outside service mode", "", {"-joincloud", kToken}, 1, serviceOnly, false},
      {"not root", "", {"-service", "-joincloud", kToken}, 1,
       "Administrator privileges are required for this operation.\n", false, 65534},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.uid != 0 && nobody.path().empty()) {
      ADD_FAILURE() << "account 65534 cannot run " << ZEL_SERVER_PROGRAM;
      continue;
    }
    routes("{" +
           (c.answer.empty() ? std::string()
                             : R"("POST /n1/directory/1.0/servers": )" + c.answer + ", ") +
           R"("/n1/directory/1.0/servers/srv-5/ready": {"body": {"changes": "none"}},)"
           R"( "DELETE /n1/directory/1.0/servers/srv-5": {"status": 204, "body": ""}})");
    newRequests();
    ForkedRun r = run(c.args, {1, 2}, c.uid, c.uid ? nobody.path() : ZEL_SERVER_PROGRAM);
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.out.back() == '*') {
      EXPECT_TRUE(r.out.starts_with(c.out.substr(0, c.out.size() - 1))) << r.out;
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(bool(stored()), c.written);
    if (c.answer.empty()) {
      EXPECT_TRUE(newRequests().empty()) << "the directory was asked";
    }
    if (c.written) {
      ForkedRun leave = service({"-leavecloud"});
      EXPECT_EQ(leave.status, 0) << leave.out;
    }
  }
}

TEST_F(CloudCommands, UsageNamesTheThreeCommands) {
  NEED_ROOT_AND_CLOUD();
  const ForkedRun r = run({"-help"}, {1});
  EXPECT_EQ(r.status, 1);
  const size_t join = r.out.find(
      "\n  -joincloud JOIN-TOKEN [-joingroup GROUP-NAME]... [-joinname NAME] [-rejoin]\n"
      "                          Add this device to a team");
  const size_t leave = r.out.find("\n  -leavecloud             Remove this device from the team.\n");
  const size_t status = r.out.find("\n  -cloudstatus            Fetch the cloud connectivity status");
  for (size_t at : {join, leave, status})
    ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_LT(join, leave);
  EXPECT_LT(leave, status);
  // Wrapped at 79 columns, continuing 26 in.
  std::string line;
  for (size_t at = join + 1; at < status + 60; at = r.out.find('\n', at) + 1) {
    line = r.out.substr(at, r.out.find('\n', at) - at);
    EXPECT_LE(line.size(), 79u) << line;
  }
  EXPECT_TRUE(contains(r.out, "cloud\n                          connectivity")) << r.out;
}

// Xzel-core runs in virtual mode: the commands belong to the service unless
// forced, and forced they work there too.
TEST_F(CloudCommands, TheVirtualDisplayServerHasTheCommandsToo) {
  NEED_ROOT_AND_CLOUD();
  ForkedRun refused = run({":91", "-cloudstatus"}, {1, 2}, 0, XZEL_CORE_PROGRAM);
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(contains(refused.out, "Only Kovalt Server in Service Mode can join a team.")) << refused.out;
  ForkedRun forced = run({":91", "-cloudstatus", "_force"}, {1}, 0, XZEL_CORE_PROGRAM);
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(forced.out, "{\n  \"CloudJoined\":false,\n  \"AllowCloudRfb\":true\n}\n");
}

// A virtual display server of the test runs meanwhile: the command's
// reload over its control channel makes it take up the new record and
// begin listening for cloud connections.
TEST_F(CloudCommands, ARunningServerTakesUpTheJoinAndBeginsListening) {
  NEED_ROOT_AND_CLOUD();
  routes("{" + registration("srv-8") + "}");
  const std::string script = std::string("X='") + XZEL_CORE_PROGRAM + "'\n" +
                             R"(export ASAN_OPTIONS=detect_leaks=0
exec 3>/tmp/display
"$X" -displayfd 3 -nolisten tcp -nolisten local StartUI=0 RfbPort=0 \
  'Log=*:stderr:30' 2>/tmp/server.err &
server=$!
exec 3>&-
for i in $(seq 300); do [ -s /tmp/display ] && break; sleep 0.1; done
display=$(head -n 1 /tmp/display)
echo "display [$display]"
"$X" ":$display" -joincloud _force ')" + kToken + R"('
echo "joined $?"
for i in $(seq 300); do grep -q 'Beginning listening as' /tmp/server.err && break; sleep 0.1; done
kill $server
wait $server
cat /tmp/server.err
)";
  ForkedRun r = run({"-c", script}, {1, 2}, 0, "/bin/sh");
  EXPECT_TRUE(contains(r.out, "joined 0")) << r.out;
  EXPECT_FALSE(contains(r.out, "display []")) << r.out;
  EXPECT_TRUE(contains(r.out, "Beginning listening as [srv-8]")) << r.out;
  auto record = stored("Xzel");
  ASSERT_TRUE(record) << r.out;
  EXPECT_STREQ(record->serverId.str(), "srv-8");
}

}  // namespace
