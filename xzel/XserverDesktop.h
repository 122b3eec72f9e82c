#pragma once

// The desktop of one X screen as the server sees it: the screen's pixel
// buffer and changes through an update scheduler, viewer keys and pointer
// as X input, the X cursor shape and position, and the desktop's owner from
// the root property ZEL_DESKTOP_UID. Owns the screen's server core.

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "agent/SDesktop.h"
#include "agent/UpdateScheduler.h"
#include "rfb/ColourMap.h"
#include "rfb/Cursor.h"
#include "rfb/KeyEventInterpreter.h"
#include "score/UserHelperUnix.h"
#include "score/ZelServerCore.h"
#include "xif.h"
#include "xzel/XserverPixelBuffer.h"

namespace agent {
class SServer;
}

namespace xzel {

class XserverDesktop : public agent::SDesktop,
                       public rfb::ColourMap,
                       public score::ZelServerCore::Callback,
                       private rfb::KeyEventInterpreter::Callback,
                       private agent::UpdateScheduler::Callback {
 public:
  // Starts the screen's server core and its features; needs the process's
  // feature manager.
  explicit XserverDesktop(int screen);
  ~XserverDesktop() override;

  // agent::SDesktop
  void keyEvent(uint32_t keysym, bool down) override;
  void pointerEvent(const plat::Point& pos, int buttonMask, bool relative) override;
  void clientCutText(uint32_t, const char*) override {}
  void start(agent::SServer* server) override;
  void stop() override;
  void framebufferUpdateRequest() override;
  bool inputBacklogged() override;
  // Viewers read the X screen itself: while a copy waits here, its source
  // may already hold newer pixels, and a viewer sent them now would get the
  // copy later and repeat it on them. Its update waits for the copy.
  bool frameReady() override { return !scheduler_.holdsCopy(); }
  bool busy() override { return holdUpdate(); }
  rfb::Rect getDesktopRect() override;

  // Reports of the change tracking, and the loop's work before and after
  // each wait of the X server.
  void addChanged(const rfb::Region& region);
  void addCopied(const rfb::Region& region, int dx, int dy);
  // The screen may have changed its size.
  void refreshScreenLayout();
  void blockHandler();
  void wakeupHandler();
  // The X server's dispatch turn ended, its screen work done. After a turn
  // that drew nothing, with no client amid a request, the changes drawn
  // before may be compared on the server's own thread while X waits for
  // clients, if a viewer wants an update: mid-burst, the next band's
  // drawing would wait for each. Before X next writes pixels it calls
  // settleFrame (hooks.c).
  void dispatchEnded();
  void settleFrame();
  // Set while the screen's own block work runs: its drawing is no change.
  bool ignoreChanges = false;

  // rfb::ColourMap over the installed X colormap.
  void lookup(int index, rfb::Rgb* out) const override;
  int size() const override;

  // The shape goes to the server (agent::SServer::setCursor), which hands it
  // to the viewers that take cursor shapes.
  void setCursor(const xzel_cursor& cursor);
  void setColormap(uint32_t colormap);
  void storeColors(uint32_t colormap, const uint32_t* pixels, int n);
  void setColourMapEntries(int first, int count);
  void readDesktopUid();

  // score::ZelServerCore::Callback
  void terminate() override;
  int queryHost() override { return 0; }

  XserverPixelBuffer& pixelBuffer() { return pb_; }
  agent::SServer* server() const { return server_; }
  score::ZelServerCore& core() { return *core_; }

 private:
  // rfb::KeyEventInterpreter::Callback
  uint32_t keysymAt(int keycode, int level) override;
  void pressKey(int keycode, bool down) override;
  bool isNumLockOn() override;
  bool isCapsLockOn() override;
  int findKeycode(uint32_t keysym, int* level) override;
  int addKeysym(uint32_t keysym) override;

  // agent::UpdateScheduler::Callback: the update pass runs on the X
  // server's thread, so it waits while X clients have requests queued
  // (a burst of drawing) rather than keep them waiting. A client library
  // splits a large put into bands of requests, and X may read all of one
  // before the client sent the next: the burst counts as over only once no
  // change came for a millisecond, so that the put goes as one update
  // (one comparison, one pass over the viewers) rather than two.
  void updating() override {}
  bool holdUpdate() override { return xzel_x_clientsWaiting() != 0; }
  int quietMs() override { return 1; }
  // The burst's comparison goes to the server's own thread, and the pass
  // follows once it ended: X serves its clients meanwhile, and draws only
  // after settleFrame.
  bool addUpdateAsync(const rfb::UpdateInfo& info) override;

  void updateKeyboardState();

  int screen_;
  uint32_t colormap_ = 0;             // the installed X colormap
  agent::SServer* server_ = nullptr;  // not owned; set while started
  XserverPixelBuffer pb_;
  agent::UpdateScheduler scheduler_;
  std::unique_ptr<rfb::Cursor> cursor_;
  rfb::KeyEventInterpreter keys_;
  int buttonMask_ = 0;
  plat::Point pos_;      // as set by viewers
  plat::Point applied_;  // last applied to the X server
  int numLockMask_ = 0;
  bool hasLevel3Shift_ = false;
  bool destroying_ = false;
  bool drewThisTurn_ = false;  // a change was reported since the last turn's end
  std::set<uint32_t> keysDown_;
  // Keycodes bound to keysyms on demand, with the time of their last use.
  std::map<int, uint64_t> added_;
  uint64_t useClock_ = 0;
  // Last: made when everything it may call is ready, gone before the rest.
  score::UserHelperUnix userHelper_;
  std::unique_ptr<score::ZelServerCore> core_;
  // The status branches the modules fill, until a core-status module
  // makes them.
  score::StatusDbOwner branches_;
};

}  // namespace xzel
