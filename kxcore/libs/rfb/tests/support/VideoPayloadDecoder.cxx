#include "VideoPayloadDecoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "EncoderTestSupport.h"
#include "RfbTestClient.h"
#include "rdr/MemInStream.h"
#include "rfb/varint.h"

namespace rfbtest {

namespace {

constexpr size_t kFrameStartLen = 26;  // u16 format id and the frame header

void check(bool ok, const std::string& what) {
  if (!ok) throw ClientError("video payload: " + what);
}

}  // namespace

void VideoPayloadDecoder::payload(const std::vector<uint8_t>& p) {
  check(p.size() >= 2, "shorter than its header");
  int hdr = (p[0] << 8) | p[1];
  size_t off = 2;
  if (hdr & 0x8000) {
    check(p.size() >= kFrameStartLen, "frame start shorter than the frame header");
    rdr::MemInStream is(p.data() + 2, int(kFrameStartLen - 2));
    width = int(is.readU32());
    height = int(is.readU32());
    pf.read(is);
    off = kFrameStartLen;
    firstIds.push_back(hdr & 0x7fff);
  } else {
    check(hdr == formatId,
          "format id " + std::to_string(hdr) + " within a frame of " + std::to_string(formatId));
  }
  formatId = hdr & 0x7fff;
  Delta state;
  bool firstRecord = true;
  while (off < p.size()) {
    check(off + 2 <= p.size(), "record header cut short");
    // Exactly two varint bytes.
    check((p[off] & 0x80) && !(p[off + 1] & 0x80), "record header not two varint bytes");
    int v = (p[off] & 0x7f) | (p[off + 1] << 7);
    size_t len = size_t(v >> 2);
    bool first = v & 2, last = v & 1;
    off += 2;
    check(off + len <= p.size(), "record cut short");
    check(len >= 1, "empty record");
    maxRecordLen = std::max(maxRecordLen, int(len));
    if (!first) {
      check(firstRecord, "continuation not first in payload");
      check(pendingFragments > 0, "continuation without a first fragment");
    } else {
      check(pendingFragments == 0, "unfinished rectangle");
      pendingState = state;
      pendingFirstPayload = payloadCount;
    }
    pending.insert(pending.end(), p.begin() + long(off), p.begin() + long(off + len));
    pendingFragments++;
    off += len;
    if (last) {
      Delta& s = pendingFragments == 1 ? state : pendingState;
      decodeRect(s);
      pending.clear();
      pendingFragments = 0;
    }
    firstRecord = false;
  }
  payloadCount++;
}

void VideoPayloadDecoder::decodeRect(Delta& s) {
  rdr::MemInStream is(pending.data(), int(pending.size()));
  Record r;
  r.encoding = rfb::readVarS16(is);
  int x = s.x + rfb::readVarS32(is);
  int y = s.y + rfb::readVarS32(is);
  int w = (s.x2 - s.x) + rfb::readVarS32(is);
  int h = (s.y2 - s.y) + rfb::readVarS32(is);
  r.rect = rfb::Rect(x, y, x + w, y + h);
  s.x = x, s.y = y, s.x2 = x + w, s.y2 = y + h;
  if (r.encoding == 1) {
    s.dx += rfb::readVarS32(is);
    s.dy += rfb::readVarS32(is);
    r.body = {uint8_t(s.dx), uint8_t(s.dy)};
  }
  int rest = is.nUnread();
  const uint8_t* p = pending.data() + pending.size() - rest;
  if (r.encoding != 1) r.body.assign(p, p + rest);
  r.fragments = pendingFragments;
  r.firstPayload = pendingFirstPayload;
  recs.push_back(std::move(r));
}

std::vector<uint8_t> VideoPayloadDecoder::paint(const std::vector<Record>& recs,
                                                const rfb::PixelFormat& pf, int w, int h,
                                                rfb::Region* painted) {
  check(w >= 0 && h >= 0, "no frame header");
  int bytesPP = pf.bpp / 8;
  std::vector<uint8_t> img(size_t(w) * h * bytesPP);
  std::unique_ptr<enctest::ZrlePeer> zrle;
  std::unique_ptr<enctest::Zrle2Peer> zrle2;
  int lastTilePayload = -1;
  for (const Record& r : recs) {
    if (r.encoding < 0 || r.encoding == 1) continue;
    check(r.rect.tl.x >= 0 && r.rect.tl.y >= 0 && r.rect.br.x <= w && r.rect.br.y <= h &&
              !r.rect.isEmpty(),
          "tile outside the frame");
    if (r.firstPayload != lastTilePayload) {
      zrle = std::make_unique<enctest::ZrlePeer>();
      zrle2 = std::make_unique<enctest::Zrle2Peer>();
    }
    lastTilePayload = r.firstPayload;
    int rw = r.rect.width(), rh = r.rect.height();
    std::vector<uint8_t> px;
    switch (r.encoding) {
      case 0:
        px = enctest::decodeRaw(r.body, rw, rh, bytesPP);
        break;
      case 16:
        px = zrle->decode(r.body, rw, rh, pf, 6, false);
        break;
      case 24:
        px = zrle2->decode(r.body, rw, rh, pf, 6, false);
        break;
      default:
        check(false, "no decoder for encoding " + std::to_string(r.encoding));
    }
    for (int y = 0; y < rh; y++)
      memcpy(&img[(size_t(r.rect.tl.y + y) * w + r.rect.tl.x) * bytesPP],
             &px[size_t(y) * rw * bytesPP], size_t(rw) * bytesPP);
    painted->assignUnion(rfb::Region(r.rect));
  }
  return img;
}

}  // namespace rfbtest
