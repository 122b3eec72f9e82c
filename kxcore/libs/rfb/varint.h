#pragma once

#include <cstdint>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

// LEB128 integers of the RTP video payload. A writer pads with continuation
// groups up to minBytes (capped at the type's most bytes, raised to what the
// value needs). Readers raise plat::ProtocolError for an overlong or
// over-precise encoding.

namespace rfb {

void writeVarU16(rdr::OutStream& os, uint16_t v, int minBytes = 1);
void writeVarU32(rdr::OutStream& os, uint32_t v, int minBytes = 1);
void writeVarU64(rdr::OutStream& os, uint64_t v, int minBytes = 1);
void writeVarS16(rdr::OutStream& os, int16_t v, int minBytes = 1);
void writeVarS32(rdr::OutStream& os, int32_t v, int minBytes = 1);
void writeVarS64(rdr::OutStream& os, int64_t v, int minBytes = 1);

// The same signed forms into memory with room for the type's most bytes (3,
// 5 or 10); returns the end of what was written. For writers that gather a
// record header before one copy.
inline uint8_t* putVarSigned(uint8_t* out, int64_t v, int minBytes, int maxBytes) {
  if (minBytes > maxBytes) minBytes = maxBytes;
  for (int n = 1;; n++) {
    uint8_t b = v & 0x7f;
    v >>= 7;  // arithmetic: keeps the sign
    bool rest = !((v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40)));
    if (!rest && n >= minBytes) {
      *out++ = b;
      return out;
    }
    *out++ = uint8_t(b | 0x80);
  }
}
inline uint8_t* putVarS16(uint8_t* out, int16_t v, int minBytes = 1) {
  return putVarSigned(out, v, minBytes, 3);
}
inline uint8_t* putVarS32(uint8_t* out, int32_t v, int minBytes = 1) {
  return putVarSigned(out, v, minBytes, 5);
}

uint16_t readVarU16(rdr::InStream& is);
uint32_t readVarU32(rdr::InStream& is);
uint64_t readVarU64(rdr::InStream& is);
int16_t readVarS16(rdr::InStream& is);
int32_t readVarS32(rdr::InStream& is);
int64_t readVarS64(rdr::InStream& is);

}  // namespace rfb
