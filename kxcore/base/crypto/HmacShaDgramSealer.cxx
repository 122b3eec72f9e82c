/*
 * Authenticates datagrams with a truncated HMAC and copies their payload unchanged. Each direction
 * has its own Hmac, counter and key flag, and must be keyed before use. Sending steps its counter
 * with each datagram, while receiving derives the value from the sequence number it is given.
 */
#include "crypto/HmacShaDgramSealer.h"

#include <cstring>

#include "crypto/impl/Counter.h"
#include "plat/Exception.h"

namespace crypto {

namespace {
int tagLenFor(int digestBits) {
  // SHA-256 gives 16 bytes, SHA-384 24 and SHA-512 32; SHA-1 gets 16, where the division would
  // give 10.
  return digestBits >= 256 ? digestBits / 16 : 16;
}
}  // namespace

HmacShaDgramSealer::HmacShaDgramSealer(int digestBits, int initialBufferSize)
    : DgramSealer(tagLenFor(digestBits), initialBufferSize),
      hmac_{Hmac(digestBits), Hmac(digestBits)} {
  memset(counter_, 0, sizeof(counter_));
}

HmacShaDgramSealer::~HmacShaDgramSealer() {
  plat::secureZero(counter_, sizeof(counter_));
}

void HmacShaDgramSealer::setKey(const plat::MBuf<unsigned char>& key,
                                const unsigned char counter[16], DgramDirection direction) {
  const int correctKeyLen = hmac_[direction].blockLen();
  PLAT_ASSERT(key.length() == correctKeyLen);
  hmac_[direction].setKey(key.data(), key.length());
  // Sending uses the stored counter as it stands, so the datagrams already sent are added here;
  // the receiving side keeps the base value.
  if (direction == DIR_OUT)
    addLe(counter_[DIR_OUT], counter, 16, sendSeq());
  else
    memcpy(counter_[DIR_IN], counter, 16);
  keySet[direction] = true;
}

void HmacShaDgramSealer::sealPayload(int nBuffers, const DgramBuffer* buffers, int headerLen,
                                     const unsigned char* header, unsigned char* dataOut,
                                     unsigned char* tagOut) {
  PLAT_ASSERT(keySet[DIR_OUT]);
  Hmac& hmac = hmac_[DIR_OUT];
  hmac.reset();
  hmac.update(counter_[DIR_OUT], 16);
  // Stepped after the old value was hashed, so the next datagram gets a new counter even if its
  // content is the same.
  incrementLe(counter_[DIR_OUT], 16);
  hmac.update(header, headerLen);
  for (int i = 0; i < nBuffers; i++) {
    if (buffers[i].length <= 0) continue;
    memcpy(dataOut, buffers[i].data, buffers[i].length);
    // The buffers are hashed back to back as one payload; their boundaries do not affect the tag.
    hmac.update(dataOut, buffers[i].length);
    dataOut += buffers[i].length;
  }
  unsigned char mac[64];
  hmac.finish(mac, sizeof(mac));
  memcpy(tagOut, mac, tagLen());
  plat::secureZero(mac, sizeof(mac));
}

bool HmacShaDgramSealer::openPayload(int length, const unsigned char* data, int headerLen,
                                     const unsigned char* header, unsigned char* out, int tagLen,
                                     const unsigned char* tag, uint64_t seq) {
  PLAT_ASSERT(keySet[DIR_IN]);
  Hmac& hmac = hmac_[DIR_IN];
  unsigned char counter[16];
  // The stored base is not changed, so datagrams can be checked when some before them were lost or
  // came out of order.
  addLe(counter, counter_[DIR_IN], 16, seq);
  hmac.reset();
  hmac.update(counter, 16);
  hmac.update(header, headerLen);
  hmac.update(data, length);
  unsigned char mac[64];
  hmac.finish(mac, sizeof(mac));
  const bool ok = plat::memEqualConstTime(mac, tag, tagLen);
  plat::secureZero(mac, sizeof(mac));
  plat::secureZero(counter, sizeof(counter));
  // The payload reaches out after the tag has matched; on a mismatch out is left untouched.
  if (ok && length > 0) memcpy(out, data, length);
  return ok;
}

}  // namespace crypto
