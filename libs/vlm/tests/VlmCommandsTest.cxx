// The enrolment commands against a console stand-in: python3 https with its
// own CA (the only certificate of the VLMCerts file), the store in a folder
// of the test's own, what they print read back from a file.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ConsoleStandIn.h"
#include "HttpsStandIn.h"
#include "ScopedEnv.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "TempDir.h"
#include "TrustedDir.h"
#include "io/FdSelectManager.h"
#include "os/PersistentStoreFile.h"
#include "plat/Exception.h"
#include "score/LeaveHostRegistry.h"
#include "score/ServerManager.h"
#include "vlm/SFeatureDeviceRegistration.h"
#include "vlm/SFeatureHostCAFetch.h"
#include "vlm/VlmParams.h"

namespace {

using vlmtest::ClosedPort;
using vlmtest::readFile;
using vlmtest::sha256Hex;

const char kRoutes[] = R"({
  "POST /api/1.0/devices/join": {"status": 200,
      "body": {"deviceId": "dev-1", "password": "pw-Join-1", "renewFrom": "2099-01-01T00:00:00Z"}},
  "POST /api/1.0/devices/dev-1/renew": {"status": 200,
      "body": {"id": "dev-1", "pw": "pw-Other", "renewFrom": "2099-02-01T00:00:00Z"}},
  "POST /api/1.0/devices/dev-401/renew": {"status": 401, "type": "text/plain", "body": "no"},
  "POST /api/1.0/devices/dev-hang/renew": {"hang": true},
  "DELETE /api/1.0/devices/dev-1": {"status": 204, "type": "text/plain", "body": ""},
  "DELETE /api/1.0/devices/dev-403": {"status": 403, "type": "text/plain", "body": "no"},
  "DELETE /api/1.0/devices/dev-hang": {"hang": true}
})";

const char kRefusingRoutes[] = R"({
  "POST /api/1.0/devices/join": {"status": 403, "type": "text/plain", "body": "bad token"}
})";

constexpr char kJoined[] = "Device has joined to Velmara.\n";
constexpr char kAlreadyJoined[] = "This device is already joined to Velmara.\n";
constexpr char kJoinFailed[] = "Device failed to join to Velmara.\n";
constexpr char kConnectionFailed[] =
    "Failed to connect to Velmara, please ensure that the VLMHost and VLMCerts parameters are "
    "set correctly\n";
constexpr char kRemoved[] = "Device has been removed from Velmara.\n";
constexpr char kRemoveFailed[] = "Device cannot be removed from Velmara.\n";
constexpr char kTimeOut[] = "Console API request time out.\n";

// Another service the server could be enrolled with.
struct OtherService : score::LeaveHostCallback {
  bool leaveHost() override {
    calls++;
    return true;
  }
  int calls = 0;
};

class VlmCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp.path().empty());
    if (!certs.ok()) GTEST_FAIL() << certs.whyNot();
    std::ofstream(certs / "ca.pem") << ssltest::HttpsStandIn::rootPem();
    storeDir = tmp / "zelserver-x11.d";
    store = std::make_unique<os::PersistentStoreFile>(storeDir.c_str());
    outPath = tmp / "out.txt";
  }

  bool startConsoles(std::string& why) {
    ssltest::HttpsStandIn::Options o;
    o.routes = kRoutes;
    console = ssltest::HttpsStandIn::start(o, why);
    if (!console) return false;
    o.routes = kRefusingRoutes;
    refusing = ssltest::HttpsStandIn::start(o, why);
    return refusing != nullptr;
  }

  // The stored enrolment as the server would have it after a join.
  void putRecord(const char* id) {
    mkdir(storeDir.c_str(), 0700);
    std::string text = std::string(R"({"id":")") + id + R"(","pw":"pw-Stored","renewFrom":"2099-01-01T00:00:00Z"})";
    std::ofstream(storeDir + "/VLMConfig") << text;
    chmod((storeDir + "/VLMConfig").c_str(), 0600);
  }
  std::string storedRecord() const { return readFile(storeDir + "/VLMConfig"); }

  // Runs one command line through a fresh feature; what it printed.
  std::string run(const std::vector<const char*>& args, int* status = nullptr) {
    score::ServerManager manager(0, 0);
    manager.leaveHostRegistry().add(&other);
    auto* feature =
        new vlm::SFeatureDeviceRegistration(&manager, &manager.leaveHostRegistry(), store.get());
    FILE* out = fopen(outPath.c_str(), "w");
    feature->setOutput(out);
    reloads = 0;
    feature->setReloader([this] { reloads++; });
    std::vector<const char*> argv(args);
    argv.push_back(nullptr);
    score::ArgCursor cursor = argv.data();
    int st = feature->runCommand(cursor);
    if (status) *status = st;
    fclose(out);
    manager.leaveHostRegistry().remove(&other);
    return readFile(outPath);
  }

  // The main thread's loop, which the commands' application loop drives.
  io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  zeltest::TempDir tmp{"zel-vlm-cmd"};
  zeltest::TrustedDir certs{"zel-vlm-cmd-certs"};
  std::string storeDir;
  std::string outPath;
  std::unique_ptr<os::PersistentStoreFile> store;
  std::unique_ptr<ssltest::HttpsStandIn> console;
  std::unique_ptr<ssltest::HttpsStandIn> refusing;
  OtherService other;
  int reloads = 0;  // of the running server, by the last command
  // The console stand-in is reached directly on a machine with a proxy set.
  zeltest::NoProxyVariables noProxy;
};

