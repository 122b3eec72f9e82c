// An independent reading of what the writers write: every packet kind goes
// over UDP on loopback while Debian's tshark captures and dissects it, and
// the dissection must show the fields we meant and nothing malformed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ClientProcess.h"
#include "LoopbackPort.h"
#include "Skip.h"
#include "rtp/RtcpTime.h"
#include "rtp/RtcpWriter.h"
#include "rtp/RtpWriter.h"

namespace {

using rtp::RtcpWriter;

// The bytes all differ, so a swapped byte order would show: in a feedback message this must read
// 11:22:33:44.
constexpr uint32_t kOurs = 0x11223344;
constexpr uint32_t kPeer = 0x55667788;

// Tries each directory of PATH in turn. The last entry has no colon after it, so end becomes the
// size of the string, start then moves one past it and the loop stops.
bool onPath(const char* tool) {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string file = dirs.substr(start, end - start) + "/" + tool;
    if (access(file.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// A UDP socket bound to a free port of 127.0.0.1; what arrives is never
// read, it only keeps the port ours and the kernel quiet.
struct UdpPort {
  // Binding to port 0 lets the kernel pick a free port, which getsockname reads back. If a step
  // fails port stays 0, and the test checks for that before it uses the port.
  UdpPort() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = zeltest::loopbackAddress(0);
    socklen_t len = sizeof a;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  ~UdpPort() {
    if (fd >= 0) close(fd);
  }
  int fd = -1;
  int port = 0;
};

// One dissected frame: its fields and protocols as name=show, in order.
struct Frame {
  std::vector<std::string> fields;
  // Used in failure messages. The prefix "rt" lets both rtp and rtcp names through, and "_" keeps
  // tshark's own remarks such as _ws.malformed.
  std::string dump() const {
    std::string s;
    // The link, IP and UDP layers say nothing about our packets.
    for (const auto& f : fields)
      if (f.compare(0, 2, "rt") == 0 || f.compare(0, 1, "_") == 0) s += "  " + f + "\n";
    return s;
  }
  // Compares only the beginning, so "_ws.expert" finds longer names under it as well, whatever
  // they show, while "rtcp.length_check=0" asks for a name together with its value.
  bool has(const std::string& prefix) const {
    for (const auto& f : fields)
      if (f.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }
};

std::string attr(const std::string& tag, const char* name) {
  // The leading space matters: without it, a search for name would also hit the end of showname.
  // The value is returned as written in the XML, with entities left as they are.
  std::string key = std::string(" ") + name + "=\"";
  size_t at = tag.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return tag.substr(at, tag.find('"', at) - at);
}

// Frames complete in tshark's PDML so far; the text of a frame still being
// printed stays in pdml.
std::vector<Frame> takeFrames(std::string& pdml) {
  std::vector<Frame> frames;
  for (;;) {
    size_t begin = pdml.find("<packet>");
    size_t end = pdml.find("</packet>");
    // Without the closing tag the frame is only half printed; pdml stays untouched and the next
    // call tries again with more text.
    if (begin == std::string::npos || end == std::string::npos) break;
    Frame f;
    size_t pos = begin;
    // The search moves from one < to the next and stops when it reaches the one of </packet>,
    // which is at end.
    while ((pos = pdml.find('<', pos + 1)) < end) {
      size_t close = pdml.find('>', pos);
      std::string tag = pdml.substr(pos, close - pos);
      // Both kinds go into one flat list and lose their nesting; matches() relies on nothing but
      // their order.
      if (tag.compare(0, 6, "<field") == 0 || tag.compare(0, 6, "<proto") == 0)
        f.fields.push_back(attr(tag, "name") + "=" + attr(tag, "show"));
    }
    frames.push_back(std::move(f));
    // 9 is the length of </packet>. Erasing from 0 also drops whatever stood before the frame,
    // such as the document header.
    pdml.erase(0, end + 9);
  }
  return frames;
}

std::string dstPort(const Frame& f) {
  for (const auto& x : f.fields)
    if (x.compare(0, 12, "udp.dstport=") == 0) return x.substr(12);
  return "";
}

// The rtcp flag picks the destination port, and through it the dissector. write fills a buffer of
// at least 1500 bytes and returns the number of bytes used.
struct Datagram {
  const char* name;
  bool rtcp;
  std::function<size_t(uint8_t*)> write;
  std::vector<std::string> expect;  // name=show, in this order
};

template <typename W>
size_t with(uint8_t* buf, const std::function<void(W&)>& fn) {
  // The same 1500 as the size of buf in the test; the two must change together, or a writer could
  // be told of more room than there is.
  W w(buf, 1500);
  fn(w);
  return size_t(w.length());
}

size_t rtcp(uint8_t* buf, const std::function<void(RtcpWriter&)>& fn) {
  return with<RtcpWriter>(buf, fn);
}

// The odd values make each field recognisable: 0x10005 has to show as 65541, which needs the
// sequence cycles in the upper half, and -3 checks the sign of the 24-bit loss count.
const RtcpWriter::ReportBlock kBlock{kPeer, 0x10005, 0x20, 0x12345678, 0x10000, 12, -3};
// Seconds and fraction are both non-zero: the dissection has to show 3723 and 2147483648, which is
// half of 2^32 and so half a second. The cast makes the product 64 bits wide.
const uint64_t kNtp = rtp::ntpTimestamp(int64_t(3723) * rtp::kTimeUnitsPerSecond + 5000000);

std::vector<Datagram> datagrams() {
  return {
      {"RTP with marker",
       false,
       [](uint8_t* b) {
         return with<rtp::RtpWriter>(b, [](rtp::RtpWriter& w) {
           // The length 7 leaves out the terminating zero of the literal. The timestamp has its
           // top bit set, so it reads 2309737967 only if treated as unsigned.
           w.writePacket(true, 96, 0x1234, 0x89abcdef, kOurs, "payload", 7);
         });
       },
       {"rtp.version=2", "rtp.padding=0", "rtp.ext=0", "rtp.cc=0", "rtp.marker=1", "rtp.p_type=96",
        "rtp.seq=4660", "rtp.timestamp=2309737967", "rtp.ssrc=0x11223344",
        "rtp.payload=70:61:79:6c:6f:61:64"}},
      {"RTP of 1400 payload bytes",
       false,
       [](uint8_t* b) {
         return with<rtp::RtpWriter>(b, [](rtp::RtpWriter& w) {
           std::vector<char> payload(1400, 'x');
           // The highest sequence number together with timestamp 0. With the 12-byte header the
           // packet has 1412 bytes and fits the buffer.
           w.writePacket(false, 111, 0xffff, 0, kOurs, payload.data(), 1400);
         });
       },
       {"rtp.version=2", "rtp.marker=0", "rtp.p_type=111", "rtp.seq=65535", "rtp.timestamp=0"}},
      {"SR/RR with SDES and PAUSED",
       true,
       [](uint8_t* b) {
         return rtcp(b, [](RtcpWriter& w) {
           // An RTCP length counts 32-bit words less one. This report has 28 bytes plus 24 for the
           // block, 52 in all or 13 words, hence rtcp.length=12.
           w.writeSr(kOurs, kNtp, 90000, 7, 1000, &kBlock, 1);
           w.writeSdesCname(kOurs, "zel@host");
           // In the expected fci, 20 carries the message type 2 in its upper half, 01 the one word
           // of parameter, 00:04 the pause id, and the last four bytes are 0x10063.
           w.writePauseResume(kOurs, kOurs, RtcpWriter::PAUSED, 4, 0x10063);
         });
       },
       {"rtcp.version=2",
        "rtcp.padding=0",
        "rtcp.rc=1",
        "rtcp.pt=200",
        "rtcp.length=12",
        "rtcp.senderssrc=0x11223344",
        "rtcp.timestamp.ntp.msw=3723",
        "rtcp.timestamp.ntp.lsw=2147483648",
        "rtcp.timestamp.rtp=90000",
        "rtcp.sender.packetcount=7",
        "rtcp.sender.octetcount=1000",
        "rtcp.ssrc.identifier=0x55667788",
        "rtcp.ssrc.fraction=12",
        "rtcp.ssrc.cum_nr=-3",
        "rtcp.ssrc.ext_high=65541",
        "rtcp.ssrc.jitter=32",
        "rtcp.ssrc.lsr=305419896",
        "rtcp.ssrc.dlsr=65536",

        "rtcp.pt=202",
        "rtcp.length=4",
        "rtcp.ssrc.identifier=0x11223344",
        "rtcp.sdes.type=1",
        "rtcp.sdes.length=8",
        "rtcp.sdes.text=zel@host",

        "rtcp.rtpfb.fmt=9",
        "rtcp.pt=205",
        "rtcp.length=5",
        "rtcp.senderssrc=0x11223344",
        "rtcp.mediassrc=0x00000000",
        "rtcp.fci=11:22:33:44:20:01:00:04:00:01:00:63",
        "rtcp.length_check=1"}},
      {"SR with SDES and DLRR",
       true,
       [](uint8_t* b) {
         return rtcp(b, [](RtcpWriter& w) {
           w.writeSr(kOurs, 0, 0, 0, 0);
           // An empty name still needs its terminating zero: 4 + 4 + 2 + 1 is 11 bytes, padded to
           // 12, so the length is 2.
           w.writeSdesCname(kOurs, "");
           w.writeXrDlrr(kOurs, kPeer, 0x01020304, 0x8000);
         });
       },
       {"rtcp.rc=0", "rtcp.pt=200", "rtcp.length=6", "rtcp.pt=202", "rtcp.length=2",
        "rtcp.sdes.type=1", "rtcp.sdes.length=0", "rtcp.pt=207", "rtcp.length=5",
        "rtcp.senderssrc=0x11223344", "rtcp.xr.bt=5", "rtcp.xr.bl=3",
        "rtcp.ssrc.identifier=0x55667788", "rtcp.xr.lrr=16909060", "rtcp.xr.dlrr=32768",
        "rtcp.length_check=1"}},
      {"RR with receiver reference time",
       true,
       [](uint8_t* b) {
         return rtcp(b, [](RtcpWriter& w) {
           w.writeRr(kOurs, &kBlock, 1);
           // The block has 8 bytes of NTP time, so its own length is 2; header, SSRC and block
           // come to 20 bytes, hence rtcp.length=4.
           w.writeXrReceiverReferenceTime(kOurs, kNtp);
         });
       },
       {"rtcp.rc=1", "rtcp.pt=201", "rtcp.length=7", "rtcp.senderssrc=0x11223344",
        "rtcp.ssrc.identifier=0x55667788", "rtcp.pt=207", "rtcp.length=4", "rtcp.xr.bt=4",
        "rtcp.xr.bl=2", "rtcp.length_check=1"}},
      {"BYE Changed SSRC",
       true,
       [](uint8_t* b) { return rtcp(b, [](RtcpWriter& w) { w.writeBye(kOurs, "Changed SSRC"); }); },
       {"rtcp.padding=0", "rtcp.sc=1", "rtcp.pt=203", "rtcp.length=5",
        "rtcp.ssrc.identifier=0x11223344", "rtcp.sdes.length=12", "rtcp.sdes.text=Changed SSRC",
        "rtcp.length_check=1"}},
      {"BYE Collision detected",
       true,
       [](uint8_t* b) {
         // Exercises the padding: 8 bytes, one for the text length and 18 of text make 27, filled
         // up to 28, hence length 6. The text length itself must stay 18.
         return rtcp(b, [](RtcpWriter& w) { w.writeBye(kOurs, "Collision detected"); });
       },
       {"rtcp.pt=203", "rtcp.length=6", "rtcp.sdes.length=18", "rtcp.sdes.text=Collision detected",
        "rtcp.length_check=1"}},
      {"PAUSE",
       true,
       [](uint8_t* b) {
         // The paused stream is named in the fci; the media SSRC of the header stays zero. PAUSE
         // is type 0, so only the id 7 shows in the last word.
         return rtcp(b,
                     [](RtcpWriter& w) { w.writePauseResume(kOurs, kPeer, RtcpWriter::PAUSE, 7); });
       },
       {"rtcp.rtpfb.fmt=9", "rtcp.pt=205", "rtcp.length=4", "rtcp.senderssrc=0x11223344",
        "rtcp.mediassrc=0x00000000", "rtcp.fci=55:66:77:88:00:00:00:07", "rtcp.length_check=1"}},
      {"RESUME",
       true,
       [](uint8_t* b) {
         return rtcp(
             b, [](RtcpWriter& w) { w.writePauseResume(kOurs, kPeer, RtcpWriter::RESUME, 8); });
       },
       {"rtcp.rtpfb.fmt=9", "rtcp.length=4", "rtcp.fci=55:66:77:88:10:00:00:08",
        "rtcp.length_check=1"}},
      {"REFUSED",
       true,
       [](uint8_t* b) {
         // As with PAUSED, the SSRC named is our own, since the stream asked about is the one we
         // send.
         return rtcp(
             b, [](RtcpWriter& w) { w.writePauseResume(kOurs, kOurs, RtcpWriter::REFUSED, 9); });
       },
       {"rtcp.rtpfb.fmt=9", "rtcp.length=4", "rtcp.fci=11:22:33:44:30:00:00:09",
        "rtcp.length_check=1"}},
      {"RESUME-ACK",
       true,
       [](uint8_t* b) { return rtcp(b, [](RtcpWriter& w) { w.writeResumeAck(kOurs, 0x0107); }); },
       {"rtcp.app.subtype=0", "rtcp.pt=204", "rtcp.length=3", "rtcp.ssrc.identifier=0x11223344",
        "rtcp.app.name=RFB6", "rtcp.app.data=01:07:00:00", "rtcp.length_check=1"}},
      {"NACK",
       true,
       [](uint8_t* b) {
         return rtcp(b, [](RtcpWriter& w) {
           // 100 is the first lost packet and the mask adds others after it: bits 0 and 2 stand
           // for 101 and 103.
           RtcpWriter::NackEntry e{100, 0x0005};
           w.writeNack(kOurs, kPeer, &e, 1);
         });
       },
       {"rtcp.rtpfb.fmt=1", "rtcp.pt=205", "rtcp.length=3", "rtcp.senderssrc=0x11223344",
        "rtcp.mediassrc=0x55667788", "rtcp.rtpfb.nack_pid=100", "rtcp.length_check=1"}},
      {"FIR",
       true,
       [](uint8_t* b) {
         return rtcp(b, [](RtcpWriter& w) {
           uint8_t seq = 3;
           w.writeFir(kOurs, &kPeer, &seq, 1);
         });
       },
       {"rtcp.psfb.fmt=4", "rtcp.pt=206", "rtcp.length=4", "rtcp.senderssrc=0x11223344",
        "rtcp.psfb.fir.fci.ssrc=0x55667788", "rtcp.psfb.fir.fci.csn=3", "rtcp.length_check=1"}},
  };
}

// Each expected name=show in order among the frame's fields.
bool matches(const Frame& f, const std::vector<std::string>& expect, std::string& missing) {
  size_t at = 0;
  for (const auto& e : expect) {
    // Fields in between are skipped, so expect lists only what matters. As at never goes back, a
    // name that occurs in several packets of a compound, such as rtcp.length, is matched once for
    // each.
    while (at < f.fields.size() && f.fields[at] != e)
      at++;
    if (at == f.fields.size()) {
      missing = e;
      return false;
    }
    at++;
  }
  return true;
}

TEST(RtpTshark, DissectorReadsEveryPacketKind) {
  if (!onPath("tshark")) ZEL_SKIP_MISSING() << "tshark is not installed";
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "capturing on lo needs root";
  // Probes until the capture shows, the packets, then one datagram that
  // marks the end.
  UdpPort probe, rtpPort, rtcpPort, endPort;
  ASSERT_TRUE(probe.port && rtpPort.port && rtcpPort.port && endPort.port);
  const std::string p = std::to_string(probe.port), a = std::to_string(rtpPort.port),
                    b = std::to_string(rtcpPort.port), e = std::to_string(endPort.port);
  // -l flushes after each packet, without which frames could sit in a buffer while waitFor polls;
  // -n keeps ports numeric for dstPort. The -d options are needed because the ports are random and
  // tshark could not tell the protocol from them.
  zeltest::ClientProcess tshark(
      {"tshark", "-i", "lo", "-l", "-n", "-Q", "-f",
       "udp and (dst port " + p + " or dst port " + a + " or dst port " + b + " or dst port " + e +
           ")",
       "-d", "udp.port==" + a + ",rtp", "-d", "udp.port==" + b + ",rtcp", "-T", "pdml"},
      {});
  ASSERT_TRUE(tshark.started());

  int out = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(out, 0);
  // ASSERT_EQ only leaves this lambda; after a failure the test itself goes on.
  auto send = [&](int port, const uint8_t* data, size_t n) {
    sockaddr_in to = zeltest::loopbackAddress(port);
    ASSERT_EQ(sendto(out, data, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), ssize_t(n));
  };
  std::string pdml;
  size_t taken = 0;  // of tshark's output
  std::vector<Frame> frames;
  // Waits until a frame to port has been dissected or tshark ended.
  auto waitFor = [&](const std::string& port, bool probing) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (probing) send(probe.port, reinterpret_cast<const uint8_t*>("probe"), 5);
      bool done = tshark.poll();
      // out() holds everything printed so far, so only the part after taken is new.
      pdml += tshark.out().substr(taken);
      taken = tshark.out().size();
      for (auto& f : takeFrames(pdml)) {
        // Has to be worked out before the move below empties f.
        bool hit = dstPort(f) == port;
        frames.push_back(std::move(f));
        if (hit) return true;
      }
      // Looked at only after the output was read, so a frame printed just before tshark ended
      // still counts.
      if (done) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };

  // Capture starts a moment after tshark does: probe until it shows.
  if (!waitFor(p, true)) {
    close(out);
    // An exit means that capturing is not possible here, which skips the test; a tshark that runs
    // on without showing a probe is a failure.
    if (tshark.exited()) ZEL_SKIP_MISSING() << "tshark could not capture on lo";
    FAIL() << "tshark captured nothing within 60 s";
  }
  const std::vector<Datagram> sent = datagrams();
  for (const auto& d : sent) {
    uint8_t buf[1500];
    size_t n = d.write(buf);
    send(d.rtcp ? rtcpPort.port : rtpPort.port, buf, n);
  }
  send(endPort.port, reinterpret_cast<const uint8_t*>("end"), 3);
  // Loses only probes: frames grows in waitFor alone, which has not run since the packets went
  // out.
  frames.clear();
  // The marker was sent last, so once it shows up the packets before it have been dissected too.
  ASSERT_TRUE(waitFor(e, false)) << "tshark did not show the last datagram";
  close(out);

  std::vector<Frame> ours;
  // Probes may still turn up among the packets, so frames are picked by port.
  for (auto& f : frames)
    if (dstPort(f) == a || dstPort(f) == b) ours.push_back(std::move(f));
  // The loop pairs frames and datagrams by index, which holds only with equal counts and in the
  // order of sending.
  ASSERT_EQ(ours.size(), sent.size());
  for (size_t i = 0; i < sent.size(); i++) {
    SCOPED_TRACE(sent[i].name);
    const Frame& f = ours[i];
    std::string missing;
    EXPECT_TRUE(matches(f, sent[i].expect, missing)) << "no " << missing << " in\n" << f.dump();
    // A packet can show all the expected fields and still be wrong elsewhere, so tshark's own
    // complaints fail it as well: malformed data, RTCP lengths that do not add up, and any expert
    // remark.
    EXPECT_FALSE(f.has("_ws.malformed")) << f.dump();
    EXPECT_FALSE(f.has("rtcp.length_check=0")) << f.dump();
    EXPECT_FALSE(f.has("_ws.expert")) << f.dump();
  }
}

}  // namespace
