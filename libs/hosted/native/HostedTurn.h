#pragma once

// A TURN allocation for a relayed offer: the cloud reserves one (POST
// "turn" under the rendezvous service's URI) and hands out the server, the
// user name, an access token and the key of MESSAGE-INTEGRITY; an Allocate
// request to that server then yields the relayed and the mapped address,
// and the allocation's socket becomes a TurnMux with a TurnDgram on it.
//
// Design notes. Each caller has at most one attempt; every attempt ends
// with turnSucceeded or turnFailed from a timer, never from inside start(),
// and nothing raises out of HostedTurn. After a failed exchange with the
// TURN server (no answer, send or receive failure) no reservation is made
// for 30 minutes. The access token and the MAC key are held in buffers
// wiped on release and never logged.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "hosted/HostedException.h"
#include "hosted/native/HostedStun.h"
#include "plat/ConfigParameter.h"
#include "plat/MBuf.h"
#include "plat/String.h"
#include "plat/SharedPtr.h"
#include "plat/Timer.h"

namespace hosted {

class BedMap;
class HostedClients;
class HostedConfig;
class TurnDgram;
class TurnMux;

extern plat::IntParameter hostedTurnMaxTime;  // _HostedTurnMaxTime, ms

// A failure of the Rendezvous service; "TRNNoCompletionTask",
// "TRNReservationFailed" and "TRNAllocationFailed" have texts of their own.
class HostedTurnException : public HostedException {
 public:
  explicit HostedTurnException(const char* errorName) noexcept;
};

// What a reservation reply gives.
struct TurnReservation {
  plat::MBuf<unsigned char> accessToken{0};  // secure: wiped on release
  plat::String userName;
  plat::MBuf<unsigned char> macKey{0};  // secure: wiped on release
  int port = 0;
  plat::String dnsName;  // null: address holds the server
  io::IpInfo address;    // empty when "any/ip-address" was neither 4 nor 16 bytes
  int64_t grantedBandwidth = -1;
};

// Raises plat::Exception on a missing key, a value of the wrong kind or a
// port outside 1 to 65535.
TurnReservation readTurnReservation(const BedMap& reply);

class HostedTurnCallback {
 public:
  virtual ~HostedTurnCallback();
  // hosts: one socket per local address, port 0; reflexive: the mux with
  // the mapped address, empty when the mapped address is one of ours.
  virtual void turnSucceeded(const HostCandidates& hosts,
                             const std::vector<std::pair<plat::SharedPtr<TurnMux>, io::IpInfo>>& reflexive,
                             const plat::SharedPtr<TurnDgram>& relayed) = 0;
  virtual void turnFailed(const HostedTurnException& error) = 0;
};

class HostedTurn : private plat::Timer::Callback {
 public:
  HostedTurn(const plat::SharedPtr<HostedConfig>& config,
             const plat::SharedPtr<HostedClients>& clients);
  ~HostedTurn() override;
  HostedTurn(const HostedTurn&) = delete;
  HostedTurn& operator=(const HostedTurn&) = delete;

  // regionName: may be null; requestedBandwidth: negative for none.
  // callback: not owned; it cancels before it goes.
  void start(const char* serviceUri, int64_t correlationId, const char* regionName,
             int64_t requestedBandwidth, HostedTurnCallback* callback);
  // The callback hears nothing more; a reservation under way is dropped.
  void cancel(HostedTurnCallback* callback);

  // What tests look at.
  int attemptCount() const { return int(attempts_.size()); }
  bool serviceDown() const { return serviceDownTimer_.isRunning(); }

 private:
  class Attempt;
  friend class Attempt;

  bool handleTimeout(plat::Timer* timer) override;
  std::unique_ptr<Attempt> take(Attempt* attempt);

  plat::SharedPtr<HostedConfig> config_;
  plat::SharedPtr<HostedClients> clients_;
  plat::Timer serviceDownTimer_{this};
  std::vector<std::unique_ptr<Attempt>> attempts_;
};

}  // namespace hosted
