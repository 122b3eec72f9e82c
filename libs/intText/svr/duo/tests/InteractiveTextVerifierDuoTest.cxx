// The Duo verifier against a stand-in of Duo's Auth API over real HTTPS on
// loopback, trusted through a cacerts.pem in a private data directory. The
// stand-in checks each request's signature exactly; the verifier is driven
// as the interactive-text method drives it, with a connection whose
// earlier session named the user.

#include "intText/svr/duo/InteractiveTextVerifierDuo.h"

#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DuoServiceTest.h"
#include "FakeClock.h"
#include "LogCapture.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "TextsConn.h"
#include "TrustedDir.h"
#include "intText/UiChoice.h"
#include "intText/UiEdit.h"
#include "intText/UiMessage.h"
#include "io/FdSelectManager.h"
#include "io/Io.h"
#include "kxauth/SSessionWithPerms.h"
#include "kxexpr/ExpressionSet.h"
#include "kxexpr/ExpressionType.h"
#include "plat/Configuration.h"
#include "plat/impl/ParamLogText.h"
#include "plat/Time.h"
#include "plat/TimerClock.h"
#include "plat/json/JsonParser.h"
#include "rfb/ConnClose.h"
#include "ssl/SslCertLookupSystemFile.h"

#if defined(__SANITIZE_ADDRESS__)
#define DUO_FREE_HOOK 1
// From the sanitizer runtime (not every compiler ships its header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            size_t),
                                                         void (*freeHook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace {

using duotest::DuoService;
using duotest::kIntegrationKey;
using duotest::kSecretKey;

// 2026-03-03 08:05:09 UTC, a Tuesday.
const int64_t kWall = plat::kTimeUnixEpoch + 1772525109LL * plat::kTimeSecond;
const char kDate[] = "Tue, 03 Mar 2026 08:05:09 GMT";

int64_t gMono = 0;
int64_t gWall = 0;
int64_t fakeMono() {
  return gMono;
}
int64_t fakeWall() {
  return gWall;
}

// The viewer's address as the connection's Io gives it; never has a handler.
class PeerIo : public io::Io {
 public:
  explicit PeerIo(const char* endpoint) : endpoint_(endpoint) {}
  void setHandler(io::IoHandler*, bool) override {}
  void shutdown(bool, bool) override {}
  const char* displayName() override { return "peer"; }
  plat::String peerEndpoint() override { return plat::String(endpoint_.c_str()); }
  plat::String peerAddress() override { return plat::String(endpoint_.c_str()); }
  plat::String myEndpoint() override { return plat::String("127.0.0.1::5900"); }
  void setTimeout(int) override {}

 private:
  std::string endpoint_;
};

// A connection after a first method that named the user.
struct Conn : kxauthtest::TextsConn {
  kxauth::SSession* session() override { return earlier.get(); }
  io::Io* io() override { return peer.get(); }
  std::unique_ptr<kxauth::SSessionWithPerms> earlier;
  std::unique_ptr<PeerIo> peer;
};

// What the verifier told the method.
struct Callback : intText::InteractiveTextVerifierCallback {
  void prompt(const intText::UiElementList& e, const char* expr, bool multi) override {
    prompts++;
    elements = e;
    expression = expr;
    multiLine = multi;
  }
  void result(std::unique_ptr<kxauth::SSessionWithPerms> s, const rfb::ConnClose* r) override {
    results++;
    session = std::move(s);
    if (r) {
      refusalType = r->type();
      refusal = r->message();
    }
  }
  int prompts = 0;
  intText::UiElementList elements;
  std::string expression;
  bool multiLine = true;
  int results = 0;
  std::unique_ptr<kxauth::SSessionWithPerms> session;
  std::string refusalType;
  std::string refusal;
};

struct Logged {
  std::string path;
  std::map<std::string, std::string> params;
  std::string date;
  std::vector<std::string> why;
};

std::vector<Logged> parseRequests(const std::string& text) {
  std::vector<Logged> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    plat::JsonParser parser(line.data(), int(line.size()));
    plat::SharedPtr<plat::JsonValue> v = parser.parseValue(0);
    const plat::JsonObject& o = v->asObject();
    Logged l;
    l.path = o.get("path")->asString().str();
    l.date = o.get("date")->asString().str();
    for (const auto& m : o.get("params")->asObject())
      l.params[m.name.str()] = m.value->asString().str();
    for (const auto& w : o.get("why")->asArray())
      l.why.emplace_back(w->asString().str());
    out.push_back(l);
  }
  return out;
}

std::string preauth(const std::string& response, int status = 200) {
  return "{\"date\": \"" + std::string(kDate) + "\", \"/auth/v2/preauth\": {\"status\": " +
         std::to_string(status) + ", \"body\": " + response + "}}";
}

const char kOkAllow[] =
    R"({"stat": "OK", "response": {"result": "allow", "status_msg": "Allowing unknown user"}})";

// Two devices: a phone with push and voice, a second with push and text.
const char kTwoDevices[] = R"J({"stat": "OK", "response": {"result": "auth",
  "status_msg": "Account is active", "devices": [
   {"device": "DPFZRS9FB0D46QFTM891", "display_name": "iOS (XXX-XXX-0100)",
    "name": "iOS", "number": "XXX-XXX-0100", "capabilities": ["auto", "push", "phone"]},
   {"device": "DHEKH0JJIYC1LX3AZWO4", "name": "", "number": "XXX-XXX-0199",
    "sms_nextcode": "4", "capabilities": ["push", "sms", "mobile_otp"]}]}})J";

