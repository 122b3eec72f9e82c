#pragma once

#include <cstdint>
#include <set>

#include "io/IoHandler.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/ParameterChangedCallback.h"
#include "plat/Point.h"
#include "plat/Timer.h"
#include "rfb/Rect.h"
#include "rfb/Region.h"
#include "rfb/SConnection.h"
#include "rfb/SimpleUpdateTracker.h"
#include "rfb/TransPixelBuffer.h"

namespace kxauth {
class Permissions;
}

namespace svr {

class SServerRfb;

// The server side of one viewer on one desktop: time limits, query-connect,
// sharing, the session and its permissions, input towards the desktop and
// framebuffer updates towards the viewer. Owned by its SServerRfb; it
// deletes itself once its Io finished shutting down after a close.
class SConn : public rfb::SConnection,
              private rfb::SConnCallback,
              private io::IoHandler,
              private kxauth::SSessionWithPerms::Callback,
              private plat::ParameterChangedCallback {
 public:
  explicit SConn(SServerRfb& server);
  ~SConn() override;

  // Takes the Io (not owned until shut down) and becomes its handler.
  void start(io::Io* io) override;
  // Begins the protocol once the connection is in the server's list.
  void activate();
  // Never throws; a second close is only logged.
  void close(const rfb::ConnClose& reason) override;
  // The query-connect handler's answer.
  void queryConnectResult(const kxauth::Permissions& granted, bool timedOut);
  void enableExtensionGuarded(rfb::Extension* ext, bool enable);

  // From the server.
  void releaseKeys();
  void serverCutText(uint32_t length, const char* text);
  void bell();
  void desktopNameChanged();
  void setColourMapEntries(int first, int count);
  void pixelBufferChanged();
  // Writes an update when one is due; exceptions close this connection.
  void tryUpdateGuarded();
  bool wantsUpdate() const { return !requested.isEmpty(); }
  bool isAuthenticated() const { return getState() >= kAuthenticated && getState() <= kNormal; }
  bool holdsKey(uint32_t keysym) const { return keysDown.count(keysym) != 0; }
  bool viewAllowed() const { return viewAllowed_; }
  rfb::SimpleUpdateTracker& updateTracker() { return tracker; }
  int phase() const { return phase_; }
  const plat::Point& lastPointerPos() const { return pointerPos; }
  bool lastPointerRelative() const { return relativePointer; }
  // Whether this connection's output is beyond the server's bound.
  bool grants(char letter) const;

  void setSession(kxauth::SSession* session) override;
  void initDone() override;
  bool handleTimeout(plat::Timer* timer) override;
  void suspendMsgs(bool suspend) override;

 private:
  // rfb::ConnCallback / SConnCallback
  // The security phase begins: the server's handler may run it elsewhere.
  void protocolChosen(rfb::Connection& conn) override;
  void securityTypeChosen(rfb::SConnection& conn) override;
  void authenticated(rfb::Connection& conn) override;
  void clientCutText(rfb::Connection& conn, int length, const char* text) override;
  bool queryConnect(rfb::SConnection& conn) override;
  void clientInit(rfb::SConnection& conn, bool shared) override;
  void needColourMap(rfb::SConnection& conn) override;
  void pixelFormatChanged(rfb::SConnection& conn, const rfb::PixelFormat& pf) override;
  void framebufferUpdateRequest(rfb::SConnection& conn, const rfb::Rect& r, bool incremental,
                                bool withdraw) override;
  void keyEvent(rfb::SConnection& conn, uint32_t keysym, bool down) override;
  void pointerEvent(rfb::SConnection& conn, const plat::Point& p, int buttonMask,
                    bool relative) override;
  int preferredEncoding(rfb::SConnection& conn, int count, const int* encodings) override;
  rfb::SSecTypeFactoryMgr* securityTypeFactory() override;
  rfb::SCipherFactoryMgr* cipherFactory(rfb::SConnection& conn) override;
  kxauth::SAuthProtoFactory* authProtoFactory(rfb::SConnection& conn) override;
  // io::IoHandler
  void readable(io::Io* io) override;
  void writable(io::Io* io) override;
  void shutdownComplete(io::Io* io) override;
  // kxauth::SSessionWithPerms::Callback
  void permissionsChanged(kxauth::SSessionWithPerms& session,
                          const kxauth::Permissions& previous) override;
  // plat::ParameterChangedCallback
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;

  void resetIdleTimer();
  void applyKeepAlive();
  void reportPhase(int phase);
  void tryUpdate();
  void writeUpdate();
  void colourMapChanged(int first, int count);
  void setConnPixelBuffer();
  kxauth::SSessionWithPerms* session() const;
  // Closes with the rule for e (ConnClose as it is, else code 3).
  void closeWith(const plat::Exception& e);

  SServerRfb& server;
  rfb::SimpleUpdateTracker tracker;
  rfb::TransPixelBuffer translator;
  rfb::Region requested;
  rfb::Region pendingChanged;  // the part of the last update left unsent
  rfb::Rect sentRect;
  bool copiesValid = false;
  plat::Timer idleTimer;
  plat::Timer connTimer;
  bool relativePointer = false;
  plat::Point pointerPos;
  std::set<uint32_t> keysDown;
  int phase_ = 0;
  // The blacklist holds an attempt of this peer that has not ended yet.
  bool blacklistPending = false;
  bool securityBegun = false;
  bool authenticatedOnce = false;
  bool connected = false;
  bool viewAllowed_ = false;
  bool ioShutDown = false;
  bool ioFinished = false;
  bool suspended = false;
  plat::String peer;
};

}  // namespace svr
