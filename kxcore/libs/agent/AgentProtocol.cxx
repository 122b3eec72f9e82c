#include "agent/AgentProtocol.h"

#include <cstring>

#include "agent/AgentMsgNames.h"
#include "io/MsgIpc.h"
#include "plat/Exception.h"
#include "rdr/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/OutStream.h"
#include "rdr/OutStreamV4.h"

namespace agent {

namespace {

// The longest region on the wire: 65535 boxes after the count and extents.
constexpr size_t kMaxRegionBytes = 10 + 65535 * 8;
// A POSIX descriptor: kind, size, name length, name, isFile, position.
constexpr size_t kMaxSegmentBytes = 1 + 4 + 4 + kAgentMaxSegmentName + 1 + 8;
constexpr size_t kMaxMonitorBytes = 4 + 20 + 3 * 256;

struct BodyLimit {
  const char* name;
  bool toAgent;
  size_t maxLength;
};

// Every message of the protocol with the largest body it can have, so that a
// peer can never make a reader hold more.
const BodyLimit kBodyLimits[] = {
    {kAgentStart, true, 0},
    {kAgentStop, true, 0},
    {kAgentFbUpdateRequest, true, 0},
    {kAgentPointerEvent, true, 13},
    {kAgentKeyEvent, true, 5},
    {kAgentClientCutText, true, 4 + kAgentMaxCutText},
    // Every parameter in one message: a generous bound on the whole table.
    {kAgentSetParams, true, 1u << 20},
    {kAgentSetLogLevel, true, 4},
    {kAgentSetXServerOwner, true, 16},
    {kAgentSetDisplayMode, true, 8},
    {kAgentSetMonitor, true, 256},
    {kAgentInit, false, 4},
    {kAgentInitRectAndPf, false, 32},
    {kAgentSetPixelBuffer, false, 16 + 16 + 4 + 1 + kMaxSegmentBytes},
    {kAgentSetColourMapEntries, false, 2 + 256 * 3},
    {kAgentServerCutText, false, 4 + kAgentMaxCutText},
    {kAgentBell, false, 0},
    {kAgentDesktopFailure, false, 2 * 256},
    {kAgentCloseClients, false, 4 + kAgentMaxCloseReason + 256 + 4},
    {kAgentFbUpdate, false, 2 * kMaxRegionBytes + 8},
    {kAgentSetCursorImage, false,
     1 + 16 + 16 + 4 + 4 + size_t(kAgentMaxCursorSize) * kAgentMaxCursorSize * 4},
    {kAgentSetCursorPos, false, 8},
    {kAgentLocalInput, false, 0},
    {kAgentSetBlankRegion, false, kMaxRegionBytes},
    {kAgentLogMsg, false, 4 + 256 + 4 + kAgentMaxLogText},
    {kAgentCaptureBroken, false, 1},
    {kAgentDesktopUidChanged, false, 8 + 256},
    {kAgentDisplayModesSupported, false, 1},
    {kAgentDisplayModesUpdated, false, 0},
    {kAgentMonitorsUpdated, false, 1 + 255 * kMaxMonitorBytes + 2 * 256},
};

const BodyLimit* findLimit(const char* name, bool toAgent) {
  for (const BodyLimit& l : kBodyLimits) {
    if (l.toAgent == toAgent && strcmp(l.name, name) == 0) return &l;
  }
  return nullptr;
}

// Writing.

void writeStr8(rdr::OutStream& os, const std::string& s) {
  const size_t len = s.size() < 255 ? s.size() : 255;
  os.writeU8(uint8_t(len));
  os.writeBytes(s.data(), int(len));
}

void writeStr32(rdr::OutStream& os, const std::string& s, size_t max) {
  const size_t len = s.size() < max ? s.size() : max;
  os.writeU32(uint32_t(len));
  os.writeBytes(s.data(), int(len));
}

void writeRect(rdr::OutStream& os, const rfb::Rect& r) {
  os.writeU32(uint32_t(r.tl.x));
  os.writeU32(uint32_t(r.tl.y));
  os.writeU32(uint32_t(r.br.x));
  os.writeU32(uint32_t(r.br.y));
}

void writeBox(rdr::OutStream& os, const rfb::RgnRect& b) {
  os.writeU16(uint16_t(b.x1));
  os.writeU16(uint16_t(b.y1));
  os.writeU16(uint16_t(b.x2));
  os.writeU16(uint16_t(b.y2));
}

// A region of one box or none goes as count 1 and its extents alone.
void writeRegion(rdr::OutStream& os, const rfb::Region& r) {
  const int n = r.isBroken() ? 0 : r.numRects();
  if (n < 2) {
    os.writeU16(1);
    writeBox(os, static_cast<rfb::RgnRect>(r.extents()));
    return;
  }
  r.write(os);
}

void writeCutText(rdr::OutStream& os, const std::string& text) {
  if (text.size() > kAgentMaxCutText) {
    throw plat::Exception(plat::kFmt, "Clipboard text of %zu bytes exceeds %u", text.size(),
                          unsigned(kAgentMaxCutText));
  }
  writeStr32(os, text, kAgentMaxCutText);
}

void writeBody(rdr::OutStream&, const AgentStart&) {}
void writeBody(rdr::OutStream&, const AgentStop&) {}
void writeBody(rdr::OutStream&, const AgentFbUpdateRequest&) {}
void writeBody(rdr::OutStream& os, const AgentPointerEvent& m) {
  os.writeU32(uint32_t(m.x));
  os.writeU32(uint32_t(m.y));
  os.writeU32(m.buttonMask);
  os.writeU8(m.relative ? 1 : 0);
}
void writeBody(rdr::OutStream& os, const AgentKeyEvent& m) {
  os.writeU32(m.keysym);
  os.writeU8(m.down ? 1 : 0);
}
void writeBody(rdr::OutStream& os, const AgentClientCutText& m) {
  writeCutText(os, m.text);
}
void writeBody(rdr::OutStream& os, const AgentSetParams& m) {
  for (const AgentParamEntry& e : m.entries) {
    writeStr8(os, e.name);
    writeStr32(os, e.value, kAgentMaxParamValue);
    os.writeU32(e.priority);
  }
}
void writeBody(rdr::OutStream& os, const AgentSetLogLevel& m) {
  os.writeU32(m.level);
}
void writeBody(rdr::OutStream& os, const AgentSetXServerOwner& m) {
  os.writeU64(m.uid);
  os.writeU64(m.gid);
}
void writeBody(rdr::OutStream& os, const AgentSetDisplayMode& m) {
  os.writeU32(uint32_t(m.width));
  os.writeU32(uint32_t(m.height));
}
void writeBody(rdr::OutStream& os, const AgentSetMonitor& m) {
  writeStr8(os, m.name);
}

void writeBody(rdr::OutStream& os, const AgentInit& m) {
  os.writeU32(m.protocolValue);
}
void writeBody(rdr::OutStream& os, const AgentInitRectAndPf& m) {
  writeRect(os, m.rect);
  m.pf.write(os);
}
void writeBody(rdr::OutStream& os, const AgentSetPixelBuffer& m) {
  m.pf.write(os);
  writeRect(os, m.rect);
  os.writeU32(m.stride);
  os.writeU8(m.newSegment ? 1 : 0);
  if (m.newSegment) os.writeBytes(m.segment.bytes.data(), int(m.segment.bytes.size()));
}
void writeBody(rdr::OutStream& os, const AgentSetColourMapEntries& m) {
  const size_t count = m.colours.size();
  if (count == 0 || m.first + count > 256) {
    throw plat::Exception(plat::kFmt, "setColourMapEntries: %zu entries from %d", count,
                          int(m.first));
  }
  os.writeU8(m.first);
  os.writeU8(uint8_t(count - 1));
  for (const AgentColour& c : m.colours) {
    os.writeU8(c.red);
    os.writeU8(c.green);
    os.writeU8(c.blue);
  }
}
void writeBody(rdr::OutStream& os, const AgentServerCutText& m) {
  writeCutText(os, m.text);
}
void writeBody(rdr::OutStream&, const AgentBell&) {}
void writeBody(rdr::OutStream& os, const AgentDesktopFailure& m) {
  writeStr8(os, m.message);
  writeStr8(os, m.type);
}
void writeBody(rdr::OutStream& os, const AgentCloseClients& m) {
  writeStr32(os, m.reason, kAgentMaxCloseReason);
  writeStr8(os, m.type);
  os.writeU32(m.code);
}
void writeBody(rdr::OutStream& os, const AgentFbUpdate& m) {
  writeRegion(os, m.copied);
  os.writeU32(uint32_t(m.dx));
  os.writeU32(uint32_t(m.dy));
  writeRegion(os, m.changed);
}
void writeBody(rdr::OutStream& os, const AgentSetCursorImage& m) {
  os.writeU8(m.present ? 1 : 0);
  if (!m.present) return;
  if (int64_t(m.data.size()) != m.rect.area() * m.pf.bpp / 8) {
    throw plat::Exception(plat::kFmt, "setCursorImage: %zu bytes for a %dx%d cursor", m.data.size(),
                          m.rect.width(), m.rect.height());
  }
  m.pf.write(os);
  writeRect(os, m.rect);
  os.writeU32(m.alphaThreshold);
  os.writeU32(uint32_t(m.data.size()));
  os.writeBytes(m.data.data(), int(m.data.size()));
}
void writeBody(rdr::OutStream& os, const AgentSetCursorPos& m) {
  os.writeU32(uint32_t(m.x));
  os.writeU32(uint32_t(m.y));
}
void writeBody(rdr::OutStream&, const AgentLocalInput&) {}
void writeBody(rdr::OutStream& os, const AgentSetBlankRegion& m) {
  writeRegion(os, m.region);
}
void writeBody(rdr::OutStream& os, const AgentLogMsg& m) {
  os.writeU32(m.level);
  writeStr8(os, m.source);
  writeStr32(os, m.text, kAgentMaxLogText);
}
void writeBody(rdr::OutStream& os, const AgentCaptureBroken& m) {
  os.writeU8(m.broken ? 1 : 0);
}
void writeBody(rdr::OutStream& os, const AgentDesktopUidChanged& m) {
  os.writeU64(uint32_t(m.uid));
  writeStr8(os, m.xauthority);
}
void writeBody(rdr::OutStream& os, const AgentDisplayModesSupported& m) {
  os.writeU8(m.supported ? 1 : 0);
}
void writeBody(rdr::OutStream&, const AgentDisplayModesUpdated&) {}
void writeBody(rdr::OutStream& os, const AgentMonitorsUpdated& m) {
  if (m.monitors.size() > 255) {
    throw plat::Exception(plat::kFmt, "monitorsUpdated: %zu monitors", m.monitors.size());
  }
  os.writeU8(uint8_t(m.monitors.size()));
  for (const rfb::MonitorInfo& info : m.monitors)
    info.write(os);
  writeStr8(os, m.setting);
  writeStr8(os, m.current);
}

const char* nameOf(const AgentStart&) {
  return kAgentStart;
}
const char* nameOf(const AgentStop&) {
  return kAgentStop;
}
const char* nameOf(const AgentFbUpdateRequest&) {
  return kAgentFbUpdateRequest;
}
const char* nameOf(const AgentPointerEvent&) {
  return kAgentPointerEvent;
}
const char* nameOf(const AgentKeyEvent&) {
  return kAgentKeyEvent;
}
const char* nameOf(const AgentClientCutText&) {
  return kAgentClientCutText;
}
const char* nameOf(const AgentSetParams&) {
  return kAgentSetParams;
}
const char* nameOf(const AgentSetLogLevel&) {
  return kAgentSetLogLevel;
}
const char* nameOf(const AgentSetXServerOwner&) {
  return kAgentSetXServerOwner;
}
const char* nameOf(const AgentSetDisplayMode&) {
  return kAgentSetDisplayMode;
}
const char* nameOf(const AgentSetMonitor&) {
  return kAgentSetMonitor;
}
const char* nameOf(const AgentInit&) {
  return kAgentInit;
}
const char* nameOf(const AgentInitRectAndPf&) {
  return kAgentInitRectAndPf;
}
const char* nameOf(const AgentSetPixelBuffer&) {
  return kAgentSetPixelBuffer;
}
const char* nameOf(const AgentSetColourMapEntries&) {
  return kAgentSetColourMapEntries;
}
const char* nameOf(const AgentServerCutText&) {
  return kAgentServerCutText;
}
const char* nameOf(const AgentBell&) {
  return kAgentBell;
}
const char* nameOf(const AgentDesktopFailure&) {
  return kAgentDesktopFailure;
}
const char* nameOf(const AgentCloseClients&) {
  return kAgentCloseClients;
}
const char* nameOf(const AgentFbUpdate&) {
  return kAgentFbUpdate;
}
const char* nameOf(const AgentSetCursorImage&) {
  return kAgentSetCursorImage;
}
const char* nameOf(const AgentSetCursorPos&) {
  return kAgentSetCursorPos;
}
const char* nameOf(const AgentLocalInput&) {
  return kAgentLocalInput;
}
const char* nameOf(const AgentSetBlankRegion&) {
  return kAgentSetBlankRegion;
}
const char* nameOf(const AgentLogMsg&) {
  return kAgentLogMsg;
}
const char* nameOf(const AgentCaptureBroken&) {
  return kAgentCaptureBroken;
}
const char* nameOf(const AgentDesktopUidChanged&) {
  return kAgentDesktopUidChanged;
}
const char* nameOf(const AgentDisplayModesSupported&) {
  return kAgentDisplayModesSupported;
}
const char* nameOf(const AgentDisplayModesUpdated&) {
  return kAgentDisplayModesUpdated;
}
const char* nameOf(const AgentMonitorsUpdated&) {
  return kAgentMonitorsUpdated;
}

// Parsing a whole body held in memory. Running past its end is a short body.

class BodyParser {
 public:
  BodyParser(const char* name, const void* body, size_t length)
      : name_(name),
        start_(static_cast<const char*>(body)),
        length_(length),
        in_(body, int(length)) {}

