#pragma once

// One X screen on the X server's own thread: what X reports to the screen's
// desktop on the core's thread (changes, copies, layouts, cursor shapes,
// colours, the sprite's moves, the desktop's owner), gathered over a
// dispatch turn and posted before X lets the frame go, and the input the
// core posts back, applied here: the key interpreter reads X's keymap, so
// it lives on this side.

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "rfb/ColourMap.h"
#include "rfb/KeyEventInterpreter.h"
#include "rfb/PixelFormat.h"
#include "xif.h"
#include "xzel/XserverDesktop.h"

namespace xzel {

class FrameToken;

class XScreen : private rfb::KeyEventInterpreter::Callback, private rfb::ColourMap {
 public:
  // token: the screen's; outlives this.
  XScreen(int screen, FrameToken& token);
  ~XScreen() override;

  // The screen's frame buffer as X has it now.
  ScreenLayout layout();

  // Reports of X's drawing, queued until the turn ends.
  void addChanged(const xzel_box* boxes, int n);
  void addCopied(const xzel_box* boxes, int n, int dx, int dy);
  void layoutChanged();
  void setCursor(const xzel_cursor& cursor);
  void installColormap(uint32_t colormap);
  // The whole installed colormap, for a desktop that has none yet.
  void reportColours();
  void storeColors(uint32_t colormap, const uint32_t* pixels, int n);
  // A call for the desktop, after the reports before it.
  void queue(std::function<void(XserverDesktop&)> call);
  // Before X next writes pixels.
  void settleFrame();
  // The turn's reports go to the core, then the frame.
  void turnEnded();
  // X is about to wait.
  void blockHandler();
  bool ignoreChanges = false;

  // The core's input for X.
  void key(uint32_t keysym, bool down);
  void pointer(const plat::Point& pos, bool moved, int buttonMask);
  void viewersGone();

 private:
  // rfb::KeyEventInterpreter::Callback
  uint32_t keysymAt(int keycode, int level) override;
  void pressKey(int keycode, bool down) override;
  bool isNumLockOn() override;
  bool isCapsLockOn() override;
  int findKeycode(uint32_t keysym, int* level) override;
  int addKeysym(uint32_t keysym) override;
  // rfb::ColourMap over the installed X colormap, for cursor colours.
  void lookup(int index, rfb::Rgb* out) const override;
  int size() const override;

  void updateKeyboardState();
  void postColours(int first, int count, bool installed);
  // A new report of this turn's batch.
  Report& addReport(Report::Kind kind);
  void flush();

  int screen_;
  FrameToken& token_;  // not owned
  rfb::PixelFormat pf_;
  uint32_t colormap_ = 0;  // the installed X colormap
  std::vector<Report> reports_;  // of this turn, not yet posted
  // At most 2 ms, in plat::TimerClock::mono units (100 ns).
  static constexpr int64_t kBurstHold = 20000;
  int64_t gatheringSince_ = 0;  // mono time of the burst's first held turn
  rfb::KeyEventInterpreter keys_;
  int buttonMask_ = 0;
  plat::Point reported_;  // the sprite as last reported
  int numLockMask_ = 0;
  bool hasLevel3Shift_ = false;
  std::set<uint32_t> keysDown_;
  // Keycodes bound to keysyms on demand, with the time of their last use.
  std::map<int, uint64_t> added_;
  uint64_t useClock_ = 0;
};

}  // namespace xzel
