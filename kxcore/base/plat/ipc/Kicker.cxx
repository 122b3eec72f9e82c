#include "plat/ipc/Kicker.h"

#include "io/FdKicker.h"
#include "plat/Kickee.h"

namespace plat {

Kickee::~Kickee() = default;

Kicker::Kicker(Kickee* kickee)
    : kickee_(kickee), fdKicker_(new io::FdKicker(static_cast<io::FdKickerCallback*>(this))) {}

Kicker::~Kicker() = default;

void Kicker::kick() {
  fdKicker_->kick();
}

void Kicker::kicked(io::FdKicker* kicker, rdr::InStream&) {
  io::drainInput(kicker);
  kickee_->kicked(this);
}

}  // namespace plat
