#pragma once

// Key numbers on streams, big-endian. Readers resume on non-blocking
// streams: a number that is already non-zero counts as read, so 0 is never
// accepted as a value.

#include <mbedtls/bignum.h>

namespace rdr {
class ByteReader;
class InStream;
class OutStream;
}  // namespace rdr

namespace crypto {

// Exactly length bytes through reader; false until they have all arrived.
// scratch, when given, receives bytes that arrive in pieces (at least length
// bytes; the caller wipes it). Zero or unloadable: BigNumOverflow.
bool bigNumReadF(rdr::InStream& in, mbedtls_mpi& n, int length, rdr::ByteReader& reader,
                 unsigned char* scratch = nullptr);
// A u16 length (above maximum: BigNumOverflow), then as bigNumReadF.
// pendingLength keeps the length while the bytes are still arriving; it must
// stay with the reader between calls.
bool bigNumReadV(rdr::InStream& in, mbedtls_mpi& n, rdr::ByteReader& reader, int maximum,
                 int& pendingLength, unsigned char* scratch = nullptr);
// n in exactly length bytes, zeros on the left; too long: BigNumOverflow.
void bigNumWriteF(rdr::OutStream& out, const mbedtls_mpi& n, int length);
// u16 max(min(maximum, byte size of n), minimum), then n in that many bytes.
void bigNumWriteV(rdr::OutStream& out, const mbedtls_mpi& n, int maximum, int minimum);

}  // namespace crypto
