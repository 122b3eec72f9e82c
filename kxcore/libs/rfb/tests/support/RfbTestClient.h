#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// A viewer written from RFC 6143 (RFB 3.3, 3.7 and 3.8) and the system's
// generation 4 framing, for driving a server connection over a socket.

namespace enctest {
class ZrlePeer;
}
namespace rfb {
class PixelFormat;
}

namespace rfbtest {

// Big-endian message building.
class Bytes {
 public:
  Bytes& u8(unsigned v) {
    s.push_back(char(v));
    return *this;
  }
  Bytes& u16(unsigned v) { return u8(v >> 8).u8(v); }
  Bytes& u32(uint32_t v) { return u16(v >> 16).u16(v); }
  Bytes& s32(int32_t v) { return u32(uint32_t(v)); }
  Bytes& raw(const std::string& b) {
    s += b;
    return *this;
  }
  // u8 length and the bytes.
  Bytes& str8(const std::string& b) { return u8(unsigned(b.size())).raw(b); }
  Bytes& str32(const std::string& b) { return u32(uint32_t(b.size())).raw(b); }
  // The generation 4 framing of one message: frames of at most 32766
  // bytes, bit 15 of the header marks the last.
  static std::string framed(const std::string& payload, size_t frameSize = 32766);

  std::string s;
};

class ClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The fields of one message held in a string; ClientError past its end.
class MsgFields {
 public:
  explicit MsgFields(const std::string& msg) : msg_(msg) {}
  std::string bytes(size_t n) {
    if (pos_ + n > msg_.size()) throw ClientError("message too short");
    std::string out = msg_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  unsigned u8() { return uint8_t(bytes(1)[0]); }
  unsigned u16() {
    unsigned hi = u8();
    return hi << 8 | u8();
  }
  uint32_t u32() {
    uint32_t hi = u16();
    return hi << 16 | u16();
  }
  bool atEnd() const { return pos_ == msg_.size(); }
  std::string rest() { return bytes(msg_.size() - pos_); }
  void expectEnd() const {
    if (pos_ != msg_.size()) throw ClientError("bytes after the end of the message");
  }
  void expectType(unsigned type) {
    unsigned got = u16();
    if (got != type)
      throw ClientError("expected message " + std::to_string(type) + ", got " +
                        std::to_string(got));
  }

 private:
  const std::string& msg_;
  size_t pos_ = 0;
};

// The 16-byte pixel format of RFB.
struct WirePixelFormat {
  int bpp = 32, depth = 24;
  bool bigEndian = false, trueColour = true;
  int redMax = 255, greenMax = 255, blueMax = 255;
  int redShift = 16, greenShift = 8, blueShift = 0;
  std::string encode() const;
  static WirePixelFormat decode(const std::string& b);
};

class RfbTestClient {
 public:
  // Called while the client needs data: makes progress (runs the server's
  // loop or waits for the socket); false once the time limit is reached.
  using Wait = std::function<bool()>;

  // fd: not owned; non-blocking reads are retried through wait.
  RfbTestClient(int fd, Wait wait);
  virtual ~RfbTestClient();

  // Raw I/O; ClientError on time-out or end of stream.
  std::string read(size_t n);
  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  int32_t s32() { return int32_t(u32()); }
  void write(const std::string& bytes);
  // True when the server closed the connection (reads nothing pending).
  bool serverClosed();

  // The version handshake: reads the server's 12 bytes and answers.
  std::string readServerVersion() { return read(12); }
  // Bytes taken from the socket so far.
  uint64_t received() const { return received_; }
  void sendVersion(int major, int minor);

  // Generation 4: every message is framed and begins with a u16 type.
  bool framedMode = false;
  // False: the pixels of Raw, Hextile and ZRLE rectangles are received and
  // passed over, the framebuffer left as it was (for a benchmark that times the
  // last byte of an update, as its yardstick only receives the bytes).
  bool decodePixels = true;
  std::string readFramedMsg();
  void sendMsg(const std::string& body);

