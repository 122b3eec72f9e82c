#include "io/sctp/SctpListener.h"

#include <utility>

#include "crypto/RandomStream.h"
#include "io/Dgram.h"
#include "io/IoAcceptor.h"
#include "io/PortDgramSwitch.h"
#include "io/sctp/SctpChunks.h"
#include "io/sctp/SctpPacketWriter.h"
#include "io/sctp/SctpShutdownAnswer.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/MemOutStream.h"

namespace io {

namespace {

uint32_t get32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

SctpListener::SctpListener(const plat::SharedPtr<PortDgramSwitch>& dgramSwitch, int port,
                           IoAcceptor* acceptor)
    : SctpListener(dgramSwitch, port, acceptor, std::make_shared<SctpCookieBook>()) {}

SctpListener::SctpListener(const plat::SharedPtr<PortDgramSwitch>& dgramSwitch, int port,
                           IoAcceptor* acceptor, std::shared_ptr<SctpCookieBook> book)
    : SctpTraceSource(SctpIo::traceLevelSetting()),
      port_(uint16_t(port > 0 ? port : kDefaultPort)),
      book_(std::move(book)),
      switch_(dgramSwitch) {
  PLAT_ASSERT(book_);
  // One switch serves one peer: a cookie it hands out is good only when it
  // comes back from the same address and port.
  key_ = book_->peerKey(switch_->dgram()->peerEndpoint());
  setAcceptor(acceptor);
}

std::shared_ptr<SctpCookieBook> SctpListener::shareOf(std::shared_ptr<void>& socketShared) {
  if (!socketShared) socketShared = std::make_shared<SctpCookieBook>();
  return std::static_pointer_cast<SctpCookieBook>(socketShared);
}

SctpListener::~SctpListener() {
  switch_->registerAcceptor(this, port_, 0, false);
}

void SctpListener::setAcceptor(IoAcceptor* acceptor) {
  acceptor_ = acceptor;
  switch_->registerAcceptor(this, port_, 0, acceptor != nullptr);
}

void SctpListener::trace(int level, const char* line) {
  if (level > traceLevel_ || !sctpTraceLog().admits(100)) return;
  writeNestedTrace(this, indent_, line);
}

void SctpListener::send(SctpPacketWriter& packet) {
  packet.finish();
  DgramBuf b;
  b.len = packet.size();
  b.data = packet.bytes();
  switch_->dgram()->send(1, &b);
}

void SctpListener::handlePacket(int length, const unsigned char* bytes) {
  if (length < kSctpCommonHeader) {
    trace(1, "Received a non-SCTP packet");
    return;
  }
  const uint16_t src = uint16_t(bytes[0] << 8 | bytes[1]);
  const uint32_t tag = get32(bytes + 4);
  SCTP_TRACEF(2, "=> Received packet[%d->%d,%u]", src, bytes[2] << 8 | bytes[3], tag);
  trace(2, "Processing packet for listening socket");
  SctpIo* made = nullptr;
  try {
    SctpChunkWalker w(bytes, length);
    if (w.malformed()) {
      trace(1, "Skipping invalid chunk");
    } else if (!w.done()) {
      const uint8_t type = w.type();
      if (type == kSctpInit && tag == 0 && src != 0) {
        handleInit(w.chunk(), w.chunkLength(), src);
      } else if (type == kSctpCookieEcho && src != 0) {
        made = handleCookieEcho(w.chunk(), w.chunkLength(), src, tag);
      } else if (type == kSctpShutdownAck) {
        // Our SHUTDOWN COMPLETE was lost and the association has gone.
        if (answerStrayShutdownAck(switch_->dgram(), length, bytes))
          trace(2, "Sending SHUTDOWN COMPLETE (T bit) to a stray SHUTDOWN ACK");
      } else if (type <= kSctpCookieAck || type == kSctpShutdownComplete) {
        SCTP_TRACEF(1, "Received chunk unexpectedly: type %d", type);
      } else {
        SCTP_TRACEF(1, "Received unknown chunk: type 0x%x", type);
      }
    }
  } catch (plat::Exception& e) {
    SCTP_TRACEF(2, "<= (end of packet, processing error: %s)", e.message());
    return;
  }
  if (!made) {
    trace(2, "<= (end of packet)");
    return;
  }
  if (acceptor_)
    acceptor_->ioAccept(IoPtr(made));
  else
    made->shutdown(false, false);
}

void SctpListener::handleInit(const unsigned char* chunk, int length, uint16_t peerPort) {
  SctpInitFields f;
  if (!parseInit(chunk, length, &f)) {
    trace(1, "Ignoring invalid INIT");
    return;
  }
  trace(2, "-> Received INIT");
  uint32_t ownTag, initialTsn;
  {
    crypto::RandomStream random;
    ownTag = rdr::readRandomBelow(random, 0xFFFFFFFEu) + 1;
    initialTsn = random.readU32();
  }
  SCTP_TRACEF(1, "Choosing Verification Tag: %u", ownTag);
  rdr::MemOutStream cookie;
  writeStateCookie(cookie, key_, ownTag, chunk, initialTsn);
  try {
    SctpPacketWriter p;
    p.writeCommonHeader(port_, peerPort, f.initiateTag);
    SCTP_TRACEF(2, "Sending INIT ACK packet -> %u:", f.initiateTag);
    SCTP_TRACEF(2, "    Initiate Tag=%u, a_rwnd=%d, OS=%d, MIS=%d, %d-byte State Cookie", ownTag,
                0x800000, 1, 1, int(cookie.length()));
    writeInitAckChunk(p, ownTag, 0x800000, 1, 1, initialTsn,
                      reinterpret_cast<const uint8_t*>(cookie.data()), int(cookie.length()));
    send(p);
  } catch (plat::Exception& e) {
    SCTP_TRACEF(1, "Failed to send INIT ACK: %s", e.message());
  }
  trace(2, "<- (end of INIT)");
}

SctpIo* SctpListener::handleCookieEcho(const unsigned char* chunk, int length, uint16_t peerPort,
                                       uint32_t tag) {
  SctpCookieFields f;
  if (!readStateCookie(chunk + 4, length - 4, key_, tag, &f)) {
    trace(1, "Ignoring invalid COOKIE ECHO");
    return nullptr;
  }
  // Its association answers a repeat from its own port; from any other
  // port, or once the association is gone, the cookie is spent.
  if (book_->used(chunk + 4)) {
    trace(1, "Ignoring used COOKIE ECHO");
    return nullptr;
  }
  trace(2, "-> Received COOKIE ECHO");
  SctpIo* a = nullptr;
  try {
    SctpPacketWriter p;
    p.writeCommonHeader(port_, peerPort, f.peerTag);
    SCTP_TRACEF(2, "Sending COOKIE ACK packet -> %u", f.peerTag);
    writeCookieAckChunk(p);
    send(p);
    a = new SctpIo(port_, peerPort);
    a->setProbeEnabled(probeEnabled_);
    const int ownIndent = a->traceIndent();
    a->setTraceIndent(indent_);
    a->accept(switch_, f.ownTag, f.peerTag, f.peerRwnd, f.ownInitialTsn, f.peerInitialTsn,
              f.creationTime);
    a->setTraceIndent(ownIndent);
    book_->markUsed(chunk + 4);
  } catch (plat::Exception& e) {
    SCTP_TRACEF(1, "Failed to send COOKIE ACK: %s", e.message());
    if (a) a->shutdown(false, false);
    a = nullptr;
  }
  trace(2, "<- (end of COOKIE ECHO)");
  trace(2, "<= (end of packet)");
  return a;
}

}  // namespace io
