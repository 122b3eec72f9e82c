#pragma once

// The client side of one TLS session, driven with whatever streams the
// caller passes to each call.

#include "ssl/SslCertificate.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace ssl {

class SslEngine {
 public:
  virtual ~SslEngine();
  // True when the handshake is complete, false when it needs more input.
  virtual bool handshake(rdr::InStream& in, rdr::OutStream& out) = 0;
  // Sends all bytes; SslException kind 8 once closed.
  virtual void write(const void* data, int length, rdr::OutStream& out) = 0;
  // Moves all plaintext that is available and fits into plain. The peer's
  // close_notify: SslException kind 8; the transport's end:
  // rdr::EndOfStream "SSL connection truncated".
  virtual void read(rdr::InStream& in, rdr::OutStream& plain) = 0;
  virtual void closeNotify(rdr::OutStream& out) = 0;
  // The verified chain, leaf first, completed from the trusted set.
  virtual const SslCertList& peerCertificates() = 0;
};

}  // namespace ssl
