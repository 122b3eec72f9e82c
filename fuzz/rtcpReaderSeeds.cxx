// Seeds of the media readers' harness: each compound a track sends, the
// packets a viewer sends, RTP packets with CSRCs, extension and padding.

#include <functional>
#include <string>
#include <vector>

#include "rtp/RtcpWriter.h"
#include "rtp/RtpWriter.h"

// Builds the starting inputs as raw byte strings. Many come from our own writers: rtcp runs a
// callback over a fresh buffer, rtpPacket makes one RTP packet, and both return just the bytes
// written. Others are spelled out by hand, with explicit lengths because they hold NUL bytes.
std::vector<std::string> fuzzSeeds();

namespace {

using rtp::RtcpWriter;

constexpr uint32_t kOurs = 0x11223344;
constexpr uint32_t kPeer = 0x55667788;

// All that the callback writes lands in one buffer in call order, so several calls make one
// compound datagram.
std::string rtcp(const std::function<void(RtcpWriter&)>& fn) {
  char buf[1500];
  RtcpWriter w(buf, sizeof(buf));
  fn(w);
  return std::string(buf, size_t(w.length()));
}

std::string rtpPacket(bool marker, int payload) {
  char buf[1500];
  rtp::RtpWriter w(buf, sizeof(buf));
  std::string body(size_t(payload), 'p');
  // The largest payload used, 1400 bytes, still leaves room for the 12-byte RTP header in the
  // 1500-byte buffer.
  w.writePacket(marker, 96, 1000, 90000, kOurs, body.data(), payload);
  return std::string(buf, size_t(w.length()));
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  // The highest sequence 0x10005 is sequence 5 after one wrap of the 16-bit counter. The loss of
  // -3 covers the sign of the cumulative count, which is 24 bits wide on the wire.
  const RtcpWriter::ReportBlock block{kPeer, 0x10005, 20, 0x12345678, 0x10000, 12, -3};
  // The second entry starts at 0xffff, the last 16-bit sequence number, so whatever follows it
  // wraps to 0.
  RtcpWriter::NackEntry nacks[2] = {{100, 5}, {0xffff, 1}};
  uint32_t firSsrcs[2] = {kOurs, kPeer};
  std::vector<std::string> seeds = {
      "",
      rtcp([&](RtcpWriter& w) {
        w.writeSr(kOurs, 0x0102030405060708, 90000, 7, 1000, &block, 1);
        w.writeSdesCname(kOurs, "zel@host");
        w.writePauseResume(kOurs, kOurs, RtcpWriter::PAUSED, 4, 0x10063);
      }),
      rtcp([&](RtcpWriter& w) {
        w.writeSr(kOurs, 1, 2, 3, 4);
        // An empty name gives an SDES item without text.
        w.writeSdesCname(kOurs, "");
        w.writeXrDlrr(kOurs, kPeer, 5, 6);
      }),
      rtcp([&](RtcpWriter& w) {
        w.writeRr(kPeer, &block, 1);
        w.writeXrReceiverReferenceTime(kPeer, 42);
      }),
      rtcp([](RtcpWriter& w) { w.writeBye(kOurs, "Changed SSRC"); }),
      rtcp([](RtcpWriter& w) { w.writeBye(kOurs); }),
      rtcp([](RtcpWriter& w) { w.writeResumeAck(kPeer, 9); }),
      rtcp([](RtcpWriter& w) { w.writePauseResume(kPeer, kOurs, RtcpWriter::PAUSE, 1); }),
      rtcp([](RtcpWriter& w) { w.writePauseResume(kPeer, kOurs, RtcpWriter::RESUME, 2); }),
      rtcp([](RtcpWriter& w) { w.writePauseResume(kPeer, kPeer, RtcpWriter::REFUSED, 3); }),
      rtcp([&](RtcpWriter& w) {
        // A report without blocks, its null list paired with a count of 0, puts the NACK second in
        // the compound.
        w.writeRr(kPeer, nullptr, 0);
        w.writeNack(kPeer, kOurs, nacks, 2);
      }),
      rtcp([&](RtcpWriter& w) { w.writeFir(kPeer, firSsrcs, nullptr, 2); }),
      // Padded RR, an unhandled type, an XR with two DLRR sub-blocks.
      std::string("\xa0\xc9\x00\x03\x55\x66\x77\x88\x00\x00\x00\x04", 12) +
          std::string("\x80\xc3\x00\x01\x00\x00\x00\x00", 8),
      std::string("\x80\xcf\x00\x08\x55\x66\x77\x88\x05\x00\x00\x06", 12) + std::string(24, '\1'),
      rtpPacket(true, 20),
      rtpPacket(false, 1400),
      // CSRCs and an extension; padding of 3.
      std::string("\x91\x60\x00\x01\x00\x00\x00\x02\x11\x22\x33\x44\x01\x01\x01\x01"
                  "\xbe\xde\x00\x01\x01\x02\x03\x04pay",
                  27),
      std::string("\xa0\x60\x00\x01\x00\x00\x00\x02\x11\x22\x33\x44payload\x03", 20),
  };
  return seeds;
}
