// Fuzz harness of the STUN and TURN message reader. The first byte holds
// the settings: bit 0 puts the right length field and magic cookie into the
// header, bit 1 replaces the value of the first MESSAGE-INTEGRITY with the
// right one for the key, so that the fuzzer gets past both; bits 2-3 place
// the datagram at that many bytes past an aligned address; bits 4-5 pick
// the key (none, short, 16 bytes, longer than a block). The rest is the
// datagram. It is parsed with and without the key, checked against
// attribute lists and dumped; nothing may abort or read out of bounds, what
// parsed points inside the datagram, and a message that parsed is written
// again and reads back the same.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/Hmac.h"
#include "hosted/native/StunMessage.h"
#include "hosted/native/StunWriter.h"
#include "plat/LogSrc.h"
#include "rdr/Exception.h"

namespace {

using hosted::StunAttribute;
using hosted::StunMessage;
using Attr = StunAttribute;

plat::LogSrc fuzzLog("StunFuzz");

void require(bool ok) {
  if (!ok) abort();
}

std::string key(int choice) {
  switch (choice) {
    case 1:
      return "pass";
    case 2:
      return std::string("0123456789abcdef");
    case 3:
      return std::string(100, 'k');
  }
  return "";
}

uint16_t get16(const unsigned char* p) {
  return uint16_t(p[0] << 8 | p[1]);
}

void fixHeader(std::vector<unsigned char>& d) {
  if (d.size() < 20) return;
  const size_t length = (d.size() - 20) & 0xFFFF;
  d[2] = uint8_t(length >> 8);
  d[3] = uint8_t(length);
  const unsigned char cookie[] = {0x21, 0x12, 0xA4, 0x42};
  memcpy(d.data() + 4, cookie, 4);
}

void sign(std::vector<unsigned char>& d, const std::string& k) {
  if (d.size() < 20 || k.empty()) return;
  for (size_t at = 20; at + 4 <= d.size();) {
    const int type = get16(&d[at]), length = get16(&d[at + 2]);
    if (type == Attr::kMessageIntegrity && length == 20 && at + 24 <= d.size()) {
      std::vector<unsigned char> copy(d.begin(), d.begin() + long(at));
      const unsigned bodyLength = unsigned(at + 24 - 20);
      copy[2] = uint8_t(bodyLength >> 8);
      copy[3] = uint8_t(bodyLength);
      crypto::Hmac h(160, k.data(), k.size());
      h.update(copy.data(), copy.size());
      h.finish(&d[at + 4], 20);
      return;
    }
    at += 4 + ((size_t(length) + 3) & ~size_t(3));
  }
}

bool writable(uint16_t type) {
  switch (type) {
    case Attr::kUsername:
    case Attr::kMessageIntegrity:
    case Attr::kErrorCode:
    case Attr::kUnknownAttributes:
    case Attr::kChannelNumber:
    case Attr::kLifetime:
    case Attr::kXorPeerAddress:
    case Attr::kData:
    case Attr::kXorRelayedAddress:
    case Attr::kRequestedTransport:
    case Attr::kDontFragment:
    case Attr::kAccessToken:
    case Attr::kXorMappedAddress:
    case Attr::kSoftware:
      return true;
  }
  return false;
}

void checkInside(const StunMessage& m, const unsigned char* begin, size_t size) {
  for (const Attr& a : m.attributes)
    if (a.bytes) require(a.bytes >= begin && a.bytes + a.length <= begin + size);
}

// A parsed message written again with the key reads back the same.
void rewrite(const StunMessage& m, const std::string& k) {
  bool integrity = false;
  for (const Attr& a : m.attributes) {
    if (!writable(a.type)) return;
    integrity = integrity || a.type == Attr::kMessageIntegrity;
  }
  const std::string writeKey = k.empty() ? "rewrite" : k;
  // One list per UNKNOWN-ATTRIBUTES, none moved while the writer reads.
  std::vector<std::vector<uint16_t>> unknown;
  unknown.reserve(m.attributes.size());
  StunMessage out;
  out.method = m.method;
  out.clazz = m.clazz;
  memcpy(out.transactionId, m.transactionId, 12);
  for (const Attr& a : m.attributes) {
    out.attributes.append(a);
    if (a.type == Attr::kUnknownAttributes) {
      unknown.emplace_back();
      for (int i = 0; i < a.count; i++)
        unknown.back().push_back(a.unknownType(i));
      out.attributes.back() = Attr::ofUnknownAttributes(unknown.back().data(), a.count);
    }
  }
  hosted::StunWriter w;
  try {
    out.write(w, int(writeKey.size()), writeKey.data());
  } catch (const rdr::OutStreamFull&) {
    return;
  }
  StunMessage back;
  const bool valid = back.parse(int(w.length()), w.data(), int(writeKey.size()), writeKey.data());
  require(valid == (integrity || m.clazz == StunMessage::Indication ||
                    m.clazz == StunMessage::ErrorResponse));
  require(back.method == m.method && back.clazz == m.clazz);
  require(back.attributes.size() == m.attributes.size());
  for (size_t i = 0; i < m.attributes.size(); i++) {
    const Attr &x = m.attributes[i], &y = back.attributes[i];
    require(x.type == y.type && x.code == y.code && x.number == y.number && x.count == y.count &&
            x.port == y.port && x.family == y.family && memcmp(x.addr, y.addr, 16) == 0);
    if (x.type != Attr::kAccessToken && x.type != Attr::kUnknownAttributes)
      require(x.length == y.length &&
              (x.length == 0 || memcmp(x.bytes, y.bytes, size_t(x.length)) == 0));
  }
}

void look(const StunMessage& m) {
  StunMessage::Expected lists[][3] = {
      {{Attr::kXorMappedAddress, false}, {Attr::kMessageIntegrity, false}, {Attr::kSoftware, true}},
      {{Attr::kErrorCode, false},
       {Attr::kUnknownAttributes, true},
       {Attr::kMessageIntegrity, true}},
      {{Attr::kLifetime, true}, {Attr::kXorRelayedAddress, true}, {Attr::kData, true}},
  };
  for (auto& list : lists) {
    if (m.matchAttributes(list))
      for (const auto& e : list)
        require(e.optional || (e.found && e.found->type == e.type));
  }
  m.dump(fuzzLog, 110, "Received");
  if (m.clazz == StunMessage::ErrorResponse) m.logErrorResponse(fuzzLog);
  for (const Attr& a : m.attributes)
    if (a.family) (void)a.address().getName();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t settings = data[0];
  const std::string k = key(settings >> 4 & 3);
  std::vector<unsigned char> d(data + 1, data + size);
  if (settings & 1) fixHeader(d);
  if (settings & 2) sign(d, k);
  const size_t offset = settings >> 2 & 3;
  // A copy at the chosen distance from an aligned address.
  std::vector<unsigned char> buffer(d.size() + 4);
  if (!d.empty()) memcpy(buffer.data() + offset, d.data(), d.size());
  const unsigned char* datagram = buffer.data() + offset;

  StunMessage withKey, withoutKey;
  const bool keyed = withKey.parse(int(d.size()), datagram, int(k.size()), k.data());
  const bool plain = withoutKey.parse(int(d.size()), datagram, 0, nullptr);
  require(keyed == withKey.valid && plain == withoutKey.valid);
  // Without a key only indications and error responses pass.
  if (plain)
    require(withoutKey.clazz == StunMessage::Indication ||
            withoutKey.clazz == StunMessage::ErrorResponse);
  checkInside(withKey, datagram, d.size());
  checkInside(withoutKey, datagram, d.size());
  look(withKey);
  look(withoutKey);
  if (keyed) rewrite(withKey, k);
  return 0;
}
