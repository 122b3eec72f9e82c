// Seeds of the STUN harness: the RFC 5769 vectors, coturn-like errors and
// Binding replies, and a message of every attribute the writer writes,
// each behind a settings byte.

#include <cstdint>
#include <string>
#include <vector>

#include "hosted/native/StunMessage.h"
#include "hosted/native/StunWriter.h"

// Builds the seed inputs, each a settings byte followed by one datagram. Some datagrams are fixed
// bytes spelled as hex text and decoded here; others are composed attribute by attribute and
// serialized by the same StunMessage and StunWriter code that the harness exercises. The settings
// byte has to suit its datagram because it also selects the key: messages with integrity are
// written with "pass", so theirs carry key choice 1.
std::vector<std::string> fuzzSeeds();

namespace {

using hosted::StunAttribute;
using hosted::StunMessage;
using Attr = StunAttribute;

// A digit waits in half, which is -1 between bytes, until its partner comes: '2' then '1' gives
// 0x21. Other characters, spaces and uppercase letters included, are skipped even between the two
// digits of a byte, and an unpaired last digit is dropped.
std::string hex(const char* h) {
  std::string out;
  int half = -1;
  for (; *h; h++) {
    int v;
    if (*h >= '0' && *h <= '9')
      v = *h - '0';
    else if (*h >= 'a' && *h <= 'f')
      v = *h - 'a' + 10;
    else
      continue;
    if (half < 0) {
      half = v;
    } else {
      out += char(half << 4 | v);
      half = -1;
    }
  }
  return out;
}

std::string written(unsigned method, StunMessage::Class clazz, bool integrity) {
  static const std::string user = "user:peer", data = "data bytes", token = "token";
  static const uint16_t unknown[] = {0x0014, 0x8029};
  StunMessage m;
  m.method = method;
  m.clazz = clazz;
  // Fixed bytes 0, 7, 14 up to 77, so each run makes the same seed.
  for (int i = 0; i < 12; i++)
    m.transactionId[i] = uint8_t(i * 7);
  m.attributes.append(Attr::ofBytes(Attr::kUsername, user.data(), int(user.size())));
  m.attributes.append(Attr::ofErrorCode(438, "Stale Nonce", 11));
  m.attributes.append(Attr::ofUnknownAttributes(unknown, 2));
  m.attributes.append(Attr::ofNumber(Attr::kChannelNumber, 0x4000));
  m.attributes.append(Attr::ofNumber(Attr::kLifetime, 600));
  m.attributes.append(Attr::ofAddress(Attr::kXorPeerAddress, io::IpInfo("192.0.2.1", 1)));
  m.attributes.append(Attr::ofBytes(Attr::kData, data.data(), int(data.size())));
  m.attributes.append(Attr::ofAddress(Attr::kXorRelayedAddress, io::IpInfo("2001:db8::1", 2)));
  m.attributes.append(Attr::ofNumber(Attr::kRequestedTransport, 17));
  m.attributes.append(Attr::ofType(Attr::kDontFragment));
  m.attributes.append(Attr::ofBytes(Attr::kAccessToken, token.data(), int(token.size())));
  m.attributes.append(Attr::ofAddress(Attr::kXorMappedAddress, io::IpInfo("127.0.0.1", 3)));
  m.attributes.append(Attr::ofBytes(Attr::kSoftware, "zel", 3));
  // Goes last because the MAC covers only what precedes it. It is appended without a value; the
  // key given to write below is what it is computed with.
  if (integrity) m.attributes.append(Attr::ofType(Attr::kMessageIntegrity));
  hosted::StunWriter w;
  m.write(w, 4, "pass");
  return std::string(w.data(), size_t(w.length()));
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  const std::string vectors[] = {
      hex("0001005821 12a442b7e7a701bc34d686fa87dfae802200105354554e207465737420636c69656e74"
          "002400046e0001ff80290008932ff9b151263b36000600096576746a3a68367659202020"
          "000800149aeaa70cbfd8cb56781ef2b5b2d3f249c1b571a280280004e57a3bcf"),
      hex("0101003c2112a442b7e7a701bc34d686fa87dfae8022000b7465737420766563746f7220"
          "002000080001a147e112a643000800142b91f599fd9e90c38c7489f92af9ba53f06be7d7"
          "80280004c07d4c96"),
      // coturn's 401 to an Allocate without credentials.
      hex("011300542112a44204e14f864cdeeb248c4b7d580009001000000401556e617574686f72697a6564"
          "00150010373734643438393335343637613037660014000 87a656c2e74657374"
          "80220014436f7475726e2d342e362e312027476f7273742780280004f1163ea6"),
      // coturn's Binding success.
      hex("010100442112a44204e14f864cdeeb248c4b7d58002000080001fc4f5e12a44300010008 "
          "0001dd5d7f000001"
          "802b0008000187dd7f00000180220014436f7475726e2d342e362e312027476f72737427"
          "802800046692138e"),
  };
  std::vector<std::string> seeds;
  // Four variants of each vector: 0x00 untouched without a key, 0x10 untouched with "pass", 0x06
  // asking for signing with no key, at offset 1, and 0x3b with header fix, signing, offset 2 and
  // the 100-byte key.
  for (const std::string& v : vectors)
    for (char settings : {'\x00', '\x10', '\x06', '\x3b'})
      seeds.push_back(settings + v);
  seeds.push_back('\x12' + written(hosted::kStunAllocate, StunMessage::SuccessResponse, true));
  seeds.push_back('\x01' + written(hosted::kStunData, StunMessage::Indication, false));
  seeds.push_back('\x17' + written(hosted::kStunRefresh, StunMessage::ErrorResponse, true));
  // The explicit length 5 keeps the zero bytes; a plain C string would end at the first one.
  seeds.push_back(std::string("\x00\x40\x00\x00\x04", 5) + "abcd");  // ChannelData
  return seeds;
}
