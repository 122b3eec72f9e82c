// The SOCKS 5 and HTTP CONNECT connectors against proxies written here that
// answer as each test scripts and then relay to a real server, and the
// proxy-choosing connector in front of them.

#include <gtest/gtest.h>
#include <poll.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ClientTestUtil.h"
#include "TestServer.h"
#include "http/HttpConnectConnector.h"
#include "http/NativeHttpClient.h"
#include "io/Io.h"
#include "io/ProxyError.h"
#include "io/proxy/ProxyFetcherConnector.h"
#include "io/proxy/ProxyTcpConnector.h"
#include "plat/Base64.h"
#include "plat/Time.h"
#include "rdr/InStream.h"

namespace {

using http_test::Conn;
using http_test::headerOf;
using http_test::TestServer;

// Copies bytes both ways until either side closes.
void relay(Conn& a, int port) {
  int b = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(uint16_t(port));
  if (connect(b, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(b);
    return;
  }
  for (;;) {
    pollfd p[2] = {{a.fd(), POLLIN, 0}, {b, POLLIN, 0}};
    if (poll(p, 2, 5000) <= 0) break;
    char buf[16384];
    bool done = false;
    for (int i = 0; i < 2; i++) {
      if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = recv(p[i].fd, buf, sizeof(buf), 0);
      if (n <= 0) {
        done = true;
        break;
      }
      send(p[1 - i].fd, buf, size_t(n), MSG_NOSIGNAL);
    }
    if (done) break;
  }
  close(b);
}

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int c : list)
    s += char(c);
  return s;
}

// What a connector reported.
struct Outcome : io::IoConnected {
  ~Outcome() override {
    if (io) io->shutdown(false, false);
  }
  void connected(io::IoConnector*, io::IoPtr newIo) override { io = newIo.release(); }
  void connectFailed(io::IoConnector*, const plat::Exception& e) override {
    failed = true;
    error = e.message();
    if (auto* p = dynamic_cast<const io::ProxyError*>(&e)) kind = p->kindName();
  }
  bool done() const { return io || failed; }
  io::Io* io = nullptr;
  bool failed = false;
  std::string error, kind;
};

bool run(io::IoConnector& c, Outcome& o, int limitMs = 10000) {
  c.start(&o);
  return io_test::runUntil(
      io::FdSelectManager::mainInstance(), [&] { return o.done(); }, limitMs);
}

// The HTTP server the tunnels lead to.
void answer(TestServer*, Conn& c) {
  while (!c.readHead().empty())
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nserver");
}

class ProxyTest : public ::testing::Test {
 protected:
  ProxyTest() : target([this](Conn& c) { answer(&target, c); }) {}
  http_test::CleanProxyEnv env;
  TestServer target;
};

// A SOCKS 5 proxy whose replies the test scripts. Each connection reads the
// greeting, sends methodReply; on method 2 reads the credentials and sends
// credsReply; reads the request and sends connectReply; relays on success.
struct SocksScript {
  std::vector<std::string> methodReplies;  // per connection
  std::string credsReply = bytes({1, 0});
  std::string connectReply = bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 80});
  int relayTo = 0;
  bool silent = false;
};

void socksProxy(TestServer* s, const SocksScript* shared, Conn& c) {
  // The test changes its script between cases while this thread may run on.
  const SocksScript copy = *shared;
  const SocksScript* script = &copy;
  if (script->silent) {
    c.waitClosed(5000);
    return;
  }
  std::string head = c.readBytes(2);
  if (head.size() < 2) return;
  std::string greeting = head + c.readBytes(size_t(uint8_t(head[1])));
  s->note("greeting:" + greeting);
  int n = s->accepted() - 1;
  const std::string& reply =
      script->methodReplies[std::min<size_t>(size_t(n), script->methodReplies.size() - 1)];
  c.write(reply);
  if (reply.size() == 2 && reply[1] == 2) {
    std::string v = c.readBytes(2);
    std::string user = c.readBytes(size_t(uint8_t(v[1])));
    std::string plen = c.readBytes(1);
    std::string pass = c.readBytes(size_t(uint8_t(plen[0])));
    s->note("creds:" + user + ":" + pass);
    c.write(script->credsReply);
    if (script->credsReply[1] != 0) return;
  } else if (reply[1] != 0) {
    c.waitClosed(2000);
    return;
  }
  std::string req = c.readBytes(4);
  if (req.size() < 4) return;
  std::string addr;
  if (req[3] == 1) addr = c.readBytes(4);
  if (req[3] == 4) addr = c.readBytes(16);
  if (req[3] == 3) {
    std::string len = c.readBytes(1);
    addr = len + c.readBytes(size_t(uint8_t(len[0])));
  }
  std::string port = c.readBytes(2);
  s->note("request:" + req + addr + port);
  c.write(script->connectReply);
  if (script->connectReply[1] == 0 && script->relayTo) relay(c, script->relayTo);
}

