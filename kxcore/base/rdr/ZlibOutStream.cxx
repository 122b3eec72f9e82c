/*
 * Gathers input in its own buffer and deflates it when the buffer overruns or a flush is asked
 * for. Both ways lead through compress(), which empties the buffer and notes the flush mode in
 * lastFlush. An overrun uses Z_NO_FLUSH, so deflate may keep data back until a later flush draws
 * it out.
 */
#include "rdr/ZlibOutStream.h"

#include <zlib.h>

namespace rdr {

namespace {

constexpr int kDefaultBufSize = 16384;
// Room below for deflate's smallest useful step (a flush marker).
constexpr int kMinOutput = 6;

}  // namespace

ZlibOutStream::ZlibOutStream(OutStream* under, int size, int level, bool raw)
    : underlying(under),
      zs(new z_stream_s()),
      bufSize(size ? size : kDefaultBufSize),
      lastFlush(Z_FULL_FLUSH),
      start(new char[bufSize]) {
  zs->zalloc = Z_NULL;
  zs->zfree = Z_NULL;
  zs->opaque = Z_NULL;
  // Negative window bits ask zlib for raw data; both forms use a 32 KiB window.
  if (deflateInit2(zs.get(), level, Z_DEFLATED, raw ? -15 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw plat::Exception("ZlibOutStream: deflateInit failed");
  ptr = start.get();
  end = ptr + bufSize;
}

ZlibOutStream::~ZlibOutStream() {
  deflateEnd(zs.get());
}

void ZlibOutStream::compress(int flushMode) {
  if (!underlying) throw plat::Exception("ZlibOutStream: no underlying stream");
  // With nothing pending, only a stronger mode than the last runs: after a sync flush (2) a full
  // flush (3) goes out, but a second sync does not. After an overrun (0) a sync still runs, as
  // deflate may hold data.
  const int pending = int(ptr - start.get());
  // A repeated flush without new data would add bytes to no purpose.
  if (pending == 0 && lastFlush >= flushMode) return;
  zs->next_in = reinterpret_cast<Bytef*>(start.get());
  zs->avail_in = unsigned(pending);
  // A completely filled window may mean that deflate has more to give, so the loop goes on even
  // when all input is taken.
  do {
    if (underlying->getEnd() - underlying->getPtr() < kMinOutput)
      underlying->overrun(kMinOutput, 1);
    char* out = underlying->getPtr();
    zs->next_out = reinterpret_cast<Bytef*>(out);
    zs->avail_out = unsigned(underlying->getEnd() - out);
    int rc = deflate(zs.get(), flushMode);
    if (rc != Z_OK && rc != Z_STREAM_END) throw plat::Exception("ZlibOutStream: deflate failed");
    underlying->setptr(reinterpret_cast<char*>(zs->next_out));
  } while (zs->avail_out == 0 || zs->avail_in != 0);
  total += uint64_t(pending);
  ptr = start.get();
  lastFlush = flushMode;
}

void ZlibOutStream::flush() {
  compress(Z_SYNC_FLUSH);
  underlying->flush();
}

void ZlibOutStream::flush(int kind) {
  // zlib numbers the modes in a row (sync 2, full 3, finish 4), so kind 2 gives Z_FINISH.
  compress(Z_SYNC_FLUSH + kind);
}

int ZlibOutStream::overrun(int itemSize, int nItems) {
  if (itemSize > bufSize) throw plat::Exception("ZlibOutStream overrun: max itemSize exceeded");
  compress(Z_NO_FLUSH);
  // The whole buffer is free here: 16384 bytes hold 3276 items of 5 bytes.
  int fit = itemSize > 0 ? int(end - ptr) / itemSize : nItems;
  return nItems < fit ? nItems : fit;
}

OutStream* ZlibOutStream::innermost() {
  return underlying ? underlying->innermost() : this;
}

bool ZlibOutStream::closeWrite() {
  return underlying ? underlying->closeWrite() : false;
}

int ZlibOutStream::spaceAvailable() {
  return underlying ? underlying->spaceAvailable() / 2 : 0;
}

void ZlibOutStream::discard() {
  // Counting the dropped bytes keeps length() from going back.
  total += uint64_t(ptr - start.get());
  ptr = start.get();
  resetState();
}

void ZlibOutStream::resetState() {
  deflateReset(zs.get());
  // Makes a sync or full flush of a fresh stream write nothing until there is input.
  lastFlush = Z_FULL_FLUSH;
}

}  // namespace rdr
