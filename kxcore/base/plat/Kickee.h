#pragma once

namespace plat {

class Kicker;

// Told on its own thread when its Kicker was kicked.
class Kickee {
 public:
  virtual void kicked(Kicker* kicker) = 0;
  virtual ~Kickee();
};

}  // namespace plat
