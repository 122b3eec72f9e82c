// The proxy decision over the settings, the environment and
// /etc/sysconfig/proxy (under a test system root).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "../../io/tests/IoTestUtil.h"
#include "../../os/tests/OsTestUtil.h"
#include "http/ProxyConfig.h"
#include "io/proxy/ProxyFetcher.h"
#include "os/SystemRoot.h"
#include "plat/Configuration.h"

namespace {

const char* const kVars[] = {"http_proxy",   "HTTP_PROXY",   "https_proxy",   "HTTPS_PROXY",
                             "SOCKS_SERVER", "socks_server", "SOCKS_VERSION", "socks_version",
                             "no_proxy",     "NO_PROXY",     "ALL_PROXY",     "all_proxy"};

struct Decision : io::ProxyFetcherCallback {
  void proxyFetched(io::ProxyFetcher*, const char* u, const io::ProxyCredentials& c) override {
    url = u;
    user = c.userName.str();
    password = c.password.str();
  }
  void proxyFetchFailed(io::ProxyFetcher*, const plat::Exception& e) override {
    error = e.message();
  }
  std::string url, user, password, error;
};

class ProxyDecisionTest : public ::testing::Test {
 protected:
  ProxyDecisionTest() : log("ProxySettings") {
    for (const char* v : kVars) {
      if (const char* old = getenv(v)) saved[v] = old;
      unsetenv(v);
    }
    os::setSystemRoot(root.path().c_str());
  }
  ~ProxyDecisionTest() override {
    for (const char* v : kVars)
      unsetenv(v);
    for (const auto& [k, v] : saved)
      setenv(k.c_str(), v.c_str(), 1);
    os::setSystemRoot(nullptr);
  }
  Decision decide(http::ProxyConfig* config, const char* host, int port) {
    Decision d;
    http::makeProxyFetcher(config, host, port)->fetch(&d);
    return d;
  }

  std::map<std::string, std::string> saved;
  ostest::TempDir root;
  io_test::LogCapture log;
};

TEST_F(ProxyDecisionTest, EnvironmentTable) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    const char* host;
    int port;
    const char* url;
  } cases[] = {
      {"nothing set", {}, "h.example.com", 443, "direct://"},
      {"upper-case HTTPS_PROXY",
       {{"HTTPS_PROXY", "http://proxy:8080"}},
       "h",
       443,
       "http://proxy:8080"},
      {"https beats http",
       {{"http_proxy", "http://a:1"}, {"https_proxy", "http://b:2"}},
       "h",
       443,
       "http://b:2"},
      {"ALL_PROXY beats both",
       {{"http_proxy", "http://a:1"},
        {"https_proxy", "http://b:2"},
        {"ALL_PROXY", "socks5://s:1080"}},
       "h",
       443,
       "socks://s:1080"},
      {"lower-case all_proxy", {{"all_proxy", "socks://s"}}, "h", 443, "socks://s:1080"},
      {"SOCKS 4 falls back",
       {{"SOCKS_SERVER", "s:1080"}, {"SOCKS_VERSION", "4"}, {"https_proxy", "http://b:2"}},
       "h",
       443,
       "http://b:2"},
      {"SOCKS version not a number",
       {{"SOCKS_SERVER", "s"}, {"SOCKS_VERSION", "x"}},
       "h",
       443,
       "socks://s:1080"},
      {"ftp scheme refused",
       {{"https_proxy", "ftp://x:21"}, {"http_proxy", "http://a:1"}},
       "h",
       443,
       "http://a:1"},
      {"no scheme, default port", {{"http_proxy", "proxy"}}, "h", 80, "http://proxy:80"},
      {"IPv6 proxy",
       {{"http_proxy", "http://[2001:db8::5]:3128"}},
       "h",
       80,
       "http://[2001:db8::5]:3128"},
      {"bad value", {{"http_proxy", "http://[x"}}, "h", 80, "direct://"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* v : kVars)
      unsetenv(v);
    for (const auto& [k, v] : c.env)
      setenv(k, v, 1);
    EXPECT_EQ(decide(nullptr, c.host, c.port).url, c.url);
  }
}

TEST_F(ProxyDecisionTest, BypassTable) {
  const struct {
    const char* list;
    const char* host;
    int port;
    bool bypassed;
  } cases[] = {
      {".example.com", "a.example.com", 443, true},
      {".example.com", "example.com", 443, false},
      {"*.example.com", "a.example.com", 443, true},
      {"*.example.com", "example.com", 443, false},
      {"example.com:443", "example.com", 443, true},
      {"example.com:443", "example.com", 80, false},
      {":443", "anything", 443, false},
      {"<local>", "intranet", 443, true},
      {"<local>", "intranet.corp", 443, false},
      {"10.0.0.0/8", "10.1.2.3", 443, true},
      {"10.0.0.0/8", "11.1.2.3", 443, false},
      {"10.0.0.0/8", "ten.example", 443, false},
      {"example.com", "10.1.2.3", 443, false},
      {"a.example.com.", "a.example.com", 443, true},
      {"a.example.com", "A.Example.COM.", 443, true},
      {"*", "whatever", 443, true},
      {"x, y\t.example.com", "b.example.com", 443, true},
      {"*x.com", "ax.com", 443, false},
      {"*x.com", "*X.com", 443, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.host + ":" + std::to_string(c.port));
    setenv("https_proxy", "http://proxy:3128", 1);
    setenv("no_proxy", c.list, 1);
    EXPECT_EQ(decide(nullptr, c.host, c.port).url, c.bypassed ? "direct://" : "http://proxy:3128");
  }
}

