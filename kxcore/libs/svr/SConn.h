#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "io/IoHandler.h"
#include "io/IoPtr.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/ParameterChangedCallback.h"
#include "plat/Point.h"
#include "plat/Timer.h"
#include "rfb/Rect.h"
#include "rfb/Region.h"
#include "rfb/SConnection.h"
#include "rfb/WriteSetCursorCallback.h"
#include "rtp/VideoSource.h"
#include "svr/UpdateSender.h"

namespace kxauth {
class Permissions;
}

namespace svr {

class ConnRegistry;
struct SConnServer;

// The server side of one viewer on one desktop: time limits, query-connect,
// sharing, the session and its permissions, input towards the desktop and
// the cursor towards the viewer. Its update sender writes the framebuffer
// updates, and the frames of a generation-6 video sender. Owned by its
// server's registry, which it leaves once its Io finished shutting down
// after a close.
class SConn : public rfb::SConnection,
              private rfb::SConnCallback,
              public rtp::VideoSource,
              private rfb::WriteSetCursorCallback,
              private io::IoHandler,
              private kxauth::SSessionWithPerms::Callback,
              private plat::ParameterChangedCallback {
 public:
  explicit SConn(SConnServer& server);
  ~SConn() override;

  // Takes the Io, held until this shuts it down, and becomes its handler.
  void start(io::IoPtr io);
  // Begins the protocol once the connection is in the server's list.
  void activate();
  // The connection counts among host's still to authenticate (the server's
  // LoginCap) until it authenticates or goes.
  void countLogin(const plat::String& host);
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
  // The server's audio source changed; errors close this connection.
  void mediaSourcesChanged();
  bool wantsUpdate() const { return updates_.wantsUpdate(); }
  bool isAuthenticated() const { return getState() >= kAuthenticated && getState() <= kNormal; }
  bool holdsKey(uint32_t keysym) const { return keysDown.count(keysym) != 0; }
  bool viewAllowed() const { return viewAllowed_; }
  int phase() const { return phase_; }
  const plat::Point& lastPointerPos() const { return pointerPos; }
  bool lastPointerRelative() const { return relativePointer; }
  // How a server extension or module reaches its viewer's connection and
  // asks what it may do. of: the server connection behind conn, null for
  // one of another kind. grants: whether the session grants the permission
  // letter; false before there is a session. grantsInput: k or p.
  static SConn* of(rfb::Connection& conn);
  static const SConn* of(const rfb::Connection& conn);
  bool grants(char letter) const;
  bool grantsInput() const;
  // The session, with the user's name and permissions; null before one.
  kxauth::SSessionWithPerms* session() const;

  // The desktop's cursor shape or position changed.
  void cursorMoved();
  // The desktop took in input it held: this viewer's waiting input is read.
  void inputTaken();
  // A new shape is to go to a viewer that draws the cursor itself; errors
  // close this connection.
  void cursorChanged();
  // This connection draws the cursor into its pixels now.
  bool drawsCursor() const;

  // Over the live connections of registry.
  static int authenticatedIn(const ConnRegistry& registry);
  static bool updateWantedIn(const ConnRegistry& registry);
  static void closeAllIn(const ConnRegistry& registry, const rfb::ConnClose& reason,
                         SConn* except);

  // rtp::VideoSource
  void startVideo(rtp::VideoSourceCallback* cb) override;
  void regionLost(const rfb::Region& r, bool tellServer, bool invalidate) override;
  rfb::Rect rect() override { return viewRect; }
  void setPixelFormatFromVideo(const rfb::PixelFormat& pf) override;
  rfb::PixelFormat pixelFormat() override { return clientPF; }
  void stopVideo() override;

  void setSession(kxauth::SSession* session) override;
  void initDone() override;
  bool handleTimeout(plat::Timer* timer) override;
  void suspendMsgs(bool suspend) override;

  // Restarts the inactivity timer (an extension saw the viewer active).
  void restartIdleTimer() { resetIdleTimer(); }

 private:
  // The Io comes with its ownership, through start(io::IoPtr) only.
  using rfb::SConnection::start;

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
  // The viewer's SetEncodings changed whether it draws the cursor itself.
  void localCursorChanged(rfb::SConnection& conn) override;
  rtp::VideoSource* videoSource() override;
  // The server's, while the session grants l.
  aud::AudioSource* audioSource() override;
  rfb::SSecTypeFactoryMgr* securityTypeFactory() override;
  rfb::SCipherFactoryMgr* cipherFactory(rfb::SConnection& conn) override;
  kxauth::SAuthProtoFactory* authProtoFactory(rfb::SConnection& conn) override;
  // rfb::WriteSetCursorCallback: the shape, in the viewer's format.
  void writePendingCursor() override;
  // io::IoHandler
  // A bounded share of the viewer's messages per pass of the loop.
  void readable(io::Io* io) override;
  void writable(io::Io* io) override;
  void shutdownComplete(io::Io* io) override;
  // kxauth::SSessionWithPerms::Callback
  void permissionsChanged(kxauth::SSessionWithPerms& session,
                          const kxauth::Permissions& previous) override;
  // plat::ParameterChangedCallback
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;

  // Ends everything this shares with the server, the session's peers and
  // the Io while the Io still lives; once only.
  void retire();
  void resetIdleTimer();
  // The viewer's turn in the security phase: its next bytes are due within
  // AuthResponseTimeout. Stopped while the server works on its answer or
  // holds its input, and once the phase is over.
  void resetAnswerTimer();
  void releaseLogin();
  // The viewer has chosen how to authenticate. Throws TooManySecFail when
  // its host is blocked.
  void beginBlacklistAttempt();
  // Before a security message is read: the attempt holds one of its host's
  // blacklist slots while the server works on the viewer's answers. False:
  // none is free, reading stops until an earlier attempt ends. Throws
  // TooManySecFail when the host is blocked. took: a slot was taken now.
  bool takeAttemptSlot(bool& took);
  // The blacklist slot goes back; wakes attempts of the host waiting for one.
  void endAttempt(bool failed);
  // Slots of the host's attempts that wait for their viewers go back, so
  // that an attempt parked at a prompt keeps nobody waiting.
  void reclaimIdleSlots();
  void wakeWaitingAttempts();
  // The refusal of a blocked host, with the time left.
  [[noreturn]] void refuseBlocked();
  void applyKeepAlive();
  void reportPhase(int phase);
  // Processes messages until the input is drained or this pass's share is
  // used up; true when there may be more for the next pass.
  bool readMsgs();
  void applyReadInterest();
  // An update job began or ended: the read interest follows only where it
  // must (see the definition).
  void encodingChanged();
  bool needRenderedCursor() const { return needRenderedCursor(pointerTimer.isRunning()); }
  // pointerMoving: within the moving time after this viewer's pointer event.
  bool needRenderedCursor(bool pointerMoving) const;
  // The drawn cursor goes in or out at once when the need of it changed
  // though the cursor did not move.
  void followRenderedCursorNeed(bool neededBefore);
  void colourMapChanged(int first, int count);
  void setConnPixelBuffer();
  // Closes with the rule for e (ConnClose as it is, else code 3).
  void closeWith(const plat::Exception& e);

  // What the update sender reads of this connection and tells it.
  class SenderLink final : public UpdateSender::Conn {
   public:
    explicit SenderLink(SConn& conn) : c(conn) {}
    rfb::SMsgWriter& updateWriter() override;
    const rfb::PixelFormat& viewerFormat() const override { return c.clientPF; }
    int viewerGeneration() const override { return c.majorVersion; }
    int viewerEncoding() const override { return c.currentEncoding; }
    bool viewerCopies() const override { return c.supportsCopyRect; }
    const rfb::Rect& viewerFramebuffer() const override { return c.viewRect; }
    bool mayWrite() override;
    bool viewing() const override { return c.isAuthenticated() && c.viewAllowed_; }
    bool drawsCursor() const override { return c.drawsCursor(); }
    void encodingChanged() override { c.encodingChanged(); }
    void updateFailed(const plat::Exception& e) override { c.closeWith(e); }

   private:
    SConn& c;
  };

  SConnServer& server;  // not owned; its registry owns this
  io::IoPtr io_;        // until shut down
  SenderLink senderLink{*this};
  UpdateSender updates_;
  bool requestCame = false;  // a request was read in this pass
  bool readingMsgs = false;  // inside readable: requests wait for its end
  bool gaveInput = false;    // the message being read passed input on
  // This viewer's input filled the desktop's queue: its next message waits
  // until the desktop took some in (inputTaken).
  bool inputWaits = false;
  plat::Timer idleTimer;
  plat::Timer connTimer;
  plat::Timer pointerTimer;  // runs 1000 ms after each pointer event
  plat::Timer answerTimer;
  bool relativePointer = false;
  plat::Point pointerPos;
  std::set<uint32_t> keysDown;
  int phase_ = 0;
  // The blacklist holds an attempt of this peer: from the first security
  // message after the type is chosen until the server has answered it, the
  // attempt fails, authenticates or ends.
  bool blacklistPending = false;
  // Reading stopped until a slot of the host is free.
  bool waitingForSlot = false;
  // The read interest last given to the Io by applyReadInterest.
  bool readInterest_ = false;
  // Bytes written to the viewer when its slot was last taken: more written
  // since means the server answered and waits for the viewer.
  uint64_t outAtSlot = 0;
  // The last pass stopped inside a message the viewer has not finished.
  bool partialInput = false;
  bool securityBegun = false;
  bool authenticatedOnce = false;
  bool connected = false;
  bool viewAllowed_ = false;
  bool ioShutDown = false;
  bool ioFinished = false;
  bool retired = false;
  bool suspended = false;
  bool loginCounted = false;
  plat::String peer;
  plat::String loginHost;  // what countLogin was given
};

}  // namespace svr
