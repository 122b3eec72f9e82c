#pragma once

// Unix signals delivered inside the event loop. The signal function only
// writes the signal number as one byte to a self-pipe; the callbacks run on
// the thread whose event loop was current at the first registration.

#include <signal.h>

#include <memory>
#include <utility>
#include <vector>

#include "io/FdKickerCallback.h"

namespace io {
class FdKicker;
}

namespace os {

class SignalHandler : private io::FdKickerCallback {
 public:
  class Callback {
   public:
    virtual void handleSignal(int signal) = 0;
    virtual ~Callback();
  };

  // The registered signals blocked around a fork, so that no handler of the
  // parent runs in the child before the child resets them.
  struct SignalBlock {
    bool active = false;
    int highest = 0;
    sigset_t blocked;
    sigset_t oldMask;

    // Puts the mask in force before blockSignals back.
    void restore();
    // Gives every blocked signal the default disposition.
    void resetToDefault();
  };

  // The process-wide handler, made on first use.
  static SignalHandler& instance();

  // enable: appends (signal, callback) and installs the signal function
  // (the first call makes the self-pipe on the calling thread's event loop,
  // which must exist). Otherwise removes every equal pair, also from the
  // rest of a dispatch under way, and restores the default disposition when
  // no registration for the signal remains. callback: not owned.
  void addCallback(int signal, Callback* callback, bool enable);

  // Blocks every signal that has a registration.
  void blockSignals(SignalBlock& block);

  SignalHandler(const SignalHandler&) = delete;
  SignalHandler& operator=(const SignalHandler&) = delete;

 private:
  SignalHandler() = default;
  ~SignalHandler() override;
  friend struct std::default_delete<SignalHandler>;

  using Registration = std::pair<int, Callback*>;

  // One byte read is one dispatch, newest registration first.
  void kicked(io::FdKicker* kicker, rdr::InStream& in) override;
  static void onSignal(int signal);

  std::vector<Registration> callbacks_;
  std::vector<Registration> dispatchList_;
  std::unique_ptr<io::FdKicker> kicker_;
};

// The Linux name of signals 1 to 31 ("SIGTERM"), null for any other number.
const char* signalName(int signal);

}  // namespace os
