#pragma once

// Lets an inner connector make the plain connection, runs the TLS handshake
// and the certificate checks over it, and only then reports an SslIo
// (connected) or the failure (connectFailed) to the callback.

#include <memory>

#include "io/IoConnected.h"
#include "io/IoConnectorBase.h"
#include "io/IoHandler.h"
#include "plat/String.h"
#include "ssl/SslClientCertificate.h"

namespace ssl {

class MbedTlsTrustManager;
class SslIo;
class SslVerifier;

class SslConnector : public io::IoConnectorBase, private io::IoConnected, private io::IoHandler {
 public:
  // inner: owned. verifier and trustManager: not owned, outlive this. host:
  // the endpoint text to send as server name (copied), or null for a
  // numeric address. clientCert: owned, may be null; it moves into the TLS
  // connection.
  SslConnector(io::IoConnector* inner, SslVerifier* verifier, MbedTlsTrustManager* trustManager,
               const char* host, SslClientCertificate* clientCert = nullptr);
  // Cancels an attempt in progress.
  ~SslConnector() override;

  // Abandons the attempt: the inner connector goes, a handshake in progress
  // is shut down. The callback hears nothing more.
  void cancel() override;

 protected:
  void startConnect() override;

 private:
  void connected(io::IoConnector* connector, io::IoPtr io) override;
  void connectFailed(io::IoConnector* connector, const plat::Exception& e) override;
  void readable(io::Io* io) override;
  void writable(io::Io* io) override;
  void shutdownComplete(io::Io* io) override;

  std::unique_ptr<io::IoConnector> inner_;
  // The inner connector that has reported: it may still be on the stack,
  // so it goes with this connector.
  std::unique_ptr<io::IoConnector> finished_;
  SslIo* ssl_ = nullptr;        // owned while handshaking
  SslVerifier* verifier_;       // not owned
  MbedTlsTrustManager* trust_;  // not owned
  plat::String host_;
  std::unique_ptr<SslClientCertificate> clientCert_;  // moves into the TLS connection
};

}  // namespace ssl
