#pragma once

// A desktop whose pixels never change and that ignores all input: what the
// tests, fuzz harnesses and benchmarks of the server modules serve when the
// pixels do not matter.

#include "agent/SDesktop.h"
#include "rfb/ManagedPixelBuffer.h"

namespace svrtest {

class StillDesktop : public agent::SDesktop {
 public:
  // A black desktop of width x height in the native 24-bit format.
  StillDesktop(int width, int height);

  void start(agent::SServer* server) override;
  void stop() override {}
  void framebufferUpdateRequest() override {}
  rfb::Rect getDesktopRect() override { return pb.getRect(); }
  void keyEvent(uint32_t, bool) override {}
  void pointerEvent(const plat::Point&, int, bool) override {}
  void clientCutText(uint32_t, const char*) override {}

  rfb::ManagedPixelBuffer pb;
};

}  // namespace svrtest
