/*
 * Frames, numbers and checks datagrams, leaving the cryptography to the sealPayload() and
 * openPayload() of a subclass. seal() writes header, body and tag into one reused buffer. open()
 * rebuilds the 64-bit number from the 32 bits on the wire, asks isReplay(), has the tag checked,
 * and only then lets accept() mark the number, so a forged datagram cannot move the window.
 */
#include "crypto/DgramSealer.h"

#include <algorithm>
#include <cstring>

#include "plat/Exception.h"

namespace crypto {

namespace {
constexpr int kWindowBits = 256;
constexpr int kMaxDatagram = 65535;
}  // namespace

DgramSealer::DgramSealer(int tagLen, int initialBufferSize)
    : tagLen_(tagLen),
      receiveBuffer_(std::clamp(initialBufferSize, 0, 1500)),
      sendBuffer_(std::clamp(initialBufferSize, 0, 1500)) {}

DgramSealer::~DgramSealer() = default;

void DgramSealer::grow(plat::MBuf<unsigned char>& buffer, int size) {
  if (buffer.length() < size) buffer = plat::MBuf<unsigned char>(size);  // old bytes wiped
}

const unsigned char* DgramSealer::seal(int nBuffers, const DgramBuffer* buffers, int* length) {
  int total = 4;
  for (int i = 0; i < nBuffers; i++)
    total += buffers[i].length;
  grow(sendBuffer_, total + tagLen_);
  unsigned char* p = sendBuffer_.data();
  const uint32_t wire = uint32_t(sendSeq_);
  p[0] = static_cast<unsigned char>(wire >> 24);
  p[1] = static_cast<unsigned char>(wire >> 16);
  p[2] = static_cast<unsigned char>(wire >> 8);
  p[3] = static_cast<unsigned char>(wire);
  // sendSeq_ still holds this datagram's number here, so a variant can take all 64 bits from
  // sendSeq(); the header carries only the low 32.
  sealPayload(nBuffers, buffers, 4, p, p + 4, p + total);
  sendSeq_++;
  *length = total + tagLen_;
  return p;
}

bool DgramSealer::isReplay(uint64_t seq) const {
  // Numbers below the window have no bit left to consult, so they count as already seen.
  if (seq < windowBase_) return true;
  if (seq - windowBase_ >= kWindowBits) return false;
  const uint64_t bit = seq - windowBase_;
  return (window_[bit / 32] >> (bit % 32)) & 1;
}

const unsigned char* DgramSealer::open(int length, const unsigned char* datagram,
                                       int* payloadLength) {
  if (length < tagLen_ + 4 || length > kMaxDatagram) return nullptr;
  const uint32_t wire = (uint32_t(datagram[0]) << 24) | (uint32_t(datagram[1]) << 16) |
                        (uint32_t(datagram[2]) << 8) | uint32_t(datagram[3]);
  // The sender's number nearest to the last accepted one.
  const int32_t diff = int32_t(wire - uint32_t(lastSeq_));
  // The number would fall below zero: with lastSeq_ 5 and wire 0xFFFFFFFF, diff is -6. Going
  // forward across a wrap is fine: lastSeq_ 0xFFFFFFFF and wire 1 give diff 2 and number
  // 0x100000001.
  if (diff < 0 && uint64_t(-int64_t(diff)) > lastSeq_) return nullptr;
  if (diff > 0 && uint64_t(diff) > UINT64_MAX - lastSeq_) return nullptr;
  const uint64_t seq = lastSeq_ + uint64_t(int64_t(diff));
  if (isReplay(seq)) return nullptr;

  const int n = length - 4 - tagLen_;
  grow(receiveBuffer_, n);
  if (!openPayload(n, datagram + 4, 4, datagram, receiveBuffer_.data(), tagLen_, datagram + 4 + n,
                   seq)) {
    // openPayload() may have written output before the tag failed; none of it may stay behind.
    plat::secureZero(receiveBuffer_.data(), size_t(n));
    return nullptr;
  }
  accept(seq);
  *payloadLength = n;
  return receiveBuffer_.data();
}

void DgramSealer::accept(uint64_t seq) {
  lastSeq_ = seq;
  // The subtraction cannot wrap, because open() has dropped numbers below windowBase_. With base 0
  // and seq 300, newBase is (9 - 7) * 32 = 64, the words move down by two, and seq gets bit 236,
  // in word 7. A jump of eight words or more leaves the window empty.
  if (seq - windowBase_ >= kWindowBits) {
    // Slide so that seq falls into the last word; shared words keep their
    // bits.
    const uint64_t newBase = (seq / 32 - 7) * 32;
    const uint64_t shiftWords = (newBase - windowBase_) / 32;
    uint32_t moved[8] = {};
    for (uint64_t i = shiftWords; i < 8; i++)
      moved[i - shiftWords] = window_[i];
    memcpy(window_, moved, sizeof(window_));
    windowBase_ = newBase;
  }
  const uint64_t bit = seq - windowBase_;
  window_[bit / 32] |= uint32_t(1) << (bit % 32);
}

}  // namespace crypto
