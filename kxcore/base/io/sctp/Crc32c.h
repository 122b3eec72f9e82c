#pragma once

#include <cstddef>
#include <cstdint>

namespace io {

// CRC32c (Castagnoli, reflected, initial and final value all ones) of a
// byte range, as the SCTP checksum uses it.
uint32_t crc32c(const void* data, size_t length);
// The running register, for a checksum over several pieces: start with
// 0xFFFFFFFF and complement the end result.
uint32_t crc32cUpdate(uint32_t state, const void* data, size_t length);
// The same by table, where the processor's CRC32 instruction is not used.
uint32_t crc32cUpdatePortable(uint32_t state, const void* data, size_t length);

}  // namespace io
