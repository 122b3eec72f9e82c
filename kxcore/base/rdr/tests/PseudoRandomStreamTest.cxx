#include "rdr/PseudoRandomStream.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>

#include "rdr/Pcg32.h"

namespace {

// The published reference outputs of pcg32 seeded with state 42, sequence
// 54 (increment 54 * 2 + 1).
TEST(Pcg32, MatchesReferenceSequence) {
  const uint32_t kExpected[] = {0xa15c02b7, 0x7b47f409, 0xba1d3330,
                                0x83d2f293, 0xbfa4784b, 0xcbed606e};
  rdr::Pcg32 g;
  g.seed(42, 54 * 2 + 1);
  for (uint32_t v : kExpected)
    EXPECT_EQ(g.next(), v);
}

uint32_t hostToBig(uint32_t v) {
  return std::endian::native == std::endian::little ? __builtin_bswap32(v) : v;
}

// Each generator output is stored in host order and read big-endian.
TEST(PseudoRandomStream, ReadsGeneratorOutputsInHostOrder) {
  rdr::PseudoRandomStream in(12345);
  rdr::Pcg32 first = in.generator(0), second = in.generator(1);
  EXPECT_NE(first.increment, second.increment);
  for (int round = 0; round < 3; round++) {
    EXPECT_EQ(in.readU32(), hostToBig(first.next()));
    EXPECT_EQ(in.readU32(), hostToBig(second.next()));
  }
  EXPECT_EQ(in.pos(), 24);
}

// Fixed sequences: PCG's standard seeding with sequences 0 and 1 (the
// values from an independent implementation), alike in every instance.
TEST(PseudoRandomStream, FixedSequencesGiveTheSameBytesEverywhere) {
  const uint32_t kFirst[] = {0x21b756ee, 0xc15ef750, 0x9548a9bd};
  const uint32_t kSecond[] = {0x4df1ccf9, 0xe5838752, 0x58ed9e10};
  rdr::PseudoRandomStream a(42, rdr::PseudoRandomStream::FixedSequences());
  auto b = std::make_unique<rdr::PseudoRandomStream>(42, rdr::PseudoRandomStream::FixedSequences());
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(a.readU32(), hostToBig(kFirst[i]));
    EXPECT_EQ(a.readU32(), hostToBig(kSecond[i]));
    EXPECT_EQ(b->readU32(), hostToBig(kFirst[i]));
    EXPECT_EQ(b->readU32(), hostToBig(kSecond[i]));
  }
}

// A read longer than one block still yields every byte it asks for.
TEST(PseudoRandomStream, LongReadsTakeSuccessiveBlocks) {
  rdr::PseudoRandomStream in(7);
  rdr::Pcg32 first = in.generator(0), second = in.generator(1);
  unsigned char buf[20];
  const void* p = in.readBytes(buf, 20);
  uint32_t expected[6];
  for (int i = 0; i < 3; i++) {
    expected[2 * i] = first.next();
    expected[2 * i + 1] = second.next();
  }
  EXPECT_EQ(memcmp(p, expected, 20), 0);
  EXPECT_EQ(in.pos(), 20);
}

TEST(PseudoRandomStream, ReadRandomBelowStaysBelow) {
  rdr::PseudoRandomStream in(99);
  for (unsigned n : {1u, 2u, 3u, 10u, 1000u, 0x80000001u}) {
    SCOPED_TRACE(n);
    for (int i = 0; i < 50; i++)
      EXPECT_LT(rdr::readRandomBelow(in, n), n);
  }
}

TEST(PseudoRandomStream, IsNotRewindable) {
  rdr::PseudoRandomStream in(1);
  in.readU8();
  EXPECT_THROW(in.rewind(), plat::Exception);
}

}  // namespace
