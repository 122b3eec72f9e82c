#pragma once

// A tunnel through an HTTP proxy: "CONNECT host:port HTTP/1.1" with Basic
// proxy authentication when the proxy asks for it (407) and credentials are
// set.

#include <memory>
#include <string>

#include "http/HttpHeaderParser.h"
#include "io/proxy/ProxyTcpConnector.h"

namespace http {

class HttpConnectConnector : public io::ProxyTcpConnector {
 public:
  static constexpr int kMaxBody = 1000000;

  HttpConnectConnector(const char* host, int port, const char* proxyEndpoint,
                       io::Io* existing = nullptr);
  ~HttpConnectConnector() override;

 private:
  enum class State { kNewResponse, kHeaders, kChallenge, kBody };

  void sendGreeting() override;
  Step runState() override;
  Step step();
  void prepareAuthorization();

  State state_ = State::kNewResponse;
  std::unique_ptr<HttpResponseHeaderParser> parser_;
  std::string authLine_;  // wiped when released
  bool credentialsSent_ = false;
  int bodyLeft_ = -1;
};

// The request head's target: host:port, an IPv6 literal in brackets (RFC
// 9110 authority form).
std::string connectAuthority(const char* host, int port);

}  // namespace http