class DuoVerifierTest : public ::testing::Test {
 protected:
  DuoVerifierTest()
      : loop(io::FdSelectManager::mainInstance()), service(dir.path()), trusted("zel-duo-certs") {
    gMono = 1000 * zeltest::kMs;
    gWall = kWall;
    plat::TimerClock::setMono(fakeMono);
    plat::TimerClock::setWall(fakeWall);
    conn.earlier = std::make_unique<kxauth::SSessionWithPerms>();
    conn.earlier->name.assign("alice");
    conn.earlier->texts.emplace_back("SystemAuth");
    conn.peer = std::make_unique<PeerIo>("192.0.2.7::50123");
    if (service.ok() && trusted.ok()) duotest::writeFile(trusted / "cacerts.pem", service.rootPem());
  }
  ~DuoVerifierTest() override {
    verifier.reset();
    for (int i = 0; i < 10; i++)
      loop.processEvents(0);
    plat::TimerClock::setMono(nullptr);
    plat::TimerClock::setWall(nullptr);
  }

  bool ready() const { return service.ok() && trusted.ok(); }
  std::string whyNot() const {
    return service.ok() ? trusted.whyNot() : service.whyNot();
  }

  // A verifier whose trusted set is the cacerts.pem of dir.
  void make(const zeltest::TempDir& certs) {
    plat::StringList dirs;
    dirs.add(certs.path().c_str());
    verifier = std::make_unique<intText::InteractiveTextVerifierDuo>(
        new ssl::SslCertLookupSystemFile(&dirs));
  }
  void make() { make(trusted); }

  std::string credentials(const std::string& host = "") const {
    return std::string("https://") + kIntegrationKey + ":" + kSecretKey + "@" +
           (host.empty() ? service.host() : host);
  }

  // Runs the loop until the callback heard something new or 10 s pass.
  bool runUntilTold(int prompts, int results) {
    auto start = std::chrono::steady_clock::now();
    while (cb.prompts == prompts && cb.results == results) {
      loop.processEvents(10);
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) return false;
    }
    return true;
  }

  // begin, then wait for the first word.
  bool start() {
    verifier->begin(&conn, &cb);
    return runUntilTold(0, 0);
  }

  // Answers the last prompt and waits for the next word.
  bool answer(int choice, const char* passcode) {
    kxexpr::ExpressionSet answers;
    if (choice >= 0)
      answers.set("choice", plat::SharedPtr<kxexpr::ExpressionType>(new kxexpr::ExpressionNum(choice)));
    if (passcode)
      answers.set("passcode",
                  plat::SharedPtr<kxexpr::ExpressionType>(new kxexpr::ExpressionStr(passcode)));
    int p = cb.prompts, r = cb.results;
    verifier->respond(&conn, answers);
    return runUntilTold(p, r);
  }

  std::vector<Logged> requests() const { return parseRequests(service.requests()); }

  std::vector<std::string> options() const {
    std::vector<std::string> out;
    for (const auto& e : cb.elements)
      if (auto* c = dynamic_cast<intText::UiChoice*>(e.get()))
        for (const auto& o : c->options())
          out.emplace_back(o.str());
    return out;
  }

  io::FdSelectManager& loop;
  zeltest::TempDir dir{"zel-duo"};
  DuoService service;
  zeltest::TrustedDir trusted;
  Conn conn;
  Callback cb;
  std::unique_ptr<intText::InteractiveTextVerifierDuo> verifier;
};

TEST_F(DuoVerifierTest, PreauthAllowGrantsAtOnceWithASignedRequest) {
  if (!ready()) ZEL_SKIP_MISSING() << whyNot();
  zeltest::ScopedParam creds("DuoCredentials", credentials().c_str());
  service.answer(preauth(kOkAllow));
  make();
  plattest::LogCapture log({"InteractiveTextVerifierDuo"});
  ASSERT_TRUE(start());
  EXPECT_EQ(cb.prompts, 0);
  ASSERT_EQ(cb.results, 1);
  ASSERT_TRUE(cb.session) << cb.refusal;
  EXPECT_TRUE(cb.session->name.empty());
  ASSERT_EQ(cb.session->texts.size(), 1u);
  EXPECT_STREQ(cb.session->texts[0].str(), "Duo");
  EXPECT_TRUE(cb.session->grantsAccess());
  EXPECT_STREQ(cb.session->permissions.toString(), kxauth::Permissions("f").toString());
  EXPECT_TRUE(log.has("InteractiveTextVerifierDuo: Granting access to alice, Duo does not require "
                      "authentication ('Allowing unknown user')"))
      << log.all();

  std::vector<Logged> got = requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/auth/v2/preauth");
  EXPECT_TRUE(got[0].why.empty()) << got[0].why[0];
  EXPECT_EQ(got[0].date, kDate);
  std::map<std::string, std::string> expected = {{"username", "alice"}, {"ipaddr", "192.0.2.7"}};
  EXPECT_EQ(got[0].params, expected);
}

