#pragma once

// The client half of a resolver whose lookups run in a server reached over
// a named-message channel: "IpResolve" (host, port, family) goes out and one
// "IpResolveResult" per request comes back, in request order. Each request
// also carries a request id that the server echoes after its result, so a
// result only ever reaches the request it answers. Numeric addresses are
// answered without the server. Lives on its owner's thread.

#include <stdint.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "io/IpResolver.h"
#include "io/MsgIpc.h"
#include "plat/DeleteGuard.h"
#include "plat/Timer.h"

namespace plat {
class LogSrc;
}

namespace io {

class IpResolverIpc : public IpResolver,
                      private MsgIpc::Reader,
                      private MsgIpc::Callback,
                      private plat::Timer::Callback {
 public:
  IpResolverIpc();
  // Pending callbacks are told ipResolverDestroyed; finished results are
  // dropped.
  ~IpResolverIpc() override;

  void resolve(IpResolver::Callback* callback, const char* host, int port, int family) override;
  void cancel(IpResolver::Callback* callback) override;
  int pendingCount() override { return static_cast<int>(pending_.size()); }

 protected:
  // Makes a server and attaches channel() to it; raises plat::Exception.
  virtual void launch() = 0;
  MsgIpc& channel() { return channel_; }
  // The source "IpResolverIpc".
  static plat::LogSrc& log();

 private:
  struct Finished {
    IpResolver::Callback* callback;  // not owned; null once cancelled
    IpInfo address;
    std::optional<IpResolveException> error;
  };
  struct Pending {
    uint32_t id;
    IpResolver::Callback* callback;  // not owned; null once cancelled
  };

  bool processMsg(const char* name, rdr::InStream& in, MsgIpc* ipc) override;
  void closed(MsgIpc* ipc) override;
  bool handleTimeout(plat::Timer* timer) override;

  void deliverFinished();
  // Fails every request pending now with "Comms failure to IpResolveServer".
  void commsFailure();

  std::deque<Finished> immediate_;
  std::deque<Pending> pending_;
  uint32_t nextId_ = 1;
  MsgIpc channel_;
  plat::Timer failTimer_;
  plat::Timer deliveryTimer_;
  // A callback may destroy the resolver.
  plat::DeleteGuard deleteGuard_;
};

}  // namespace io
