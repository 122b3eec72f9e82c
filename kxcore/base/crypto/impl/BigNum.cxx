/*
 * Reads and writes mbedtls numbers as big-endian bytes, either at a fixed length or behind a u16
 * length. The V functions settle the length and leave the bytes to the F functions. Zero marks a
 * number not yet read, so a caller can repeat a series of reads after a false return and the
 * finished ones are skipped.
 */
#include "crypto/impl/BigNum.h"

#include <algorithm>

#include "crypto/BigNumOverflow.h"
#include "plat/MBuf.h"
#include "rdr/ByteReader.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace crypto {

bool bigNumReadF(rdr::InStream& in, mbedtls_mpi& n, int length, rdr::ByteReader& reader,
                 unsigned char* scratch) {
  if (mbedtls_mpi_cmp_int(&n, 0) != 0) return true;
  reader.init(in, length, scratch);
  const void* bytes = reader.getData(false);
  if (!bytes) return false;
  int ret = mbedtls_mpi_read_binary(&n, static_cast<const unsigned char*>(bytes), size_t(length));
  in.setCheckpoint();
  reader.reset();
  if (ret != 0 || mbedtls_mpi_cmp_int(&n, 0) == 0) {
    // A failed load must not leave n non-zero, or the next call would take it as read.
    mbedtls_mpi_lset(&n, 0);
    throw BigNumOverflow("bigNumReadF invalid bytes");
  }
  return true;
}

bool bigNumReadV(rdr::InStream& in, mbedtls_mpi& n, rdr::ByteReader& reader, int maximum,
                 int& pendingLength, unsigned char* scratch) {
  if (mbedtls_mpi_cmp_int(&n, 0) != 0) return true;
  // While the reader is busy, the length has already been taken from the stream and stands in
  // pendingLength.
  if (!reader.busy()) {
    int length = in.readU16();
    if (length > maximum) throw BigNumOverflow("bigNumReadV overflow");
    if (length == 0) {
      in.setCheckpoint();
      throw BigNumOverflow("bigNumReadF invalid bytes");
    }
    pendingLength = length;
  }
  return bigNumReadF(in, n, pendingLength, reader, scratch);
}

void bigNumWriteF(rdr::OutStream& out, const mbedtls_mpi& n, int length) {
  if (length <= 0) {
    if (mbedtls_mpi_cmp_int(&n, 0) != 0) throw BigNumOverflow("bigNumWriteF overflow");
    return;
  }
  plat::MBuf<unsigned char> bytes(length);  // key numbers: wiped when freed
  if (mbedtls_mpi_write_binary(&n, bytes.data(), size_t(length)) != 0)
    throw BigNumOverflow("bigNumWriteF overflow");
  out.writeBytes(bytes.data(), length);
}

void bigNumWriteV(rdr::OutStream& out, const mbedtls_mpi& n, int maximum, int minimum) {
  // A 3-byte n with maximum 256 and minimum 8 goes out as length 8 with five leading zeros; an n
  // longer than both limits is caught by bigNumWriteF().
  int length = std::min(maximum, int(mbedtls_mpi_size(&n)));
  length = std::max(length, minimum);
  out.writeU16(uint16_t(length));
  bigNumWriteF(out, n, length);
}

}  // namespace crypto
