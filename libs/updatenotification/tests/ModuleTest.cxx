// The update-check module against the HTTPS stand-in (python3's http.server
// under its ssl module, certificates made by openssl and trusted through a
// cacerts.pem in a private data directory whose whole path passes the trust
// store's checks, wherever the build tree lies), with a UI channel whose
// peer records what the server sends.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../../score/tests/TestCore.h"
#include "HttpsStandIn.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "TrustedDir.h"
#include "http/HttpHelpers.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/SocketUtil.h"
#include "kxutil/ConfigStoreFile.h"
#include "os/PersistentStoreFile.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/Time.h"
#include "plat/TimerClock.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStreamV4.h"
#include "score/Mode.h"
#include "score/SFeatureManager.h"
#include "score/UiComms.h"
#include "ssl/SslCertLookupSystemFile.h"
#include "updatenotification/FeatureUpdateNotification.h"
#include "updatenotification/SModuleUpdateNotification.h"

namespace {

using updatenotification::SModuleUpdateNotification;

// The update service's answers by path.
const char kHandler[] = R"PY(
import json
V10 = json.dumps({'version': '1.0', 'type': 1, 'level': 0, 'title': 'T10', 'description': 'D10',
                  'payload': [{'action-type': 0, 'action-data': 'Get it'}]})
V11 = json.dumps({'version': '1.1', 'type': 2, 'level': 1, 'messages': {
    'en': {'title': 'T', 'description': 'English', 'payload': [
        {'action-type': 0, 'action-data': 'Data', 'action-url': 'https://example.com/' + 'a' * 280}]},
    'pt': {'title': 'TP', 'description': 'Portugues', 'payload': [
        {'action-type': 0, 'action-data': 'DataP'}]}}})
ANSWERS = {
    '/v10': (200, 'application/json', V10), '/v11': (200, 'application/json; charset=utf-8', V11),
    '/plain-empty': (200, 'text/plain', ''), '/json-empty': (200, 'application/json', ''),
    '/html': (200, 'text/html', '<html>'), '/bad': (200, 'application/json', '{"version":"2.0"'),
    '/e500': (500, 'text/plain', 'no'),
}
def handle(req):
    return ANSWERS.get(req.path, (404, 'text/plain', ''))
)PY";

// True only for exit status 0. Both output streams are discarded, so a failure shows through the
// return value alone.
bool sh(const std::string& cmd) {
  return system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// Replaces the whole file. The temporary stream closes at the end of the statement, so a command
// started next reads the complete text.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// A file that cannot be opened gives an empty string, so the caller's comparison fails instead of
// the test stopping here.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs python3 on a script with arguments; the output, or "" on failure.
std::string python(const std::string& dir, const std::string& script) {
  // The same script file is overwritten by each call, so one directory serves a test's scripts one
  // after the other.
  writeFile(dir + "/check.py", script);
  // Error output is merged in, so a script that breaks puts its traceback into the text the test
  // compares and prints.
  std::string cmd = "python3 " + dir + "/check.py 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    out.append(buf, n);
  pclose(p);
  return out;
}

// The update service on the HTTPS stand-in, its root the only one in data's
// cacerts.pem.
class TlsServer {
 public:
  TlsServer(const std::string& data) {
    ssltest::HttpsStandIn::Options o;
    o.handler = kHandler;
    std::string why;
    server_ = ssltest::HttpsStandIn::start(o, why);
    // Without the root certificate in data the client could not trust the server. An empty data
    // path or a failed copy therefore counts as having no server, and ok() covers all these cases.
    if (server_ && (data.empty() || !sh("cp " + ssltest::HttpsStandIn::rootFile() + " " + data +
                                        "/cacerts.pem")))
      server_.reset();
  }
  bool ok() const { return server_ != nullptr; }
  // This and the two methods below dereference server_, so a test must check ok() first.
  std::string url(const std::string& path) const { return server_->url(path); }
  // One JSON object per request: path, headers and body.
  std::string log() const { return server_->journalPath(); }
  int requests() const { return int(server_->requests().size()); }

 private:
  std::unique_ptr<ssltest::HttpsStandIn> server_;
};

// The UI's end: records the update messages, each as its body bytes.
struct UpdateUi : io::MsgIpc::Reader {
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    std::string body;
    while (!in.atEnd())
      body.push_back(char(in.readU8()));
    got.push_back({name, body});
    return true;
  }
  // got is never cleared, so a test notes the count before it acts and waits for the number to
  // grow.
  int count(const std::string& name) const {
    int n = 0;
    for (const auto& m : got)
      n += m.first == name;
    return n;
  }
  // Name and body in order of arrival; got.back() and the backward search in lastResult() rely on
  // that order.
  std::vector<std::pair<std::string, std::string>> got;
};

// A core whose display number and UI channel a test can set. The display number ends up in the
// request body as "virtual:7" in virtual mode, and uiComms stays null except in the test that
// builds a real channel.
class Core : public score_test::TestCore {
 public:
  using TestCore::TestCore;
  int getDisplayNumber() override { return display; }
  score::UiComms* getUiComms() override { return uiComms; }
  int display = 0;
  score::UiComms* uiComms = nullptr;  // not owned
};

