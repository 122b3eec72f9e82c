#pragma once

// Checks whether the X server's DAMAGE reports can be trusted: it grabs
// the whole screen now and again after a while, and when the screen
// changed it compares what really changed with the damage reported
// meanwhile. Some X servers (and drivers drawing behind the server's back)
// miss changes.

#include <cstdint>
#include <vector>

#include "plat/Timer.h"
#include "rfb/Region.h"

namespace rfb {
class PixelBuffer;
}

namespace agentx11 {

class DamageTestCallback {
 public:
  virtual ~DamageTestCallback() = default;
  // Fetch the damage still pending now and feed it to the test.
  virtual void fetchDamage() = 0;
  // any: damage was reported; all: the damage (on a 16-pixel grid) covers
  // every real change; nonFull: some damage was less than the whole
  // buffer. The callback may delete the test.
  virtual void damageTestResult(bool any, bool all, bool nonFull) = 0;
};

// Not a unit test: part of the running agent. The desktop runs one while it
// takes its updates from DAMAGE; when the reports miss changes, the desktop
// gives DAMAGE up and polls the screen instead.
class DamageTest : private plat::Timer::Callback {
 public:
  // callback, pb: not owned; outlive the test.
  DamageTest(DamageTestCallback* callback, rfb::PixelBuffer* pb, int periodMs = 5000);
  ~DamageTest() override;
  DamageTest(const DamageTest&) = delete;
  DamageTest& operator=(const DamageTest&) = delete;

  // Takes the reference frame and arms the timer.
  void start();
  void stop();
  bool isRunning() const { return timer_.isRunning(); }

  void addDamage(const rfb::Region& damage);

 private:
  bool handleTimeout(plat::Timer* timer) override;
  // A hash of each tile of the damage grid, row by row: the reference
  // frame in some kB where a copy of it would take the whole screen's size.
  std::vector<uint64_t> tileHashes() const;

  DamageTestCallback* callback_;  // not owned
  rfb::PixelBuffer* pb_;          // not owned
  int periodMs_;
  std::vector<uint64_t> reference_;  // tileHashes() at the start
  rfb::Rect referenceRect_;
  rfb::Region damage_;
  bool nonFull_ = false;
  plat::Timer timer_;
};

}  // namespace agentx11
