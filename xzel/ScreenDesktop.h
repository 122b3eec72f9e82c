#pragma once

// What the bridge keeps for each X screen: the receiver of the screen's
// change reports and of the loop's block and wakeup work. The X desktop of
// the server core is one; until that desktop is part of this program, a
// factory installed before InitOutput decides what serves a screen (none by
// default: the screen is then drawn but not served).

#include <memory>

namespace rfb {
class Region;
}

namespace xzel {

class ScreenDesktop {
 public:
  virtual ~ScreenDesktop() = default;
  virtual void addChanged(const rfb::Region& region) = 0;
  virtual void addCopied(const rfb::Region& region, int dx, int dy) = 0;
  // The screen may have changed its size.
  virtual void refreshScreenLayout() = 0;
  virtual void blockHandler() {}
  virtual void wakeupHandler() {}
  // Set while the screen's own block work runs: its drawing is no change.
  bool ignoreChanges = false;
};

using DesktopFactory = std::unique_ptr<ScreenDesktop> (*)(int screen);
void setDesktopFactory(DesktopFactory factory);

// The process-wide dynamic-resolution hook: the server core's dynamic
// resolution calls it with a screen index and the size a viewer asked for;
// it returns the X result code of the change (0 is Success).
extern int (*dynamicResolutionHook)(int screen, int width, int height);
int dynamicResolution(int screen, int width, int height);

}  // namespace xzel
