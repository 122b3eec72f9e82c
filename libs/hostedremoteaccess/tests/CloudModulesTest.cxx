// Cloud listening and join status on a real server core: the rendezvous
// and Discovery stand-ins of the hosted tests, the directory stand-in of
// the credentials tests, and the UI program's end of the core's channel,
// from which the status trees and the messages are read back.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CapsTestSupport.h"
#include "FakeClock.h"
#include "HostedServiceTestSupport.h"
#include "HttpsStandIn.h"
#include "LogCapture.h"
#include "ScopedParam.h"
#include "SessionExtFixture.h"
#include "Skip.h"
#include "TempDir.h"
#include "TinyproxyServer.h"
#include "hosted/Bed.h"
#include "hosted/HostedConnTypes.h"
#include "hosted/HostedException.h"
#include "hosted/HostedRendezvous.h"
#include "hosted/HostedRequest.h"
#include "hosted/native/HostedListener.h"
#include "hostedremoteaccess/CapsClient.h"
#include "hostedremoteaccess/JoinMgr.h"
#include "hostedremoteaccess/PersistedBed.h"
#include "hostedremoteaccess/SCredentialsData.h"
#include "hostedremoteaccess/SModuleCloudAccess.h"
#include "hostedremoteaccess/SModuleCloudJoin.h"
#include "io/FdIo.h"
#include "io/ProxyError.h"
#include "loc/Localize.h"
#include "os/AppInfo.h"
#include "os/PersistentStoreFile.h"
#include "plat/BuiltInResource.h"
#include "plat/Time.h"
#include "rdr/MemInStream.h"
#include "score/StatusDbWriter.h"
#include "svr/SecurityPolicy.h"

namespace hostedremoteaccess {
namespace {

namespace ht = hosted::testing;
using ssltest::HttpsStandIn;

constexpr const char* kUpdateId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kRefreshType = "rendezvous/peer/refresh-rendezvous-action";

// Expected wording is looked up by key, so expectations that use this hold whatever text the key
// currently has.
std::string text(const char* key) {
  return loc::translate(key, nullptr, 0, false);
}

// The UI program's copy of one status tree: every node's entries by path,
// with its number as "#".
struct StatusMirror {
  using Entries = std::map<std::string, std::string>;
  // Flat map keyed by the full path, for example "Dgn/Cloud/Status"; parents and children are
  // separate entries linked by nothing but the shared prefix.
  std::map<std::string, Entries> nodes;

  // Reads one message of the tree from the channel's stream; a message not
  // yet complete raises rdr's block exception before anything changes.
  void read(rdr::InStream& in) {
    // The first byte selects the layout of the rest of the message, so it has to be consumed
    // before anything else.
    const int kind = in.readU8();
    if (kind == score::StatusDbWriter::kNodeChanged) {
      std::string parent = in.readString8().str();
      score::StatusDbNode node;
      node.read(in, nullptr);
      // Nodes stored earlier below this one and not carried by the message stay in the mirror
      // until a removal names them or a parent of theirs.
      add(parent, node);
    } else if (kind == score::StatusDbWriter::kNodeRemoved) {
      std::string path = in.readString8().str();
      // Removes the node and its whole subtree. The slash in the prefix keeps siblings whose names
      // merely begin alike: removing "Dlg/Conn" drops "Dlg/Conn/Cloud" but leaves
      // "Dlg/ConnOther/Cloud". The loop takes its next iterator from erase(), because the erased
      // one is no longer valid.
      for (auto it = nodes.begin(); it != nodes.end();)
        it = it->first == path || it->first.rfind(path + "/", 0) == 0 ? nodes.erase(it) : ++it;
    } else if (kind == score::StatusDbWriter::kBatch) {
      // The byte is read to keep the stream in step; a batch marker changes nothing in the mirror.
      in.readU8();
    }
  }
  void add(const std::string& parent, const score::StatusDbNode& node) {
    // A top-level node gets no leading slash: an empty parent and "Dgn" give "Dgn", while parent
    // "Dgn/Cloud" and "Status" give "Dgn/Cloud/Status".
    std::string path = parent.empty() ? node.name.str() : parent + "/" + node.name.str();
    Entries& e = nodes[path];
    // An update replaces the node's entries. Without the clear, a key that the new version of the
    // node lacks would linger with its old value.
    e.clear();
    e["#"] = std::to_string(node.order);
    for (const auto& [key, value] : node.data)
      e[key.str()] = value.str();
    // Children come inside their parent's message, so a single change can fill a whole subtree;
    // each level passes its own path down as the parent.
    for (const score::StatusDbNode& c : node.children)
      add(path, c);
  }
  bool has(const std::string& path) const { return nodes.count(path) != 0; }
  std::string get(const std::string& path, const char* key = "text") const {
    auto n = nodes.find(path);
    if (n == nodes.end()) return "<none>";
    auto e = n->second.find(key);
    return e == n->second.end() ? "<none>" : e->second;
  }
};

// The UI program's end of the core's channel: both status trees, and the
// bodies of the cloud messages ("cloudStatus" as its flag, a blank and the
// server id; "cloudRefreshAllowed" as its flag).
struct UiEnd : io::MsgIpc::Reader, io::MsgIpc::Callback {
  // Dispatches on the message name and turns each body into something the tests can compare as
  // strings. A name not handled here also returns true, with its body left unread.
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    const std::string n = name;
    if (n == "StatusDbInfo") {
      // The message is applied to a copy that replaces the tree once read() has returned, so an
      // exception in the middle leaves the previous tree as it was.
      StatusMirror copy = info;
      copy.read(in);
      info = std::move(copy);
    } else if (n == "StatusDbEvent") {
      StatusMirror copy = events;
      copy.read(in);
      events = std::move(copy);
    } else if (n == "cloudStatus") {
      // The flag is read in a statement of its own because the operands of + have no fixed
      // evaluation order, and the flag byte precedes the string on the stream. Flag 1 with id
      // srv-1 is stored as "1 srv-1"; flag 0 with an empty id is stored as "0 ", blank included.
      const int joined = in.readU8();
      got[n].push_back(std::to_string(joined) + " " + in.readString8().str());
    } else if (n == "testMark") {
      got[n].push_back(in.readString8().str());
    } else if (n == "cloudRefreshAllowed") {
      got[n].push_back(std::to_string(in.readU8()));
    }
    return true;
  }
  void closed(io::MsgIpc*) override {}
  size_t count(const std::string& name) const {
    auto it = got.find(name);
    return it == got.end() ? 0 : it->second.size();
  }
  std::string last(const std::string& name) const {
    auto it = got.find(name);
    return it == got.end() || it->second.empty() ? "<none>" : it->second.back();
  }
  StatusMirror info;
  StatusMirror events;
  // Bodies by message name in order of arrival. Table tests clear this between cases so that
  // last() can't return an earlier case's message.
  std::map<std::string, std::vector<std::string>> got;
};

// Receives the join manager's reports in place of the feature and passes them to the join module.
// Tests also use it to wait for a renewal's outcome: they note the counter, start the renewal, and
// run the loop until the counter has grown.
struct FeatureOwner : JoinMgr::Owner {
  // Null while no module is attached; the join manager may still report then, and such a report is
  // just counted.
  SModuleCloudJoin* join = nullptr;  // not owned
  int told = 0;
  void joinChanged() override {
    told++;
    if (join) join->joinChanged();
  }
};

// A complete joined record. The team name has angle brackets so that tests can see it escaped in
// the HTML detail and unescaped in plain text. The next renewal lies far ahead, so the tests that
// need a renewal start it themselves.
SCredentialsData sampleRecord() {
  SCredentialsData d;
  d.team.id = plat::String("team-1");
  d.team.name = plat::String("Team <One>");
  d.serverId = plat::String("srv-1");
  d.serverName = plat::String("host-a");
  d.serverSecret = plat::String("SECRET-server");
  // As the directory stand-in renews it: a renewal changes no identity.
  d.principal = plat::String("principal-srv-1");
  d.principalPassword = plat::String("SECRET-password");
  d.renewFrom = plat::parseIsoTimeOrThrow("2040-01-01T00:00:00Z");
  d.lastRenewalTime = plat::parseIsoTimeOrThrow("2029-12-01T10:00:00Z");
  return d;
}

// Body of the directory's answer to a renewal. The principal is derived from the id, so "srv-1"
// gives "principal-srv-1", the same as in sampleRecord(). The extra text is pasted in just before
// the closing brace and must therefore be empty or begin with a comma.
std::string credentialsReply(const std::string& id, const std::string& extra = "") {
  return R"({"team": {"_id": "team-1", "name": "Team One"}, "serverId": ")" + id +
         R"(", "name": "host-a", "principalName": "principal-)" + id +
         R"(", "renewFrom": "2040-01-01T00:00:00Z", "serverSecret": "SECRET-new",)"
         R"( "principalPassword": "SECRET-pw")" +
         extra + "}";
}

