/*
 * Seals and opens datagrams with AES-GCM, keeping a separate key and nonce for the two directions.
 * For sending, the stored nonce is already the IV of the next datagram and is advanced after
 * sealing. For receiving, the base nonce stays fixed and the sequence number is added per
 * datagram, so opening one does not depend on having opened those before it.
 */
#include "crypto/AesGcmDgramSealer.h"

#include <algorithm>
#include <cstring>

#include "crypto/impl/Counter.h"
#include "plat/Exception.h"

namespace crypto {

AesGcmDgramSealer::AesGcmDgramSealer(int initialBufferSize) : DgramSealer(16, initialBufferSize) {
  memset(nonce_, 0, sizeof(nonce_));
  memset(partial_, 0, sizeof(partial_));
}

AesGcmDgramSealer::~AesGcmDgramSealer() {
  plat::secureZero(nonce_, sizeof(nonce_));
  plat::secureZero(partial_, sizeof(partial_));
}

void AesGcmDgramSealer::setKey(const plat::MBuf<unsigned char>& key, const unsigned char nonce[12],
                               DgramDirection direction) {
  PLAT_ASSERT((key.length() == 16) || (key.length() == 32));
  gcm_[direction].setKey(key.data(), key.length());
  // Advances the base nonce by the datagrams already sent: with sendSeq() at 5 the next IV is
  // nonce + 5, and sealPayload counts on from there.
  if (direction == DIR_OUT)
    addLe(nonce_[DIR_OUT], nonce, 12, sendSeq());
  else
    memcpy(nonce_[DIR_IN], nonce, 12);
  keySet[direction] = true;
}

void AesGcmDgramSealer::sealPayload(int nBuffers, const DgramBuffer* buffers, int headerLen,
                                    const unsigned char* header, unsigned char* dataOut,
                                    unsigned char* tagOut) {
  PLAT_ASSERT(keySet[DIR_OUT]);
  AesGcm& gcm = gcm_[DIR_OUT];
  gcm.start(AesGcm::kEncrypt, nonce_[DIR_OUT], 12, header, headerLen);
  // The library takes whole blocks until the last call, so the buffers are
  // encrypted as one stream with a partial block carried across them.
  partialFill_ = 0;
  for (int i = 0; i < nBuffers; i++) {
    const unsigned char* in = static_cast<const unsigned char*>(buffers[i].data);
    int left = buffers[i].length;
    // Completes the carried block first. Buffers of 10 and 30 bytes carry 10, then take 6 to
    // encrypt one block, encrypt 16 more directly and carry 8 for the final update.
    if (partialFill_ > 0 && left > 0) {
      const int take = std::min(16 - partialFill_, left);
      memcpy(partial_ + partialFill_, in, take);
      partialFill_ += take;
      in += take;
      left -= take;
      // If the block is still short, the buffer is used up, so the code below leaves partial_ as
      // it is.
      if (partialFill_ == 16) {
        gcm.update(partial_, dataOut, 16);
        dataOut += 16;
        partialFill_ = 0;
      }
    }
    const int whole = left & ~15;
    if (whole > 0) {
      gcm.update(in, dataOut, whole);
      in += whole;
      dataOut += whole;
      left -= whole;
    }
    if (left > 0) {
      memcpy(partial_, in, left);
      partialFill_ = left;
    }
  }
  if (partialFill_ > 0) gcm.update(partial_, dataOut, partialFill_);
  plat::secureZero(partial_, sizeof(partial_));
  partialFill_ = 0;
  gcm.finish(tagOut, 16);
  incrementLe(nonce_[DIR_OUT], 12);
}

bool AesGcmDgramSealer::openPayload(int length, const unsigned char* data, int headerLen,
                                    const unsigned char* header, unsigned char* out, int tagLen,
                                    const unsigned char* tag, uint64_t seq) {
  PLAT_ASSERT(keySet[DIR_IN]);
  unsigned char iv[12];
  addLe(iv, nonce_[DIR_IN], 12, seq);
  unsigned char expected[16];
  // Writes out before the tags are compared, so its contents count only if this method returns
  // true.
  gcm_[DIR_IN].cryptAndTag(AesGcm::kDecrypt, iv, sizeof(iv), header, headerLen, data, out,
                           size_t(length), expected, sizeof(expected));
  const bool ok = plat::memEqualConstTime(expected, tag, size_t(tagLen));
  plat::secureZero(expected, sizeof(expected));
  return ok;
}

}  // namespace crypto