// Duo's refusals of the first step: no prompt, a failure with Duo's reason.
TEST_F(DuoVerifierTest, PreauthRefusalsRefuseWithTheirReason) {
  if (!ready()) ZEL_SKIP_MISSING() << whyNot();
  struct Case {
    const char* response;
    const char* refusal;
    const char* logLine;
  };
  const Case kCases[] = {
      {R"({"stat": "OK", "response": {"result": "enroll", "status_msg": "Enroll first"}})",
       "Duo authentication was denied; please enroll to use Duo",
       "Denying access to alice, Duo enrollment required ('Enroll first')"},
      {R"({"stat": "OK", "response": {"result": "deny", "status_msg": "Locked out"}})",
       "Duo authentication was denied", "Denying access to alice, Duo denies access ('Locked out')"},
      {R"({"stat": "OK", "response": {"result": "ALLOW"}})", "Duo authentication was denied",
       "Denying access to alice, Duo denies access ('')"},
      {R"({"stat": "OK", "response": {"result": true}})", "Duo authentication was denied",
       "Denying access to alice, Duo denies access ('')"},
      {R"({"stat": "OK", "response": {}})", "Duo authentication was denied",
       "Denying access to alice, Duo denies access ('')"},
  };
  zeltest::ScopedParam creds("DuoCredentials", credentials().c_str());
  make();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.response);
    service.answer(preauth(c.response));
    cb = Callback();
    plattest::LogCapture log({"InteractiveTextVerifierDuo"});
    ASSERT_TRUE(start());
    EXPECT_EQ(cb.prompts, 0);
    EXPECT_FALSE(cb.session);
    EXPECT_EQ(cb.refusalType, "AuthFailure");
    EXPECT_EQ(cb.refusal, c.refusal);
    EXPECT_TRUE(log.has(std::string("InteractiveTextVerifierDuo: ") + c.logLine)) << log.all();
    verifier->end(&conn);
  }
}

// Anything but a well-formed answer ends in the error refusal, never in a
// grant: a status Duo does not use, a refused call, bodies that are not
// Duo's JSON, and a refused status whose body claims a grant.
TEST_F(DuoVerifierTest, BrokenRepliesFailClosed) {
  if (!ready()) ZEL_SKIP_MISSING() << whyNot();
  struct Case {
    int status;
    const char* type;
    const char* body;
    const char* logged;  // the start of the logged error
  };
  const Case kCases[] = {
      {500, "text/plain", "\"oops\"", "Auth error: [HttpStatus500] HTTP status 500"},
      {403, "application/json",
       R"({"stat": "FAIL", "code": 40301, "message": "Access forbidden"})",
       "Auth error: Duo call failed: Access forbidden (code=40301)"},
      {400, "application/json",
       R"({"stat": "FAIL", "code": 40002, "message": "Invalid request parameters",
           "message_detail": "username"})",
       "Auth error: Duo call failed: Invalid request parameters (code=40002, username)"},
      {403, "application/json", R"({"stat": "OK", "response": {"result": "allow"}})",
       "Auth error: Duo call failed: HTTP status 403 with stat OK"},
      {200, "application/json", R"({"stat": "ok", "response": {"result": "allow"}})",
       "Auth error: Duo call failed:  (code=0)"},
      {200, "application/json", R"({"response": {"result": "allow"}})", "Auth error: "},
      {200, "application/json", R"({"stat": "OK", "response": "allow"})", "Auth error: "},
      {200, "application/json", R"({"stat": "OK"})", "Auth error: "},
      {200, "text/html", R"("{\"stat\": \"OK\", \"response\": {\"result\": \"allow\"}}")",
       "Auth error: "},
      {200, "application/json", R"("{\"stat\": \"OK\", \"response\": {\"result\": \"allow\"")",
       "Auth error: "},
      {200, "application/json", R"("")", "Auth error: "},
      {200, "application/json", R"([1])", "Auth error: "},
  };
  zeltest::ScopedParam creds("DuoCredentials", credentials().c_str());
  make();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body);
    std::string body = c.body;
    service.answer("{\"/auth/v2/preauth\": {\"status\": " + std::to_string(c.status) +
                   ", \"type\": \"" + c.type + "\", \"body\": " + body + "}}");
    cb = Callback();
    plattest::LogCapture log({"InteractiveTextVerifierDuo"});
    ASSERT_TRUE(start());
    EXPECT_FALSE(cb.session);
    EXPECT_EQ(cb.prompts, 0);
    EXPECT_EQ(cb.refusalType, "AuthError");
    EXPECT_EQ(cb.refusal, "An authentication error occurred.  See the Kovalt Server error log for "
                          "details.");
    EXPECT_TRUE(log.hasTextStarting(c.logged)) << log.all();
    verifier->end(&conn);
  }
}

