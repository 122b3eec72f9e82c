// An independent reading of what the writer writes: messages of every kind
// go into a capture file that Debian's tshark dissects as STUN, and the
// dissection must show the fields we meant and nothing malformed.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ClientProcess.h"
#include "Skip.h"
#include "StunTestSupport.h"
#include "TempDir.h"
#include "hosted/native/StunMessage.h"
#include "hosted/native/StunWriter.h"

namespace {

using hosted::StunAttribute;
using hosted::StunMessage;
using Attr = StunAttribute;
using stuntest::u16;
using stuntest::u32;

constexpr const char* kTshark = "/usr/bin/tshark";
constexpr int kStunPort = 3478;

// Little-endian counterparts of u16 and u32. The capture file's own headers use this byte order,
// so its first word 0xa1b2c3d4 is stored as d4 c3 b2 a1, while the packets inside it stay
// big-endian.
std::string le16(unsigned v) {
  return {char(v), char(v >> 8)};
}
std::string le32(uint32_t v) {
  return le16(v & 0xFFFF) + le16(v >> 16);
}

// IPv4 and UDP headers around a datagram, from 192.0.2.1:40000 to
// 192.0.2.2:3478; a zero UDP checksum (none) is allowed over IPv4.
std::string ipv4Udp(const std::string& payload) {
  const unsigned udpLength = 8 + unsigned(payload.size());
  std::string ip = stuntest::fromHex("45 00") + u16(20 + udpLength) + u16(0) + u16(0x4000) +
                   stuntest::fromHex("40 11 00 00 c0 00 02 01 c0 00 02 02");
  // The header checksum is the ones' complement sum of the ten big-endian header words. It has to
  // be taken while bytes 10 and 11 are still zero, because they are part of the sum and receive
  // the result.
  uint32_t sum = 0;
  for (size_t i = 0; i < ip.size(); i += 2)
    sum += uint32_t(uint8_t(ip[i]) << 8 | uint8_t(ip[i + 1]));
  // Folds the carries back into the low 16 bits until none is left: 0x1fffe becomes 0xfffe + 1 =
  // 0xffff.
  while (sum >> 16)
    sum = (sum & 0xFFFF) + (sum >> 16);
  // The complement also sets the upper 16 bits of sum, but each cast to char keeps just the low
  // eight bits of its operand.
  ip[10] = char(~sum >> 8);
  ip[11] = char(~sum);
  return ip + u16(40000) + u16(kStunPort) + u16(udpLength) + u16(0) + payload;
}

// A classic capture file of raw IPv4 packets (link type 228).
std::string pcap(const std::vector<std::string>& datagrams) {
  std::string f =
      le32(0xa1b2c3d4) + le16(2) + le16(4) + le32(0) + le32(0) + le32(65535) + le32(228);
  // Packets are stamped one second apart. Each record header gives the packet size twice, as
  // captured length and as original length; equal values tell the reader that nothing was cut off.
  uint32_t second = 1767000000;
  for (const std::string& d : datagrams) {
    const std::string packet = ipv4Udp(d);
    f += le32(second++) + le32(0) + le32(uint32_t(packet.size())) + le32(uint32_t(packet.size())) +
         packet;
  }
  return f;
}

// One dissected frame: its fields and protocols as name=show, in order.
struct Frame {
  std::vector<std::string> fields;
  // Keeps the STUN fields and those starting with an underscore, so a failure message shows the
  // _ws.malformed and _ws.expert entries without the IP and UDP layers.
  std::string dump() const {
    std::string s;
    for (const auto& f : fields)
      if (f.compare(0, 4, "stun") == 0 || f.compare(0, 1, "_") == 0) s += "  " + f + "\n";
    return s;
  }
};

// Returns the raw text between the quotes, with XML entities left undecoded, or "" if the
// attribute is absent. The leading space in the key matters: without it, a search for name=" would
// also hit the end of showname=".
std::string attr(const std::string& tag, const char* name) {
  std::string key = std::string(" ") + name + "=\"";
  size_t at = tag.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return tag.substr(at, tag.find('"', at) - at);
}

// Flattens each packet element into one list, nested fields included, in document order; the order
// is what the test's matching relies on. A packet without its closing tag is dropped, which then
// shows as a wrong frame count.
std::vector<Frame> frames(const std::string& pdml) {
  std::vector<Frame> out;
  size_t from = 0;
  for (;;) {
    const size_t begin = pdml.find("<packet>", from);
    const size_t end = pdml.find("</packet>", from);
    if (begin == std::string::npos || end == std::string::npos) break;
    Frame f;
    size_t pos = begin;
    // Once no '<' is left, find() returns npos, which is not below end, so the loop stops there as
    // well. Closing tags and other elements fail the prefix test and are skipped.
    while ((pos = pdml.find('<', pos + 1)) < end) {
      const size_t close = pdml.find('>', pos);
      const std::string tag = pdml.substr(pos, close - pos);
      if (tag.compare(0, 6, "<field") == 0 || tag.compare(0, 6, "<proto") == 0)
        f.fields.push_back(attr(tag, "name") + "=" + attr(tag, "show"));
    }
    out.push_back(std::move(f));
    from = end + 9;
  }
  return out;
}

// One message to write and the fields its dissection must contain. The expect list may leave gaps:
// fields of the frame that it does not name are passed over.
struct Written {
  const char* name;
  std::function<void(StunMessage&)> build;
  std::vector<std::string> expect;  // name=show, in this order
};

// These stand at file scope because the build functions hand out pointers to their bytes and
// return before the message is written.
const std::string kKey = "a short-term password";
const std::string kUser = "peer:ours";
const std::string kSoftware = "zel test";
const std::string kData = "payload bytes";
// RFC 7635: the nonce, then the encrypted block (opaque to the client).
const std::string kToken = u16(4) + "abcd" + std::string(40, '\x5a');
const uint16_t kUnknown[] = {0x0014, 0x0015};

std::vector<Written> written() {
  return {
      {"Binding request",
       [](StunMessage& m) {
         m.method = hosted::kStunBinding;
         m.attributes.append(
             Attr::ofBytes(Attr::kSoftware, kSoftware.data(), int(kSoftware.size())));
       },
       {"stun.type.class=0x0000", "stun.type.method=0x0001", "stun.cookie=21:12:a4:42",
        "stun.att.software=zel test"}},
      {"Allocate request",
       [](StunMessage& m) {
         m.method = hosted::kStunAllocate;
         m.attributes.append(Attr::ofNumber(Attr::kRequestedTransport, 17));
         m.attributes.append(Attr::ofType(Attr::kDontFragment));
         m.attributes.append(Attr::ofNumber(Attr::kLifetime, 600));
         // The token is 2 + 4 + 40 = 46 bytes long, which is the length expected below. The two
         // padding bytes that bring it to a multiple of four are not counted in a STUN length
         // field.
         m.attributes.append(Attr::ofBytes(Attr::kAccessToken, kToken.data(), int(kToken.size())));
         m.attributes.append(Attr::ofBytes(Attr::kUsername, kUser.data(), int(kUser.size())));
         // Only the type is given here, as the value depends on the finished bytes; the key comes
         // in with write(). The expected length of 20 is that of an HMAC-SHA1.
         m.attributes.append(Attr::ofType(Attr::kMessageIntegrity));
       },
       {"stun.type.method=0x0003", "stun.att.transp=0x11", "stun.attribute=0x001a",
        "stun.att.length=0", "stun.att.lifetime=600", "stun.attribute=0x001b", "stun.att.length=46",
        "stun.att.username=peer:ours", "stun.attribute=0x0008", "stun.att.length=20"}},
      {"ChannelBind request",
       [](StunMessage& m) {
         m.method = hosted::kStunChannelBind;
         m.attributes.append(Attr::ofNumber(Attr::kChannelNumber, 0x4001));
         m.attributes.append(
             Attr::ofAddress(Attr::kXorPeerAddress, io::IpInfo("198.51.100.7", 5900)));
         m.attributes.append(Attr::ofType(Attr::kMessageIntegrity));
       },
       {"stun.type.method=0x0009", "stun.att.channelnum=0x4001", "stun.attribute=0x0012",
        "stun.att.port=5900", "stun.att.ipv4=198.51.100.7", "stun.attribute=0x0008"}},
      {"Send indication",
       [](StunMessage& m) {
         m.method = hosted::kStunSend;
         m.clazz = StunMessage::Indication;
         // An IPv6 address is XORed with the cookie and the transaction id, an IPv4 one with the
         // cookie alone. The address therefore dissects correctly only if the writer used the id
         // that stands in the header.
         m.attributes.append(
             Attr::ofAddress(Attr::kXorPeerAddress, io::IpInfo("2001:db8::1:2", 40001)));
         m.attributes.append(Attr::ofBytes(Attr::kData, kData.data(), int(kData.size())));
       },
       {"stun.type.class=0x0001", "stun.type.method=0x0006", "stun.attribute=0x0012",
        "stun.att.port=40001", "stun.att.ipv6=2001:db8::1:2", "stun.attribute=0x0013",
        "stun.att.length=13"}},
      {"Allocate success response",
       [](StunMessage& m) {
         m.method = hosted::kStunAllocate;
         m.clazz = StunMessage::SuccessResponse;
         m.attributes.append(
             Attr::ofAddress(Attr::kXorRelayedAddress, io::IpInfo("203.0.113.5", 50000)));
         m.attributes.append(
             Attr::ofAddress(Attr::kXorMappedAddress, io::IpInfo("2001:db8::99", 61000)));
         m.attributes.append(Attr::ofNumber(Attr::kLifetime, 3600));
         m.attributes.append(Attr::ofType(Attr::kMessageIntegrity));
       },
       {"stun.type.class=0x0010", "stun.type.method=0x0003", "stun.attribute=0x0016",
        "stun.att.port=50000", "stun.att.ipv4=203.0.113.5", "stun.attribute=0x0020",
        "stun.att.port=61000", "stun.att.ipv6=2001:db8::99", "stun.att.lifetime=3600"}},
      {"Refresh error response",
       [](StunMessage& m) {
         m.method = hosted::kStunRefresh;
         m.clazz = StunMessage::ErrorResponse;
         // The code travels as a class and a number, so 420 is expected as class 4 and error 20.
         // The last argument is the length of the reason phrase, 17 characters.
         m.attributes.append(Attr::ofErrorCode(420, "Unknown Attribute", 17));
         m.attributes.append(Attr::ofUnknownAttributes(kUnknown, 2));
       },
       {"stun.type.class=0x0011", "stun.type.method=0x0004", "stun.att.error.class=4",
        "stun.att.error=20", "stun.att.error.reason=Unknown Attribute", "stun.att.unknown=0x0014",
        "stun.att.unknown=0x0015"}},
  };
}

TEST(StunTshark, WrittenMessagesDissectWithTheirFields) {
  if (access(kTshark, X_OK) != 0) ZEL_SKIP_MISSING() << "tshark is not installed";
  zeltest::TempDir dir("zel-stun-tshark");
  ASSERT_FALSE(dir.path().empty());
  const std::vector<Written> cases = written();
  std::vector<std::string> datagrams;
  for (size_t i = 0; i < cases.size(); i++) {
    StunMessage m;
    // Gives each message an id of its own: message 2 gets the bytes 0x20 to 0x2b. The largest
    // value, 5 * 16 + 11 = 91, fits a byte.
    for (int b = 0; b < 12; b++)
      m.transactionId[b] = uint8_t(i * 16 + b);
    cases[i].build(m);
    hosted::StunWriter w;
    m.write(w, int(kKey.size()), kKey.data());
    datagrams.emplace_back(w.data(), size_t(w.length()));
  }
  const std::string file = dir / "stun.pcap";
  {
    // The enclosing block closes the stream, so the file is complete before tshark opens it.
    std::ofstream f(file, std::ios::binary);
    const std::string bytes = pcap(datagrams);
    f.write(bytes.data(), std::streamsize(bytes.size()));
  }
  // No preferences or plugins of the user's.
  zeltest::ClientProcess tshark(
      {kTshark, "-n", "-r", file, "-d", "udp.port==3478,stun", "-T", "pdml"},
      {{"HOME", dir.path()}, {"XDG_CONFIG_HOME", dir.path()}});
  std::string pdml;
  while (!tshark.poll())
    usleep(10000);
  pdml = tshark.out();
  const std::vector<Frame> got = frames(pdml);
  // This must be an ASSERT, since the loop below indexes got by case number.
  ASSERT_EQ(got.size(), cases.size()) << pdml.substr(0, 2000);
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(cases[i].name);
    const Frame& f = got[i];
    bool warned = false;
    // rfind with position 0 matches at the start of the string only, which makes it a prefix test.
    for (const auto& field : f.fields)
      warned = warned || field.rfind("_ws.malformed", 0) == 0 || field.rfind("_ws.expert", 0) == 0;
    EXPECT_FALSE(warned) << f.dump();
    // Matches expect as an ordered subsequence. The position only moves forward, and past each
    // hit, so one field cannot satisfy two entries: in the Allocate request, length 0, 46 and 20
    // must each be found after the attribute they belong to. After a miss, the position is at the
    // end and the remaining entries could not match either.
    size_t at = 0;
    for (const std::string& want : cases[i].expect) {
      while (at < f.fields.size() && f.fields[at] != want)
        at++;
      EXPECT_LT(at, f.fields.size()) << want << " missing or out of order:\n" << f.dump();
      if (at == f.fields.size()) break;
      at++;
    }
  }
}

}  // namespace