class SocksTest : public ProxyTest {
 protected:
  SocksTest() : proxy([this](Conn& c) { socksProxy(&proxy, &script, c); }) {
    script.methodReplies = {bytes({5, 0})};
    script.relayTo = target.port();
  }
  // Closes what the test let go, so the proxy's threads end.
  ~SocksTest() override { io_test::runPasses(io::FdSelectManager::mainInstance(), 10); }
  std::vector<std::string> notes(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& n : proxy.notes())
      if (n.rfind(prefix, 0) == 0) out.push_back(n.substr(prefix.size()));
    return out;
  }
  SocksScript script;
  TestServer proxy;
};

TEST_F(SocksTest, TunnelNamesTheTarget) {
  io::Socks5Connector c("target.example", 443, proxy.endpoint().c_str());
  Outcome o;
  ASSERT_TRUE(run(c, o));
  ASSERT_TRUE(o.io) << o.error;
  EXPECT_STREQ(o.io->peerEndpoint().str(), "target.example::443");
  EXPECT_STREQ(o.io->resolvedPeerEndpoint().str(), "target.example::443");
  EXPECT_STREQ(o.io->peerAddress().str(), "target.example");
  EXPECT_STREQ(o.io->displayName(), "target.example::443");
  EXPECT_EQ(notes("greeting:"), std::vector<std::string>{bytes({5, 1, 0})});
  EXPECT_EQ(notes("request:"),
            std::vector<std::string>{bytes({5, 1, 0, 3, 14}) + "target.example" + bytes({1, 187})});
  EXPECT_EQ(std::string(c.methodName()), "Direct TCP via SOCKS5 proxy " + proxy.endpoint());
  EXPECT_EQ(std::string(c.localisedMethodName().str()),
            "Direct TCP via SOCKS5 proxy " + proxy.endpoint());
}

TEST_F(SocksTest, AddressTypesOfTheTarget) {
  const struct {
    const char* host;
    std::string request;
  } cases[] = {
      {"10.0.0.1", bytes({5, 1, 0, 1, 10, 0, 0, 1, 0, 80})},
      {"[2001:db8::1]",
       bytes({5, 1, 0, 4, 0x20, 1, 0xd, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80})},
      {"h", bytes({5, 1, 0, 3, 1, 'h', 0, 80})},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.host);
    io::Socks5Connector c(cs.host, 80, proxy.endpoint().c_str());
    Outcome o;
    ASSERT_TRUE(run(c, o));
    ASSERT_TRUE(o.io) << o.error;
    EXPECT_EQ(notes("request:").back(), cs.request);
  }
}

TEST_F(SocksTest, ReplyCodes) {
  const struct {
    int code;
    const char* kind;
  } cases[] = {{1, "BadProtocol"},   {2, "ConnectDenied"}, {3, "ConnectFailed"},
               {4, "ConnectFailed"}, {5, "ConnectFailed"}, {6, "ConnectFailed"},
               {7, "BadProtocol"},   {8, "ConnectDenied"}, {9, "BadProtocol"},
               {255, "BadProtocol"}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.code);
    script.connectReply = bytes({5, cs.code, 0, 1, 0, 0, 0, 0, 0, 0});
    io::Socks5Connector c("h", 80, proxy.endpoint().c_str());
    Outcome o;
    ASSERT_TRUE(run(c, o));
    EXPECT_TRUE(o.failed);
    EXPECT_EQ(o.kind, cs.kind) << o.error;
  }
}

TEST_F(SocksTest, ReplyAddressTypes) {
  const struct {
    std::string reply;
    bool ok;
  } cases[] = {
      {bytes({5, 0, 0, 1, 1, 2, 3, 4, 0, 80}), true},
      {bytes({5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80}), true},
      {bytes({5, 0, 0, 3, 5}) + "proxy" + bytes({0, 80}), true},
      {bytes({5, 0, 0, 7, 0, 80}), false},
      {bytes({4, 0, 0, 1, 1, 2, 3, 4, 0, 80}), false},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(testing::PrintToString(cs.reply));
    script.connectReply = cs.reply;
    io::Socks5Connector c("h", 80, proxy.endpoint().c_str());
    Outcome o;
    ASSERT_TRUE(run(c, o));
    EXPECT_EQ(o.io != nullptr, cs.ok) << o.error;
    if (!cs.ok) {
      EXPECT_EQ(o.kind, "BadProtocol");
    }
  }
}

