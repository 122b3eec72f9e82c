// Seeds of the RFB server harness: viewer messages of the normal state, for
// 3.8 (plain) and 4.1 (framed, with the RelPtr and UserAgent extensions).

#include <string>
#include <vector>

#include "RfbTestClient.h"

using rfbtest::Bytes;

namespace {

// The order matters: fuzzSeeds picks entries 0, 2, 4 and 5 by index, so a new message belongs
// after those.
std::vector<std::string> messages(bool v4) {
  auto msg = [v4](unsigned type) { return v4 ? Bytes().u16(type) : Bytes().u8(type); };
  rfbtest::WirePixelFormat pf;
  rfbtest::WirePixelFormat small;
  // A 5-6-5 layout: 31 << 11 | 63 << 5 | 31 is 0xFFFF, so the colours fill all 16 bits without
  // overlap.
  small.bpp = 16;
  small.depth = 16;
  small.redMax = 31;
  small.greenMax = 63;
  small.blueMax = 31;
  small.redShift = 11;
  small.greenShift = 5;
  small.blueShift = 0;
  std::vector<std::string> out = {
      msg(0).u8(0).u16(0).raw(pf.encode()).s,
      msg(0).u8(0).u16(0).raw(small.encode()).s,
      msg(2).u8(0).u16(3).s32(16).s32(5).s32(0).s,
      msg(2).u8(0).u16(2).s32(1).s32(-223).s,
      msg(3).u8(0).u16(0).u16(0).u16(64).u16(48).s,
      msg(3).u8(1).u16(8).u16(8).u16(16).u16(16).s,
      msg(3).u8(0).u16(500).u16(500).u16(10).u16(10).s,
      msg(4).u8(1).u16(0).u32(0x61).s,
      msg(4).u8(0).u16(0).u32(0x61).s,
      msg(4).u8(1).u16(0).u32(0xFE20).s,
      msg(5).u8(1).u16(10).u16(10).s,
      msg(5).u8(0).u16(12).u16(12).s,
      msg(6).u8(0).u16(0).str32("clip").s,
  };
  if (v4) {
    out.push_back(Bytes().u16(18).str8("RelPtr").u8(1).u16(0xFFFF).u16(2).s);
    out.push_back(Bytes().u16(18).str8("UserAgent").str8("fuzz viewer/1").s);
    out.push_back(Bytes().u16(18).str8("EncoderConfig").u16(16).s);
  }
  // Framing comes last so that each finished message, extensions included, gets its own frame.
  if (v4)
    for (std::string& m : out)
      m = Bytes::framed(m);
  return out;
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  std::vector<std::string> seeds;
  for (int v4 = 0; v4 < 2; v4++) {
    const std::vector<std::string> m = messages(v4 != 0);
    // Mode 6 feeds pieces of 1 << 3 = 8 bytes, the other two single bytes; 0x10 adds the second
    // viewer.
    for (int mode : {0, 6, 0x10}) {
      std::string all(1, char(v4 | mode));
      for (const std::string& x : m)
        all += x;
      seeds.push_back(all);
    }
    // Each message follows a pixel format, encodings and a full update request, and an incremental
    // request after it draws out its effect.
    for (const std::string& x : m)
      seeds.push_back(std::string(1, char(v4)) + m[0] + m[2] + m[4] + x + m[5]);
  }
  return seeds;
}
