/*
 * Plays the viewer's end of an RFB connection over a socket: it builds client messages, parses
 * server messages and paints the rectangles into a local framebuffer. Unframed reads come from one
 * receive buffer that receiveMore() fills, with the wait callback run whenever nothing has
 * arrived. In framed mode readFramedMsg() first gathers a whole message, and the same field
 * readers then consume it from memory. The current pixel format decides how many bytes a pixel
 * takes, so it must match what the server is sending before an update is read. Timeouts, a closed
 * connection and malformed data surface as ClientError.
 */
#include "RfbTestClient.h"

#include "EncoderTestSupport.h"
#include "rfb/PixelFormat.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <typeinfo>

namespace rfbtest {

namespace {

// Free room the buffer gets before each receive.
constexpr size_t kReceivePiece = 256 * 1024;

}  // namespace

// Needs a frameSize from 1 to 32767, as the length shares its 16 bits with the last-frame flag.
// With the default size, a payload of 32767 bytes becomes a frame with header 0x7FFE and 32766
// bytes, then one with header 0x8001 and a single byte.
std::string Bytes::framed(const std::string& payload, size_t frameSize) {
  std::string out;
  out.reserve(payload.size() + 2 * (payload.size() / frameSize + 1));
  size_t pos = 0;
  // The test comes at the end so that an empty payload still yields one frame, the bare header
  // 0x8000; without it the receiver would see no message at all.
  do {
    size_t n = std::min(frameSize, payload.size() - pos);
    bool last = pos + n == payload.size();
    unsigned header = unsigned(n) | (last ? 0x8000u : 0u);
    out.push_back(char(header >> 8));
    out.push_back(char(header));
    out.append(payload, pos, n);
    pos += n;
  } while (pos < payload.size());
  return out;
}

// The three zero bytes at the end are padding that brings 13 bytes of fields to the fixed 16.
std::string WirePixelFormat::encode() const {
  return Bytes()
      .u8(bpp)
      .u8(depth)
      .u8(bigEndian)
      .u8(trueColour)
      .u16(redMax)
      .u16(greenMax)
      .u16(blueMax)
      .u8(redShift)
      .u8(greenShift)
      .u8(blueShift)
      .u8(0)
      .u8(0)
      .u8(0)
      .s;
}

// Reads b[0] to b[12] without checking the size, so the caller must pass at least 13 bytes; the
// padding behind them is ignored.
WirePixelFormat WirePixelFormat::decode(const std::string& b) {
  auto u = [&](int i) { return unsigned(uint8_t(b[size_t(i)])); };
  WirePixelFormat pf;
  pf.bpp = int(u(0));
  pf.depth = int(u(1));
  pf.bigEndian = u(2) != 0;
  pf.trueColour = u(3) != 0;
  pf.redMax = int(u(4) << 8 | u(5));
  pf.greenMax = int(u(6) << 8 | u(7));
  pf.blueMax = int(u(8) << 8 | u(9));
  pf.redShift = int(u(10));
  pf.greenShift = int(u(11));
  pf.blueShift = int(u(12));
  return pf;
}

RfbTestClient::RfbTestClient(int fd, Wait wait) : fd_(fd), wait_(std::move(wait)) {}

RfbTestClient::~RfbTestClient() = default;

// In framed mode the message is already complete in memory, so a short read is a protocol error
// and is thrown at once instead of waiting for more.
std::string RfbTestClient::read(size_t n) {
  if (framedMode) {
    if (frameMsg_.size() < n) throw ClientError("read past the end of a framed message");
    std::string out = frameMsg_.substr(0, n);
    frameMsg_.erase(0, n);
    return out;
  }
  return std::string(readView(n), n);
}

// The pointer leads into the receive buffer, which a later receive may shift, overwrite or
// reallocate. Callers must use or copy the bytes before they read again.
const char* RfbTestClient::readView(size_t n) {
  while (filled_ - readPos_ < n) {
    // The wait callback runs only when an attempt brought nothing, so data that has already
    // arrived is used even if the time limit has passed.
    if (!receiveMore(n - (filled_ - readPos_)) && !wait_())
      throw ClientError("timed out waiting for the server");
  }
  const char* p = buffered_.data() + readPos_;
  readPos_ += n;
  return p;
}

// Keeps the unread bytes intact but may change readPos_, filled_ and the buffer's address, so
// positions and pointers taken earlier are void afterwards.
void RfbTestClient::makeRoom(size_t need) {
  // Read bytes go in bulk: the unread rest moves to the front only when
  // the room behind it runs short.
  if (readPos_ == filled_) {
    readPos_ = filled_ = 0;
  } else if (buffered_.size() - filled_ < need && readPos_ > 0) {
    // The unread rest may overlap its new place at the front, which memcpy does not allow.
    std::memmove(&buffered_[0], buffered_.data() + readPos_, filled_ - readPos_);
    filled_ -= readPos_;
    readPos_ = 0;
  }
  if (buffered_.size() - filled_ < need)
    buffered_.resize(std::max(buffered_.size() * 2, filled_ + need));
}

bool RfbTestClient::receiveMore(size_t need) {
  // Compares the exact class, so every subclass takes the slower path through the virtual
  // receiveBytes(), even one that does not override it. Reading the socket directly there would
  // bypass the subclass's decoding.
  if (typeid(*this) != typeid(RfbTestClient)) {
    // A client that decodes the stream hands over its bytes.
    std::string got = receiveBytes();
    if (got.empty()) return false;
    makeRoom(got.size());
    std::memcpy(&buffered_[filled_], got.data(), got.size());
    filled_ += got.size();
    return true;
  }
  // A plain socket: straight into the buffer, as much as has arrived.
  makeRoom(std::max(need, kReceivePiece));
  // MSG_DONTWAIT keeps this call from blocking whatever mode the descriptor is in; waiting is left
  // to the callback, which may have to run the server for data to appear at all.
  ssize_t got = ::recv(fd_, &buffered_[filled_], buffered_.size() - filled_, MSG_DONTWAIT);
  if (got > 0) {
    filled_ += size_t(got);
    received_ += uint64_t(got);
    return true;
  }
  // Zero from recv means the peer ended the stream, unlike the "nothing yet" errors below, which
  // return false and lead to a retry.
  if (got == 0) throw ClientError("server closed the connection");
  if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
    throw ClientError(std::string("recv: ") + strerror(errno));
  return false;
}

uint8_t RfbTestClient::u8() {
  return uint8_t(read(1)[0]);
}

uint16_t RfbTestClient::u16() {
  std::string b = read(2);
  return uint16_t(uint8_t(b[0]) << 8 | uint8_t(b[1]));
}

uint32_t RfbTestClient::u32() {
  std::string b = read(4);
  return uint32_t(uint8_t(b[0])) << 24 | uint32_t(uint8_t(b[1])) << 16 |
         uint32_t(uint8_t(b[2])) << 8 | uint8_t(b[3]);
}

// Counts into received_ here, which subclasses cannot reach themselves; an override keeps
// received() right by fetching its bytes through this version.
std::string RfbTestClient::receiveBytes() {
  char buf[65536];
  ssize_t got = ::recv(fd_, buf, sizeof(buf), MSG_DONTWAIT);
  if (got > 0) {
    received_ += uint64_t(got);
    return std::string(buf, size_t(got));
  }
  if (got == 0) throw ClientError("server closed the connection");
  if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
    throw ClientError(std::string("recv: ") + strerror(errno));
  return std::string();
}

// Empties the buffer as it hands the bytes over, so they are not read a second time in their
// undecoded form.
std::string RfbTestClient::takeBuffered() {
  std::string rest(buffered_.data() + readPos_, filled_ - readPos_);
  readPos_ = filled_ = 0;
  return rest;
}

void RfbTestClient::write(const std::string& bytes) {
  sendBytes(bytes);
}

void RfbTestClient::sendBytes(const std::string& bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return, and so a
    // ClientError, instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd_, bytes.data() + pos, bytes.size() - pos, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      pos += size_t(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      throw ClientError(std::string("send: ") + strerror(errno));
    // Reached when the socket is full or the call was interrupted. The callback can let the server
    // drain its side; pos keeps what was already sent from going out twice.
    if (!wait_()) throw ClientError("timed out writing to the server");
  }
}

