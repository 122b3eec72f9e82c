#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "io/Dgram.h"
#include "io/Io.h"
#include "io/IoAcceptor.h"
#include "plat/NonCopyable.h"
#include "plat/SharedPtr.h"
#include "plat/String.h"
#include "plat/Timer.h"
#include "rfb/ConnCallback.h"
#include "rfb/ConnClose.h"
#include "rfb/PixelFormat.h"
#include "rfb/Rect.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

class Extension;
class MsgWriter;
class SProto;

// What both directions of one RFB connection share: the Io and its
// streams, the protocol version, what the viewer declared it supports, the
// extensions enabled on it, the keep-alive exchange, texts on the wire and
// the state that moves with a connection to another server process.
//
// Everything runs on the thread whose event loop owns the Io, timers
// included.
class Connection : public io::IoAcceptor, public plat::Timer::Callback, plat::NonCopyable {
 public:
  // The keep-alive sync id.
  static constexpr uint32_t kKeepAliveSyncId = 0xCEEBA117;
  // Port key of the media channel at both ends.
  static constexpr int kMediaPort = 5004;
  // Extensions the viewer may enable beyond those this connection knows.
  static constexpr size_t kMaxUnknownPeerExtensions = 32;

  // cb: not owned; outlives the connection; may be null.
  explicit Connection(ConnCallback* cb);
  ~Connection() override;

  // Takes the Io's streams and sets their blocking time-out. io: not owned;
  // outlives the connection.
  virtual void start(io::Io* io);
  // The streams' blocking time-out (20 s by default), also the time a server
  // connection may stay behind with its output (see
  // SConnection::outputBacklogged). Applied to the Io at once when started.
  void setStreamTimeout(int ms);
  int streamTimeout() const { return streamTimeoutMs; }
  // Records the reason and throws a copy of it; a server connection closes
  // instead (see SConnection).
  virtual void close(const ConnClose& reason);
  // Switches reading on the Io off and on; the owner implements it.
  virtual void suspendMsgs(bool suspend) = 0;
  virtual SProto* proto();
  // The writer extensions may send through, when there is one.
  virtual MsgWriter* writer();
  // The protocol object's writer in any state.
  virtual MsgWriter* protoWriter();
  // The Io's flags, or an empty set without an Io.
  virtual const io::IoFlags& ioProperties();
  // Drops the flags that begin with prefix, zeroed, once a layer has read
  // the secret they carry.
  virtual void dropIoProperties(const char* prefix);
  bool handleTimeout(plat::Timer* timer) override;
  virtual void inStreamAttached();
  virtual void outStreamAttached();
  // The Io offers a transport object.
  virtual void transportAvailable();
  // Every enabled extension was announced.
  virtual void extensionsReady();
  struct Version {
    int major = 0;
    int minor = 0;
  };
  virtual Version highestVersion();

  // The io::IoAcceptor operation: start(io). The Io stays the caller's.
  void ioAccept(io::IoPtr io) override { start(io.release()); }

  // When inside message processing: returns true and does nothing, and the
  // caller must rethrow so that the exception leaves processMsg. Otherwise
  // closes the connection with the reason for e and returns false.
  bool closeOnException(const plat::Exception& e);

  void setKeepAlive(int seconds);
  void setKeepAliveResponseTimeout(int seconds);
  void updateKeepAlive();
  void handleSync(uint32_t id, bool isReply);
  // The peer's close message: tells the owner, then closes.
  void peerClosed(const ConnClose& reason);
  void clientCutText(int length, const char* text);
  // "bad pixel format: %s" for an invalid format or one of 24 bits per
  // pixel.
  void setPixelFormat(const PixelFormat& pf);
  // Tells the enabled extensions that the output drained.
  void notifyWritable();

  // Texts on the wire. Results live until the next conversion on this
  // connection.
  const char* toWire(const char* text);
  void writeWireString32(rdr::OutStream& os, const char* text);
  // Cut to 255 bytes (on a character boundary for UTF-8).
  void writeWireString8(rdr::OutStream& os, const char* text);
  std::pair<int, const char*> textToWire(int length, const char* text);
  const char* stringFromWire(const char* text);
  std::pair<int, const char*> textFromWire(int length, const char* bytes);
  // A u8-length string, as UTF-8.
  plat::String readString(rdr::InStream& is);
  // A u32-length string, refused above maxLength, as UTF-8.
  plat::String readString32(rdr::InStream& is, unsigned maxLength);
  // Before 4.1 texts travel as Latin-1 (unless the parameters say UTF-8).
  bool isOldPeer() const;

