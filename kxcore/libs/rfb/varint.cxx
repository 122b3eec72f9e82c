#include "rfb/varint.h"

#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace rfb {

namespace {

void writeUnsigned(rdr::OutStream& os, uint64_t v, int minBytes, int maxBytes) {
  if (minBytes > maxBytes) minBytes = maxBytes;
  for (int n = 1;; n++) {
    uint8_t b = v & 0x7f;
    v >>= 7;
    if (v == 0 && n >= minBytes) {
      os.writeU8(b);
      return;
    }
    os.writeU8(b | 0x80);
  }
}

void writeSigned(rdr::OutStream& os, int64_t v, int minBytes, int maxBytes) {
  uint8_t bytes[10];
  os.writeBytes(bytes, int(putVarSigned(bytes, v, minBytes, maxBytes) - bytes));
}

// The raw groups; bits is the value's width.
uint64_t readGroups(rdr::InStream& is, int bits, bool isSigned) {
  int maxBytes = (bits + 6) / 7;
  uint64_t v = 0;
  for (int n = 0; n < maxBytes; n++) {
    uint8_t b = is.readU8();
    int shift = 7 * n;
    if (n == maxBytes - 1) {
      if (b & 0x80) throw plat::ProtocolError("too many varint bytes");
      int used = bits - shift;  // value bits held by this byte
      uint8_t extra = uint8_t(0x7f & ~((1u << used) - 1));
      if (isSigned) {
        // Bits beyond the width must repeat the sign bit.
        bool neg = b & (1u << (used - 1));
        if ((b & extra) != (neg ? extra : 0)) throw plat::ProtocolError("excess varint precision");
      } else if (b & extra) {
        throw plat::ProtocolError("excess varint precision");
      }
    }
    v |= uint64_t(b & 0x7f) << shift;
    if (!(b & 0x80)) {
      int end = shift + 7;
      if (isSigned && end < 64 && (b & 0x40)) v |= ~uint64_t(0) << end;
      return v;
    }
  }
  return v;  // not reached: the last byte always returns or throws
}

}  // namespace

void writeVarU16(rdr::OutStream& os, uint16_t v, int minBytes) {
  writeUnsigned(os, v, minBytes, 3);
}
void writeVarU32(rdr::OutStream& os, uint32_t v, int minBytes) {
  writeUnsigned(os, v, minBytes, 5);
}
void writeVarU64(rdr::OutStream& os, uint64_t v, int minBytes) {
  writeUnsigned(os, v, minBytes, 10);
}
void writeVarS16(rdr::OutStream& os, int16_t v, int minBytes) {
  writeSigned(os, v, minBytes, 3);
}
void writeVarS32(rdr::OutStream& os, int32_t v, int minBytes) {
  writeSigned(os, v, minBytes, 5);
}
void writeVarS64(rdr::OutStream& os, int64_t v, int minBytes) {
  writeSigned(os, v, minBytes, 10);
}

uint16_t readVarU16(rdr::InStream& is) {
  return uint16_t(readGroups(is, 16, false));
}
uint32_t readVarU32(rdr::InStream& is) {
  return uint32_t(readGroups(is, 32, false));
}
uint64_t readVarU64(rdr::InStream& is) {
  return readGroups(is, 64, false);
}
int16_t readVarS16(rdr::InStream& is) {
  return int16_t(readGroups(is, 16, true));
}
int32_t readVarS32(rdr::InStream& is) {
  return int32_t(readGroups(is, 32, true));
}
int64_t readVarS64(rdr::InStream& is) {
  return int64_t(readGroups(is, 64, true));
}

}  // namespace rfb
