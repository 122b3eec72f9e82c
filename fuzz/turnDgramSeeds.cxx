// Seeds of the TURN endpoint harness: the answers a TURN server gives
// (ChannelBind and Refresh successes and errors, Data indications,
// ChannelData), signed and matched to the endpoint's last request by the
// harness's flags, behind each combination of the settings.

#include <cstdint>
#include <string>
#include <vector>

#include "hosted/native/StunMessage.h"
#include "hosted/native/StunWriter.h"
#include "io/IpInfo.h"

// Encodes a fixed set of STUN answers once, then combines them with each of the sixteen values of
// a leading settings byte, six scenarios per value, which makes 96 seeds. A seed is that byte
// followed by records, and a record wraps one payload with its flags, its length and sometimes a
// clock byte. Record order matters: a bind answer, for example, comes before the ChannelData that
// uses the channel.
std::vector<std::string> fuzzSeeds();

namespace {

using hosted::StunAttribute;
using hosted::StunMessage;
using Attr = StunAttribute;

std::string written(unsigned method, StunMessage::Class clazz, std::vector<Attr> attrs,
                    bool integrity) {
  StunMessage m;
  m.method = method;
  m.clazz = clazz;
  for (const Attr& a : attrs)
    m.attributes.append(a);
  // In STUN the integrity attribute covers only what precedes it, so it goes after all the others.
  if (integrity) m.attributes.append(Attr::ofType(Attr::kMessageIntegrity));
  hosted::StunWriter w;
  m.write(w, 4, "seed");
  // The length is explicit because the encoded message contains zero bytes, which would end a C
  // string early.
  return std::string(reinterpret_cast<const char*>(w.bytes()), size_t(w.length()));
}

// One record: flags, length, bytes (and the clock byte with flag 16).
std::string record(uint8_t flags, const std::string& d, uint8_t advance = 0) {
  // The length is big-endian and counts d alone, not the clock byte: 300 bytes give 1, 44.
  std::string r{char(flags), char(d.size() >> 8), char(d.size())};
  if (flags & 16) r += char(advance);
  return r + d;
}

// Number and length are big-endian and no padding follows: 0x4000 with "payload" gives 40 00 00
// 07, then seven bytes.
std::string channelData(unsigned number, const std::string& payload) {
  return std::string{char(number >> 8), char(number), char(payload.size() >> 8),
                     char(payload.size())} +
         payload;
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  static const std::string data = "indicated data";
  const io::IpInfo peer("127.0.0.1", 5555);
  const std::string bindOk =
      written(hosted::kStunChannelBind, StunMessage::SuccessResponse, {}, true);
  const std::string bindError =
      written(hosted::kStunChannelBind, StunMessage::ErrorResponse,
              {Attr::ofErrorCode(403, "Forbidden", 9)}, false);
  const std::string refreshOk = written(hosted::kStunRefresh, StunMessage::SuccessResponse,
                                        {Attr::ofNumber(Attr::kLifetime, 600)}, true);
  // In TURN a lifetime of zero ends the allocation, unlike the 600 seconds above.
  const std::string refreshZero = written(hosted::kStunRefresh, StunMessage::SuccessResponse,
                                          {Attr::ofNumber(Attr::kLifetime, 0)}, true);
  const std::string refreshError =
      written(hosted::kStunRefresh, StunMessage::ErrorResponse,
              {Attr::ofErrorCode(437, "Allocation Mismatch", 19)}, true);
  const std::string indication =
      written(hosted::kStunData, StunMessage::Indication,
              {Attr::ofAddress(Attr::kXorPeerAddress, peer),
               Attr::ofBytes(Attr::kData, data.data(), int(data.size()))},
              false);
  // Sign and match (2 | 4), fix the header too (1).
  const uint8_t answer = 1 | 2 | 4;
  std::vector<std::string> seeds;
  for (uint8_t settings = 0; settings < 16; settings++) {
    const std::string s(1, char(settings));
    seeds.push_back(s + record(answer | 32, bindOk) + record(0, channelData(0x4000, "payload")));
    seeds.push_back(s + record(answer, bindError) + record(32, channelData(0x4000, "x")));
    seeds.push_back(s + record(16, channelData(0x4000, "late"), 255) +
                    record(16 | answer, refreshOk, 255) + record(16 | answer | 32, refreshZero, 1));
    seeds.push_back(s + record(16, "", 255) + record(answer, refreshError) + record(32, ""));
    // The last record needs its explicit length of 4, or it would stop at the first zero. Its top
    // bits, 11, match neither STUN (00) nor ChannelData (01).
    seeds.push_back(s + record(1, indication) + record(8, "from the peer") +
                    record(0, std::string("\xC0\x00\x00\x00", 4)));
    // Time alone, without payload: 255 is the most one clock byte holds, hence several records.
    seeds.push_back(s + record(16, "", 255) + record(16, "", 255) + record(16, "", 255) +
                    record(16 | 32, "", 255));
  }
  return seeds;
}
