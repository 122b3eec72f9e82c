// Requests to an HTTPS stand-in service whose certificate a test root in the
// configuration package issues: the headers it records, every form of
// credentials, a client certificate it demands, time-outs on the injected
// clock, the status table, the dumps, and a certificate from another root.
// The stand-in encodes and decodes BED with the independent Python codec.

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "HostedServiceTestSupport.h"
#include "HttpsStandIn.h"
#include "LogCapture.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "TempDir.h"
#include "hosted/Bed.h"
#include "hosted/BedText.h"
#include "hosted/HostedConfig.h"
#include "hosted/HostedException.h"
#include "hosted/HostedRequest.h"
#include "hosted/HostedUri.h"
#include "hosted/PackageWriter.h"
#include "hosted/VendorConfig.h"
#include "http/HttpHelpers.h"
#include "io/FdSelectManager.h"
#include "plat/Base64.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/TimerClock.h"
#include "plat/svc/Uuid.h"
#include "rdr/MemOutStream.h"

namespace hosted {
namespace {

using Bytes = std::vector<uint8_t>;
using ssltest::HttpsStandIn;

// Answers /1.6/status/N with status N, /1.6/hang never, /1.6/text with a
// body that is not BED; anything else with its path and the length of the
// body it got, whose description it notes.
const char kHandler[] = R"PY(
import time
import bedcodec

def handle(req):
    if req.url_path.startswith('/1.6/status/'):
        code = int(req.url_path.rsplit('/', 1)[1])
        if code == 204:
            return code, None, b''
        return code, 'application/vnd.kovalt.bed', bedcodec.encode(('m', [('any/status', ('i', code))]))
    if req.url_path == '/1.6/hang':
        time.sleep(600)
    if req.url_path == '/1.6/text':
        return 200, 'text/plain', 'not BED'
    if req.body:
        req.note['bed'] = bedcodec.describe(bedcodec.Decoder(req.body).value())
    reply = ('m', [('any/body-length', ('i', len(req.body))), ('any/path', ('s', req.path))])
    return 200, 'application/vnd.kovalt.bed', bedcodec.encode(reply)
)PY";

std::string bytesOf(const BedValue& v) {
  plat::MBuf<unsigned char> b = encodeBed(v);
  return std::string(reinterpret_cast<const char*>(b.data()), size_t(b.length()));
}

// An unsigned built-in bootstrap document, enough for the vendor
// configuration.
std::string bootstrapDocument() {
  BedPtr content = makeBed<BedMap>();
  BedMap& c = content->asMap();
  c.set("any/parameters", makeBed<BedSeq>());
  c.set("any/valid-from", makeBed<BedTime>(int64_t(133500000000000000LL)));
  BedPtr uris = makeBed<BedSeq>();
  uris->asSeq().append(makeBed<BedString>("https://bootstrap1.zel.invalid/bootstrap"));
  c.set("btp/bootstrap-uris", uris);
  c.set("btp/config-count", makeBed<BedInt>(1));
  c.set("btp/initial-discovery-uri", makeBed<BedString>(""));
  c.set("btp/max-age-secs", makeBed<BedInt>(3600));
  c.set("btp/max-backoff-secs", makeBed<BedInt>(300));
  BedMap top;
  top.set("any/signed-data", content);
  return bytesOf(top);
}

// A configuration package trusting rootPem, with the client certificate and
// key when given.
Bytes package(const std::string& rootPem, const std::string& clientCert = "",
              const std::string& clientKey = "") {
  BedPtr entry = makeBed<BedMap>();
  entry->asMap().set("zel/PEM-certificate", makeBed<BedString>(rootPem.c_str()));
  BedPtr seq = makeBed<BedSeq>();
  seq->asSeq().append(entry);
  BedMap certs;
  certs.set("certificates", seq);
  PackageWriter w;
  std::string certSection = bytesOf(certs);
  std::string boot = bootstrapDocument();
  w.addSection(kVendorCertificatesSection, certSection.data(), int(certSection.size()));
  w.addSection(kVendorBootstrapSection, boot.data(), int(boot.size()));
  if (!clientCert.empty()) {
    w.addSection(kClientCertificateSection, clientCert.data(), int(clientCert.size()));
    w.addSection(kClientKeySection, clientKey.data(), int(clientKey.size()));
  }
  rdr::MemOutStream out;
  w.write(out);
  return Bytes(out.data(), out.data() + out.length());
}

struct Credentials {
  const char* name = "alice";
  const char* password = nullptr;
  const char* token = nullptr;
};

plat::SharedPtr<HostedConfig> makeConfig(const Bytes& pkg, const Credentials& c = {}) {
  return plat::SharedPtr<HostedConfig>(new HostedConfig(c.name, pkg.data(), int(pkg.size()),
                                                        nullptr, c.password, c.token, nullptr,
                                                        false));
}

// What a request ended in.
struct Outcome : HostedRequestCallback {
  int acceptAlso = 0;  // a status accepted besides 200
  bool done = false;
  bool succeeded = false;
  std::string body;
  std::string contentType = "<none>";
  std::string message;
  std::string type;
  int httpStatus = 0;
  // The failure as a Discovery client reports it.
  std::string errorName;
  std::string hostedMessage;
  std::string hostedType;

