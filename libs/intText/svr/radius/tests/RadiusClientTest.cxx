// The RADIUS client against a real FreeRADIUS started for these tests, and
// against stand-in servers on loopback sockets for replies that no sound
// server sends. Resends and give-up times run on a fake clock.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FakeClock.h"
#include "FreeRadiusProcess.h"
#include "RadiusPackets.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "TempDir.h"
#include "crypto/Md5.h"
#include "intText/svr/radius/RadiusClient.h"
#include "intText/svr/radius/RadiusClientCallback.h"
#include "intText/svr/radius/RadiusLastServer.h"
#include "io/FdSelectManager.h"
#include "io/IpInfo.h"
#include "io/IpResolver.h"
#include "io/UdpDgram.h"
#include "plat/Exception.h"

namespace {

using radiustest::addAttr;
using radiustest::Bytes;
using radiustest::MessageAuth;
using radiustest::signReply;

const std::string kSecret = "testing123";

// The tests drive this one loop by hand: the client's timers and sockets make progress while a
// test pumps, and stand still in between.
io::FdSelectManager& loop() {
  return io::FdSelectManager::mainInstance();
}

// Runs the loop until done() holds, for at most ten seconds of real time:
// the daemon and the resolver thread answer in real time.
bool pumpUntil(const std::function<bool()>& done) {
  // Measured on steady_clock, because the fake clock does not move while a test pumps and a
  // deadline on it would never come.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tested before the first pass, so one that already holds returns without
  // running the loop, and work still due is left for pumpNow().
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    // A short wait instead of an open-ended one, so that a condition no socket or timer announces,
    // such as new text in the daemon's log, is looked at again.
    loop().processEvents(10);
  }
  return true;
}

// Runs what is due now on the (fake) clock.
void pumpNow() {
  // Several passes, since one pass can make more work due: ListResolver answers from a timer, and
  // only after that can the client send its first packet.
  for (int i = 0; i < 5; i++)
    loop().processEvents(0);
}

// Port 0 lets the system pick. The probe's socket goes away on return, so the port is free at that
// moment but not reserved, and two calls may give the same number.
int freeUdpPort() {
  io::UdpDgram probe(io::IpInfo("127.0.0.1", 0), false);
  return probe.myInfo().getPort();
}

// One FreeRADIUS for the whole suite: port "signed" adds a Message-
// Authenticator to every reply, as current servers do; port "plain" answers
// as Debian's freeradius does by default, without one. Users: alice with
// the password "wonderland" (PAP and CHAP), carol behind a challenge whose
// answer is "4711".
class FreeRadius {
 public:
  // The daemon starts with the first test that asks for it, so a run filtered down to the other
  // tests does without it. The later tests share the same process and the same log.
  static FreeRadius& instance() {
    static FreeRadius daemon;
    return daemon;
  }
  bool ok() const { return proc_.running(); }
  const std::string& why() const { return proc_.why(); }
  int signedPort = 0;
  int plainPort = 0;
  std::string log() const { return proc_.log(); }

 private:
  // Text of one virtual server. A user other than the two named gets no known password, and so no
  // way to authenticate, which FreeRADIUS answers with a reject.
  static std::string server(const std::string& name, bool sign) {
    std::string s = "server " + name + " {\n  authorize {\n";
    // This block comes first in authorize because `handled` and `reject` below leave the section
    // early, and carol's challenge and reject need it too. FreeRADIUS writes the computed digest
    // over the 0x00 when it encodes the reply.
    if (sign) s += "    update reply {\n      &Message-Authenticator := 0x00\n    }\n";
    // carol's first request has no State and is challenged whatever its password. The second must
    // bring back "round1" together with 4711; setting Auth-Type to Accept then lets her in without
    // a password check. The chap and pap lines pick the method from what the request carries.
    s += R"(    if (User-Name == "alice") {
      update control {
        &Cleartext-Password := "wonderland"
      }
    }
    if (User-Name == "carol") {
      if (!&State) {
        update reply {
          &Reply-Message := "Enter the code"
          &State := "round1"
        }
        update control {
          &Response-Packet-Type := Access-Challenge
        }
        handled
      }
      elsif (&State == "round1" && &User-Password == "4711") {
        update control {
          &Auth-Type := Accept
        }
      }
      else {
        reject
      }
    }
    chap
    pap
  }
  authenticate {
    Auth-Type PAP {
      pap
    }
    Auth-Type CHAP {
      chap
    }
  }
}
)";
    return s;
  }

  // Ties one loopback port to one virtual server, so a test chooses signed or unsigned replies
  // just by the port it sends to.
  static std::string listen(int port, const std::string& name) {
    return "listen {\n  type = auth\n  ipaddr = 127.0.0.1\n  port = " + std::to_string(port) +
           "\n  virtual_server = " + name + "\n}\n";
  }

  FreeRadius() : proc_("zel-radius") {
    signedPort = freeUdpPort();
    // The first probe is already closed, so the system may hand out its port again; two listen
    // blocks on one port could not both be bound.
    do
      plainPort = freeUdpPort();
    while (plainPort == signedPort);
    // A failed start is not reported from here: NEED_FREERADIUS asks ok() at the head of each test
    // that uses this daemon, and takes the reason from why().
    proc_.start(radiustest::baseConfig(proc_.dir().path(), kSecret.c_str()) +
                listen(signedPort, "signed") + listen(plainPort, "plain") + server("signed", true) +
                server("plain", false));
  }

  // Part of a static object, so it is destroyed when the program ends and not between tests.
  radiustest::FreeRadiusProcess proc_;
};