// Two lower-case digits per byte, high half first: the byte 47 becomes "2f". The elements are
// unsigned, which keeps both indexes within 0 to 15.
std::string hex(const plat::MBuf<unsigned char>& b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < b.length(); i++) {
    out += d[b.data()[i] >> 4];
    out += d[b.data()[i] & 15];
  }
  return out;
}

// The application data of a refresh action: the BED map of its
// parameters.
std::string refreshData(const std::vector<std::pair<std::string, std::string>>& params) {
  // A sequence of name and value maps rather than one map keeps the order of the parameters and
  // allows the same name twice, which the "later wins" case of the RefreshData test depends on.
  plat::SharedPtr<hosted::BedSeq> seq(new hosted::BedSeq);
  for (const auto& [name, value] : params) {
    plat::SharedPtr<hosted::BedMap> p(new hosted::BedMap);
    p->set("any/name", hosted::makeBed<hosted::BedString>(name.c_str()));
    p->set("any/value", hosted::makeBed<hosted::BedString>(value.c_str()));
    seq->append(p);
  }
  hosted::BedMap m;
  m.set("any/parameters", seq);
  // Hex digits, because the result is pasted into JSON text, which can't carry arbitrary bytes.
  return hex(hosted::encodeBed(m));
}

std::string refreshAction(const std::string& hexData) {
  return std::string(R"([["/type", ["s", ")") + kRefreshType +
         R"("]], ["any/application-data", ["o", ")" + hexData + R"("]]])";
}

// Fixture that joins a real server core to two local HTTPS servers, one for discovery and
// rendezvous and one for the directory, and to a UI end over a socket pair. A test usually writes
// a record with join(), sets parameters, calls makeModules(), scripts the polls with reply() or
// answer(), runs the loop, and then calls readUi() before it looks at info, events or got.
// Everything shares one event loop, so nothing moves until the test runs it.
class CloudModules : public ::testing::Test {
 protected:
  // Builds everything except the join manager and the modules. Those wait for makeModules(), so
  // that a test can first decide on the stored record, the parameters and the clock.
  void SetUp() override {
    ht::useLoop();
    capstest::ensureBootstrapParams();
    // Application info belongs to the process, and the fixture runs once per test, so it is set
    // just the first time.
    if (!os::isAppInfoSet()) os::setAppInfo("zel-caps-test", "zel", "zel", nullptr, nullptr);
    if (!ht::LoopbackSigner::instance().ok())
      ZEL_SKIP_MISSING() << "openssl: " << ht::LoopbackSigner::instance().why();
    HttpsStandIn::Options o;
    o.address = "127.0.0.2";
    o.names = {o.address};
    o.handler = "from rendezvousService import handle\n";
    o.pythonPath = {ht::bedCodecDir()};
    rdv = HttpsStandIn::start(o, why);
    if (!rdv) ZEL_SKIP_MISSING() << "rendezvous stand-in: " << why;
    // The base needs the port that the started server got, and publish() writes it into the
    // discovery answers, so neither can come earlier.
    base = "https://" + o.address + ":" + std::to_string(rdv->port());
    HttpsStandIn::Options d;
    d.handler = capstest::kRouteHandler;
    dir = HttpsStandIn::start(d, why);
    if (!dir) ZEL_SKIP_MISSING() << "directory stand-in: " << why;
    publish();
    // Default directory: a renewal of srv-1 succeeds with an unchanged identity, and the readiness
    // request reports no changes. Tests that need a failing directory replace the table through
    // routes().
    routes(R"({"POST /n1/directory/1.0/servers/srv-1": {"body": )" + credentialsReply("srv-1") +
           R"(}, "/n1/directory/1.0/servers/srv-1/ready": {"body": {"changes": "none"}}})");

    ht::Content c;
    c.discoveryUri = base + "/dsy";
    c.bootstrapUris = {"https://127.0.0.1:1/bootstrap"};
    c.configCount = 1;
    c.maxBackoffSecs = 240;
    config = std::make_unique<ht::TestConfig>(c, "principal-one", "secret-password");
    clients = std::make_unique<hosted::HostedClients>(config->config, nullptr);
    servers.nodes = dir->url("/n1");
    // Built on raw pointers to clients and servers, which have to stay alive as long as it does.
    client = std::make_unique<CapsClient>(config->config, clients.get(), &servers);
    storeDir = tmp / "store";
    store = std::make_unique<os::PersistentStoreFile>(storeDir.c_str());
    bed = std::make_unique<PersistedBed>(store.get(), false, nullptr);

    coreFeatures = &sessionext::coreFeatures();
    core = std::make_unique<score::ZelServerCore>(&desktop, nullptr, 0, 0, true);
    int ends[2];
    // One end becomes the core's UI channel and the other the test's. Both are served by this same
    // thread, so a message written on one side arrives only after the loop has run.
    os::makeSocketPair(ends);
    core->getUiComms()->attach(new io::FdIo(ends[0]));
    // Registered before the channel is opened, so the first message from the core already finds
    // its reader. UiEnd sorts the messages by name itself.
    uiPeer.addReader(nullptr, &ui);
    uiPeer.ioAccept(io::IoPtr(new io::FdIo(ends[1])));
  }
  // Takes things down against the direction of their pointers: the modules refer to the core and
  // the join manager, so they go first, then the core, then the join manager. The test's ends of
  // the viewer sockets are closed last.
  void TearDown() override {
    dropModules();
    core.reset();
    ht::runPending();
    uiPeer.removeReader(&ui);
    mgr.reset();
    for (int fd : fds)
      close(fd);
    ht::runPending();
  }

