#pragma once

#include <cstdint>

#include "plat/MBuf.h"

namespace crypto {

// One piece of an outgoing datagram; the payload is their concatenation.
struct DgramBuffer {
  int length;
  const void* data;
};

enum DgramDirection { DIR_OUT = 0, DIR_IN = 1 };

// The protection of authenticated datagrams, apart from any endpoint: the
// wire form is the low 32 bits of the sender's 64-bit sequence number
// (big-endian), the body (payload or its ciphertext) and a tag. Incoming
// datagrams that are malformed, replayed, too old or not authentic are
// dropped silently; a 256-bit window tracks what was accepted. The variants
// supply sealPayload() and openPayload().
class DgramSealer {
 public:
  virtual ~DgramSealer();
  DgramSealer(const DgramSealer&) = delete;
  DgramSealer& operator=(const DgramSealer&) = delete;

  int tagLen() const { return tagLen_; }
  // Bytes each datagram adds to its payload.
  int overhead() const { return tagLen_ + 4; }

  // The datagram for the payload, valid until the next seal(); *length
  // receives its size. Numbers it with the next sequence number.
  const unsigned char* seal(int nBuffers, const DgramBuffer* buffers, int* length);
  // The authentic payload of a received datagram (valid until the next
  // open()), or null when the datagram is dropped. An empty payload gives
  // the receive buffer with *payloadLength 0.
  const unsigned char* open(int length, const unsigned char* datagram, int* payloadLength);

  // True below the window, false at or beyond its end, else the window bit.
  bool isReplay(uint64_t seq) const;

  uint64_t sendSeq() const { return sendSeq_; }
  uint64_t lastSeq() const { return lastSeq_; }
  uint64_t windowBase() const { return windowBase_; }

 protected:
  // initialBufferSize: the endpoint's largest datagram, clamped to 0..1500.
  DgramSealer(int tagLen, int initialBufferSize);

  // Copies the payload to dataOut (encrypting it where the variant does)
  // and writes the tag to tagOut.
  virtual void sealPayload(int nBuffers, const DgramBuffer* buffers, int headerLen,
                           const unsigned char* header, unsigned char* dataOut,
                           unsigned char* tagOut) = 0;
  // Checks the tag of datagram seq; on success the payload is in out.
  virtual bool openPayload(int length, const unsigned char* data, int headerLen,
                           const unsigned char* header, unsigned char* out, int tagLen,
                           const unsigned char* tag, uint64_t seq) = 0;

 private:
  void accept(uint64_t seq);
  static void grow(plat::MBuf<unsigned char>& buffer, int size);

  int tagLen_;
  uint64_t lastSeq_ = 0;                     // last accepted sequence number
  uint64_t sendSeq_ = 0;                     // number of the next datagram sent
  uint64_t windowBase_ = 0;                  // a multiple of 32
  uint32_t window_[8] = {};                  // bit i: windowBase + i was accepted
  plat::MBuf<unsigned char> receiveBuffer_;  // secure
  plat::MBuf<unsigned char> sendBuffer_;     // secure
};

}  // namespace crypto
