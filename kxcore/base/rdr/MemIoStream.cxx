#include "rdr/MemIoStream.h"

#include <climits>
#include <cstring>
#include <utility>

namespace rdr {

namespace {

constexpr int kDefaultBufSize = 2048;

[[noreturn]] void badState() {
  throw plat::Exception("MemIoStream: bad state");
}

// A 32-bit field of a state that must lie in [lo, hi].
int readField(InStream& in, int lo, int hi) {
  uint32_t v = in.readU32();
  if (v > uint32_t(INT_MAX) || int(v) < lo || int(v) > hi) badState();
  return int(v);
}

}  // namespace

MemIoStream::MemIoStream(Callback* cb, int maxBytes, int size)
    : callback(cb), bufSize(size < 0 ? kDefaultBufSize : size) {
  setMaxBytes(maxBytes);
  Buf b{std::unique_ptr<char[]>(new char[bufSize]), nullptr, bufSize};
  b.end = b.data.get() + bufSize;
  bufs.pushBack(std::move(b));
  char* start = bufs[0].data.get();
  InStream::ptr = InStream::end = checkpointPtr = start;
  OutStream::ptr = start;
  OutStream::end = start + bufSize;
}

MemIoStream::~MemIoStream() = default;

int MemIoStream::maxBufsCeiling() const {
  return bufSize > 0 ? INT_MAX / bufSize : 1;
}

void MemIoStream::setMaxBytes(int maxBytes) {
  if (bufSize == 0) {
    maxBufs = 1;
    return;
  }
  if (maxBytes < 0) {
    maxBufs = maxBufsCeiling();
    return;
  }
  int n = maxBytes / bufSize + (maxBytes % bufSize != 0) + 1;
  // Beyond the ceiling the byte counts would overflow.
  maxBufs = n < maxBufsCeiling() ? n : maxBufsCeiling();
}

int MemIoStream::distance(const char* p, int i) const {
  if (i == 0) return int(p - checkpointPtr);
  int d = int(bufs[0].end - checkpointPtr);
  for (int k = 1; k < i; k++)
    d += int(bufs[k].end - bufs[k].data.get());
  return d + int(p - bufs[i].data.get());
}

uint64_t MemIoStream::pos() {
  return checkpointPos + uint64_t(distance(InStream::ptr, isIdx));
}

uint64_t MemIoStream::length() {
  return checkpointPos + uint64_t(distance(OutStream::ptr, writeIdx));
}

void MemIoStream::refreshReaderEnd() {
  InStream::end = isIdx == writeIdx ? OutStream::ptr : bufs[isIdx].end;
}

void MemIoStream::releaseConsumed() {
  PLAT_ASSERT(InStream::ptr == checkpointPtr);
  if (isIdx <= 0) return;
  bool writerBlocked = writeIdx >= maxBufs - 1 && OutStream::ptr == OutStream::end;
  for (int i = 0; i < isIdx; i++) {
    Buf b = std::move(bufs.front());
    bufs.popFront();
    bufs.pushBack(std::move(b));
  }
  writeIdx -= isIdx;
  isIdx = 0;
  if (writerBlocked && callback) callback->spaceFreed(*this);
}

void MemIoStream::setCheckpoint() {
  InStream::setCheckpoint();
  releaseConsumed();
}

void MemIoStream::rewind() {
  InStream::rewind();
  isIdx = 0;
  InStream::end = writeIdx == 0 ? OutStream::ptr : bufs[0].end;
}

bool MemIoStream::overrun(int) {
  for (;;) {
    if (isIdx == writeIdx) {
      InStream::end = OutStream::ptr;
      if (InStream::ptr < InStream::end) return true;
      break;
    }
    InStream::end = bufs[isIdx].end;
    if (InStream::ptr < InStream::end) return true;
    // On to the next buffer; when nothing before it can be rewound to any
    // more, the finished buffers go back for reuse.
    bool release = isIdx == 0 && checkpointPtr == bufs[0].end;
    isIdx++;
    if (release) {
      releaseConsumed();
      PLAT_ASSERT(isIdx == 0);
      checkpointPtr = bufs[0].data.get();
    }
    InStream::ptr = bufs[isIdx].data.get();
    refreshReaderEnd();
    if (InStream::ptr < InStream::end) return true;
  }
  if (error) throwError();
  if (closed) throw EndOfStream("End of in-memory IO stream");
  return false;
}

void MemIoStream::throwError() {
  if (auto* se = dynamic_cast<plat::SystemException*>(error.get()))
    throw plat::SystemException(*se);
  throw plat::Exception(*error);
}

void MemIoStream::setError(const plat::Exception& e) {
  if (auto* se = dynamic_cast<const plat::SystemException*>(&e))
    error.reset(new plat::SystemException(*se));
  else
    error.reset(new plat::Exception(e));
}

bool MemIoStream::hasData() {
  return closed || error || length() != pos();
}

int MemIoStream::spaceAvailable() {
  return (maxBufs - writeIdx - 1) * bufSize + int(OutStream::end - OutStream::ptr);
}

int MemIoStream::unflushedBytes() {
  return callback ? callback->unflushedBytes(*this) : 0;
}

int MemIoStream::overrun(int itemSize, int nItems) {
  if (closed) throw PipeException("Stream closed for writing");
  bufs[writeIdx].end = OutStream::ptr;
  if (writeIdx >= maxBufs - 1) {
    // The owner's reader may drain the queue right now.
    if (callback && hasData()) callback->dataAvailable(*this);
    if (writeIdx >= maxBufs - 1) throw OutStreamFull("MemIoStream: maxBufs exceeded");
  }
  if (itemSize > bufSize) throw plat::Exception("MemIoStream: item exceeds buffer size");
  refreshReaderEnd();
  if (size_t(writeIdx) + 1 >= bufs.size())
    bufs.pushBack(Buf{std::unique_ptr<char[]>(new char[bufSize]), nullptr, bufSize});
  Buf& next = bufs[writeIdx + 1];
  if (next.capacity < bufSize) {
    next.data.reset(new char[bufSize]);
    next.capacity = bufSize;
  }
  writeIdx++;
  Buf& b = bufs[writeIdx];
  b.end = b.data.get() + bufSize;
  OutStream::ptr = b.data.get();
  OutStream::end = b.end;
  if (itemSize > 0 && nItems > bufSize / itemSize) return bufSize / itemSize;
  return nItems;
}

void MemIoStream::flush() {
  refreshReaderEnd();
  if (callback && hasData()) callback->dataAvailable(*this);
  if (spaceAvailable() != 0 && !closed && callback) callback->spaceFreed(*this);
}

bool MemIoStream::closeWrite() {
  closed = true;
  OutStream::end = OutStream::ptr;
  try {
    flush();
  } catch (EndOfStream&) {
  }
  return callback ? callback->writeClosed(*this) : true;
}

void MemIoStream::writeState(OutStream& out) {
  out.writeU32(uint32_t(maxBufs));
  out.writeU32(uint32_t(isIdx));
  out.writeU32(uint32_t(writeIdx));
  out.writeU8(closed ? 1 : 0);
  out.writeU32(uint32_t(bufs.size()));
  for (size_t i = 0; i < bufs.size(); i++) {
    // The write buffer holds bytes up to the write pointer; spare buffers
    // hold nothing that matters.
    const char* start = bufs[i].data.get();
    int len = 0;
    if (int(i) < writeIdx)
      len = int(bufs[i].end - start);
    else if (int(i) == writeIdx)
      len = int(OutStream::ptr - start);
    out.writeU32(uint32_t(len));
    out.writeBytes(start, len);
  }
  const char* readStart = bufs[isIdx].data.get();
  out.writeU32(uint32_t(InStream::ptr - readStart));
  out.writeU32(uint32_t(InStream::end - readStart));
  out.writeU32(uint32_t(checkpointPtr - bufs[0].data.get()));
  out.writeU32(uint32_t(checkpointPos));
  out.writeU8(rewindable ? 1 : 0);
  const char* writeStart = bufs[writeIdx].data.get();
  out.writeU32(uint32_t(OutStream::ptr - writeStart));
  out.writeU32(uint32_t(OutStream::end - writeStart));
}

void MemIoStream::readState(InStream& in) {
  // The state comes from another process: every index, length and offset is
  // checked against this stream's buffers before it is used, and nothing
  // changes until the whole state has been read.
  const int ceiling = maxBufsCeiling();
  int newMaxBufs = readField(in, 1, ceiling);
  int newIsIdx = readField(in, 0, ceiling - 1);
  int newWriteIdx = readField(in, newIsIdx, ceiling - 1);
  bool newClosed = in.readU8() != 0;
  int count = readField(in, newWriteIdx + 1, ceiling);

  // Only the buffers up to the write buffer hold bytes, and only the write
  // buffer needs room beyond them: what a state makes us allocate is bounded
  // by its size. Spares are not rebuilt; a buffer that is reused later gets
  // its full size then.
  plat::CircularVector<Buf> newBufs;
  for (int i = 0; i < count; i++) {
    int len = readField(in, 0, i <= newWriteIdx ? bufSize : 0);
    if (i > newWriteIdx) continue;
    const int capacity = i == newWriteIdx ? bufSize : len;
    Buf b{std::unique_ptr<char[]>(new char[capacity > 0 ? capacity : 1]), nullptr, capacity};
    const void* p = in.readBytes(b.data.get(), len);
    if (len > 0 && p != b.data.get()) memcpy(b.data.get(), p, len);
    b.end = b.data.get() + len;
    newBufs.pushBack(std::move(b));
  }
  auto validLen = [&](int i) { return int(newBufs[i].end - newBufs[i].data.get()); };

  int readLimit = validLen(newIsIdx);
  int readPtr = readField(in, 0, readLimit);
  int readEnd = readField(in, readPtr, readLimit);
  int cp = readField(in, 0, validLen(0));
  if (newIsIdx == 0 && cp > readPtr) badState();
  // The state carries the position's low 32 bits: positions are only ever
  // compared with others of the same stream.
  uint64_t newCheckpointPos = in.readU32();
  bool newRewindable = in.readU8() != 0;
  int writePtr = readField(in, validLen(newWriteIdx), validLen(newWriteIdx));
  int writeEnd = readField(in, writePtr, bufSize);

  bufs = std::move(newBufs);
  maxBufs = newMaxBufs;
  isIdx = newIsIdx;
  writeIdx = newWriteIdx;
  closed = newClosed;
  char* writeStart = bufs[writeIdx].data.get();
  bufs[writeIdx].end = writeStart + bufSize;
  const char* readStart = bufs[isIdx].data.get();
  InStream::ptr = readStart + readPtr;
  InStream::end = readStart + readEnd;
  checkpointPtr = bufs[0].data.get() + cp;
  checkpointPos = newCheckpointPos;
  rewindable = newRewindable;
  OutStream::ptr = writeStart + writePtr;
  OutStream::end = writeStart + writeEnd;
}

}  // namespace rdr
