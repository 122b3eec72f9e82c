/*
 * Runs a TLS session over an inner connection and offers the plaintext as a connection of its own.
 * Inner readable events drive the handshake until the verifier accepts the chain; then the
 * plaintext streams are published and the handler hears writable. From there the engine fills
 * plainIn_, by event or on demand, and a flush of plainOut_ goes through the engine to the inner
 * output. Flags keep reads from nesting and the closing steps from repeating, and the object
 * deletes itself once the inner connection has finished.
 */
#include "ssl/SslIo.h"

#include <algorithm>

#include "crypto/MbedTlsException.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/Exception.h"
#include "ssl/MbedTlsEngine.h"
#include "ssl/SslException.h"
#include "ssl/SslVerifier.h"

namespace ssl {

namespace {

plat::LogSrc vlog("SslIo");

constexpr int kReservedSpace = 2048;

}  // namespace

// Copying through the base reference alone would slice the object and lose the kind or code, so
// the concrete classes are tried first. Any other subclass is reduced to a plat::Exception.
plat::Exception* copyException(const plat::Exception& e) {
  if (auto* s = dynamic_cast<const SslException*>(&e)) return new SslException(*s);
  if (auto* m = dynamic_cast<const crypto::MbedTlsException*>(&e))
    return new crypto::MbedTlsException(*m);
  if (auto* s = dynamic_cast<const plat::SystemException*>(&e))
    return new plat::SystemException(*s);
  return new plat::Exception(e);
}

// The plaintext input: a reader that runs dry asks the engine for more at
// once, so plaintext the library holds back is never stranded.
class SslIo::PlainInStream : public rdr::MemIoStream {
 public:
  PlainInStream(SslIo* owner) : rdr::MemIoStream(owner, kPlaintextLimit), owner_(owner) {}
  bool overrun(int itemSize) override {
    if (rdr::MemIoStream::overrun(itemSize)) return true;
    if (!owner_->fillOnDemand()) return false;
    // Asked again rather than assumed, since the engine may have delivered fewer bytes than the
    // item needs.
    return rdr::MemIoStream::overrun(itemSize);
  }

