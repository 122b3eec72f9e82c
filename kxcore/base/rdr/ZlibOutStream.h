#pragma once

#include <memory>

#include "rdr/OutStream.h"

struct z_stream_s;

namespace rdr {

// Deflates what is written to it into another output stream. The input is
// buffered and compressed a buffer's worth at a time, straight into the
// window of the stream below. The compression history lives as long as the
// stream, across flushes and across changes of the stream below, so one
// stream serves a whole connection.
class ZlibOutStream : public OutStream {
 public:
  // underlying: not owned, may be null until setUnderlying. bufSize 0 means
  // 16384. level: zlib's, -1 for its default. raw: raw deflate data instead
  // of a zlib stream with header and checksum.
  ZlibOutStream(OutStream* underlying, int bufSize, int level, bool raw = false);
  ~ZlibOutStream() override;

  void setUnderlying(OutStream* s) { underlying = s; }

  // Sync flush, then flushes the stream below.
  void flush() override;
  // kind 0: sync flush, 1: full flush, 2: finish. The stream below is not
  // flushed.
  void flush(int kind);
  int overrun(int itemSize, int nItems) override;

  uint64_t length() override { return total + uint64_t(ptr - start.get()); }
  OutStream* innermost() override;
  bool closeWrite() override;
  // Half of what the stream below has room for: compressed output of what
  // fits here usually fits there.
  int spaceAvailable() override;

  // Drops the buffered input and restarts the compressor with an empty
  // history (the next output begins with a new header).
  void discard();
  // Restarts the compressor; the buffered input stays.
  void resetState();

 private:
  // Compresses the buffered input with the zlib flush mode.
  void compress(int flushMode);

  OutStream* underlying;  // not owned; may be null
  std::unique_ptr<z_stream_s> zs;
  int bufSize;
  uint64_t total = 0;             // input compressed or discarded
  int lastFlush;                  // zlib flush mode of the last compression
  std::unique_ptr<char[]> start;  // bufSize bytes of input
};

}  // namespace rdr
