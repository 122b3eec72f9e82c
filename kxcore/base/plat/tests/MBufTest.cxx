#include "plat/MBuf.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// An element that records, when destroyed, the byte it held: it shows
// whether the buffer was zeroed before its array was freed.
std::vector<int> seenAtDestruction;
struct Probe {
  unsigned char value = 0x5A;
  ~Probe() { seenAtDestruction.push_back(value); }
};

TEST(MBuf, ReplaceBufZeroesOldBytesOnlyWhenSecure) {
  struct Case {
    const char* name;
    bool secure;
    int expectedSeen;
  };
  const Case cases[] = {{"secure", true, 0}, {"plain", false, 0x5A}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plat::MBuf<Probe> buf;
    buf.setSecure(c.secure);
    buf.replaceBuf(3, new Probe[3]);
    seenAtDestruction.clear();
    buf.replaceBuf(1, new Probe[1]);
    EXPECT_EQ(seenAtDestruction, std::vector<int>(3, c.expectedSeen));
    EXPECT_EQ(buf.isSecure(), c.secure);
    seenAtDestruction.clear();
  }
}

TEST(MBuf, SizedConstructorIsZeroedAndSecure) {
  plat::MBuf<unsigned char> buf(16);
  EXPECT_TRUE(buf.isSecure());
  ASSERT_EQ(buf.length(), 16);
  for (int i = 0; i < 16; i++)
    EXPECT_EQ(buf.data()[i], 0);
}

TEST(MBuf, NegativeLengthIsStoredAsZero) {
  plat::MBuf<unsigned char> buf;
  buf.replaceBuf(-5, nullptr);
  EXPECT_EQ(buf.length(), 0);
  plat::MBuf<unsigned char> neg(-3);
  EXPECT_EQ(neg.length(), 0);
  EXPECT_EQ(neg.data(), nullptr);
}

TEST(MBuf, CopiesOwnTheirBytes) {
  const unsigned char bytes[] = {1, 2, 3};
  plat::MBuf<unsigned char> a(bytes, 3, true);
  plat::MBuf<unsigned char> b(a);
  EXPECT_NE(a.data(), b.data());
  EXPECT_TRUE(b.isSecure());
  b.data()[0] = 9;
  EXPECT_EQ(a.data()[0], 1);
  plat::MBuf<unsigned char> c;
  c = std::move(b);
  EXPECT_EQ(c.length(), 3);
  EXPECT_EQ(c.data()[0], 9);
  EXPECT_EQ(b.length(), 0);
}

}  // namespace
