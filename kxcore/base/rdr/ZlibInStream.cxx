#include "rdr/ZlibInStream.h"

#include <string.h>
#include <zlib.h>

#include <algorithm>

namespace rdr {

ZlibInStream::ZlibInStream(InStream* underlying, bool gzip, int bufSize)
    : underlying_(nullptr),
      gzip_(gzip),
      bufSize_(bufSize > 0 ? bufSize : kDefaultBufSize),
      start_(new char[size_t(bufSize_)]),
      zs_(new z_stream_s()) {
  ptr = end = checkpointPtr = start_.get();
  rewindable = false;
  if (underlying) setUnderlying(underlying);
}

ZlibInStream::~ZlibInStream() {
  if (inflaterReady_) inflateEnd(zs_.get());
}

void ZlibInStream::setUnderlying(InStream* underlying) {
  if (inflaterReady_) inflateEnd(zs_.get());
  inflaterReady_ = false;
  ended_ = false;
  underlying_ = nullptr;
  offset_ += uint64_t(end - start_.get());
  ptr = end = checkpointPtr = start_.get();
  checkpointPos = pos();
  if (!underlying) return;
  // Only a stream whose header was read and whose inflater runs is used.
  if (gzip_) skipGzipHeader(*underlying);
  *zs_ = z_stream_s();
  if (inflateInit2(zs_.get(), gzip_ ? -15 : 15) != Z_OK)
    throw plat::Exception("ZlibInStream: inflateInit failed");
  inflaterReady_ = true;
  underlying_ = underlying;
}

void ZlibInStream::skipGzipHeader(InStream& in) {
  if (in.readU8() != 0x1F || in.readU8() != 0x8B || in.readU8() != 8)
    throw plat::Exception("Bad gzip header");
  const int flags = in.readU8() & 0x1F;
  in.skip(6);  // time, extra flags, operating system
  if (flags & 4) {
    const int lo = in.readU8();
    in.skip(lo | (in.readU8() << 8));
  }
  for (int textFlag : {8, 16}) {
    if (flags & textFlag) {
      while (in.readU8() != 0) {
      }
    }
  }
  if (flags & 2) in.skip(2);
  in.setCheckpoint();
}

bool ZlibInStream::overrun(int itemSize) {
  if (!underlying_) throw plat::Exception("ZlibInStream overrun: no underlying stream");
  // Not rewindable: the checkpoint is the read position, and what lies
  // before it can go.
  char* start = start_.get();
  if (checkpointPtr != start) {
    const ptrdiff_t d = checkpointPtr - start;
    memmove(start, checkpointPtr, size_t(end - checkpointPtr));
    ptr -= d;
    end -= d;
    checkpointPtr = start;
    offset_ += uint64_t(d);
  }
  const int need = std::min(itemSize, int(start + bufSize_ - ptr));
  while (end - ptr < need) {
    if (!inflateSome()) return false;
  }
  return true;
}

bool ZlibInStream::inflateSome() {
  if (ended_) throw ZlibEndOfStream();
  InStream& in = *underlying_;
  if (in.nUnread() == 0 && !in.check(false, 1)) return false;
  char* start = start_.get();
  z_stream_s& zs = *zs_;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.getPtr()));
  zs.avail_in = uInt(in.nUnread());
  zs.next_out = reinterpret_cast<Bytef*>(start + (end - start));
  zs.avail_out = uInt(start + bufSize_ - end);
  const int rc = inflate(&zs, Z_SYNC_FLUSH);
  const char* produced = reinterpret_cast<char*>(zs.next_out);
  in.setptr(reinterpret_cast<const char*>(zs.next_in));
  // What inflate took is gone from the stream below; a rewind there must
  // not hand it out again.
  in.setCheckpoint();
  const bool grew = produced != end;
  end = produced;
  if (rc == Z_STREAM_END) {
    // What follows the data (a gzip trailer) is left in the stream below.
    ended_ = true;
    if (!grew) throw ZlibEndOfStream();
    return true;
  }
  if (rc != Z_OK && !(rc == Z_BUF_ERROR && grew))
    throw plat::Exception(plat::kFmt, "ZlibInStream: inflate failed with error %d", rc);
  return true;
}

}  // namespace rdr
