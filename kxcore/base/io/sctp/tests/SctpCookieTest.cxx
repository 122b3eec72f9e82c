// The state cookie: sealed, aged and tied to its tag.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "FakeClock.h"
#include "io/sctp/SctpCookie.h"
#include "rdr/FixedMemOutStream.h"

namespace {

// Runs on the fake clock, so a cookie's age changes only when a test moves the time.
class SctpCookie : public zeltest::FakeClock {
 protected:
  // Seals a cookie for the given tag at the current fake time and checks that the writer fills
  // exactly kSctpCookieLength bytes.
  std::vector<uint8_t> make(const io::SctpCookieKey& key, uint32_t tag) {
    // The peer's INIT: tag 0x11111111, a_rwnd 0x80000000, 1 and 1 streams,
    // initial TSN 0x22222222.
    const uint8_t init[20] = {1, 0, 0, 20, 0x11, 0x11, 0x11, 0x11, 0x80, 0,
                              0, 0, 0, 1,  0,    1,    0x22, 0x22, 0x22, 0x22};
    std::vector<uint8_t> cookie(io::kSctpCookieLength);
    rdr::FixedMemOutStream out(cookie.data(), int(cookie.size()));
    io::writeStateCookie(out, key, tag, init, 0x33333333);
    EXPECT_EQ(out.length(), uint64_t(io::kSctpCookieLength));
    return cookie;
  }
};

TEST_F(SctpCookie, ReadsBackWhatWasWritten) {
  const io::SctpCookieKey key = io::makeCookieKey();
  EXPECT_EQ(key.length(), 64);
  EXPECT_TRUE(key.isSecure());
  const auto cookie = make(key, 0xABCDEF01);
  // An expected tag of 0 matches a cookie sealed for any tag, and the real tag still comes back in
  // ownTag.
  for (uint32_t expected : {0u, 0xABCDEF01u}) {
    SCOPED_TRACE(expected);
    io::SctpCookieFields f{};
    ASSERT_TRUE(io::readStateCookie(cookie.data(), int(cookie.size()), key, expected, &f));
    EXPECT_EQ(f.ownTag, 0xABCDEF01u);
    EXPECT_EQ(f.peerTag, 0x11111111u);
    EXPECT_EQ(f.peerRwnd, 0x80000000u);
    EXPECT_EQ(f.ownInitialTsn, 0x33333333u);
    EXPECT_EQ(f.peerInitialTsn, 0x22222222u);
    EXPECT_EQ(f.creationTime, uint64_t(mono()));
  }
}

TEST_F(SctpCookie, AcceptedFor600SecondsExactly) {
  advanceMs(700 * 1000);  // the clock well past the lifetime
  const io::SctpCookieKey key = io::makeCookieKey();
  const auto cookie = make(key, 5);
  io::SctpCookieFields f{};
  // The limit is inclusive: an age of exactly kSctpCookieLifetime is still accepted, and one clock
  // unit more is refused.
  mono_ += io::kSctpCookieLifetime;
  EXPECT_TRUE(io::readStateCookie(cookie.data(), 76, key, 5, &f));
  mono_ += 1;  // 100 ns more
  EXPECT_FALSE(io::readStateCookie(cookie.data(), 76, key, 5, &f));
  // The clock stood at creation + lifetime + 1, so this leaves it 999 units before the creation
  // time.
  mono_ -= io::kSctpCookieLifetime + 1000;  // from the future passes
  EXPECT_TRUE(io::readStateCookie(cookie.data(), 76, key, 5, &f));
}

TEST_F(SctpCookie, ForgedAndForeignCookiesAreRefused) {
  const io::SctpCookieKey key = io::makeCookieKey();
  const auto good = make(key, 5);
  struct Case {
    const char* name;
    int flip;       // byte changed, -1 none
    int length;     // length given
    // The "own tag" case expects 0, which skips the tag comparison, so the refusal has to come
    // from the altered byte itself.
    uint32_t tag;   // expected tag
    bool otherKey;  // read under another key
    bool emptyKey;
  } cases[] = {
      {"marker", 0, 76, 5, false, false},
      {"own tag", 12, 76, 0, false, false},
      {"peer tag", 16, 76, 5, false, false},
      {"initial TSN", 33, 76, 5, false, false},
      {"creation time", 43, 76, 5, false, false},
      {"seal", 70, 76, 5, false, false},
      {"wrong expected tag", -1, 76, 6, false, false},
      {"short", -1, 75, 5, false, false},
      {"another key", -1, 76, 5, true, false},
      {"empty key", -1, 76, 5, false, true},
  };
  const io::SctpCookieKey other = io::makeCookieKey();
  // Default-constructed, so it holds no key material; reading under it must fail even for an
  // intact cookie.
  const io::SctpCookieKey none;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps one case's flipped byte out of the next.
    std::vector<uint8_t> cookie = good;
    if (c.flip >= 0) cookie[size_t(c.flip)] ^= 1;
    const io::SctpCookieKey& k = c.emptyKey ? none : c.otherKey ? other : key;
    io::SctpCookieFields f{};
    // The "short" case passes 75 while the buffer still holds all 76 bytes, so only the stated
    // length can cause the refusal.
    EXPECT_FALSE(io::readStateCookie(cookie.data(), c.length, k, c.tag, &f));
  }
}

}  // namespace
