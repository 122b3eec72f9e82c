#pragma once

// A TLS 1.2 client connection over any outgoing connection, itself an
// io::Io: the handshake and the certificate checks run from the inner
// connection's events on its loop, and afterwards the streams carry
// plaintext. Until the handshake and the verifier have succeeded the
// streams are null; the handler hears writable once they are ready.
//
// Ownership: the SslIo owns the inner connection. Like every Io it is given
// up with shutdown, after which it finishes on its own and deletes itself.

#include <memory>

#include "io/Io.h"
#include "io/IoHandler.h"
#include "plat/SharedPtr.h"
#include "rdr/MemIoStream.h"
#include "ssl/SslClientCertificate.h"

namespace ssl {

class MbedTlsTrustManager;
class SslEngine;
class SslVerifier;

class SslIo : public io::Io, private io::IoHandler, private rdr::MemIoStream::Callback {
 public:
  static constexpr int kPlaintextLimit = 10240;
  static constexpr int kMaxRecord = 16384;

  // The plaintext output: reports only part of the inner stream's room, so
  // that the records' overhead always fits.
  class SslOutStream : public rdr::MemIoStream {
   public:
    SslOutStream(rdr::MemIoStream::Callback* owner, rdr::OutStream* inner);
    // (inner space - 2048, at least 0) / 10 * 8.
    int spaceAvailable() override;
    static int spaceFor(int innerSpace);
    // The write direction stays open: closing is the connection's business.
    bool closeWrite() override { return true; }
    rdr::OutStream* innermost() override;

   private:
    rdr::OutStream* inner_;  // not owned; the inner connection's
  };

  // inner: owned. verifier and trustManager: not owned, outlive this. host:
  // endpoint text for the server name, or null (a numeric address). If the
  // engine cannot be configured the inner connection is shut down and the
  // crypto::MbedTlsException raised. clientCert: owned, may be null.
  SslIo(io::Io* inner, SslVerifier* verifier, MbedTlsTrustManager* trustManager, const char* host,
        SslClientCertificate* clientCert = nullptr);
  ~SslIo() override;

  void setHandler(io::IoHandler* handler, bool wantRead = true) override;
  void shutdown(bool flush, bool tellHandler) override;
  // Passed to the inner connection, whose readable event runs the next
  // handshake step or reads.
  void markReadable() override;
  const char* displayName() override;
  plat::String peerEndpoint() override;
  plat::String peerAddress() override;
  plat::String myEndpoint() override;
  void setTimeout(int ms) override;

  // What ended the handshake or the input; null until then.
  const plat::Exception* failure() const { return failure_.get(); }
  bool handshaking() const { return handshaking_; }

 private:
  class PlainInStream;

  void readable(io::Io* io) override;
  void writable(io::Io* io) override;
  void shutdownComplete(io::Io* io) override;
  void dataAvailable(rdr::MemIoStream& s) override;

  void handshakeStep();
  void readData();
  // The reader of the plaintext input ran dry; false when nothing came.
  bool fillOnDemand();
  void flushPlaintext();
  void setFailure(const plat::Exception& e);
  // No more input will come: stop watching the inner connection for it.
  void stopReading();

  io::Io* inner_;  // owned; null once it finished shutting down
  std::unique_ptr<PlainInStream> plainIn_;
  std::unique_ptr<SslOutStream> plainOut_;
  std::unique_ptr<SslEngine> engine_;
  plat::SharedPtr<plat::Exception> failure_;
  SslVerifier* verifier_;             // not owned
  io::IoHandler* handler_ = nullptr;  // not owned
  bool wantRead_ = true;
  bool handshaking_ = true;
  bool closed_ = false;
  bool reading_ = false;
  bool inputEnded_ = false;
  bool innerShuttingDown_ = false;
};

// A copy that keeps the kind of SslException and the code of
// crypto::MbedTlsException.
plat::Exception* copyException(const plat::Exception& e);

}  // namespace ssl
