#include "io/proxy/ProxyTcpConnector.h"

#include <cstring>

#include "io/Io.h"
#include "io/IoWrapper.h"
#include "io/IpInfo.h"
#include "io/ProxyError.h"
#include "io/TcpConnector.h"
#include "io/endpointName.h"
#include "io/ioMessages.h"
#include "loc/Format.h"
#include "loc/Localize.h"
#include "plat/LogSrc.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace io {

namespace {

plat::LogSrc vlog("ProxyTcpConnector");

const int kIoMessages = registerMessages();

void wipe(std::string& s) {
  if (!s.empty()) plat::secureZero(s.data(), s.size());
  s.clear();
}

}  // namespace

ProxyTcpConnector::ProxyTcpConnector(const char* host, int port, const char* proxyEndpoint,
                                     Io* existing, const char* methodFormat, const char* methodKey)
    : host_(stripBrackets(host).str()),
      port_(port),
      proxy_(proxyEndpoint ? proxyEndpoint : ""),
      io_(existing),
      methodKey_(methodKey),
      timer_(&timerCb_) {
  (void)kIoMessages;
  timerCb_.owner = this;
  char name[256] = "";
  snprintf(name, sizeof(name), methodFormat, proxy_.c_str());
  methodName_ = name;
}

ProxyTcpConnector::~ProxyTcpConnector() {
  wipeCredentials();
  cancel();
}

plat::String ProxyTcpConnector::localisedMethodName() const {
  plat::String out;
  loc::FormatArg proxy(proxy_.c_str());
  loc::format(out, loc::translate(methodKey_, __FILE__, __LINE__, true), &proxy);
  return out;
}

void ProxyTcpConnector::setCredentials(const char* user, const char* password) {
  wipeCredentials();
  user_ = user ? user : "";
  password_ = password ? password : "";
}

void ProxyTcpConnector::wipeCredentials() {
  wipe(user_);
  wipe(password_);
}

void ProxyTcpConnector::startConnect() {
  if (io_) {
    run();
    return;
  }
  reconnect();
}

void ProxyTcpConnector::reconnect() {
  dropConnection();
  try {
    tcp_ = std::make_unique<TcpConnector>(proxy_.c_str(), -1, 0);
  } catch (plat::Exception& e) {
    ProxyError error(ProxyError::Kind::BadConnection, proxy_.c_str(), e.message());
    error.setCause(e);
    failed(error);
    return;
  }
  tcp_->start(this);
}

void ProxyTcpConnector::dropConnection() {
  tcp_.reset();
  io_.reset();
  is = nullptr;
  os = nullptr;
  timer_.stop();
}

void ProxyTcpConnector::cancel() {
  dropConnection();
}

void ProxyTcpConnector::connected(IoConnector*, IoPtr io) {
  // The TCP connector reported last and touches nothing after.
  tcp_.reset();
  dropConnection();
  io_ = std::move(io);
  run();
}

void ProxyTcpConnector::connectFailed(IoConnector*, const plat::Exception& e) {
  std::unique_ptr<TcpConnector> old = std::move(tcp_);
  ProxyError error(ProxyError::Kind::BadConnection, proxy_.c_str(), e.message());
  if (auto* s = dynamic_cast<const plat::SystemException*>(&e))
    error.setCause(*s);
  else
    error.setCause(e);
  failed(error);
}

void ProxyTcpConnector::run() {
  io_->setHandler(this, true);
  is = &io_->getInStream();
  os = &io_->getOutStream();
  restartTimer();
  try {
    sendGreeting();
  } catch (plat::Exception& e) {
    fail(e);
  }
}

void ProxyTcpConnector::restartTimer() {
  timer_.start(handshakeMs_);
}

void ProxyTcpConnector::stopTimer() {
  timer_.stop();
}

void ProxyTcpConnector::readable(Io*) {
  try {
    for (;;) {
      if (!io_) return;
      if (runState() == Step::kDone) return;
      if (is) is->setCheckpoint();
    }
  } catch (rdr::BlockException&) {
    // More bytes will come.
  } catch (plat::Exception& e) {
    fail(e);
  }
}

void ProxyTcpConnector::fail(const plat::Exception& e) {
  if (e.type()[0])
    vlog.debug("[%s] %s", e.type(), e.message());
  else
    vlog.debug("%s", e.message());
  cancel();
  if (auto* pe = dynamic_cast<const ProxyError*>(&e)) {
    ProxyError copy = *pe;
    failed(copy);
    return;
  }
  ProxyError error(ProxyError::Kind::ConnectionError, proxy_.c_str(), e.message());
  failed(error);
}

void ProxyTcpConnector::shutdownComplete(Io* io) {
  if (io != io_.get()) return;
  // The connection is deleting itself.
  io_.release();
  fail(plat::Exception("ioShutdown"));
}

bool ProxyTcpConnector::TimerCb::handleTimeout(plat::Timer*) {
  owner->handshakeTimedOut();
  return false;
}

void ProxyTcpConnector::handshakeTimedOut() {
  vlog.debug("Proxy handshake timed out for %s", proxy_.c_str());
  cancel();
  failed(ProxyError(ProxyError::Kind::ConnectFailed, proxy_.c_str(),
                    "Proxy handshake timed out while connecting to upstream server"));
}