// The wall time given to the code under test. It stands still unless a test moves it, which is why
// timer targets and stored check times can be compared for equality.
int64_t gWall = 0;
int64_t fakeWall() {
  return gWall;
}

// kTimeUnixEpoch shifts Unix seconds to the zero point of the program's own clock, and kTimeSecond
// scales them to its units of 100 ns.
const int64_t kStart = plat::kTimeUnixEpoch + 1767225600LL * plat::kTimeSecond;  // 2026-01-01

// The name must belong to a registered parameter, since the result is dereferenced at once.
// FirstRunPrompt looks up "EnableAnalytics" itself because that one may be absent.
plat::ConfigParameter& param(const char* name) {
  return *plat::Configuration::global()->findParam(name, true);
}

int64_t time64(const char* name) {
  return static_cast<plat::S64Parameter&>(param(name)).getValue64();
}

// Written at priority 10, the level the tests also use for a user's settings; priority 30 stands
// for policy. The cast requires a 64-bit parameter, as in time64().
void setTime(const char* name, int64_t t) {
  static_cast<plat::S64Parameter&>(param(name)).setValue64(t, 10);
}

// Puts the module between a recorded UI peer and the HTTPS server. A test calls make(), points the
// address parameter at a path, sends a UI message and runs the loop until the expected message or
// log line appears. The clock, mode, configuration store and parameters are process-wide, so the
// constructor and destructor set and restore them around each test.
class ModuleTest : public ::testing::Test {
 protected:
  ModuleTest()
      : loop(io::FdSelectManager::mainInstance()),
        server(data.path()),
        store((dir / "store").c_str()),
        core(loop) {
    // The clock and mode are set before make() builds a module, so the module sees the fake time
    // from its first call.
    gWall = kStart;
    plat::TimerClock::setWall(fakeWall);
    score::setMode(score::kModeUser);
    for (const char* name : {"updateResult", "queryAutoUpdateChecks", "enableManualUpdateChecks"})
      core.uiPeer.addReader(name, &ui);
    mkdir((dir / "user").c_str(), 0700);
    dirs = {nullptr, (dir / "system").c_str(), nullptr, "zeltest"};
    userDir = dir / "user";
    // Dirs holds bare character pointers. The strings they point into are members declared before
    // configStore, so they outlive it.
    dirs.userConfigDir = userDir.c_str();
    systemDir = dir / "system";
    dirs.systemConfigDir = systemDir.c_str();
    configStore = std::make_unique<kxutil::ConfigStoreFile>(dirs);
    kxutil::ConfigStore::instance = configStore.get();
  }
  ~ModuleTest() override {
    // The module goes first, while the core, the store, and the locale and draw members its
    // callbacks read still exist.
    module.reset();
    // The global holds a bare pointer, so it is cleared before configStore is destroyed with the
    // other members.
    kxutil::ConfigStore::instance = nullptr;
    plat::TimerClock::setWall(nullptr);
    http::setDesktopEnvironment(nullptr);
    // Parameters outlive the fixture. Leftover values, such as an old check time or a policy
    // setting, would change what the next test sees.
    for (const char* name :
         {"EnableAutoUpdateChecks", "EnableManualUpdateChecks", "_UpdateNotificationUrl",
          "UpdateCheckFrequencyDays", "_LastUpdateCheckSuccessTime", "_LastUpdateCheckTime"})
      param(name).unsetAll(true);
    // ui is declared after core and so is destroyed before it; the peer must not keep a pointer to
    // it.
    core.uiPeer.removeReader(&ui);
    score::setMode(score::kModeUser);
  }

  // ownLocale false: the module takes the UI locale from the core's UI
  // channel, as it does in the server.
  void make(std::string userName = "alice", bool ownLocale = true) {
    updatenotification::UpdateNotificationEnv env;
    // A fixed id, so that RequestBodyAndHeaders can compare the whole request body.
    env.hostId = [] { return std::string("0f8fad5b-d9cb-469f-a165-70867728950e"); };
    env.userName = [userName] { return userName; };
    if (ownLocale) env.uiLocale = [this] { return locale; };
    // The bound is ignored and draw is returned as it is: 0 makes a retry due at once, 5 makes it
    // due in 5 hours.
    env.randomBelow = [this](unsigned) { return draw; };
    env.store = &store;
    std::string trusted = data.path();
    // The path is captured by value, since the module may ask for a lookup long after make() has
    // returned.
    env.makeLookup = [trusted]() -> ssl::SslCertLookup* {
      // The lookup receives the address of this list, so the list is static; it is cleared and
      // filled again on each call.
      static plat::StringList dirs;
      dirs.clear();
      dirs.add(trusted.c_str());
      return new ssl::SslCertLookupSystemFile(&dirs);
    };
    // The assignment builds the new module before it destroys the old one. Tests that make a
    // second module therefore reset the first beforehand, so that two never exist side by side.
    module = std::make_unique<SModuleUpdateNotification>(&core, env);
    core.addModule(module.get(), true);
  }