  // Waits for 12 bytes; false when they are not an RFB version text.
  bool parseVersion(rdr::InStream& is);
  void writeVersion(rdr::OutStream& os, bool flush);

  // Extensions (see the .cxx for the phases).
  void enableExtension(Extension* ext, bool enable);
  void disableExtensions();
  void startExtensions();
  void extensionReady(Extension* ext);
  void announceExtension(Extension* ext, bool enabled);
  void peerExtensionEnabled(const char* name, bool enabled);
  bool extensionMessage(const char* name, rdr::InStream& is);
  Extension* findExtension(const char* name);
  void notifyClientInit();
  void collectSecurityTypes(std::vector<uint32_t>& types);

  // Opens the media channel of generation 6 once: a port-keyed channel on
  // the Io's datagram switch, then transportAvailable(). Nothing without an
  // Io, transport details or a switch.
  void openMediaDgram();
  int extensionPhase() const { return extensionPhase_; }

  // The state that moves with the connection to another server process.
  virtual void serialize(rdr::OutStream& os);
  virtual void unserialize(rdr::InStream& is);

  io::Io* getIo() const { return io_; }
  rdr::InStream& getInStream() { return *is_; }
  rdr::OutStream& getOutStream() { return *os_; }
  bool hasStreams() const { return is_ && os_; }
  // The security layer wraps the streams; not owned.
  void setInStream(rdr::InStream* is);
  void setOutStream(rdr::OutStream* os);
  const ConnClose& getCloseReason() const { return closeReason; }
  ConnCallback* getCallback() const { return cb; }
  // The keep-alive interval in force (0: not running).
  int keepAliveIntervalMs() const {
    return keepAliveTimer.isRunning() ? keepAliveTimer.getInterval() : 0;
  }
  bool responseTimerRunning() const { return responseTimer.isRunning(); }

  // What the viewer declared it supports.
  bool supportsCopyRect = false;
  bool supportsLocalCursor = false;
  bool supportsDesktopResize = true;
  // The version in use, the viewer's and ours.
  int majorVersion = 0;
  int minorVersion = 0;
  int clientMajor = 0;
  int clientMinor = 0;
  int sentMajor = 0;
  int sentMinor = 0;
  // Generation 3 changed the minor version the viewer asked for.
  bool versionAdjusted = false;
  // The part of the framebuffer this viewer sees (set by the server core).
  Rect viewRect;
  plat::String desktopName{""};
  plat::String peerUserAgent;
  // The encodings of the last SetEncodings, in the viewer's order.
  std::vector<int32_t> peerEncs;
  // Extensions the peer has said it enabled.
  std::set<std::string> peerExts;
  PixelFormat clientPF;
  // The media channel (see openMediaDgram); empty until opened.
  plat::SharedPtr<io::Dgram> mediaDgram;

 protected:
  // Records the reason without throwing.
  void recordClose(const ConnClose& reason);
  // The Io finished and deleted itself: neither it nor its streams are
  // used again.
  void forgetIo() {
    io_ = nullptr;
    is_ = nullptr;
    os_ = nullptr;
  }
  void restartResponseTimer();

  ConnCallback* cb;               // not owned; may be null
  io::Io* io_ = nullptr;          // not owned
  rdr::InStream* is_ = nullptr;   // not owned
  rdr::OutStream* os_ = nullptr;  // not owned
  ConnClose closeReason;
  bool inProcessMsg = false;

 private:
  struct ExtensionEntry {
    Extension* ext;  // not owned
    bool ready;
  };
  static int secondsToMs(int seconds);

  std::vector<ExtensionEntry> extensions;
  int extensionPhase_ = 0;  // 0 not started, 1 waiting for ready, 2 announced
  int streamTimeoutMs = 20000;
  int keepAliveSecs = 60;
  int keepAliveResponseSecs = 0;
  plat::Timer keepAliveTimer;
  plat::Timer responseTimer;
  plat::String wireText;
};

}  // namespace rfb