TEST_F(SocksTest, NoAcceptableMethodRetriesOnceWithUserPass) {
  script.methodReplies = {bytes({5, 255})};
  io::Socks5Connector c("h", 80, proxy.endpoint().c_str());
  Outcome o;
  ASSERT_TRUE(run(c, o));
  EXPECT_TRUE(o.failed);
  EXPECT_EQ(o.kind, "AuthenticationUnsupported");
  EXPECT_EQ(notes("greeting:"), (std::vector<std::string>{bytes({5, 1, 0}), bytes({5, 2, 2, 0})}));
  EXPECT_EQ(proxy.accepted(), 2);
}

TEST_F(SocksTest, CodeTwoRetriesOnceThenDenied) {
  script.connectReply = bytes({5, 2, 0, 1, 0, 0, 0, 0, 0, 0});
  io::Socks5Connector c("h", 80, proxy.endpoint().c_str());
  Outcome o;
  ASSERT_TRUE(run(c, o));
  EXPECT_EQ(o.kind, "ConnectDenied");
  EXPECT_EQ(proxy.accepted(), 2);
}

TEST_F(SocksTest, UserNameAndPassword) {
  script.methodReplies = {bytes({5, 2})};
  {
    io::Socks5Connector c("h", 80, proxy.endpoint().c_str());
    c.setCredentials("alice", "s3cret");
    Outcome o;
    ASSERT_TRUE(run(c, o));
    ASSERT_TRUE(o.io) << o.error;
    EXPECT_EQ(notes("greeting:").back(), bytes({5, 2, 2, 0}));
    EXPECT_EQ(notes("creds:").back(), "alice:s3cret");
  }
  {
    script.credsReply = bytes({1, 1});
    io::Socks5Connector c("h", 80, proxy.endpoint().c_str());
    c.setCredentials("alice", "wrong");
    Outcome o;
    ASSERT_TRUE(run(c, o));
    EXPECT_EQ(o.kind, "AuthenticationFailed");
  }
  {
    io::Socks5Connector c("h", 80, proxy.endpoint().c_str());
    Outcome o;
    ASSERT_TRUE(run(c, o));
    EXPECT_EQ(o.kind, "AuthenticationRequired");
  }
}

TEST_F(SocksTest, LongTargetNameIsRefusedBeforeSending) {
  std::string name(256, 'a');
  io::Socks5Connector c(name.c_str(), 80, proxy.endpoint().c_str());
  Outcome o;
  ASSERT_TRUE(run(c, o));
  EXPECT_EQ(o.kind, "ConnectFailed");
  EXPECT_TRUE(notes("request:").empty());
}

TEST_F(SocksTest, SilentProxyTimesOut) {
  script.silent = true;
  io::Socks5Connector c("h", 80, proxy.endpoint().c_str());
  c.setHandshakeTimeout(300);
  Outcome o;
  ASSERT_TRUE(run(c, o));
  EXPECT_EQ(o.kind, "ConnectFailed");
  EXPECT_NE(o.error.find("Proxy handshake timed out while connecting to upstream server"),
            std::string::npos);
}

TEST_F(SocksTest, RequestTimeOutCoversConnecting) {
  // A proxy that never answers holds the connection up: the request's own
  // time-out ends it.
  script.silent = true;
  setenv("ALL_PROXY", ("socks5://" + proxy.endpoint()).c_str(), 1);
  http::NativeHttpClient client;
  auto r =
      client.newRequest("GET", ("http://127.0.0.1:" + std::to_string(target.port()) + "/").c_str());
  r->setTimeout(1000);
  http_test::Result res;
  auto begin = plat::monoTime();
  ASSERT_TRUE(http_test::runRequest(*r, res));
  double ms = (plat::monoTime() - begin) / 10000.0;
  EXPECT_EQ(res.error, "Timed out fetching resource");
  EXPECT_GE(ms, 950);
  EXPECT_LT(ms, 3000);
}

