#pragma once

// Wakes the thread that made it: kick (from any thread, or a signal handler)
// writes one byte to a pipe watched by that thread's event loop, which then
// tells the kickee once, however many kicks arrived meanwhile. Made and
// destroyed on the thread that runs the kickee.

#include <memory>

#include "io/FdKickerCallback.h"

namespace io {
class FdKicker;
}

namespace plat {

class Kickee;

class Kicker : private io::FdKickerCallback {
 public:
  // kickee: not owned; outlives the kicker. Needs an event loop on the
  // calling thread.
  explicit Kicker(Kickee* kickee);
  ~Kicker() override;
  Kicker(const Kicker&) = delete;
  Kicker& operator=(const Kicker&) = delete;

  void kick();

 private:
  void kicked(io::FdKicker* kicker, rdr::InStream& in) override;

  Kickee* kickee_;  // not owned
  std::unique_ptr<io::FdKicker> fdKicker_;
};

}  // namespace plat