// Declares `daemon` in the test's own scope, so it has to stand as a statement of its own at the
// top of the body and not under an unbraced if.
#define NEED_FREERADIUS()                      \
  FreeRadius& daemon = FreeRadius::instance(); \
  if (!daemon.ok()) ZEL_SKIP_MISSING() << daemon.why();

// What the owner was told.
struct Outcome : intText::RadiusClientCallback {
  // kNone means that no callback has come yet.
  enum Kind { kNone, kChallenge, kResult, kError } kind = kNone;
  // Tests wait for this to leave 0, and compare it with 1 where a second callback for the same
  // attempt would be wrong.
  int calls = 0;
  bool accepted = false;
  std::string text;
  // Keeps a missing text apart from an empty one, since `text` is "" in both cases.
  bool hasText = false;
  // Copied as strings because the exception is lent to handleError by reference, while the checks
  // run after the callback has returned.
  std::string errorType, errorText;

  void handleChallenge(const char* t) override { note(kChallenge, t); }
  void handleResult(bool a, const char* t) override {
    accepted = a;
    note(kResult, t);
  }
  void handleError(const plat::Exception& e) override {
    errorType = e.type();
    errorText = e.message();
    note(kError, nullptr);
  }
  // The three callbacks end here. The null check comes before the assignment because a std::string
  // must not be built from a null pointer.
  void note(Kind k, const char* t) {
    kind = k;
    calls++;
    hasText = t != nullptr;
    text = t ? t : "";
  }
  // Assigns in place, so the object keeps its address and the client that was given a pointer to
  // it can go on reporting to it in the next round.
  void reset() { *this = Outcome(); }
};

plat::MBuf<unsigned char> secretBuf(const std::string& s) {
  return plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), int(s.size()),
                                   true);
}

// One client's settings. The defaults suit a server that answers, so a test sets just the fields
// it is about.
struct Config {
  std::vector<std::string> servers;
  int protocol = intText::RadiusClient::kPap;
  std::string secret = kSecret;
  const char* nasId = "zelserver";
  const char* bind = nullptr;
  // Timeout and interval are in seconds. With 60, 4 and 1 the packets leave at 0, 1, 2 and 3 s,
  // and the attempt ends 60 - 4 = 56 s after the last one, at 59 s.
  int timeout = 60, packets = 4, interval = 1;
};

// The client gets `out` and `last` as plain pointers, so both must outlive it; the tests declare
// them first, which destroys them last. A null `last` means that no answering server is
// remembered.
std::unique_ptr<intText::RadiusClient> makeClient(const Config& c, Outcome& out,
                                                  intText::RadiusLastServer* last = nullptr) {
  loop();  // the timers and sockets need the thread's event loop
  plat::StringList servers;
  for (const std::string& s : c.servers)
    servers.add(s.c_str());
  std::unique_ptr<io::IpInfo> bind;
  // Port 0 fixes the source address and leaves the source port to the system. Without a bind
  // address the pointer stays null.
  if (c.bind) bind = std::make_unique<io::IpInfo>(c.bind, 0);
  return std::make_unique<intText::RadiusClient>(last, &out, servers, c.protocol, c.nasId,
                                                 secretBuf(c.secret), std::move(bind), c.timeout,
                                                 c.packets, c.interval);
}

std::string at(int port) {
  return "127.0.0.1:" + std::to_string(port);
}

// A loopback socket that the tests answer from, or that never answers.
struct StandIn {
  explicit StandIn(const char* host = "127.0.0.1") : sock(io::IpInfo(host, 0), false) {}
  io::UdpDgram sock;
  io::IpInfo lastFrom;
  // Written with a double colon before the port where at() has a single one, so the tests put both
  // notations through the client's parsing.
  std::string name() const {
    return std::string(sock.myInfo().getHostStr()) + "::" + std::to_string(sock.myInfo().getPort());
  }
  // The next request, waiting for it in real time (the resolver thread).
  bool next(Bytes& out) {
    io::DgramBuf d;
    bool got = pumpUntil([&] {
      // A null data pointer means that nothing is waiting yet, and the loop is pumped again.
      d = sock.recvFrom(&lastFrom, nullptr);
      return d.data != nullptr;
    });
    if (got) out.assign(d.data, d.data + d.len);
    return got;
  }
  // A request already waiting, without running the loop.
  bool poll(Bytes& out) {
    io::DgramBuf d = sock.recvFrom(&lastFrom, nullptr);
    // With nothing waiting, `out` keeps its earlier contents, so the return value has to be
    // checked before the bytes are used.
    if (!d.data) return false;
    out.assign(d.data, d.data + d.len);
    return true;
  }
  void reply(const Bytes& p) {
    io::DgramBuf b{int32_t(p.size()), p.data()};
    sock.sendTo(1, &b, lastFrom, nullptr);
  }
};

struct CredentialCase {
  const char* what;
  int protocol;
  const char* user;
  const char* password;
  bool accepted;
};