TEST_F(SocksTest, UnreachableProxyIsBadConnection) {
  int port;
  {
    TestServer gone([](Conn&) {});
    port = gone.port();
  }
  io::Socks5Connector c("h", 80, ("127.0.0.1:" + std::to_string(port)).c_str());
  Outcome o;
  ASSERT_TRUE(run(c, o));
  EXPECT_EQ(o.kind, "BadConnection");
}

TEST_F(SocksTest, HttpRequestThroughTheProxySettings) {
  setenv("ALL_PROXY", ("socks5://" + proxy.endpoint()).c_str(), 1);
  http::NativeHttpClient client;
  auto r =
      client.newRequest("GET", ("http://127.0.0.1:" + std::to_string(target.port()) + "/").c_str());
  http_test::Result res;
  ASSERT_TRUE(http_test::runRequest(*r, res));
  EXPECT_FALSE(res.failed) << res.error;
  EXPECT_EQ(res.body, "server");
  EXPECT_EQ(proxy.accepted(), 1);
  client.dropIdle();
}

// An HTTP proxy whose answers to CONNECT the test scripts, one per request
// on a connection ("" relays to the target).
struct ConnectScript {
  std::vector<std::string> answers;
  bool closeAfterFirst = false;
  int relayTo = 0;
};

void connectProxy(TestServer* s, const ConnectScript* shared, Conn& c) {
  const ConnectScript copy = *shared;
  const ConnectScript* script = &copy;
  for (;;) {
    std::string head = c.readHead();
    if (head.empty()) return;
    s->note(head);
    // Requests since the test's last "reset".
    size_t n = 0;
    for (const auto& note : s->notes()) {
      if (note == "reset") n = 0;
      n += note.rfind("CONNECT ", 0) == 0;
    }
    const std::string& a = script->answers[std::min(n - 1, script->answers.size() - 1)];
    c.write(a);
    if (a.find(" 200 ") != std::string::npos) {
      if (script->relayTo) relay(c, script->relayTo);
      c.waitClosed(2000);
      return;
    }
    if (script->closeAfterFirst) return;
  }
}

const std::string kChallenge =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=x\r\n"
    "Content-Length: 4\r\n\r\nnope";
const std::string kOk = "HTTP/1.1 200 Connection established\r\n\r\n";

class ConnectTest : public ProxyTest {
 protected:
  ConnectTest() : proxy([this](Conn& c) { connectProxy(&proxy, &script, c); }) {}
  ~ConnectTest() override { io_test::runPasses(io::FdSelectManager::mainInstance(), 10); }
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (const auto& n : proxy.notes())
      if (n.rfind("CONNECT ", 0) == 0) out.push_back(n);
    return out;
  }
  ConnectScript script;
  TestServer proxy;
};

TEST_F(ConnectTest, TunnelAndItsFirstBytes) {
  // A client ignores Content-Length on a 2xx CONNECT answer: what follows
  // is already the target's.
  script.answers = {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nHELLO"};
  http::HttpConnectConnector c("target.example", 443, proxy.endpoint().c_str());
  Outcome o;
  ASSERT_TRUE(run(c, o));
  ASSERT_TRUE(o.io) << o.error;
  EXPECT_STREQ(o.io->peerEndpoint().str(), "target.example::443");
  rdr::InStream& in = o.io->getInStream();
  std::string got;
  ASSERT_TRUE(io_test::runUntil(io::FdSelectManager::mainInstance(), [&] {
    try {
      while (got.size() < 5 && (in.nUnread() || in.check(false, 1)))
        got += char(in.readU8());
    } catch (plat::Exception&) {
    }
    return got.size() == 5;
  }));
  EXPECT_EQ(got, "HELLO");
  auto r = requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].rfind("CONNECT target.example:443 HTTP/1.1\r\nHost: target.example:443\r\n", 0),
            0u)
      << r[0];
  EXPECT_EQ(headerOf(r[0], "Proxy-Connection"), "keep-alive");
  EXPECT_EQ(headerOf(r[0], "Content-Length"), "0");
  EXPECT_EQ(std::string(c.methodName()), "Direct TCP via HTTP CONNECT proxy " + proxy.endpoint());
  EXPECT_EQ(std::string(c.localisedMethodName().str()),
            "Direct TCP via HTTP CONNECT proxy " + proxy.endpoint());
}

