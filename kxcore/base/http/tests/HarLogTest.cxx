// The request log: with _HttpHarDump on, completed requests of two clients
// land in "httpRequests.har" of the persistent store as an HTTP Archive
// that python3's json module reads.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../../os/tests/OsTestUtil.h"
#include "ClientTestUtil.h"
#include "TestServer.h"
#include "http/HarDocument.h"
#include "http/NativeHttpClient.h"
#include "os/AppInfo.h"
#include "os/PersistentStoreFile.h"
#include "plat/Configuration.h"

namespace {

using http_test::Conn;
using http_test::TestServer;

void answer(Conn& c) {
  for (;;) {
    std::string head = c.readHead();
    if (head.empty()) return;
    std::string length = http_test::headerOf(head, "Content-Length");
    if (!length.empty()) c.readBytes(std::stoul(length));
    if (head.rfind("GET /typed", 0) == 0)
      c.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
    else if (head.rfind("GET /refused", 0) == 0)
      c.write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    else
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
  }
}

// Runs python3 over the log; its output, or "" when it failed.
std::string check(const std::string& path, const std::string& script) {
  std::string cmd = "python3 -c '" + script + "' '" + path + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof(buf), p))
    out += buf;
  return pclose(p) == 0 ? out : "python failed: " + out;
}

// The process's store keeps the directory it was first made with, so the
// cases share one home made before either runs, and each works in the
// directory the store really writes to.
class HarLog : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new ostest::TempDir();
    ostest::setTestAppInfo();
    os::setUserConfigDir(home_->path().c_str());
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }
  static std::string storeDir() {
    return static_cast<os::PersistentStoreFile&>(os::PersistentStore::instance()).getDirectory();
  }
  static ostest::TempDir* home_;
};

ostest::TempDir* HarLog::home_ = nullptr;

TEST_F(HarLog, TwoClientsAndTheirEntries) {
  http_test::CleanProxyEnv env;
  TestServer server([](Conn& c) { answer(c); });
  std::string base = "http://" + server.endpoint();
  std::string store = storeDir() + "/httpRequests.har";
  unlink(store.c_str());

  auto get = [&](http::NativeHttpClient& client, const char* method, const std::string& path,
                 bool accept = true, int body = 0) {
    auto r = client.newRequest(method, (base + path).c_str());
    if (body) r->setBody("text/plain", plat::MBuf<unsigned char>(body));
    http_test::Result res;
    res.accept = [accept](int) { return accept; };
    EXPECT_TRUE(http_test::runRequest(*r, res));
  };

  {
    // Off: nothing is written.
    http::NativeHttpClient client;
    get(client, "GET", "/off");
    EXPECT_EQ(access(store.c_str(), F_OK), -1);
    client.dropIdle();
  }
  ASSERT_TRUE(plat::Configuration::global()->setParam("_HttpHarDump", "1", 10));
  http::NativeHttpClient first, second;
  get(second, "GET", "/typed");
  get(first, "POST", "/post", true, 10);
  get(first, "GET", "/again");
  get(first, "GET", "/refused", false);
  plat::Configuration::global()->findParam("_HttpHarDump")->unset(10, false);
  first.dropIdle();
  second.dropIdle();
  io_test::runPasses(io::FdSelectManager::mainInstance(), 10);

  std::string out =
      check(store,
            "import json,sys\n"
            "d=json.load(open(sys.argv[1]))[\"log\"]\n"
            "print(d[\"version\"], [p[\"id\"] for p in d[\"pages\"]])\n"
            "for e in d[\"entries\"]:\n"
            " t=e[\"timings\"]\n"
            " s=sum(v for k,v in t.items() if v!=-1)\n"
            " print(e[\"pageref\"], e[\"request\"][\"method\"], e[\"request\"][\"bodySize\"],"
            " e[\"response\"][\"status\"], e[\"response\"][\"content\"][\"mimeType\"],"
            " e[\"response\"][\"bodySize\"], t[\"connect\"]==-1, s==e[\"time\"],"
            " e[\"startedDateTime\"].endswith(\"+00:00\"))\n");
  EXPECT_EQ(out,
            "1.2 ['client_0', 'client_1']\n"
            "client_0 GET 0 200 application/json 2 False True True\n"
            "client_1 POST 10 200 text/plain 3 False True True\n"
            "client_1 GET 0 200 text/plain 3 True True True\n");
}

TEST_F(HarLog, TimeFormat) {
  int64_t t = plat::makeTime(2024, 2, 29, 13, 5, 9) + 1234567;
  EXPECT_EQ(http::harTime(t), "2024-02-29T13:05:09.123+00:00");
}

TEST_F(HarLog, StoreFailureDoesNotFailTheRequest) {
  // The store directory cannot be made: a file stands in its place.
  const std::string dir = storeDir();
  const std::string away = dir + ".away";
  const bool moved = rename(dir.c_str(), away.c_str()) == 0;
  ostest::writeFile(dir, "not a directory");
  struct Restore {
    const std::string& dir;
    const std::string& away;
    bool moved;
    ~Restore() {
      unlink(dir.c_str());
      if (moved) rename(away.c_str(), dir.c_str());
    }
  } restore{dir, away, moved};
  http_test::CleanProxyEnv env;
  TestServer server([](Conn& c) { answer(c); });
  ASSERT_TRUE(plat::Configuration::global()->setParam("_HttpHarDump", "1", 10));
  http::NativeHttpClient client;
  auto r = client.newRequest("GET", ("http://" + server.endpoint() + "/x").c_str());
  http_test::Result res;
  io_test::LogCapture log("HttpClient");
  EXPECT_TRUE(http_test::runRequest(*r, res));
  plat::Configuration::global()->findParam("_HttpHarDump")->unset(10, false);
  client.dropIdle();
  io_test::runPasses(io::FdSelectManager::mainInstance(), 10);
  EXPECT_FALSE(res.failed) << res.error;
  EXPECT_EQ(res.body, "abc");
  bool logged = false;
  for (const auto& t : log.texts())
    logged |= t.rfind("Unable to write the request log: ", 0) == 0;
  EXPECT_TRUE(logged);
}

}  // namespace