  // Runs the loop until cond holds or 10 s pass.
  template <typename F>
  bool runUntil(F cond, int limitMs = 10000) {
    // Real time, not gWall: the fake clock stands still and would never end the wait. A condition
    // that already holds returns true without a single pass of the loop.
    auto start = std::chrono::steady_clock::now();
    while (!cond()) {
      loop.processEvents(10);
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs))
        return false;
    }
    return true;
  }

  // Needs a running server, since the port comes from it.
  void point(const std::string& path) {
    param("_UpdateNotificationUrl").setParam(server.url(path).c_str(), 10);
  }

  // One manual check to path; waits for its "updateResult" messages to settle.
  void check(const std::string& path, int results = 1) {
    point(path);
    // Taken before the message is sent, so that results of earlier checks are not counted.
    int before = ui.count("updateResult");
    sendUi("startManualCheck", "");
    EXPECT_TRUE(runUntil([&] { return ui.count("updateResult") >= before + results; }));
    // These passes let a surplus message arrive, so that lastResult() returns the final one and
    // not merely the one that ended the wait.
    for (int i = 0; i < 20; i++)
      loop.processEvents(5);
  }

  // The body goes out as raw bytes. A string argument must bring its own length byte, as the
  // "desktopEnv" message in RequestBodyAndHeaders does.
  void sendUi(const char* name, const std::string& body) {
    rdr::OutStreamV4& os = core.uiPeer.writeMsg(name);
    os.writeBytes(body.data(), int(body.size()));
    os.endMsg(true);
  }

  std::string lastResult() const {
    for (auto it = ui.got.rbegin(); it != ui.got.rend(); ++it)
      if (it->first == "updateResult") return it->second;
    // A text that no expected body equals, so a missing message is not mistaken for an empty one.
    return "<none>";
  }

  // text is written only when the key exists; otherwise it keeps what an earlier call put there,
  // so the result has to be checked first.
  bool stored(std::string* text = nullptr) {
    plat::MBuf<unsigned char> v;
    bool has = store.get("updates", v);
    if (text && has) text->assign(reinterpret_cast<const char*>(v.data()), size_t(v.length()));
    return has;
  }

  zeltest::TempDir dir;
  // The trusted set is read only from a path no other user can change,
  // which /tmp is not.
  zeltest::TrustedDir data{"zel-update-data"};
  io::FdSelectManager& loop;
  // The constructor copies the root certificate into data's directory, so this member must stay
  // declared after data.
  TlsServer server;
  os::PersistentStoreFile store;
  Core core;
  UpdateUi ui;
  std::string userDir, systemDir;
  kxutil::ConfigStoreFile::Dirs dirs{};
  std::unique_ptr<kxutil::ConfigStoreFile> configStore;
  std::unique_ptr<SModuleUpdateNotification> module;
  // Read anew on each call of the module's uiLocale callback, so a test can change the language
  // without making a new module. Empty gives the English message.
  std::string locale;
  unsigned draw = 0;
};

// The big-endian length that precedes texts in an "updateResult" body; each cast keeps the low 8
// bits. be32(9) is the bytes 0, 0, 0, 9.
std::string be32(size_t n) {
  return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
}

TEST_F(ModuleTest, RequestBodyAndHeaders) {
  // A missing trusted directory skips the test, while a server that will not start fails it on the
  // next line.
  if (!data.ok()) ZEL_SKIP_MISSING() << data.whyNot();
  ASSERT_TRUE(server.ok()) << "openssl or python3 could not make the server";
  struct Case {
    int mode;
    const char* user;
    int display;
    const char* inst;
  };
  // SHA-256("alice") begins 2bd806c97f0e00af1a1f.
  const Case cases[] = {
      {score::kModeUser, "alice", 0, "user:2bd806c97f0e00af1a1f"},
      {score::kModeUser, "", 0, "user:XXXXXXXXXXXXXXXXXXXX"},
      {score::kModeVirtual, "alice", 7, "virtual:7"},
      {score::kModeService, "root", 0, "service"},
  };
  make();
  // A hostile desktop name: CR LF would start a header line of its own.
  sendUi("desktopEnv", std::string("\x14GNOME\r\nX-Injected: 1"));
  for (int i = 0; i < 10; i++)
    loop.processEvents(5);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inst);
    // Mode and display number are set before the new module is made, so each case starts with its
    // own identity.
    score::setMode(c.mode);
    core.display = c.display;
    module.reset();
    make(c.user);
    check("/plain-empty");
    n++;
    // Exactly one request per check. The journal lines are matched to the cases by index further
    // down, so a surplus request would shift them.
    ASSERT_EQ(server.requests(), n);
  }
  // Prints one line per request: the body, a space, then the chosen headers joined by '|'.
  std::string out = python(dir.path(),
                           "import json\n"
                           "for line in open('" +
                               server.log() +
                               "'):\n"
                               "    r = json.loads(line)\n"
                               "    h = [k + ': ' + v for k, v in r['headers']\n"
                               "         if k.lower() in ('content-type', 'user-agent',\n"
                               "                          'x-injected')]\n"
                               "    print(r['body'], '|'.join(h))\n");
  std::vector<std::string> lines;
  std::stringstream s(out);
  for (std::string l; std::getline(s, l);)
    lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u) << out;
  for (size_t i = 0; i < 4; i++) {
    SCOPED_TRACE(cases[i].inst);
    std::string body =
        "id=0f8fad5b-d9cb-469f-a165-70867728950e&inst=" + std::string(cases[i].inst) +
        "&d=1&lx=20220101";
    // The form body contains no space, so the text up to the first one is the whole body.
    EXPECT_EQ(lines[i].substr(0, lines[i].find(' ')), body);
    EXPECT_NE(lines[i].find("Content-Type: application/x-www-form-urlencoded"), std::string::npos);
    // Exactly one User-Agent, carrying the cleaned name, and no injected line.
    size_t ua = lines[i].find("User-Agent: ");
    ASSERT_NE(ua, std::string::npos);
    EXPECT_EQ(lines[i].find("User-Agent: ", ua + 1), std::string::npos);
    EXPECT_EQ(lines[i].find("X-Injected: 1|"), std::string::npos);
    // Only the CR and LF are gone. What was meant as a second header is now harmless text inside
    // the User-Agent value.
    EXPECT_NE(lines[i].find("GNOMEX-Injected: 1"), std::string::npos) << lines[i];
  }
}

