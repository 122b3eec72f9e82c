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

uint16_t readVarU16(rdr::InStream& is);
uint32_t readVarU32(rdr::InStream& is);
uint64_t readVarU64(rdr::InStream& is);
int16_t readVarS16(rdr::InStream& is);
int32_t readVarS32(rdr::InStream& is);
int64_t readVarS64(rdr::InStream& is);

}  // namespace rfb