void ProxyTcpConnector::complete() {
  timer_.stop();
  std::string hostText = bracketIpv6Host(host_.c_str()).str();
  std::string name = hostText + "::" + std::to_string(port_);
  Io* inner = io_.release();
  is = nullptr;
  os = nullptr;
  inner->setHandler(nullptr);
  auto* named = new NamedIo(inner, nullptr, name.c_str(), host_.c_str(), name.c_str());
  IoConnectorBase::connected(IoPtr(named));
}

Socks5Connector::Socks5Connector(const char* host, int port, const char* proxyEndpoint,
                                 Io* existing)
    : ProxyTcpConnector(host, port, proxyEndpoint, existing, "Direct TCP via SOCKS5 proxy %s",
                        "io_socks5_connection_type") {}

void Socks5Connector::sendGreeting() {
  os->writeU8(5);
  if (haveCredentials() || retried_) {
    os->writeU8(2);
    os->writeU8(2);
    os->writeU8(0);
    offered_ = true;
  } else {
    os->writeU8(1);
    os->writeU8(0);
    offered_ = false;
  }
  os->flush();
  state_ = State::kMethodReply;
}

bool Socks5Connector::retry() {
  if (offered_ || retried_) return false;
  retried_ = true;
  state_ = State::kMethodReply;
  reconnect();
  return true;
}

ProxyTcpConnector::Step Socks5Connector::runState() {
  const char* via = proxy_.c_str();
  switch (state_) {
    case State::kMethodReply: {
      int version = is->readU8();
      int method = is->readU8();
      if (version != 5) throw ProxyError(ProxyError::Kind::BadProtocol, via);
      if (method == 0) {
        state_ = State::kConnectRequest;
      } else if (method == 2) {
        if (!haveCredentials())
          throw ProxyError(ProxyError::Kind::AuthenticationRequired, via,
                           "UserPass authentication selected by proxy but no password supplied");
        state_ = State::kSendCredentials;
      } else if (method == 255) {
        if (!retry()) throw ProxyError(ProxyError::Kind::AuthenticationUnsupported, via);
        return Step::kDone;
      } else {
        throw ProxyError(ProxyError::Kind::AuthenticationUnsupported, via);
      }
      return Step::kNext;
    }
    case State::kSendCredentials: {
      if (user_.empty())
        throw ProxyError(ProxyError::Kind::AuthenticationFailed, via, "Username not provided");
      if (password_.empty())
        throw ProxyError(ProxyError::Kind::AuthenticationFailed, via, "Password not provided");
      os->writeU8(1);
      os->writeString8(user_.c_str());
      os->writeString8(password_.c_str());
      os->flush();
      wipeCredentials();
      state_ = State::kCredentialsReply;
      return Step::kNext;
    }
    case State::kCredentialsReply: {
      int version = is->readU8();
      int status = is->readU8();
      if (version != 1) throw ProxyError(ProxyError::Kind::BadProtocol, via);
      if (status != 0) throw ProxyError(ProxyError::Kind::AuthenticationFailed, via);
      state_ = State::kConnectRequest;
      return Step::kNext;
    }
    case State::kConnectRequest: {
      std::unique_ptr<IpInfo> numeric;
      try {
        numeric = std::make_unique<IpInfo>(host_.c_str(), 0);
      } catch (plat::Exception&) {
        // A name: the proxy resolves it.
      }
      // The length is one byte: a longer name would be cut and name
      // another host.
      if (!numeric && host_.size() > 255)
        throw ProxyError(ProxyError::Kind::ConnectFailed, via, "Target host name too long");
      os->writeU8(5);
      os->writeU8(1);
      os->writeU8(0);
      if (numeric) {
        auto bytes = numeric->getBinAddr();
        os->writeU8(bytes.size() == 4 ? 1 : 4);
        os->writeBytes(bytes.data(), int(bytes.size()));
      } else {
        os->writeU8(3);
        os->writeString8(host_.c_str());
      }
      os->writeU16(uint16_t(port_));
      os->flush();
      state_ = State::kConnectReply;
      return Step::kNext;
    }
    case State::kConnectReply: {
      int version = is->readU8();
      int code = is->readU8();
      if (version != 5) throw ProxyError(ProxyError::Kind::BadProtocol, via);
      switch (code) {
        case 0:
          break;
        case 2:
          if (!retry()) throw ProxyError(ProxyError::Kind::ConnectDenied, via);
          return Step::kDone;
        case 8:
          throw ProxyError(ProxyError::Kind::ConnectDenied, via);
        case 3:
        case 4:
        case 5:
        case 6:
          throw ProxyError(ProxyError::Kind::ConnectFailed, via);
        default:
          throw ProxyError(ProxyError::Kind::BadProtocol, via);
      }
      is->readU8();
      int type = is->readU8();
      if (type == 1)
        is->skip(4);
      else if (type == 4)
        is->skip(16);
      else if (type == 3)
        is->skip(is->readU8());
      else
        throw ProxyError(ProxyError::Kind::BadProtocol, via);
      is->skip(2);
      is->setCheckpoint();
      complete();
      return Step::kDone;
    }
  }
  return Step::kDone;
}

}  // namespace io
