/*
 * Collects plaintext in one buffer and sends it as records of length, body and tag. The body
 * starts two bytes in, so flushMessage() can put the length before it, let seal() write the tag
 * behind it and pass the whole record on in a single write. Writers move ptr; overrun(), flush()
 * and closeWrite() end the record through flushMessage(). serialize() carries an unfinished record
 * over unsealed, so the receiving process can go on filling it.
 */
#include "crypto/TaggedOutStream.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "crypto/impl/readExactly.h"
#include "plat/Exception.h"
#include "rdr/InStream.h"

namespace crypto {

namespace {
constexpr int kDefaultBufSize = 6600;
constexpr int kMaxBufSize = 65535;  // the u16 length field
}  // namespace

TaggedOutStream::TaggedOutStream(rdr::OutStream* underlying, int bufSize, int tagLen)
    : underlying_(underlying),
      bufSize_(bufSize ? bufSize : kDefaultBufSize),
      tagLen_(tagLen),
      buffer_(2 + bufSize_ + tagLen) {
  PLAT_ASSERT(underlying);
  PLAT_ASSERT(bufSize_ > 0 && bufSize_ <= kMaxBufSize);
  resetWindow();
}

TaggedOutStream::~TaggedOutStream() = default;

void TaggedOutStream::resetWindow() {
  ptr = reinterpret_cast<char*>(buffer_.data()) + 2;
  end = ptr + bufSize_;
}

void TaggedOutStream::flushMessage() {
  const int len = plainLen();
  if (len == 0) return;
  unsigned char* header = buffer_.data();
  header[0] = static_cast<unsigned char>(len >> 8);
  header[1] = static_cast<unsigned char>(len);
  seal(header, header + 2, len, header + 2 + len);
  underlying_->writeBytes(header, 2 + len + tagLen_);
  // Emptying the window and raising total_ by the same len leaves length() unchanged.
  ptr = reinterpret_cast<char*>(header) + 2;
  total_ += uint64_t(len);
}

void TaggedOutStream::flush() {
  flushMessage();
  underlying_->flush();
}

bool TaggedOutStream::closeWrite() {
  flushMessage();
  return underlying_->closeWrite();
}

int TaggedOutStream::overrun(int itemSize, int nItems) {
  if (itemSize > bufSize_) throw plat::Exception("TaggedOutStream overrun: max itemSize exceeded");
  flushMessage();
  // With an empty body of 6600 bytes and 4-byte items, a request for 2000 items yields 1650.
  return std::min(nItems, int(end - ptr) / itemSize);
}

int TaggedOutStream::spaceAvailable() {
  // Records of up to bufSize plaintext bytes, each with 2 + tagLen bytes of
  // overhead, starting with the current one.
  const int64_t space = underlying_->spaceAvailable();
  const int64_t overhead = 2 + tagLen_;
  const int64_t record = bufSize_ + overhead;
  const int64_t fullRecords = space / record;
  const int64_t rest = space - fullRecords * record;
  // With 6600-byte bodies, 16-byte tags and a space of 10000, one full record takes 6618 and the
  // remaining 3382 hold 3364 after their overhead: 9964 in all, less what is already buffered.
  const int64_t plain = fullRecords * bufSize_ + std::max<int64_t>(0, rest - overhead);
  return int(std::clamp<int64_t>(plain - plainLen(), 0, INT_MAX));
}

void TaggedOutStream::serialize(rdr::OutStream& out) {
  const int len = plainLen();
  out.writeU32(uint32_t(bufSize_));
  out.writeU32(uint32_t(total_));  // only differences of lengths matter
  out.writeU32(uint32_t(len));
  out.writeBytes(buffer_.data() + 2, len);
  serializeCipher(out);
}

void TaggedOutStream::unserialize(rdr::InStream& in) {
  const int32_t bufSize = int32_t(in.readU32());
  if (bufSize < 1 || bufSize > kMaxBufSize)
    throw plat::Exception("TaggedOutStream: bufSize out of range");
  const uint32_t total = in.readU32();
  // Taken as signed, so 0xFFFFFFFF turns into -1 and is rejected.
  const int32_t len = int32_t(in.readU32());
  if (len < 0 || len > bufSize) throw plat::Exception("TaggedOutStream: plainLen exceeds bufSize");
  if (bufSize != bufSize_ || buffer_.length() != 2 + bufSize + tagLen_) {
    buffer_ = plat::MBuf<unsigned char>(2 + bufSize + tagLen_);  // the old one is wiped
    bufSize_ = bufSize;
  }
  readExactly(in, buffer_.data() + 2, len);
  // Buffer and size may just have changed, so both pointers are rebuilt before ptr skips the
  // restored bytes.
  resetWindow();
  ptr += len;
  total_ = total;
  unserializeCipher(in);
}

}  // namespace crypto