  void requestSucceeded(HostedRequest*, const http::HttpBody& b, const char* ct) override {
    done = succeeded = true;
    body.assign(reinterpret_cast<const char*>(b->data()), size_t(b->length()));
    if (ct) contentType = ct;
  }
  void requestFailed(HostedRequest*, const plat::Exception& e) override {
    done = true;
    message = e.message();
    type = e.type();
    if (auto* h = dynamic_cast<const http::HttpError*>(&e)) httpStatus = h->status();
    HostedException hosted(kServiceDiscovery, e, nullptr);
    errorName = hosted.errorName();
    hostedMessage = hosted.message();
    hostedType = hosted.type();
  }
  bool isSuccessStatus(HostedRequest* r, int status) override {
    return (acceptAlso && status == acceptAlso) || HostedRequestCallback::isSuccessStatus(r, status);
  }
};

class HostedRequestTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // What the vendor configuration set.
    for (const char* name : {"_PortalUri", "_ProductUri"})
      if (plat::ConfigParameter* p = plat::Configuration::global()->findParam(name))
        p->unset(plat::kPriorityPolicy, false);
    for (int i = 0; i < 10; i++)
      loop.processEvents(0);
  }

  std::unique_ptr<HttpsStandIn> start(HttpsStandIn::Options o = {}) {
    o.handler = kHandler;
    o.bedCodec = true;
    return HttpsStandIn::start(o, why);
  }

  // Runs the loop until the request ended or 20 s of real time passed.
  bool run(const Outcome& out) {
    for (int i = 0; i < 2000 && !out.done; i++)
      loop.processEvents(10);
    return out.done;
  }

  // One request with the clients of config; authenticated unless the URI
  // is plain http.
  Outcome fetch(const plat::SharedPtr<HostedConfig>& config, const std::string& uri,
                const char* method = "GET", const plat::MBuf<unsigned char>* body = nullptr,
                int acceptAlso = 0) {
    HostedClients clients(config, &defaultFormatCallback());
    Outcome out;
    out.acceptAlso = acceptAlso;
    HostedRequest request(clients, uri.c_str(), &out, *config, true, method, body,
                          body ? kBedMediaType : nullptr);
    request.start();
    EXPECT_TRUE(run(out)) << uri;
    return out;
  }

  io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  hosted::testing::ProxyEnv direct;
  std::string why;
};

bool isVersion4Uuid(const std::string& text) {
  plat::Uuid id;
  if (text.size() != 36 || !plat::Uuid::tryParse(id, text.c_str())) return false;
  for (char c : text)
    if (c >= 'A' && c <= 'F') return false;
  return text[14] == '4' && strchr("89ab", text[19]) != nullptr;
}

