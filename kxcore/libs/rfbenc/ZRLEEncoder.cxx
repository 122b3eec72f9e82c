#include "rfbenc/ZRLEEncoder.h"

#include <algorithm>
#include <cstdint>

#include "plat/Exception.h"
#include "rfb/PixelBuffer.h"
#include "rfb/Region.h"
#include "rfbenc/EncoderCallback.h"
#include "rfbenc/encoderParams.h"
#include "rfbenc/impl/checkRect.h"

namespace rfb {

namespace {

constexpr int kTileSize = 64;
constexpr int kDefaultRoom = 65536;

}  // namespace

ZRLEEncoder::ZRLEEncoder(EncoderCallback* writer_, int encoding_, bool resetPerRect,
                         bool alwaysLengthPrefix)
    : Encoder(writer_, encoding_),
      zlib(nullptr, 16384, zlibLevelParam().getTypedValue()),
      mem(0),
      coder(writer_, this, kTileSize, false, resetPerRect, false),
      lengthPrefix(alwaysLengthPrefix || writer_->protocolMajor() == 3) {
  coder.setCompressed(true);
}

std::unique_ptr<Encoder> ZRLEEncoder::create(EncoderCallback* writer, int encoding) {
  return std::unique_ptr<Encoder>(new ZRLEEncoder(writer, encoding));
}

void ZRLEEncoder::startRow() {
  rowStart = mem.length();
  rowIndex++;
  tileIndex = -1;
}

void ZRLEEncoder::startTile() {
  tileStart = mem.length();
  tileIndex++;
}

void ZRLEEncoder::endTile() {
  if (flushAfterTile) zlib.flush(0);
}

void ZRLEEncoder::endRow() {
  if (flushAfterRow) zlib.flush(0);
}

bool ZRLEEncoder::writeRect(const Rect& rect, PixelBuffer& pb, PixelBuffer&) {
  return encode(rect, nullptr, pb, 0, nullptr, true);
}

void ZRLEEncoder::writeRectData(const Rect& rect, rdr::OutStream& os, PixelBuffer& pb,
                                PixelBuffer&) {
  encode(rect, &os, pb, 0, nullptr, false);
}

void ZRLEEncoder::reset() {
  zlib.discard();
  coder.resetPalettes();
  fresh = true;
}

void ZRLEEncoder::rollBack(int pos) {
  // The bytes before pos stay where they are; only the tail is dropped.
  mem.reset();
  mem.skip(pos);
  zlib.discard();
  if (!fresh || pos > 0) {
    // The restarted compressor opens with a zlib header, which the peer,
    // in the middle of the stream, must not see: it goes, with a byte to
    // compress and a full flush, into a stream that is thrown away.
    rdr::MemOutStream sink(64);
    zlib.setUnderlying(&sink);
    zlib.writeU8(0);
    zlib.flush(1);
  }
  zlib.setUnderlying(&mem);
}

bool ZRLEEncoder::encode(const Rect& rect, rdr::OutStream* os, PixelBuffer& pb, int limit,
                         Rect* done, bool withRectHeader) {
  PLAT_ASSERT(!os == withRectHeader);
  Rect unused;
  if (!done) done = &unused;
  // Before any header goes out.
  checkRectInside(rect, pb);
  *done = rect;
  rowIndex = -1;

  if (!lengthPrefix && limit <= 0) {
    flushAfterRow = flushAfterTile = false;
    if (withRectHeader) os = writer->startRect(rect, encoding, true);
    zlib.setUnderlying(os);
    coder.encodeRect(rect, zlib, pb);
    zlib.flush(0);
    if (withRectHeader) writer->endRect(false);
    fresh = false;
    return true;
  }

  mem.reset();
  mem.setMaxSize(limit > 0 ? limit : 0);
  const int room = limit > 0 ? std::min(limit, kDefaultRoom) : kDefaultRoom;
  if (mem.getCapacity() < room) mem.overrun(room, 1);
  zlib.setUnderlying(&mem);
  // Only a budget needs the points a cut can roll back to; each flush
  // ends the compressor's block and costs bytes.
  flushAfterRow = limit > 0;
  flushAfterTile = false;
  bool complete = true;
  if (limit <= 0) {
    // Without a budget a full buffer is a failure like any other.
    coder.encodeRect(rect, zlib, pb);
    zlib.flush(0);
  } else {
    try {
      coder.encodeRect(rect, zlib, pb);
    } catch (rdr::OutStreamFull&) {
      rollBack(rowStart);
      const int failedRowTop = rect.tl.y + rowIndex * kTileSize;
      if (rowIndex > 0) {
        done->br.y = failedRowTop;
        complete = false;
      } else {
        // Not even the first tile row fits: send as many of its tiles as do.
        *done = Rect(rect.tl.x, rect.tl.y, rect.br.x, std::min(rect.br.y, rect.tl.y + kTileSize));
        flushAfterTile = true;
        rowIndex = -1;
        try {
          coder.encodeRect(*done, zlib, pb);
          complete = false;
        } catch (rdr::OutStreamFull&) {
          rollBack(tileStart);
          if (tileIndex > 0) {
            done->br.x = rect.tl.x + tileIndex * kTileSize;
            complete = false;
          } else {
            PLAT_ASSERT(withRectHeader);
            writer->writeEmptyRect();
            *done = Rect();
            mem.setMaxSize(0);
            return false;
          }
        }
      }
    }
  }
  mem.setMaxSize(0);

  if (withRectHeader) os = writer->startRect(*done, encoding, true);
  if (lengthPrefix) os->writeU32(uint32_t(mem.length()));
  os->writeBytes(mem.data(), mem.length());
  if (withRectHeader) writer->endRect(false);
  // Every viewer's encoder would otherwise hold its largest rectangle's
  // bytes for as long as it lives; growing back to it costs little beside
  // the compression.
  if (mem.getCapacity() > kDefaultRoom) delete[] mem.release();
  fresh = false;
  return complete;
}

bool ZRLEEncoder::writeRects(const Region& region, PixelBuffer& pb, PixelBuffer&, Region* sent) {
  const int64_t budget =
      miniUpdatesParam().getTypedValue() ? miniUpdateSizeParam().getTypedValue() : 0;
  const uint64_t start = writer->bytesWritten();
  // The writer's list is only valid until its next call.
  std::span<const RgnRect> list = writer->getRects(region);
  boxes.assign(list.begin(), list.end());

  bool allComplete = true;
  bool first = true;
  for (const RgnRect& box : boxes) {
    const Rect r(box);
    int64_t remaining = 0;
    bool skip = !allComplete;
    if (budget > 0) {
      remaining = budget - int64_t(writer->bytesWritten() - start);
      if (remaining <= 0) skip = true;
    }
    if (skip) {
      writer->writeEmptyRect();
      if (sent) sent->assignSubtract(Region(r));
      allComplete = false;
      first = false;
      continue;
    }
    Rect done;
    if (!encode(r, nullptr, pb, int(remaining), &done, true)) {
      allComplete = false;
      if (done.isEmpty() && first) throw plat::Exception("MiniUpdateSize is too small");
      if (sent) {
        sent->assignSubtract(Region(r));
        sent->assignUnion(Region(done));
      }
    }
    first = false;
  }
  return allComplete;
}

}  // namespace rfb
