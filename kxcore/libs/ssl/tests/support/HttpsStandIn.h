#pragma once

// An HTTPS stand-in for a remote service that cannot run here (a hosted
// service, Duo, an update server): python3's http.server under its ssl
// module in a child process, with certificates made by openssl; started and
// stopped with the object, in a temporary folder of its own.
//
//   std::string why;
//   ssltest::HttpsStandIn::Options o;
//   o.handler = "def handle(req):\n    return 200, 'text/plain', 'hi'\n";
//   auto service = ssltest::HttpsStandIn::start(o, why);
//   if (!service) ZEL_SKIP_MISSING() << why;
//   // trust HttpsStandIn::rootPem(), fetch service->url("/x"), then
//   // service->requests() holds what arrived.
//
// The answers come from a handler module the test passes (Python source;
// see httpsStandIn.py for what handle(req) gets and returns), or without one
// from a route table the test may rewrite between steps (setRoutes). The
// handler may import from Options::pythonPath (the BED codec of the hosted
// tests, say) and read the state a test writes (setState).
//
// The roots and the client certificate are made once per process; each
// stand-in gets its own leaf for its names, from the test root, or from a
// stranger root that no test trusts.

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ssltest {

class HttpsStandIn {
 public:
  enum ClientCert { kNoClientCert, kOptionalClientCert, kRequiredClientCert };

  struct Options {
    // Python source of the handler module; empty: the route table answers.
    std::string handler;
    // Folders the handler imports from.
    std::vector<std::string> pythonPath;
    // Where it listens; port 0 takes a free one.
    std::string address = "127.0.0.1";
    int port = 0;
    // The leaf's DNS names (the first one is host()'s); the address is
    // always in it as well.
    std::vector<std::string> names = {"localhost"};
    // A leaf from the stranger root.
    bool untrustedCert = false;
    // Whether the handshake asks for a certificate from clientRootPem();
    // one from another issuer is refused either way.
    ClientCert clientCert = kNoClientCert;
    // The first route table (JSON).
    std::string routes = "{}";
  };

  // What the stand-in recorded of one request, before answering it.
  struct Request {
    std::string method;
    std::string path;  // with the query
    std::string body;
    // "O=...,CN=..." of the client certificate; empty without one.
    std::string clientSubject;
    std::vector<std::pair<std::string, std::string>> headers;
    // The value of the header (case-insensitive), or null.
    const std::string* header(const char* name) const;
  };

  // Null with why set when openssl or python3 is missing or the server did
  // not start.
  static std::unique_ptr<HttpsStandIn> start(const Options& options, std::string& why);
  static std::unique_ptr<HttpsStandIn> start(std::string& why);
  ~HttpsStandIn();
  HttpsStandIn(const HttpsStandIn&) = delete;
  HttpsStandIn& operator=(const HttpsStandIn&) = delete;

  int port() const { return port_; }
  // The first name and the port ("localhost:43121").
  std::string host() const;
  // "https://" host() and the path.
  std::string url(const std::string& path) const;
  // The stand-in's own folder, removed with it.
  const std::string& dir() const { return dir_; }
  pid_t pid() const { return pid_; }

  // Replaces the route table, read anew for every request: {"/path" or
  // "METHOD /path[?query]": {"status": 200, "type": "application/json",
  // "body": text or JSON value, "bodyHex": "...", "headers": [[n, v]],
  // "delay": seconds, "hang": true}}; a request without a route gets 404.
  void setRoutes(const std::string& json) const;
  // JSON the handler reads with req.state().
  void setState(const std::string& json) const;

  // The requests so far, in arrival order.
  std::vector<Request> requests() const;
  // One JSON object per request with what the handler noted
  // (req.note), written once the answer is known.
  std::string journal() const;
  std::string journalPath() const { return dir_ + "/journal.jsonl"; }
  // Waits up to timeoutMs of real time for n requests to have arrived.
  bool waitForRequests(size_t n, int timeoutMs = 20000) const;

  // SIGSTOP and SIGCONT: a service that accepts connections and says
  // nothing.
  void pause();
  void resume();

  // PEM texts and files of the process's certificates.
  std::string leafPem() const;       // this stand-in's leaf
  static std::string rootPem();      // issues the leaves
  static std::string rootFile();
  static std::string strangerRootPem();  // issues the untrusted leaves
  static std::string clientRootPem();    // issues the client certificate
  static std::string clientCertPem();    // O=zel, CN=Zel Test Client
  static std::string clientKeyPem();
  static std::string clientCertFile();
  static std::string clientKeyFile();
  // A certificate and key with the same subject from another issuer.
  static std::string strangerClientCertPem();
  static std::string strangerClientKeyPem();
  // Its subject as the stand-in records it.
  static const char* clientSubject() { return "O=zel,CN=Zel Test Client"; }

 private:
  HttpsStandIn() = default;
  bool launch(const Options& options, std::string& why);

  std::string dir_;
  std::string firstName_;
  pid_t pid_ = -1;
  int port_ = 0;
  int out_ = -1;
  bool paused_ = false;
};

}  // namespace ssltest
