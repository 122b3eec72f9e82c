#pragma once

#include <cstdint>
#include <vector>

#include "plat/Point.h"
#include "rfb/Rect.h"
#include "svr/ConnNotifier.h"

namespace aud {
class AudioSource;
}
namespace io {
class Blacklist;
}
namespace kxauth {
class SAuthProtoFactory;
}
namespace plat {
class BoolParameter;
class LogSrc;
}  // namespace plat
namespace rfb {
class ConnClose;
class Cursor;
class Extension;
class PixelBuffer;
class Region;
class SCipherFactoryMgr;
class SSecTypeFactoryMgr;
}  // namespace rfb

namespace svr {

class QueryConnHandler;
class SConn;
class SDesktop;
class SecPhaseHandler;
class SServerRfbCallback;

// What a connection needs of the server it belongs to: the registry of
// connections and its counters, the security context, the desktop and its
// input, and the cursor. The server calls down into its connections; they
// call up through this only. Event-loop thread only.
class SConnServer {
 public:
  virtual ~SConnServer() = default;

  // The registry.
  virtual void removeConnection(SConn* conn) = 0;
  virtual int authenticatedCount() const = 0;
  virtual void closeClientsExcept(const rfb::ConnClose& reason, SConn* except) = 0;
  virtual bool isUpdateWanted() = 0;
  virtual void countSecurityStarted() = 0;
  virtual void countAuthenticated() = 0;
  virtual const std::vector<ConnNotifier::Callback*>& connObservers() const = 0;
  virtual const std::vector<rfb::Extension*>& extensions() const = 0;
  // The handlers and callback the owner set, or null; not owned.
  virtual SServerRfbCallback* getCallback() const = 0;
  virtual QueryConnHandler* getQueryConnHandler() const = 0;
  virtual SecPhaseHandler* getSecPhaseHandler() const = 0;

  // The security context.
  virtual io::Blacklist& blacklist() = 0;
  virtual rfb::SSecTypeFactoryMgr* secTypeFactories() const = 0;
  virtual rfb::SCipherFactoryMgr* cipherFactories() const = 0;
  virtual kxauth::SAuthProtoFactory* authFactories() const = 0;

  // The desktop.
  virtual void startDesktop() = 0;
  virtual SDesktop* desktop() const = 0;
  virtual bool desktopView() const = 0;
  virtual const char* name() const = 0;
  virtual rfb::PixelBuffer* pixelBuffer() const = 0;
  // The desktop's buffer, or the substitute for viewers that may not view.
  virtual rfb::PixelBuffer* updateSource(bool viewAllowed) = 0;
  // r goes to every viewer again with the next comparison.
  virtual void addChanged(const rfb::Region& r) = 0;
  // Takes the desktop's changes, compares them and hands what differs to
  // every connection that may view.
  virtual void compareFramebuffer() = 0;
  virtual aud::AudioSource* audioSource() const = 0;

  // Input towards the desktop.
  virtual void connPointerEvent(SConn* conn, const plat::Point& pos, int buttonMask,
                                bool relative) = 0;
  virtual void connKeyEvent(SConn* conn, uint32_t keysym, bool down) = 0;
  virtual void connClientCutText(SConn* conn, uint32_t length, const char* text) = 0;
  virtual SConn* pointerOwner() const = 0;
  virtual void releasePointer() = 0;
  virtual bool localInputActive() const = 0;

  // The cursor.
  virtual rfb::Cursor& cursor() const = 0;
  virtual const plat::Point& cursorPosition() const = 0;
  virtual rfb::Rect cursorRect() const = 0;
  virtual rfb::PixelBuffer* cursorBuffer() = 0;

  static plat::BoolParameter& acceptPointerEventsParam();
  static plat::BoolParameter& acceptKeyEventsParam();
  static plat::BoolParameter& acceptCutTextParam();
  static plat::BoolParameter& sendCutTextParam();
  static plat::LogSrc& connectionsLog();
};

}  // namespace svr
