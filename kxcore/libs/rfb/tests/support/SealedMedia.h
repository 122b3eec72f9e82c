#pragma once

// A generation-6 viewer's side of its media channel with the real cipher
// suites: datagrams sealed with AES-GCM under the session's keys, RTP
// checked for its sequence, video decoded, Opus kept, receiver reports
// sent back; and the tshark stream analysis of what it opened. The
// datagrams come and go through the caller (the channel of an association,
// say). Include before the X headers: their macro CursorShape is a name of
// the viewer.

#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "RfbTestClientV6.h"
#include "crypto/AesGcmDgramSealer.h"
#include "rfb/CipherCore.h"
#include "rfb/Region.h"

namespace rfbtest {

// The SSRC the viewer names in its offer and its reports.
inline constexpr uint32_t kViewerSsrc = 1111;

inline constexpr int kVideoType = 96, kOpusType = 111;

// One lossless video line, with the feedback the server's sender reads,
// and with audio a line of Opus.
inline std::string mediaOffer(bool audio) {
  std::string o = "v=0\r\no=- 4242 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
  o += audio ? "a=group:BUNDLE v0 a0\r\n" : "a=group:BUNDLE v0\r\n";
  o += "m=video 9 RTP/AVPF 96\r\na=mid:v0\r\na=rtpmap:96 RFB/100000\r\n"
       "a=fmtp:96 enc=16\r\n"
       "a=rtcp-fb:* nack\r\na=rtcp-fb:* ccm fir\r\na=rtcp-fb:* ccm pause nowait\r\n"
       "a=ssrc:1111 cname:viewer\r\na=recvonly\r\na=rtcp-mux\r\n";
  if (audio)
    o += "m=audio 9 RTP/AVPF 111\r\na=mid:a0\r\na=rtpmap:111 opus/48000/2\r\n"
         "a=rtcp-fb:* ccm pause nowait\r\na=ssrc:2222 cname:viewer\r\na=recvonly\r\n"
         "a=rtcp-mux\r\na=bundle-only\r\n";
  return o;
}

inline void put32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    s.push_back(char(v >> shift));
}

// The viewer's side of the media channel: RTP is checked for its sequence
// and decoded, sender reports are noted, and a receiver report goes back
// after every batch, as the sender expects of a viewer that keeps up.
struct SealedMedia {
  // take: the sealed datagrams that came since; send: one to the server.
  SealedMedia(RfbTestClientV6& c, std::function<std::vector<std::string>()> take,
              std::function<void(const std::string&)> send)
      : c(c), take_(std::move(take)), send_(std::move(send)) {}

  // The media channel is sealed with AES-GCM under keys of the session's
  // key schedule, one for each direction.
  bool keyed() {
    if (in_) return true;
    if (!c.core || (c.recordClass() != 2 && c.recordClass() != 3)) return false;
    const int keyBytes = c.recordClass() == 3 ? 32 : 16;
    for (bool incoming : {true, false}) {
      auto sealer = std::make_unique<crypto::AesGcmDgramSealer>(1500);
      plat::MBuf<uint8_t> m;
      m.setSecure(true);
      c.core->keyingMaterial(m, keyBytes + 12, incoming, false);
      sealer->setKey(plat::MBuf<unsigned char>(m.data(), keyBytes, true), m.data() + keyBytes,
                     incoming ? crypto::DIR_IN : crypto::DIR_OUT);
      (incoming ? in_ : out_) = std::move(sealer);
    }
    return true;
  }
  void send(const std::string& payload) {
    crypto::DgramBuffer b{int(payload.size()), payload.data()};
    int length = 0;
    const unsigned char* d = out_->seal(1, &b, &length);
    send_(std::string(reinterpret_cast<const char*>(d), size_t(length)));
  }

  void receive() {
    std::vector<std::string> sealed = take_();
    if (sealed.empty() || !keyed()) return;
    std::vector<std::string> batch;
    for (const std::string& d : sealed) {
      int length = 0;
      const unsigned char* p =
          in_->open(int(d.size()), reinterpret_cast<const unsigned char*>(d.data()), &length);
      if (p)
        batch.emplace_back(reinterpret_cast<const char*>(p), size_t(length));
      else
        unopened++;
    }
    for (const std::string& pkt : batch) {
      if (pkt.size() < 12) continue;
      const auto b = [&](size_t i) { return uint32_t(uint8_t(pkt[i])); };
      if (b(1) >= 194 && b(1) <= 223) {
        for (size_t at = 0; at + 16 <= pkt.size();) {
          if (b(at + 1) == 200)
            lsr = b(at + 10) << 24 | b(at + 11) << 16 | b(at + 12) << 8 | b(at + 13);
          at += ((b(at + 2) << 8 | b(at + 3)) + 1) * 4;
        }
        continue;
      }
      rtp.push_back(pkt);
      if ((b(1) & 0x7f) == kOpusType) {
        const uint16_t seq = uint16_t(b(2) << 8 | b(3));
        if (!audio.empty() && seq != uint16_t(audioSeq + 1)) sequenceErrors++;
        audioSeq = seq;
        audio.push_back(pkt.substr(12));
        continue;
      }
      if ((b(1) & 0x7f) != kVideoType) continue;
      ssrc = b(8) << 24 | b(9) << 16 | b(10) << 8 | b(11);
      const uint16_t seq = uint16_t(b(2) << 8 | b(3));
      if (started && seq != uint16_t(highest + 1)) sequenceErrors++;
      highest = started ? highest + uint32_t(int16_t(uint16_t(seq - uint16_t(highest)))) : seq;
      started = true;
      packets++;
      try {
        c.video.payload(std::vector<uint8_t>(pkt.begin() + 12, pkt.end()));
      } catch (std::exception&) {
        decodeErrors++;
      }
    }
    if (!started || batch.empty()) return;
    std::string rr;
    rr += char(0x81);
    rr += char(201);
    rr += char(0);
    rr += char(7);
    put32(rr, kViewerSsrc);
    put32(rr, ssrc);
    put32(rr, 0);
    put32(rr, highest);
    put32(rr, 0);
    put32(rr, lsr);
    put32(rr, 0);
    send(rr);
  }

