/*
 * Builds the masked byte string that a signature covers, and turns DER-encoded ECDSA signatures
 * into r and s of equal width. The DER helpers share one position, which they check against the
 * buffer's length and move forward. Malformed input ends in an exception, and the caller's
 * signature is replaced only after all of it has been parsed.
 */
#include "pubKey/SignedData.h"

#include <cstring>

#include "crypto/KeyDerivation.h"
#include "plat/Exception.h"

namespace pubKey {

namespace {

const char kPrefix[] = "RfbPubkeyAuth";
// 13 bytes, without the terminator.
constexpr int kPrefixLength = sizeof(kPrefix) - 1;

[[noreturn]] void badAsn1() { throw plat::Exception("Bad ASN.1"); }

// An INTEGER's content at *pos; a single leading zero (the sign byte) is
// dropped.
void readInteger(const unsigned char* data, int length, int* pos, const unsigned char** content,
                 int* contentLength) {
  if (*pos >= length || data[*pos] != 0x02) badAsn1();
  (*pos)++;
  int n = readDerLength(data, length, pos);
  // DER has no empty INTEGER.
  if (n == 0 || n > length - *pos) badAsn1();
  *content = data + *pos;
  *contentLength = n;
  *pos += n;
  // DER puts a zero before a value whose top bit is set, so a 32-byte r can arrive as 33 bytes.
  // The value 0 itself (02 01 00) leaves here with length 0.
  if (*contentLength > 0 && (*content)[0] == 0) {
    (*content)++;
    (*contentLength)--;
  }
}

}  // namespace

plat::MBuf<unsigned char> makeSignedData(const plat::MBuf<unsigned char>& binding,
                                         const char* userName) {
  // A null name gives the same result as an empty one.
  const int nameLength = userName ? int(strlen(userName)) : 0;
  const int length = kPrefixLength + binding.length() + nameLength;
  plat::MBuf<unsigned char> data(length);  // secure
  memcpy(data.data(), kPrefix, kPrefixLength);
  if (!binding.empty()) memcpy(data.data() + kPrefixLength, binding.data(), binding.length());
  if (nameLength) memcpy(data.data() + kPrefixLength + binding.length(), userName, nameLength);
  // The mask is exactly as long as the data, so the XOR below covers each byte once.
  plat::MBuf<unsigned char> mask = crypto::hkdf(256, length, kPrefix, kPrefixLength,
                                                binding.data(), size_t(binding.length()),
                                                nullptr, 0);
  for (int i = 0; i < length; i++)
    data.data()[i] ^= mask.data()[i];
  return data;
}

int readDerLength(const unsigned char* data, int length, int* pos) {
  if (*pos >= length) badAsn1();
  const unsigned char first = data[(*pos)++];
  if (first < 0x80) return first;
  int bytes;
  if (first == 0x81)
    bytes = 1;
  else if (first == 0x82)
    bytes = 2;
  else
    throw plat::Exception("unexpected ASN.1 data");
  if (bytes > length - *pos) badAsn1();
  // The bytes are big-endian: 82 01 00 gives 256. Two bytes at most keep the value within 65535.
  // Whether that many bytes follow is left to the caller to check.
  int value = 0;
  for (int i = 0; i < bytes; i++)
    value = (value << 8) | data[(*pos)++];
  return value;
}

void ecdsaSignatureFromDer(plat::MBuf<unsigned char>& signature) {
  const unsigned char* data = signature.data();
  const int length = signature.length();
  int pos = 0;
  if (length < 1 || data[0] != 0x30) badAsn1();
  pos = 1;
  const int seqLength = readDerLength(data, length, &pos);
  // The SEQUENCE must end exactly where the buffer does, so trailing bytes are refused.
  if (seqLength != length - pos) badAsn1();
  const unsigned char* r;
  const unsigned char* s;
  int rLength, sLength;
  readInteger(data, length, &pos, &r, &rLength);
  readInteger(data, length, &pos, &s, &sLength);
  if (pos != length) badAsn1();
  const int width = rLength > sLength ? rLength : sLength;
  // r = s = 0 is no signature, and would leave nothing to copy into.
  if (width == 0) badAsn1();
  plat::MBuf<unsigned char> out(2 * width);
  out.setSecure(signature.isSecure());
  // With r of 31 bytes and s of 32, width is 32: r goes to offset 1 and s to offset 32 of a
  // 64-byte result.
  memcpy(out.data() + (width - rLength), r, rLength);
  memcpy(out.data() + width + (width - sLength), s, sLength);
  // r and s point into the old buffer, so it may be replaced only after both copies.
  signature = std::move(out);
}

}  // namespace pubKey