  void publish() {
    std::string list;
    for (const auto& a : answers)
      list += (list.empty() ? "" : ", ") + a;
    rdv->setState(R"({"holdSecs": 20, "services": {"/dsy": {"discovery": {"uris": [")" + base +
                  R"(/dsy2"]}}, "/dsy2": {"rendezvous": {"uris": [")" + base + R"(/rdv"])" +
                  lookupStatuses + R"(}}}, "rdv": {"/rdv": [)" + list + "]}}");
  }
  // Answers pile up for the whole test and are not removed once used; RefreshActions counts on
  // that when it works out which poll a case starts with.
  void answer(const std::string& json) {
    answers.push_back(json);
    publish();
  }
  // An ordinary poll answer: reply(30) sends {"poll": 30}, and with an action {"poll": 30,
  // "actions": [...]}. The "actions" key is left out altogether when there are none.
  void reply(int poll, const std::string& actions = "") {
    answer(R"({"poll": )" + std::to_string(poll) +
           (actions.empty() ? "" : R"(, "actions": [)" + actions + "]") + "}");
  }
  void routes(const std::string& table) { dir->setRoutes(table); }
  size_t posts() const {
    size_t n = 0;
    for (const auto& r : rdv->requests())
      n += r.path == "/rdv/1.6/peer";
    return n;
  }
  // Method and exact path must both match, which keeps the readiness request, whose path continues
  // with "/ready", out of the count.
  size_t renewals() const {
    size_t n = 0;
    for (const auto& r : dir->requests())
      n += r.method == "POST" && r.path == "/n1/directory/1.0/servers/srv-1";
    return n;
  }
  // At least n rather than exactly n, since a further poll may already have come in when the count
  // is looked at. The result is false if the loop gave up first.
  bool waitPosts(size_t n) {
    return ht::runUntil([&] { return posts() >= n; });
  }

  // Writes the record straight into the store without telling a join manager. Called before
  // makeModules() it is what the modules start with; called later it takes a reload to be noticed.
  void join(const SCredentialsData& d = sampleRecord()) { bed->write(*d.toBed()); }
  // Builds the chain in order of dependence: join manager, join module, then access module, which
  // takes both. A test that calls it again must call dropModules() first, because assigning mgr
  // destroys the manager that the existing modules point to.
  void makeModules(bool udpRelay = true) {
    mgr = std::make_unique<JoinMgr>(&owner, config->config, client.get(), bed.get(), kUpdateId);
    // As the feature does once the server has started.
    mgr->credentials().setRenewalEnabled(true);
    joinModule = new SModuleCloudJoin(core.get(), mgr.get());
    // Set once the module exists; from here on, changes reported by the manager reach it through
    // the owner.
    owner.join = joinModule;
    core->addModule(joinModule, true);
    access =
        new SModuleCloudAccess(core.get(), coreFeatures, mgr.get(), joinModule, nullptr, udpRelay);
    core->addModule(access, true);
  }
  // Reverse of makeModules(), and harmless when modules are absent. Each module is taken off the
  // core's list before it is deleted, and the access module goes first because it points to the
  // join module. The owner's pointer is cleared before the delete, since the join manager lives on
  // and could still report.
  void dropModules() {
    if (access) core->addModule(access, false);
    delete access;
    access = nullptr;
    if (joinModule) core->addModule(joinModule, false);
    owner.join = nullptr;
    delete joinModule;
    joinModule = nullptr;
  }

  // Lets everything the core sent so far reach the UI end: a mark written
  // after it on the same channel arrives last.
  void readUi() {
    // A fresh number each time, so a mark from an earlier call can't end this wait early.
    const std::string mark = std::to_string(++marks);
    rdr::OutStreamV4& out = core->getUiIpc()->writeMsg("testMark");
    out.writeString8(mark.c_str());
    out.endMsg(true);
    // A failed ASSERT in a helper returns from the helper alone; the calling test carries on and
    // would then compare a stale mirror.
    ASSERT_TRUE(ht::runUntil([&] { return ui.last("testMark") == mark; }));
  }
  std::string lastCloudStatus() const { return ui.last("cloudStatus"); }
  // A timer's delay in seconds.
  int retrySecs() const { return access->retryTimer().getInterval() / 1000; }
  // Moves the clock by exactly the timer's interval, which makes the retry due, and then lets the
  // loop run it. The caller has to hold a fake clock.
  void fireRetry(zeltest::ScopedFakeClock& clock) {
    clock.advanceMs(access->retryTimer().getInterval());
    ht::runPending();
  }

  zeltest::TempDir tmp{"zel-cloud-modules"};
  ht::ProxyEnv proxyEnv;
  std::string why;
  std::unique_ptr<HttpsStandIn> rdv;
  std::unique_ptr<HttpsStandIn> dir;
  std::string base;
  std::vector<std::string> answers;
  std::string lookupStatuses;
  // Declaration order matters from here to client: members are destroyed in reverse, so client
  // goes before the servers, clients and config it was given. The same holds for store and the bed
  // built on it.
  std::unique_ptr<ht::TestConfig> config;
  std::unique_ptr<hosted::HostedClients> clients;
  capstest::BootstrapServers servers;
  std::unique_ptr<CapsClient> client;
  std::string storeDir;
  std::unique_ptr<os::PersistentStoreFile> store;
  std::unique_ptr<PersistedBed> bed;
  FeatureOwner owner;
  std::unique_ptr<JoinMgr> mgr;
  score::SFeatureManager* coreFeatures = nullptr;
  sessionext::InputDesktop desktop;
  std::unique_ptr<score::ZelServerCore> core;
  UiEnd ui;
  io::MsgIpc uiPeer{&ui, "UiPeer"};
  // The test's ends of viewer sockets. They stay open until TearDown, because closing one would
  // end the server's connection as well.
  std::vector<int> fds;
  int marks = 0;
  SModuleCloudJoin* joinModule = nullptr;  // listed in the core; deleted by dropModules
  SModuleCloudAccess* access = nullptr;
  // References to the trees inside ui. They stay current because UiEnd assigns new contents to the
  // same two objects.
  const StatusMirror& info = ui.info;
  const StatusMirror& events = ui.events;
};

// A macro, because it has to return from the test body itself. Going on without the servers would
// dereference null pointers in publish(), posts() or renewals().
#define NEED_STAND_INS() \
  if (!rdv || !dir) return

TEST_F(CloudModules, ListeningBeginsOnTheFirstPassUnderTheServerId) {
  NEED_STAND_INS();
  join();
  plattest::LogCapture log({"SModuleCloudAccess"}, 100);
  makeModules();
  EXPECT_FALSE(access->listener()) << "not inside the constructor";
  EXPECT_FALSE(log.contains("Beginning listening"));
  // The constructor leaves the start to the event loop; this pass carries it out.
  ht::runPending();
  ASSERT_TRUE(access->listener());
  EXPECT_TRUE(log.contains("Beginning listening as [srv-1]")) << log.all();
  core->updateStatus();
  readUi();
  // No poll has been answered yet, so the status still speaks of locating a server. The state
  // changes after the reply(30) below.
  EXPECT_EQ(info.get("Dgn/Cloud/Connection"), "Connection: locating nearest server...");
  EXPECT_EQ(info.get("Dgn/Cloud/Connection", "#"), "2");
  ASSERT_TRUE(waitPosts(1));
  reply(30);
  ASSERT_TRUE(ht::runUntil([&] { return access->rendezvousState() == 1; }));
  readUi();
  EXPECT_EQ(info.get("Dgn/Cloud/Connection"), "Connection: connected as \"srv-1\"");
  EXPECT_EQ(info.get("Dlg/Conn/Cloud"), "host-a");
  // The team name in the record is "Team <One>"; its brackets have to be escaped here because the
  // detail is HTML.
  EXPECT_EQ(info.get("Dlg/Conn/Cloud", "detailHtml").find("Team &lt;One&gt;") != std::string::npos,
            true)
      << info.get("Dlg/Conn/Cloud", "detailHtml");
  EXPECT_EQ(info.get("Dlg/ConnOther/Cloud"), "[srv-1]");
  EXPECT_FALSE(info.has("Dlg/ConnCloudHints"));
  EXPECT_EQ(lastCloudStatus(), "1 srv-1");
  plat::StrMap props;
  // The properties are filled while joined and listening;
  // ADuplicatePrincipalWaitsTheMaximumBackOff checks that they stay empty during a conflict.
  access->addCoreStatus(true, props);
  EXPECT_STREQ(props.getValue("CloudJoined"), "1");
  EXPECT_STREQ(props.getValue("ServerNameInTeam"), "host-a");
}

// A connection the listener accepts reaches the RFB server marked as a
// cloud connection.
TEST_F(CloudModules, AcceptedConnectionsReachTheServerMarkedCloudAccess) {
  NEED_STAND_INS();
  join();
  makeModules();
  int ends[2];
  os::makeSocketPair(ends);
  fds.push_back(ends[1]);
  // The raw pointer is kept beside the owning one as the key for findConnection() after the
  // acceptor has taken the connection over.
  auto* io = new io::FdIo(ends[0]);
  access->ioAccept(io::IoPtr(io));
  ASSERT_EQ(core->getServer()->connectionCount(), 1u);
  svr::SConn* conn = core->getServer()->findConnection(io);
  ASSERT_TRUE(conn);
  EXPECT_TRUE(conn->getIo()->hasFlag("CloudAccess"));
}