// Bytes that arrive meanwhile are added to the receive buffer and stay readable. With a server
// that keeps the connection open, this returns false only after the wait callback reports its time
// limit.
bool RfbTestClient::serverClosed() {
  for (;;) {
    bool got;
    try {
      got = receiveMore(1);
    } catch (ClientError&) {
      // Any receive error counts as closed, a connection reset as well as an orderly end.
      return true;
    }
    if (got) continue;
    if (!wait_()) return false;
  }
}

void RfbTestClient::sendVersion(int major, int minor) {
  char text[16];
  snprintf(text, sizeof(text), "RFB %03d.%03d\n", major, minor);
  sentMajor_ = major;
  // The message is exactly 12 bytes, as in "RFB 003.008\n", which holds for major and minor
  // numbers from 0 to 999.
  write(std::string(text, 12));
}

std::string RfbTestClient::readFramedMsg() {
  bool saved = framedMode;
  // Headers and payload come from the socket, so the reads below must not be served from
  // frameMsg_, as they would be in framed mode.
  framedMode = false;
  std::string msg;
  for (;;) {
    unsigned header = u16();
    const size_t n = header & 0x7fff;
    msg.append(readView(n), n);
    // Frames without the flag are pieces of the same message; their payloads are joined until the
    // flagged one ends it.
    if (header & 0x8000) break;
  }
  framedMode = saved;
  return msg;
}