// A reply body that never ends is refused once it passes what a Duo reply
// can hold, far below the HTTP client's own limit.
TEST_F(DuoVerifierTest, AnEndlessReplyIsRefusedAtASmallBound) {
  if (!ready()) ZEL_SKIP_MISSING() << whyNot();
  zeltest::ScopedParam creds("DuoCredentials", credentials().c_str());
  make();
  service.answer(R"({"/auth/v2/preauth": {"endless": true}})");
  plattest::LogCapture log({"InteractiveTextVerifierDuo"});
  ASSERT_TRUE(start());
  EXPECT_FALSE(cb.session);
  EXPECT_EQ(cb.refusalType, "AuthError");
  EXPECT_TRUE(
      log.hasTextStarting("Auth error: Error reading response: Maximum body size of 131072 bytes "
                          "exceeded"))
      << log.all();
  verifier->end(&conn);
}

// The stand-in refuses what Duo would: a signature under another secret
// key, and a request from a connection trusting another root never gets
// there.
TEST_F(DuoVerifierTest, WrongSecretAndForeignCertificateAreRefused) {
  if (!ready()) ZEL_SKIP_MISSING() << whyNot();
  service.answer(preauth(kOkAllow));
  {
    zeltest::ScopedParam creds(
        "DuoCredentials",
        (std::string("https://") + kIntegrationKey + ":wrong-secret@" + service.host()).c_str());
    make();
    plattest::LogCapture log({"InteractiveTextVerifierDuo"});
    ASSERT_TRUE(start());
    EXPECT_FALSE(cb.session);
    EXPECT_EQ(cb.refusalType, "AuthError");
    EXPECT_TRUE(log.hasTextStarting("Auth error: Duo call failed: Invalid signature in request "
                                    "credentials (code=40103)"))
        << log.all();
    std::vector<Logged> got = requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].why, std::vector<std::string>{"signature"});
  }
  zeltest::TrustedDir other("zel-duo-other");
  if (!other.ok()) ZEL_SKIP_MISSING() << other.whyNot();
  duotest::writeFile(other / "cacerts.pem", ssltest::HttpsStandIn::strangerRootPem());
  zeltest::ScopedParam creds("DuoCredentials", credentials().c_str());
  make(other);
  cb = Callback();
  plattest::LogCapture log({"InteractiveTextVerifierDuo"});
  ASSERT_TRUE(start());
  EXPECT_FALSE(cb.session);
  EXPECT_EQ(cb.refusalType, "AuthError");
  EXPECT_TRUE(log.hasTextStarting("Auth error: ")) << log.all();
  EXPECT_EQ(requests().size(), 1u) << "the refused connection sent a request";
}

// The host is signed in lower case, and parameter values are encoded the
// same in the body and in the signed text (the stand-in re-encodes the
// values it decoded and compares).
TEST_F(DuoVerifierTest, HostAndParametersAreSignedAsDuoRebuildsThem) {
  if (!ready()) ZEL_SKIP_MISSING() << whyNot();
  struct Case {
    const char* user;
    const char* peer;
    const char* ipaddr;  // null: not sent
  };
  const Case kCases[] = {
      {"alice", "[2001:db8::7]::50123", "2001:db8::7"},
      {"a b&c=d+e/f~g_h.i-j", "192.0.2.9::5900", "192.0.2.9"},
      {"J\xc3\xbcrgen \xe2\x82\xac%", "viewer.example.com::5900", nullptr},
      {"DOMAIN\\bob", "not an endpoint", nullptr},
  };
  std::string upper = service.host();
  for (char& c : upper)
    c = char(toupper(c));
  zeltest::ScopedParam creds("DuoCredentials", credentials(upper).c_str());
  service.answer(preauth(kOkAllow));
  make();
  size_t seen = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.user);
    conn.earlier->name.assign(c.user);
    conn.peer = std::make_unique<PeerIo>(c.peer);
    cb = Callback();
    ASSERT_TRUE(start());
    EXPECT_TRUE(cb.session) << cb.refusal;
    std::vector<Logged> got = requests();
    ASSERT_EQ(got.size(), seen + 1);
    Logged l = got[seen++];
    EXPECT_TRUE(l.why.empty()) << l.why[0];
    EXPECT_EQ(l.params["username"], c.user);
    if (c.ipaddr)
      EXPECT_EQ(l.params["ipaddr"], c.ipaddr);
    else
      EXPECT_EQ(l.params.count("ipaddr"), 0u);
    verifier->end(&conn);
  }
}