TEST(RadiusClientFreeRadius, PapAndChapAcceptAndReject) {
  NEED_FREERADIUS();
  // While this clock stands still no resend and no time-out can fall due, however long the real
  // daemon takes, so the callback must come from its reply.
  zeltest::ScopedFakeClock clock;
  const CredentialCase cases[] = {
      {"PAP right", intText::RadiusClient::kPap, "alice", "wonderland", true},
      {"PAP wrong", intText::RadiusClient::kPap, "alice", "wonderlanD", false},
      {"PAP empty", intText::RadiusClient::kPap, "alice", "", false},
      {"CHAP right", intText::RadiusClient::kChap, "alice", "wonderland", true},
      {"CHAP wrong", intText::RadiusClient::kChap, "alice", "wonder", false},
      {"unknown user", intText::RadiusClient::kPap, "mallory", "wonderland", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome out;
    Config cfg;
    // The signed port, so the replies are good whatever RadiusRequireMessageAuthenticator is set
    // to.
    cfg.servers = {at(daemon.signedPort)};
    cfg.protocol = c.protocol;
    auto client = makeClient(cfg, out);
    client->start(c.user, c.password);
    ASSERT_TRUE(pumpUntil([&] { return out.calls > 0; }));
    EXPECT_EQ(out.kind, Outcome::kResult);
    EXPECT_EQ(out.accepted, c.accepted);
    // A result ends the attempt, and the client must be idle by the time its owner has been told.
    EXPECT_FALSE(client->running());
  }
}

TEST(RadiusClientFreeRadius, ChallengeRoundCarriesTheState) {
  NEED_FREERADIUS();
  zeltest::ScopedFakeClock clock;
  struct Case {
    const char* answer;
    bool accepted;
  } cases[] = {{"4711", true}, {"1234", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Outcome out;
    Config cfg;
    cfg.servers = {at(daemon.signedPort)};
    auto client = makeClient(cfg, out);
    // The password may be empty here: the server challenges a request without State before it
    // looks at the password.
    client->start("carol", "");
    ASSERT_TRUE(pumpUntil([&] { return out.calls > 0; }));
    ASSERT_EQ(out.kind, Outcome::kChallenge);
    EXPECT_EQ(out.text, "Enter the code");
    // Without this the wait below would be satisfied by the challenge already counted.
    out.reset();
    // It has to be the same client, since that one holds the State from the challenge. A fresh
    // client would send none and be challenged again.
    client->start("carol", c.answer);
    ASSERT_TRUE(pumpUntil([&] { return out.calls > 0; }));
    EXPECT_EQ(out.kind, Outcome::kResult);
    EXPECT_EQ(out.accepted, c.accepted);
  }
}

// Debian's freeradius answers without a Message-Authenticator unless its
// policy adds one.
TEST(RadiusClientFreeRadius, RepliesWithoutMessageAuthenticatorNeedTheOldServerSetting) {
  NEED_FREERADIUS();
  struct Case {
    const char* require;
    bool answered;
  } cases[] = {{"1", false}, {"0", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.require);
    zeltest::ScopedFakeClock clock;
    // Set before the client is made and scoped to the loop body, so the two cases do not affect
    // each other.
    zeltest::ScopedParam param("RadiusRequireMessageAuthenticator", c.require);
    ASSERT_TRUE(param.ok());
    Outcome out;
    Config cfg;
    cfg.servers = {at(daemon.plainPort)};
    // One packet and 2 s would end the attempt after 1 s of fake time, and that second never
    // passes here. An error can therefore come from the reply alone.
    cfg.timeout = 2;
    cfg.packets = 1;
    auto client = makeClient(cfg, out);
    client->start("alice", "wonderland");
    if (c.answered) {
      ASSERT_TRUE(pumpUntil([&] { return out.calls > 0; }));
      EXPECT_EQ(out.kind, Outcome::kResult);
      EXPECT_TRUE(out.accepted);
      continue;
    }
    // The unsigned reply ends the attempt at once, not the time-out.
    ASSERT_TRUE(pumpUntil([&] { return out.calls > 0; }));
    ASSERT_EQ(out.kind, Outcome::kError);
    EXPECT_NE(out.errorType, "TimedOut");
  }
}

// The README's FreeRADIUS settings: its client block (the requests must
// carry a Message-Authenticator) and its policy that adds one to every
// reply, both taken from the README as written.
struct ReadmeRadius {
  // A non-empty `why` means that the blocks were not found and the other fields are empty.
  std::string client, update, secret, why;
};

ReadmeRadius readmeRadius() {
  ReadmeRadius r;
  // If the file cannot be opened the text stays empty, the searches below find nothing, and the
  // caller gets a reason in `why`.
  std::ifstream in(ZEL_README);
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  const size_t section = readme.find("## RADIUS and Duo");
  // The four spaces tie the search to an indented code block, so the word in running prose is
  // passed over. If the heading is missing, `section` is npos, and a search starting there finds
  // nothing either.
  const size_t client = readme.find("    client ", section);
  const size_t update = readme.find("    update reply {", section);
  if (section == std::string::npos || client == std::string::npos || update == std::string::npos) {
    r.why = "the README shows no FreeRADIUS client and policy";
    return r;
  }
  // Each block up to its closing brace, the README's indent taken off.
  auto block = [&](size_t from) {
    // The 7 is the length of the searched text: newline, four spaces, brace, newline. Adding it
    // keeps the closing brace in the block. Braces nested deeper have more indent and do not
    // match, so the block is not cut short.
    std::istringstream lines(readme.substr(from, readme.find("\n    }\n", from) + 7 - from));
    std::string out;
    // The min() is for blank lines: substr(4) on a line shorter than four characters would throw,
    // while a start equal to the length gives an empty string.
    for (std::string line; std::getline(lines, line);)
      out += line.substr(std::min<size_t>(4, line.size())) + "\n";
    return out;
  };
  r.client = block(client);
  r.update = block(update);
  // "secret = " is 9 characters long, so the value runs from there to the end of the line: "secret
  // = abc" gives "abc". If there is no such line the secret stays empty, which the test checks
  // for.
  const size_t secret = r.client.find("secret = ");
  if (secret != std::string::npos)
    r.secret = r.client.substr(secret + 9, r.client.find('\n', secret) - secret - 9);
  return r;
}

// FreeRADIUS set up as the README says accepts and rejects through our
// client, which checks every reply's Message-Authenticator; the same
// server without the policy ends the attempt at once with an error.
TEST(RadiusClientFreeRadius, TheReadmesSettingsMakeTheStockServerSignItsReplies) {
  const ReadmeRadius readme = readmeRadius();
  ASSERT_EQ(readme.why, "");
  ASSERT_FALSE(readme.secret.empty()) << readme.client;
  // A daemon of its own, because the shared one has a different client block and different
  // policies.
  radiustest::FreeRadiusProcess proc("zel-radius-readme");
  // The shared head without its own client: the README's takes its place.
  std::string config = radiustest::baseConfig(proc.dir().path(), "unused");
  const size_t local = config.find("client local {");
  ASSERT_NE(local, std::string::npos);
  // The 3 covers newline, brace and newline. An indented inner brace does not match, so the erased
  // stretch ends with the client block itself.
  config.erase(local, config.find("\n}\n", local) + 3 - local);
  config += readme.client;
  const int ports[] = {freeUdpPort(), freeUdpPort()};
  ASSERT_NE(ports[0], ports[1]);
  // The two servers are alike except for the README's block, so a difference in outcome between
  // them comes from that policy.
  for (int i = 0; i < 2; i++) {
    const std::string name = i == 0 ? "readme" : "plain";
    const std::string sign = i == 0 ? readme.update : "";
    config +=
        "listen {\n  type = auth\n  ipaddr = 127.0.0.1\n  port = " + std::to_string(ports[i]) +
        "\n  virtual_server = " + name + "\n}\n";
    // The block goes in three places. A rejected request runs the Post-Auth-Type REJECT part in
    // place of the rest of post-auth, so that part gets its own copy for the wrong-password case.
    config += "server " + name + " {\nauthorize {\n" + sign +
              "if (User-Name == \"alice\") {\n  update control {\n"
              "    &Cleartext-Password := \"wonderland\"\n  }\n}\npap\n}\n"
              "authenticate {\n  Auth-Type PAP {\n    pap\n  }\n}\n"
              "post-auth {\n" +
              sign + "  Post-Auth-Type REJECT {\n" + sign + "  }\n}\n}\n";
  }
  if (!proc.start(config)) ZEL_SKIP_MISSING() << proc.why();
  struct Case {
    const char* what;
    int port;
    const char* password;
    Outcome::Kind kind;
    bool accepted;
  };
  const Case cases[] = {
      {"the README's server, right password", ports[0], "wonderland", Outcome::kResult, true},
      {"the README's server, wrong password", ports[0], "wonderlanD", Outcome::kResult, false},
      {"without the policy", ports[1], "wonderland", Outcome::kError, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zeltest::ScopedFakeClock clock;
    Outcome out;
    Config cfg;
    cfg.servers = {at(c.port)};
    // The daemon knows this client by the README's secret, not by kSecret.
    cfg.secret = readme.secret;
    cfg.timeout = 2;
    cfg.packets = 1;
    auto client = makeClient(cfg, out);
    client->start("alice", c.password);
    // At once: the fake clock never reaches the time-out.
    ASSERT_TRUE(pumpUntil([&] { return out.calls > 0; })) << proc.log();
    EXPECT_EQ(out.kind, c.kind) << out.errorType << " " << out.errorText << "\n" << proc.log();
    EXPECT_EQ(out.accepted, c.accepted);
    // A time-out would be an error as well, so the type is what shows that the unsigned reply
    // ended the attempt.
    if (c.kind == Outcome::kError) {
      EXPECT_NE(out.errorType, "TimedOut");
    }
  }
}

TEST(RadiusClientFreeRadius, WrongSecretIsRefused) {
  NEED_FREERADIUS();
  zeltest::ScopedFakeClock clock;
  Outcome out;
  Config cfg;
  cfg.servers = {at(daemon.signedPort)};
  cfg.secret = "not-the-secret";
  cfg.timeout = 2;
  cfg.packets = 1;
  auto client = makeClient(cfg, out);
  // The log is shared with the tests that ran earlier, so the search starts at its present end and
  // an old message cannot satisfy it.
  std::string before = daemon.log();
  client->start("alice", "wonderland");
  // A server that finds the request's Message-Authenticator wrong drops the request without a
  // reply, so its log is the one sign that it has been received.
  ASSERT_TRUE(pumpUntil([&] {
    return daemon.log().find("Shared secret is incorrect", before.size()) != std::string::npos;
  }));
  EXPECT_EQ(out.calls, 0);
  // One packet and a time-out of 2 s leave a final wait of 2 - 1 = 1 s, so this step lands exactly
  // on the give-up time.
  clock.advanceMs(1000);
  pumpNow();
  ASSERT_EQ(out.kind, Outcome::kError);
  EXPECT_EQ(out.errorType, "TimedOut");
  EXPECT_EQ(out.errorText, "RADIUS request(s) timed out");
}

TEST(RadiusClientFreeRadius, NextServerAfterTheFirstTimesOutAndIsRememberedForAnHour) {
  NEED_FREERADIUS();
  zeltest::ScopedFakeClock clock;
  StandIn silent;
  // Declared outside both clients, because the memory of the last good server has to outlive the
  // client that filled it.
  intText::RadiusLastServer last;
  Config cfg;
  cfg.servers = {silent.name(), at(daemon.signedPort)};
  cfg.timeout = 3;
  cfg.packets = 2;

  Outcome out;
  auto client = makeClient(cfg, out, &last);
  client->start("alice", "wonderland");
  Bytes req;
  ASSERT_TRUE(silent.next(req));
  // The interval is the default 1 s, so nothing may be sent at 999 ms and the resend is due at
  // 1000 ms. The second pair of steps brackets the move to the next server, at 2000 ms, in the
  // same way.
  clock.advanceMs(999);
  pumpNow();
  EXPECT_FALSE(silent.poll(req));
  clock.advanceMs(1);
  pumpNow();
  EXPECT_TRUE(silent.poll(req));  // the resend
  clock.advanceMs(999);
  pumpNow();
  EXPECT_EQ(out.calls, 0);
  clock.advanceMs(1);  // 3 s less 2 packets after the first
  // The clock has done its part; the second server is the real daemon and needs real time to
  // answer.
  ASSERT_TRUE(pumpUntil([&] { return out.calls > 0; }));
  EXPECT_TRUE(out.accepted);
  // What is remembered is the server as spelled in the configured list.
  EXPECT_STREQ(last.get(), at(daemon.signedPort).c_str());

  // The server that answered is asked first while remembered.
  for (int lapse : {0, 3600 * 1000 + 1}) {
    SCOPED_TRACE(lapse);
    // The round with lapse 0 answers at the same fake instant as the first client did, so the
    // later jump of 3,600,001 ms is one millisecond past the hour counted from either answer.
    clock.advanceMs(lapse);
    Outcome again;
    auto second = makeClient(cfg, again, &last);
    second->start("alice", "wonderland");
    if (lapse == 0) {
      ASSERT_TRUE(pumpUntil([&] { return again.calls > 0; }));
      EXPECT_TRUE(again.accepted);
      // Both packets of the first attempt have been read already, so anything found here would be
      // a new request to the silent server.
      EXPECT_FALSE(silent.poll(req));
    } else {
      // Once the memory has lapsed the configured order holds again, and the silent server is
      // asked first.
      ASSERT_TRUE(silent.next(req));
      EXPECT_EQ(again.calls, 0);
    }
  }
}

// Replies timed against requests that a loopback socket takes and never
// answers.
TEST(RadiusClientTiming, ResendsAndGivesUpOnTheClock) {
  struct Case {
    // In seconds, with the packets capped at the time-out, the attempt ends at (packets - 1) *
    // interval + (timeout - packets). For 60, 4, 2 that is 6 + 56 = 62; for 3, 10, 1 the cap makes
    // it 3 packets, so 2 + 0 = 2.
    int timeout, packets, interval;
    std::vector<int> sendsMs;
    int giveUpMs;
  } cases[] = {
      {60, 4, 1, {0, 1000, 2000, 3000}, 59000},
      {3, 10, 1, {0, 1000, 2000}, 2000},  // no more packets than seconds
      {60, 4, 2, {0, 2000, 4000, 6000}, 62000},
      {1, 1, 1, {0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.timeout << " s, " << c.packets << " packets");
    zeltest::ScopedFakeClock clock;
    StandIn silent;
    Config cfg;
    cfg.servers = {silent.name()};
    cfg.timeout = c.timeout;
    cfg.packets = c.packets;
    cfg.interval = c.interval;
    Outcome out;
    auto client = makeClient(cfg, out);
    client->start("alice", "x");
    Bytes req, first;
    // The first packet waits for the resolver in real time while the fake clock stands at 0, which
    // is why the list of sends starts with a 0 of its own.
    ASSERT_TRUE(silent.next(first));
    std::vector<int> sends = {0};
    int giveUp = -1;
    // Half-second steps are finer than the intervals used, so an early or late packet shows up
    // under a wrong time. The bound of 70 s lies beyond the latest expected end, 62 s.
    for (int t = 0; t <= 70000 && giveUp < 0; t += 500) {
      // The first turn pumps without moving the clock, so an attempt with no final wait is seen to
      // end at 0.
      if (t) clock.advanceMs(500);
      pumpNow();
      while (silent.poll(req)) {
        sends.push_back(t);
        EXPECT_EQ(req, first);  // resends are the same packet
      }
      if (out.calls) giveUp = t;
    }
    if (c.giveUpMs == 0) sends.erase(sends.begin() + 1, sends.end());
    EXPECT_EQ(sends, c.sendsMs);
    EXPECT_EQ(giveUp, c.giveUpMs);
    EXPECT_EQ(out.kind, Outcome::kError);
    EXPECT_EQ(out.errorText, "RADIUS request(s) timed out");
    // The end is reported once, not once for each packet.
    EXPECT_EQ(out.calls, 1);
  }
}

// A name that stands for several addresses: answers every lookup with the
// given ones, on the next pass of the loop as the real resolvers do.
class ListResolver : public io::IpResolver, private plat::Timer::Callback {
 public:
  // Takes over lookups for this thread as soon as it is built. It must be destroyed after the
  // client, which may still have a lookup to cancel, so the test declares it first.
  explicit ListResolver(std::vector<io::IpInfo> addresses) : addresses_(std::move(addresses)) {
    io::IpResolver::setThreadResolver(this);
  }
  ~ListResolver() override { io::IpResolver::setThreadResolver(nullptr); }
  void resolve(io::IpResolver::Callback* callback, const char* host, int, int) override {
    hosts.push_back(host);
    pending_ = callback;
    timer_.start(0);
  }
  // The timer is left running; when it fires it finds no callback and does nothing.
  void cancel(io::IpResolver::Callback* callback) override {
    if (pending_ == callback) pending_ = nullptr;
  }
  int pendingCount() override { return pending_ ? 1 : 0; }
  std::vector<std::string> hosts;

 private:
  bool handleTimeout(plat::Timer*) override {
    io::IpResolver::Callback* cb = pending_;
    // Cleared before the call, because ipResolved may start another lookup. Clearing it afterwards
    // would wipe out that new request.
    pending_ = nullptr;
    if (cb) cb->ipResolved(this, addresses_);
    return false;
  }
  std::vector<io::IpInfo> addresses_;
  io::IpResolver::Callback* pending_ = nullptr;
  plat::Timer timer_{this};
};

// Each address of a server gets its share of the packets and its own final
// wait, in the resolver's order.
TEST(RadiusClientTiming, PacketsAreSharedOutOverTheAddressesOfAServer) {
  zeltest::ScopedFakeClock clock;
  StandIn a, b, c;
  // The resolver's timer needs the event loop, and here it is used before makeClient() would have
  // created it.
  loop();
  ListResolver resolver({a.sock.myInfo(), b.sock.myInfo(), c.sock.myInfo()});
  Config cfg;
  cfg.servers = {"radius.example.org"};
  cfg.timeout = 10;
  // The share is rounded up, 4 / 3 to 2, so six packets go out in all.
  cfg.packets = 4;  // 2 to each of 3 addresses
  Outcome out;
  auto client = makeClient(cfg, out);
  client->start("alice", "x");
  std::vector<std::pair<int, int>> sends;  // (stand-in, ms)
  int giveUp = -1;
  StandIn* standIns[] = {&a, &b, &c};
  Bytes req;
  // The steps run past the expected end at 27 s, so a late give-up is recorded with its real time
  // instead of being missed.
  for (int t = 0; t <= 40000 && giveUp < 0; t += 500) {
    if (t) clock.advanceMs(500);
    pumpNow();
    for (int i = 0; i < 3; i++)
      while (standIns[i]->poll(req))
        sends.push_back({i, t});
    if (out.calls) giveUp = t;
  }
  // A single entry shows that the name is looked up once and the addresses are then worked through
  // from that answer.
  EXPECT_EQ(resolver.hosts, std::vector<std::string>{"radius.example.org"});
  // Packets at 0 and 1 s, then the rest of the 10 s less the 2 packets.
  EXPECT_EQ(sends, (std::vector<std::pair<int, int>>{
                       {0, 0}, {0, 1000}, {1, 9000}, {1, 10000}, {2, 18000}, {2, 19000}}));
  // The third address starts at 18 s, sends again at 19 s and has its own 10 - 2 = 8 s to wait,
  // which ends at 27 s.
  EXPECT_EQ(giveUp, 27000);
  EXPECT_EQ(out.errorType, "TimedOut");
}

// A stand-in answers the request with forged or unsigned replies first and a
// genuine one after: only the genuine one may count.
TEST(RadiusClientStandIn, ForgedOrMissingMessageAuthenticatorIsDropped) {
  struct Case {
    const char* what;
    MessageAuth firstAuth;
    const char* require;
    // True when the first reply, the Accept, is the one that decides the outcome.
    bool firstCounts;
  } cases[] = {
      {"forged", MessageAuth::kForged, "1", false},
      {"forged, old servers allowed", MessageAuth::kForged, "0", false},
      {"missing", MessageAuth::kNone, "1", false},  // ends the attempt with an error
      {"missing, old servers allowed", MessageAuth::kNone, "0", true},
      {"genuine", MessageAuth::kGood, "1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zeltest::ScopedFakeClock clock;
    zeltest::ScopedParam param("RadiusRequireMessageAuthenticator", c.require);
    StandIn server;
    Config cfg;
    cfg.servers = {server.name()};
    Outcome out;
    auto client = makeClient(cfg, out);
    client->start("alice", "wonderland");
    Bytes req;
    ASSERT_TRUE(server.next(req));
    server.reply(signReply(req, 2, {}, kSecret, c.firstAuth));  // an Accept
    Bytes reject;
    // Attribute 18 is Reply-Message and code 3 an Access-Reject. The first reply accepts and this
    // one rejects with a text, so the outcome tells which of them was taken.
    addAttr(reject, 18, "denied");
    server.reply(signReply(req, 3, reject, kSecret, MessageAuth::kGood));
    ASSERT_TRUE(pumpUntil([&] { return out.calls > 0; }));
    // The wait above stops at the first callback. These passes give the other reply a chance to
    // cause a second one, which the count would show.
    pumpNow();
    EXPECT_EQ(out.calls, 1);
    // A missing authenticator ends the attempt, so the genuine reject after it is not reported. A
    // forged one is passed over and the client goes on listening.
    if (c.firstAuth == MessageAuth::kNone && !c.firstCounts) {
      EXPECT_EQ(out.kind, Outcome::kError);
      continue;
    }
    EXPECT_EQ(out.accepted, c.firstCounts);
    if (!c.firstCounts) {
      EXPECT_EQ(out.text, "denied");
    }
  }
}

// A genuine reply sent from another port of the server's host, or from
// another address, is not the server's: only the one from the address and
// port the request went to counts.
TEST(RadiusClientStandIn, RepliesCountOnlyFromTheServersAddressAndPort) {
  for (const char* other : {"127.0.0.1", "127.0.0.2"}) {
    SCOPED_TRACE(other);
    zeltest::ScopedFakeClock clock;
    StandIn server;
    StandIn impostor(other);
    Config cfg;
    cfg.servers = {server.name()};
    Outcome out;
    auto client = makeClient(cfg, out);
    client->start("alice", "wonderland");
    Bytes req;
    ASSERT_TRUE(server.next(req));
    // No request ever reached this socket, so it is told where the client listens.
    impostor.lastFrom = server.lastFrom;
    // Signed with the right secret over the right request, so the source is the one thing the
    // client can refuse it for.
    impostor.reply(signReply(req, 2, {}, kSecret, MessageAuth::kGood));  // an Accept
    Bytes reject;
    addAttr(reject, 18, "denied");
    server.reply(signReply(req, 3, reject, kSecret, MessageAuth::kGood));
    ASSERT_TRUE(pumpUntil([&] { return out.calls > 0; }));
    EXPECT_EQ(out.kind, Outcome::kResult);
    EXPECT_FALSE(out.accepted);
    EXPECT_EQ(out.text, "denied");
  }
}

// The Access-Request as a server reads it.
TEST(RadiusClientStandIn, RequestsCarryTheConfiguredAttributes) {
  struct Case {
    const char* what;
    int protocol;
    const char* nasId;
    const char* bind;
    std::string user, password;
  } cases[] = {
      {"PAP", intText::RadiusClient::kPap, "zelserver", nullptr, "alice", "wonderland"},
      {"PAP empty password", intText::RadiusClient::kPap, "zelserver", nullptr, "alice", ""},
      {"PAP 16 bytes", intText::RadiusClient::kPap, "zelserver", nullptr, "alice",
       std::string(16, 'p')},
      {"PAP 200 bytes", intText::RadiusClient::kPap, "zelserver", nullptr, "alice",
       std::string(200, 'q')},
      {"CHAP", intText::RadiusClient::kChap, "zelserver", nullptr, "alice", "wonderland"},
      {"long name", intText::RadiusClient::kChap, "zelserver", nullptr, std::string(300, 'u'), "x"},
      {"NAS address", intText::RadiusClient::kPap, "", "127.0.0.1", "bob", "pw"},
      {"NAS IPv6 address", intText::RadiusClient::kChap, "", "::1", "bob", "pw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zeltest::ScopedFakeClock clock;
    StandIn server(c.bind && strchr(c.bind, ':') ? "::1" : "127.0.0.1");
    Config cfg;
    cfg.servers = {server.name()};
    cfg.protocol = c.protocol;
    cfg.nasId = c.nasId;
    cfg.bind = c.bind;
    Outcome out;
    auto client = makeClient(cfg, out);
    client->start(c.user.c_str(), c.password.c_str());
    Bytes req;
    ASSERT_TRUE(server.next(req));
    // Bytes 2 and 3 hold the packet's length, high byte first. The first case has 20 of header, 11
    // for the NAS name, 7 for the user, 18 for the password and 18 for the authenticator: 74.
    ASSERT_EQ(req.size(), size_t((req[2] << 8) | req[3]));
    EXPECT_EQ(req[0], 1);
    auto attrs = radiustest::attributes(req);
    std::vector<int> types;
    for (auto& a : attrs)
      types.push_back(a.type);
    bool v6 = c.bind && strchr(c.bind, ':');
    // 32 is NAS-Identifier, 95 NAS-IPv6-Address and 4 NAS-IP-Address. A configured name takes the
    // place of the address.
    int nasType = *c.nasId ? 32 : v6 ? 95 : 4;
    // 2 is User-Password and 3 is CHAP-Password.
    int pwType = c.protocol == intText::RadiusClient::kPap ? 2 : 3;
    // Compares order as well as contents. There is no State before a challenge, and no
    // CHAP-Challenge, because the request authenticator serves as the challenge. 80, the
    // Message-Authenticator, stands last, and the digest check below relies on that.
    EXPECT_EQ(types, (std::vector<int>{nasType, 1, pwType, 80}));
    if (*c.nasId) {
      EXPECT_EQ(std::string(attrs[0].value.begin(), attrs[0].value.end()), c.nasId);
    } else {
      Bytes addr = v6 ? Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1} : Bytes{127, 0, 0, 1};
      EXPECT_EQ(attrs[0].value, addr);
      // Sent from the bind address.
      EXPECT_TRUE(server.lastFrom.sameHost(io::IpInfo(c.bind, 0)));
    }
    // An attribute's length is one byte and counts its own two header bytes, so a value holds at
    // most 253. The name of 300 bytes is cut to that.
    EXPECT_EQ(std::string(attrs[1].value.begin(), attrs[1].value.end()), c.user.substr(0, 253));

    // The 16-byte request authenticator follows the code, the identifier and the two length bytes.
    const unsigned char* auth = req.data() + 4;
    if (pwType == 2) {
      // Undo the hiding as the server does.
      Bytes hidden = attrs[2].value;
      // User-Password carries at most 128 bytes, so the password of 200 is cut before it is
      // hidden.
      std::string sent = c.password.substr(0, 128);
      // Rounded up to whole blocks of 16: 10 bytes give 16, 16 stay 16 and 128 stay 128. An empty
      // password still fills one block.
      size_t padded = sent.empty() ? 16 : (sent.size() + 15) / 16 * 16;
      ASSERT_EQ(hidden.size(), padded);
      Bytes plain(hidden.size());
      for (size_t off = 0; off < hidden.size(); off += 16) {
        crypto::Md5 md5;
        md5.update(kSecret.size(), kSecret.data());
        // The first block is masked with the MD5 of secret and request authenticator, each later
        // one with the MD5 of secret and the hidden block before it. The chain therefore reads
        // `hidden`, not `plain`.
        md5.update(16, off ? hidden.data() + off - 16 : auth);
        unsigned char d[16];
        md5.final(d, 16);
        for (int i = 0; i < 16; i++)
          plain[off + i] = hidden[off + i] ^ d[i];
      }
      // The padding is zero bytes, so the expected password is filled up the same way before the
      // comparison.
      sent.resize(padded, '\0');
      EXPECT_EQ(std::string(plain.begin(), plain.end()), sent);
    } else {
      // One identifier byte and a 16-byte MD5.
      ASSERT_EQ(attrs[2].value.size(), 17u);
      EXPECT_EQ(attrs[2].value[0], 0);
      // A CHAP response is the MD5 of identifier, password and challenge, in that order. The
      // secret plays no part in it.
      crypto::Md5 md5;
      unsigned char ident = 0, d[16];
      md5.update(1, &ident);
      md5.update(c.password.size(), c.password.data());
      md5.update(16, auth);
      md5.final(d, 16);
      EXPECT_EQ(Bytes(attrs[2].value.begin() + 1, attrs[2].value.end()), Bytes(d, d + 16));
    }
    // The Message-Authenticator, last, over the packet with itself zeroed.
    Bytes zeroed = req;
    std::fill(zeroed.end() - 16, zeroed.end(), 0);
    // HMAC-MD5 keyed with the secret over the whole packet, header included, so a change to any
    // other attribute shows here too.
    crypto::HmacMd5 h(kSecret.data(), kSecret.size());
    h.update(zeroed.data(), zeroed.size());
    unsigned char mac[16];
    h.finish(mac, 16);
    EXPECT_EQ(Bytes(req.end() - 16, req.end()), Bytes(mac, mac + 16));
  }
}

TEST(RadiusClientStandIn, ChallengeStateGoesIntoTheNextRequestOnly) {
  zeltest::ScopedFakeClock clock;
  StandIn server;
  Config cfg;
  cfg.servers = {server.name()};
  Outcome out;
  auto client = makeClient(cfg, out);
  struct Round {
    const char* state;  // in the challenge; null: none
    const char* text;
  } rounds[] = {{"s-one", "first"}, {nullptr, nullptr}, {"s-two", "x"}};
  // The State from the previous challenge, null before the first. The second challenge has none,
  // so the third request must not still carry "s-one".
  const char* expectState = nullptr;
  int lastId = -1;
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.text ? r.text : "(none)");
    client->start("carol", "answer");
    Bytes req;
    ASSERT_TRUE(server.next(req));
    if (lastId >= 0) {
      // The cast wraps as the one-byte identifier does: after 255 comes 0.
      EXPECT_EQ(req[1], uint8_t(lastId + 1));  // a new identifier each time
    }
    lastId = req[1];
    auto attrs = radiustest::attributes(req);
    // Attribute 24 is State.
    const radiustest::Attr* st = radiustest::find(attrs, 24);
    if (expectState) {
      ASSERT_TRUE(st);
      EXPECT_EQ(std::string(st->value.begin(), st->value.end()), expectState);
    } else {
      EXPECT_FALSE(st);
    }
    Bytes a;
    if (r.text) addAttr(a, 18, r.text);
    if (r.state) addAttr(a, 24, r.state);
    // Cleared before the reply goes out, so the wait below sees this round's callback and not the
    // last one's.
    out.reset();
    // Code 11 is an Access-Challenge.
    server.reply(signReply(req, 11, a, kSecret, MessageAuth::kGood));
    ASSERT_TRUE(pumpUntil([&] { return out.calls > 0; }));
    EXPECT_EQ(out.kind, Outcome::kChallenge);
    // A challenge without Reply-Message reaches the owner as a null text, not as an empty string.
    EXPECT_EQ(out.hasText, r.text != nullptr);
    expectState = r.state;
  }
}

TEST(RadiusClientStandIn, UnresolvableServerFallsThroughToTheNext) {
  zeltest::ScopedFakeClock clock;
  StandIn server;
  Config cfg;
  // The bracket is never closed, so the name cannot be parsed. The request must reach the second
  // server although the fake clock stands still, so the client moves on without waiting.
  cfg.servers = {"[not-an-endpoint", server.name()};
  Outcome out;
  auto client = makeClient(cfg, out);
  client->start("alice", "pw");
  Bytes req;
  ASSERT_TRUE(server.next(req));
  server.reply(signReply(req, 2, {}, kSecret, MessageAuth::kGood));
  ASSERT_TRUE(pumpUntil([&] { return out.calls > 0; }));
  EXPECT_TRUE(out.accepted);

  // Only one server, and it cannot be parsed: its failure reaches the owner.
  Outcome bad;
  Config one;
  one.servers = {"[not-an-endpoint"};
  auto lone = makeClient(one, bad);
  lone->start("alice", "pw");
  ASSERT_TRUE(pumpUntil([&] { return bad.calls > 0; }));
  EXPECT_EQ(bad.kind, Outcome::kError);
  // With no server left to try, the owner gets the error from the name itself. The clock has not
  // moved, so a time-out would be wrong here.
  EXPECT_NE(bad.errorType, "TimedOut");
}

}  // namespace