TEST_F(VlmCommands, JoinPrintsItsOutcomeAndStoresTheRecord) {
  std::string why;
  if (!startConsoles(why)) ZEL_SKIP_MISSING() << why;
  ClosedPort down;
  zeltest::ScopedParam cert("VLMCerts", (certs / "ca.pem").c_str());
  const std::string tokenFile = tmp / "token.txt";
  std::ofstream(tokenFile) << "file-token-7\n";

  struct Case {
    const char* name;
    std::string host;
    const char* stored;  // id of the enrolment before, null for none
    std::string token;
    const char* printed;
    const char* storedId;  // id after, null for none
    int othersLeft;  // calls of the other service's leaveHost
    const char* sentToken;
  } cases[] = {
      {"token text", console->host(), nullptr, "join-token-1", kJoined, "dev-1", 1,
       "\"token\":\"join-token-1\""},
      // The file's content as it is, its final newline included.
      {"token file", console->host(), nullptr, tokenFile, kJoined, "dev-1", 1,
       "\"token\":\"file-token-7\\n\""},
      {"already enrolled", console->host(), "dev-1", "join-token-1", kAlreadyJoined, "dev-1",
       0, nullptr},
      // The console no longer knows the device: a new join follows.
      {"renewal refused", console->host(), "dev-401", "join-token-1", kJoined, "dev-1", 1,
       "\"token\":\"join-token-1\""},
      // Whether the enrolment holds is unknown: it stays, nothing joins.
      {"renewal check times out", console->host(), "dev-hang", "join-token-1", kTimeOut,
       "dev-hang", 0, nullptr},
      {"join refused", refusing->host(), nullptr, "join-token-1", kJoinFailed, nullptr, 1,
       nullptr},
      {"console down", down.host(), nullptr, "join-token-1", kConnectionFailed, nullptr, 1,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink((storeDir + "/VLMConfig").c_str());
    if (c.stored) putRecord(c.stored);
    zeltest::ScopedParam host("VLMHost", c.host.c_str());
    const size_t before = console->requests().size();
    other.calls = 0;
    int status = -1;
    EXPECT_EQ(run({"-joinvlm", "_force", c.token.c_str()}, &status), c.printed);
    EXPECT_EQ(status, 0);
    const std::string after = storedRecord();
    if (c.storedId) {
      EXPECT_NE(after.find(std::string("\"id\":\"") + c.storedId + "\""), std::string::npos)
          << after;
    } else {
      EXPECT_EQ(after, "");
    }
    // The enrolment's password never changes on a mere renewal check.
    if (c.stored && c.storedId && std::string(c.stored) == c.storedId) {
      EXPECT_NE(after.find("pw-Stored"), std::string::npos) << after;
    }
    // Joining the console ends any other enrolment first.
    EXPECT_EQ(other.calls, c.othersLeft);
    // After a join attempt, whatever its outcome, the running server reloads.
    EXPECT_EQ(reloads, c.othersLeft);
    if (c.sentToken) {
      auto got = (c.host == console->host() ? console : refusing)->requests();
      bool sent = false;
      for (size_t i = c.host == console->host() ? before : 0; i < got.size(); i++)
        if (got[i].path == "/api/1.0/devices/join")
          sent = got[i].body.find(c.sentToken) != std::string::npos;
      EXPECT_TRUE(sent) << c.sentToken;
    }
  }
}

TEST_F(VlmCommands, LeaveRemovesTheDeviceAndSaysHowItWent) {
  std::string why;
  if (!startConsoles(why)) ZEL_SKIP_MISSING() << why;
  ClosedPort down;
  zeltest::ScopedParam cert("VLMCerts", (certs / "ca.pem").c_str());
  struct Case {
    const char* name;
    std::string host;
    const char* stored;
    const char* printed;
    bool storedAfter;
  } cases[] = {
      {"reachable", console->host(), "dev-1", kRemoved, false},
      {"refused", console->host(), "dev-403", kRemoveFailed, false},
      // Unreachable: the console is not told, the enrolment goes anyway.
      {"unreachable", down.host(), "dev-1", kConnectionFailed, false},
      // No answer in time: the enrolment stays.
      {"timed out", console->host(), "dev-hang", kTimeOut, true},
      {"not enrolled", console->host(), nullptr, "", false},
      {"command in capitals", console->host(), "dev-1", kRemoved, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink((storeDir + "/VLMConfig").c_str());
    if (c.stored) putRecord(c.stored);
    zeltest::ScopedParam host("VLMHost", c.host.c_str());
    int status = -1;
    const char* word = std::string(c.name) == "command in capitals" ? "-LEAVEVLM" : "-leavevlm";
    EXPECT_EQ(run({word, "_force"}, &status), c.printed);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(!storedRecord().empty(), c.storedAfter);
    EXPECT_EQ(reloads, c.stored ? 1 : 0);
  }
}

// Another service joining calls leaveHost through the registry.
TEST_F(VlmCommands, AnotherServiceJoiningEndsTheEnrolment) {
  std::string why;
  if (!startConsoles(why)) ZEL_SKIP_MISSING() << why;
  zeltest::ScopedParam cert("VLMCerts", (certs / "ca.pem").c_str());
  zeltest::ScopedParam host("VLMHost", console->host().c_str());
  score::ServerManager manager(0, 0);
  score::LeaveHostRegistry& registry = manager.leaveHostRegistry();
  {
    putRecord("dev-1");
    vlm::SFeatureDeviceRegistration feature(&manager, &registry, store.get());
    feature.setReloader([] {});
    FILE* out = fopen(outPath.c_str(), "w");
    feature.setOutput(out);
    OtherService cloud;
    registry.add(&cloud);
    registry.leaveOthers(&cloud);
    fclose(out);
    EXPECT_EQ(readFile(outPath), kRemoved);
    EXPECT_EQ(storedRecord(), "");
    EXPECT_EQ(cloud.calls, 0);
    // Not enrolled any more: nothing to end.
    EXPECT_FALSE(feature.leaveHost());
    registry.remove(&cloud);
    EXPECT_EQ(registry.size(), 1u);
  }
  // The feature withdraws when it goes.
  EXPECT_EQ(registry.size(), 0u);
}

TEST_F(VlmCommands, CleanupDeletesTheCaFileAndEmptiesTheSetting) {
  const std::string ca = tmp / "vlm_ca.pem";
  std::ofstream(ca) << "pem";
  setenv("ZEL_VLM_TEST_DIR", tmp.path().c_str(), 1);
  zeltest::ScopedParam cert("VLMCerts", "$ZEL_VLM_TEST_DIR/vlm_ca.pem");
  int status = -1;
  EXPECT_EQ(run({"-cleanupvlm", "_force"}, &status), "");
  EXPECT_EQ(status, 0);
  EXPECT_NE(access(ca.c_str(), F_OK), 0);
  EXPECT_STREQ(vlm::vlmCerts.getValueStr().str(), "");
  unsetenv("ZEL_VLM_TEST_DIR");
}

// Outside service mode a command needs "_force"; without a token -joinvlm
// names what is missing.
TEST_F(VlmCommands, RefusalsRaiseTheirTexts) {
  const struct {
    std::vector<const char*> args;
    const char* starts;
  } cases[] = {
      {{"-joinvlm", "token"}, "Only Kovalt Server in Service Mode can join Velmara. "},
      {{"-leavevlm"}, "Only Kovalt Server in Service Mode can join Velmara. "},
      {{"-cleanupvlm"}, "Only Kovalt Server in Service Mode can join Velmara. "},
      {{"-joinvlm", "_force"}, "Missing argument to '-joinvlm'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    try {
      run(c.args);
      ADD_FAILURE() << "no error";
    } catch (const plat::Exception& e) {
      EXPECT_EQ(std::string(e.message()).rfind(c.starts, 0), 0u) << e.message();
    }
  }
}

// -fetchhostca: the CA in place only with the right digest; its exit status
// and line; without a digest the missing-argument texts.
TEST_F(VlmCommands, FetchHostCaByTheDigest) {
  const std::string pem = ssltest::HttpsStandIn::rootPem();
  if (pem.empty()) ZEL_SKIP_MISSING() << "no test root (openssl)";
  vlmtest::PlainServer server(vlmtest::httpAnswer(200, pem));
  ClosedPort down;
  const std::string target = certs / "fetched-ca.pem";
  zeltest::ScopedParam cert("VLMCerts", target.c_str());
  std::string wrong = sha256Hex(pem);
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  const struct {
    const char* name;
    std::string host;
    std::string digest;
    int status;
    const char* printed;
    bool written;
  } cases[] = {
      {"wrong digest", server.host(), wrong, 1,
       "Certificate validation failed. Please contact your system administrator.\n", false},
      {"console down", down.host(), sha256Hex(pem), 1,
       "Failed to retrieve certificate. Please contact your system administrator.\n", false},
      {"right digest", server.host(), sha256Hex(pem), 0,
       "Host CA certificate fetched and validated successfully.\n", true},
  };
  score::ServerManager manager(0, 0);
  auto* feature = new vlm::SFeatureHostCAFetch(&manager);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zeltest::ScopedParam host("VLMHost", c.host.c_str());
    FILE* out = fopen(outPath.c_str(), "w");
    feature->setOutput(out);
    const char* argv[] = {c.digest.c_str(), nullptr};
    score::ArgCursor cursor = argv;
    EXPECT_EQ(feature->fetch(cursor), c.status);
    fclose(out);
    EXPECT_EQ(readFile(outPath), c.printed);
    EXPECT_EQ(readFile(target) == pem, c.written);
  }
  FILE* out = fopen(outPath.c_str(), "w");
  feature->setOutput(out);
  const char* none[] = {nullptr};
  score::ArgCursor cursor = none;
  try {
    feature->fetch(cursor);
    ADD_FAILURE() << "no error";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.type(), "BadCmdLineArg");
    EXPECT_EQ(std::string(e.message()).rfind("Missing argument to '-fetchhostca'.  ", 0), 0u)
        << e.message();
  }
  fclose(out);
  EXPECT_EQ(readFile(outPath).rfind("Missing argument to '-fetchhostca'. ", 0), 0u);
}

TEST_F(VlmCommands, UsageListsJoinAndLeave) {
  score::ServerManager manager(0, 0);
  auto* feature =
      new vlm::SFeatureDeviceRegistration(&manager, &manager.leaveHostRegistry(), store.get());
  auto* fetch = new vlm::SFeatureHostCAFetch(&manager);
  FILE* out = fopen(outPath.c_str(), "w");
  feature->printCommandUsage(out, false);
  fetch->printCommandUsage(out, false);
  fclose(out);
  const std::string usage = readFile(outPath);
  for (const char* line :
       {"  -joinvlm JOIN-TOKEN Register this device to Velmara, -VLMHost and -VLMCerts\n"
        "                          should precede this argument if not configured.\n"
        "                          Obtain the token JOIN-TOKEN from Velmara portal\n"
        "                          deployment.\n",
        "  -leavevlm           Remove this device from Velmara.\n",
        "  -fetchhostca SHA256HEX Fetch and validate host CA certificate\n"}) {
    EXPECT_NE(usage.find(line), std::string::npos) << line << "\n---\n" << usage;
  }
  EXPECT_EQ(usage.find("cleanupvlm"), std::string::npos);
}

}  // namespace
