#include "rdr/CircularInStream.h"

#include <cstring>

namespace rdr {

CircularInStream::CircularInStream(int size_) : size(size_ > 0 ? size_ : 0) {
  ring = new char[size];
  writePtr = ring;
  ptr = end = checkpointPtr = ring;
}

CircularInStream::~CircularInStream() {
  delete[] ring;
}

void CircularInStream::setCheckpoint() {
  // A reader that wrapped since the last checkpoint is now in the producer's
  // lap.
  if (readWrapped) readWrapped = writeWrapped = false;
  checkpointPtr = ptr;
  checkpointPos = pos();
}

void CircularInStream::rewind() {
  if (readWrapped) posBase -= uint64_t(size);
  ptr = checkpointPtr;
  readWrapped = false;
  end = writeWrapped ? ring + size : writePtr;
}

bool CircularInStream::overrun(int) {
  if (ptr < end) return true;
  char* const ringEnd = ring + size;
  if (ptr == ringEnd && !readWrapped && writeWrapped) {
    ptr = ring;
    posBase += uint64_t(size);
    readWrapped = true;
  } else if (writeWrapped && !readWrapped) {
    end = ringEnd;
    return true;
  }
  end = writePtr;
  if (ptr == writePtr) {
    if (eof) throw EndOfStream("Data buffer exhausted");
    return false;
  }
  return true;
}

void CircularInStream::writeBounded(const void* data, int len) {
  if (len <= 0) return;
  long room = size - (writePtr - checkpointPtr) - (writeWrapped ? size : 0);
  if (len > room) throw OutStreamFull();
  const char* src = static_cast<const char*>(data);
  char* const ringEnd = ring + size;
  while (len > 0) {
    int n;
    if (writeWrapped) {
      n = int(checkpointPtr - writePtr);
      if (n > len) n = len;
      memcpy(writePtr, src, n);
      writePtr += n;
    } else {
      if (writePtr == ringEnd) {
        writePtr = ring;
        writeWrapped = true;
        continue;
      }
      n = int(ringEnd - writePtr);
      if (n > len) n = len;
      memcpy(writePtr, src, n);
      writePtr += n;
      // The reader is in this lap: the new bytes are readable at once.
      end = writePtr;
      if (writePtr == ringEnd) {
        writePtr = ring;
        writeWrapped = true;
      }
    }
    src += n;
    len -= n;
  }
}

}  // namespace rdr