void RfbTestClient::sendMsg(const std::string& body) {
  write(framedMode ? Bytes::framed(body) : body);
}

// The name's length is one byte in framed mode and four bytes otherwise. The server's format
// becomes the current one before the framebuffer is sized, since the size depends on its bpp.
RfbTestClient::ServerInit RfbTestClient::readServerInit() {
  ServerInit si;
  if (framedMode) {
    frameMsg_ = readFramedMsg();
    if (u16() != 16) throw ClientError("expected ServerInit");
  }
  si.width = u16();
  si.height = u16();
  si.pf = WirePixelFormat::decode(read(16));
  si.name = framedMode ? read(u8()) : read(u32());
  pf = si.pf;
  resizeFramebuffer(si.width, si.height);
  return si;
}

// Discards the old picture: every byte becomes zero, even when the size stays the same. At 32 bpp,
// 800 x 600 gives 1,920,000 bytes.
void RfbTestClient::resizeFramebuffer(int w, int h) {
  fbWidth = w;
  fbHeight = h;
  fb.assign(size_t(w) * size_t(h) * size_t(pf.bpp / 8), 0);
}

// Type first: a byte classically, a u16 in generation 4.
static Bytes msgStart(bool framed, int type) {
  Bytes b;
  if (framed)
    b.u16(unsigned(type));
  else
    b.u8(unsigned(type));
  return b;
}

// Takes effect locally at once and clears the framebuffer. An update already sent in the old
// format would be decoded with the new one, so read outstanding updates first.
void RfbTestClient::setPixelFormat(const WirePixelFormat& newPf) {
  sendMsg(msgStart(framedMode, 0).u8(0).u8(0).u8(0).raw(newPf.encode()).s);
  pf = newPf;
  resizeFramebuffer(fbWidth, fbHeight);
}

void RfbTestClient::setEncodings(const std::vector<int32_t>& encodings) {
  // The count travels in 16 bits, so the list may hold at most 65535 entries.
  Bytes b = msgStart(framedMode, 2).u8(0).u16(unsigned(encodings.size()));
  for (int32_t e : encodings)
    b.s32(e);
  sendMsg(b.s);
}

// The two forms differ in order as well as in type width: framed, the incremental flag follows the
// rectangle and a padding byte ends the message.
void RfbTestClient::updateRequest(bool incremental, int x, int y, int w, int h) {
  if (framedMode)
    sendMsg(msgStart(true, 3).u16(x).u16(y).u16(w).u16(h).u8(incremental).u8(0).s);
  else
    sendMsg(msgStart(false, 3).u8(incremental).u16(x).u16(y).u16(w).u16(h).s);
}

