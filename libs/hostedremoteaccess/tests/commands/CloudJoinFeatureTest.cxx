// The CloudJoin feature in a feature manager of its own, over the cloud's
// loopback stand-ins: its place among the enrolments of the server, the
// status object, and what a refused renewal leaves of the credentials.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <memory>
#include <string>
#include <vector>

#include "CloudStandIns.h"
#include "DirectConnections.h"
#include "HttpsStandIn.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "TempDir.h"
#include "TrustedDir.h"
#include "hostedremoteaccess/PersistedBed.h"
#include "hostedremoteaccess/SCredentialsData.h"
#include "crypto/RsaPublicKeyGetter.h"
#include "hostedremoteaccess/SFeatureCloudAccess.h"
#include "hostedremoteaccess/SFeatureCloudJoin.h"
#include "hostedremoteaccess/SFeatureUdpRelay.h"
#include "io/FdSelectManager.h"
#include "os/AppInfo.h"
#include "os/PersistentStoreFile.h"
#include "plat/Exception.h"
#include "score/LeaveHostRegistry.h"
#include "score/SFeatureManager.h"
#include "vlm/SFeatureDeviceRegistration.h"

namespace hostedremoteaccess {
namespace {

using capstest::credentialsReply;

// An enrolment with another service (an on-premises console).
struct OtherEnrolment : score::LeaveHostCallback {
  // Takes a callable rather than a number because the count must be read at the moment leaveHost()
  // runs, not when the enrolment is made.
  explicit OtherEnrolment(std::function<size_t()> count) : requestsSoFar(std::move(count)) {}
  bool leaveHost() override {
    // Storing the count shows both how often this enrolment was asked to leave and whether the
    // directory had been contacted by then. A single entry of 0 means asked once, before any
    // request.
    asked.push_back(requestsSoFar());
    return true;
  }
  std::function<size_t()> requestsSoFar;
  std::vector<size_t> asked;  // directory requests made before each call
};

// Redirects the user and system configuration directories, which are process-wide, to temporary
// ones for each test. A test imitates a server restart by letting one feature manager go out of
// scope and building another: only what was written under userDir passes between them.
class CloudJoinFeature : public ::testing::Test {
 public:
  void SetUp() override {
    if (!os::isAppInfoSet()) os::setAppInfo("zel-caps-test", "zel", "zel", nullptr, nullptr);
    // A directory that was not set is kept as an empty string, and TearDown turns that back into
    // nullptr. Saving comes before the check that can fail, because TearDown runs even when SetUp
    // fails and must have the right values to restore.
    savedUserDir_ = os::userConfigDir() ? os::userConfigDir() : "";
    savedSysDir_ = os::sysConfDir() ? os::sysConfDir() : "";
    os::setUserConfigDir(userDir.path().c_str());
    os::setSysConfDir(sysDir.path().c_str());
    if (!sysDir.ok()) GTEST_FAIL() << sysDir.whyNot();
    if (cloud.ok()) {
      ASSERT_TRUE(cloud.writePackage(sysDir.path()));
    }
  }
  void TearDown() override {
    os::setUserConfigDir(savedUserDir_.empty() ? nullptr : savedUserDir_.c_str());
    os::setSysConfDir(savedSysDir_.empty() ? nullptr : savedSysDir_.c_str());
    // Gives work still queued on the shared main loop a chance to run while the fixture's members
    // exist. The loop outlives each test, so leftovers would otherwise reach the next one.
    for (int i = 0; i < 10; i++)
      loop.processEvents(0);
  }
  // The feature of a fresh server process.
  SFeatureCloudJoin* start(score::SFeatureManager& manager) {
    auto* f = new SFeatureCloudJoin(&manager);  // the manager owns it
    // The message is streamed only when the expectation fails, that is when initError() is not
    // null, so a null pointer is never printed.
    EXPECT_EQ(f->initError(), nullptr) << f->initError();
    return f;
  }
  size_t directoryRequests() { return cloud.directory().requests().size(); }
  // The record sits in a directory named after the application below the redirected user
  // directory, so the path is valid only after SetUp.
  std::string recordPath() const {
    return userDir.path() + "/" + os::getAppName(false) + ".d/CloudCredentials.bed";
  }
  // Reads the file afresh on each call and returns null when no record can be read. Tests
  // therefore check what was persisted, independently of what a live feature holds in memory.
  std::unique_ptr<SCredentialsData> stored() const {
    PersistedBed bed(recordPath().c_str());
    hosted::BedPtr v = bed.read();
    if (!v) return nullptr;
    return std::make_unique<SCredentialsData>(SCredentialsData::fromBed(*v));
  }
  // Returns two route entries without the enclosing braces, so a caller can append more before
  // closing the object. For "srv-1" they are the POST that answers 201 with the credentials, and
  // /servers/srv-1/ready, which reports no changes.
  static std::string registration(const std::string& id) {
    return R"("POST /n1/directory/1.0/servers": {"status": 201, "body": )" + credentialsReply(id) +
           R"(}, "/n1/directory/1.0/servers/)" + id + R"(/ready": {"body": {"changes": "none"}})";
  }

