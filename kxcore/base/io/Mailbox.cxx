/*
 * Moves posted calls from any thread to the one that runs them, holding the mutex only while the
 * queue is touched.
 */
#include "io/Mailbox.h"

#include <exception>
#include <utility>

namespace io {

Mailbox::Mailbox(std::function<void()> kick) : kick_(std::move(kick)) {}

void Mailbox::post(std::function<void()> fn) {
  bool first;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A queue that held calls already has its kick under way.
    first = posted_.empty();
    posted_.push_back(std::move(fn));
  }
  if (first) kick_();
}

void Mailbox::run(const std::function<void(const char*)>& onError) {
  std::deque<std::function<void()>> calls;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taking the whole queue lets the calls run unlocked, so one may post again; that post finds
    // the queue empty and kicks anew.
    calls.swap(posted_);
  }
  for (std::function<void()>& fn : calls) {
    try {
      fn();
    } catch (std::exception& e) {
      onError(e.what());
    } catch (...) {
      onError("unknown exception");
    }
  }
}

}  // namespace io