  // Pixels of the picture the video paints, 32 bits each; empty until a
  // whole frame of w x h came.
  std::string picture(int w, int h) {
    if (c.video.width != w || c.video.height != h || c.video.pf.bpp != 32) return "";
    rfb::Region painted;
    std::vector<uint8_t> p;
    try {
      p = c.video.paint(&painted);
    } catch (std::exception&) {
      return "";
    }
    if (!painted.equals(rfb::Region(rfb::Rect(0, 0, w, h)))) return "";
    return std::string(p.begin(), p.end());
  }

  RfbTestClientV6& c;
  bool started = false;
  uint32_t highest = 0, ssrc = 0, lsr = 0;
  int packets = 0, sequenceErrors = 0, decodeErrors = 0, unopened = 0;
  std::vector<std::string> rtp;    // every RTP packet opened, in arrival order
  std::vector<std::string> audio;  // Opus payloads
  uint16_t audioSeq = 0;

 private:
  std::function<std::vector<std::string>()> take_;
  std::function<void(const std::string&)> send_;
  std::unique_ptr<crypto::AesGcmDgramSealer> in_, out_;
};

// A capture file of the RTP packets as the viewer opened them (the wire
// carries them sealed), each in an IPv4 and UDP header between the media
// ports, 10 ms apart.
inline void writeCapture(const std::string& path, const std::vector<std::string>& packets) {
  std::string f;
  auto le32 = [&f](uint32_t v) {
    for (int i = 0; i < 4; i++)
      f.push_back(char(v >> (8 * i)));
  };
  auto be16 = [](std::string& s, unsigned v) {
    s.push_back(char(v >> 8));
    s.push_back(char(v));
  };
  le32(0xa1b2c3d4);
  f += std::string("\x02\x00\x04\x00", 4);
  le32(0);
  le32(0);
  le32(65535);
  le32(101);  // raw IP
  uint32_t usec = 0;
  for (const std::string& rtp : packets) {
    std::string ip = std::string("\x45\x00", 2);
    be16(ip, unsigned(28 + rtp.size()));
    ip += std::string("\x00\x00\x00\x00\x40\x11\x00\x00\x7f\x00\x00\x01\x7f\x00\x00\x01", 16);
    be16(ip, 5004);
    be16(ip, 5004);
    be16(ip, unsigned(8 + rtp.size()));
    be16(ip, 0);
    ip += rtp;
    le32(1000 + usec / 1000000);
    le32(usec % 1000000);
    le32(uint32_t(ip.size()));
    le32(uint32_t(ip.size()));
    f += ip;
    usec += 10000;
  }
  std::ofstream(path, std::ios::binary) << f;
}

// tshark's RTP stream lines for the capture (none when it could not run).
inline std::vector<std::string> rtpStreams(const std::string& path) {
  const std::string cmd =
      "tshark -r '" + path + "' -q -d udp.port==5004,rtp -z rtp,streams 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<std::string> lines;
  if (!p) return lines;
  char buf[1024];
  while (fgets(buf, sizeof buf, p)) {
    std::string line(buf);
    if (line.find("127.0.0.1") != std::string::npos) lines.push_back(line);
  }
  pclose(p);
  return lines;
}

// A stream line of tshark's analysis: packets as counted, nothing lost and
// no problem marked.
inline void expectWhole(const std::string& line, int packets) {
  std::istringstream fields(line);
  std::vector<std::string> f;
  for (std::string w; fields >> w;)
    f.push_back(w);
  // Start, end, source, port, destination, port, SSRC, payload, packets,
  // lost and its share, the deltas and jitters, then the problem mark.
  ASSERT_GE(f.size(), 11u) << line;
  if (packets >= 0) {
    EXPECT_EQ(f[8], std::to_string(packets)) << line;
  }
  EXPECT_EQ(f[9], "0") << line;
  EXPECT_NE(f.back(), "X") << line;
}

}  // namespace rfbtest
