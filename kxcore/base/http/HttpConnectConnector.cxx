#include "http/HttpConnectConnector.h"

#include <cstring>

#include "http/HttpHelpers.h"
#include "http/httpMessages.h"
#include "io/ProxyError.h"
#include "io/endpointName.h"
#include "plat/Base64.h"
#include "plat/Time.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace http {

namespace {

const int kMessages = registerMessages();

using io::ProxyError;
using Kind = io::ProxyError::Kind;

void wipe(std::string& s) {
  if (!s.empty()) plat::secureZero(s.data(), s.size());
  s.clear();
}

std::string trim(const char* text) {
  std::string s(text ? text : "");
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string connectAuthority(const char* host, int port) {
  return std::string(io::bracketIpv6Host(host).str()) + ":" + std::to_string(port);
}

HttpConnectConnector::HttpConnectConnector(const char* host, int port, const char* proxyEndpoint,
                                           io::Io* existing)
    : io::ProxyTcpConnector(host, port, proxyEndpoint, existing,
                            "Direct TCP via HTTP CONNECT proxy %s",
                            "http_httpconnect_connection_type") {
  (void)kMessages;
}

HttpConnectConnector::~HttpConnectConnector() {
  wipe(authLine_);
}

void HttpConnectConnector::sendGreeting() {
  std::string authority = connectAuthority(host_.c_str(), port_);
  plat::String agent = userAgent();
  // A line break in any of these would add lines to the request.
  if (hasLineBreak(authority.c_str()) || hasLineBreak(agent.str()))
    throw ProxyError(Kind::BadProtocol, proxy_.c_str(), "Refusing a header with a line break");
  std::string head = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority +
                     "\r\nDate: " + formatHttpDate(plat::timeNow()) +
                     "\r\nProxy-Connection: keep-alive\r\nUser-Agent: " + agent.str() +
                     "\r\nContent-Length: 0\r\n" + authLine_ + "\r\n";
  os->writeBytes(head.data(), int(head.size()));
  os->flush();
  wipe(head);
  wipe(authLine_);
  state_ = State::kNewResponse;
}

void HttpConnectConnector::prepareAuthorization() {
  std::string plain = user_ + ":" + password_;
  char* encoded = plat::base64Encode(int(plain.size()), plain.data());
  wipe(plain);
  wipe(authLine_);
  authLine_ = std::string("Proxy-Authorization: Basic ") + encoded + "\r\n";
  plat::secureZero(encoded, strlen(encoded));
  delete[] encoded;
  credentialsSent_ = true;
}

io::ProxyTcpConnector::Step HttpConnectConnector::runState() {
  try {
    return step();
  } catch (HttpParseException& e) {
    throw ProxyError(Kind::BadProtocol, proxy_.c_str(), e.message());
  } catch (HttpError& e) {
    int s = e.status();
    Kind kind;
    // tinyproxy refuses a wrong password with 401 rather than a second 407.
    if ((s == 401 || s == 403 || s == 407) && credentialsSent_)
      kind = Kind::AuthenticationFailed;
    else if (s == 403)
      kind = Kind::ConnectDenied;
    else if (s == 404 || s == 500 || s == 502 || s == 503 || s == 504)
      // The proxy could not reach the server: tinyproxy says so with 500
      // ("Unable to connect"), others with 502 to 504.
      kind = Kind::ConnectFailed;
    else if (s == 407)
      kind = Kind::AuthenticationUnsupported;
    else
      kind = Kind::BadProtocol;
    throw ProxyError(kind, proxy_.c_str(), e.message());
  }
}

io::ProxyTcpConnector::Step HttpConnectConnector::step() {
  switch (state_) {
    case State::kNewResponse:
      parser_ = std::make_unique<HttpResponseHeaderParser>();
      parser_->setInput(is);
      bodyLeft_ = -1;
      state_ = State::kHeaders;
      return Step::kNext;
    case State::kHeaders: {
      parser_->parseHead();
      int status = parser_->status();
      if (status == 407) {
        state_ = State::kChallenge;
        return Step::kNext;
      }
      if (status < 200 || status > 299) throw HttpError(status);
      // A tunnel has no body: whatever follows is the target's (RFC 9110
      // 9.3.6), so Content-Length and Transfer-Encoding are ignored.
      complete();
      return Step::kDone;
    }
    case State::kChallenge: {
      const char* via = proxy_.c_str();
      if (credentialsSent_) throw ProxyError(Kind::AuthenticationFailed, via);
      if (!haveCredentials()) throw ProxyError(Kind::AuthenticationRequired, via);
      const char* challenge = parser_->get("Proxy-Authenticate");
      if (!challenge) throw ProxyError(Kind::BadProtocol, via);
      std::string lower(challenge);
      for (char& c : lower)
        c = char(tolower((unsigned char)c));
      if (lower.find("basic") == std::string::npos) {
        std::string text = std::string(ProxyError::kindName(Kind::AuthenticationUnsupported)) +
                           " [Proxy-Authenticate:" + challenge + "]";
        throw ProxyError(Kind::AuthenticationUnsupported, via, text.c_str());
      }
      state_ = State::kBody;
      bool close = hasCloseToken(parser_->get("Connection"));
      prepareAuthorization();
      restartTimer();
      if (close) {
        // The request goes again on a new connection.
        reconnect();
        return Step::kDone;
      }
      return Step::kNext;
    }
    case State::kBody: {
      if (bodyLeft_ < 0) {
        bodyLeft_ = 0;
        if (const char* length = parser_->get("Content-Length")) {
          std::string v = trim(length);
          bool ok =
              !v.empty() && v.size() <= 7 && v.find_first_not_of("0123456789") == std::string::npos;
          if (!ok || std::stol(v) > kMaxBody)
            throw plat::Exception(plat::kFmt, "Bad Content-Length header (%s)", length);
          bodyLeft_ = int(std::stol(v));
        }
      }
      while (bodyLeft_ > 0) {
        if (is->nUnread() == 0) is->check(true, 1);
        int n = std::min(bodyLeft_, is->nUnread());
        is->skip(n);
        bodyLeft_ -= n;
        is->setCheckpoint();
      }
      sendGreeting();
      return Step::kNext;
    }
  }
  return Step::kDone;
}

}  // namespace http