TEST_F(ConnectTest, Ipv6TargetInBrackets) {
  script.answers = {kOk};
  http::HttpConnectConnector c("2001:db8::1", 443, proxy.endpoint().c_str());
  Outcome o;
  ASSERT_TRUE(run(c, o));
  ASSERT_TRUE(o.io) << o.error;
  auto r = requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].rfind("CONNECT [2001:db8::1]:443 HTTP/1.1\r\nHost: [2001:db8::1]:443\r\n", 0), 0u)
      << r[0];
  EXPECT_STREQ(o.io->peerEndpoint().str(), "[2001:db8::1]::443");
}

TEST_F(ConnectTest, DesktopTextCannotAddHeaderLines) {
  script.answers = {kOk};
  http::setDesktopEnvironment("Desk\r\nX-Evil: 1");
  http::HttpConnectConnector c("h", 443, proxy.endpoint().c_str());
  Outcome o;
  ASSERT_TRUE(run(c, o));
  http::setDesktopEnvironment(nullptr);
  ASSERT_TRUE(o.io) << o.error;
  auto r = requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(http_test::countLines(r[0], "User-Agent:"), 1);
  EXPECT_EQ(http_test::countLines(r[0], "X-Evil"), 0) << r[0];
}

TEST_F(ConnectTest, TargetWithLineBreakIsRefused) {
  script.answers = {kOk};
  http::HttpConnectConnector c("h\r\nX-Evil: 1", 443, proxy.endpoint().c_str());
  Outcome o;
  ASSERT_TRUE(run(c, o));
  EXPECT_EQ(o.kind, "BadProtocol");
  EXPECT_TRUE(requests().empty());
}

TEST_F(ConnectTest, Answers) {
  const struct {
    const char* name;
    std::vector<std::string> answers;
    bool credentials;
    bool closeAfterFirst;
    const char* kind;  // null: connected
    const char* text;
    int requests;
  } cases[] = {
      {"basic then ok", {kChallenge, kOk}, true, false, nullptr, nullptr, 2},
      {"basic twice", {kChallenge, kChallenge}, true, false, "AuthenticationFailed", nullptr, 2},
      {"basic, then 401", {kChallenge, "HTTP/1.1 401 Unauthorized\r\n\r\n"}, true, false,
       "AuthenticationFailed", nullptr, 2},
      {"basic without credentials",
       {kChallenge},
       false,
       false,
       "AuthenticationRequired",
       nullptr,
       1},
      {"ntlm",
       {"HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n"},
       true,
       false,
       "AuthenticationUnsupported",
       "[Proxy-Authenticate:NTLM]",
       1},
      {"no challenge",
       {"HTTP/1.1 407 x\r\nContent-Length: 0\r\n\r\n"},
       true,
       false,
       "BadProtocol",
       nullptr,
       1},
      {"close after challenge",
       {"HTTP/1.1 407 x\r\nProxy-Authenticate: basic\r\nConnection: close\r\n\r\n", kOk},
       true,
       true,
       nullptr,
       nullptr,
       2},
      {"huge challenge body",
       {"HTTP/1.1 407 x\r\nProxy-Authenticate: Basic\r\nContent-Length: 1000001\r\n\r\n"},
       true,
       false,
       "ConnectionError",
       "Bad Content-Length header (1000001)",
       1},
      {"403",
       {"HTTP/1.1 403 Forbidden\r\n\r\n"},
       false,
       false,
       "ConnectDenied",
       "HTTP status 403 (Forbidden)",
       1},
      {"502", {"HTTP/1.1 502 Bad Gateway\r\n\r\n"}, false, false, "ConnectFailed", nullptr, 1},
      {"500", {"HTTP/1.1 500 Unable to connect\r\n\r\n"}, false, false, "ConnectFailed",
       nullptr, 1},
      {"501", {"HTTP/1.1 501 Oops\r\n\r\n"}, false, false, "BadProtocol", nullptr, 1},
      {"garbage", {"SSH-2.0-x\r\n\r\n"}, false, false, "BadProtocol", "Bad first line", 1},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    // A proxy of its own per case: the threads of the last one may still
    // be reading their script.
    ConnectScript own;
    own.answers = cs.answers;
    own.closeAfterFirst = cs.closeAfterFirst;
    TestServer p([&](Conn& conn) { connectProxy(&p, &own, conn); });
    std::vector<std::string> mine;
    {
      http::HttpConnectConnector c("h", 443, p.endpoint().c_str());
      if (cs.credentials) c.setCredentials("u", "p");
      Outcome o;
      ASSERT_TRUE(run(c, o));
      for (const auto& n : p.notes())
        if (n.rfind("CONNECT ", 0) == 0) mine.push_back(n);
      if (!cs.kind) {
        EXPECT_TRUE(o.io) << o.error;
      } else {
        EXPECT_EQ(o.kind, cs.kind) << o.error;
        if (cs.text) {
          EXPECT_NE(o.error.find(cs.text), std::string::npos) << o.error;
        }
      }
    }
    io_test::runPasses(io::FdSelectManager::mainInstance(), 10);
    ASSERT_EQ(int(mine.size()), cs.requests);
    if (cs.credentials && mine.size() > 1) {
      EXPECT_EQ(headerOf(mine[1], "Proxy-Authorization"), "Basic dTpw");
    }
    EXPECT_EQ(headerOf(mine[0], "Proxy-Authorization"), "");
  }
}