TEST_F(CloudModules, StatusByJoinAndAllowCloudRfb) {
  NEED_STAND_INS();
  // Two independent switches. Being joined decides the cloud status message and the connection
  // line; permission decides whether listening starts. A joined server without permission thus
  // still reports "1 srv-1" but has no address entries, and the hints appear just when access is
  // allowed and the server isn't joined.
  const struct {
    const char* name;
    bool joined;
    bool allow;
    const char* line;  // "Dgn/Cloud/Connection"
    bool hints, conn, listens;
    const char* cloudStatus;
  } cases[] = {
      {"joined, allowed", true, true, "Connection: locating nearest server...", false, true, true,
       "1 srv-1"},
      {"joined, not allowed", true, false, "Connection: not connected", false, false, false,
       "1 srv-1"},
      {"not joined, allowed", false, true, "<none>", true, false, false, "0 "},
      {"not joined, not allowed", false, false, "<none>", false, false, false, "0 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In force before the modules are built and until the end of the case, so they see the value
    // from their construction to their removal.
    zeltest::ScopedParam allow("AllowCloudRfb", c.allow ? "1" : "0");
    bed->remove();
    if (c.joined) join();
    // The messages are cleared but the status trees are not: each case has to withdraw its own
    // nodes, as the checks after dropModules() confirm.
    ui.got.clear();
    makeModules();
    ht::runPending();
    EXPECT_EQ(bool(access->listener()), c.listens);
    core->updateStatus();
    readUi();
    EXPECT_EQ(info.get("Dgn/Cloud/Connection"), c.line);
    EXPECT_EQ(info.has("Dlg/ConnCloudHints"), c.hints);
    EXPECT_EQ(info.has("Dlg/Conn/Cloud"), c.conn);
    EXPECT_EQ(info.has("Dlg/ConnOther/Cloud"), c.conn);
    EXPECT_FALSE(events.has("CloudAccess"));
    EXPECT_EQ(lastCloudStatus(), c.cloudStatus);
    dropModules();
    // The withdrawals travel over the channel too, so the mirror has to catch up before their
    // absence can be checked.
    readUi();
    EXPECT_FALSE(info.has("Dgn/Cloud")) << "withdrawn with the modules";
    EXPECT_FALSE(info.has("Dlg/ConnCloudHints"));
  }
}

// The security events of cloud access: no authentication at all, and no
// security type that a cloud connection (which requires its pre-shared
// key) can use; the test core offers the None type only.
TEST_F(CloudModules, SecurityEventsOfCloudAccess) {
  NEED_STAND_INS();
  // Both events need a joined server with cloud access allowed. "SystemAuth,None" counts as no
  // authentication because None alone is enough to get in, while "SystemAuth" by itself does not.
  // The event about the missing pre-shared key types appears in the first three cases whatever the
  // authentication, since the core's one type can't use such a key.
  const struct {
    const char* name;
    bool joined;
    bool allow;
    const char* authentication;
    bool passwordEmpty;
    bool noPsk;
  } cases[] = {
      {"joined, authentication with a password", true, true, "SystemAuth", false, true},
      {"joined, no authentication", true, true, "None", true, true},
      {"joined, a chain or none", true, true, "SystemAuth,None", true, true},
      {"joined, cloud access off", true, false, "None", false, false},
      {"not joined", false, true, "None", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zeltest::ScopedParam allow("AllowCloudRfb", c.allow ? "1" : "0");
    zeltest::ScopedParam auth("Authentication", c.authentication);
    bed->remove();
    if (c.joined) join();
    makeModules();
    core->updateStatus();
    readUi();
    EXPECT_EQ(events.has("PasswordEmpty"), c.passwordEmpty);
    EXPECT_EQ(events.has("NoPskSecTypes"), c.noPsk);
    if (c.passwordEmpty) {
      EXPECT_EQ(events.get("PasswordEmpty", "title"), text("smisc_upv_event_no_auth_title"));
      EXPECT_EQ(events.get("PasswordEmpty", "resolver"), "security");
      EXPECT_EQ(events.get("PasswordEmpty", "recovery"), "3");
    }
    if (c.noPsk) {
      EXPECT_EQ(events.get("NoPskSecTypes", "title"), text("hostedremoteaccess_no_ciphers_title"));
      EXPECT_EQ(events.get("NoPskSecTypes", "#"), "2");
    }
    dropModules();
    readUi();
    // The events belong to the module, so they have to disappear with it even though the
    // parameters that caused them are still set.
    EXPECT_FALSE(events.has("PasswordEmpty")) << "withdrawn with the module";
    EXPECT_FALSE(events.has("NoPskSecTypes"));
  }
}

TEST_F(CloudModules, AllowedTypesFromTheSettings) {
  NEED_STAND_INS();
  // The expected value is a bit set: 1 peer to peer, 2 UDP relay, 4 TCP relay. All three give 7;
  // without the UDP relay feature 7 - 2 = 5; with relays disallowed just 1 is left. Allowing
  // TcpRelay alone while relays are off leaves 0, and listening is still expected to start.
  const struct {
    const char* name;
    const char* types;
    bool relay;
    bool udpRelay;
    uint32_t allowed;
  } cases[] = {
      {"every type", "PeerToPeer,UdpRelay,TcpRelay", true, true, 7},
      {"no relays", "PeerToPeer,UdpRelay,TcpRelay", false, true, 1},
      {"no UDP relay feature", "PeerToPeer,UdpRelay,TcpRelay", true, false, 5},
      {"neither", "PeerToPeer,UdpRelay,TcpRelay", false, false, 1},
      {"blanks and an unknown name", " TcpRelay , Carrier", true, true, 4},
      {"data relay only, no relays", "TcpRelay", false, true, 0},
  };
  join();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zeltest::ScopedParam types("_CloudConnTypes", c.types);
    zeltest::ScopedParam relay("AllowCloudRelay", c.relay ? "1" : "0");
    // The same set is checked in the function that works it out, in the listener and in the
    // listener's rendezvous, so a value lost on the way shows up.
    EXPECT_EQ(allowedConnTypes(c.udpRelay), c.allowed);
    makeModules(c.udpRelay);
    ht::runPending();
    ASSERT_TRUE(access->listener());
    EXPECT_EQ(access->listener()->connectionTypes(), c.allowed);
    EXPECT_EQ(access->listener()->rendezvous().connectionTypes(), c.allowed);
    dropModules();
  }
}

TEST_F(CloudModules, AChangeOfTheAllowedTypesRestartsTheRendezvous) {
  NEED_STAND_INS();
  join();
  makeModules();
  ht::runPending();
  ASSERT_TRUE(access->listener());
  plattest::LogCapture log({"SModuleCloudAccess"}, 100);
  // The case without a reset has to come first: the log capture spans both cases, and a reset
  // message from an earlier case would still be found.
  const struct {
    const char* name;
    const char* types;
    bool resets;
  } cases[] = {
      {"same set, other spelling", "TcpRelay, UdpRelay ,PeerToPeer", false},
      {"data relay only", "TcpRelay", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hosted::HostedListener* before = access->listener();
    // The change takes effect inside setParam(): the log and the missing listener are checked
    // before the loop runs again.
    ASSERT_TRUE(hosted::cloudConnTypesParam().setParam(c.types, 100));
    EXPECT_EQ(log.contains("Resetting Rendezvous to change allowed connection types..."), c.resets);
    EXPECT_EQ(access->listener() == nullptr, c.resets);
    ht::runPending();
    ASSERT_TRUE(access->listener()) << "listening again on the next pass";
    if (!c.resets) {
      // The same object, not just some listener: respelling the same set must leave the running
      // one untouched.
      EXPECT_EQ(access->listener(), before);
    }
  }
  // The types are still "TcpRelay" from the last case, so taking the UDP relay away leaves the set
  // at 4 and nothing restarts.
  access->setUdpRelayAllowed(false);
  EXPECT_TRUE(access->listener()) << "the UDP relay is not among the types: the same set";
  // The parameter is global to the process and was set without a scoped helper, so it is put back
  // by hand for the tests that follow.
  hosted::cloudConnTypesParam().unsetAll(true);
}

TEST_F(CloudModules, NetworkFailuresWaitFiveTenTwentySeconds) {
  NEED_STAND_INS();
  zeltest::ScopedFakeClock clock;
  // Makes the rendezvous lookup answer 503. SetUp has already published a state without it, hence
  // the second publish().
  lookupStatuses = R"(, "statuses": [503])";
  publish();
  join();
  plattest::LogCapture log({"SModuleCloudAccess"}, 100);
  makeModules();
  std::vector<int> waits;
  // Each round is one failed attempt: listening starts, the lookup fails, the listener goes away,
  // and the retry timer is fired to start the next round. The wait doubles from 5 to 10 to 20
  // seconds.
  for (int attempt = 0; attempt < 3; attempt++) {
    ht::runPending();
    ASSERT_TRUE(access->listener());
    // Discovery asks the bootstrap servers again, which wait on the clock.
    ASSERT_TRUE(ht::runUntil([&] {
      // Time moves in small steps inside the condition, so that network replies, which arrive in
      // real time, get their turn between the steps.
      clock.advanceMs(100);
      return !access->listener();
    }));
    ASSERT_TRUE(access->lastFailure());
    EXPECT_STREQ(access->lastFailure()->errorName(), "Network");
    waits.push_back(retrySecs());
    EXPECT_TRUE(log.contains("Retrying listening in " + std::to_string(retrySecs()) + "s"));
    readUi();
    EXPECT_EQ(events.get("CloudAccess", "title"), text("hostedremoteaccess_err_network_title"));
    EXPECT_EQ(events.get("CloudAccess", "#"), "1");
    EXPECT_EQ(info.get("Dgn/Cloud/Connection"),
              "Connection: disconnected, retrying after " + std::to_string(retrySecs()) + "s...");
    fireRetry(clock);
  }
  EXPECT_EQ(waits, (std::vector<int>{5, 10, 20}));
}

TEST_F(CloudModules, ADuplicatePrincipalWaitsTheMaximumBackOff) {
  NEED_STAND_INS();
  join();
  // The 200 recorded with this directory is the wait expected below; it takes the place of the 240
  // in the configuration from SetUp.
  client->recordUrl(kCapsDirectory, dir->url("/n1").c_str(), 200, {});
  makeModules();
  ht::runPending();
  ASSERT_TRUE(waitPosts(1));
  answer(R"({"status": 409})");
  ASSERT_TRUE(ht::runUntil([&] { return !access->listener(); }));
  EXPECT_TRUE(access->inConflict());
  EXPECT_EQ(retrySecs(), 200);
  readUi();
  EXPECT_EQ(events.get("CloudAccess", "title"), text("hostedremoteaccess_err_duplicate_title"));
  EXPECT_EQ(events.get("CloudAccess", "resolver"), "SModuleCloudJoin");
  EXPECT_EQ(events.get("CloudAccess", "recovery"), "1");
  EXPECT_EQ(info.get("Dgn/Cloud/Connection"),
            "Connection: disconnected due to conflict, retrying after 200s...");
  // The flag drops to 0 during a conflict although the record is still there, and the server id is
  // still sent.
  EXPECT_EQ(lastCloudStatus(), "0 srv-1");
  plat::StrMap props;
  access->addCoreStatus(true, props);
  EXPECT_EQ(props.size(), 0u);

  // "refreshCloudStatus" cuts the wait short instead of renewing.
  const size_t before = renewals();
  rdr::OutStreamV4& out = uiPeer.writeMsg("refreshCloudStatus");
  out.endMsg(true);
  ASSERT_TRUE(ht::runUntil([&] { return access->listener() != nullptr; }));
  // The condition can't become true, so the loop runs for the whole limit and a late renewal would
  // have time to arrive before the count is compared.
  ht::runUntil([&] { return false; }, 200);
  EXPECT_EQ(renewals(), before);
}

TEST_F(CloudModules, StaleCredentialsAreRenewedAndListeningResumes) {
  NEED_STAND_INS();
  join();
  makeModules();
  ht::runPending();
  ASSERT_TRUE(waitPosts(1));
  plattest::LogCapture log({"SModuleCloudAccess"}, 100);
  // A 401 means that the stored credentials are refused. Waiting and trying again with them would
  // not help, so listening stops without a retry timer, a renewal starts, and the timer is set
  // once the join manager has reported success.
  answer(R"({"status": 401})");
  ASSERT_TRUE(ht::runUntil([&] { return !access->listener(); }));
  EXPECT_TRUE(log.contains("Attempting refresh of stale credentials for srv-1")) << log.all();
  EXPECT_FALSE(access->retryTimer().isRunning()) << "the join manager reports first";
  EXPECT_EQ(mgr->joinState(), JoinMgr::kJoinNoPrincipal);
  // The renewal asks for a new principal; its success brings listening back.
  ASSERT_TRUE(ht::runUntil([&] { return mgr->joinState() == JoinMgr::kJoinOk; }));
  std::vector<HttpsStandIn::Request> got = dir->requests();
  ASSERT_FALSE(got.empty());
  // The request has to ask for a new principal; an ordinary renewal would leave the refused one in
  // place.
  EXPECT_NE(got.front().body.find("refreshPrincipal"), std::string::npos) << got.front().body;
  EXPECT_TRUE(access->retryTimer().isRunning());
  EXPECT_EQ(retrySecs(), 5);
}

// A renewal that brings another principal stops listening under the old
// one; the retry timer starts it again under the new one.
TEST_F(CloudModules, ANewPrincipalRestartsListeningUnderIt) {
  NEED_STAND_INS();
  SCredentialsData d = sampleRecord();
  // Differs from "principal-srv-1", which the directory's default answer returns, so the renewal
  // changes the identity.
  d.principal = plat::String("principal-old");
  join(d);
  makeModules();
  ht::runPending();
  ASSERT_TRUE(access->listener());
  zeltest::ScopedFakeClock clock;
  plattest::LogCapture log({"SModuleCloudAccess"}, 100);
  // Noted before the renewal starts, so the wait below ends on this renewal's report and not on an
  // earlier one.
  const int told = owner.told;
  mgr->credentials().renewNow(false, false);
  ASSERT_TRUE(ht::runUntil([&] {
    clock.advanceMs(100);
    return owner.told > told;
  }));
  EXPECT_TRUE(log.contains("Stopped listening as [srv-1]")) << log.all();
  EXPECT_FALSE(access->listener());
  ASSERT_TRUE(access->retryTimer().isRunning());
  // The configuration already holds the new principal while the timer is still waiting, so the
  // restarted listener comes up under it.
  EXPECT_STREQ(config->config->principalName().str(), "principal-srv-1");
  fireRetry(clock);
  ASSERT_TRUE(access->listener());
  EXPECT_TRUE(log.contains("Beginning listening as [srv-1]"));
}

TEST_F(CloudModules, RefreshActions) {
  NEED_STAND_INS();
  // An end-connection action without a viewer id closes the connected viewer, even with a server
  // id given. With a viewer id that matches nobody, here "v-9", the connection stays. Unknown
  // actions and unreadable data are logged and change nothing, and polling goes on in every case.
  const struct {
    const char* name;
    std::string data;
    const char* log;
    bool renews;
    bool closesViewer;
  } cases[] = {
      {"directory refresh", refreshData({{"action", "directory-refresh"}}), nullptr, true, false},
      {"end connection, no viewer id",
       refreshData({{"action", "end-connection"}, {"server-id", "x"}}),
       "Received action to end a connection", false, true},
      {"end connection of another viewer",
       refreshData({{"action", "end-connection"}, {"viewer-id", "v-9"}, {"server-id", "srv-1"}}),
       "Received action to end a connection", false, false},
      {"unknown action", refreshData({{"action", "format-disk"}}),
       "Received unsupported refresh action 'format-disk'", false, false},
      {"not BED", "00ff", "Unexpected refresh data: ", false, false},
      {"a map without parameters", hex(hosted::encodeBed(hosted::BedMap())),
       "Unexpected refresh data: BED key 'any/parameters' not found", false, false},
  };
  join();
  makeModules();
  ht::runPending();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    os::makeSocketPair(ends);
    fds.push_back(ends[1]);
    // Goes in through the core's own acceptor and gives each case one connected viewer for the
    // action to close or spare.
    core->getIoAcceptor()->ioAccept(io::IoPtr(new io::FdIo(ends[0])));
    const size_t renewed = renewals();
    // Every case answers two polls, so its first is the one after those;
    // the next poll may already be counted when the case begins.
    const size_t polled = 2 * size_t(&c - cases);
    plattest::LogCapture log({"SModuleCloudAccess"}, 100);
    ASSERT_TRUE(waitPosts(polled + 1));
    // The action travels in the answer to a poll that is already waiting, so it must not be queued
    // before that poll has been seen.
    reply(30, refreshAction(c.data));
    ASSERT_TRUE(waitPosts(polled + 2)) << "polls again after every refresh";
    if (c.log) {
      EXPECT_TRUE(log.contains(c.log)) << log.all();
    }
    if (c.renews) {
      EXPECT_TRUE(ht::runUntil([&] { return renewals() > renewed; }));
    }
    if (!c.renews) {
      EXPECT_EQ(renewals(), renewed);
    }
    if (c.closesViewer) {
      EXPECT_TRUE(ht::runUntil([&] { return core->getServer()->connectionCount() == 0; }));
    } else {
      // Gives a wrongly triggered close time to happen before the count is checked.
      ht::runUntil([&] { return false; }, 200);
      EXPECT_EQ(core->getServer()->connectionCount(), 1u);
    }
    // Answers the case's second poll, which keeps the count at two per case and lets the next case
    // find a new one.
    reply(30);
    if (!c.closesViewer) {
      // A viewer that was spared is closed here, so that the next case starts with none and its
      // count of 1 is meaningful.
      core->getServer()->closeClients(rfb::ConnClose("done", "Test", 0));
      ht::runUntil([&] { return core->getServer()->connectionCount() == 0; });
    }
  }
}

TEST_F(CloudModules, ThePollsAnnounceDirectoryRefresh) {
  NEED_STAND_INS();
  join();
  makeModules();
  plat::MBuf<unsigned char> out;
  // Read back in the layout that refreshData() builds, a sequence of name and value maps. The one
  // parameter announces "directory-refresh"; end-connection is acted on as well, as RefreshActions
  // shows, but isn't announced.
  access->refreshOfferData(out);
  hosted::BedDecoder decoder(out.data(), out.length());
  hosted::BedPtr v = decoder.decodeValue();
  const hosted::BedSeq& params = v->asMap().get("any/parameters").asSeq();
  ASSERT_EQ(params.size(), 1);
  EXPECT_STREQ(params.at(0).asMap().get("any/name").asString().value(), "actions");
  EXPECT_STREQ(params.at(0).asMap().get("any/value").asString().value(), "directory-refresh");
}

TEST_F(CloudModules, AfterSleepTheRendezvousPollsTenSecondsLater) {
  NEED_STAND_INS();
  // Installed before the modules exist, so that the delay after the resume is under the test's
  // control.
  zeltest::ScopedFakeClock clock;
  join();
  makeModules();
  ht::runPending();
  ASSERT_TRUE(waitPosts(1));
  plattest::LogCapture log({"SModuleCloudAccess"}, 100);
  access->onResume();
  EXPECT_TRUE(log.contains("Resuming ..."));
  ht::runPending();
  // Resuming keeps the listener and just suspends its polling; the next poll is due after 10000 ms
  // on the fake clock.
  EXPECT_FALSE(access->listener()->rendezvous().polling());
  clock.advanceMs(10000);
  ht::runPending();
  EXPECT_TRUE(access->listener()->rendezvous().polling());
  // The first poll was left unanswered, so a second request shows that polling really began anew.
  ASSERT_TRUE(waitPosts(2));
}

// --- join status ---

TEST_F(CloudModules, JoinStatusNodes) {
  NEED_STAND_INS();
  SCredentialsData never = sampleRecord();
  // Zero stands for no time: the last check then has no node at all, and the next one reads
  // "immediately" instead of a date.
  never.lastRenewalTime = 0;
  never.renewFrom = 0;
  const struct {
    const char* name;
    bool joined;
    // Present in the "not joined" case too, but there it isn't written to the store.
    SCredentialsData record;
    std::map<std::string, std::string> nodes;  // path: text
    std::vector<std::string> absent;
    bool refreshAllowed;
  } cases[] = {
      {"not joined",
       false,
       sampleRecord(),
       {{"Dgn/Cloud", "Kovalt services"}, {"Dgn/Cloud/Status", "Status: Not joined"}},
       {"Dgn/Cloud/LastRenewal", "Dgn/Cloud/NextRenewal", "Dgn/Cloud/ServerName"},
       false},
      {"joined",
       true,
       sampleRecord(),
       {{"Dgn/Cloud/Status", "Status: Joined to the team"},
        {"Dgn/Cloud/LastRenewal", "Last status check: 2029-12-01T10:00:00.000Z"},
        {"Dgn/Cloud/NextRenewal", "Next status check: 2040-01-01T00:00:00.000Z"},
        {"Dgn/Cloud/ServerName", "Server name: host-a"},
        {"Dgn/Cloud/TeamName", "Team name: Team <One>"}},
       {"Dgn/Cloud/RenewalError"},
       true},
      {"joined, never renewed",
       true,
       never,
       {{"Dgn/Cloud/NextRenewal", "Next status check: immediately"}},
       {"Dgn/Cloud/LastRenewal"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bed->remove();
    if (c.joined) join(c.record);
    ui.got.clear();
    makeModules();
    core->updateStatus();
    readUi();
    for (const auto& [path, want] : c.nodes)
      EXPECT_EQ(info.get(path), want) << path;
    for (const auto& path : c.absent)
      EXPECT_FALSE(info.has(path)) << path;
    EXPECT_EQ(info.get("Dgn/Cloud", "#"), "2");
    EXPECT_EQ(info.get("Dgn/Cloud/Status", "#"), "3");
    EXPECT_EQ(ui.last("cloudRefreshAllowed"), c.refreshAllowed ? "1" : "0");
    dropModules();
  }
}

TEST_F(CloudModules, JoinStateEvents) {
  NEED_STAND_INS();
  // The renewal itself succeeds, but the answer also demands a new principal, which the join
  // status has to report as an error of its own kind.
  const std::string refresh =
      "{\"body\": " + credentialsReply("srv-1", R"(, "principalRefreshRequired": true)") + "}";
  // A network failure is reported by one module at a time: with cloud access on, listening reports
  // it and the join status stays silent; with it off, the join status raises the "CloudAccess"
  // event itself. The other failures come as "CloudJoin".
  const struct {
    const char* name;
    std::string renew;
    bool allowCloudRfb;
    const char* event;  // the event's name, or null
    const char* title;
    const char* severity;
    const char* detail;  // "Dgn/Cloud/RenewalError"
  } cases[] = {
      {"renewed", "{\"body\": " + credentialsReply("srv-1") + "}", true, nullptr, nullptr, nullptr,
       "<none>"},
      {"general error", R"({"status": 400})", true, "CloudJoin", "hostedremoteaccess_err_gen_title",
       "2", "Renewal error: General (Hosted "},
      {"network error, listening reports it", R"({"status": 503})", true, nullptr, nullptr, nullptr,
       "Renewal error: Network ("},
      {"network error, not listening", R"({"status": 503})", false, "CloudAccess",
       "hostedremoteaccess_err_network_title", "1", "Renewal error: Network ("},
      {"principal", refresh, true, "CloudJoin", "hostedremoteaccess_err_gen_title", "0",
       "Renewal error: Principal"},
      {"obsolete", R"({"status": 402})", true, "CloudJoin", "hostedremoteaccess_err_obsolete_title",
       "2", "Renewal error: Obsolete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zeltest::ScopedParam allow("AllowCloudRfb", c.allowCloudRfb ? "1" : "0");
    bed->remove();
    join();
    // Replaces the default table, so the renewal gets this case's answer while the readiness
    // request keeps working.
    routes(R"({"POST /n1/directory/1.0/servers/srv-1": )" + c.renew +
           R"(, "/n1/directory/1.0/servers/srv-1/ready": {"body": {"changes": "none"}}})");
    ui.got.clear();
    makeModules();
    ht::runPending();
    const int told = owner.told;
    // Retries of the request wait on the monotonic clock.
    zeltest::ScopedFakeClock clock;
    mgr->credentials().renewNow(false, false);
    ASSERT_TRUE(ht::runUntil([&] {
      clock.advanceMs(100);
      return owner.told > told;
    }));
    readUi();
    // rfind() with position 0 is a prefix test; what follows the prefix, such as the details in
    // brackets, is left open.
    EXPECT_EQ(info.get("Dgn/Cloud/RenewalError").rfind(c.detail, 0), 0u)
        << info.get("Dgn/Cloud/RenewalError");
    for (const char* name : {"CloudJoin", "CloudAccess"}) {
      if (c.event && strcmp(name, c.event) == 0) {
        EXPECT_EQ(events.get(name, "title"), text(c.title)) << name;
        // With cloud access on, the "CloudAccess" event belongs to the listening module and may or
        // may not be there, so its absence is demanded just when access is off. An unexpected
        // "CloudJoin" fails in every case.
        EXPECT_EQ(events.get(name, "#"), c.severity) << name;
      } else if (strcmp(name, "CloudJoin") == 0 || !c.allowCloudRfb) {
        EXPECT_FALSE(events.has(name)) << name;
      }
    }
    // The event is tested first because title is null in the same cases, and strcmp() must not be
    // given a null pointer.
    if (c.event && strcmp(c.title, "hostedremoteaccess_err_obsolete_title") == 0) {
      EXPECT_EQ(events.get("CloudJoin", "recovery"), "4");
      EXPECT_NE(events.get("CloudJoin", "resolver").find("/download/"), std::string::npos);
    }
    // Ends this case's renewal activity before its modules go, so nothing of it runs into the next
    // case.
    mgr->credentials().stopRenewal();
    dropModules();
  }
}

// A renewal through Debian's tinyproxy that asks for a password, refuses
// the one given, or denies the CONNECT: the network event with the proxy's
// own texts, raised by the join status while cloud listening is off.
TEST_F(CloudModules, ProxyFailuresOfARenewal) {
  NEED_STAND_INS();
  const std::string d1 = text("hostedremoteaccess_proxy_desc1");
  // The description starts with a common sentence, and a second one names the cause. When a
  // password is merely required there is no second sentence; when one was given and refused there
  // is.
  const struct {
    const char* name;
    http_test::TinyproxyOptions proxy;
    std::vector<int> connectPorts;  // empty: any
    const char* credentials;        // in the proxy URL
    std::string description;
    std::string solution;
  } cases[] = {
      {"requires a password",
       {"alice", "s3cret"},
       {},
       "",
       d1,
       text("hostedremoteaccess_proxy_sol_auth_required")},
      {"refuses the password",
       {"alice", "s3cret"},
       {},
       "alice:wrong@",
       d1 + " " + text("hostedremoteaccess_proxy_desc2_auth_failed"),
       text("hostedremoteaccess_proxy_sol_auth_required")},
      {"denies CONNECT",
       {},
       {1},
       "",
       d1 + " " + text("hostedremoteaccess_proxy_desc2_permissions"),
       text("hostedremoteaccess_proxy_sol_reconfigure") + " " +
           text("hostedremoteaccess_proxy_sol_reconfigure_proxy")},
  };
  // With listening off, the join status is the one to raise the "CloudAccess" event.
  zeltest::ScopedParam allow("AllowCloudRfb", "0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http_test::TinyproxyServer proxy(c.proxy);
    // The third case allows CONNECT to port 1 alone, which isn't the directory's port, so the
    // proxy denies the tunnel. An empty list leaves all ports open.
    proxy.allowConnectOnly(c.connectPorts);
    if (!proxy.start()) ZEL_SKIP_MISSING() << proxy.why();
    // The credentials entry carries its own "@" when it isn't empty, so plain concatenation gives
    // a valid proxy URL in both forms.
    proxyEnv.set(std::string("http://") + c.credentials + proxy.endpoint());
    // A connection kept from the previous case would be used again and would bypass the proxy just
    // configured.
    clients->httpClient().dropIdle();
    bed->remove();
    join();
    makeModules();
    ht::runPending();
    const int told = owner.told;
    mgr->credentials().renewNow(false, false);
    ASSERT_TRUE(ht::runUntil([&] { return owner.told > told; }));
    EXPECT_EQ(mgr->joinState(), JoinMgr::kJoinNetworkError);
    readUi();
    EXPECT_EQ(info.get("Dgn/Cloud/RenewalError").rfind("Renewal error: Network (", 0), 0u)
        << info.get("Dgn/Cloud/RenewalError");
    EXPECT_EQ(events.get("CloudAccess", "description"), c.description) << proxy.log();
    EXPECT_EQ(events.get("CloudAccess", "solution"), c.solution);
    EXPECT_EQ(events.get("CloudAccess", "resolver"), "connections");
    // A proxy problem that the user can settle ranks as "2", while a plain network failure gives
    // "1" in JoinStateEvents.
    EXPECT_EQ(events.get("CloudAccess", "#"), "2");
    mgr->credentials().stopRenewal();
    dropModules();
  }
}

// A command process wrote the record and told the server to reload: the
// join status shows it and listening begins under it.
TEST_F(CloudModules, AReloadTakesUpTheRecordAnotherProcessWrote) {
  NEED_STAND_INS();
  makeModules();
  ht::runPending();
  EXPECT_FALSE(access->listener());
  {
    // A second object on the same file plays the other process, so the fixture's own bed and the
    // join manager have no notice of the write.
    PersistedBed other((storeDir + "/CloudCredentials.bed").c_str());
    other.write(*sampleRecord().toBed());
  }
  // The modules reload, then the configuration counts as changed, which
  // starts listening at once.
  core->reload();
  // Checked without running the loop in between: the listener already exists when reload()
  // returns, unlike the start after construction, which takes a pass.
  EXPECT_TRUE(mgr->isListenable());
  EXPECT_TRUE(access->listener());
  core->updateStatus();
  readUi();
  EXPECT_EQ(info.get("Dgn/Cloud/Status"), "Status: Joined to the team");
  EXPECT_EQ(lastCloudStatus(), "1 srv-1");
}

// The feature may run a reload of its own in place of the join manager's.
TEST_F(CloudModules, TheFeaturesReloadHookRunsInstead) {
  NEED_STAND_INS();
  // Built by hand because makeModules() passes no reload hook to the join module.
  mgr = std::make_unique<JoinMgr>(&owner, config->config, client.get(), bed.get(), kUpdateId);
  int reloads = 0;
  joinModule = new SModuleCloudJoin(core.get(), mgr.get(), [&] { reloads++; });
  core->addModule(joinModule, true);
  // Written after the manager was built, so a reload by the manager would be the way to notice it;
  // that it still isn't joined afterwards proves the hook ran instead.
  join();
  core->reload();
  EXPECT_EQ(reloads, 1);
  EXPECT_FALSE(mgr->credentials().isJoined()) << "the join manager's own reload did not run";
}

TEST_F(CloudModules, RefreshCloudStatusRenewsWhenNoRetryWaits) {
  NEED_STAND_INS();
  join();
  // With cloud access off there is no listener and so no retry to cut short; the message then
  // leads to a renewal. ADuplicatePrincipalWaitsTheMaximumBackOff covers the other branch.
  zeltest::ScopedParam allow("AllowCloudRfb", "0");
  makeModules();
  ht::runPending();
  const size_t before = renewals();
  rdr::OutStreamV4& out = uiPeer.writeMsg("refreshCloudStatus");
  out.endMsg(true);
  EXPECT_TRUE(ht::runUntil([&] { return renewals() > before; }));
  mgr->credentials().stopRenewal();
}

TEST_F(CloudModules, AFailedInitialisationIsTheOnlyStatus) {
  NEED_STAND_INS();
  // Registers the packaged configuration as an empty resource, so that the join manager, which
  // here has to find its own configuration, fails to initialise.
  plat::addBuiltInResource("CloudConfig.pkg", 0, nullptr);
  os::setUserConfigDir((tmp / "config.d").c_str());
  // This constructor takes no configuration, client or store. The failure is kept in initError()
  // rather than thrown, so the modules can still be built on the manager and show it.
  mgr = std::make_unique<JoinMgr>(&owner, kUpdateId);
  ASSERT_TRUE(mgr->initError());
  joinModule = new SModuleCloudJoin(core.get(), mgr.get());
  core->addModule(joinModule, true);
  access = new SModuleCloudAccess(core.get(), coreFeatures, mgr.get(), joinModule, nullptr, true);
  core->addModule(access, true);
  ht::runPending();
  EXPECT_FALSE(access->listener());
  core->updateStatus();
  // A refresh request must be harmless in this state too; the checks below still expect the
  // initialisation error.
  rdr::OutStreamV4& out = uiPeer.writeMsg("refreshCloudStatus");
  out.endMsg(true);
  readUi();
  EXPECT_EQ(events.get("CloudJoin", "title"), text("hostedremoteaccess_err_gen_title"));
  EXPECT_NE(events.get("CloudJoin", "description").find("CloudConfig.pkg not available"),
            std::string::npos)
      << events.get("CloudJoin", "description");
  EXPECT_FALSE(info.has("Dgn/Cloud/Status"));
  EXPECT_EQ(lastCloudStatus(), "0 ");
}

TEST(RefreshData, EndpointsInTheCloudConnectionsForm) {
  // Names are put in square brackets, while a numeric IPv4 address stays bare and an IPv6 one gets
  // its usual brackets. The viewer's endpoint ends in ":1" and the server's has no number. An
  // empty or missing id gives an empty endpoint, not "[]:1". Of two equal names the later one
  // counts.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> params;
    const char* action;
    const char* viewer;
    const char* server;
  } cases[] = {
      {"names",
       {{"action", "end-connection"}, {"viewer-id", "v 9"}, {"server-id", "srv-1"}},
       "end-connection",
       "[v 9]:1",
       "[srv-1]"},
      {"numeric addresses",
       {{"viewer-id", "10.0.0.7"}, {"server-id", "::1"}},
       "",
       "10.0.0.7:1",
       "[::1]"},
      {"the later wins, others ignored",
       {{"action", "a"}, {"colour", "red"}, {"action", "directory-refresh"}, {"viewer-id", ""}},
       "directory-refresh",
       "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string h = refreshData(c.params);
    std::string bytes;
    // Turns the hex digits back into bytes, two at a time, since readRefreshAction() takes the raw
    // form.
    for (size_t i = 0; i + 1 < h.size(); i += 2)
      bytes.push_back(char(std::stoi(h.substr(i, 2), nullptr, 16)));
    RefreshAction a =
        readRefreshAction(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    EXPECT_EQ(a.action, c.action);
    EXPECT_EQ(a.viewerEndpoint, c.viewer);
    EXPECT_EQ(a.serverEndpoint, c.server);
  }
  // One byte more than 64 KiB; data of this size has to be refused with an exception.
  std::string big(65537, '\0');
  EXPECT_THROW(
      readRefreshAction(reinterpret_cast<const unsigned char*>(big.data()), int(big.size())),
      plat::Exception);
}

TEST(NetworkErrorEvent, ProxyKindsGiveTheirTexts) {
  const std::string d1 = text("hostedremoteaccess_proxy_desc1");
  const std::string reconf = text("hostedremoteaccess_proxy_sol_reconfigure");
  const std::string auth = text("hostedremoteaccess_proxy_sol_auth_required");
  // Proxy failures that concern settings or passwords give their own texts with severity 2 and
  // recovery 3. A proxy that can't be reached is treated like having no proxy: the general network
  // texts, severity 1 and recovery 0.
  const struct {
    const char* name;
    int kind;  // -1: no proxy
    std::string description;
    std::string solution;
    int severity;
    int recovery;
  } cases[] = {
      {"no proxy", -1, text("hostedremoteaccess_err_network_desc"),
       text("hostedremoteaccess_err_network_sol"), 1, 0},
      {"unsupported authentication", int(io::ProxyError::Kind::AuthenticationUnsupported),
       d1 + " " + text("hostedremoteaccess_proxy_desc2_unsupported_pass"), reconf, 2, 3},
      {"bad protocol", int(io::ProxyError::Kind::BadProtocol),
       d1 + " " + text("hostedremoteaccess_proxy_desc2_protocol"), reconf, 2, 3},
      {"connect denied", int(io::ProxyError::Kind::ConnectDenied),
       d1 + " " + text("hostedremoteaccess_proxy_desc2_permissions"),
       reconf + " " + text("hostedremoteaccess_proxy_sol_reconfigure_proxy"), 2, 3},
      {"authentication failed", int(io::ProxyError::Kind::AuthenticationFailed),
       d1 + " " + text("hostedremoteaccess_proxy_desc2_auth_failed"), auth, 2, 3},
      {"authentication required", int(io::ProxyError::Kind::AuthenticationRequired), d1, auth, 2,
       3},
      {"proxy not reachable", int(io::ProxyError::Kind::ConnectFailed),
       text("hostedremoteaccess_err_network_desc"), text("hostedremoteaccess_err_network_sol"), 1,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<hosted::HostedException> failure;
    // The value -1 is no proxy error kind, so the failure is built without a cause; the other
    // cases wrap a ProxyError, from which the event's texts follow.
    if (c.kind < 0) {
      failure = std::make_unique<hosted::HostedException>(8, "Network", "");
    } else {
      io::ProxyError cause(io::ProxyError::Kind(c.kind), "proxy.example:3128", "refused");
      failure = std::make_unique<hosted::HostedException>(8, cause, nullptr);
    }
    score::StatusEvent e = getNetworkErrorStatusEvent(*failure);
    EXPECT_STREQ(e.name.str(), "CloudAccess");
    EXPECT_EQ(std::string(e.description.str()), c.description);
    EXPECT_EQ(std::string(e.solution.str()), c.solution);
    EXPECT_EQ(e.severity, c.severity);
    EXPECT_EQ(e.recovery, c.recovery);
    // The resolver is compared just where a recovery is offered; the general network failure has 0
    // and leaves it unchecked.
    if (c.recovery) {
      EXPECT_STREQ(e.resolver.str(), "connections");
    }
  }
}

}  // namespace
}  // namespace hostedremoteaccess
