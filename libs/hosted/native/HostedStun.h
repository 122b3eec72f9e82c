#pragma once

// The host candidates of a direct offer and, behind a NAT, its
// server-reflexive one: a Binding request to the hosted STUN server tells
// the address the outside sees. The server and its short-term credentials
// come from Discovery ("stun") and are cached as long as its reply allows.
//
// Design notes. One HostedStun serves every offer of an offer manager; each
// caller has at most one attempt. Every attempt ends with stunComplete from
// a timer, never from inside start(); a failed one reports its host
// candidates and no server-reflexive one. After a failed exchange with the
// server (no answer, send or receive failure) no STUN is tried for 30
// minutes. The password is held in a buffer wiped when it is released.

#include <cstdint>
#include <memory>
#include <vector>

#include "hosted/HostedDiscovery.h"
#include "io/IpInfo.h"
#include "io/IpInfoList.h"
#include "io/IpResolver.h"
#include "plat/ConfigParameter.h"
#include "plat/MBuf.h"
#include "plat/SharedPtr.h"
#include "plat/String.h"
#include "plat/Timer.h"

namespace io {
class UdpDgram;
}
namespace plat {
class LogSrc;
}

namespace hosted {

extern plat::IntParameter hostedStunRetransmitTime;  // _HostedStunRetransmitTime, ms
extern plat::IntParameter hostedStunMaxTime;         // _HostedStunMaxTime, ms
extern plat::IntParameter hostedStunMaxAddrs;        // _HostedStunMaxAddrs

// A socket that took part in a STUN exchange and the address the server saw.
struct ServerReflexive {
  plat::SharedPtr<io::UdpDgram> socket;
  io::IpInfo external;
};

using HostCandidates = std::vector<plat::SharedPtr<io::UdpDgram>>;

// The local addresses for host candidates, port 0: at most
// _HostedStunMaxAddrs IPv4 ones and as many of other families; each further
// one is logged to log ("Skipping address %s").
std::vector<io::IpInfo> hostCandidateAddresses(plat::LogSrc& log);

// One socket bound to each address, port 0; an address that cannot be bound
// is logged to log and left out.
HostCandidates openHostCandidates(const std::vector<io::IpInfo>& addresses, plat::LogSrc& log);

// The STUN details of a Discovery reply ("dsy/status", "stn/stun-params").
struct StunServiceData {
  int64_t validForSecs = 0;
  plat::String userName;
  plat::MBuf<unsigned char> password{0};  // secure: wiped on release
  int port = 0;
  plat::String dnsName;  // null: address holds the server
  io::IpInfo address;
};

// Raises plat::Exception on a missing key, a value of the wrong kind, a
// port outside 1 to 65535 or an address that is neither 4 nor 16 bytes.
StunServiceData readStunServiceData(const BedMap& reply);

class HostedStunCallback {
 public:
  virtual ~HostedStunCallback();
  // hosts: one socket per local address, bound to port 0; reflexive: empty
  // when no NAT was seen or STUN failed.
  virtual void stunComplete(const HostCandidates& hosts,
                            const std::vector<ServerReflexive>& reflexive) = 0;
};

class HostedStun : private HostedDiscoveryCallback,
                   private plat::Timer::Callback,
                   private io::IpResolver::Callback {
 public:
  explicit HostedStun(const plat::SharedPtr<HostedDiscovery>& discovery);
  ~HostedStun() override;
  HostedStun(const HostedStun&) = delete;
  HostedStun& operator=(const HostedStun&) = delete;

  // callback: not owned; it cancels before it goes. Raises only when the
  // local addresses cannot be listed, and then keeps no attempt.
  void start(HostedStunCallback* callback);
  // The callback hears nothing more.
  void cancel(HostedStunCallback* callback);

  // The machine's addresses, io::getLocalAddresses by default; tests give
  // their own (null restores the default).
  using LocalAddressSource = std::vector<io::IpInfo> (*)();
  static void setLocalAddressSource(LocalAddressSource source);

  // What tests look at.
  int attemptCount() const { return int(attempts_.size()); }
  bool lookupPending() const { return lookupPending_; }
  bool serviceDown() const { return serviceDownTimer_.isRunning(); }
  // The cached server's endpoint text; null when none.
  const char* serverAddress() const { return serverAddress_.get(); }
  // The expiry timer's interval while it runs, else -1.
  int expiryMs() const { return expiryTimer_.isRunning() ? expiryTimer_.getInterval() : -1; }

 private:
  class Attempt;
  friend class Attempt;

  void discovered(const char* service, const char* uri, const BedMap& data) override;
  void discoveryFailed(const char* service, const HostedException& error) override;
  bool handleTimeout(plat::Timer* timer) override;
  void ipResolved(io::IpResolver* resolver, const std::vector<io::IpInfo>& addresses) override;
  void ipResolveFailed(io::IpResolver* resolver, const plat::Exception& e) override;
  void ipResolverDestroyed(io::IpResolver* resolver) override;

  void readServiceData(const BedMap& data);
  void setServer(const io::IpInfo& server);
  void sendAll();
  void endAll();
  void clearCache();
  void cancelResolution();
  void startLookup();
  std::unique_ptr<Attempt> take(Attempt* attempt);

  plat::SharedPtr<HostedDiscovery> discovery_;
  std::vector<std::unique_ptr<Attempt>> attempts_;
  bool lookupPending_ = false;
  plat::Timer serviceDownTimer_{this};
  plat::Timer expiryTimer_{this};
  plat::String userName_;
  plat::MBuf<unsigned char> password_{0};  // secure: wiped when replaced
  plat::String serverAddress_;
  io::IpInfo server_;
  io::IpResolver* resolver_ = nullptr;  // the resolution under way
};

}  // namespace hosted
