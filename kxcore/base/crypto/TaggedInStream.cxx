/*
 * Turns a stream of length-prefixed, tagged records into plaintext that is made readable once the
 * tag check has passed. overrun() pulls header, body and tag from the underlying stream and hands
 * them to the variant's startMessage(), addData() and checkTag(); release() then moves end over
 * the new bytes. The buffer holds, in this order, checkpointPtr, ptr, end and pendingPlain_
 * unreleased bytes, and compact() drops what lies before the checkpoint. Progress inside a record
 * lives in the fields, so a call that runs out of body bytes can be resumed later.
 */
#include "crypto/TaggedInStream.h"

#include <algorithm>
#include <cstring>

#include "crypto/impl/readExactly.h"
#include "plat/Exception.h"
#include "rdr/OutStream.h"

namespace crypto {

namespace {
constexpr int kDefaultBufSize = 16800;
// A state record asking for more is not one of ours.
constexpr int kMaxBufSize = 16 << 20;
}  // namespace

// cipherBuffer_ is sized from the parameter because the member hasCipherBuffer_ is declared later
// and not yet set at that point; bufSize_ is declared before buffer_ and can be used.
TaggedInStream::TaggedInStream(rdr::InStream* underlying, int tagLen, int bufSize,
                               bool hasCipherBuffer)
    : underlying_(underlying),
      tagLen_(tagLen),
      bufSize_(bufSize ? bufSize : kDefaultBufSize),
      buffer_(bufSize_),
      cipherBuffer_(hasCipherBuffer ? bufSize_ : 0),
      hasCipherBuffer_(hasCipherBuffer) {
  PLAT_ASSERT(underlying);
  // overrun() reads the tag into a stack array of MAX_TAG_LEN bytes.
  PLAT_ASSERT(tagLen <= MAX_TAG_LEN);
  PLAT_ASSERT(bufSize_ > 0);
  ptr = end = checkpointPtr = reinterpret_cast<const char*>(bufferStart());
  // Whatever was read before the switch to records is committed.
  underlying_->setCheckpoint();
}

TaggedInStream::~TaggedInStream() = default;

// Consumed bytes still count while the checkpoint lies before them, since a rewind could ask for
// them again.
bool TaggedInStream::pending() const {
  return end != checkpointPtr || inMsg_ || decisionPending_;
}

// With the checkpoint at offset 100, ptr at 120, end at 300 and 50 pending bytes, 250 bytes move,
// the offsets become 0, 20 and 200, and posBase_ grows by 100, so pos() stays the same.
void TaggedInStream::compact() {
  const char* start = reinterpret_cast<const char*>(bufferStart());
  const ptrdiff_t shift = checkpointPtr - start;
  if (shift == 0) return;
  const size_t keep = size_t(end - checkpointPtr) + pendingPlain_;
  memmove(bufferStart(), checkpointPtr, keep);
  ptr -= shift;
  end -= shift;
  checkpointPtr = start;
  posBase_ += uint64_t(shift);
}

void TaggedInStream::release() {
  end += pendingPlain_;
  pendingPlain_ = 0;
  cipherFill_ = 0;
}

bool TaggedInStream::overrun(int itemSize) {
  if (decisionError_.get()) throw plat::Exception(decisionError_.get());
  // No further header is read until decideTag() has run, so the unreleased bytes stay those of one
  // record.
  if (decisionPending_) return false;
  compact();
  const char* bufEnd = reinterpret_cast<const char*>(bufferStart()) + bufSize_;
  // Capped at the room behind ptr, since even a full buffer could not meet a larger request.
  const int wanted = std::min<ptrdiff_t>(itemSize, bufEnd - ptr);

  while (end - ptr < wanted) {
    if (!inMsg_) {
      if (underlying_->nUnread() < 2 && !underlying_->check(false, 2)) return false;
      unsigned char header[2];
      readExactly(*underlying_, header, 2);
      inMsg_ = true;
      // Big-endian: the bytes 0x01 0x2C announce a body of 300 bytes.
      msgRemaining_ = (uint32_t(header[0]) << 8) | header[1];
      startMessage(header, 2);
      // Bytes taken are committed at once, here and below, because the fields already record the
      // progress; rewinding underlying_ would feed the variant the same bytes twice.
      underlying_->setCheckpoint();
    } else if (msgRemaining_ > 0) {
      unsigned char* plainFree = plainEnd();
      const uint32_t free = uint32_t(bufEnd - reinterpret_cast<const char*>(plainFree));
      unsigned char* dest;
      uint32_t k;
      if (hasCipherBuffer_) {
        // Ciphertext not yet decrypted (a partial block) still needs its
        // room in the plaintext area, or decrypting it would write past
        // the buffer.
        const uint32_t undecrypted = cipherFill_ - pendingPlain_;
        // With 100 bytes free, 40 in the cipher buffer and 32 of them decrypted, 8 still need
        // room, so at most 92 more may come in.
        const uint32_t room = free > undecrypted ? free - undecrypted : 0;
        dest = cipherBuffer_.data() + cipherFill_;
        k = std::min({msgRemaining_, uint32_t(bufSize_) - cipherFill_, room});
      } else {
        dest = plainFree;
        k = std::min(msgRemaining_, free);
      }
      if (k == 0) {
        if (ptr == end) throw plat::Exception("TaggedInStream: message too large");
        return true;  // the reader must consume first; the next fill compacts
      }
      int n = int(k);
      // n comes back as the number of bytes at hand, which may be below k; the loop then asks for
      // the rest.
      const void* src = underlying_->getItems(1, &n, false);
      if (!src) return false;
      memcpy(dest, src, n);
      msgRemaining_ -= uint32_t(n);
      // With a cipher buffer the variant counts the plaintext itself, through addPending().
      if (hasCipherBuffer_)
        cipherFill_ += uint32_t(n);
      else
        pendingPlain_ += uint32_t(n);
      addData(dest, n);
      underlying_->setCheckpoint();
    } else {
      unsigned char tag[MAX_TAG_LEN];
      readExactly(*underlying_, tag, tagLen_);
      const bool decided = checkTag(tag);
      underlying_->setCheckpoint();
      inMsg_ = false;
      // The body stays behind end, out of the reader's reach, until decideTag() releases it.
      if (!decided) {
        decisionPending_ = true;
        return false;
      }
      release();
    }
  }
  return true;
}

void TaggedInStream::decideTag(const char* errorText) {
  PLAT_ASSERT(cb);
  decisionPending_ = false;
  if (!errorText) {
    release();
  } else if (!decisionError_.get() || strcmp(decisionError_.get(), errorText) != 0) {
    decisionError_.assign(errorText);
  }
  cb->tagDecided(this);
}

void TaggedInStream::serializePtrOut(rdr::OutStream& out, const char* p) {
  // An offset equal to bufSize_ is valid: end stands there when the buffer is full.
  const ptrdiff_t offset = p - reinterpret_cast<const char*>(bufferStart());
  if (offset < 0 || offset > bufSize_)
    throw plat::Exception("TaggedInStream::serializePtrOut: ptr exceeds bufSize");
  out.writeU32(uint32_t(offset));
}

uint32_t TaggedInStream::serializePtrIn(rdr::InStream& in) {
  const uint32_t v = in.readU32();
  if (v >= 0x80000000u || v > uint32_t(bufSize_))
    throw plat::Exception("TaggedInStream::serializePtrIn: ptr exceeds bufSize");
  return v;
}

void TaggedInStream::serialize(rdr::OutStream& out) {
  out.writeU32(uint32_t(bufSize_));
  // The positions go as their low 32 bits; they are only compared with one
  // another.
  out.writeU32(uint32_t(posBase_));
  out.writeU32(msgRemaining_);
  out.writeU32(uint32_t(checkpointPos));
  out.writeU8(rewindable ? 1 : 0);
  out.writeU8(inMsg_ ? 1 : 0);
  serializePtrOut(out, checkpointPtr);
  serializePtrOut(out, ptr);
  serializePtrOut(out, end);
  out.writeU32(pendingPlain_);
  out.writeU32(cipherFill_);
  out.writeBytes(checkpointPtr, int(end - checkpointPtr) + int(pendingPlain_));
  if (hasCipherBuffer_) out.writeBytes(cipherBuffer_.data(), int(cipherFill_));
  serializeCipher(out);
}

void TaggedInStream::unserialize(rdr::InStream& in) {
  const int32_t bufSize = int32_t(in.readU32());
  if (bufSize < 1 || bufSize > kMaxBufSize)
    throw plat::Exception("TaggedInStream: bufSize out of range");
  const uint32_t posBase = in.readU32();
  const uint32_t msgRemaining = in.readU32();
  // Only the low half is sent; the distance from posBase, taken modulo 2^32, restores the rest.
  // posBase 0xFFFFFFF0 and checkpointLow 0x10 are 0x20 apart, which gives position 0x100000010.
  const uint32_t checkpointLow = in.readU32();
  const bool isRewindable = in.readU8() != 0;
  const bool isInMsg = in.readU8() != 0;
  // Has to happen before the serializePtrIn() calls, which check each offset against bufSize_.
  if (bufSize != bufSize_) {
    buffer_ = plat::MBuf<unsigned char>(bufSize);  // the old one is wiped
    if (hasCipherBuffer_) cipherBuffer_ = plat::MBuf<unsigned char>(bufSize);
    bufSize_ = bufSize;
  }
  const uint32_t c = serializePtrIn(in);
  const uint32_t p = serializePtrIn(in);
  const uint32_t e = serializePtrIn(in);
  // Each value is at most kMaxBufSize, so the sum e + pendingPlain below cannot wrap.
  const uint32_t pendingPlain = serializePtrIn(in);
  const uint32_t cipherFill = serializePtrIn(in);
  // The offsets must describe a window inside the buffer.
  if (c > p || p > e || e + pendingPlain > uint32_t(bufSize) ||
      (hasCipherBuffer_ ? pendingPlain > cipherFill : cipherFill != 0))
    throw plat::Exception("TaggedInStream::serializePtrIn: ptr exceeds bufSize");
  // The bytes return to the offsets they had when saved: c 100, e 300 and 50 pending bytes fill
  // offsets 100 to 349.
  readExactly(in, bufferStart() + c, int(e + pendingPlain - c));
  if (hasCipherBuffer_) readExactly(in, cipherBuffer_.data(), int(cipherFill));

  const char* start = reinterpret_cast<const char*>(bufferStart());
  checkpointPtr = start + c;
  ptr = start + p;
  end = start + e;
  // The checkpoint lies in the buffer, at or after its front.
  checkpointPos = uint64_t(posBase) + uint32_t(checkpointLow - posBase);
  rewindable = isRewindable;
  posBase_ = posBase;
  msgRemaining_ = msgRemaining;
  inMsg_ = isInMsg;
  pendingPlain_ = pendingPlain;
  cipherFill_ = cipherFill;
  decisionPending_ = false;
  decisionError_.assign(nullptr);
  unserializeCipher(in);
}

}  // namespace crypto
