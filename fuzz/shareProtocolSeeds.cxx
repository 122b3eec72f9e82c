// Seeds of the share-protocol harness: every PDU in its plain form, and
// compressible and incompressible file data in the compressed form.

#include <string>
#include <vector>

#include "RfbTestClient.h"

namespace {

using rfbtest::Bytes;

// Writes the high half first: u64(1 << 20) is the u32 0 followed by the u32 0x100000.
std::string u64(uint64_t v) {
  return Bytes().u32(uint32_t(v >> 32)).u32(uint32_t(v)).s;
}

std::string entry(const std::string& name) {
  return Bytes().str32(name).raw(u64(5)).raw(u64(1)).raw(u64(2)).raw(u64(3)).u32(0).u32(1)
      .str8("UNIX").u32(2).u16(0x81a4).s;
}

// Plain form: byte 0 (the piece size), then u16 length and bytes per PDU.
std::string plain(unsigned piece, const std::vector<std::string>& pdus) {
  // The mask keeps bit 7 clear, because the harness takes a set bit 7 as the compressed form.
  std::string s(1, char(piece & 0x7f));
  for (const auto& p : pdus) s += Bytes().u16(unsigned(p.size())).raw(p).s;
  return s;
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  // Some entries differ only in a count or an optional tail. The type 3 PDU appears with count 2
  // and two entries, with count 3 and a single entry, and with count 0.
  const std::vector<std::string> every = {
      Bytes().u32(1).u32(7).u8(0).u32(16).s,
      Bytes().u32(1).u32(7).u8(1).s,
      Bytes().u32(2).u32(5).s,
      Bytes().u32(2).u32(5).str32("docs").u32(2).s,
      Bytes().u32(3).u32(3).u32(2).raw(entry("a")).raw(entry("d/b")).s,
      Bytes().u32(3).u32(3).u32(3).raw(entry("a")).s,
      Bytes().u32(3).u32(3).u32(0).s,
      Bytes().u32(4).str32("a/b").u32(1).u32(2).raw(u64(100)).s,
      Bytes().u32(4).str32("a").u32(1).u32(2).raw(u64(100)).raw(u64(5)).raw(u64(9)).u8(1).s,
      Bytes().u32(5).u32(1).u32(2).raw(u64(1 << 20)).s,
      Bytes().u32(6).u32(1).u32(2).u16(5).raw("hello").s,
      Bytes().u32(6).u32(1).u32(2).u16(0).s,
      Bytes().u32(7).u32(1).u32(2).str32("gone").s,
      Bytes().u32(8).u32(1).u32(2).s,
      Bytes().u32(9).u32(4).s,
      Bytes().u32(10).u32(1).u32(2).u16(4).raw("\x78\x9c\x02\x00").s,
  };
  std::string noise(3000, '\0');
  // A fixed multiplicative pattern instead of a random source, so the seed is the same on each
  // run; i = 1 gives 0xBB.
  for (size_t i = 0; i < noise.size(); i++) noise[i] = char((i * 2654435761u) >> 13);
  // The plain list is sent whole, then in pieces of 1 and 3 bytes, which split fields across
  // reads. In the compressed seeds the harness derives each deflate piece from the data: after
  // 0x83 the byte 0x10 gives 1 + 16 * 240 = 3841 bytes, and the remaining 1160 form a second
  // piece.
  return {
      plain(0, every),
      plain(1, every),
      plain(3, every),
      plain(0, {Bytes().u32(6).u32(1).u32(2).u16(40000).raw(std::string(40000, 'x')).s}),
      std::string(1, char(0x80)) + std::string(5000, 'a'),
      std::string(1, char(0x83)) + "\x10" + std::string(5000, 'b'),
      std::string(1, char(0x80)) + noise,
  };
}