 private:
  SslIo* owner_;  // not owned; owns this
};

SslIo::SslOutStream::SslOutStream(rdr::MemIoStream::Callback* owner, rdr::OutStream* inner)
    : rdr::MemIoStream(owner, kPlaintextLimit), inner_(inner) {}

int SslIo::SslOutStream::spaceFor(int innerSpace) {
  // The division comes first and rounds down, so 12048 bytes of inner room give 10000 / 10 * 8 =
  // 8000, and 2057 or fewer give 0.
  return std::max(innerSpace - kReservedSpace, 0) / 10 * 8;
}

int SslIo::SslOutStream::spaceAvailable() {
  return spaceFor(inner_->spaceAvailable());
}

rdr::OutStream* SslIo::SslOutStream::innermost() {
  return inner_->innermost();
}

SslIo::SslIo(io::Io* inner, SslVerifier* verifier, MbedTlsTrustManager* trustManager,
             const char* host, SslClientCertificate* clientCert)
    : inner_(inner), verifier_(verifier) {
  // Frees the certificate on every way out of the constructor. The pointer passed to the engine is
  // therefore good only while this constructor runs.
  std::unique_ptr<SslClientCertificate> ownedCert(clientCert);
  PLAT_ASSERT_RAISE(inner_ && verifier_ && trustManager);
  try {
    engine_.reset(new MbedTlsEngine(trustManager, currentTlsSuites(), host, ownedCert.get()));
  } catch (...) {
    // A constructor that throws gets no destructor call, so the inner connection has to be given
    // up here.
    inner_->shutdown(false, false);
    inner_ = nullptr;
    throw;
  }
  plainIn_.reset(new PlainInStream(this));
  plainOut_.reset(new SslOutStream(this, &inner_->getOutStream()));
  addFlag("secureTransport");
}

SslIo::~SslIo() {
  engine_.reset();
  if (inner_) inner_->shutdown(true, false);
}

void SslIo::setHandler(io::IoHandler* handler, bool wantRead) {
  handler_ = handler;
  wantRead_ = wantRead;
  if (!inner_ || innerShuttingDown_) return;
  // The handshake needs input even if the handler wants none, so wantRead counts only afterwards;
  // handshakeStep then applies the stored value.
  inner_->setHandler(this, handler && (handshaking_ || (wantRead && !inputEnded_)));
  // In TLS the client speaks first, so no input would arrive to start the handshake. The event is
  // requested instead.
  if (handler && handshaking_) inner_->markReadable();
}

void SslIo::readable(io::Io*) {
  if (closed_) return;
  if (handshaking_) {
    handshakeStep();
    return;
  }
  readData();
  if (!handler_) return;
  try {
    handler_->readable(this);
  } catch (rdr::BlockException&) {
  } catch (plat::Exception& e) {
    vlog.status("Read error: %s", e.message());
    shutdown(false, true);
  }
}

void SslIo::handshakeStep() {
  try {
    if (!engine_->handshake(inner_->getInStream(), inner_->getOutStream())) return;
    // Runs before the streams are published, so no plaintext passes in either direction until the
    // peer's chain is accepted.
    verifier_->verify(engine_->peerCertificates(), inner_->peerEndpoint().str());
  } catch (plat::Exception& e) {
    vlog.status("Handshaking error: %s", e.message());
    // Stored before the shutdown, because the handler asks failure() for the reason when it hears
    // shutdownComplete.
    setFailure(e);
    shutdown(false, true);
    return;
  }
  in = plainIn_.get();
  out = plainOut_.get();
  handshaking_ = false;
  if (inner_) inner_->setHandler(this, handler_ && wantRead_);
  if (handler_) handler_->writable(this);
}

void SslIo::setFailure(const plat::Exception& e) {
  failure_.reset(copyException(e));
}

void SslIo::stopReading() {
  inputEnded_ = true;
  if (inner_ && !innerShuttingDown_) inner_->setHandler(this, false);
}

void SslIo::readData() {
  if (inputEnded_ || reading_) return;
  reading_ = true;
  try {
    engine_->read(inner_->getInStream(), *plainIn_);
  } catch (SslException& e) {
    // The peer's close_notify is an orderly end and leaves no failure. A transport that ends
    // without one is recorded as truncated, so the reader can tell a complete stream from one cut
    // short.
    if (e.kind() == SslException::kConnectionClosed) {
      plainIn_->closeWrite();
    } else {
      setFailure(e);
      plainIn_->setError(e);
    }
    stopReading();
  } catch (rdr::EndOfStream&) {
    SslException truncated(SslException::kTruncated);
    setFailure(truncated);
    plainIn_->setError(truncated);
    stopReading();
  } catch (plat::Exception& e) {
    setFailure(e);
    plainIn_->setError(e);
    stopReading();
  }
  reading_ = false;
}

// Handles the same endings as readData, but from inside a reader that is waiting for bytes. If
// this read added some before the end, they are delivered first and the end stays in the stream:
// with a length of 100 before and 150 after, the result is true. If it is still 100, the exception
// goes straight to the reader.
bool SslIo::fillOnDemand() {
  if (reading_ || inputEnded_) return false;
  if (closed_) throw plat::AssertionFail("!closed", __FILE__, __LINE__);
  const uint64_t before = plainIn_->length();
  reading_ = true;
  try {
    engine_->read(inner_->getInStream(), *plainIn_);
  } catch (SslException& e) {
    reading_ = false;
    if (e.kind() == SslException::kConnectionClosed) {
      plainIn_->closeWrite();
      stopReading();
      if (plainIn_->length() != before) return true;
      throw rdr::EndOfStream("SSL connection closed");
    }
    setFailure(e);
    plainIn_->setError(e);
    stopReading();
    if (plainIn_->length() != before) return true;
    throw;
  } catch (rdr::EndOfStream&) {
    reading_ = false;
    SslException truncated(SslException::kTruncated);
    setFailure(truncated);
    plainIn_->setError(truncated);
    stopReading();
    if (plainIn_->length() != before) return true;
    throw truncated;
  } catch (...) {
    reading_ = false;
    throw;
  }
  reading_ = false;
  return plainIn_->length() != before;
}

void SslIo::dataAvailable(rdr::MemIoStream& s) {
  // The input's own notices come from the engine filling it; only a flush
  // of the output needs work.
  if (&s != plainOut_.get()) return;
  if (closed_) throw plat::AssertionFail("!closed", __FILE__, __LINE__);
  flushPlaintext();
}

void SslIo::flushPlaintext() {
  if (!inner_) return;
  rdr::OutStream& innerOut = inner_->getOutStream();
  rdr::InStream& pending = *plainOut_;
  while (pending.check(false, 1)) {
    // One engine write carries at most kMaxRecord bytes, so 20000 pending bytes go out as 16384
    // and 3616. They are skipped only after the write, so a write that throws leaves them unread.
    const int n = std::min(pending.nUnread(), kMaxRecord);
    engine_->write(pending.getPtr(), n, innerOut);
    pending.skip(n);
    pending.setCheckpoint();
  }
  innerOut.flush();
}

void SslIo::writable(io::Io*) {
  if (handshaking_ || closed_ || !handler_) return;
  handler_->writable(this);
}

// Can be called repeatedly: closed_ limits the flush and close_notify to the first call,
// innerShuttingDown_ does the same for the inner shutdown. A later call can still drop the
// handler.
void SslIo::shutdown(bool flush, bool tellHandler) {
  if (!tellHandler) handler_ = nullptr;
  if (!closed_) {
    closed_ = true;
    try {
      // Plaintext cannot be sent before the handshake is done. The flush is called directly
      // because dataAvailable raises once closed_ is set.
      if (flush && !handshaking_) flushPlaintext();
      if (inner_) engine_->closeNotify(inner_->getOutStream());
    } catch (plat::Exception& e) {
      vlog.debug("error flushing on close: %s", e.message());
    }
  }
  if (inner_ && !innerShuttingDown_) {
    innerShuttingDown_ = true;
    // The inner connection must report back here even if no handler is left, since
    // shutdownComplete is where this object is deleted.
    inner_->setHandler(this);
    inner_->shutdown(true, true);
  }
}

// Clearing inner_ keeps the destructor from shutting it down again, and makes the name and
// endpoint getters return empty text to a handler that still asks. An exception from the handler
// is caught so that the deletion still happens.
void SslIo::shutdownComplete(io::Io*) {
  // The inner connection deletes itself once this returns.
  inner_ = nullptr;
  if (handler_) {
    try {
      handler_->shutdownComplete(this);
    } catch (plat::Exception& e) {
      vlog.error("Shutdown error: %s", e.message());
    }
  }
  delete this;
}

void SslIo::markReadable() {
  if (inner_ && !innerShuttingDown_) inner_->markReadable();
}

const char* SslIo::displayName() {
  return inner_ ? inner_->displayName() : "";
}

plat::String SslIo::peerEndpoint() {
  return inner_ ? inner_->peerEndpoint() : plat::String("");
}

plat::String SslIo::peerAddress() {
  return inner_ ? inner_->peerAddress() : plat::String("");
}

plat::String SslIo::myEndpoint() {
  return inner_ ? inner_->myEndpoint() : plat::String("");
}

void SslIo::setTimeout(int ms) {
  if (inner_) inner_->setTimeout(ms);
}

}  // namespace ssl
