#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <vector>

#include "io/Blacklist.h"
#include "io/IoAcceptor.h"
#include "plat/ParameterChangedCallback.h"
#include "plat/Point.h"
#include "plat/String.h"
#include "plat/Timer.h"
#include "rfb/InputFilter.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/PixelBufferComparer.h"
#include "rfb/SimpleUpdateTracker.h"
#include "svr/ConnNotifier.h"
#include "svr/SConnServer.h"
#include "svr/SServer.h"

namespace aud {
class AudioSource;
}
namespace kxauth {
class SAuthProtoFactory;
}
namespace plat {
class BoolParameter;
class IntParameter;
class LogSrc;
}  // namespace plat
namespace rfb {
class Cursor;
class Extension;
class SCipherFactoryMgr;
class SSecTypeFactoryMgr;
}  // namespace rfb

namespace svr {

class QueryConnHandler;
class SConn;
class SDesktop;
class SecPhaseHandler;
class SServerRfbCallback;

// The RFB server of one desktop: owns one SConn per viewer, starts the
// desktop with the first authenticated viewer and stops it after the last,
// hands the desktop's changes to the connections and the viewers' input,
// through the input filters, to the desktop. Event-loop thread only.
class SServerRfb : public SServer,
                   public SConnServer,
                   public io::IoAcceptor,
                   private plat::Timer::Callback,
                   private plat::ParameterChangedCallback {
 public:
  // desktop and the managers: not owned; outlive the server.
  SServerRfb(const char* name, SDesktop* desktop, rfb::SSecTypeFactoryMgr* secTypes,
             rfb::SCipherFactoryMgr* ciphers, kxauth::SAuthProtoFactory* auth,
             bool generation6 = false);
  ~SServerRfb() override;

  // SServer
  void setPixelBuffer(rfb::PixelBuffer* pb) override;
  void setColourMapEntries(int firstColour, int nColours) override;
  void serverCutText(uint32_t length, const char* text) override;
  void bell() override;
  bool isUpdateWanted() override;
  void desktopFailure(const plat::Exception& error) override;
  void closeClients(const rfb::ConnClose& reason) override;
  void addUpdate(const rfb::UpdateInfo& info) override;
  void setCursor(const rfb::Cursor* cursor) override;
  void setCursorPos(const plat::Point& pos) override;
  void setName(const char* name) override;
  void localInputStarted() override;
  void setBlankRegion(const rfb::Region& region) override;

  // io::IoAcceptor: takes a viewer connection (owned from now on).
  void ioAccept(io::IoPtr accepted) override;

  void registerConnObserver(rfb::Extension* ext, bool add);
  // Filters run in registration order before the desktop. Not owned.
  void registerInputFilter(rfb::InputFilter* filter, bool add);
  void disconnectClients(const char* peerEndpoint, const char* localEndpoint,
                         const rfb::ConnClose& reason);
  void closeClientsExcept(const rfb::ConnClose& reason, SConn* except) override;
  std::vector<SConn*> getAuthenticatedConns() const;
  int authenticatedCount() const override;
  SConn* findConnection(io::Io* io) const;
  size_t connectionCount() const { return conns.size(); }

  // Observers: not owned.
  void addConnObserver(ConnNotifier::Callback* cb) { observers.push_back(cb); }
  void removeConnObserver(ConnNotifier::Callback* cb);
  void setCallback(SServerRfbCallback* cb) { callback = cb; }
  SServerRfbCallback* getCallback() const override { return callback; }
  void setQueryConnHandler(QueryConnHandler* h) { queryHandler = h; }
  QueryConnHandler* getQueryConnHandler() const override { return queryHandler; }
  void setSecPhaseHandler(SecPhaseHandler* h) { secPhaseHandler = h; }
  SecPhaseHandler* getSecPhaseHandler() const override { return secPhaseHandler; }

  // SConnServer
  void startDesktop() override;
  void removeConnection(SConn* conn) override;
  void connPointerEvent(SConn* conn, const plat::Point& pos, int buttonMask,
                        bool relative) override;
  void connKeyEvent(SConn* conn, uint32_t keysym, bool down) override;
  void connClientCutText(SConn* conn, uint32_t length, const char* text) override;
  void compareFramebuffer() override;
  void addChanged(const rfb::Region& r) override;
  void releasePointer() override;
  // The current cursor (an empty one until the desktop gives a shape), the
  // position of its hotspot and the rectangle it covers on the frame
  // buffer.
  rfb::Cursor& cursor() const override { return *cursor_; }
  const plat::Point& cursorPosition() const override { return cursorPos; }
  rfb::Rect cursorRect() const override;
  // The frame-buffer pixels under cursorRect with the cursor drawn in, for
  // the viewers that cannot draw it themselves; valid after
  // compareFramebuffer while some connection draws the cursor.
  rfb::PixelBuffer* cursorBuffer() override { return &cursorBuffer_; }
  // The local user has priority over the viewers' input just now.
  bool localInputActive() const override { return localInputTimer.isRunning(); }
  // The source of a connection's update pixels: the desktop's buffer, or
  // the substitute buffer for viewers that may not view.
  rfb::PixelBuffer* updateSource(bool viewAllowed) override;
  rfb::PixelBuffer* pixelBuffer() const override { return pb; }
  const char* name() const override { return name_.str(); }
  SDesktop* desktop() const override { return desktop_; }
  rfb::SSecTypeFactoryMgr* secTypeFactories() const override { return secTypes; }
  rfb::SCipherFactoryMgr* cipherFactories() const override { return ciphers; }
  kxauth::SAuthProtoFactory* authFactories() const override { return auth; }
  const std::vector<rfb::Extension*>& extensions() const override { return extensions_; }
  const std::vector<ConnNotifier::Callback*>& connObservers() const override { return observers; }
  // The desktop's sound for the viewers' audio tracks (not owned), or null.
  // Every connection follows at once, so the old source is unused when this
  // returns.
  void setAudioSource(aud::AudioSource* source);
  aud::AudioSource* audioSource() const override { return audioSource_; }
  io::Blacklist& blacklist() override { return blacklist_; }
  // The connection whose input is being delivered, during one input call.
  SConn* inputSource() const { return inputSource_; }
  SConn* pointerOwner() const override { return pointerOwner_; }
  bool desktopStarted() const { return desktopStarted_; }
  bool desktopView() const override { return desktopView_; }
  // Attempts that reached the security phase, and those that authenticated,
  // since the server started.
  void countSecurityStarted() override { securityStarted_++; }
  void countAuthenticated() override { authenticated_++; }
  int securityStartedCount() const { return securityStarted_; }
  int authenticatedTotal() const { return authenticated_; }

  static plat::BoolParameter& compareFbParam();
  static plat::IntParameter& localInputPriorityTimeParam();

 private:
  // The end of the filter chain: the desktop.
  class DesktopInput : public rfb::InputHandler {
   public:
    explicit DesktopInput(SServerRfb& s) : server(s) {}
    void keyEvent(uint32_t keysym, bool down) override;
    void pointerEvent(const plat::Point& pos, int buttonMask, bool relative) override;
    void clientCutText(uint32_t length, const char* text) override;
    SServerRfb& server;
  };

  bool handleTimeout(plat::Timer* timer) override;
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;
  // The update pass: compares once, then each connection writes.
  void tryUpdateAll();
  // Brings the cursor buffer up to date when a connection draws the cursor
  // and the buffer is stale or changed covers it.
  void drawCursor(const rfb::Region& changed);
  // Connections newest first, copied so that one closing itself does not
  // break the walk.
  std::vector<SConn*> snapshot() const;

  std::vector<ConnNotifier::Callback*> observers;
  SDesktop* desktop_;
  SServerRfbCallback* callback = nullptr;
  rfb::PixelBuffer* pb = nullptr;
  plat::String name_;
  std::list<SConn*> conns;
  SConn* pointerOwner_ = nullptr;
  SConn* inputSource_ = nullptr;
  rfb::SimpleUpdateTracker tracker;
  rfb::PixelBufferComparer comparer;
  std::unique_ptr<rfb::Cursor> cursor_;
  plat::Point cursorPos;
  rfb::ManagedPixelBuffer cursorBuffer_;
  // cursorBuffer_ holds the current cursor at the current position.
  bool cursorDrawn = false;
  rfb::SSecTypeFactoryMgr* secTypes;
  rfb::SCipherFactoryMgr* ciphers;
  kxauth::SAuthProtoFactory* auth;
  DesktopInput desktopInput;
  std::vector<rfb::InputFilter*> filters;
  rfb::InputFilter head;
  QueryConnHandler* queryHandler = nullptr;
  SecPhaseHandler* secPhaseHandler = nullptr;
  std::vector<rfb::Extension*> extensions_;
  aud::AudioSource* audioSource_ = nullptr;  // not owned
  plat::Timer localInputTimer;
  plat::Timer cursorTimer;
  bool desktopStarted_ = false;
  bool desktopView_ = true;
  std::unique_ptr<rfb::ManagedPixelBuffer> substitute;
  io::Blacklist blacklist_;
  int securityStarted_ = 0;
  int authenticated_ = 0;
};

}  // namespace svr