TEST_F(HostedRequestTest, CarriesTheSystemsHeadersWithANewActionIdEach) {
  auto service = start();
  if (!service) ZEL_SKIP_MISSING() << why;
  auto config = makeConfig(package(HttpsStandIn::rootPem()), {"alice", nullptr, "tok"});
  std::string base = service->url("");
  HostedUri uri(base.c_str(), "service");
  uri.appendPath("rendezvous");
  Outcome first = fetch(config, uri.toString());
  Outcome second = fetch(config, uri.toString());
  ASSERT_TRUE(first.succeeded) << first.message;
  ASSERT_TRUE(second.succeeded) << second.message;
  EXPECT_EQ(first.contentType, kBedMediaType);

  std::vector<HttpsStandIn::Request> got = service->requests();
  ASSERT_EQ(got.size(), 2u);
  std::set<std::string> actionIds;
  for (const HttpsStandIn::Request& r : got) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/1.6/service/rendezvous");
    ASSERT_TRUE(r.header("Accept"));
    EXPECT_EQ(*r.header("Accept"), "application/vnd.kovalt.bed, application/json, */*;q=0.5");
    ASSERT_TRUE(r.header("Kovalt-Business-Operation-ID"));
    EXPECT_EQ(*r.header("Kovalt-Business-Operation-ID"), config->businessId().get());
    ASSERT_TRUE(r.header("Kovalt-API-Action-ID"));
    EXPECT_TRUE(isVersion4Uuid(*r.header("Kovalt-API-Action-ID")))
        << *r.header("Kovalt-API-Action-ID");
    actionIds.insert(*r.header("Kovalt-API-Action-ID"));
  }
  EXPECT_EQ(actionIds.size(), 2u) << "the action identifier repeats";
  EXPECT_TRUE(isVersion4Uuid(config->businessId().get())) << config->businessId().get();
}

std::string base64(const std::string& text) {
  char* e = plat::base64Encode(int(text.size()), text.data());
  std::string out(e);
  delete[] e;
  return out;
}

TEST_F(HostedRequestTest, SendsEachFormOfCredentials) {
  auto service = start();
  if (!service) ZEL_SKIP_MISSING() << why;
  const struct {
    const char* name;
    Credentials credentials;
    bool authenticate;
    std::string expected;  // empty: no Authorization header
  } kCases[] = {
      {"token", {"alice", nullptr, "tok.en-1"}, true, "Bearer tok.en-1"},
      {"token and password", {"alice", "pa:ss word", "tok"}, true,
       "Bearer tok:" + base64("pa:ss word")},
      {"password", {"alice", "secret", nullptr}, true, "Basic " + base64("alice:secret")},
      {"password without name", {nullptr, "secret", nullptr}, true, "Basic " + base64(":secret")},
      {"neither", {"alice", nullptr, nullptr}, true, ""},
      {"token, not authenticated", {"alice", "pw", "tok"}, false, ""},
  };
  Bytes pkg = package(HttpsStandIn::rootPem());
  size_t seen = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto config = makeConfig(pkg, c.credentials);
    HostedClients clients(config, nullptr);
    Outcome out;
    HostedRequest request(clients, service->url("/1.6/who").c_str(), &out, *config,
                          c.authenticate, "GET", nullptr, nullptr);
    request.start();
    ASSERT_TRUE(run(out));
    EXPECT_TRUE(out.succeeded) << out.message;
    std::vector<HttpsStandIn::Request> got = service->requests();
    ASSERT_EQ(got.size(), ++seen);
    const std::string* auth = got.back().header("Authorization");
    if (c.expected.empty()) {
      EXPECT_FALSE(auth) << *auth;
    } else {
      ASSERT_TRUE(auth);
      EXPECT_EQ(*auth, c.expected);
    }
  }
}

