/*
 * Turns an inner connector's plain connection into a TLS one. The connection it reports is wrapped
 * in an SslIo with this connector as handler; the first writable event passes the SslIo on to the
 * callback, while a shutdownComplete before that is reported as the failure. The ssl_ pointer
 * marks the handshake in progress, and writable, shutdownComplete and cancel clear it before they
 * call out. The factory at the end gives its connectors a common trust manager, verifier and
 * optional client certificate.
 */
#include "ssl/SslConnector.h"

#include "http/NativeHttpClient.h"
#include "io/Io.h"
#include "plat/Exception.h"
#include "ssl/MbedTlsTrustManager.h"
#include "ssl/SslCertLookupSystemFile.h"
#include "ssl/SslConnFactory.h"
#include "ssl/SslIo.h"
#include "ssl/SslVerifier.h"

namespace ssl {

SslConnector::SslConnector(io::IoConnector* inner, SslVerifier* verifier,
                           MbedTlsTrustManager* trustManager, const char* host,
                           SslClientCertificate* clientCert)
    : inner_(inner),
      verifier_(verifier),
      trust_(trustManager),
      host_(host),
      clientCert_(clientCert) {}

SslConnector::~SslConnector() {
  cancel();
}

void SslConnector::startConnect() {
  if (inner_) inner_->start(this);
}

void SslConnector::cancel() {
  inner_.reset();
  if (ssl_) {
    SslIo* ssl = ssl_;
    ssl_ = nullptr;
    ssl->shutdown(false, false);
  }
}

void SslConnector::connected(io::IoConnector*, io::IoPtr inner) {
  io::Io* io = inner.release();
  finished_ = std::move(inner_);
  SslIo* ssl;
  try {
    // Both raw pointers change owner here. When the engine cannot be set up, the SslIo constructor
    // shuts the inner connection down itself, so the catch only has to report.
    ssl = new SslIo(io, verifier_, trust_, host_.get(), clientCert_.release());
  } catch (plat::Exception& e) {
    failed(e);
    return;
  }
  if (ssl_) ssl_->shutdown(false, false);
  ssl_ = ssl;
  // Runs the first handshake step from the loop.
  ssl_->setHandler(this);
}

void SslConnector::connectFailed(io::IoConnector*, const plat::Exception& e) {
  finished_ = std::move(inner_);
  failed(e);
}

void SslConnector::readable(io::Io*) {}

void SslConnector::writable(io::Io* io) {
  if (io != ssl_) return;
  SslIo* ssl = ssl_;
  // Cleared before the callback runs, so a callback that cancels or destroys this connector cannot
  // shut down the connection it has just received.
  ssl_ = nullptr;
  ssl->setHandler(nullptr);
  IoConnectorBase::connected(io::IoPtr(ssl));
}

void SslConnector::shutdownComplete(io::Io* io) {
  if (io != ssl_) return;
  SslIo* ssl = ssl_;
  ssl_ = nullptr;
  if (const plat::Exception* e = ssl->failure()) {
    // The failure belongs to the SslIo, which deletes itself after this call. The callback gets a
    // copy that does not depend on it and keeps the exception's kind.
    std::unique_ptr<plat::Exception> copy(copyException(*e));
    failed(*copy);
  } else {
    failed(plat::Exception("SSL handshake failed"));
  }
}

SslConnFactory::SslConnFactory(SslCertLookup* lookup, SslVerifier* verifier)
    : ownTrust_(new MbedTlsTrustManager(lookup ? lookup : new SslCertLookupSystemFile)),
      trust_(ownTrust_.get()),
      verifier_(verifier ? verifier : &SslPublicHttpsVerifier::instance()) {}

SslConnFactory::SslConnFactory(MbedTlsTrustManager& trust, SslVerifier* verifier)
    : trust_(&trust), verifier_(verifier ? verifier : &SslPublicHttpsVerifier::instance()) {}

SslConnFactory::~SslConnFactory() = default;

void SslConnFactory::setClientCertificate(SslCertPtr certificate,
                                          plat::SharedPtr<SslPrivateKey> key) {
  clientCertificate_ = certificate;
  clientKey_ = key;
}

std::unique_ptr<io::IoConnector> SslConnFactory::makeConnector(
    std::unique_ptr<io::IoConnector> inner, const char* host) {
  SslClientCertificate* clientCert = nullptr;
  // Certificate and key are used only as a pair. Each connector gets its own object because it
  // takes ownership.
  if (clientCertificate_.get() && clientKey_.get())
    clientCert = new SslClientCertificate{clientCertificate_, clientKey_};
  return std::make_unique<SslConnector>(inner.release(), verifier_, trust_, host, clientCert);
}

std::unique_ptr<http::NativeHttpClient> SslConnFactory::createDefault(SslCertLookup* lookup) {
  return createHttpClient(std::make_unique<SslConnFactory>(lookup));
}

std::unique_ptr<http::NativeHttpClient> createHttpClient(
    std::unique_ptr<http::SslConnectorFactory> factory) {
  return std::make_unique<http::NativeHttpClient>(std::move(factory));
}

}  // namespace ssl