void RfbTestClient::keyEvent(bool down, uint32_t keysym) {
  sendMsg(msgStart(framedMode, 4).u8(down).u16(0).u32(keysym).s);
}

void RfbTestClient::pointerEvent(int mask, int x, int y) {
  sendMsg(msgStart(framedMode, 5).u8(unsigned(mask)).u16(x).u16(y).s);
}

void RfbTestClient::cutText(const std::string& text) {
  sendMsg(msgStart(framedMode, 6).u8(0).u16(0).str32(text).s);
}

// Blocks until a whole message is read. Framebuffer updates are applied as they are parsed, so an
// error halfway through leaves the earlier rectangles painted.
RfbTestClient::Message RfbTestClient::readMessage() {
  Message m;
  if (framedMode) {
    frameMsg_ = readFramedMsg();
    m.type = u16();
  } else {
    m.type = u8();
  }
  switch (m.type) {
    case 0: {  // classic FramebufferUpdate
      u8();
      int n = u16();
      for (int i = 0; i < n; i++) {
        Rect r{};
        r.x = u16();
        r.y = u16();
        r.w = u16();
        r.h = u16();
        r.encoding = s32();
        readRectBody(r);
        m.rects.push_back(r);
      }
      break;
    }
    case 1:
      u8();
      m.first = u16();
      // Each entry has a red, a green and a blue value, stored flat: entry i starts at colours[3 *
      // i] and describes colour first + i.
      for (int n = u16() * 3; n > 0; n--)
        m.colours.push_back(u16());
      break;
    case 2:
      break;
    case 3:
      read(3);
      m.text = read(u32());
      break;
    case 4: {  // generation 4: rectangles follow as messages until 5
      // Reported as type 0, so callers handle an update alike in both modes.
      m.type = 0;
      for (;;) {
        frameMsg_ = readFramedMsg();
        int type = u16();
        if (type == 5) break;
        if (!(type & 0x8000)) throw ClientError("unexpected message inside an update");
        Rect r{};
        // The low 16 bits of the encoding with bit 15 set: pseudo-encodings
        // (negative) keep bit 14 too.
        r.encoding = (type & 0x4000) ? int32_t(int16_t(uint16_t(type))) : (type & 0x7fff);
        r.x = u16();
        r.y = u16();
        r.w = u16();
        r.h = u16();
        readRectBody(r);
        m.rects.push_back(r);
      }
      break;
    }
    case 17:
      m.extName = read(u8());
      m.enabled = u8() != 0;
      break;
    case 18:
      m.extName = read(u8());
      // The extension's data has no length of its own: all that is left of the message belongs to
      // it. A moved-from string has unspecified contents, so the clear() is needed for the
      // leftover check below.
      m.text = std::move(frameMsg_);
      frameMsg_.clear();
      break;
    case 19:
      m.text = read(u8());
      m.closeFlag1 = u8();
      m.closeFlag2 = u8();
      m.closeType = read(u8());
      break;
    case 20:
      m.syncId = u32();
      m.isReply = u8() != 0;
      break;
    default:
      throw ClientError("unknown server message type " + std::to_string(m.type));
  }
  // Leftover bytes mean that client and server disagree about a message's layout. After an update,
  // frameMsg_ holds the closing message of type 5, so that is the one checked.
  if (framedMode && !frameMsg_.empty()) throw ClientError("bytes left in a framed message");
  return m;
}