TEST_F(HostedRequestTest, PostsABedBodyAndHandsOverTheDecodedReply) {
  auto service = start();
  if (!service) ZEL_SKIP_MISSING() << why;
  auto config = makeConfig(package(HttpsStandIn::rootPem()), {"alice", nullptr, "tok"});
  BedMap body;
  body.set("any/name", makeBed<BedString>("caf\xc3\xa9"));
  body.set("any/count", makeBed<BedInt>(-7));
  plat::MBuf<unsigned char> bytes = encodeBed(body);

  struct Reply : HostedBedReplyCallback {
    Reply() : HostedBedReplyCallback(kServiceRendezvous) {}
    void replyReceived(HostedRequest*, const BedPtr& r) override {
      done = true;
      reply = r;
    }
    void replyFailed(HostedRequest*, const HostedException& e) override {
      done = true;
      errorName = e.errorName();
      message = e.message();
    }
    bool done = false;
    BedPtr reply;
    std::string errorName;
    std::string message;
  };
  HostedClients clients(config, &defaultFormatCallback());
  const struct {
    const char* path;
    const char* method;
    bool withBody;
    const char* errorName;  // null: a reply
    const char* message;
  } kCases[] = {
      {"/1.6/peer", "POST", true, nullptr, nullptr},
      {"/1.6/peer", "PUT", true, nullptr, nullptr},
      {"/1.6/text", "GET", false, "BED", "Hosted Rendezvous error: Unknown Content-Type"},
      {"/1.6/status/410", "GET", false, "HTTPGone", "Hosted Rendezvous error: HTTP Gone"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    Reply reply;
    HostedRequest request(clients, service->url(c.path).c_str(), &reply, *config, true, c.method,
                          c.withBody ? &bytes : nullptr, kBedMediaType);
    request.start();
    for (int i = 0; i < 2000 && !reply.done; i++)
      loop.processEvents(10);
    ASSERT_TRUE(reply.done);
    if (c.errorName) {
      EXPECT_FALSE(reply.reply);
      EXPECT_EQ(reply.errorName, c.errorName);
      EXPECT_EQ(reply.message, c.message);
      continue;
    }
    ASSERT_TRUE(reply.reply) << reply.message;
    EXPECT_EQ(reply.reply->asMap().get("any/path").asString().value(), std::string(c.path));
    EXPECT_EQ(reply.reply->asMap().get("any/body-length").asInt().value(), bytes.length());
    const HttpsStandIn::Request r = service->requests().back();
    EXPECT_EQ(r.method, c.method);
    ASSERT_TRUE(r.header("Content-Type"));
    EXPECT_EQ(*r.header("Content-Type"), kBedMediaType);
  }
  // The independent codec read both bodies as the same map.
  std::string journal = service->journal();
  const std::string described = "\"bed\": \"m{616e792f6e616d65=s:636166c3a9,616e792f636f756e74=i:-7}\"";
  size_t first = journal.find(described);
  ASSERT_NE(first, std::string::npos) << journal;
  EXPECT_NE(journal.find(described, first + 1), std::string::npos) << journal;
}

TEST_F(HostedRequestTest, StatusesMapToErrorNames) {
  auto service = start();
  if (!service) ZEL_SKIP_MISSING() << why;
  auto config = makeConfig(package(HttpsStandIn::rootPem()));
  const struct {
    int status;
    int acceptAlso;
    bool succeeds;
    const char* errorName;
    const char* hostedType;
    const char* hostedMessage;
  } kCases[] = {
      {200, 0, true, "", "", ""},
      {204, 204, true, "", "", ""},
      {204, 0, false, "HTTPNoContent", "Hosted/HTTPNoContent",
       "Hosted Discovery error: HTTP No Content"},
      {400, 0, false, "HTTPBadRequest", "Hosted/HTTPBadRequest", nullptr},
      {401, 0, false, "HTTPUnauthorized", "Hosted/HTTPUnauthorized", nullptr},
      {404, 0, false, "HTTPNotFound", "Hosted/HTTPNotFound", nullptr},
      {410, 0, false, "HTTPGone", "Hosted/HTTPGone", "Hosted Discovery error: HTTP Gone"},
      {429, 0, false, "HTTPTooManyRequests", "Hosted/HTTPTooManyRequests", nullptr},
      {500, 0, false, "HTTPInternalServerError", "Hosted/HTTPInternalServerError", nullptr},
      {503, 0, false, "HTTPServiceUnavailable", "Hosted/HTTPServiceUnavailable", nullptr},
      // Not in the table: the reason phrase without its blanks.
      {502, 0, false, "HTTPBadGateway", "Hosted/HTTPBadGateway",
       "Hosted Discovery error: HTTP Bad Gateway"},
      // 32 bytes: the name is cut to 31, the type keeps them all.
      {416, 0, false, "HTTPRequestedRangeNotSatisfiabl",
       "Hosted/HTTPRequestedRangeNotSatisfiable", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    Outcome out = fetch(config, service->url("/1.6/status/" + std::to_string(c.status)), "GET",
                        nullptr, c.acceptAlso);
    ASSERT_TRUE(out.done);
    EXPECT_EQ(out.succeeded, c.succeeds) << out.message;
    if (c.succeeds) {
      if (c.status == 204) {
        EXPECT_EQ(out.body, "");
      }
      continue;
    }
    EXPECT_EQ(out.httpStatus, c.status);
    EXPECT_EQ(out.message, "HTTP status " + std::to_string(c.status) + " (" +
                               http::statusText(c.status) + ")");
    EXPECT_EQ(out.type, "HttpStatus" + std::to_string(c.status));
    EXPECT_EQ(out.errorName, c.errorName);
    EXPECT_EQ(out.hostedType, c.hostedType);
    if (c.hostedMessage) {
      EXPECT_EQ(out.hostedMessage, c.hostedMessage);
    }
  }
}

TEST_F(HostedRequestTest, RefusesACertificateNotFromThePackagesRoots) {
  HttpsStandIn::Options o;
  o.untrustedCert = true;
  auto stranger = start(o);
  if (!stranger) ZEL_SKIP_MISSING() << why;
  auto trusted = start();
  if (!trusted) ZEL_SKIP_MISSING() << why;
  const struct {
    const char* name;
    const HttpsStandIn* service;
    std::string root;
    bool succeeds;
  } kCases[] = {
      {"leaf of a root the package lacks", stranger.get(), HttpsStandIn::rootPem(), false},
      {"the package holds that root", stranger.get(), HttpsStandIn::strangerRootPem(), true},
      {"the system's roots are not the package's", trusted.get(),
       HttpsStandIn::strangerRootPem(), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    size_t before = c.service->requests().size();
    Outcome out = fetch(makeConfig(package(c.root)), c.service->url("/1.6/x"));
    EXPECT_EQ(out.succeeded, c.succeeds) << out.message;
    EXPECT_EQ(c.service->requests().size(), before + (c.succeeds ? 1 : 0));
    if (!c.succeeds) {
      EXPECT_EQ(out.errorName, "Network") << out.message;
    }
  }
}

TEST_F(HostedRequestTest, PresentsTheClientCertificateTheServiceDemands) {
  HttpsStandIn::Options o;
  o.clientCert = HttpsStandIn::kRequiredClientCert;
  auto service = start(o);
  if (!service) ZEL_SKIP_MISSING() << why;
  const struct {
    const char* name;
    std::string cert;
    std::string key;
    bool succeeds;
  } kCases[] = {
      {"the package's client certificate", HttpsStandIn::clientCertPem(),
       HttpsStandIn::clientKeyPem(), true},
      {"none", "", "", false},
      {"one from another issuer", HttpsStandIn::strangerClientCertPem(),
       HttpsStandIn::strangerClientKeyPem(), false},
      {"certificate with another's key", HttpsStandIn::clientCertPem(),
       HttpsStandIn::strangerClientKeyPem(), false},
      // A key that needs a pass phrase yields none, so nothing is presented.
      {"key under a pass phrase", HttpsStandIn::clientCertPem(),
       HttpsStandIn::lockedClientKeyPem(), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    size_t before = service->requests().size();
    Outcome out = fetch(makeConfig(package(HttpsStandIn::rootPem(), c.cert, c.key)),
                        service->url("/1.6/x"));
    EXPECT_EQ(out.succeeded, c.succeeds) << out.message;
    std::vector<HttpsStandIn::Request> got = service->requests();
    ASSERT_EQ(got.size(), before + (c.succeeds ? 1 : 0));
    if (c.succeeds) {
      EXPECT_EQ(got.back().clientSubject, HttpsStandIn::clientSubject());
    }
  }
}

int64_t gMono = 0;
int64_t fakeMono() {
  return gMono;
}

TEST_F(HostedRequestTest, TimesOutOnTheInjectedClock) {
  auto service = start();
  if (!service) ZEL_SKIP_MISSING() << why;
  auto config = makeConfig(package(HttpsStandIn::rootPem()));
  const struct {
    const char* timeoutSecs;
    int longPollMs;  // -1: none
    int64_t expectedMs;
  } kCases[] = {
      {"15", -1, 15000},
      {"2", -1, 2000},
      {"15", 30000, 52500},
      {"15", 100000, 130000},
      {"3000000", -1, INT_MAX},  // not waited for
  };
  HostedClients clients(config, nullptr);
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.timeoutSecs) + "/" + std::to_string(c.longPollMs));
    zeltest::ScopedParam timeout("HostedRequestTimeout", c.timeoutSecs);
    ASSERT_TRUE(timeout.ok());
    gMono = 1000LL * 10000000;
    plat::TimerClock::setMono(fakeMono);
    Outcome out;
    {
      HostedRequest request(clients, service->url("/1.6/hang").c_str(), &out, *config, true,
                            "GET", nullptr, nullptr);
      if (c.longPollMs >= 0) request.setLongPollTimeout(c.longPollMs);
      EXPECT_EQ(request.timeoutMs(), c.expectedMs);
      if (c.expectedMs == INT_MAX) {
        plat::TimerClock::setMono(nullptr);
        continue;
      }
      size_t before = service->requests().size();
      request.start();
      // The request is out once the stand-in has it; the clock stands still
      // meanwhile.
      for (int i = 0; i < 2000 && service->requests().size() == before; i++)
        loop.processEvents(10);
      ASSERT_EQ(service->requests().size(), before + 1);
      gMono += (c.expectedMs - 1) * 10000;
      for (int i = 0; i < 20; i++)
        loop.processEvents(5);
      EXPECT_FALSE(out.done) << out.message;
      gMono += 2 * 10000;
      for (int i = 0; i < 200 && !out.done; i++)
        loop.processEvents(5);
      plat::TimerClock::setMono(nullptr);
    }
    ASSERT_TRUE(out.done);
    EXPECT_FALSE(out.succeeded);
    EXPECT_EQ(out.message, "Timed out fetching resource");
    EXPECT_EQ(out.errorName, "Network");
  }
}

TEST_F(HostedRequestTest, DumpsAtEachLevelWithTheCredentialsMasked) {
  auto service = start();
  if (!service) ZEL_SKIP_MISSING() << why;
  const std::string token = "token-7f3a9c";
  const std::string password = "pass-4e1b2d";
  BedMap body;
  body.set("any/name", makeBed<BedString>("dumped"));
  plat::MBuf<unsigned char> bytes = encodeBed(body);
  const struct {
    const char* level;
    bool withBody;
    bool credentialsAsBasic;
    bool requestDumped;
    bool responseDumped;
    bool headers;
  } kCases[] = {
      {"0", true, false, false, false, false},
      {"1", false, false, false, true, false},  // a GET has no body
      {"1", true, false, true, true, false},
      {"2", false, false, true, true, true},
      {"2", true, false, true, true, true},
      {"2", false, true, true, true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("level ") + c.level + (c.withBody ? " with body" : "") +
                 (c.credentialsAsBasic ? " basic" : ""));
    zeltest::ScopedParam dump("_HostedRequestDump", c.level);
    ASSERT_TRUE(dump.ok());
    Credentials creds{"alice", password.c_str(), c.credentialsAsBasic ? nullptr : token.c_str()};
    auto config = makeConfig(package(HttpsStandIn::rootPem()), creds);
    plattest::LogCapture log({"HostedRequest"});
    HostedClients clients(config, &defaultFormatCallback());
    Outcome out;
    HostedRequest request(clients, service->url("/1.6/dump").c_str(), &out, *config, true,
                          c.withBody ? "POST" : "GET", c.withBody ? &bytes : nullptr,
                          kBedMediaType);
    request.start();
    ASSERT_TRUE(run(out));
    ASSERT_TRUE(out.succeeded) << out.message;
    std::string all = log.all();
    EXPECT_EQ(log.contains("Request data for " + service->url("/1.6/dump") + ":"),
              c.requestDumped)
        << all;
    EXPECT_EQ(log.contains("Response data for " + service->url("/1.6/dump") + " (200):"),
              c.responseDumped)
        << all;
    EXPECT_EQ(log.hasTextStarting("Accept: application/vnd.kovalt.bed"), c.headers) << all;
    EXPECT_EQ(log.hasTextStarting("Content-Length: "), c.headers) << all;
    if (c.headers) {
      std::string credentials =
          c.credentialsAsBasic ? base64("alice:" + password) : token + ":" + base64(password);
      std::string scheme = c.credentialsAsBasic ? "Basic " : "Bearer ";
      EXPECT_TRUE(log.has("HostedRequest: Authorization: " + scheme + "<secret, " +
                          std::to_string(credentials.size()) + " bytes>"))
          << all;
    }
    // The body's text form, on the way out and back.
    EXPECT_EQ(log.contains("dumped"), c.requestDumped && c.withBody) << all;
    EXPECT_EQ(log.contains("any/path"), c.responseDumped) << all;
    // The action identifier at debug level, whatever the dumps.
    EXPECT_TRUE(log.hasTextStarting("Kovalt-API-Action-ID: ")) << all;
    // No secret in any form.
    for (const std::string& secret : {token, password, base64(password),
                                      base64("alice:" + password)})
      EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in\n" << all;
  }
}

TEST(HostedPrincipal, EncodesAllButLettersAndDigits) {
  const struct {
    const char* text;
    const char* encoded;
  } kCases[] = {
      {"alice42", "alice42"},
      {"", ""},
      {"a@b.c", "_YUBiLmM"},
      {"\xff\xfe?", "___4_"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(encodePrincipal(c.text).get(), c.encoded);
  }
}

}  // namespace
}  // namespace hosted