TEST_F(ModuleTest, DesktopEnvironmentText) {
  // std::string rather than a character pointer, because one input has a zero byte inside:
  // "a\0b\tc\x7f" is 6 bytes, of which the three letters remain.
  struct Case {
    std::string in, out;
  };
  // Control characters are dropped one by one, but a single invalid UTF-8 byte empties the whole
  // name. Valid non-ASCII text passes unchanged.
  const Case cases[] = {
      {"KDE", "KDE"},
      {"GNOME\r\nHost: evil", "GNOMEHost: evil"},
      {std::string("a\0b\tc\x7f", 6), "abc"},
      {"Bad \xff UTF-8", ""},
      {"\xc3\xa9l\xc3\xa9", "\xc3\xa9l\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(updatenotification::cleanDesktopEnvironment(c.in), c.out);
  }
}

TEST_F(ModuleTest, AnswersGiveResultEventAndStoredKey) {
  if (!data.ok()) ZEL_SKIP_MISSING() << data.whyNot();
  ASSERT_TRUE(server.ok()) << "openssl or python3 could not make the server";
  make();
  // Version 1.0: u8 1, type 1, level 0, the description, an action without address.
  check("/v10");
  EXPECT_EQ(lastResult(), std::string("\1\1\0", 3) + be32(3) + "D10" + "\1" + be32(6) + "Get it" +
                              std::string(1, '\0'));
  // The same answer also raises an event, which takes its title and solution from the message. Its
  // severity follows the answer's level, 0 here and 1 for version 1.1 below.
  auto event = core.eventDb.getEvent("UpdateNotification");
  ASSERT_TRUE(event);
  EXPECT_STREQ(event->title.get(), "T10");
  EXPECT_STREQ(event->solution.get(), "Get it");
  EXPECT_EQ(event->severity, 0);
  EXPECT_EQ(event->recovery, 0);
  std::string text;
  ASSERT_TRUE(stored(&text));
  writeFile(dir / "stored.json", text);
  // The version 1.0 answer is stored in the 1.1 layout, its only message under 'en', so later
  // reads meet a single format.
  EXPECT_EQ(python(dir.path(), "import json\nd = json.load(open('" + (dir / "stored.json") +
                                   "'))\nprint(d['version'], list(d['messages']), "
                                   "d['messages']['en']['payload'])\n"),
            "1.1 ['en'] [{'action-type': 0, 'action-data': 'Get it'}]\n");
  EXPECT_NE(time64("_LastUpdateCheckSuccessTime"), 0);
  // The fake clock did not move during the check, so both times must be the very same value.
  EXPECT_EQ(time64("_LastUpdateCheckTime"), time64("_LastUpdateCheckSuccessTime"));

  // Version 1.1 for a Brazilian UI: pt is chosen; the address of 300 bytes
  // reaches the UI cut to 255 and the event whole.
  locale = "pt_BR.UTF-8";
  check("/v11");
  // Type 2, level 1, the description of 9 bytes, one action, its text of 5 bytes, and a zero
  // length for the missing address.
  EXPECT_EQ(lastResult(), std::string("\1\2\1", 3) + be32(9) + "Portugues" + "\1" + be32(5) +
                              "DataP" + std::string(1, '\0'));
  locale = "";
  check("/v11");
  std::string address = "https://example.com/" + std::string(280, 'a');
  // The address length is a single byte, hence the limit: 20 + 280 = 300 bytes are cut to 255, and
  // char(255) is that length.
  EXPECT_EQ(lastResult(), std::string("\1\2\1", 3) + be32(7) + "English" + "\1" + be32(4) + "Data" +
                              std::string(1, char(255)) + address.substr(0, 255));
  event = core.eventDb.getEvent("UpdateNotification");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->severity, 1);
  // The action with an address gives recovery 4 and puts the address into resolver; the action
  // without one gave 0 above.
  EXPECT_EQ(event->recovery, 4);
  EXPECT_EQ(event->resolver.str(), address);
  ASSERT_TRUE(stored(&text));
  writeFile(dir / "stored.json", text);
  // Both languages are stored although only one was shown. That is what lets a later change of
  // locale be served without a new request.
  EXPECT_EQ(python(dir.path(), "import json\nd = json.load(open('" + (dir / "stored.json") +
                                   "'))\nprint(d['type'], d['level'], sorted(d['messages']))\n"),
            "2 1 ['en', 'pt']\n");

  // The stored copy is read again for a new UI language.
  locale = "pt";
  // Sends no check: the new result has to come from the stored copy.
  module->uiLocaleChanged();
  for (int i = 0; i < 10; i++)
    loop.processEvents(5);
  EXPECT_EQ(lastResult().substr(0, 3 + 4 + 9), std::string("\1\2\1", 3) + be32(9) + "Portugues");

  // "clearUpdates": the form without a message, no event, no stored key.
  int before = ui.count("updateResult");
  sendUi("clearUpdates", "");
  ASSERT_TRUE(runUntil([&] { return ui.count("updateResult") > before; }));
  // The first byte 1 marks a check that worked, the 0 after it the absence of a message. A failed
  // check is the single byte 0.
  EXPECT_EQ(lastResult(), std::string("\1\0", 2));
  EXPECT_FALSE(core.eventDb.getEvent("UpdateNotification"));
  EXPECT_FALSE(stored());
}

