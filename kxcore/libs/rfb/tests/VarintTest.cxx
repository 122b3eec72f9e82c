#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "plat/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rfb/varint.h"

namespace {

using Bytes = std::vector<uint8_t>;

template <typename F>
Bytes written(F f) {
  rdr::MemOutStream os;
  f(os);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(os.data());
  return Bytes(p, p + os.length());
}

TEST(Varint, WritesKnownForms) {
  struct Case {
    const char* what;
    Bytes got;
    Bytes want;
  } cases[] = {
      {"s32 -1", written([](auto& os) { rfb::writeVarS32(os, -1); }), {0x7f}},
      {"u32 300", written([](auto& os) { rfb::writeVarU32(os, 300); }), {0xac, 0x02}},
      {"u16 5 min 2", written([](auto& os) { rfb::writeVarU16(os, 5, 2); }), {0x85, 0x00}},
      {"u16 min capped at 3",
       written([](auto& os) { rfb::writeVarU16(os, 0, 9); }),
       {0x80, 0x80, 0x00}},
      {"s16 64 needs 2", written([](auto& os) { rfb::writeVarS16(os, 64); }), {0xc0, 0x00}},
      {"s16 -65", written([](auto& os) { rfb::writeVarS16(os, -65); }), {0xbf, 0x7f}},
      {"s32 -1 min 3", written([](auto& os) { rfb::writeVarS32(os, -1, 3); }), {0xff, 0xff, 0x7f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

// The memory writers: the same forms, the padding capped at each type's
// most bytes.
TEST(Varint, PutsKnownFormsIntoMemory) {
  struct Case {
    const char* what;
    int bits;
    int32_t v;
    int minBytes;
    Bytes want;
  } cases[] = {
      {"s16 -65", 16, -65, 1, {0xbf, 0x7f}},
      {"s16 0 min capped at 3", 16, 0, 9, {0x80, 0x80, 0x00}},
      {"s16 -32768", 16, -32768, 1, {0x80, 0x80, 0x7e}},
      {"s32 -1 min 3", 32, -1, 3, {0xff, 0xff, 0x7f}},
      {"s32 0 min capped at 5", 32, 0, 9, {0x80, 0x80, 0x80, 0x80, 0x00}},
      {"s32 min", 32, INT32_MIN, 1, {0x80, 0x80, 0x80, 0x80, 0x78}},
      {"s32 1920", 32, 1920, 1, {0x80, 0x0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t buf[10];
    uint8_t* end = c.bits == 16 ? rfb::putVarS16(buf, int16_t(c.v), c.minBytes)
                                : rfb::putVarS32(buf, c.v, c.minBytes);
    EXPECT_EQ(Bytes(buf, end), c.want);
  }
}

TEST(Varint, RoundTripsExtremesWithPadding) {
  const int64_t values[] = {0,     1,      -1,        63,        -64,       64,       -65,
                            32767, -32768, INT32_MAX, INT32_MIN, INT64_MAX, INT64_MIN};
  for (int64_t v : values) {
    for (int minBytes : {1, 2, 10}) {
      SCOPED_TRACE(testing::Message() << v << " min " << minBytes);
      rdr::MemOutStream os;
      rfb::writeVarS64(os, v, minBytes);
      rfb::writeVarU64(os, uint64_t(v), minBytes);
      if (v >= INT32_MIN && v <= INT32_MAX) {
        rfb::writeVarS32(os, int32_t(v), minBytes);
        rfb::writeVarU32(os, uint32_t(v), minBytes);
      }
      if (v >= -32768 && v <= 32767) {
        rfb::writeVarS16(os, int16_t(v), minBytes);
        rfb::writeVarU16(os, uint16_t(v), minBytes);
      }
      rdr::MemInStream is(os.data(), os.length());
      EXPECT_EQ(rfb::readVarS64(is), v);
      EXPECT_EQ(rfb::readVarU64(is), uint64_t(v));
      if (v >= INT32_MIN && v <= INT32_MAX) {
        EXPECT_EQ(rfb::readVarS32(is), int32_t(v));
        EXPECT_EQ(rfb::readVarU32(is), uint32_t(v));
      }
      if (v >= -32768 && v <= 32767) {
        EXPECT_EQ(rfb::readVarS16(is), int16_t(v));
        EXPECT_EQ(rfb::readVarU16(is), uint16_t(v));
      }
      EXPECT_EQ(is.nUnread(), 0);
    }
  }
}

enum Kind { U16, U32, U64, S16, S32, S64 };

void readOne(Kind k, rdr::InStream& is) {
  switch (k) {
    case U16:
      rfb::readVarU16(is);
      break;
    case U32:
      rfb::readVarU32(is);
      break;
    case U64:
      rfb::readVarU64(is);
      break;
    case S16:
      rfb::readVarS16(is);
      break;
    case S32:
      rfb::readVarS32(is);
      break;
    case S64:
      rfb::readVarS64(is);
      break;
  }
}

TEST(Varint, ReadersCheckLengthAndPrecision) {
  struct Case {
    const char* what;
    Kind kind;
    Bytes in;
    const char* error;  // null: accepted
  } cases[] = {
      {"u16 max", U16, {0xff, 0xff, 0x03}, nullptr},
      {"u16 excess", U16, {0xff, 0xff, 0x04}, "Protocol error: excess varint precision"},
      {"u16 too long", U16, {0xff, 0xff, 0x83, 0x00}, "Protocol error: too many varint bytes"},
      {"u32 excess",
       U32,
       {0x80, 0x80, 0x80, 0x80, 0x10},
       "Protocol error: excess varint precision"},
      {"u64 excess",
       U64,
       {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02},
       "Protocol error: excess varint precision"},
      {"s16 min", S16, {0x80, 0x80, 0x7e}, nullptr},
      {"s16 excess", S16, {0x80, 0x80, 0x02}, "Protocol error: excess varint precision"},
      {"s32 too long",
       S32,
       {0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
       "Protocol error: too many varint bytes"},
      {"s64 excess",
       S64,
       {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7d},
       "Protocol error: excess varint precision"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rdr::MemInStream is(c.in.data(), int(c.in.size()));
    if (!c.error) {
      EXPECT_NO_THROW(readOne(c.kind, is));
      continue;
    }
    try {
      readOne(c.kind, is);
      ADD_FAILURE() << "accepted";
    } catch (const plat::ProtocolError& e) {
      EXPECT_STREQ(e.message(), c.error);
    }
  }
}

}  // namespace
