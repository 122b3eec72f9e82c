// The literal compression mode is one of the library's experimental
// parameters.
#define ZSTD_STATIC_LINKING_ONLY
#include "rdr/ZstdOutStream.h"

#include <zstd.h>

namespace rdr {

namespace {

constexpr int kDefaultBufSize = 16384;
// Room below for the compressor's smallest useful step.
constexpr int kMinOutput = 12;
// Most output asked for at once while the compressor drains.
constexpr size_t kMaxDrainStep = 32;

class ZstdException : public plat::Exception {
 public:
  // zstd returns an error as a negated number in a size_t; the signed cast prints it as, say, -70
  // instead of a huge value.
  ZstdException(const char* call, size_t code) noexcept
      : plat::Exception(plat::kFmt, "%s: %s (%lld)", call, ZSTD_getErrorName(code),
                        static_cast<long long>(code)) {}
};

// Results and errors share one return value, so rc may be used as a count only after this test.
size_t check(size_t rc, const char* call) {
  if (ZSTD_isError(rc)) throw ZstdException(call, rc);
  return rc;
}

}  // namespace

void ZstdOutStream::FreeCCtx::operator()(ZSTD_CCtx_s* c) const {
  ZSTD_freeCCtx(c);
}

ZstdOutStream::ZstdOutStream(OutStream* under, int size, int lvl)
    : underlying(under),
      level(lvl),
      cctx(ZSTD_createCCtx()),
      bufSize(size ? size : kDefaultBufSize),
      start(new char[bufSize]) {
  if (!cctx) throw plat::Exception("ZSTD_createCCtx");
  resetContext();
  ptr = start.get();
  end = ptr + bufSize;
}

// Writes nothing: input still buffered or held by the context is lost unless it was flushed
// before.
ZstdOutStream::~ZstdOutStream() = default;

void ZstdOutStream::resetContext() {
  // This reset also clears the parameters, so they have to be set after it. It abandons an open
  // frame, which is why finish() calls it only once the frame has been written out.
  check(ZSTD_CCtx_reset(cctx.get(), ZSTD_reset_session_and_parameters), "ZSTD_resetParameter");
  check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, level),
        "ZSTD_CCtx_setParameter");
  check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_literalCompressionMode, ZSTD_ps_enable),
        "ZSTD_CCtx_setParameter");
  inFrame = false;
}

void ZstdOutStream::compress() {
  if (!underlying) throw plat::Exception("ZstdOutStream: no underlying stream");
  ZSTD_inBuffer in{start.get(), size_t(ptr - start.get()), 0};
  // Ends when the context has taken all input, not when all output is written; finish() draws out
  // the rest.
  while (in.pos < in.size) {
    if (underlying->getEnd() - underlying->getPtr() < kMinOutput)
      underlying->overrun(kMinOutput, 1);
    // Set even if the call below yields no output, since the context may then hold input that
    // finish() must write. An empty buffer never gets here and opens no frame.
    inFrame = true;
    ZSTD_outBuffer out{underlying->getPtr(), size_t(underlying->getEnd() - underlying->getPtr()),
                       0};
    check(ZSTD_compressStream2(cctx.get(), &out, &in, ZSTD_e_continue), "ZSTD_compressStream");
    underlying->setptr(underlying->getPtr() + out.pos);
  }
  total += in.size;
  ptr = start.get();
}

bool ZstdOutStream::finish(bool endFrame) {
  if (!underlying) throw plat::Exception("ZstdOutStream: no underlying stream");
  if (!inFrame) return false;
  // The first round needs just one free byte. After that zstd's return value, the least it still
  // holds, sets the room: 10 left asks for 10 bytes, 100 left for 32.
  size_t need = 1;
  for (;;) {
    if (underlying->getEnd() - underlying->getPtr() < int(need)) underlying->overrun(int(need), 1);
    ZSTD_inBuffer in{nullptr, 0, 0};
    ZSTD_outBuffer out{underlying->getPtr(), size_t(underlying->getEnd() - underlying->getPtr()),
                       0};
    size_t left =
        check(ZSTD_compressStream2(cctx.get(), &out, &in, endFrame ? ZSTD_e_end : ZSTD_e_flush),
              "ZSTD_compressStream");
    underlying->setptr(underlying->getPtr() + out.pos);
    if (left == 0) break;
    need = left < kMaxDrainStep ? left : kMaxDrainStep;
  }
  // Also clears inFrame and applies level, which is how setLevel() brings in its new value.
  if (endFrame) resetContext();
  return true;
}

void ZstdOutStream::flush() {
  compress();
  // The result does not matter: the stream below is flushed even when no frame is open.
  finish(false);
  underlying->flush();
}

void ZstdOutStream::setLevel(int newLevel) {
  if (newLevel == level) return;
  // The context reads level only in resetContext(), so the input compressed next still goes out at
  // the old level. A changed level needs a stream below, because compress() raises without one.
  level = newLevel;
  compress();
  // Without an open frame there is nothing to end; the new level applies
  // from the next frame on.
  if (!finish(true)) resetContext();
}

void ZstdOutStream::discard() {
  // The dropped bytes stay counted, so length() does not go back.
  total += uint64_t(ptr - start.get());
  ptr = start.get();
  resetContext();
}

int ZstdOutStream::overrun(int itemSize, int nItems) {
  if (itemSize > bufSize) throw plat::Exception("ZstdOutStream overrun: max itemSize exceeded");
  compress();
  // compress() has emptied the buffer, so 16384 bytes take 1365 items of 12 bytes. An itemSize of
  // 0 skips the division.
  int fit = itemSize > 0 ? int(end - ptr) / itemSize : nItems;
  return nItems < fit ? nItems : fit;
}

OutStream* ZstdOutStream::innermost() {
  return underlying ? underlying->innermost() : this;
}

bool ZstdOutStream::closeWrite() {
  // Buffered input is not compressed here; call flush() first if it is to go out.
  return underlying ? underlying->closeWrite() : false;
}

int ZstdOutStream::spaceAvailable() {
  return underlying ? underlying->spaceAvailable() / 2 : 0;
}

int ZstdOutStream::minLevel() {
  return ZSTD_cParam_getBounds(ZSTD_c_compressionLevel).lowerBound;
}

int ZstdOutStream::maxLevel() {
  return ZSTD_cParam_getBounds(ZSTD_c_compressionLevel).upperBound;
}

}  // namespace rdr
