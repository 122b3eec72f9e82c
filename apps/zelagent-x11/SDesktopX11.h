#pragma once

// The desktop of a running X server: its root window captured into a
// shared-memory frame buffer, changes found through DAMAGE (when it proves
// reliable) or by polling and paced by the update scheduler, the cursor
// image through XFIXES, and the viewers' input through XTEST.

#include <X11/Xlib.h>
#include <sys/ipc.h>

#include <climits>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "AgentMonitorSelect.h"
#include "DamageTest.h"
#include "SKeyboardX11.h"
#include "SPointerX11.h"
#include "agent/SDesktop.h"
#include "agent/UpdateScheduler.h"
#include "plat/ParameterChangedCallback.h"
#include "plat/Timer.h"
#include "rfb/Cursor.h"
#include "rfb/Region.h"
#include "tx/TXDisplayManager.h"
#include "tx/WindowPosTracker.h"
#include "tx/XExtensions.h"

namespace tx {
class PixelBufferX11;
}

namespace agentx11 {

class SDesktopX11 : public agent::SDesktop,
                    private plat::Timer::Callback,
                    private tx::TXEventHandler,
                    private agent::UpdateScheduler::Callback,
                    private tx::WindowPosTracker::Callback,
                    private SPointerX11Callback,
                    private DamageTestCallback,
                    private plat::ParameterChangedCallback,
                    public MonitorSelectCallback {
 public:
  class Callback : public MonitorSelectResponse {  // the application
   public:
    virtual ~Callback() = default;
    virtual void clientCutText(uint32_t length, const char* text) = 0;  // viewer's clipboard text
    virtual void captureBroken(bool broken) = 0;
    virtual const struct ipc_perm* getShmPerm() = 0;  // null: segments keep the agent's own owner
  };

  // dm, callback: not owned; outlive the desktop.
  SDesktopX11(tx::TXDisplayManager& dm, Callback* callback);
  ~SDesktopX11() override;
  SDesktopX11(const SDesktopX11&) = delete;
  SDesktopX11& operator=(const SDesktopX11&) = delete;

  void keyEvent(uint32_t keysym, bool down) override;
  void pointerEvent(const plat::Point& pos, int buttonMask, bool relative) override;
  void clientCutText(uint32_t length, const char* text) override;
  // Raises what building the frame buffer raises.
  void start(agent::SServer* server) override;
  void stop() override;
  void framebufferUpdateRequest() override;
  rfb::Rect getDesktopRect() override;
  bool getPreferredPixelFormat(rfb::PixelFormat& format) override;

  // What the desktop runs on now (for tests and logs).
  bool isStarted() const { return server_ != nullptr; }
  bool usingDamage() const { return damage_ != 0; }
  bool usingPolling() const { return pollTimer_.isRunning(); }
  bool damageTestRunning() const { return damageTest_ != nullptr; }
  bool haveXFixes() const { return haveXFixes_; }
  tx::PixelBufferX11* pixelBuffer() const { return pb_.get(); }
  bool haveRandr() const { return haveRandr_; }
  // A client is drawing: damage came less than _DrawingQuietMs ago, so the
  // screen is read once it is done (or the scheduler's hold ran out)
  // rather than in the middle.
  bool drawingInProgress() const;

  // A viewer's choice of monitor (null: none); an unknown name is ignored.
  void setMonitor(const char* name) override;
  const std::string& chosenMonitor() const { return monitor_; }
  // Hands the server the frame buffer again (while started).
  void resendPixelBuffer();

 private:
  bool handleTimeout(plat::Timer* timer) override;
  bool handleEvent(XEvent* ev) override;
  void updating() override;
  bool holdUpdate() override { return drawingInProgress(); }
  void windowMoved(Window window, const rfb::Rect& oldRect, const rfb::Rect& newRect) override;
  void cursorPosChanged(const plat::Point& pos) override;
  void localInputSeen() override;
  void fetchDamage() override;
  void damageTestResult(bool any, bool all, bool nonFull) override;
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;

  // The area a text gives (a rectangle or a monitor), empty when none.
  rfb::Rect evaluateMonitor(const std::string& text);
  rfb::Rect rootRect();
  void sendMonitors(bool byParameter, bool byChoice);

  void buildPixelBuffer();
  void dropPixelBuffer();
  void watchDamage();
  void startCapture();
  void startPolling();
  void startDamageTest();
  void tearDownDamage();
  void startCursor();
  void stopCursor();
  void sendCursor();
  // The displayed cursor's image through XFixes, or null when the X server
  // refuses to read it.
  void* readCursorImage();
  void sendArrowCursor();
  void updateColourMap();
  void screenChanged();

  tx::TXDisplayManager& dm_;          // not owned
  Display* dpy_;                      // dm_'s
  Callback* callback_;                // not owned
  agent::SServer* server_ = nullptr;  // not owned; set while started
  agent::UpdateScheduler scheduler_;
  SKeyboardX11 keyboard_;
  SPointerX11 pointer_;
  plat::Timer pollTimer_;
  plat::Timer screenChangeTimer_;

  bool haveXFixes_ = false;
  bool haveRandr_ = false;
  std::string monitor_;  // chosen through setMonitor; empty: none
  bool haveDamage_ = false;
  int xfixesEventBase_ = 0;
  int damageEventBase_ = 0;
  int xkbEventBase_ = -1;      // -1: no XKB, so no bell to pass on
  int64_t cursorSerial_ = -1;  // of the last cursor shown: its image, or the arrow in its place
  Window cursorWindow_ = 0;    // unmapped; selects cursor events
  bool cursorUnreadableTold_ = false;  // the log said so once
  // The images read, by cursor serial (each serial is one cursor, whose
  // image never changes), oldest first: a cursor shown again is sent from
  // here when the X server no longer lets it be read.
  std::deque<std::pair<int64_t, std::unique_ptr<rfb::Cursor>>> cursorCache_;

  tx::Damage damage_ = 0;
  int64_t lastDamageAt_ = INT64_MIN;  // plat::monoTime() of the last damage event
  tx::XserverRegion damageRegion_ = 0;
  std::unique_ptr<DamageTest> damageTest_;
  rfb::Region uncovered_;  // left behind by moved windows, not yet reported
  tx::WindowPosTracker windowTracker_;

  std::unique_ptr<tx::PixelBufferX11> pb_;
};

}  // namespace agentx11