void RfbTestClient::readRectBody(Rect& r) {
  const int bytes = pf.bpp / 8;
  switch (r.encoding) {
    case 0:
      readRaw(r);
      break;
    case 1: {
      int sx = u16();
      int sy = u16();
      copyRect(r, sx, sy);
      break;
    }
    case 5:
      readHextile(r);
      break;
    case 15:
      readTrle(r);
      break;
    case 16:
      readZrle(r);
      break;
    case 21:
      readJpeg();
      break;
    case 24:
      // ZRLE2 as 3.x viewers get it, behind its length: the data is passed
      // over, the framebuffer left as it was.
      read(u32());
      break;
    case -239:
      r.cursorPixels = read(size_t(r.w) * size_t(r.h) * size_t(bytes));
      // One bit per pixel, each row padded to a whole byte: a cursor 17 pixels wide takes 3 bytes
      // a row.
      r.cursorMask = read(size_t((r.w + 7) / 8) * size_t(r.h));
      break;
    case -314:
    case -311: {
      // These cursors name their own encoding and have 4 bytes per pixel whatever the current
      // pixel format is.
      uint32_t enc = u32();
      if (enc == 16) {
        // The connection's one ZRLE stream carries the cursor too.
        r.cursorPixels = inflateZrle(r.w, r.h, rfb::PixelFormat::rgba32());
        break;
      }
      if (enc != 0) throw ClientError("cursor encoding other than Raw or ZRLE");
      r.cursorPixels = read(size_t(r.w) * size_t(r.h) * 4);
      break;
    }
    case -223:
      // Carries no pixels. Rectangles that follow in the same update are already placed in the
      // new, zeroed framebuffer.
      resizeFramebuffer(r.w, r.h);
      break;
    default:
      throw ClientError("unexpected encoding " + std::to_string(r.encoding));
  }
}

std::string RfbTestClient::inflateZrle(int w, int h, const rfb::PixelFormat& format) {
  // From generation 4 on each rectangle is a message of its own and its
  // data carries no length.
  return inflateZrle(w, h, format, framedMode ? uint32_t(frameMsg_.size()) : u32());
}

std::string RfbTestClient::inflateZrle(int w, int h, const rfb::PixelFormat& format,
                                       uint32_t length) {
  const std::string data = read(length);
  // Created once and kept, because the compressed stream runs on from one rectangle to the next; a
  // fresh inflater would lack the earlier data.
  if (!zrle_) zrle_ = std::make_unique<enctest::ZrlePeer>();
  const std::vector<uint8_t> body(data.begin(), data.end());
  std::vector<uint8_t> pixels;
  try {
    pixels = zrle_->decode(body, w, h, format, sentMajor_, false);
  } catch (std::exception& e) {
    throw ClientError(std::string("ZRLE: ") + e.what());
  }
  return std::string(pixels.begin(), pixels.end());
}

void RfbTestClient::readZrle(const Rect& r) {
  const uint32_t length = framedMode ? uint32_t(frameMsg_.size()) : u32();
  // Bytes passed over never reach the inflater, so decodePixels has to be settled before the first
  // ZRLE rectangle and kept for the connection.
  if (!decodePixels) {
    passOver(length);
    return;
  }
  const rfb::PixelFormat format(pf.bpp, pf.depth, pf.bigEndian, pf.trueColour, pf.redMax,
                                pf.greenMax, pf.blueMax, pf.redShift, pf.greenShift, pf.blueShift);
  const std::string decoded = inflateZrle(r.w, r.h, format, length);
  const std::vector<uint8_t> pixels(decoded.begin(), decoded.end());
  const size_t bytes = size_t(pf.bpp / 8);
  // Checked only after decoding: a rectangle outside the framebuffer is not painted, but its data
  // must still go through the inflater to keep the stream in step.
  if (r.x < 0 || r.y < 0 || r.x + r.w > fbWidth || r.y + r.h > fbHeight) return;
  for (int y = 0; y < r.h; y++)
    std::memcpy(&fb[(size_t(r.y + y) * size_t(fbWidth) + size_t(r.x)) * bytes],
                &pixels[size_t(y) * size_t(r.w) * bytes], size_t(r.w) * bytes);
}

void RfbTestClient::readRaw(const Rect& r) {
  const size_t bytes = size_t(pf.bpp / 8);
  const size_t rowBytes = size_t(r.w) * bytes;
  if (!decodePixels) {
    passOver(rowBytes * size_t(r.h));
    return;
  }
  std::string framedRow;
  for (int y = 0; y < r.h; y++) {
    // Unframed rows are read in place in the receive buffer.
    if (framedMode) framedRow = read(rowBytes);
    const char* row = framedMode ? framedRow.data() : readView(rowBytes);
    // The row has been consumed either way, so the stream stays aligned. A rectangle past the
    // right edge is not painted at all, while one past the bottom loses only the rows beyond it.
    if (r.y + y < fbHeight && r.x + r.w <= fbWidth)
      std::memcpy(&fb[(size_t(r.y + y) * size_t(fbWidth) + size_t(r.x)) * bytes], row, rowBytes);
  }
}