  io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  capstest::DirectConnections direct;
  zeltest::TempDir userDir{"zel-cloudjoin-user"};
  // The installed package counts only where nobody else may change it.
  zeltest::TrustedDir sysDir{"zel-cloudjoin-etc"};
  capstest::CloudStandIns cloud;

 private:
  std::string savedUserDir_, savedSysDir_;
};

// Being a macro, it puts the skip in the test body itself; a skip inside a helper function would
// leave only that helper.
#define NEED_CLOUD() \
  if (!cloud.ok()) ZEL_SKIP_MISSING() << cloud.why()

TEST_F(CloudJoinFeature, JoiningAsksTheOtherEnrolmentsToLeaveFirst) {
  NEED_CLOUD();
  cloud.directory().setRoutes(
      "{" + registration("srv-1") +
      R"(, "DELETE /n1/directory/1.0/servers/srv-1": {"status": 204, "body": ""}})");
  // The lambda reads the fixture's directory, so each recorded number is the count of requests the
  // cloud directory had received at that moment.
  OtherEnrolment console([this] { return directoryRequests(); });
  {
    score::SFeatureManager manager;
    SFeatureCloudJoin* f = start(manager);
    EXPECT_EQ(manager.leaveHostRegistry().size(), 1u) << "enrolled at construction";
    EXPECT_EQ(f->statusJson().str(), std::string("{\n  \"CloudJoined\":false,\n  \"AllowCloudRfb\":true\n}"));
    manager.leaveHostRegistry().add(&console);
    // The mixed case is deliberate: the other tests write the same command and flag in lower case,
    // and both spellings have to work. The list ends in nullptr.
    const char* args[] = {"-JoinCloud", "_FORCE", "tok", "-joingroup", "A", nullptr};
    score::ArgCursor cursor = args;
    f->joinCommand(cursor);
    // Index 0 is the command, 1 the flag, 2 the token, 3 -joingroup and 4 its value "A", so the
    // cursor must rest on "A" and not on the terminator.
    EXPECT_EQ(cursor, args + 4) << "on the last argument taken";
    EXPECT_EQ(console.asked, std::vector<size_t>{0}) << "before the directory was asked";
    ASSERT_TRUE(stored());
    // The console outlives this manager and is enrolled again with the next one, so it is taken
    // out of this registry before the manager goes.
    manager.leaveHostRegistry().remove(&console);
  }
  // The next process: the console's join ends the cloud membership.
  score::SFeatureManager manager;
  // Nothing is joined in this manager. The joined state comes from the record the previous one
  // left, and the names and ids in it are those of credentialsReply().
  SFeatureCloudJoin* f = start(manager);
  EXPECT_EQ(f->statusJson().str(),
            std::string("{\n  \"CloudJoined\":true,\n  \"AllowCloudRfb\":true,\n"
                        "  \"ServerName\":\"host-a\",\n  \"ServerId\":\"srv-1\",\n"
                        "  \"TeamId\":\"team-1\"\n}"));
  manager.leaveHostRegistry().add(&console);
  const size_t before = directoryRequests();
  // The caller passes itself so that it is left out: only the cloud feature is asked, which costs
  // exactly one request, the DELETE.
  manager.leaveHostRegistry().leaveOthers(&console);
  EXPECT_EQ(directoryRequests(), before + 1);
  EXPECT_EQ(cloud.directory().requests().back().method, "DELETE");
  EXPECT_FALSE(stored());
  // Not joined any more: still true, and nothing asked.
  EXPECT_TRUE(f->leaveHost());
  EXPECT_EQ(directoryRequests(), before + 1);
  EXPECT_EQ(console.asked.size(), 1u) << "not asked to leave for itself";
  manager.leaveHostRegistry().remove(&console);
}

// One refused renewal is no proof that the directory dropped the server:
// only an entry that is not found when read afterwards is.
TEST_F(CloudJoinFeature, ARefusedRenewalKeepsTheCredentialsUnlessTheEntryIsGone) {
  NEED_CLOUD();
  // Each case pairs the status of the renewal POST with that of the GET on the same entry. The
  // error name follows the renewal, not the read: 403 then 401 reports HTTPForbidden. Only 404
  // followed by 404 drops the credentials, and then the command succeeds.
  const struct {
    const char* name;
    int renewal;
    int read;
    bool kept;
    const char* errorName;  // of the command's failure; null: it succeeds
  } cases[] = {
      {"401, the entry reads", 401, 200, true, "HTTPUnauthorized"},
      {"403, read refused too", 403, 401, true, "HTTPForbidden"},
      {"404, read fails", 404, 503, true, "HTTPNotFound"},
      {"404, the entry is not found", 404, 404, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.directory().setRoutes("{" + registration("srv-2") + "}");
    {
      // The join has a manager of its own, so the renewal below starts from stored credentials as
      // a restarted server would.
      score::SFeatureManager manager;
      const char* args[] = {"-joincloud", "_force", "tok", nullptr};
      score::ArgCursor cursor = args;
      start(manager)->joinCommand(cursor);
    }
    ASSERT_TRUE(stored());
    // This body is served only when the read answers 200; the other cases get an empty object, so
    // the status alone decides them.
    const std::string entry =
        R"({"entryId": "0f8fad5b-d9cb-469f-a165-70867728950e", "serverId": "srv-2", "name": "n",)"
        R"( "team": {"_id": "team-1", "name": "Team One"}})";
    cloud.directory().setRoutes(
        R"({"POST /n1/directory/1.0/servers/srv-2": {"status": )" + std::to_string(c.renewal) +
        R"(, "body": {}}, "GET /n1/directory/1.0/servers/srv-2": {"status": )" +
        std::to_string(c.read) + R"(, "body": )" + (c.read == 200 ? entry : "{}") + "}}");
    score::SFeatureManager manager;
    SFeatureCloudJoin* f = start(manager);
    // Stays empty when nothing is thrown, which is what a null errorName is compared as.
    std::string failure;
    try {
      f->renewRegistration();
    } catch (const hosted::HostedException& e) {
      failure = e.errorName();
    }
    EXPECT_EQ(failure, c.errorName ? c.errorName : "");
    // The stored record and the status object must agree: both keep the membership or both lose
    // it.
    EXPECT_EQ(bool(stored()), c.kept);
    const std::string status = f->statusJson().str();
    EXPECT_EQ(status.find(R"("CloudJoined":true)") != std::string::npos, c.kept) << status;
    // Dropped credentials leave nothing to undo, so only the kept cases go on to leave the cloud.
    if (!c.kept) continue;
    // Clean up for the next case.
    cloud.directory().setRoutes(
        R"({"DELETE /n1/directory/1.0/servers/srv-2": {"status": 204, "body": ""}})");
    // Leaving needs the DELETE route just set. It removes the record, so the next case does not
    // start out joined.
    f->leaveCloud();
    EXPECT_FALSE(stored());
  }
}

// A configuration package the services refuse: every command fails with
// that failure's text before anything is asked of anyone.
TEST_F(CloudJoinFeature, WithoutItsServicesEveryCommandFailsWithTheirText) {
  {
    FILE* pkg = fopen((sysDir.path() + "/CloudConfig.pkg").c_str(), "w");
    ASSERT_TRUE(pkg);
    fputs("not a package", pkg);
    fclose(pkg);
  }
  score::SFeatureManager manager;
  // Built directly because start() expects initError() to be null, and here it must not be.
  auto* f = new SFeatureCloudJoin(&manager);
  ASSERT_NE(f->initError(), nullptr);
  // A copy of the text, which each command's exception message has to match exactly.
  const std::string why = f->initError();
  EXPECT_FALSE(why.empty());
  OtherEnrolment console([] { return size_t(0); });
  manager.leaveHostRegistry().add(&console);
  const std::vector<std::vector<const char*>> commands = {
      {"-joincloud", "_force", "tok", "-rejoin", nullptr},
      {"-leavecloud", "_force", nullptr},
      {"-cloudstatus", "_force", nullptr},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    score::ArgCursor cursor = args.data();
    try {
      if (args[0] == std::string("-joincloud")) f->joinCommand(cursor);
      if (args[0] == std::string("-leavecloud")) f->leaveCommand(cursor);
      if (args[0] == std::string("-cloudstatus")) f->statusCommand(cursor);
      // Reached only when the chosen command returned instead of throwing; without it a command
      // that silently succeeded would pass.
      ADD_FAILURE() << "no failure";
    } catch (const plat::Exception& e) {
      EXPECT_EQ(std::string(e.message()), why);
    }
  }
  EXPECT_TRUE(console.asked.empty()) << "nobody asked to leave for a join that cannot happen";
  EXPECT_TRUE(f->leaveHost()) << "leaving fails quietly";
  EXPECT_EQ(f->statusJson().str(),
            std::string("{\n  \"CloudJoined\":false,\n  \"AllowCloudRfb\":true\n}"));
  manager.leaveHostRegistry().remove(&console);
}

// The two services a server can be enrolled with, as both programs make
// them on one registry: joining the cloud ends the console enrolment, and
// joining the console ends the cloud membership.
TEST_F(CloudJoinFeature, JoiningOneServiceEndsTheEnrolmentWithTheOther) {
  NEED_CLOUD();
  zeltest::TrustedDir certs("zel-cloudjoin-vlm-certs");
  if (!certs.ok()) ZEL_SKIP_MISSING() << certs.whyNot();
  // The temporary stream is closed at the end of this statement, so the certificate is fully on
  // disk before anything reads it.
  std::ofstream(certs / "ca.pem") << ssltest::HttpsStandIn::rootPem();
  ssltest::HttpsStandIn::Options o;
  // The device id "dev-1" in the join reply serves as the marker searched for in the stored
  // enrolment, and it is part of the path of the DELETE that ends it.
  o.routes = R"({
    "POST /api/1.0/devices/join": {"status": 200,
        "body": {"deviceId": "dev-1", "password": "pw-Join-1", "renewFrom": "2099-01-01T00:00:00Z"}},
    "DELETE /api/1.0/devices/dev-1": {"status": 204, "type": "text/plain", "body": ""}})";
  std::string why;
  auto console = ssltest::HttpsStandIn::start(o, why);
  if (!console) ZEL_SKIP_MISSING() << why;
  zeltest::ScopedParam host("VLMHost", console->host().c_str());
  zeltest::ScopedParam cert("VLMCerts", (certs / "ca.pem").c_str());
  ASSERT_TRUE(host.ok() && cert.ok());
  const std::string vlmDir = userDir.path() + "/vlm.d";
  mkdir(vlmDir.c_str(), 0700);
  os::PersistentStoreFile vlmStore(vlmDir.c_str());
  // Rereads the file each time. A missing file gives an empty string, in which "dev-1" is not
  // found, so a removed file and a cleared one both count as not enrolled.
  auto enrolment = [&] {
    std::ifstream in(vlmDir + "/VLMConfig");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto consoleRequests = [&](const char* method) {
    size_t n = 0;
    for (const auto& r : console->requests())
      if (r.method == method) n++;
    return n;
  };
  cloud.directory().setRoutes(
      "{" + registration("srv-1") +
      R"(, "DELETE /n1/directory/1.0/servers/srv-1": {"status": 204, "body": ""}})");
  // Each process as the programs make it: the cloud join, then the console.
  struct Process {
    // Both features share this manager's registry, which is how joining with one reaches the
    // other. The two pointers below are not deleted here.
    score::SFeatureManager manager;
    SFeatureCloudJoin* cloud;
    vlm::SFeatureDeviceRegistration* console;
    Process(CloudJoinFeature& t, os::PersistentStoreFile& store) {
      cloud = t.start(manager);
      console = new vlm::SFeatureDeviceRegistration(&manager, &manager.leaveHostRegistry(), &store);
      console->setReloader([] {});
    }
  };

  {
    // Three processes follow in turn: join the console, join the cloud, join the console again.
    // Each ends before the next begins, so the enrolment to be left is always one read from disk.
    Process p(*this, vlmStore);
    const char* args[] = {"-joinvlm", "_force", "join-token-1", nullptr};
    score::ArgCursor cursor = args;
    EXPECT_EQ(p.console->runCommand(cursor), 0);
  }
  ASSERT_NE(enrolment().find("dev-1"), std::string::npos) << enrolment();
  {
    Process p(*this, vlmStore);
    const char* args[] = {"-joincloud", "_force", "tok", nullptr};
    score::ArgCursor cursor = args;
    p.cloud->joinCommand(cursor);
  }
  // The count covers all requests so far, so it also shows that the first console join sent no
  // DELETE.
  EXPECT_EQ(consoleRequests("DELETE"), 1u) << "the console was left";
  EXPECT_EQ(enrolment().find("dev-1"), std::string::npos) << enrolment();
  ASSERT_TRUE(stored());
  {
    Process p(*this, vlmStore);
    const char* args[] = {"-joinvlm", "_force", "join-token-1", nullptr};
    score::ArgCursor cursor = args;
    EXPECT_EQ(p.console->runCommand(cursor), 0);
  }
  // Searches the whole list instead of its last entry, so the check does not depend on what else
  // the directory was asked.
  bool unregistered = false;
  for (const auto& r : cloud.directory().requests())
    if (r.method == "DELETE" && r.path == "/n1/directory/1.0/servers/srv-1") unregistered = true;
  EXPECT_TRUE(unregistered) << "the cloud was left";
  EXPECT_FALSE(stored());
  EXPECT_NE(enrolment().find("dev-1"), std::string::npos) << enrolment();
}

// The key the offers of cloud connections carry; never asked for here.
struct NoKey : crypto::RsaPublicKeyGetter {
  // Only counts the call and never answers it, which is enough for a test that expects no call.
  void getPublicKey(crypto::RsaPublicKeyReady*) override { asked++; }
  void cancel(crypto::RsaPublicKeyReady*) override {}
  int asked = 0;
};

// Notes the feature's enabled state at each notification, so the list shows the number of
// notifications as well as their order.
struct Applied : feature::Feature::Observer {
  void featureChanged(feature::Feature* f) override { states.push_back(f->isEnabled()); }
  std::vector<bool> states;
};

TEST_F(CloudJoinFeature, CloudAccessFollowsCloudJoinAndUdpRelayTellsIt) {
  NEED_CLOUD();
  // Declared before the manager and so destroyed after it, because the cloud access feature is
  // given a pointer to it.
  NoKey key;
  score::SFeatureManager manager;
  SFeatureCloudJoin* join = start(manager);
  auto* access = new SFeatureCloudAccess(&manager, join, &key);
  auto* relay = new SFeatureUdpRelay(&manager, access);
  Applied told;
  access->registerObserver(&told, true);
  EXPECT_FALSE(access->udpRelayAllowed()) << "false until the relay feature is applied";
  join->setEnabled(true);
  // Cloud access is enabled only when its own flag and the cloud join are both on. Turning the
  // join off leaves that flag set, so turning it on again is enough to restore access.
  EXPECT_FALSE(access->isEnabled()) << "its own flag is still off";
  access->setEnabled(true);
  EXPECT_TRUE(access->isEnabled());
  join->setEnabled(false);
  EXPECT_FALSE(access->isEnabled());
  EXPECT_TRUE(access->enabledFlag());
  join->setEnabled(true);
  // The four entries are join on (access still off), access on, join off and join on. Registering
  // the observer adds none, and the first entry shows that a notification comes even when the
  // effective state stays the same.
  EXPECT_EQ(told.states, (std::vector<bool>{false, true, false, true}))
      << "every change of CloudJoin reaches CloudAccess's observers";
  relay->setEnabled(true);
  EXPECT_TRUE(access->udpRelayAllowed());
  relay->setEnabled(false);
  EXPECT_FALSE(access->udpRelayAllowed());
  EXPECT_TRUE(relay->modules().empty());
  EXPECT_EQ(key.asked, 0);
  // The observer is destroyed before the manager, being declared after it, so it must be
  // unregistered while the feature still exists.
  access->registerObserver(&told, false);
}

}  // namespace
}  // namespace hostedremoteaccess
