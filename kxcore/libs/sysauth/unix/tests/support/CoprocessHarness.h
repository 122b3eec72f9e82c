#pragma once

// A root coprocess's request handlers on a thread of their own, reading
// their end of a real socket pair with blocking calls as the coprocess
// does, its loop serving timers and checks between messages, and the
// client's end for the test. Between the two a relay can
// hold back the bytes of each direction at a chosen offset for a moment,
// so that a reader sees every request and reply arrive in two parts.
//
//   coptest::Coprocess cop([](io::MsgIpc* c) { return coptest::keep<Handler>(c, uid); });
//   sysauth::UpcPamIpc check(&cop.channel, true);

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "io/FdHandler.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "plat/EndOfStream.h"
#include "plat/Exception.h"

namespace coptest {

using Handlers = std::shared_ptr<void>;
using MakeHandlers = std::function<Handlers(io::MsgIpc*)>;

template <typename T, typename... Args>
Handlers keep(io::MsgIpc* channel, Args... args) {
  return std::make_shared<T>(channel, args...);
}

constexpr size_t kNoSplit = size_t(-1);

class Coprocess {
 public:
  // up, down: the offsets in the client-to-coprocess and the
  // coprocess-to-client byte streams where the relay pauses.
  explicit Coprocess(MakeHandlers make, size_t up = kNoSplit, size_t down = kNoSplit) {
    int a[2], b[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, a);
    int serveFd = a[1];
    if (up != kNoSplit || down != kNoSplit) {
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, b);
      serveFd = b[1];
      relay_ = std::thread([=] { relay(a[1], b[0], up, down); });
    }
    serving_ = std::thread([this, serveFd, make] { serve(serveFd, make); });
    // Bounded, so that a reply that never comes fails the test.
    channel.ioAccept(io::IoPtr(new io::FdIo(a[0], true, false, 20000)));
  }
  ~Coprocess() { stop(); }

  // Closes the client's end and waits for the coprocess to read the end.
  void stop() {
    if (channel.isAttached()) channel.close(false);
    if (serving_.joinable()) serving_.join();
    if (relay_.joinable()) relay_.join();
  }
  // After stop: what ended the read loop other than the end of the stream.
  const std::string& loopError() const { return loopError_; }

  io::FdSelectManager loop{true};
  io::MsgIpc channel{nullptr, "root", true};

 private:
  void serve(int fd, const MakeHandlers& make) {
    io::FdSelectManager threadLoop(true);
    io::MsgIpc serving(nullptr, "RootCoprocess", true);
    serving.setReplyBadMsg(true);
    serving.ioAccept(io::IoPtr(new io::FdIo(fd, true, false, -1)));
    Handlers handlers = make(&serving);
    Ready watch(threadLoop, fd);
    try {
      for (;;) {
        while (!watch.ready && !buffered(serving))
          threadLoop.processEvents(-1);
        watch.ready = false;
        serving.readMessage(nullptr);
      }
    } catch (const rdr::EndOfStream&) {
    } catch (const plat::Exception& e) {
      loopError_ = e.message();
    }
    handlers.reset();
  }

  // The channel's descriptor on the thread's loop, as the coprocess has it.
  class Ready : public io::FdHandler {
   public:
    Ready(io::FdManager& loop, int fd) : FdHandler(fd, false), loop_(loop) {
      loop_.registerHandler(this, true);
      loop_.setInterest(this, true, false, false, false, false);
    }
    ~Ready() override { loop_.registerHandler(this, false); }
    void readable() override { ready = true; }
    bool ready = false;

   private:
    io::FdManager& loop_;
  };

  static bool buffered(io::MsgIpc& channel) {
    rdr::InStream* under = channel.getInStream().getUnderlying();
    return channel.getInStream().nUnread() > 0 || (under && under->nUnread() > 0);
  }

  static bool writeAll(int fd, const char* p, size_t n) {
    while (n) {
      ssize_t w = write(fd, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= size_t(w);
    }
    return true;
  }

  static void relay(int clientSide, int serverSide, size_t up, size_t down) {
    size_t sent[2] = {0, 0};
    const size_t split[2] = {up, down};
    const int from[2] = {clientSide, serverSide};
    const int to[2] = {serverSide, clientSide};
    for (bool open = true; open;) {
      pollfd fds[2] = {{clientSide, POLLIN, 0}, {serverSide, POLLIN, 0}};
      // A child's exit signal may land on this thread.
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int d = 0; d < 2 && open; ++d) {
        if (!(fds[d].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[65536];
        ssize_t n = read(from[d], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          open = false;
          break;
        }
        size_t first = size_t(n);
        if (split[d] > sent[d] && split[d] < sent[d] + size_t(n)) first = split[d] - sent[d];
        if (!writeAll(to[d], buf, first)) open = false;
        if (open && first < size_t(n)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          if (!writeAll(to[d], buf + first, size_t(n) - first)) open = false;
        }
        sent[d] += size_t(n);
      }
    }
    close(clientSide);
    close(serverSide);
  }

  std::thread serving_;
  std::thread relay_;
  std::string loopError_;
};

}  // namespace coptest
