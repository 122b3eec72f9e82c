#pragma once

// Calls other threads post for one thread to run in order (a loop thread's
// posted calls; the server core's requests of the X server). The poster
// never waits for the reader: post() queues and kicks the reader only when
// the queue goes non-empty; the reader runs what is queued on its own
// thread.

#include <deque>
#include <functional>
#include <mutex>

namespace io {

class Mailbox {
 public:
  // kick: from any thread, must not block (an FdKicker's kick); set before
  // the first post.
  explicit Mailbox(std::function<void()> kick);
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  // Any thread.
  void post(std::function<void()> fn);
  // The reader's thread: runs what was posted before, in order. What a call
  // throws goes to onError (with its text) and the next one runs.
  void run(const std::function<void(const char*)>& onError);

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::function<void()> kick_;
};

}  // namespace io