  rdr::InStream& in() { return in_; }
  size_t pos() { return size_t(in_.pos()); }
  size_t left() { return length_ - pos(); }
  bool atEnd() { return in_.atEnd(); }

  [[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    plat::Exception e(plat::kFmt, "%s: ", name_);
    va_list args;
    va_start(args, format);
    e.appendVf(format, args);
    va_end(args);
    throw e;
  }

  // len bytes, refused before anything is kept when the body is shorter.
  std::string bytes(size_t len) {
    if (len > left()) fail("message too short");
    std::string s(start_ + pos(), len);
    in_.skip(int(len));
    return s;
  }
  std::string str8() { return bytes(in_.readU8()); }
  std::string str32(unsigned max, const char* what) {
    const uint32_t len = in_.readU32();
    if (len > max) fail("%s of %u bytes exceeds %u", what, len, max);
    return bytes(len);
  }
  std::string cutText() {
    const uint32_t len = in_.readU32();
    if (len & 0x80000000u) fail("text length 0x%x has the sign bit set", len);
    if (len > kAgentMaxCutText) fail("text of %u bytes exceeds %u", len, kAgentMaxCutText);
    return bytes(len);
  }
  rfb::Rect rect() {
    const int32_t x1 = int32_t(in_.readU32()), y1 = int32_t(in_.readU32());
    const int32_t x2 = int32_t(in_.readU32()), y2 = int32_t(in_.readU32());
    return rfb::Rect(x1, y1, x2, y2);
  }
  // A rectangle that regions and pixel buffers can hold: 16-bit corners,
  // not inverted.
  rfb::Rect bufferRect() {
    rfb::Rect r = rect();
    if (r.tl.x < -32768 || r.tl.y < -32768 || r.br.x > 32767 || r.br.y > 32767 || r.br.x < r.tl.x ||
        r.br.y < r.tl.y) {
      fail("bad rectangle %d,%d-%d,%d", r.tl.x, r.tl.y, r.br.x, r.br.y);
    }
    return r;
  }
  rfb::PixelFormat pixelFormat() {
    rfb::PixelFormat pf;
    pf.read(in_);
    if (!pf.isValid()) fail("invalid pixel format");
    return pf;
  }
  rfb::Region region() {
    // The boxes are counted before any room is made for them.
    if (left() >= 2) {
      const size_t count = (uint8_t(start_[pos()]) << 8) | uint8_t(start_[pos() + 1]);
      if (count >= 2 && 10 + count * 8 > left()) fail("message too short");
    }
    rfb::Region r;
    int state = -1;
    r.read(in_, state);
    return r;
  }
  uint32_t u32With32BitsAbove(const char* what) {
    const uint64_t v = in_.readU64();
    if (v >> 32) fail("%s 0x%llx out of range", what, static_cast<unsigned long long>(v));
    return uint32_t(v);
  }
  // The segment descriptor's bytes: as far as its kind says it reaches.
  AgentSegmentDescriptor segment() {
    const size_t begin = pos();
    const uint8_t kind = in_.readU8();
    if (kind == 0) {
      in_.readU32();  // size
      const uint32_t nameLen = in_.readU32();
      if (nameLen > kAgentMaxSegmentName) {
        fail("segment name of %u bytes exceeds %u", nameLen, kAgentMaxSegmentName);
      }
      bytes(nameLen);
      in_.readU8();   // isFile
      in_.readU64();  // position
    } else if (kind == 1) {
      in_.readU32();  // size
      in_.readU32();  // id
    } else {
      throw plat::Exception("Unsupported memory type received");
    }
    return AgentSegmentDescriptor{std::string(start_ + begin, pos() - begin)};
  }

 private:
  const char* name_;
  const char* start_;
  size_t length_;
  rdr::MemInStream in_;
};

ToAgentMsg parseTo(BodyParser& p, const char* name) {
  rdr::InStream& in = p.in();
  if (!strcmp(name, kAgentStart)) return AgentStart{};
  if (!strcmp(name, kAgentStop)) return AgentStop{};
  if (!strcmp(name, kAgentFbUpdateRequest)) return AgentFbUpdateRequest{};
  if (!strcmp(name, kAgentPointerEvent)) {
    AgentPointerEvent m;
    m.x = int32_t(in.readU32());
    m.y = int32_t(in.readU32());
    m.buttonMask = in.readU32();
    m.relative = in.readU8() != 0;
    return m;
  }
  if (!strcmp(name, kAgentKeyEvent)) {
    AgentKeyEvent m;
    m.keysym = in.readU32();
    m.down = in.readU8() != 0;
    return m;
  }
  if (!strcmp(name, kAgentClientCutText)) return AgentClientCutText{p.cutText()};
  if (!strcmp(name, kAgentSetParams)) {
    AgentSetParams m;
    while (!p.atEnd()) {
      AgentParamEntry e;
      e.name = p.str8();
      e.value = p.str32(kAgentMaxParamValue, "value");
      e.priority = in.readU32();
      m.entries.push_back(std::move(e));
    }
    return m;
  }
  if (!strcmp(name, kAgentSetLogLevel)) return AgentSetLogLevel{in.readU32()};
  if (!strcmp(name, kAgentSetXServerOwner)) {
    AgentSetXServerOwner m;
    m.uid = p.u32With32BitsAbove("uid");
    m.gid = p.u32With32BitsAbove("gid");
    return m;
  }
  if (!strcmp(name, kAgentSetDisplayMode)) {
    AgentSetDisplayMode m;
    m.width = int32_t(in.readU32());
    m.height = int32_t(in.readU32());
    if (m.width < 1 || m.width > 32767 || m.height < 1 || m.height > 32767)
      p.fail("bad size %dx%d", m.width, m.height);
    return m;
  }
  if (!strcmp(name, kAgentSetMonitor)) return AgentSetMonitor{p.str8()};
  throw plat::Exception(plat::kFmt, "Unknown agent message '%s'", name);
}

FromAgentMsg parseFrom(BodyParser& p, const char* name) {
  rdr::InStream& in = p.in();
  if (!strcmp(name, kAgentInit)) return AgentInit{in.readU32()};
  if (!strcmp(name, kAgentInitRectAndPf)) {
    AgentInitRectAndPf m;
    m.rect = p.bufferRect();
    m.pf = p.pixelFormat();
    return m;
  }
  if (!strcmp(name, kAgentSetPixelBuffer)) {
    AgentSetPixelBuffer m;
    m.pf = p.pixelFormat();
    m.rect = p.bufferRect();
    m.stride = in.readU32();
    if (m.stride < uint32_t(m.rect.width()))
      p.fail("stride %u below the width %d", m.stride, m.rect.width());
    // Rows of a 16-bit-wide buffer, with room for the padding of any
    // display.
    if (m.stride > 65536) p.fail("stride %u too large", m.stride);
    m.newSegment = in.readU8() != 0;
    if (m.newSegment) m.segment = p.segment();
    return m;
  }
  if (!strcmp(name, kAgentSetColourMapEntries)) {
    AgentSetColourMapEntries m;
    m.first = in.readU8();
    const int count = in.readU8() + 1;
    if (m.first + count > 256) p.fail("entries %d to %d beyond 256", m.first, m.first + count - 1);
    m.colours.resize(size_t(count));
    for (AgentColour& c : m.colours) {
      c.red = in.readU8();
      c.green = in.readU8();
      c.blue = in.readU8();
    }
    return m;
  }
  if (!strcmp(name, kAgentServerCutText)) return AgentServerCutText{p.cutText()};
  if (!strcmp(name, kAgentBell)) return AgentBell{};
  if (!strcmp(name, kAgentDesktopFailure)) {
    AgentDesktopFailure m;
    m.message = p.str8();
    m.type = p.str8();
    return m;
  }
  if (!strcmp(name, kAgentCloseClients)) {
    AgentCloseClients m;
    m.reason = p.str32(kAgentMaxCloseReason, "reason");
    m.type = p.str8();
    m.code = in.readU32();
    return m;
  }
  if (!strcmp(name, kAgentFbUpdate)) {
    AgentFbUpdate m;
    m.copied = p.region();
    m.dx = int32_t(in.readU32());
    m.dy = int32_t(in.readU32());
    m.changed = p.region();
    return m;
  }
  if (!strcmp(name, kAgentSetCursorImage)) {
    AgentSetCursorImage m;
    m.present = in.readU8() != 0;
    if (!m.present) return m;
    m.pf = p.pixelFormat();
    if (!m.pf.trueColour) p.fail("cursor without true colour");
    m.rect = p.rect();
    const rfb::Rect& r = m.rect;
    const int64_t w = int64_t(r.br.x) - r.tl.x, h = int64_t(r.br.y) - r.tl.y;
    // The hot spot lies within one image size of the image.
    if (w < 0 || h < 0 || w > kAgentMaxCursorSize || h > kAgentMaxCursorSize ||
        r.tl.x < -kAgentMaxCursorSize || r.tl.x > kAgentMaxCursorSize ||
        r.tl.y < -kAgentMaxCursorSize || r.tl.y > kAgentMaxCursorSize) {
      p.fail("bad cursor rectangle %d,%d-%d,%d", r.tl.x, r.tl.y, r.br.x, r.br.y);
    }
    m.alphaThreshold = in.readU32();
    const uint32_t length = in.readU32();
    const int64_t expected = w * h * m.pf.bpp / 8;
    if (int64_t(length) != expected) {
      p.fail("data length %u does not match a %dx%d cursor", length, int(w), int(h));
    }
    m.data = p.bytes(length);
    return m;
  }
  if (!strcmp(name, kAgentSetCursorPos)) {
    AgentSetCursorPos m;
    m.x = int32_t(in.readU32());
    m.y = int32_t(in.readU32());
    return m;
  }
  if (!strcmp(name, kAgentLocalInput)) return AgentLocalInput{};
  if (!strcmp(name, kAgentSetBlankRegion)) return AgentSetBlankRegion{p.region()};
  if (!strcmp(name, kAgentLogMsg)) {
    AgentLogMsg m;
    m.level = in.readU32();
    m.source = p.str8();
    m.text = p.str32(kAgentMaxLogText, "text");
    return m;
  }
  if (!strcmp(name, kAgentCaptureBroken)) return AgentCaptureBroken{in.readU8() != 0};
  if (!strcmp(name, kAgentDesktopUidChanged)) {
    AgentDesktopUidChanged m;
    m.uid = int32_t(p.u32With32BitsAbove("uid"));
    m.xauthority = p.str8();
    return m;
  }
  if (!strcmp(name, kAgentDisplayModesSupported)) {
    return AgentDisplayModesSupported{in.readU8() != 0};
  }
  if (!strcmp(name, kAgentDisplayModesUpdated)) return AgentDisplayModesUpdated{};
  if (!strcmp(name, kAgentMonitorsUpdated)) {
    AgentMonitorsUpdated m;
    m.monitors.resize(in.readU8());
    for (rfb::MonitorInfo& info : m.monitors)
      info = rfb::MonitorInfo::read(in);
    m.setting = p.str8();
    m.current = p.str8();
    return m;
  }
  throw plat::Exception(plat::kFmt, "Unknown agent message '%s'", name);
}

template <typename Msg, typename Parse>
Msg parseBody(const char* name, const void* body, size_t length, Parse parse) {
  BodyParser p(name, body, length);
  try {
    return parse(p, name);
  } catch (rdr::EndOfStream&) {
    p.fail("message too short");
  }
}

}  // namespace

void checkAgentProtocolValue(uint32_t received) {
  if (received != kAgentProtocolValue) {
    throw plat::Exception(plat::kFmt, "agent version mismatch (0x%x != 0x%x)", received,
                          kAgentProtocolValue);
  }
}

const char* agentMsgName(const ToAgentMsg& msg) {
  return std::visit([](const auto& m) { return nameOf(m); }, msg);
}

const char* agentMsgName(const FromAgentMsg& msg) {
  return std::visit([](const auto& m) { return nameOf(m); }, msg);
}

void writeAgentMsgBody(rdr::OutStream& os, const ToAgentMsg& msg) {
  std::visit([&os](const auto& m) { writeBody(os, m); }, msg);
}

void writeAgentMsgBody(rdr::OutStream& os, const FromAgentMsg& msg) {
  std::visit([&os](const auto& m) { writeBody(os, m); }, msg);
}

void sendAgentMsg(io::MsgIpc& ipc, const ToAgentMsg& msg, bool flush) {
  rdr::OutStreamV4& os = ipc.writeMsg(agentMsgName(msg));
  writeAgentMsgBody(os, msg);
  os.endMsg(flush);
}

void sendAgentMsg(io::MsgIpc& ipc, const FromAgentMsg& msg, bool flush) {
  rdr::OutStreamV4& os = ipc.writeMsg(agentMsgName(msg));
  writeAgentMsgBody(os, msg);
  os.endMsg(flush);
}

ToAgentMsg parseToAgentMsg(const char* name, const void* body, size_t length) {
  return parseBody<ToAgentMsg>(name, body, length, parseTo);
}

FromAgentMsg parseFromAgentMsg(const char* name, const void* body, size_t length) {
  return parseBody<FromAgentMsg>(name, body, length, parseFrom);
}

bool AgentMsgReader::collect(const char* name, rdr::InStream& in, bool toAgent) {
  if (!busy_) {
    const BodyLimit* limit = findLimit(name, toAgent);
    if (!limit) throw plat::Exception(plat::kFmt, "Unknown agent message '%s'", name);
    maxLength_ = limit->maxLength;
    body_.clear();
    busy_ = true;
  }
  try {
    // Each piece is committed with a checkpoint, so a rewind after a block
    // only goes back to the first byte not yet kept.
    while (!in.atEnd()) {
      if (in.nUnread() == 0) in.check(true, 1);
      const int n = in.nUnread();
      if (body_.size() + size_t(n) > maxLength_) {
        throw plat::Exception(plat::kFmt, "%s: message longer than %zu bytes", name, maxLength_);
      }
      body_.append(in.advance(n), size_t(n));
      in.setCheckpoint();
    }
  } catch (rdr::BlockException&) {
    throw;
  } catch (plat::Exception&) {
    reset();
    throw;
  }
  busy_ = false;
  return true;
}

bool AgentMsgReader::read(const char* name, rdr::InStream& in, ToAgentMsg& out) {
  if (!collect(name, in, true)) return false;
  out = parseToAgentMsg(name, body_.data(), body_.size());
  return true;
}

bool AgentMsgReader::read(const char* name, rdr::InStream& in, FromAgentMsg& out) {
  if (!collect(name, in, false)) return false;
  out = parseFromAgentMsg(name, body_.data(), body_.size());
  return true;
}

void AgentMsgReader::reset() {
  busy_ = false;
  body_.clear();
}

}  // namespace agent