// The core's UI channel: tells the module of a new UI locale, as the
// server core does.
class UiChannelCore : public score::UiCommsCore {
 public:
  void disconnectClient(const char*, const char*) override {}
  void reload() override {}
  void uiLocaleChanged() override {
    // Guarded because the channel exists before the test has made its module.
    if (module) module->uiLocaleChanged();
  }
  void updateStatus() override {}
  void uiActivated() override {}
  void stop(const char*) override {}
  // Not owned; set by the test after make().
  SModuleUpdateNotification* module = nullptr;
};

// A message as the UI program writes it: the name and string8 arguments.
std::string uiFrame(const std::string& name, const std::string& text) {
  rdr::MemOutStream mem;
  rdr::OutStreamV4 v4(&mem);
  v4.startMsg();
  // Name and argument each carry a one-byte length, so neither may exceed 255 bytes. For
  // "uiLocale" and "pt" that is 8, the name, 2, the text.
  v4.writeU8(uint8_t(name.size()));
  v4.writeBytes(name.data(), int(name.size()));
  v4.writeU8(uint8_t(text.size()));
  v4.writeBytes(text.data(), int(text.size()));
  v4.endMsg(true);
  // Copied by length, since the frame is binary and may hold zero bytes.
  return std::string(static_cast<const char*>(mem.data()), size_t(mem.length()));
}

// Without a locale of its own the module speaks the language the UI program
// reported over the core's real UI channel; English before any report.
TEST_F(ModuleTest, UiLocaleDefaultsToTheUiChannel) {
  if (!data.ok()) ZEL_SKIP_MISSING() << data.whyNot();
  ASSERT_TRUE(server.ok()) << "openssl or python3 could not make the server";
  UiChannelCore uiCore;
  score::UiComms comms(&uiCore);
  int fds[2];
  // One end goes to the channel; the test keeps fds[1] and writes there as the UI program would.
  os::makeSocketPair(fds);
  comms.attach(new io::FdIo(fds[0]));
  // Set before make(): without a uiLocale callback the module turns to the core for its channel.
  core.uiComms = &comms;
  make("alice", false);
  uiCore.module = module.get();
  const std::string english = std::string("\1\2\1", 3) + be32(7) + "English";
  const std::string portuguese = std::string("\1\2\1", 3) + be32(9) + "Portugues";
  // No locale has been reported yet, so this must give the English message; it also fills the
  // stored copy the cases below choose from.
  check("/v11");
  EXPECT_EQ(lastResult().substr(0, english.size()), english);
  struct Case {
    const char* reported;  // "uiLocale" from the UI program
    const std::string* expected;
  };
  // Each case expects another language than the one before it, so a module that ignored the report
  // would fail. The step from Portuguese to "de_DE" shows that an unknown language falls back to
  // English and does not keep the last choice.
  const Case cases[] = {
      {"pt_BR.UTF-8", &portuguese},
      {"de_DE", &english},  // no German message: English
      {"pt", &portuguese},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    // The stored copy is chosen again once the channel has the locale.
    const int before = ui.count("updateResult");
    const std::string bytes = uiFrame("uiLocale", c.reported);
    // The frame is written past the channel's own classes, so the real parsing of "uiLocale" is
    // tested as well.
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ASSERT_TRUE(runUntil([&] { return ui.count("updateResult") > before; }));
    EXPECT_STREQ(comms.getUiLocale(), c.reported);
    EXPECT_EQ(lastResult().substr(0, c.expected->size()), *c.expected);
    // A new check too.
    check("/v11");
    EXPECT_EQ(lastResult().substr(0, c.expected->size()), *c.expected);
  }
  // uiCore and comms are locals that end with this function, before the fixture's destructor runs,
  // so the module that uses them has to go here.
  module.reset();
  core.uiComms = nullptr;
  close(fds[1]);
}

