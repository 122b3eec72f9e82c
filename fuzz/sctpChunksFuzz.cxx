// Fuzz harness of the datagram transport's readers: each input is one
// packet from a peer (its chunks through every chunk reader and the DATA
// ones through a receive stream), a state cookie, or the receive stream's
// saved section from another process, chosen by the first byte. Nothing
// may abort or read out of bounds; what a reader accepts must lie inside
// the chunk and, written again by our writers, read back the same.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "io/TsnRangeSet.h"
#include "io/sctp/SctpChunks.h"
#include "io/sctp/SctpCookie.h"
#include "io/sctp/SctpInStream.h"
#include "io/sctp/SctpPacketWriter.h"
#include "plat/Exception.h"
#include "plat/TimerManager.h"
#include "plat/utf8.h"
#include "rdr/MemInStream.h"

namespace {

// Feeds one input to the part of the transport that its first byte selects. A packet is walked
// chunk by chunk, each chunk going through checkChunk and DATA also through a receive stream,
// whose acknowledgements come back to Association::sendPacket and are parsed there. The other
// modes read a state cookie or load a saved stream and then make it carry on. A failed check
// aborts, while an exception from loading counts as a normal refusal.
void require(bool ok) {
  if (!ok) abort();
}

// The owner that a receive stream needs, with fixed ports and tag. The state can be changed, as
// the stream asks for it through sctpState.
class Association : public io::SctpInStream::Association {
 public:
  io::SctpState sctpState() override { return state; }
  int packetSize() override { return 1500; }
  uint16_t ownPort() override { return 9899; }
  uint16_t peerPort() override { return 5000; }
  uint32_t peerTag() override { return 1; }
  void sendPacket(const io::SctpPacketWriter& packet) override {
    require(io::checkSctpPacket(packet.bytes(), packet.size()) == io::SctpPacketCheck::Ok);
    uint32_t ack, rwnd;
    io::TsnSpanVector gaps;
    // An acknowledgement that our stream builds must be accepted by our own parser.
    for (io::SctpChunkWalker w(packet.bytes(), packet.size()); !w.done(); w.next()) {
      if (w.type() == io::kSctpSack)
        require(io::parseSack(w.chunk(), w.chunkLength(), &ack, &rwnd, &gaps));
    }
  }
  void inStreamReadable() override {}
  void inStreamFailed(const plat::Exception&) override {}
  void trace(int, const char*) override {}
  io::SctpState state = io::SctpState::Established;
};

// Fixed bytes, the same as in the seeds, so that a cookie made there is accepted here. Change both
// together.
const io::SctpCookieKey& key() {
  static const io::SctpCookieKey k(
      reinterpret_cast<const uint8_t*>("0123456789abcdef0123456789abcdef"
                                       "0123456789abcdef0123456789abcdef"),
      64, true);
  return k;
}

// Tries every reader on the chunk whatever its type, so each one also has to cope with chunks
// meant for another.
void checkChunk(const uint8_t* c, int len) {
  const uint8_t* end = c + len;
  io::SctpDataFields d;
  if (io::parseDataChunk(c, len, &d)) {
    require(d.payload >= c && d.payload + d.payloadLength <= end);
    require(d.payloadLength >= 1 && d.payloadLength <= io::kSctpMaxUserData);
  }
  io::SctpInitFields f;
  if (io::parseInit(c, len, &f)) {
    require(f.outStreams == 1 && f.rwnd >= 100 && f.rwnd <= 0x7FFFFFFF && f.initiateTag != 0);
    // No common header is written, so the chunk starts at the first byte and can go straight back
    // to the parser.
    io::SctpPacketWriter p;
    io::writeInitChunk(p, f.initiateTag, f.rwnd, f.outStreams, f.inStreams, f.initialTsn, 0);
    io::SctpInitFields g;
    require(io::parseInit(p.bytes(), p.size(), &g));
    require(memcmp(&f, &g, sizeof(f)) == 0);
  }
  std::vector<uint8_t> cookie;
  if (io::parseInitAck(c, len, &f, &cookie)) {
    require(cookie.size() <= size_t(len));
    io::SctpCookieFields cf;
    // The result isn't checked, as a peer may send any cookie; reading it just has to end well.
    io::readStateCookie(cookie.data(), int(cookie.size()), key(), 0, &cf);
  }
  uint32_t ack, rwnd;
  io::TsnSpanVector gaps;
  if (io::parseSack(c, len, &ack, &rwnd, &gaps)) {
    require(gaps.size() <= size_t(len) / 4);
    for (size_t i = 0; i < gaps.size(); i++) {
      // The first gap may start right at ack + 1. The sum wraps, so after ack 0xFFFFFFFF that is
      // 0.
      require(io::tsnLess(ack + 1, gaps[i].start) || gaps[i].start == ack + 1);
      require(io::tsnLess(gaps[i].start, gaps[i].end));
      if (i > 0) require(!io::tsnLess(gaps[i].start, gaps[i - 1].end));  // may touch
    }
    io::SctpPacketWriter p;
    // A SACK has 16 fixed bytes and 4 per gap, so up to 371 gaps fit in 1500 bytes. Longer lists
    // are not written again.
    if (16 + 4 * gaps.size() <= 1500) {
      io::writeSackChunk(p, ack, rwnd, gaps, int(gaps.size()));
      io::TsnSpanVector again;
      uint32_t ack2, rwnd2;
      require(io::parseSack(p.bytes(), p.size(), &ack2, &rwnd2, &again));
      require(ack2 == ack && rwnd2 == rwnd && again.size() == gaps.size());
    }
  }
  const uint8_t* info;
  int infoLength;
  if (io::parseHeartbeat(c, len, &info, &infoLength))
    require(info >= c && infoLength >= 0 && info + infoLength <= end);
  io::parseShutdown(c, len, &ack);
  // The text is built from the peer's bytes and must be valid UTF-8 for any chunk, not just for
  // errors.
  require(plat::isValidUtf8(io::formatErrorCauses(c, len).get()));
  io::SctpPacketWriter p;
  io::writeUnrecognizedChunkError(p, c, len);
}

void packet(const uint8_t* data, size_t size, io::SctpState state) {
  // The verdict is ignored, so the chunks of a packet that fails this check are still read.
  io::checkSctpPacket(data, int(size));
  Association assoc;
  assoc.state = state;
  io::SctpInStream stream(&assoc, 3);
  // 16 short of the wrap, so numbers on both sides of 0 come into play. The seeds count from the
  // same value.
  stream.setNextTsn(0xFFFFFFF0u);
  int chunks = 0;
  bool any = false, immediate = false;
  for (io::SctpChunkWalker w(data, int(size)); !w.done(); w.next()) {
    require(w.chunk() + w.chunkLength() <= data + size);
    checkChunk(w.chunk(), w.chunkLength());
    if (w.type() == io::kSctpData) {
      const auto r = stream.handleData(w.chunk(), w.chunkLength());
      // The flags gather over the whole packet, because endOfPacket is told once about all its
      // DATA chunks.
      chunks++, any |= r.accepted, immediate |= r.immediate;
    }
  }
  stream.endOfPacket(chunks, any, immediate);
  // Asks for a SACK outright, whatever endOfPacket decided, so that sendPacket gets one to check.
  stream.sendSack();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  // Made before the streams, and so outlives them.
  plat::TimerManager timers(plat::TimerManager::current() != nullptr);
  const uint8_t mode = data[0];
  data++, size--;
  switch (mode % 4) {
    case 0:
      packet(data, size, io::SctpState::Established);
      break;
    case 1:
      packet(data, size, io::SctpState::ShutdownSent);
      break;
    case 2: {
      io::SctpCookieFields f;
      io::readStateCookie(data, int(size), key(), 0, &f);
      break;
    }
    default: {
      Association assoc;
      io::SctpInStream stream(&assoc, 0);
      rdr::MemInStream in(data, int(size));
      try {
        stream.load(in);
      } catch (const plat::Exception&) {
        break;
      }
      // A loaded stream must go on working: the chunk it waits for drains
      // its queue.
      io::SctpPacketWriter p;
      const uint8_t byte = 'x';
      io::writeDataChunk(p, false, false, stream.nextTsn(), 0, 0, &byte, 1);
      // 17 is the 16-byte DATA header and one byte of payload, without the padding that follows in
      // the packet.
      stream.handleData(p.bytes(), 17);
      stream.endOfPacket(1, true, false);
      stream.sendSack();
      break;
    }
  }
  return 0;
}
