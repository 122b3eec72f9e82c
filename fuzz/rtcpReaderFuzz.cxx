// Fuzz harness of the media readers: each input is one datagram from a
// viewer, read both as a compound RTCP datagram and as an RTP packet.
// Nothing may abort or read out of bounds; an RTP view must lie inside the
// datagram; report blocks and goodbyes of an accepted compound, written
// again by our writer, must read back the same.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rtp/RtcpReader.h"
#include "rtp/RtcpWriter.h"
#include "rtp/RtpPacketView.h"

namespace {

void require(bool ok) {
  if (!ok) abort();
}

void checkRtp(const uint8_t* data, size_t size) {
  rtp::RtpPacketView v;
  if (!rtp::readRtpHeader(size, data, v)) return;
  const uint8_t* end = data + size;
  require(v.csrc >= data && v.csrc + v.csrcLength <= end);
  if (v.extension) require(v.extension >= data && v.extension + v.extensionLength <= end);
  require(v.payload >= data && v.payload + v.payloadLength <= end);
  require(v.ssrc != 0);
}

void checkRewrite(const rtp::RtcpReader::Packet& p) {
  std::vector<rtp::RtcpWriter::ReportBlock> blocks;
  for (const auto& b : p.reportBlocks)
    blocks.push_back({b.ssrc, b.highestSequence, b.jitter, b.lastSr, b.delaySinceLastSr,
                      b.fractionLost, b.cumulativeLost});
  uint8_t buf[1500];
  rtp::RtcpWriter w(buf, sizeof(buf));
  if (p.packetType == 200) {
    w.writeSr(p.senderSsrc, p.ntpTimestamp, p.rtpTimestamp, p.packetCount, p.octetCount,
              blocks.data(), int(blocks.size()));
  } else if (p.packetType == 201) {
    w.writeRr(p.senderSsrc, blocks.data(), int(blocks.size()));
  } else if (p.packetType == 203 && p.byeSsrcs.size() == 1) {
    std::string reason = p.byeReason.value_or("");
    // A reason with a NUL in it is cut there by the writer.
    if (reason.find('\0') != std::string::npos) return;
    w.writeBye(p.byeSsrcs[0], p.byeReason ? reason.c_str() : nullptr);
  } else {
    return;
  }
  rtp::RtcpReader again;
  again.read(size_t(w.length()), buf);
  require(again.valid && again.packets.size() == 1);
  const auto& q = again.packets[0];
  require(q.packetType == p.packetType && q.senderSsrc == p.senderSsrc);
  require(q.ntpTimestamp == p.ntpTimestamp && q.rtpTimestamp == p.rtpTimestamp);
  require(q.reportBlocks.size() == p.reportBlocks.size());
  for (size_t i = 0; i < q.reportBlocks.size(); i++) {
    const auto& a = p.reportBlocks[i];
    const auto& b = q.reportBlocks[i];
    require(a.ssrc == b.ssrc && a.fractionLost == b.fractionLost &&
            a.cumulativeLost == b.cumulativeLost && a.highestSequence == b.highestSequence &&
            a.jitter == b.jitter && a.lastSr == b.lastSr &&
            a.delaySinceLastSr == b.delaySinceLastSr);
  }
  require(q.byeSsrcs.size() == p.byeSsrcs.size() && q.byeReason == p.byeReason);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  checkRtp(data, size);
  rtp::RtcpReader reader;
  reader.read(size, data);
  if (!reader.valid) return 0;
  for (const auto& p : reader.packets) {
    require(p.count < 32);
    for (const auto& c : p.sdesChunks)
      for (const auto& item : c.items)
        require(item.type != 0 && item.text.size() <= 255);
    checkRewrite(p);
  }
  return 0;
}
