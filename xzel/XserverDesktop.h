#pragma once

// The desktop of one X screen as the server core sees it, on the core's own
// thread: the screen's pixel buffer and the changes X reports through an
// update scheduler, viewer keys and pointer posted to X, the X cursor shape
// and position, and the desktop's owner. Owns the screen's server core.
// Nothing here reads X's structures: X reports in order (XScreen), and the
// frame buffer is read only while the frame token is the core's.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "agent/SDesktop.h"
#include "agent/UpdateScheduler.h"
#include "rfb/ColourMap.h"
#include "rfb/Cursor.h"
#include "rfb/Rgb.h"
#include "score/UserHelperUnix.h"
#include "score/ZelServerCore.h"
#include "xif.h"
#include "xzel/XserverPixelBuffer.h"

namespace agent {
class SServer;
}

namespace xzel {

class FrameToken;
class XserverDesktop;

// A screen's frame buffer as X has it.
struct ScreenLayout {
  uint8_t* framebuffer = nullptr;  // X's; valid until the next layout
  int stride = 0;                  // in pixels
  int width = 0, height = 0;
  xzel_pixfmt format = {};
  int formatResult = 0;  // xzel_x_screenFormat's
};

// The entries of a colour map for a screen of this format's depth (at most
// 16 bits' worth).
int colourMapSize(const rfb::PixelFormat& pf);

// One of X's reports of a turn, applied in order on the core's thread.
struct Report {
  enum Kind { kChanged, kCopied, kLayout, kCall };
  Kind kind = kCall;
  std::vector<rfb::Rect> rects;  // kChanged, kCopied
  plat::Point delta;             // kCopied
  ScreenLayout layout;           // kLayout
  std::function<void(XserverDesktop&)> call;
};

class XserverDesktop : public agent::SDesktop,
                       public rfb::ColourMap,
                       public score::ZelServerCore::Callback,
                       private agent::UpdateScheduler::Callback {
 public:
  // Starts the screen's server core and its features; needs the process's
  // feature manager. token: the screen's; outlives this.
  XserverDesktop(int screen, const ScreenLayout& layout, FrameToken& token);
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
  bool holdFrame() override;
  void releaseFrame() override;

  // X's reports of one turn, in order; then the pass owed for them runs.
  void apply(std::vector<Report>& reports);
  // The token went to the core on X's release.
  void frameGranted();
  // X is about to wait: a burst of drawing that held the update is over.
  void xIdle();
  void setCursor(std::shared_ptr<rfb::Cursor> cursor);
  // The installed colormap's entries from first on (installed: all of them
  // new).
  void setColours(int first, const std::vector<rfb::Rgb>& colours, bool installed);
  // X's sprite moved (not by a viewer).
  void setSpritePos(const plat::Point& pos);
  void desktopUidRead(int uid);
  // X holds fewer of the viewers' input events than kMaxQueuedInput again.
  void inputTaken();

  // rfb::ColourMap: the core's copy of the installed colormap.
  void lookup(int index, rfb::Rgb* out) const override;
  int size() const override;

  // score::ZelServerCore::Callback
  void terminate() override;
  int queryHost() override { return 0; }

  XserverPixelBuffer& pixelBuffer() { return pb_; }
  agent::SServer* server() const { return server_; }
  score::ZelServerCore& core() { return *core_; }
  int screen() const { return screen_; }

 private:
  // agent::UpdateScheduler::Callback: the update waits while X clients
  // have requests queued (a burst of drawing): a pass would keep them
  // waiting for the frame. A client library splits a large put into bands
  // of requests, and X may read all of one before the client sent the
  // next: the burst counts as over only once no change came for a
  // millisecond, so that the put goes as one update.
  void updating() override {}
  bool holdUpdate() override;
  int quietMs() override { return 1; }

  void setLayout(const ScreenLayout& layout);
  void addChanged(const std::vector<rfb::Rect>& rects);
  void addCopied(const std::vector<rfb::Rect>& rects, const plat::Point& delta);
  void setColourMapEntries(int first, int count);
  // Runs the pass that waited for the frame, then lets the token go
  // unless a pass holds it.
  void runOwed();
  void letGo();
  // After X's reports, X idle and a viewer waiting: what X drew is compared
  // now, while the update waits out its batch and quiet time, rather than
  // in the pass after them.
  void compareEarly();

  int screen_;
  FrameToken& token_;                 // not owned; outlives this
  agent::SServer* server_ = nullptr;  // not owned; set while started
  XserverPixelBuffer pb_;
  agent::UpdateScheduler scheduler_;
  std::shared_ptr<rfb::Cursor> cursor_;
  std::vector<rfb::Rgb> colours_;  // the installed colormap's, as X last reported
  plat::Point pos_;  // where the sprite is, as far as the core knows
  bool destroying_ = false;
  bool tokenHeld_ = false;  // the frame token is the core's
  int holdDepth_ = 0;       // passes under way that read the frame
  bool applying_ = false;   // X's reports are being applied
  bool passOwed_ = false;   // a pass found the frame X's or reports unapplied
  // Last: made when everything it may call is ready, gone before the rest.
  score::UserHelperUnix userHelper_;
  std::unique_ptr<score::ZelServerCore> core_;
  // The status branches the modules fill, until a core-status module
  // makes them.
  score::StatusDbOwner branches_;
};

}  // namespace xzel
