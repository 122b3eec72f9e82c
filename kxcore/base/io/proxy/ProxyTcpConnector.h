#pragma once

// Base of the proxy handshake connectors: opens a TCP connection to the
// proxy (or takes one given), runs the derived class's handshake for one
// target under a time-out, and reports the tunnel as a NamedIo that names
// the target as host::port. Every failure is an io::ProxyError via the
// proxy endpoint.

#include <memory>
#include <string>

#include "io/IoConnected.h"
#include "io/IoConnectorBase.h"
#include "io/IoHandler.h"
#include "plat/String.h"
#include "plat/Timer.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace io {

class Io;
class TcpConnector;

class ProxyTcpConnector : public IoConnectorBase, private IoConnected, private IoHandler {
 public:
  static constexpr int kHandshakeMs = 10000;

  // host: brackets are dropped. proxyEndpoint: host:port. existing: a
  // connection to the proxy to use (owned), or null to open one.
  // methodFormat: the plain method name with %s for the proxy; methodKey:
  // the key of its localised form (with %S).
  ProxyTcpConnector(const char* host, int port, const char* proxyEndpoint, Io* existing,
                    const char* methodFormat, const char* methodKey);
  ~ProxyTcpConnector() override;

  // Both may be null; the texts are wiped when released.
  void setCredentials(const char* user, const char* password);
  void setHandshakeTimeout(int ms) { handshakeMs_ = ms; }

  const char* methodName() override { return methodName_.c_str(); }
  // The same in the user's language.
  plat::String localisedMethodName() const;
  const char* proxyEndpoint() const { return proxy_.c_str(); }
  const char* targetHost() const { return host_.c_str(); }
  int targetPort() const { return port_; }

 protected:
  enum class Step { kNext, kDone };

  // Writes the first handshake message.
  virtual void sendGreeting() = 0;
  // Runs one state; rdr::BlockException when more bytes are needed (the
  // stream goes back to its checkpoint). kDone: the connector completed,
  // failed or started over, and nothing more may be touched now.
  virtual Step runState() = 0;

  // Hands the tunnel to the caller; the last thing a state does.
  void complete();
  // Shuts the proxy connection down and opens a new one, whose handshake
  // starts again with sendGreeting.
  void reconnect();
  // Drops the proxy connection but keeps the connector's state.
  void dropConnection();
  bool connectionOpen() const { return io_ != nullptr; }
  void restartTimer();
  void stopTimer();

  bool haveCredentials() const { return !user_.empty() && !password_.empty(); }
  void wipeCredentials();

  std::string host_;
  int port_;
  std::string proxy_;
  std::string user_;
  std::string password_;
  rdr::InStream* is = nullptr;
  rdr::OutStream* os = nullptr;

 private:
  struct TimerCb : plat::Timer::Callback {
    ProxyTcpConnector* owner;
    bool handleTimeout(plat::Timer*) override;
  };

  void startConnect() override;
  void cancel() override;
  void run();
  // Logs, drops and reports; ProxyErrors unchanged, others as
  // "ConnectionError".
  void fail(const plat::Exception& e);
  void connected(IoConnector* connector, IoPtr io) override;
  void connectFailed(IoConnector* connector, const plat::Exception& e) override;
  void readable(Io* io) override;
  void shutdownComplete(Io* io) override;
  void handshakeTimedOut();

  IoPtr io_;  // until handed over
  std::unique_ptr<TcpConnector> tcp_;
  std::string methodName_;
  const char* methodKey_;  // static
  int handshakeMs_ = kHandshakeMs;
  TimerCb timerCb_;
  plat::Timer timer_;
};

// SOCKS version 5 (RFC 1928) with the user name and password method (RFC
// 1929).
class Socks5Connector : public ProxyTcpConnector {
 public:
  Socks5Connector(const char* host, int port, const char* proxyEndpoint, Io* existing = nullptr);

 private:
  enum class State {
    kMethodReply,
    kSendCredentials,
    kCredentialsReply,
    kConnectRequest,
    kConnectReply
  };

  void sendGreeting() override;
  Step runState() override;
  // False when no retry is possible.
  bool retry();

  State state_ = State::kMethodReply;
  bool offered_ = false;
  bool retried_ = false;
};

}  // namespace io
