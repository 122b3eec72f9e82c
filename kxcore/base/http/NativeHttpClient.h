#pragma once

// The system's HTTP/1.1 client: requests over pooled connections (two idle
// ones per origin, kept 60 s), each new connection through the proxy that
// the settings choose, and through TLS for "https" when the client has a
// TLS connector factory. Starts no threads: the client and its requests
// belong to the thread that made them.

#include <cstdint>
#include <memory>
#include <string>

#include "http/HttpClient.h"
#include "io/IoPool.h"

namespace http {

class NativeHttpRequest;

class NativeHttpClient : public HttpClient, public io::IoPool::Factory {
 public:
  static constexpr int kPoolWaitMs = 2000;

  // ssl: may be null; then only "http" URLs are served.
  explicit NativeHttpClient(std::unique_ptr<SslConnectorFactory> ssl = nullptr);
  ~NativeHttpClient() override;

  std::unique_ptr<HttpRequest> newRequest(const char* method, const char* url) override;
  SslConnectorFactory* sslConnectorFactory() override { return ssl_.get(); }
  void dropIdle() override;

  std::unique_ptr<io::IoConnector> createConnector(const char* origin) override;

  // Adds the completed request to the request log when _HttpHarDump is on.
  // A failure of the log is logged and does not change the outcome.
  void logRequest(HttpRequest* request);

  io::IoPool& pool() { return pool_; }
  // How long a request waits for a busy connection of its origin.
  int poolWaitMs = kPoolWaitMs;
  // "http" URLs are served too.
  bool allowHttp;
  int64_t creationTime() const { return created_; }

 private:
  std::unique_ptr<SslConnectorFactory> ssl_;
  io::IoPool pool_;
  int64_t created_;
  std::string pageId_;
};

}  // namespace http
