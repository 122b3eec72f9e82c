// Seeds of the proxy channel harness: every PDU in a frame of its own, a
// share in every framing the channel allows, and a listing, withdrawal and
// release in order.

#include <string>
#include <vector>

#include "RfbTestClient.h"

namespace {

using rfbtest::Bytes;

// Composes proxy PDUs from integers and strings, packs them into length-prefixed frames, and leads
// each sequence with the byte from which the harness computes its cut. A 64-bit value is written
// as two 32-bit halves, the high one first.
std::string u64(uint64_t v) {
  return Bytes().u32(uint32_t(v >> 32)).u32(uint32_t(v)).s;
}

// The top bit of the header marks a PDU's last frame and the other 15 hold the length: five bytes
// give 0x8005, or 0x0005 when more follows. A payload must stay below 0x8000 bytes, or its size
// would run into the flag.
std::string frame(const std::string& payload, bool last = true) {
  const unsigned header = unsigned(payload.size()) | (last ? 0x8000u : 0u);
  return Bytes().u16(header).raw(payload).s;
}

std::string entry(const std::string& name) {
  return Bytes().str32(name).raw(u64(5)).raw(u64(1)).raw(u64(2)).raw(u64(3)).u32(0).u32(1)
      .str8("UNIX").u32(2).u16(0x81a4).s;
}

std::string frames(const std::vector<std::string>& pdus) {
  std::string out;
  for (const auto& p : pdus) out += frame(p);
  return out;
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  const std::string advertise = Bytes().u32(1).u32(7).u8(0).u32(16).s;
  const std::string listing = Bytes().u32(3).u32(7).u32(2).raw(entry("a")).raw(entry("d/b")).s;
  const std::string end = Bytes().u32(3).u32(7).u32(0).s;
  const std::vector<std::string> every = {
      advertise,
      Bytes().u32(1).u32(7).u8(1).s,
      Bytes().u32(2).u32(5).str32("docs").u32(2).s,
      listing,
      end,
      Bytes().u32(4).str32("a").u32(1).u32(2).raw(u64(100)).raw(u64(5)).raw(u64(9)).u8(0).s,
      Bytes().u32(5).u32(1).u32(2).raw(u64(1 << 20)).s,
      Bytes().u32(6).u32(1).u32(2).u16(5).raw("hello").s,
      Bytes().u32(6).u32(1).u32(2).u16(0).s,
      Bytes().u32(7).u32(1).u32(2).str32("gone").s,
      Bytes().u32(8).u32(1).u32(2).s,
      Bytes().u32(9).u32(4).s,
      Bytes().u32(10).u32(1).u32(2).u16(4).raw("\x78\x9c\x02\x00").s,
  };
  // Nine bytes cover two 32-bit fields and one byte of the entry count, so the count straddles the
  // frames.
  const std::string split = frame(listing.substr(0, 9), false) + frame(listing.substr(9));
  // The harness cuts at body * byte / 255, so \x80 falls near the middle and \x40 near a quarter.
  // The last seed holds an empty frame and a three-byte one, too short for the leading 32-bit
  // field.
  return {
      std::string(1, '\0') + frames(every),
      std::string(1, '\x80') + frames(every),
      std::string(1, '\x40') + frame(advertise) + split + frame(end + "extra") +
          frame(Bytes().u32(1).u32(7).u8(1).s),
      std::string(1, '\x20') + frames({advertise, listing, end, Bytes().u32(9).u32(7).s,
                                       advertise, Bytes().u32(3).u32(8).u32(0).s}),
      std::string(1, '\0') + frame("") + frame(std::string(3, '\0')),
  };
}