// Encoding 21 to a 3.x viewer: one JPEG image and no length, so its end is
// found by walking its markers (ITU T.81 annex B); the image itself is not
// decoded.
void RfbTestClient::readJpeg() {
  auto next = [this] { return framedMode ? u8() : uint8_t(*readView(1)); };
  if (next() != 0xFF || next() != 0xD8) throw ClientError("JPEG rectangle without SOI");
  uint8_t marker = 0;
  for (;;) {
    // Zero means that no marker is pending. After a scan the marker that ended it is already
    // consumed and is handled here without reading another.
    if (marker == 0) {
      if (next() != 0xFF) throw ClientError("JPEG: marker expected");
      do {
        marker = next();
      } while (marker == 0xFF);
    }
    if (marker == 0xD9) return;  // EOI
    // TEM and the restart markers stand alone, with no length field behind them.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      marker = 0;
      continue;
    }
    const int length = u16();
    if (length < 2) throw ClientError("JPEG: bad segment length");
    // The length counts its own two bytes: a segment giving 67 has 65 more to skip.
    read(size_t(length - 2));
    const bool scan = marker == 0xDA;
    marker = 0;
    if (!scan) continue;
    // Entropy-coded data up to the next marker that is neither a stuffed
    // zero nor a restart.
    for (;;) {
      // Stops in front of the 0xFF, so the next() below finds it at once. Framed data is not in
      // the receive buffer and is stepped through byte by byte.
      if (!framedMode) skipToFF();
      if (next() != 0xFF) continue;
      uint8_t m = next();
      while (m == 0xFF)
        m = next();
      // Ends this scan but not necessarily the image: a progressive JPEG has several scans, so the
      // outer loop goes on until EOI.
      if (m != 0 && (m < 0xD0 || m > 0xD7)) {
        marker = m;
        break;
      }
    }
  }
}

// Takes bytes as they come instead of collecting n of them first, so the receive buffer need not
// grow to the size of a large rectangle.
void RfbTestClient::passOver(size_t n) {
  if (framedMode) {
    read(n);
    return;
  }
  while (n > 0) {
    if (filled_ == readPos_ && !receiveMore(1) && !wait_())
      throw ClientError("timed out waiting for the server");
    // May be zero when the callback made progress but nothing has been received yet; the loop then
    // simply tries again.
    const size_t take = std::min(n, filled_ - readPos_);
    readPos_ += take;
    n -= take;
  }
}

void RfbTestClient::skipToFF() {
  for (;;) {
    // Taken anew each round, as receiving more may move or reallocate the buffer.
    const char* p = buffered_.data() + readPos_;
    const void* ff = std::memchr(p, 0xFF, filled_ - readPos_);
    if (ff) {
      readPos_ += size_t(static_cast<const char*>(ff) - p);
      return;
    }
    readPos_ = filled_;
    if (!receiveMore(1) && !wait_()) throw ClientError("timed out waiting for the server");
  }
}

// Clips at the right and bottom edges only, so x and y must not be negative. The pixel's size also
// serves as the framebuffer's pixel stride and must equal pf.bpp / 8.
void RfbTestClient::fillRect(int x, int y, int w, int h, const std::string& pixel) {
  const size_t bytes = pixel.size();
  for (int j = y; j < y + h && j < fbHeight; j++)
    for (int i = x; i < x + w && i < fbWidth; i++)
      std::memcpy(&fb[(size_t(j) * size_t(fbWidth) + size_t(i)) * bytes], pixel.data(), bytes);
}