TEST_F(ModuleTest, EmptyBadAndRefusedAnswers) {
  if (!data.ok()) ZEL_SKIP_MISSING() << data.whyNot();
  ASSERT_TRUE(server.ok()) << "openssl or python3 could not make the server";
  make();
  check("/v10");
  ASSERT_TRUE(stored());
  // What one path must lead to. success tells whether the time of the last successful check moved,
  // which is separate from the time of the last check.
  struct Case {
    const char* path;
    int results;       // "updateResult" messages
    std::string last;  // the last one
    bool success;      // _LastUpdateCheckSuccessTime moved
  };
  // An empty answer is a success that means no update, whatever its type. Broken JSON gives two
  // messages, the last of them the failure byte; status 500 gives that byte alone.
  const Case cases[] = {
      {"/plain-empty", 1, std::string("\1\0", 2), true},
      {"/json-empty", 1, std::string("\1\0", 2), true},
      {"/bad", 2, std::string("\0", 1), false},
      {"/e500", 1, std::string("\0", 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A good check first restores the stored copy that the previous case may have removed.
    gWall += plat::kTimeHour;
    check("/v10");
    ASSERT_TRUE(stored());
    // The clock moves again so that the two checks can be told apart. After /e500 the check time
    // equals gWall, while the success time is still that of the /v10 check one hour earlier.
    gWall += plat::kTimeHour;
    check(c.path, c.results);
    EXPECT_EQ(lastResult(), c.last);
    EXPECT_EQ(time64("_LastUpdateCheckTime"), gWall);
    EXPECT_EQ(time64("_LastUpdateCheckSuccessTime") == gWall, c.success);
    // A failed request keeps the stored copy; an answer replaces it.
    EXPECT_EQ(stored(), std::string(c.path) == "/e500");
  }

  // A non-JSON Content-Type: only the log line; nothing moves, nothing is sent.
  plattest::LogCapture log({"UpdateNotificationRequest"}, 100);
  int64_t last = time64("_LastUpdateCheckTime");
  gWall += plat::kTimeHour;
  size_t messages = ui.got.size();
  int requests = server.requests();
  point("/html");
  // Sent directly and not through check(), which would wait for an "updateResult" that must not
  // come here.
  sendUi("startManualCheck", "");
  ASSERT_TRUE(runUntil(
      [&] { return log.has("UpdateNotificationRequest: Unexpected content: text/html"); }));
  // An unwanted message gets time to arrive before the test states that there was none.
  for (int i = 0; i < 20; i++)
    loop.processEvents(5);
  // The request did go out: the refusal comes from the type of the answer, not from the address.
  EXPECT_EQ(server.requests(), requests + 1);
  EXPECT_EQ(ui.got.size(), messages);
  EXPECT_EQ(time64("_LastUpdateCheckTime"), last);
}

TEST_F(ModuleTest, AddressesThatAreRefused) {
  plattest::LogCapture log({"SModuleUpdateNotification"}, 100);
  make();
  struct Case {
    const char* url;
    const char* text;
  };
  // Needs no server, because post() throws before it makes a request. The scheme is compared with
  // case, so the capital spelling is refused like plain http.
  const Case cases[] = {
      {"", "SModuleUpdateNotification: No update notification service address configured."},
      {"http://localhost:1/",
       "SModuleUpdateNotification: Invalid protocol. URL must begin with 'https://'"},
      {"HTTPS://localhost:1/",
       "SModuleUpdateNotification: Invalid protocol. URL must begin with 'https://'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    param("_UpdateNotificationUrl").setParam(c.url, 10);
    size_t before = ui.got.size();
    sendUi("startManualCheck", "");
    ASSERT_TRUE(runUntil([&] { return ui.got.size() > before; }));
    EXPECT_EQ(lastResult(), std::string("\0", 1));
    EXPECT_TRUE(log.has(c.text));
    // A refused address does not count as a check, so the time stays at 0.
    EXPECT_EQ(time64("_LastUpdateCheckTime"), 0);
  }
  // The empty default leaves the UI's menu entry off.
  param("_UpdateNotificationUrl").unsetAll(true);
  module->updateStatus(&core);
  ASSERT_TRUE(runUntil([&] { return ui.count("enableManualUpdateChecks") > 0; }));
  EXPECT_EQ(ui.got.back().second, std::string("\0", 1));
  // Manual checks switched off.
  param("EnableManualUpdateChecks").setParam("0", 10);
  sendUi("startManualCheck", "");
  ASSERT_TRUE(
      runUntil([&] { return log.has("SModuleUpdateNotification: Invalid manual update check"); }));
}

TEST_F(ModuleTest, RetryAfterFailure) {
  if (!data.ok()) ZEL_SKIP_MISSING() << data.whyNot();
  ASSERT_TRUE(server.ok()) << "openssl or python3 could not make the server";
  plattest::LogCapture log({"SModuleUpdateNotification"}, 100);
  param("EnableAutoUpdateChecks").setParam("1", 10);
  // Three days cannot be confused with a retry delay counted in hours, so the timer's target shows
  // which of the two rules applied.
  param("UpdateCheckFrequencyDays").setParam("3", 10);
  make();
  check("/v10");
  ASSERT_EQ(time64("_LastUpdateCheckTime"), time64("_LastUpdateCheckSuccessTime"));
  // A failure after a success with a draw of 0: sent again at once.
  draw = 0;
  // Counted before the failing check, so the totals below include that request and its retry.
  int requests = server.requests();
  gWall += plat::kTimeHour;
  check("/e500");
  EXPECT_TRUE(log.has("SModuleUpdateNotification: Retry check"));
  // The retry fires on the next passes, fails again, and then waits N days.
  ASSERT_TRUE(
      runUntil([&] { return server.requests() >= requests + 2 && !module->requestInFlight(); }));
  for (int i = 0; i < 20; i++)
    loop.processEvents(5);
  EXPECT_EQ(server.requests(), requests + 2);
  EXPECT_EQ(module->checkTimer().getTarget(), gWall + 3 * plat::kTimeDay);
  // A draw of 5 after a success waits 5 hours.
  check("/v10");
  // The successful check just before makes a quick retry possible again; after two failures in a
  // row the module would wait the full 3 days.
  draw = 5;
  check("/e500");
  EXPECT_TRUE(log.has("SModuleUpdateNotification: Retry check in 5 hours"));
  EXPECT_EQ(module->checkTimer().getTarget(), gWall + 5 * plat::kTimeHour);
}

TEST_F(ModuleTest, Schedule) {
  plattest::LogCapture log({"SModuleUpdateNotification"}, 100);
  make();
  // lastAgo and target are relative to gWall, so that a row reads like its name; the loop turns
  // them into absolute times.
  struct Case {
    const char* name;
    int autoChecks;
    int days;
    int64_t lastAgo;  // 100-ns units before now; -1: never
    int64_t target;   // -1: not armed; 0: at once
    const char* line;
  };
  // The wait is counted from now, not from the last check: with 7 days and a check 3 days ago the
  // target is 7 days ahead, not 4. An overdue check, 3 days ago with a period of 2, is due at
  // once.
  const Case cases[] = {
      {"first check", 1, 1, -1, 0, nullptr},
      {"7 days, last 3 days ago", 1, 7, 3 * plat::kTimeDay, 7 * plat::kTimeDay,
       "SModuleUpdateNotification: Schedule next check in 7 days"},
      {"1 day, last an hour ago", 1, 1, plat::kTimeHour, plat::kTimeDay,
       "SModuleUpdateNotification: Schedule next check in 1 day"},
      {"overdue", 1, 2, 3 * plat::kTimeDay, 0, nullptr},
      {"off", 0, 1, -1, -1, "SModuleUpdateNotification: Disable update checks"},
      {"user decides", 2, 1, -1, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new module per case, so that a timer armed by the previous one cannot satisfy the
    // expectation.
    module.reset();
    make();
    log.clear();
    param("UpdateCheckFrequencyDays").setParam(std::to_string(c.days).c_str(), 10);
    // Time 0 means never checked.
    setTime("_LastUpdateCheckTime", c.lastAgo < 0 ? 0 : gWall - c.lastAgo);
    // Checks at time 0 would go out: keep them from reaching any server.
    param("_UpdateNotificationUrl").unsetAll(true);
    param("EnableAutoUpdateChecks").setParam(std::to_string(c.autoChecks).c_str(), 10);
    module->configChanged(&core);
    if (c.target < 0) {
      EXPECT_FALSE(module->checkTimer().isArmed());
    } else {
      EXPECT_TRUE(module->checkTimer().isArmed());
      // A target of 0 stays 0 instead of becoming gWall: that is how the timer shows "at once".
      EXPECT_EQ(module->checkTimer().getTarget(), c.target ? gWall + c.target : 0);
    }
    if (c.line) {
      EXPECT_TRUE(log.has(c.line));
    }
    // The undecided setting leaves the timer unarmed as well, but must not be logged as a user's
    // choice to switch checks off.
    if (c.autoChecks == 2) {
      EXPECT_FALSE(log.has("SModuleUpdateNotification: Disable update checks"));
    }
  }
  // The check due at once goes out on the next pass (and fails here: no
  // address), then the next is N days ahead.
  module.reset();
  make();
  setTime("_LastUpdateCheckTime", 0);
  param("UpdateCheckFrequencyDays").setParam("1", 10);
  param("EnableAutoUpdateChecks").setParam("1", 10);
  module->configChanged(&core);
  ASSERT_TRUE(runUntil([&] { return ui.count("updateResult") > 0; }));
  EXPECT_EQ(module->checkTimer().getTarget(), gWall + plat::kTimeDay);
}

TEST_F(ModuleTest, OverdueEvent) {
  make();
  struct Case {
    int64_t ago;
    int autoChecks;
    int days;  // 0: no event
  };
  // The limit is strict: exactly 30 days gives no event, one second more gives one. The text names
  // the largest step passed, so 61 days reads 60 and 400 reads 365. With checks off or undecided
  // there is no event even after 400 days.
  const Case cases[] = {
      {30 * plat::kTimeDay, 1, 0},  {30 * plat::kTimeDay + plat::kTimeSecond, 1, 30},
      {61 * plat::kTimeDay, 1, 60}, {400 * plat::kTimeDay, 1, 365},
      {400 * plat::kTimeDay, 0, 0}, {400 * plat::kTimeDay, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ago / plat::kTimeSecond) + " s, auto " +
                 std::to_string(c.autoChecks));
    // An event from before must go when it no longer holds.
    setTime("_LastUpdateCheckSuccessTime", gWall - 500 * plat::kTimeDay);
    setTime("_LastUpdateCheckTime", gWall - 500 * plat::kTimeDay);
    param("EnableAutoUpdateChecks").setParam("1", 10);
    module->updateStatus(&core);
    // Proves that the earlier event exists; without it, the cases that expect none could pass
    // without showing that it is removed.
    ASSERT_TRUE(core.eventDb.getEvent("UpdateNotificationOverdue"));
    param("_UpdateNotificationUrl").unsetAll(true);
    param("EnableAutoUpdateChecks").setParam(std::to_string(c.autoChecks).c_str(), 10);
    setTime("_LastUpdateCheckSuccessTime", gWall - c.ago);
    setTime("_LastUpdateCheckTime", gWall - c.ago);
    module->updateStatus(&core);
    auto event = core.eventDb.getEvent("UpdateNotificationOverdue");
    if (!c.days) {
      EXPECT_FALSE(event);
      continue;
    }
    ASSERT_TRUE(event);
    EXPECT_EQ(event->title.str(),
              "Last checked for updates more than " + std::to_string(c.days) + " days ago");
    EXPECT_EQ(event->recovery, 5);
    EXPECT_STREQ(event->resolver.get(), "UpdateNotification");
  }
}

TEST_F(ModuleTest, FirstRunPrompt) {
  if (!data.ok()) ZEL_SKIP_MISSING() << data.whyNot();
  ASSERT_TRUE(server.ok()) << "openssl or python3 could not make the server";
  // The usage-data question comes only where its setting is linked into the
  // program; policy leaves it out here, so the update question is alone.
  plat::ConfigParameter* analytics =
      plat::Configuration::global()->findParam("EnableAnalytics", true);
  // Null where the setting is not linked in; then there is nothing to switch off.
  if (analytics) analytics->setParam("0", 30);
  make();
  // Policy at priority 30 decides: no prompt.
  param("EnableAutoUpdateChecks").setParam("2", 30);
  // Value 2 is the undecided setting in Schedule, so it must be the priority of 30 that keeps the
  // prompt away.
  module->uiActivated();
  EXPECT_FALSE(module->promptTimer().isArmed());
  param("EnableAutoUpdateChecks").unsetAll(true);

  module->uiActivated();
  ASSERT_TRUE(module->promptTimer().isArmed());
  EXPECT_EQ(module->promptTimer().getTarget(), gWall + 5 * plat::kTimeSecond);
  // One unit past the 5 seconds, so the timer is due on the next pass without real waiting.
  gWall += 5 * plat::kTimeSecond + 1;
  ASSERT_TRUE(runUntil([&] { return ui.count("queryAutoUpdateChecks") > 0; }));
  // Of the two bytes only the first is set, as policy has ruled out the usage-data question.
  EXPECT_EQ(ui.got.back().second, std::string("\1\0", 2));

  // The answer: on at priority 10, saved, one request at once.
  point("/plain-empty");
  // Noted before the answer is sent, because turning the checks on starts a request by itself.
  int requests = server.requests();
  sendUi("queryAutoCheckResult", std::string("\1\0", 2));
  ASSERT_TRUE(runUntil([&] { return server.requests() > requests && !module->requestInFlight(); }));
  for (int i = 0; i < 20; i++)
    loop.processEvents(5);
  EXPECT_EQ(server.requests(), requests + 1);
  EXPECT_EQ(param("EnableAutoUpdateChecks").getValue(), 1);
  // Priority 10, below policy, so a later policy setting can still override the user's answer.
  EXPECT_EQ(param("EnableAutoUpdateChecks").getPriority(), 10);
  // Read from the file itself, since the value in memory alone would not show that the answer was
  // saved.
  EXPECT_NE(readFile(userDir + "/zeltest").find("EnableAutoUpdateChecks=1"), std::string::npos)
      << readFile(userDir + "/zeltest");
  // Decided: no second prompt.
  module->uiActivated();
  EXPECT_FALSE(module->promptTimer().isArmed());
}

TEST_F(ModuleTest, CleanupUpdates) {
  make();
  plat::MBuf<unsigned char> v(reinterpret_cast<const unsigned char*>("{}"), 2);
  // Puts the key in place first, so that its absence at the end is the work of the command.
  store.set("updates", v);
  // Neither success nor an ordinary exit code, so the 0 below proves that the exit callback ran.
  int exitStatus = -1;
  score::SFeatureManager manager;
  updatenotification::FeatureUpdateNotification feature(&manager);
  updatenotification::UpdateNotificationEnv env;
  env.store = &store;
  feature.setEnv(env);
  // Replaces the real exit, which would end the test program.
  feature.setExit([&](int status) { exitStatus = status; });
  // Ends with a null pointer like an argument vector. The capitals must be accepted.
  const char* args[] = {"-CLEANUPUPDATES", nullptr};
  score::ArgCursor cursor = args;
  EXPECT_TRUE(feature.processArg(cursor));
  EXPECT_EQ(exitStatus, 0);
  EXPECT_FALSE(stored());
  // Any other argument is left alone.
  const char* other[] = {"-cleanup", nullptr};
  score::ArgCursor otherCursor = other;
  EXPECT_FALSE(feature.processArg(otherCursor));
}

}  // namespace
