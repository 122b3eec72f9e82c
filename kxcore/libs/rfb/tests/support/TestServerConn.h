#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TestSecTypes.h"
#include "io/IoHandler.h"
#include "plat/Point.h"
#include "rfb/Cursor.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/Rect.h"
#include "rfb/Region.h"
#include "rfb/SConnection.h"
#include "rfb/TransPixelBuffer.h"
#include "rfb/WriteSetCursorCallback.h"

namespace rfbtest {

// The owner of one server connection, as the server core would be, with a
// desktop of its own: it drives processMsg when the Io is readable, closes
// on exceptions, records what the viewer sent and can write updates, the
// cursor, the bell and clipboard text.
class TestServerConn : public rfb::SConnection,
                       public rfb::SConnCallback,
                       public rfb::WriteSetCursorCallback,
                       public io::IoHandler {
 public:
  // secTypes: not owned; outlives this; may be null. desktop: not owned;
  // outlives this; may be null (then a 64 x 48 test pattern is used).
  TestServerConn(rfb::SSecTypeFactoryMgr* secTypes, rfb::PixelBuffer* desktop = nullptr);
  ~TestServerConn() override;

  // Takes the Io (not owned), becomes its handler, sends our version.
  void attach(io::Io* io);
  // Runs processMsg while it makes progress; closes on exceptions, and
  // shuts the Io down once the connection is closed.
  void drive();
  // Shuts the Io down (once); the Io deletes itself.
  void releaseIo();

  // io::IoHandler
  void readable(io::Io* io) override;
  // Connection
  void suspendMsgs(bool suspend) override;

  // SConnCallback
  void protocolChosen(rfb::Connection& conn) override;
  void peerClosing(rfb::Connection& conn, const rfb::ConnClose& reason) override;
  void sync(rfb::Connection& conn, uint32_t id, bool isReply) override;
  void clientCutText(rfb::Connection& conn, int length, const char* text) override;
  void securityTypeChosen(rfb::SConnection& conn) override;
  bool queryConnect(rfb::SConnection& conn) override;
  void clientInit(rfb::SConnection& conn, bool shared) override;
  void pixelFormatChanged(rfb::SConnection& conn, const rfb::PixelFormat& pf) override;
  void framebufferUpdateRequest(rfb::SConnection& conn, const rfb::Rect& r, bool incremental,
                                bool withdraw) override;
  void keyEvent(rfb::SConnection& conn, uint32_t keysym, bool down) override;
  void pointerEvent(rfb::SConnection& conn, const plat::Point& p, int mask, bool flag) override;
  rfb::SSecTypeFactoryMgr* securityTypeFactory() override { return secTypes_; }
  // WriteSetCursorCallback
  void writePendingCursor() override;

  // Server-side actions, each between updates.
  // An update of the changed region (clipped to the desktop) and a copy.
  void writeUpdate(const rfb::Region& changed, const rfb::Region& copied = rfb::Region(),
                   const plat::Point& delta = plat::Point());
  // Answers the requests recorded so far with the whole area they asked for
  // (non-incremental requests only, as the desktop never changes). While
  // the viewer is behind with its output the area waits and grows.
  void answerRequests();
  // The requested area is kept to this many boxes.
  static constexpr int kMaxRequestedRects = 4096;
  // The cursor goes out as the first rectangle of the next update.
  void setCursor(std::unique_ptr<rfb::Cursor> cursor);
  // Queues a desktop size change; false when the viewer cannot resize.
  bool resizeDesktop(int width, int height);
  void bell();
  void serverCutText(const std::string& text);

  rfb::PixelBuffer& desktop() { return *desktop_; }
  // One line naming everything recorded, for comparing runs.
  std::string summary() const;

  // What happened.
  bool answerQuery = true;
  int queries = 0;
  int securityChosen = 0;
  bool suspended = false;
  bool shared = false;
  int clientInits = 0;
  std::vector<rfb::PixelFormat> pixelFormats;
  struct Request {
    rfb::Rect rect;
    bool incremental;
    bool withdraw;
  };
  std::vector<Request> requests;
  struct Key {
    uint32_t keysym;
    bool down;
  };
  std::vector<Key> keys;
  struct Pointer {
    plat::Point p;
    int mask;
  };
  std::vector<Pointer> pointers;
  std::vector<std::string> cutTexts;
  struct Sync {
    uint32_t id;
    bool isReply;
  };
  std::vector<Sync> syncs;
  std::vector<rfb::ConnClose> peerCloses;
  // The exceptions that closed the connection.
  std::vector<std::string> closeErrors;
  io::Io* io = nullptr;  // not owned

 private:
  rfb::SSecTypeFactoryMgr* secTypes_;  // not owned
  std::unique_ptr<rfb::ManagedPixelBuffer> ownDesktop_;
  rfb::PixelBuffer* desktop_;  // not owned (or ownDesktop_)
  rfb::TransPixelBuffer translated_;
  std::unique_ptr<rfb::Cursor> cursor_;
  size_t answered_ = 0;
  rfb::Region requested_;  // asked for, not yet sent
};

// Fills a buffer with a pattern that differs from pixel to pixel.
void fillPattern(rfb::ManagedPixelBuffer& pb);

}  // namespace rfbtest