// The method choice from two devices in either mode, and the request each
// option sends.
TEST_F(DuoVerifierTest, DevicesBecomeOptionsInEitherMode) {
  if (!ready()) ZEL_SKIP_MISSING() << whyNot();
  struct Case {
    const char* mode;
    std::vector<std::string> options;
    // factor and device each option sends (empty device: none).
    std::vector<std::pair<std::string, std::string>> sends;
  };
  const std::string d1 = "DPFZRS9FB0D46QFTM891", d2 = "DHEKH0JJIYC1LX3AZWO4";
  const Case kCases[] = {
      {"BestDevice",
       {"Duo Push to iOS (XXX-XXX-0100)", "Text me at XXX-XXX-0199", "Call me at iOS (XXX-XXX-0100)",
        "Enter passcode"},
       {{"push", d1}, {"sms", d2}, {"phone", d1}, {"passcode", ""}}},
      {"AllDevices",
       {"Duo Push to iOS (XXX-XXX-0100)", "Call me at iOS (XXX-XXX-0100)",
        "Duo Push to XXX-XXX-0199", "Text me at XXX-XXX-0199", "Enter passcode"},
       {{"push", d1}, {"phone", d1}, {"push", d2}, {"sms", d2}, {"passcode", ""}}},
  };
  zeltest::ScopedParam creds("DuoCredentials", credentials().c_str());
  make();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mode);
    zeltest::ScopedParam mode("DuoDeviceChoice", c.mode);
    for (size_t option = 0; option < c.options.size(); option++) {
      SCOPED_TRACE(option);
      std::string answers = "{\"date\": \"" + std::string(kDate) +
                            "\", \"/auth/v2/preauth\": {\"status\": 200, \"body\": " + kTwoDevices +
                            "}, \"/auth/v2/auth\": {\"status\": 200, \"body\": " +
                            R"({"stat": "OK", "response": {"result": "allow", "status_msg": "Success. Logging you in..."}}}})";
      service.answer(answers);
      cb = Callback();
      ASSERT_TRUE(start());
      ASSERT_EQ(cb.prompts, 1);
      EXPECT_EQ(options(), c.options);
      int n = int(c.options.size()) - 1;
      std::string applies = "choice=" + std::to_string(n);
      EXPECT_EQ(cb.expression, "!(" + applies + ")|passcode");
      EXPECT_FALSE(cb.multiLine);
      ASSERT_EQ(cb.elements.size(), 3u);
      auto* choice = dynamic_cast<intText::UiChoice*>(cb.elements[0].get());
      ASSERT_TRUE(choice);
      EXPECT_STREQ(choice->id(), "choice");
      EXPECT_STREQ(choice->label(), "Choose Duo method:");
      EXPECT_FALSE(choice->editable());
      EXPECT_EQ(choice->selected(), 0);
      auto* next = dynamic_cast<intText::UiMessage*>(cb.elements[1].get());
      ASSERT_TRUE(next);
      EXPECT_STREQ(next->id(), "nextCode");
      EXPECT_STREQ(next->aux1(), applies.c_str());
      EXPECT_STREQ(next->text(), "The next SMS code from XXX-XXX-0199 begins with \"4\".");
      auto* code = dynamic_cast<intText::UiEdit*>(cb.elements[2].get());
      ASSERT_TRUE(code);
      EXPECT_STREQ(code->id(), "passcode");
      EXPECT_STREQ(code->label(), "Passcode:");
      EXPECT_TRUE(code->echo());
      EXPECT_STREQ(code->aux1(), applies.c_str());

      size_t before = requests().size();
      ASSERT_TRUE(answer(int(option), "123456"));
      std::vector<Logged> got = requests();
      ASSERT_EQ(got.size(), before + 1);
      Logged l = got.back();
      EXPECT_TRUE(l.why.empty()) << l.why[0];
      EXPECT_EQ(l.path, "/auth/v2/auth");
      EXPECT_EQ(l.params["factor"], c.sends[option].first);
      EXPECT_EQ(l.params["username"], "alice");
      EXPECT_EQ(l.params["ipaddr"], "192.0.2.7");
      if (c.sends[option].second.empty())
        EXPECT_EQ(l.params.count("device"), 0u);
      else
        EXPECT_EQ(l.params["device"], c.sends[option].second);
      EXPECT_EQ(l.params.count("type"), c.sends[option].first == "push" ? 1u : 0u);
      if (c.sends[option].first == "push") {
        EXPECT_EQ(l.params["type"], "Kovalt Server authentication");
      }
      if (c.sends[option].first == "passcode")
        EXPECT_EQ(l.params["passcode"], "123456");
      else
        EXPECT_EQ(l.params.count("passcode"), 0u);
      if (c.sends[option].first == "sms") {
        // The text message brings a passcode, asked for next.
        ASSERT_EQ(cb.prompts, 2);
        EXPECT_EQ(cb.results, 0);
        EXPECT_EQ(cb.expression, "passcode");
        ASSERT_GE(cb.elements.size(), 1u);
        auto* edit = dynamic_cast<intText::UiEdit*>(cb.elements[0].get());
        ASSERT_TRUE(edit);
        EXPECT_STREQ(edit->label(), "Passcode:");
        ASSERT_TRUE(answer(-1, "4123"));
        got = requests();
        EXPECT_EQ(got.back().params["factor"], "passcode");
        EXPECT_EQ(got.back().params["passcode"], "4123");
      }
      EXPECT_EQ(cb.results, 1);
      EXPECT_TRUE(cb.session) << cb.refusal;
      verifier->end(&conn);
    }
  }
}