  // ServerInit.
  struct ServerInit {
    int width = 0, height = 0;
    WirePixelFormat pf;
    std::string name;
  };
  ServerInit readServerInit();

  // Client messages (framed in generation 4: type as u16).
  void setPixelFormat(const WirePixelFormat& pf);
  void setEncodings(const std::vector<int32_t>& encodings);
  void updateRequest(bool incremental, int x, int y, int w, int h);
  void keyEvent(bool down, uint32_t keysym);
  void pointerEvent(int mask, int x, int y);
  void cutText(const std::string& text);

  // One server message, decoded. Rectangles of framebuffer updates are
  // applied to the client's framebuffer (pixel format pf, 32 bpp).
  struct Rect {
    int x, y, w, h;
    int32_t encoding;
    std::string cursorPixels, cursorMask;  // cursor pseudo-rectangles
  };
  struct Message {
    int type = -1;
    std::vector<Rect> rects;  // FramebufferUpdate
    std::string text;         // ServerCutText, Close reason
    int first = 0;            // SetColourMapEntries
    std::vector<uint16_t> colours;
    uint32_t syncId = 0;  // Sync
    bool isReply = false;
    std::string extName;  // EnableExtension / ExtensionMessage
    bool enabled = false;
    int closeFlag1 = 0, closeFlag2 = 0;
    std::string closeType;
  };
  Message readMessage();

  // The framebuffer as the client sees it (bytes of pf.bpp / 8 per pixel).
  WirePixelFormat pf;
  int fbWidth = 0, fbHeight = 0;
  std::vector<uint8_t> fb;
  void resizeFramebuffer(int w, int h);

 protected:
  // One attempt to get bytes from the server: empty when nothing has
  // arrived yet; ClientError once the server closed the connection.
  virtual std::string receiveBytes();
  // Writes all bytes to the server, waiting through wait while it is full.
  virtual void sendBytes(const std::string& bytes);
  // Hands over what was received but not read yet (a later layer of the
  // stream must decode it).
  std::string takeBuffered();
  // The rest of the current framed message.
  const std::string& frameRemainder() const { return frameMsg_; }
  Wait& waitFn() { return wait_; }

 private:
  void readRectBody(Rect& r);
  void readRaw(const Rect& r);
  void readHextile(const Rect& r);
  void readTrle(const Rect& r);
  void readZrle(const Rect& r);
  // A ZRLE body of w x h pixels in format through the connection's one
  // inflater; its length read first (or the rest of the frame).
  std::string inflateZrle(int w, int h, const rfb::PixelFormat& format);
  std::string inflateZrle(int w, int h, const rfb::PixelFormat& format, uint32_t length);
  void readJpeg();
  // Consumes n bytes without keeping them.
  void passOver(size_t n);
  // Unframed: consumes the bytes before the next 0xFF.
  void skipToFF();
  void copyRect(const Rect& r, int srcX, int srcY);
  void fillRect(int x, int y, int w, int h, const std::string& pixel);

  int fd_;
  Wait wait_;
  // Unframed n bytes in the receive buffer, valid until the next read.
  const char* readView(size_t n);
  // Room for need bytes behind the received ones.
  void makeRoom(size_t need);
  // One attempt to add received bytes (at least need are wanted); false
  // when none had arrived.
  bool receiveMore(size_t need);

  uint64_t received_ = 0;  // bytes taken from the socket
  std::string buffered_;  // received bytes: [readPos_, filled_) unread
  size_t readPos_ = 0;
  size_t filled_ = 0;
  // Framed input: the rest of the current message.
  std::string frameMsg_;
  // The major version sent, for the compact pixels of ZRLE.
  int sentMajor_ = 3;
  std::unique_ptr<enctest::ZrlePeer> zrle_;
};

}  // namespace rfbtest
