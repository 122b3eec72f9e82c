#pragma once

#include "plat/StrMap.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace plat {

// Wire form of a text map: 32-bit big-endian count (at most 1024), then each
// key and value as a 32-bit length and the bytes. A larger map raises
// AssertionFail "sm.size() < 1025".
void writeStringMap(rdr::OutStream& os, const StrMap& map);
// Refuses a count above 1024 before reading any entry; each text is read with
// InStream::readString32(maxLen, repairUtf8).
StrMap readStringMap(rdr::InStream& is, int maxLen, bool repairUtf8);

}  // namespace plat