// The second step's answer decides; a text message is followed by the
// passcode prompt whatever Duo said of it.
TEST_F(DuoVerifierTest, AuthResultDecides) {
  if (!ready()) ZEL_SKIP_MISSING() << whyNot();
  struct Case {
    int option;  // in BestDevice mode: 0 push, 1 sms, 2 phone, 3 passcode
    const char* result;
    bool granted;
  };
  const Case kCases[] = {
      {0, "allow", true}, {0, "deny", false}, {2, "deny", false},
      {3, "allow", true}, {3, "deny", false}, {1, "deny", true},  // sms, then passcode allowed
  };
  zeltest::ScopedParam creds("DuoCredentials", credentials().c_str());
  make();
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.option) + c.result);
    std::string answers = "{\"/auth/v2/preauth\": {\"status\": 200, \"body\": " +
                          std::string(kTwoDevices) +
                          "}, \"/auth/v2/auth\": {\"status\": 200, \"body\": {\"stat\": \"OK\", "
                          "\"response\": {\"result\": \"" +
                          c.result + "\", \"status_msg\": \"said " + c.result + "\"}}}}";
    service.answer(answers);
    cb = Callback();
    plattest::LogCapture log({"InteractiveTextVerifierDuo"});
    ASSERT_TRUE(start());
    ASSERT_EQ(cb.prompts, 1);
    ASSERT_TRUE(answer(c.option, "999"));
    if (c.option == 1) {
      ASSERT_EQ(cb.prompts, 2);
      service.answer("{\"/auth/v2/auth\": {\"status\": 200, \"body\": " + std::string(kOkAllow) +
                     "}}");
      ASSERT_TRUE(answer(-1, "4000"));
    }
    ASSERT_EQ(cb.results, 1);
    EXPECT_EQ(bool(cb.session), c.granted) << cb.refusal;
    if (!c.granted) {
      EXPECT_EQ(cb.refusalType, "AuthFailure");
      EXPECT_EQ(cb.refusal, "Duo authentication failed");
      EXPECT_TRUE(log.has("InteractiveTextVerifierDuo: Denying access to alice, Duo denies access "
                          "('said deny')"))
          << log.all();
    } else if (c.option != 1) {
      EXPECT_TRUE(log.has("InteractiveTextVerifierDuo: Granting access to alice, Duo permits "
                          "access ('said allow')"))
          << log.all();
    }
    verifier->end(&conn);
  }
}

// What a device shows, and a user with no usable device asked for a
// passcode alone.
TEST_F(DuoVerifierTest, DeviceNamesAndThePasscodeOnlyPrompt) {
  if (!ready()) ZEL_SKIP_MISSING() << whyNot();
  struct Case {
    const char* devices;
    std::vector<std::string> options;  // empty: the passcode prompt alone
  };
  const Case kCases[] = {
      {R"([{"device": "D1", "number": "+1 555", "capabilities": ["phone"]}])",
       {"Call me at +1 555", "Enter passcode"}},
      {R"([{"device": "D2", "display_name": "", "name": "", "capabilities": ["push"]}])",
       {"Duo Push to D2", "Enter passcode"}},
      {R"([{"device": "D3", "name": "Pixel", "number": 5, "capabilities": ["push", "sms"]}])",
       {"Duo Push to Pixel", "Text me at Pixel", "Enter passcode"}},
      {R"([{"device": "D4", "name": "Token"}, {"device": "D5", "capabilities": ["mobile_otp"]}])",
       {}},
      {R"([])", {}},
      {R"("none")", {}},
  };
  zeltest::ScopedParam creds("DuoCredentials", credentials().c_str());
  make();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.devices);
    service.answer(preauth(std::string(R"({"stat": "OK", "response": {"result": "auth", "devices": )") +
                           c.devices + "}}"));
    cb = Callback();
    ASSERT_TRUE(start());
    ASSERT_EQ(cb.prompts, 1) << cb.refusal;
    EXPECT_EQ(options(), c.options);
    if (c.options.empty()) {
      EXPECT_EQ(cb.expression, "passcode");
      ASSERT_EQ(cb.elements.size(), 1u);
      auto* edit = dynamic_cast<intText::UiEdit*>(cb.elements[0].get());
      ASSERT_TRUE(edit);
      EXPECT_STREQ(edit->id(), "passcode");
      EXPECT_STREQ(edit->label(), "Duo passcode:");
      service.answer("{\"/auth/v2/auth\": {\"status\": 200, \"body\": " + std::string(kOkAllow) +
                     "}}");
      ASSERT_TRUE(answer(-1, "314159"));
      EXPECT_TRUE(cb.session) << cb.refusal;
      EXPECT_EQ(parseRequests(service.requests()).back().params["passcode"], "314159");
    }
    verifier->end(&conn);
  }
}

