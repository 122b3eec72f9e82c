#include "rfb/VideoEncoderRfb.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/TimerClock.h"
#include "rdr/MemOutStream.h"
#include "rdr/PseudoRandomStream.h"
#include "rfb/ColourMap.h"
#include "rfb/PixelBuffer.h"
#include "rfb/varint.h"
#include "rfb/videoFmtp.h"
#include "rfbenc/RawEncoder.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbenc/encodingNames.h"
#include "rtp/AudioEncoderMgr.h"
#include "rtp/FormatParams.h"
#include "rtpenc/AudioEncoderOpus.h"
#include "rtpenc/AudioEncoderPcm.h"

namespace rfb {

namespace {

plat::LogSrc vlog("VideoEncoderRfb");

plat::IntParameter rectsPerEncodeCall("_RtpRectsPerEncodeCall", "", 7, false, nullptr, 1,
                                      2147483647);

// The record header: a 14-bit varint of length and flags, always in its two
// groups.
void recordHeaderBytes(uint8_t* out, int length, bool first, bool last) {
  PLAT_ASSERT(length >= 0 && length <= VideoEncoderRfb::maxRecordLen);
  const unsigned v = unsigned(length << 2) | (first ? 2u : 0u) | (last ? 1u : 0u);
  out[0] = uint8_t(0x80 | (v & 0x7f));
  out[1] = uint8_t(v >> 7);
}

template <size_t rowBytes>
void copyRowsOf(char* out, const uint8_t* row, ptrdiff_t strideBytes, int height) {
  for (int y = 0; y < height; y++, row += strideBytes, out += rowBytes)
    memcpy(out, row, rowBytes);
}

// height rows of rowBytes, strideBytes apart, packed at out.
void copyRows(char* out, const uint8_t* row, ptrdiff_t strideBytes, size_t rowBytes, int height) {
  if (ptrdiff_t(rowBytes) == strideBytes) {
    memcpy(out, row, rowBytes * size_t(height));
    return;
  }
  // The tiles of a wide area are 16 pixels wide: 64 bytes at 32 bits per
  // pixel, 32 at 16 (and at 8, whose tiles are 32 wide); copied inline.
  switch (rowBytes) {
    case 64:
      return copyRowsOf<64>(out, row, strideBytes, height);
    case 32:
      return copyRowsOf<32>(out, row, strideBytes, height);
    default:
      for (int y = 0; y < height; y++, row += strideBytes, out += rowBytes)
        memcpy(out, row, rowBytes);
  }
}

void writeRecordHeader(rdr::OutStream& os, int length, bool first, bool last) {
  uint8_t header[VideoEncoderRfb::recordHeaderLen];
  recordHeaderBytes(header, length, first, last);
  os.writeBytes(header, VideoEncoderRfb::recordHeaderLen);
}

}  // namespace

VideoEncoderRfb::PayloadWriter::PayloadWriter(rtp::VideoEncoderCallback* cb_, int maxPayloadLen_,
                                              const Rect& frameRect_, const PixelFormat& pf,
                                              const Region& copied, const Region& changed,
                                              std::array<uint8_t, 26>& frameHeaderState,
                                              void* context_, int encoding)
    : EncoderCallback(16384),
      cb(cb_),
      context(context_),
      maxPayloadLen(maxPayloadLen_),
      frameRect(frameRect_) {
  // Checked before anything is sent: a smaller payload cannot carry the
  // frame header and one record byte.
  if (maxPayloadLen < minPayloadLen)
    throw plat::Exception(plat::kFmt, "maximum payload length %d is below %d", maxPayloadLen,
                          minPayloadLen);
  encoder = createEncoder(encoding, this);
  if (!encoder) throw plat::Exception(plat::kFmt, "no encoder for encoding %d", encoding);
  // A registry entry replaced by another encoder keeps its own writing.
  const Encoder& made = *encoder;
  plainRaw = typeid(made) == typeid(RawEncoder);

  formatId = uint16_t(((frameHeaderState[0] << 8) | frameHeaderState[1]) & 0x7fff);
  rdr::MemOutStream header(frameHeaderLen);
  header.writeU32(uint32_t(frameRect.width()));
  header.writeU32(uint32_t(frameRect.height()));
  pf.write(header);
  if (memcmp(header.data(), frameHeaderState.data() + 2, frameHeaderLen) != 0) {
    formatId = uint16_t((formatId + 1) & 0x7fff);
    covered = copied.unite(changed);
  }
  payload.writeU16(uint16_t(formatId | 0x8000));
  payload.writeBytes(header.data(), frameHeaderLen);
  memcpy(frameHeaderState.data(), payload.data(), frameHeaderState.size());
  newPayload = true;
}

VideoEncoderRfb::PayloadWriter::~PayloadWriter() = default;

// The record is written in place in the payload, behind room for its
// header, and endRect fills the header in or splits the record.
rdr::OutStream* VideoEncoderRfb::PayloadWriter::startRect(const Rect& r, int encoding,
                                                          bool relative) {
  if (encoding == 1) hasCopy = true;
  // A record left open by a failed encoder is dropped.
  if (recordStart >= 0) payload.truncate(recordStart);
  recordStart = payload.length();
  openRect = r;
  Rect fr = relative ? r.translate(plat::Point(-frameRect.tl.x, -frameRect.tl.y)) : r;
  // Room for the record header (filled in by endRect), the encoding and the
  // four position deltas, gathered for one copy.
  uint8_t head[recordHeaderLen + 3 + 4 * 5] = {};
  uint8_t* p = putVarS16(head + recordHeaderLen, int16_t(encoding));
  p = putVarS32(p, fr.tl.x - prevX);
  p = putVarS32(p, fr.tl.y - prevY);
  p = putVarS32(p, fr.width() - (prevX2 - prevX));
  p = putVarS32(p, fr.height() - (prevY2 - prevY));
  payload.writeBytes(head, int(p - head));
  prevX = fr.tl.x;
  prevY = fr.tl.y;
  prevX2 = fr.br.x;
  prevY2 = fr.br.y;
  return &payload;
}

void VideoEncoderRfb::PayloadWriter::writeCopyDelta(int dx, int dy) {
  uint8_t deltas[2 * 5];
  uint8_t* p = putVarS32(deltas, dx - prevDx);
  p = putVarS32(p, dy - prevDy);
  payload.writeBytes(deltas, int(p - deltas));
  prevDx = dx;
  prevDy = dy;
}

void VideoEncoderRfb::PayloadWriter::putRecordHeader(int length, bool first, bool last) {
  recordHeaderBytes(reinterpret_cast<uint8_t*>(payload.data()) + recordStart, length, first, last);
}

void VideoEncoderRfb::PayloadWriter::writeRawTile(const Rect& tile, PixelBuffer& pb) {
  startRect(tile, encoder->getEncoding(), true);
  if (!tile.isEmpty()) {
    const int bpp = pb.getPF().bpp / 8;
    const size_t rowBytes = size_t(tile.width()) * size_t(bpp);
    const int64_t total = int64_t(rowBytes) * tile.height();
    if (total > INT32_MAX) throw plat::Exception("Raw: rectangle too large");
    if (payload.getEnd() - payload.getPtr() < total) payload.overrun(int(total), 1);
    int stride = 0;
    const uint8_t* rows = pb.getPixelsR(tile, &stride);
    char* out = payload.getPtr();
    copyRows(out, rows, ptrdiff_t(stride) * bpp, rowBytes, tile.height());
    payload.setptr(out + total);
  }
  endRect(false);
}

void VideoEncoderRfb::PayloadWriter::endRect(bool) {
  const int body = recordStart + recordHeaderLen;
  const int total = payload.length() - body;
  if (total <= maxRecordLen && body + total <= maxPayloadLen) {
    putRecordHeader(total, true, true);
    covered.assignUnion(Region(openRect));
    recordCount++;
  } else {
    // Fragments over consecutive payloads; each also fits the 12-bit length.
    // The first stays where it was written, the rest is moved aside.
    int avail = std::min(maxPayloadLen - body, maxRecordLen);
    // encode() leaves room before every record; a fresh payload always has some.
    PLAT_ASSERT(avail >= 1 && avail < total);
    spill.reset();
    spill.writeBytes(payload.data() + body + avail, total - avail);
    payload.truncate(body + avail);
    putRecordHeader(avail, true, false);
    covered.assignUnion(Region(openRect));
    recordCount++;
    flush(false);
    const int rest = total - avail;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(spill.data());
    int done = 0;
    while (done < rest) {
      avail = std::min(maxPayloadLen - int(payload.length()) - recordHeaderLen, maxRecordLen);
      PLAT_ASSERT(avail >= 1);
      int n = std::min(rest - done, avail);
      bool last = done + n == rest;
      writeRecordHeader(payload, n, false, last);
      payload.writeBytes(bytes + done, n);
      covered.assignUnion(Region(openRect));
      recordCount++;
      done += n;
      if (!last) flush(false);
    }
    spill.reset();
  }
  recordStart = -1;
}

void VideoEncoderRfb::PayloadWriter::flush(bool endOfFrame) {
  cb->payloadReady(endOfFrame, context, payload.length(),
                   reinterpret_cast<const uint8_t*>(payload.data()), covered, hasCopy);
  startPayload();
}

void VideoEncoderRfb::PayloadWriter::startPayload() {
  hasCopy = false;
  payload.reset();
  payload.writeU16(formatId);
  recordCount = 0;
  resetDeltas();
  covered.clear();
  newPayload = true;
}

void VideoEncoderRfb::PayloadWriter::resetDeltas() {
  prevX = prevY = prevX2 = prevY2 = 0;
  prevDx = prevDy = 0;
}

VideoEncoderRfb::VideoEncoderRfb(rtp::VideoEncoderCallback* cb_, const rtp::MediaFormat& mf,
                                 int preferred)
    : cb(cb_), format(mf) {
  rdr::PseudoRandomStream random(uint64_t(plat::TimerClock::mono()) ^
                                 uint64_t(reinterpret_cast<uintptr_t>(this)));
  unsigned id = rdr::readRandomBelow(random, 32768);
  frameHeaderState[0] = uint8_t(id >> 8);
  frameHeaderState[1] = uint8_t(id);

  rtp::FormatParams params(mf.fmtp.value_or(""));
  if (auto pf = params.value("pf")) viewerPF = parsePixelFormatText(*pf);
  auto encText = params.value("enc");
  if (!encText) return;
  auto list = parseNumberList(*encText);
  if (!list) return;
  auto has = [&](int e) { return std::find(list->begin(), list->end(), e) != list->end(); };
  copyRectOK = has(1);
  for (int e : *list) {
    if (isEncodingRegistered(e)) {
      encoding = e;
      break;
    }
  }
  if (vlog.admits(30))
    vlog.status("Encodings %s", encodingListText(int(list->size()), list->data()).str());
  // An unregistered preferred encoding would leave the frames without an
  // encoder.
  if (preferred >= 0 && has(preferred) && isEncodingRegistered(preferred)) {
    vlog.status("Using server preferred encoding");
    encoding = preferred;
  }
  vlog.status("Current encoding %s", encodingName(encoding).str());
}

VideoEncoderRfb::~VideoEncoderRfb() = default;

void VideoEncoderRfb::startFrame(const rtp::VideoFrame& f) {
  pb = f.pb;
  nativePb = f.nativePb;
  mapFirst = f.mapFirst;
  mapEnd = f.mapEnd;
  copied = f.copied;
  copyDelta = f.copyDelta;
  changed = f.changed;
  if (!copyRectOK) {
    changed.assignUnion(copied);
    copied.clear();
    copyDelta = plat::Point(0, 0);
  }
  // A refused frame must not leave the previous one to be continued.
  tiles.reset();
  payloads.reset();
  copyBoxes.clear();
  copyNext = 0;
  mapPending = false;
  payloads =
      std::make_unique<PayloadWriter>(cb, f.maxPayloadLen, pb->getRect(), pb->getPF(), copied,
                                      changed, frameHeaderState, f.context, encoding);
  payloads->getEncoder()->alignRegion(changed, pb->getRect().tl);
  changed.assignIntersect(Region(pb->getRect()));
  copied.assignIntersect(Region(pb->getRect()));

  bool fast = f.interval >= 0 && f.interval <= 0.04;
  int s;
  if (encoding == 21 || encoding == 22)
    s = fast ? 128 : 64;
  else if (encoding == 24)
    s = fast ? 48 : 32;
  else if (encoding == 16)
    s = fast ? 32 : 24;
  else
    s = 16;
  if (pb->getPF().bpp == 8) s += 16;

  mapPending = !pb->getPF().trueColour && mapFirst < mapEnd;

  // The copy walk: a box is sent before the boxes it would overwrite.
  bool bottomUp = copyDelta.y > 0 || (copyDelta.y == 0 && copyDelta.x > 0);
  bool rightToLeft = copyDelta.x > 0;
  std::vector<std::vector<Rect>> bands;
  for (const RgnRect& b : copied) {
    if (bands.empty() || bands.back().front().tl.y != b.y1) bands.emplace_back();
    bands.back().push_back(Rect(b));
  }
  if (bottomUp) std::reverse(bands.begin(), bands.end());
  for (auto& band : bands) {
    if (rightToLeft) std::reverse(band.begin(), band.end());
    copyBoxes.insert(copyBoxes.end(), band.begin(), band.end());
  }
  tiles = std::make_unique<RegionTileIterator>(changed, s * s, 16);
}

bool VideoEncoderRfb::encode(int* pixelsOut) {
  int pixels = 0;
  if (payloads) {
    // A payload without records is never flushed: it would carry nothing.
    if (mapPending) {
      if (payloads->room() < 200 && payloads->records() > 0) payloads->flush(false);
      writeColourMap();
      mapPending = false;
    }
    for (; copyNext < copyBoxes.size(); copyNext++) {
      if (payloads->room() < 35 && payloads->records() > 0) payloads->flush(false);
      payloads->startRect(copyBoxes[copyNext], 1, true);
      payloads->writeCopyDelta(copyDelta.x, copyDelta.y);
      payloads->endRect(false);
    }
    Encoder* enc = payloads->getEncoder();
    int perCall = rectsPerEncodeCall.getValue();
    for (int n = 0; n < perCall && tiles && !tiles->done(); n++, tiles->next()) {
      if (payloads->room() < 200 && payloads->records() > 0) {
        payloads->flush(false);
        enc->reset();
      } else if (payloads->newPayload) {
        enc->reset();
      }
      payloads->newPayload = false;
      Rect tile = tiles->tile();
      if (payloads->rawTiles()) {
        payloads->writeRawTile(tile, *pb);
      } else {
        bool complete = enc->writeRect(tile, *pb, *nativePb);
        PLAT_ASSERT(complete);
      }
      pixels += int(tile.area());
    }
  }
  if (pixelsOut) *pixelsOut = pixels;
  bool done = !payloads || (copyNext >= copyBoxes.size() && (!tiles || tiles->done()));
  if (done && payloads && payloads->records() > 0) payloads->flush(true);
  return done;
}

void VideoEncoderRfb::writeColourMap() {
  // Entries the map does not hold go as black.
  int first = std::max(mapFirst, 0);
  int end = std::min(mapEnd, 65536);
  if (first >= end) return;
  const ColourMap* map = pb->getColourMap();
  rdr::OutStream* os = payloads->startRect(pb->getRect(), pseudoEncodingColourMap, true);
  os->writeU16(uint16_t(first));
  for (int i = first; i < end; i++) {
    Rgb c{0, 0, 0};
    if (map) map->lookup(i, &c);
    os->writeU8(uint8_t(c.red));
    os->writeU8(uint8_t(c.green));
    os->writeU8(uint8_t(c.blue));
  }
  payloads->endRect(false);
}

void VideoEncoderRfb::alignRegion(Region& r, const plat::Point& origin) {
  r = r.alignedTo(plat::Point(16, 16), origin);
}

void registerAudioEncoders() {
  // In this order: offers list Opus first, then L16, then L24.
  rtp::AudioEncoderMgr& mgr = rtp::AudioEncoderMgr::instance();
  mgr.registerFactory(&rtp::AudioEncoderFactoryOpus::instance(), true);
  mgr.registerFactory(&rtp::AudioEncoderFactoryPcm::l16(), true);
  mgr.registerFactory(&rtp::AudioEncoderFactoryPcm::l24(), true);
}

}  // namespace rfb