// RFC 6143 section 7.7.5: 16x16 tiles of compressed pixels, each raw, solid,
// a packed palette or runs, the palette kept from tile to tile.
void RfbTestClient::readTrle(const Rect& r) {
  const size_t bytes = size_t(pf.bpp / 8);
  // A compressed pixel drops the byte true colour at 32 bits does not use.
  const uint32_t used = (uint32_t(pf.redMax) << pf.redShift) |
                        (uint32_t(pf.greenMax) << pf.greenShift) |
                        (uint32_t(pf.blueMax) << pf.blueShift);
  const bool three =
      pf.trueColour && pf.bpp == 32 && pf.depth <= 24 && (used < (1u << 24) || (used & 0xff) == 0);
  // Tells which end of the pixel in memory the dropped byte belongs to. Shifts of 16, 8 and 0
  // leave the top byte unused, which comes last in little-endian order and first in big-endian;
  // shifts of 24, 16 and 8 leave the bottom byte unused and turn this round.
  const bool padFirst = three && ((used < (1u << 24)) == pf.bigEndian);
  auto cpixel = [&] {
    if (!three) return read(bytes);
    std::string c = read(3);
    return padFirst ? std::string(1, '\0') + c : c + std::string(1, '\0');
  };
  auto runLength = [&] {
    size_t n = 1;
    int b;
    do {
      b = u8();
      // The length is one more than the sum of the bytes, and 255 means that another follows: a
      // single 0 is a run of 1, while 255 and 0 make 256, a full tile.
      n += size_t(b);
    } while (b == 255);
    return n;
  };
  std::vector<std::string> palette;
  for (int ty = r.y; ty < r.y + r.h; ty += 16) {
    const int th = std::min(16, r.y + r.h - ty);
    for (int tx = r.x; tx < r.x + r.w; tx += 16) {
      const int tw = std::min(16, r.x + r.w - tx);
      const size_t count = size_t(tw) * size_t(th);
      std::vector<std::string> pixels;
      const int sub = u8();
      if (sub == 0) {
        for (size_t i = 0; i < count; i++)
          pixels.push_back(cpixel());
      } else if (sub == 1) {
        // A solid tile's colour is a palette of one that the next may reuse.
        palette.assign(1, cpixel());
        pixels.assign(count, palette[0]);
      } else if (sub <= 16 || sub == 127) {
        // 127 keeps the previous tile's palette, which may come from a run-length tile with up to
        // 127 colours; hence the size check below.
        if (sub != 127) {
          palette.clear();
          for (int i = 0; i < sub; i++)
            palette.push_back(cpixel());
        }
        if (palette.empty() || palette.size() > 16)
          throw ClientError("TRLE packed tile without a palette of up to 16");
        // One colour packs into no bits at all.
        const int bits = palette.size() == 1   ? 0
                         : palette.size() == 2 ? 1
                         : palette.size() <= 4 ? 2
                                               : 4;
        for (int y = 0; y < th; y++) {
          // Each row starts on a byte boundary: 5 pixels of 2 bits are 10 bits and take 2 bytes.
          const std::string row = bits ? read((size_t(tw) * bits + 7) / 8) : std::string();
          for (int x = 0; x < tw; x++) {
            const int bit = x * bits;
            // Pixels are packed from the high bit down. With 2 bits, pixel 1 starts at bit 2 and
            // is shifted right by 4. Three colours also use 2 bits, so an index of 3 can occur and
            // has to be rejected.
            const size_t index =
                bits ? (uint8_t(row[size_t(bit / 8)]) >> (8 - bits - bit % 8)) & ((1 << bits) - 1)
                     : 0;
            if (index >= palette.size()) throw ClientError("TRLE index past the palette");
            pixels.push_back(palette[index]);
          }
        }
      } else if (sub == 128) {
        while (pixels.size() < count) {
          // Read in a statement of its own because the colour precedes the run length on the wire,
          // and the order in which call arguments are evaluated is not fixed.
          std::string p = cpixel();
          pixels.insert(pixels.end(), runLength(), p);
        }
      } else if (sub >= 129) {
        // 129 reuses the palette; from 130 on a new one of sub - 128 colours precedes the runs, so
        // 130 brings two.
        if (sub != 129) {
          palette.clear();
          for (int i = 0; i < sub - 128; i++)
            palette.push_back(cpixel());
        }
        while (pixels.size() < count) {
          const int index = u8();
          if (size_t(index & 127) >= palette.size())
            throw ClientError("TRLE index past the palette");
          // The index's top bit announces a run length; without it the index stands for a single
          // pixel.
          pixels.insert(pixels.end(), (index & 128) ? runLength() : 1, palette[index & 127]);
        }
      } else {
        throw ClientError("TRLE subencoding " + std::to_string(sub));
      }
      // The loops above stop once count is reached, but the last run may overshoot it.
      if (pixels.size() != count) throw ClientError("TRLE run past its tile");
      for (int y = 0; y < th; y++)
        for (int x = 0; x < tw; x++)
          fillRect(tx + x, ty + y, 1, 1, pixels[size_t(y) * size_t(tw) + size_t(x)]);
    }
  }
}

