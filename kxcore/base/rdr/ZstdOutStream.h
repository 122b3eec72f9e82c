#pragma once

#include <memory>

#include "rdr/OutStream.h"

struct ZSTD_CCtx_s;

namespace rdr {

// Zstandard-compresses what is written to it into another output stream.
// The input is buffered and compressed a buffer's worth at a time, straight
// into the window of the stream below. A frame stays open across flushes,
// so the compression history carries over from one update to the next.
class ZstdOutStream : public OutStream {
 public:
  // underlying: not owned, may be null until setUnderlying. bufSize 0 means
  // 16384.
  ZstdOutStream(OutStream* underlying, int bufSize, int level);
  ~ZstdOutStream() override;

  void setUnderlying(OutStream* s) { underlying = s; }

  // Passes the buffered input to the compressor.
  void compress();
  // Writes out what the compressor holds, ending the block (endFrame false)
  // or the frame (true, which also resets the context). False, writing
  // nothing, when no frame is open.
  bool finish(bool endFrame);
  bool flushBlock(bool endFrame) {
    compress();
    return finish(endFrame);
  }
  // Ends the block (the frame stays open), then flushes the stream below.
  void flush() override;
  // A new level ends the open frame; the next data starts a new one at it.
  void setLevel(int level);
  int getLevel() const { return level; }
  // Drops the buffered input and resets the context.
  void discard();
  int overrun(int itemSize, int nItems) override;

  uint64_t length() override { return total + uint64_t(ptr - start.get()); }
  OutStream* innermost() override;
  bool closeWrite() override;
  // Half of what the stream below has room for.
  int spaceAvailable() override;

  // The library's range of compression levels.
  static int minLevel();
  static int maxLevel();

 private:
  // Clears the context's state and parameters and applies ours.
  void resetContext();

  struct FreeCCtx {
    void operator()(ZSTD_CCtx_s* c) const;
  };

  OutStream* underlying;  // not owned; may be null
  uint64_t total = 0;     // input compressed or discarded
  int level;
  std::unique_ptr<ZSTD_CCtx_s, FreeCCtx> cctx;
  int bufSize;
  std::unique_ptr<char[]> start;  // bufSize bytes of input
  bool inFrame = false;           // input compressed since the last end of frame
};

}  // namespace rdr