TEST_F(ProxyDecisionTest, CredentialsOfTheUrlAndNoPasswordInTheLog) {
  setenv("http_proxy", "http://u:secret@proxy:3128", 1);
  Decision d = decide(nullptr, "h", 80);
  EXPECT_EQ(d.url, "http://proxy:3128");
  EXPECT_EQ(d.user, "u");
  EXPECT_EQ(d.password, "secret");
  EXPECT_TRUE(log.has("HTTP proxy is http://***:***@proxy:3128"))
      << testing::PrintToString(log.texts());
  for (const auto& t : log.texts())
    EXPECT_EQ(t.find("secret"), std::string::npos) << t;
}

TEST_F(ProxyDecisionTest, DecisionForAUrl) {
  setenv("no_proxy", "direct.example", 1);
  setenv("https_proxy", "http://p:1", 1);
  const struct {
    const char* url;
    const char* decision;
  } cases[] = {
      {"https://a.example/x", "http://p:1"},
      {"https://direct.example/x", "direct://"},
      {"http://direct.example:80/", "direct://"},
      {"socks5://direct.example", "direct://"},
      {"ftp://a.example/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Decision d;
    http::makeProxyFetcherForUrl(nullptr, c.url)->fetch(&d);
    EXPECT_EQ(d.url, c.decision) << d.error;
  }
}

TEST_F(ProxyDecisionTest, SysconfigFile) {
  const struct {
    const char* name;
    const char* text;  // null: no file
    const char* url;
  } cases[] = {
      {"no file", nullptr, "direct://"},
      {"HTTP_PROXY", "PROXY_ENABLED=\"yes\"\nHTTP_PROXY=\"http://f:3128\"\n", "http://f:3128"},
      {"SOCKS_PROXY", "SOCKS_PROXY='s:9050'\n", "socks://s:9050"},
      {"turned off in quotes", "PROXY_ENABLED=\"no\"\nHTTP_PROXY=\"http://f:3128\"\n", "direct://"},
      {"turned off bare", "HTTP_PROXY=http://f:3128\nPROXY_ENABLED=NO\n", "direct://"},
      {"no_proxy is not read", "HTTP_PROXY=http://f:3128\nNO_PROXY=h\n", "http://f:3128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = root / "etc/sysconfig/proxy";
    unlink(path.c_str());
    if (c.text) ostest::writeFile(path, c.text);
    EXPECT_EQ(decide(nullptr, "h", 80).url, c.url);
  }
  EXPECT_TRUE(log.has("Using proxy settings from /etc/sysconfig/proxy"));
}

class ProxyConfigTest : public ProxyDecisionTest {
 protected:
  ~ProxyConfigTest() override {
    for (const char* p : {"ProxyServer", "ProxyUserName", "ProxyPassword", "ProxyType"})
      plat::Configuration::global()->findParam(p)->unsetAll(false);
  }
  http::ProxyConfigParam config{10, nullptr, false};
};

TEST_F(ProxyConfigTest, ServerValues) {
  setenv("HTTPS_PROXY", "http://envproxy:8080", 1);
  const struct {
    const char* server;
    const char* type;
    const char* url;
    const char* error;
  } cases[] = {
      {"<system>", "", "http://envproxy:8080", nullptr},
      {"_env_", "", "http://envproxy:8080", nullptr},
      {"proxy:3128", "", "direct://", nullptr},
      {"", "", "direct://", nullptr},
      {"http://u:p@proxy:3128", "", "http://u:p@proxy:3128", nullptr},
      {"http://u:p@proxy:8080/path", "socks", "socks://proxy:8080", nullptr},
      {"proxy:8080", "httpconnect", "http://proxy:8080", nullptr},
      {"http://[bad", "", "", "Invalid endpoint: unmatched \"[\" in host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    plat::Configuration::global()->findParam("ProxyType")->unsetAll(false);
    config.setServer(c.server);
    if (*c.type) plat::Configuration::global()->findParam("ProxyType")->setParam(c.type, 10);
    Decision d = decide(&config, "h", 443);
    EXPECT_EQ(d.url, c.url);
    if (c.error) {
      EXPECT_NE(d.error.find("unmatched"), std::string::npos) << d.error;
    }
  }
  // setServer drops the deprecated type.
  plat::Configuration::global()->findParam("ProxyType")->setParam("socks", 10);
  config.setServer("http://p:1");
  EXPECT_EQ(plat::Configuration::global()->findParam("ProxyType")->getValue(), 0);
}

TEST_F(ProxyConfigTest, CredentialsFromSettingsAndUrl) {
  config.setServer("http://proxy:3128");
  config.setUserName("alice");
  config.setPassword("pw1");
  EXPECT_STREQ(config.getPassword().str(), "pw1");
  Decision d = decide(&config, "h", 443);
  EXPECT_EQ(d.url, "http://proxy:3128");
  EXPECT_EQ(d.user, "alice");
  EXPECT_EQ(d.password, "pw1");
  config.setPassword(nullptr);
  EXPECT_TRUE(config.getPassword().isNull());
}

}  // namespace