// Sessions that cannot start: nothing is sent, nothing kept.
TEST_F(DuoVerifierTest, BeginRefusesWithoutUserOrCredentials) {
  if (!ready()) ZEL_SKIP_MISSING() << whyNot();
  struct Case {
    const char* user;  // null: no earlier session
    std::string credentials;
    const char* error;
  };
  const char* kNoUser =
      "Duo authentication must be used after a primary authenticator which provides the Duo "
      "username";
  const char* kBadCreds = "DuoCredentials parameter not configured correctly";
  const Case kCases[] = {
      {nullptr, credentials(), kNoUser},
      {"", credentials(), kNoUser},
      {"alice", "", kBadCreds},
      {"alice", "https://" + std::string(kIntegrationKey) + "@" + service.host(), kBadCreds},
      {"alice", "https://:" + std::string(kSecretKey) + "@" + service.host(), kBadCreds},
      {"alice", "https://" + std::string(kIntegrationKey) + ":@" + service.host(), kBadCreds},
      {"alice", "https://duo-host-only.example", kBadCreds},
      {"alice", service.host(), kBadCreds},
  };
  make();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.credentials);
    zeltest::ScopedParam creds("DuoCredentials", c.credentials.c_str());
    if (c.user) {
      conn.earlier = std::make_unique<kxauth::SSessionWithPerms>();
      conn.earlier->name.assign(c.user);
    } else {
      conn.earlier.reset();
    }
    cb = Callback();
    try {
      verifier->begin(&conn, &cb);
      ADD_FAILURE() << "began";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), c.error);
    }
    EXPECT_EQ(verifier->sessionCount(), 0);
  }
  for (int i = 0; i < 10; i++)
    loop.processEvents(5);
  EXPECT_EQ(cb.results + cb.prompts, 0);
  EXPECT_EQ(requests().size(), 0u);
}

// A dialogue ended while its request is out hears nothing more; a fresh one
// on the same connection works.
TEST_F(DuoVerifierTest, EndCancelsThePendingRequest) {
  if (!ready()) ZEL_SKIP_MISSING() << whyNot();
  zeltest::ScopedParam creds("DuoCredentials", credentials().c_str());
  service.answer(preauth(kOkAllow));
  make();
  verifier->begin(&conn, &cb);
  EXPECT_EQ(verifier->sessionCount(), 1);
  verifier->end(&conn);
  EXPECT_EQ(verifier->sessionCount(), 0);
  for (int i = 0; i < 50; i++)
    loop.processEvents(5);
  EXPECT_EQ(cb.results + cb.prompts, 0);
  ASSERT_TRUE(start());
  EXPECT_TRUE(cb.session);
}

