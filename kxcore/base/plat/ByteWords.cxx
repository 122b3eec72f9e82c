#include "plat/ByteWords.h"

#include <cstdint>

#include "plat/Exception.h"
#include "plat/impl/ByteWordTable.h"

namespace plat {

namespace {

int wordCount(int length) {
  return length > 0 ? (length * 3 + 3) / 4 : 0;
}

}  // namespace

const char* byteWord(const void* bytes, int length, int i) {
  PLAT_ASSERT_RAISE(i >= 0 && i < wordCount(length));
  const unsigned char* in = static_cast<const unsigned char*>(bytes);
  int group = i / 3;
  int first = group * 4;
  int groupLen = length - first < 4 ? length - first : 4;
  uint32_t v = 0;
  for (int b = groupLen - 1; b >= 0; b--)
    v = v << 8 | in[first + b];  // little-endian

  const uint32_t n = impl::kMainByteWords;
  const uint32_t topDivisor = n * n / 4;  // 660969
  uint32_t slot;
  switch (i % 3) {
    case 0:
      slot = v % n + 1;
      break;
    case 1:
      slot = (v / n) % n + 1;
      break;
    default:
      slot = (v / 4) / topDivisor + (groupLen == 3 ? impl::kThreeByteWordSlot : 1);
      break;
  }
  return impl::kByteWords[slot];
}

StringList bytesToWords(int length, const void* bytes) {
  StringList words;
  int count = wordCount(length);
  for (int i = 0; i < count; i++)
    words.add(byteWord(bytes, length, i));
  return words;
}

}  // namespace plat