// RFC 6143 section 7.7.4.
void RfbTestClient::readHextile(const Rect& r) {
  const size_t bytes = size_t(pf.bpp / 8);
  if (!decodePixels) {
    // The tiles parsed for their lengths only.
    for (int ty = r.y; ty < r.y + r.h; ty += 16)
      for (int tx = r.x; tx < r.x + r.w; tx += 16) {
        const int sub = u8();
        if (sub & 1) {
          passOver(size_t(std::min(16, r.x + r.w - tx)) * size_t(std::min(16, r.y + r.h - ty)) *
                   bytes);
          continue;
        }
        // Counts the optional background and foreground; each subrectangle then takes 2 bytes of
        // geometry, plus a pixel if it is coloured. At 4 bytes per pixel, 3 coloured ones take 18
        // bytes.
        size_t colours = ((sub & 2) ? bytes : 0) + ((sub & 4) ? bytes : 0);
        if (colours) passOver(colours);
        if (sub & 8) passOver(size_t(u8()) * ((sub & 16) ? bytes + 2 : 2));
      }
    return;
  }
  // Declared outside the tile loops because a tile that sends no colour inherits the last one
  // sent; raw tiles leave both as they are.
  std::string bg(bytes, '\0'), fg(bytes, '\0');
  for (int ty = r.y; ty < r.y + r.h; ty += 16) {
    int th = std::min(16, r.y + r.h - ty);
    for (int tx = r.x; tx < r.x + r.w; tx += 16) {
      int tw = std::min(16, r.x + r.w - tx);
      int sub = u8();
      if (sub & 1) {
        Rect tile{tx, ty, tw, th, 0, {}, {}};
        readRaw(tile);
        continue;
      }
      if (sub & 2) bg = read(bytes);
      fillRect(tx, ty, tw, th, bg);
      if (sub & 4) fg = read(bytes);
      if (sub & 8) {
        int n = u8();
        for (int i = 0; i < n; i++) {
          std::string colour = (sub & 16) ? read(bytes) : fg;
          int xy = u8();
          int wh = u8();
          // Position and size take 4 bits each, the size stored less one: xy 0x21 with wh 0x30 is
          // a 4 x 1 block at column 2, row 1 of the tile.
          fillRect(tx + (xy >> 4), ty + (xy & 15), (wh >> 4) + 1, (wh & 15) + 1, colour);
        }
      }
    }
  }
}

void RfbTestClient::copyRect(const Rect& r, int srcX, int srcY) {
  auto inside = [this](int x, int y, int w, int h) {
    return x >= 0 && y >= 0 && w >= 0 && h >= 0 && x + w <= fbWidth && y + h <= fbHeight;
  };
  // The copies below do no clipping, so both source and destination must lie wholly inside;
  // otherwise the update is refused before a pixel changes.
  if (!inside(r.x, r.y, r.w, r.h) || !inside(srcX, srcY, r.w, r.h))
    throw ClientError("CopyRect outside the framebuffer");
  // The source is read whole first, as it may overlap the destination.
  const size_t bytes = size_t(pf.bpp / 8);
  const size_t rowBytes = size_t(r.w) * bytes;
  auto at = [&](int x, int y) { return (size_t(y) * size_t(fbWidth) + size_t(x)) * bytes; };
  std::vector<uint8_t> source(rowBytes * size_t(r.h));
  for (int y = 0; y < r.h; y++)
    std::memcpy(&source[size_t(y) * rowBytes], &fb[at(srcX, srcY + y)], rowBytes);
  for (int y = 0; y < r.h; y++)
    std::memcpy(&fb[at(r.x, r.y + y)], &source[size_t(y) * rowBytes], rowBytes);
}

}  // namespace rfbtest