// The method may end the dialogue from inside either callback (a refusal
// closes the connection at once); the session is gone then and must not be
// touched again.
TEST_F(DuoVerifierTest, DialogueMayEndFromInsideTheCallbacks) {
  if (!ready()) ZEL_SKIP_MISSING() << whyNot();
  struct EndingCallback : Callback {
    void prompt(const intText::UiElementList& e, const char* expr, bool multi) override {
      Callback::prompt(e, expr, multi);
      verifier->end(conn);
    }
    void result(std::unique_ptr<kxauth::SSessionWithPerms> s, const rfb::ConnClose* r) override {
      Callback::result(std::move(s), r);
      verifier->end(conn);
    }
    intText::InteractiveTextVerifierDuo* verifier = nullptr;
    kxauth::SConn* conn = nullptr;
  };
  const std::string kCases[] = {
      preauth(kOkAllow),
      preauth(R"({"stat": "OK", "response": {"result": "deny"}})"),
      preauth(kTwoDevices),
      R"({"/auth/v2/preauth": {"status": 500, "body": ""}})",
  };
  zeltest::ScopedParam creds("DuoCredentials", credentials().c_str());
  make();
  for (const std::string& c : kCases) {
    SCOPED_TRACE(c);
    service.answer(c);
    EndingCallback ending;
    ending.verifier = verifier.get();
    ending.conn = &conn;
    verifier->begin(&conn, &ending);
    auto start = std::chrono::steady_clock::now();
    while (ending.prompts + ending.results == 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
      loop.processEvents(10);
    EXPECT_EQ(ending.prompts + ending.results, 1);
    EXPECT_EQ(verifier->sessionCount(), 0);
  }
}

// Time-outs on the injected clock: the preauth gives up with the client's
// default, a push waits two minutes for the user's phone.
TEST_F(DuoVerifierTest, UnansweredRequestsTimeOutAsError) {
  if (!ready()) ZEL_SKIP_MISSING() << whyNot();
  zeltest::ScopedParam creds("DuoCredentials", credentials().c_str());
  make();
  // Runs the loop a while for the request to go out, then moves the clock.
  auto wait = [this](int64_t ms) {
    for (int i = 0; i < 30; i++)
      loop.processEvents(10);
    gMono += ms * zeltest::kMs;
    for (int i = 0; i < 5; i++)
      loop.processEvents(10);
  };
  service.answer(R"({"/auth/v2/preauth": {"hang": true, "status": 200, "body": ""}})");
  plattest::LogCapture log({"InteractiveTextVerifierDuo"});
  verifier->begin(&conn, &cb);
  wait(14000);
  EXPECT_EQ(cb.results, 0);
  wait(2000);
  ASSERT_EQ(cb.results, 1);
  EXPECT_FALSE(cb.session);
  EXPECT_EQ(cb.refusalType, "AuthError");
  EXPECT_TRUE(log.contains("Timed out fetching resource")) << log.all();
  verifier->end(&conn);

  service.answer("{\"/auth/v2/preauth\": {\"status\": 200, \"body\": " + std::string(kTwoDevices) +
                 "}, \"/auth/v2/auth\": {\"hang\": true, \"status\": 200, \"body\": \"\"}}");
  cb = Callback();
  ASSERT_TRUE(start());
  ASSERT_EQ(cb.prompts, 1);
  kxexpr::ExpressionSet answers;
  answers.set("choice", plat::SharedPtr<kxexpr::ExpressionType>(new kxexpr::ExpressionNum(0)));
  verifier->respond(&conn, answers);
  wait(60000);
  EXPECT_EQ(cb.results, 0);
  wait(59000);
  EXPECT_EQ(cb.results, 0);
  wait(2000);
  ASSERT_EQ(cb.results, 1);
  EXPECT_FALSE(cb.session);
  EXPECT_EQ(cb.refusalType, "AuthError");
}

#ifdef DUO_FREE_HOOK
// While set, every block handed back to the allocator is searched for them.
std::atomic<bool> gWatching{false};
std::atomic<int> gFreedWithKey{0};

void onMalloc(const volatile void*, size_t) {}
void onFree(const volatile void* ptr) {
  if (!ptr || !gWatching.load()) return;
  const void* p = const_cast<const void*>(ptr);
  size_t n = __sanitizer_get_allocated_size(ptr);
  for (const char* key : {kIntegrationKey, kSecretKey})
    if (memmem(p, n, key, strlen(key))) gFreedWithKey++;
}
#endif

// The keys are wiped from every copy the verifier makes (the parameter's
// value, the parsed URI, the session's own, the signing), and no log line
// of the verifier or the HTTP and TLS layers under it shows them.
TEST_F(DuoVerifierTest, KeysLeaveNoCopyInFreedMemoryOrLogs) {
#ifndef DUO_FREE_HOOK
  GTEST_SKIP() << "needs the sanitizer allocator's free hook";
#else
  if (!ready()) ZEL_SKIP_MISSING() << whyNot();
  static bool installed = (__sanitizer_install_malloc_and_free_hooks(onMalloc, onFree), true);
  (void)installed;
  zeltest::ScopedParam creds("DuoCredentials", credentials().c_str());
  service.answer("{\"/auth/v2/preauth\": {\"status\": 200, \"body\": " + std::string(kTwoDevices) +
                 "}, \"/auth/v2/auth\": {\"status\": 200, \"body\": " + kOkAllow + "}}");
  plattest::LogCapture log({"InteractiveTextVerifierDuo", "HttpClient", "HttpRequest", "SslEngine",
                            "SslIo", "MbedTlsTrustManager"},
                           110);
  make();
  gFreedWithKey = 0;
  gWatching = true;
  bool prompted = start();
  bool told = prompted && answer(3, "123456");
  verifier->end(&conn);
  verifier.reset();
  gWatching = false;
  ASSERT_TRUE(told);
  EXPECT_TRUE(cb.session) << cb.refusal;
  EXPECT_EQ(gFreedWithKey.load(), 0);
  for (const std::string& line : log.lines) {
    EXPECT_EQ(line.find(kIntegrationKey), std::string::npos) << line;
    EXPECT_EQ(line.find(kSecretKey), std::string::npos) << line;
  }
#endif
}

// The configuration logs every value it sets; the secret key of the
// credentials must not reach those lines.
TEST(DuoCredentialsParam, TheSecretKeyStaysOutOfTheConfigurationsLog) {
  const std::string uri =
      std::string("https://") + kIntegrationKey + ":" + kSecretKey + "@api-1.example.com";
  zeltest::ScopedParam creds("DuoCredentials", uri.c_str());
  plat::ConfigParameter* param = plat::Configuration::global()->findParam("DuoCredentials");
  ASSERT_NE(param, nullptr);
  const std::string logged = plat::loggedValueAt(*param, plat::kPriorityPreference).str();
  EXPECT_EQ(logged.find(kSecretKey), std::string::npos) << logged;
  EXPECT_NE(logged.find("api-1.example.com"), std::string::npos) << logged;
  EXPECT_STREQ(param->getValueStr().str(), uri.c_str());
}

}  // namespace
