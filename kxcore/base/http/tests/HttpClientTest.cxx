// Requests of the HTTP client against a real HTTP/1.1 server on loopback
// whose answers each test target picks.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "ClientTestUtil.h"
#include "TestServer.h"
#include "http/NativeHttpClient.h"
#include "http/NativeHttpRequest.h"

namespace {

using http_test::Conn;
using http_test::headerOf;
using http_test::Result;
using http_test::runRequest;
using http_test::TestServer;

const std::string k26(26, 'z');

const std::map<std::string, std::string> kAnswers = {
    {"/fixed", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/x\r\n\r\nhello"},
    {"/chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding:  Chunked \r\n\r\n1A\r\n" + k26 +
                     "\r\n1a\r\n" + k26 + "\r\n0\r\nX-Trailer: t\r\n\r\n"},
    {"/chunkext",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n0\r\n\r\n"},
    {"/204", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n"},
    {"/304", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n"},
    {"/head", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"},
    {"/empty", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
    {"/404", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nnop"},
    {"/gzip", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n"},
    {"/nolength", "HTTP/1.1 200 OK\r\n\r\n"},
    {"/ten", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789"},
    {"/eleven", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n0123456789a"},
    {"/chunk11",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nb\r\n0123456789a\r\n0\r\n\r\n"},
    {"/badcrlf", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabXY0\r\n\r\n"},
    {"/http10", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"},
    {"/keepclose",
     "HTTP/1.1 200 OK\r\nConnection: keep-alive, Close\r\nContent-Length: 2\r\n\r\nok"},
    {"/continue",
     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
     "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
    {"/early", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
};

// Set once the client has taken the early answer: until then the server
// reads none of the body, so the client cannot have sent it all.
std::atomic<bool> gEarlyAnswerTaken{false};

// One connection: requests in turn until the client closes it.
void serve(TestServer* s, Conn& c) {
  for (;;) {
    std::string head = c.readHead();
    if (head.empty()) {
      s->note("closed");
      return;
    }
    s->note(head);
    std::string target = head.substr(head.find(' ') + 1);
    target = target.substr(0, target.find(' '));
    size_t q = target.find('?');
    std::string path = q == std::string::npos ? target : target.substr(0, q);
    if (path == "/early") {
      c.write(kAnswers.at(path));
      for (int i = 0; i < 500 && !gEarlyAnswerTaken; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (c.waitClosed(5000)) s->note("closed");
      return;
    }
    std::string length = headerOf(head, "Content-Length");
    if (!length.empty()) s->note("body:" + c.readBytes(size_t(std::stoul(length))));
    if (path == "/stall") {
      if (c.waitClosed(5000)) s->note("closed");
      return;
    }
    if (path == "/big") {
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n0123456789");
      return;
    }
    if (path == "/slow") {
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabc");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      c.write("def");
      continue;
    }
    if (path == "/closeidle") {
      c.write(kAnswers.at("/fixed"));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      s->note("server closed");
      return;
    }
    auto a = kAnswers.find(path);
    c.write(a != kAnswers.end() ? a->second
                                : "HTTP/1.1 500 No Such Test\r\nContent-Length: 0\r\n\r\n");
  }
}

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() : server([this](Conn& c) { serve(&server, c); }), poolLog("IoPool") {}
  ~HttpClientTest() override {
    // The server's threads end when the pooled connections close.
    client.dropIdle();
    io_test::runPasses(io::FdSelectManager::mainInstance(), 10);
  }

  std::string url(const std::string& path) { return "http://" + server.endpoint() + path; }
  std::string origin() { return "http://" + server.endpoint(); }
  // The request heads the server received, in order.
  std::vector<std::string> heads() {
    std::vector<std::string> out;
    for (const auto& n : server.notes())
      if (n.find("HTTP/1.1\r\n") != std::string::npos) out.push_back(n);
    return out;
  }
  bool sawClose() {
    for (const auto& n : server.notes())
      if (n == "closed") return true;
    return false;
  }

  http_test::CleanProxyEnv env;
  TestServer server;
  http::NativeHttpClient client;
  io_test::LogCapture poolLog;
};

TEST_F(HttpClientTest, ResponsesThatComplete) {
  const struct {
    const char* method;
    const char* path;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/fixed", 200, "hello"},    {"GET", "/chunked", 200, k26 + k26},
      {"GET", "/204", 204, ""},           {"GET", "/304", 304, ""},
      {"HEAD", "/head", 200, ""},         {"GET", "/empty", 200, ""},
      {"GET", "/ten", 200, "0123456789"}, {"GET", "/slow", 200, "abcdef"},
      {"GET", "/continue", 200, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto r = client.newRequest(c.method, url(c.path).c_str());
    Result res;
    ASSERT_TRUE(runRequest(*r, res));
    ASSERT_FALSE(res.failed) << res.error;
    EXPECT_EQ(res.calls, 1);
    EXPECT_EQ(r->status(), c.status);
    EXPECT_EQ(res.statuses, std::vector<int>{c.status});
    EXPECT_EQ(res.body, c.body);
    EXPECT_EQ(r->state(), http::HttpRequest::kComplete);
    EXPECT_NE(r->endTime(), -1);
    EXPECT_TRUE(r->responseBody().isNull() == c.body.empty());
    int expected = 0;
    EXPECT_EQ(r->bodyProgress(&expected), int(c.body.size()));
  }
  // The trailer joins the response headers.
  auto r = client.newRequest("GET", url("/chunked").c_str());
  Result res;
  ASSERT_TRUE(runRequest(*r, res));
  EXPECT_STREQ(r->responseHeaders().get("x-trailer"), "t");
}

TEST_F(HttpClientTest, ResponsesThatFail) {
  const struct {
    const char* path;
    int maxBody;
    const char* error;
  } cases[] = {
      {"/gzip", -1, "Error reading response: Unsupported Transfer-Encoding: gzip, chunked"},
      {"/nolength", -1, "Error reading response: Unsupported response: no length"},
      {"/chunkext", -1, "Error reading response: Unsupported chunk size"},
      {"/badcrlf", -1, "Error reading response: Invalid chunked encoding"},
      {"/eleven", 10, "Error reading response: Maximum body size of 10 bytes exceeded"},
      {"/chunk11", 10, "Error reading response: Maximum body size of 10 bytes exceeded"},
      {"/big", -1, "Error reading response: End of"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = client.newRequest("GET", url(c.path).c_str());
    if (c.maxBody >= 0) r->setMaxBodySize(c.maxBody);
    Result res;
    ASSERT_TRUE(runRequest(*r, res));
    ASSERT_TRUE(res.failed);
    EXPECT_EQ(res.calls, 1);
    EXPECT_EQ(res.error.rfind(c.error, 0), 0u) << res.error;
    EXPECT_EQ(r->state(), http::HttpRequest::kFailed);
    EXPECT_NE(r->endTime(), -1);
  }
  // Exactly the maximum is accepted.
  auto r = client.newRequest("GET", url("/ten").c_str());
  r->setMaxBodySize(10);
  Result res;
  ASSERT_TRUE(runRequest(*r, res));
  EXPECT_FALSE(res.failed) << res.error;
}

TEST_F(HttpClientTest, AnnouncedHugeBodyReservesLittle) {
  auto r = client.newRequest("GET", url("/big").c_str());
  auto* native = static_cast<http::NativeHttpRequest*>(r.get());
  Result res;
  ASSERT_TRUE(runRequest(*r, res));
  EXPECT_TRUE(res.failed);
  EXPECT_LE(native->responseBodyCapacity(), 2 * http::NativeHttpRequest::kReserveAhead);
}

TEST_F(HttpClientTest, RefusedStatus) {
  auto r = client.newRequest("GET", url("/404").c_str());
  Result res;
  res.accept = [](int s) { return s == 200; };
  ASSERT_TRUE(runRequest(*r, res));
  ASSERT_TRUE(res.failed);
  EXPECT_EQ(res.error, "HTTP status 404 (Not Found)");
  EXPECT_EQ(res.type, "HttpStatus404");
  EXPECT_EQ(res.httpStatus, 404);
  EXPECT_EQ(r->state(), http::HttpRequest::kRefused);
  ASSERT_TRUE(io_test::runUntil(io::FdSelectManager::mainInstance(), [&] { return sawClose(); }));
}

TEST_F(HttpClientTest, PostBodyHeadersAndAuthentication) {
  auto r =
      client.newRequest("POST", ("http://u:p%40ss@" + server.endpoint() + "/fixed?x=1").c_str());
  std::string text = "0123456789";
  r->setBody("text/plain",
             plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), 10));
  Result res;
  ASSERT_TRUE(runRequest(*r, res));
  ASSERT_FALSE(res.failed) << res.error;
  auto h = heads();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].rfind("POST /fixed?x=1 HTTP/1.1\r\n", 0), 0u) << h[0];
  EXPECT_EQ(headerOf(h[0], "Host"), server.endpoint());
  EXPECT_EQ(headerOf(h[0], "Authorization"), "Basic dTpwQHNz");
  EXPECT_EQ(headerOf(h[0], "Content-Length"), "10");
  EXPECT_EQ(headerOf(h[0], "Content-Type"), "text/plain");
  EXPECT_FALSE(headerOf(h[0], "User-Agent").empty());
  bool body = false;
  for (const auto& n : server.notes())
    body |= n == "body:0123456789";
  EXPECT_TRUE(body);
  EXPECT_STREQ(r->url(), (origin() + "/fixed?x=1").c_str());

  // A user name alone adds nothing.
  auto r2 = client.newRequest("GET", ("http://u@" + server.endpoint() + "/fixed").c_str());
  EXPECT_EQ(r2->requestHeaders().get("Authorization"), nullptr);
}

TEST_F(HttpClientTest, UrlsAndRefusals) {
  EXPECT_THROW(client.newRequest("GET", url("/a#top").c_str()), plat::Exception);
  try {
    client.newRequest("GET", url("/a#top").c_str());
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "should not send request with fragment");
  }
  EXPECT_THROW(client.newRequest("GET", "https://h/a"), plat::Exception);
  EXPECT_THROW(client.newRequest("GET", "ftp://h/a"), plat::Exception);
  auto r = client.newRequest("GET", "http://host");
  EXPECT_STREQ(r->url(), "http://host/");
  EXPECT_STREQ(r->requestHeaders().get("Host"), "host");
  auto r2 = client.newRequest("GET", "http://host:8080/p?");
  EXPECT_STREQ(r2->url(), "http://host:8080/p");
  EXPECT_STREQ(r2->requestHeaders().get("host"), "host:8080");
  auto r3 = client.newRequest("GET", "http://[::1]:80/?x=1");
  EXPECT_STREQ(r3->url(), "http://[::1]/?x=1");
}

TEST_F(HttpClientTest, HeaderInjectionIsRefused) {
  http::setDesktopEnvironment("Desk\r\nX-Evil: 1");
  auto r = client.newRequest("GET", url("/fixed").c_str());
  Result res;
  ASSERT_TRUE(runRequest(*r, res));
  http::setDesktopEnvironment(nullptr);
  ASSERT_FALSE(res.failed) << res.error;
  auto h = heads();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(http_test::countLines(h[0], "User-Agent:"), 1);
  EXPECT_EQ(http_test::countLines(h[0], "X-Evil"), 0) << h[0];

  auto r2 = client.newRequest("GET", url("/fixed").c_str());
  r2->setHeader("X-Note", "v\r\nX-Evil: 1");
  Result res2;
  ASSERT_TRUE(runRequest(*r2, res2));
  EXPECT_TRUE(res2.failed);
  EXPECT_EQ(heads().size(), 1u);
}

TEST_F(HttpClientTest, ConnectionsAreReusedAndClosedAsTheyShould) {
  auto run = [&](const char* path) {
    auto r = client.newRequest("GET", url(path).c_str());
    Result res;
    EXPECT_TRUE(runRequest(*r, res));
    EXPECT_FALSE(res.failed) << res.error;
    return r->connectStartTime();
  };
  EXPECT_NE(run("/fixed"), -1);
  EXPECT_EQ(run("/fixed"), -1);
  EXPECT_EQ(server.accepted(), 1);
  // HTTP/1.0 and "Connection: close" are not kept.
  EXPECT_EQ(run("/http10"), -1);
  EXPECT_NE(run("/keepclose"), -1);
  EXPECT_NE(run("/fixed"), -1);
  EXPECT_EQ(server.accepted(), 3);
  EXPECT_TRUE(poolLog.has("Discarding Io to " + origin() + " from pool, connection closed"));
}

TEST_F(HttpClientTest, TwoRequestsTogetherShareOneConnection) {
  auto a = client.newRequest("GET", url("/slow").c_str());
  auto b = client.newRequest("GET", url("/fixed").c_str());
  Result ra, rb;
  a->start(&ra);
  b->start(&rb);
  ASSERT_TRUE(
      io_test::runUntil(io::FdSelectManager::mainInstance(), [&] { return ra.done && rb.done; }));
  EXPECT_EQ(ra.body, "abcdef");
  EXPECT_EQ(rb.body, "hello");
  EXPECT_TRUE(poolLog.has("Immediately re-using open Io to " + origin()));
  EXPECT_EQ(server.accepted(), 1);
}

TEST_F(HttpClientTest, ServerClosingAnIdleConnection) {
  auto r = client.newRequest("GET", url("/closeidle").c_str());
  Result res;
  ASSERT_TRUE(runRequest(*r, res));
  ASSERT_TRUE(io_test::runUntil(io::FdSelectManager::mainInstance(),
                                [&] { return client.pool().idleCount() == 0; }));
  auto r2 = client.newRequest("GET", url("/fixed").c_str());
  Result res2;
  ASSERT_TRUE(runRequest(*r2, res2));
  EXPECT_FALSE(res2.failed) << res2.error;
  EXPECT_NE(r2->connectStartTime(), -1);
}

TEST_F(HttpClientTest, EarlyAnswerLeavesTheConnection) {
  auto r = client.newRequest("POST", url("/early").c_str());
  plat::MBuf<unsigned char> big(32 << 20);
  r->setBody("application/octet-stream", big);
  Result res;
  gEarlyAnswerTaken = false;
  const bool done = runRequest(*r, res);
  gEarlyAnswerTaken = true;
  ASSERT_TRUE(done);
  ASSERT_FALSE(res.failed) << res.error;
  EXPECT_EQ(res.body, "ok");
  EXPECT_TRUE(poolLog.has("Discarding Io to " + origin() + " from pool, request not fully sent"))
      << testing::PrintToString(poolLog.texts());
}

TEST_F(HttpClientTest, TimeOuts) {
  auto r = client.newRequest("GET", url("/stall").c_str());
  r->setTimeout(1000);
  Result res;
  auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(runRequest(*r, res));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  begin)
                .count();
  EXPECT_TRUE(res.failed);
  EXPECT_EQ(res.error, "Timed out fetching resource");
  EXPECT_GE(ms, 950);
  EXPECT_LT(ms, 3000);
  // Closed, not pooled.
  ASSERT_TRUE(io_test::runUntil(io::FdSelectManager::mainInstance(), [&] { return sawClose(); }));
  EXPECT_EQ(client.pool().idleCount(), 0);

  // No time-out at all.
  auto r2 = client.newRequest("GET", url("/fixed").c_str());
  r2->setTimeout(-1);
  Result res2;
  ASSERT_TRUE(runRequest(*r2, res2));
  EXPECT_FALSE(res2.failed);
}

TEST_F(HttpClientTest, CallbackDeletesItsRequest) {
  for (const char* path : {"/fixed", "/gzip"}) {
    SCOPED_TRACE(path);
    std::unique_ptr<http::HttpRequest> r = client.newRequest("GET", url(path).c_str());
    Result res;
    res.owner = &r;
    http::HttpRequest* raw = r.get();
    raw->start(&res);
    ASSERT_TRUE(io_test::runUntil(io::FdSelectManager::mainInstance(), [&] { return res.done; }));
    EXPECT_FALSE(r);
    io_test::runPasses(io::FdSelectManager::mainInstance(), 5);
  }
}

TEST_F(HttpClientTest, DeletingARunningRequestTellsNothing) {
  auto r = client.newRequest("GET", url("/stall").c_str());
  Result res;
  r->start(&res);
  ASSERT_TRUE(
      io_test::runUntil(io::FdSelectManager::mainInstance(), [&] { return !heads().empty(); }));
  r.reset();
  ASSERT_TRUE(io_test::runUntil(io::FdSelectManager::mainInstance(), [&] { return sawClose(); }));
  EXPECT_EQ(res.calls, 0);
  EXPECT_TRUE(poolLog.has("Discarding Io to " + origin() + " from pool, request aborted"));
}

TEST_F(HttpClientTest, ConnectFailure) {
  int port;
  {
    TestServer gone([](Conn&) {});
    port = gone.port();
  }
  auto r = client.newRequest("GET", ("http://127.0.0.1:" + std::to_string(port) + "/").c_str());
  Result res;
  ASSERT_TRUE(runRequest(*r, res));
  EXPECT_TRUE(res.failed);
  EXPECT_EQ(res.error.rfind("Error connecting: ", 0), 0u) << res.error;
  EXPECT_EQ(r->endTime(), -1);
}

}  // namespace
