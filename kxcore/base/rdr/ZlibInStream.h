#pragma once

#include <memory>

#include "rdr/InStream.h"

struct z_stream_s;

namespace rdr {

// The compressed data ended: no more bytes can come.
class ZlibEndOfStream : public EndOfStream {
 public:
  ZlibEndOfStream() noexcept : EndOfStream("End of zlib stream") { setType("ZlibEndOfStream"); }
};

// Inflates an underlying stream: a zlib stream, or with gzip a gzip member
// (header skipped, trailer not checked). Inflated bytes cannot be had
// again, so the stream does not rewind: a refill keeps only the unread
// bytes, and a read that finds too few waits for them without consuming
// anything (BlockException) when they fit into the buffer. pos() counts the
// decompressed bytes consumed.
class ZlibInStream : public InStream {
 public:
  static constexpr int kDefaultBufSize = 16800;

  // underlying: not owned, may be null until setUnderlying; it must outlive
  // its use. bufSize 0 means kDefaultBufSize.
  explicit ZlibInStream(InStream* underlying = nullptr, bool gzip = false, int bufSize = 0);
  ~ZlibInStream() override;

  // Attaching starts a new stream: with gzip its header is read at once
  // ("Bad gzip header"); when that fails the stream is left without one.
  void setUnderlying(InStream* underlying);

  uint64_t pos() override { return offset_ + uint64_t(ptr - start_.get()); }
  bool overrun(int itemSize) override;

 private:
  // Inflates into the free space behind end; false when the stream below
  // has nothing now.
  bool inflateSome();
  static void skipGzipHeader(InStream& in);

  InStream* underlying_;  // not owned
  bool gzip_;
  int bufSize_;
  std::unique_ptr<char[]> start_;
  std::unique_ptr<z_stream_s> zs_;
  bool inflaterReady_ = false;
  bool ended_ = false;   // the inflater reported the end of the data
  uint64_t offset_ = 0;  // bytes dropped from the buffer's front
};

}  // namespace rdr