TEST_F(ConnectTest, ProxyFromSettingsWithCredentialsOfTheUrl) {
  script.answers = {kChallenge, kOk};
  script.relayTo = target.port();
  setenv("http_proxy", ("http://u:p@" + proxy.endpoint()).c_str(), 1);
  http::NativeHttpClient client;
  auto r =
      client.newRequest("GET", ("http://127.0.0.1:" + std::to_string(target.port()) + "/").c_str());
  http_test::Result res;
  ASSERT_TRUE(http_test::runRequest(*r, res));
  EXPECT_FALSE(res.failed) << res.error;
  EXPECT_EQ(res.body, "server");
  client.dropIdle();
}

TEST_F(ConnectTest, UnknownSchemeFailsInsteadOfGoingDirect) {
  http::ProxyConfigParam config(10, nullptr, false);
  config.setServer("https://proxy.invalid:443");
  http::ProxyConfig::globalConfig() = &config;
  http::NativeHttpClient client;
  auto r =
      client.newRequest("GET", ("http://127.0.0.1:" + std::to_string(target.port()) + "/").c_str());
  http_test::Result res;
  ASSERT_TRUE(http_test::runRequest(*r, res));
  http::ProxyConfig::globalConfig() = nullptr;
  config.setServer("<system>");
  EXPECT_TRUE(res.failed);
  EXPECT_NE(res.error.find("Unknown proxy type 'https'"), std::string::npos) << res.error;
  EXPECT_EQ(res.type, "ProxyError");
  EXPECT_EQ(target.accepted(), 0);
}

TEST_F(ConnectTest, UnreadableSettingFailsInsteadOfGoingDirect) {
  http::ProxyConfigParam config(10, nullptr, false);
  config.setServer("http://[proxy");
  http::ProxyConfig::globalConfig() = &config;
  http::NativeHttpClient client;
  auto r =
      client.newRequest("GET", ("http://127.0.0.1:" + std::to_string(target.port()) + "/").c_str());
  http_test::Result res;
  ASSERT_TRUE(http_test::runRequest(*r, res));
  http::ProxyConfig::globalConfig() = nullptr;
  config.setServer("<system>");
  EXPECT_TRUE(res.failed);
  EXPECT_EQ(target.accepted(), 0);
}

TEST(ProxyFetcherConnector, DirectAndItsMethodName) {
  http_test::CleanProxyEnv env;
  TestServer server([](Conn& c) { c.waitClosed(2000); });
  auto c = http::makeProxyConnector(nullptr, "127.0.0.1", server.port());
  EXPECT_STREQ(c->methodName(), "Direct TCP via proxy settings");
  EXPECT_STREQ(c->localisedMethodName().str(), "Direct TCP via proxy settings");
  Outcome o;
  ASSERT_TRUE(run(*c, o));
  ASSERT_TRUE(o.io) << o.error;
  EXPECT_STREQ(c->methodName(), "Direct TCP");
  EXPECT_STREQ(c->localisedMethodName().str(), "Direct TCP");
}

TEST(ProxyFetcherConnector, DeletedBeforeItRunsDoesNothing) {
  http_test::CleanProxyEnv env;
  TestServer server([](Conn& c) { c.waitClosed(500); });
  Outcome o;
  {
    auto c = http::makeProxyConnector(nullptr, "127.0.0.1", server.port());
    c->start(&o);
  }
  io_test::runPasses(io::FdSelectManager::mainInstance(), 10);
  EXPECT_FALSE(o.done());
  EXPECT_EQ(server.accepted(), 0);
}

}  // namespace
