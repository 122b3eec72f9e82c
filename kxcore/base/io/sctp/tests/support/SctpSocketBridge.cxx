/*
 * Runs a viewer's connection on a private thread: run() makes the association, retrying until the
 * time limit, then two Pump handlers on one event loop carry bytes each way between it and one end
 * of a socket pair. The constructor blocks until run() reports through ready(), and the destructor
 * raises stop_ and joins. The error text and both media queues are shared with the test's thread
 * under mutex_, while up_ and stop_ are atomic.
 */
#include "SctpSocketBridge.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/IoConnected.h"
#include "io/IoHandler.h"
#include "io/IpInfo.h"
#include "io/PortDgram.h"
#include "io/PortDgramSwitch.h"
#include "io/UdpDgram.h"
#include "io/sctp/SctpConnector.h"
#include "io/sctp/SctpIo.h"
#include "io/sctp/SctpListener.h"
#include "plat/Exception.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace sctptest {

namespace {

struct Outcome : io::IoConnected {
  void connected(io::IoConnector*, io::IoPtr io) override { this->io = std::move(io); }
  void connectFailed(io::IoConnector*, const plat::Exception& e) override {
    error = e.message();
    // run() takes an empty error as "still trying", so a failure without a message needs some
    // text, or the attempt would be waited for until the limit.
    if (error.empty()) error = "connection failed";
  }
  io::IoPtr io;
  std::string error;
};

// Copies what one connection reads into the other.
struct Pump : io::IoHandler {
  void readable(io::Io* io) override {
    rdr::InStream& in = io->getInStream();
    rdr::OutStream& out = other->getOutStream();
    try {
      // Running out of input ends either in a false check or in BlockException. Both paths flush,
      // so bytes already copied don't linger in the output buffer.
      while (in.check(false, 1)) {
        const int n = in.nUnread();
        out.writeBytes(in.getPtr(), n);
        in.advance(n);
        in.setCheckpoint();
      }
      out.flush();
    } catch (rdr::BlockException&) {
      out.flush();
    } catch (plat::Exception&) {
      ended = true;
    }
  }
  void shutdownComplete(io::Io*) override { gone = true; }

  io::Io* other = nullptr;
  bool ended = false;  // end of stream or a failure
  bool gone = false;
};

}  // namespace

SctpSocketBridge::SctpSocketBridge(const std::string& host, int port, int limitMs) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    error_ = "socketpair failed";
    return;
  }
  theirs_ = pair[1];
  // theirs_ is set before the thread starts, because run() reads it without the lock.
  thread_ = std::thread(&SctpSocketBridge::run, this, host, port, limitMs);
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return started_; });
  if (made_)
    fd_ = pair[0];
  else
    close(pair[0]);
}

SctpSocketBridge::~SctpSocketBridge() {
  stop_ = true;
  // run() looks at stop_ between event passes and shuts both ends down before it returns, so fd_
  // stays open until the join is over. After a failed socketpair there is no thread to join.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

std::string SctpSocketBridge::error() {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

std::vector<std::string> SctpSocketBridge::takeMedia() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  out.swap(media_);
  return out;
}

void SctpSocketBridge::sendMedia(const std::string& payload) {
  std::lock_guard<std::mutex> lock(mutex_);
  outMedia_.push_back(payload);
}

void SctpSocketBridge::run(std::string host, int port, int limitMs) {
  io::FdSelectManager loop(true);
  auto ready = [this](const std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = error;
    up_ = error.empty();
    made_ = up_;
    started_ = true;
    cv_.notify_all();
  };
  const auto start = std::chrono::steady_clock::now();
  auto late = [&](int ms) {
    return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(ms);
  };
  plat::SharedPtr<io::PortDgramSwitch> dgramSwitch;
  Outcome outcome;
  // A server still starting refuses the datagrams (ICMP port unreachable
  // ends the attempt at once): try again until the time is up.
  while (!outcome.io && !late(limitMs)) {
    // An error left from the previous attempt would end the inner wait at once.
    outcome.error.clear();
    try {
      auto* udp = new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false);
      plat::SharedPtr<io::Dgram> dgram(udp);
      udp->connect(io::IpInfo(host.c_str(), port), nullptr);
      dgramSwitch = plat::SharedPtr<io::PortDgramSwitch>(new io::PortDgramSwitch(dgram, nullptr));
      io::SctpConnector connector(dgramSwitch, 5000, io::SctpListener::kDefaultPort);
      connector.start(&outcome);
      while (!outcome.io && outcome.error.empty() && !late(limitMs))
        loop.processEvents(10);
    } catch (plat::Exception& e) {
      outcome.error = e.message();
    }
    if (!outcome.io) {
      dgramSwitch.reset();
      // Whatever the failed attempt left finishes meanwhile.
      for (int i = 0; i < 10; i++)
        loop.processEvents(10);
    }
  }
  if (!outcome.io) {
    // No FdIo has been given this descriptor yet, so the failure path closes it itself.
    close(theirs_);
    ready(outcome.error.empty() ? "no association in time" : outcome.error);
    return;
  }

  struct MediaIn : io::DgramHandler {
    void dgramReadable(io::Dgram* d) override {
      std::lock_guard<std::mutex> lock(owner->mutex_);
      for (io::DgramBuf b = d->receive(); b.data; b = d->receive())
        owner->media_.emplace_back(reinterpret_cast<const char*>(b.data), size_t(b.len));
    }
    SctpSocketBridge* owner;
  } mediaIn;
  mediaIn.owner = this;
  io::PortDgram media(dgramSwitch, kMediaPort, kMediaPort);
  media.setHandler(&mediaIn);

  io::Io* association = outcome.io.release();
  io::Io* local = new io::FdIo(theirs_, true, false, -1, 256 << 20);
  // Each pump is named for the side it writes to: toLocal handles the association's events, so
  // toLocal.gone means that the association is gone, not the local end.
  Pump toLocal, toAssociation;
  toLocal.other = local;
  toAssociation.other = association;
  association->setHandler(&toLocal);
  local->setHandler(&toAssociation);
  // The constructor is released only now, with both handlers in place.
  ready("");

  while (!stop_ && !toLocal.ended && !toAssociation.ended && !toLocal.gone) {
    loop.processEvents(10);
    std::deque<std::string> out;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The whole queue is taken in one swap, so the lock isn't held while sending.
      out.swap(outMedia_);
    }
    for (const std::string& d : out) {
      io::DgramBuf b{int32_t(d.size()), reinterpret_cast<const unsigned char*>(d.data())};
      try {
        media.send(1, &b);
      } catch (plat::Exception&) {
      }
    }
  }
  up_ = false;
  media.setHandler(nullptr);
  // Both ends finish on their own; the loop runs until they are gone.
  if (!toLocal.gone) association->shutdown(true, true);
  local->shutdown(true, true);
  const auto end = std::chrono::steady_clock::now();
  // The gone flags are set by shutdownComplete() on pumps that live on this stack, so the loop
  // keeps running here, for at most about five seconds.
  while ((!toLocal.gone || !toAssociation.gone) &&
         std::chrono::steady_clock::now() - end < std::chrono::seconds(5))
    loop.processEvents(10);
}

}  // namespace sctptest
