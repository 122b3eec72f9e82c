#pragma once

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "plat/Point.h"
#include "plat/Timer.h"
#include "rfb/InputFilter.h"

namespace agent {
class SDesktop;
}  // namespace agent

namespace svr {

class SConn;

// The viewers' input on its way to the desktop: through the input filters
// in registration order, one pointer owner at a time while its buttons are
// down, and none of it while the local user has priority. Knows a
// connection by its address only. Event-loop thread only.
class InputRouter : private plat::Timer::Callback {
 public:
  // desktop: not owned; outlives this.
  explicit InputRouter(agent::SDesktop* desktop);
  ~InputRouter() override;
  InputRouter(const InputRouter&) = delete;
  InputRouter& operator=(const InputRouter&) = delete;

  // Filters run in registration order before the desktop. Not owned.
  void registerFilter(rfb::InputFilter* filter, bool add);

  // Input of conn, which holds the key it releases.
  void pointerEvent(SConn* conn, const plat::Point& pos, int buttonMask, bool relative);
  void keyEvent(SConn* conn, uint32_t keysym, bool down);
  void clientCutText(SConn* conn, uint32_t length, const char* text);

  // The connection whose buttons are down, or null.
  SConn* pointerOwner() const { return pointerOwner_; }
  // The connection whose input is being delivered, during one input call.
  SConn* inputSource() const { return inputSource_; }
  // The owner's buttons go up where its pointer last was.
  void releasePointer();
  // conn is gone: the pointer it held goes up.
  void forget(const SConn* conn);

  // The local user has priority for ms milliseconds from now; the pointer
  // goes up. The caller releases the viewers' keys.
  void holdOffViewers(int ms);
  bool localInputActive() const { return holdOff_.isRunning(); }

 private:
  // The end of the filter chain: the desktop.
  class DesktopInput : public rfb::InputHandler {
   public:
    explicit DesktopInput(agent::SDesktop* desktop) : desktop_(desktop) {}
    void keyEvent(uint32_t keysym, bool down) override;
    void pointerEvent(const plat::Point& pos, int buttonMask, bool relative) override;
    void clientCutText(uint32_t length, const char* text) override;

   private:
    agent::SDesktop* desktop_;
  };

  bool handleTimeout(plat::Timer* timer) override;

  agent::SDesktop* desktop_;
  DesktopInput desktopInput_;
  std::vector<rfb::InputFilter*> filters_;
  rfb::InputFilter head_;
  SConn* pointerOwner_ = nullptr;
  plat::Point ownerPos_;
  bool ownerRelative_ = false;
  SConn* inputSource_ = nullptr;
  // The shift keys each connection holds down, before remapping.
  std::set<std::pair<const SConn*, uint32_t>> shiftsHeld_;
  plat::Timer holdOff_;
};

}  // namespace svr
