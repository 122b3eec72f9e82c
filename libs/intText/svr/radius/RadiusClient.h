#pragma once

// One verification session's conversation with RADIUS servers over UDP:
// Access-Requests with a Message-Authenticator, sent to the configured
// servers in turn (the last one that answered first) and to each of their
// addresses with resends, and the checked replies reported to the owner.
// Everything runs on the event loop of the thread that made the client.

#include <stdint.h>

#include <memory>
#include <vector>

#include "io/Dgram.h"
#include "io/IpInfo.h"
#include "io/IpResolver.h"
#include "plat/MBuf.h"
#include "plat/String.h"
#include "plat/StringList.h"
#include "plat/Timer.h"

namespace plat {
class BoolParameter;
class IntParameter;
}  // namespace plat

namespace io {
class UdpDgram;
}

namespace intText {

class RadiusClientCallback;
class RadiusLastServer;
struct RadiusReply;

class RadiusClient : private plat::Timer::Callback,
                     private io::IpResolver::Callback,
                     private io::DgramHandler {
 public:
  enum Protocol { kChap = 0, kPap = 1 };

  // lastServer and callback: not owned; outlive the client. nasId null or
  // empty: the bind address (then required) names this client instead.
  RadiusClient(RadiusLastServer* lastServer, RadiusClientCallback* callback,
               const plat::StringList& servers, int protocol, const char* nasId,
               const plat::MBuf<unsigned char>& secret, std::unique_ptr<io::IpInfo> bindAddress,
               int timeoutSec, int requestPackets, int packetIntervalSec);
  ~RadiusClient() override;
  RadiusClient(const RadiusClient&) = delete;
  RadiusClient& operator=(const RadiusClient&) = delete;

  // Begins one exchange: the first request, or the answer to a challenge.
  // Not while one is running.
  void start(const char* userName, const char* password);
  bool running() const { return running_; }

  // The Access-Request last built (for tests and benchmarks).
  const plat::MBuf<unsigned char>& request() const { return request_; }
  // Builds the Access-Request for the stored user name and password.
  void buildAccessRequest();

  // "_RadiusTestDelay": seconds each send is held back, with test features.
  static plat::IntParameter& testDelayParameter();
  // "RadiusRequireMessageAuthenticator": replies without one are dropped.
  static plat::BoolParameter& requireMessageAuthenticatorParameter();

  static constexpr int kDefaultPort = 1812;

 private:
  bool handleTimeout(plat::Timer* timer) override;
  void ipResolved(io::IpResolver* resolver, const std::vector<io::IpInfo>& addresses) override;
  void ipResolveFailed(io::IpResolver* resolver, const plat::Exception& e) override;
  void ipResolverDestroyed(io::IpResolver* resolver) override;
  void dgramReadable(io::Dgram* dgram) override;

  // The exchange timer's work: the next resend, address or server.
  void nextStep();
  void restartTimer();
  void sendAfterTestDelay();
  void sendRequest();
  void serverFailed(const plat::Exception& e);
  void finishExchange();
  void cancelTestDelays();
  bool checkReply(RadiusReply& reply) const;
  void writeAttribute(std::vector<unsigned char>& out, int type, const void* value, int len);
  void hidePassword(std::vector<unsigned char>& out, const unsigned char* requestAuth);
  void chapResponse(std::vector<unsigned char>& out, const unsigned char* requestAuth);

  RadiusLastServer* lastServer_;     // not owned; the verifier's
  RadiusClientCallback* callback_;   // not owned; the owner
  int protocol_;
  plat::String nasId_;               // null when not configured
  plat::MBuf<unsigned char> secret_;  // secure: wiped when freed
  std::unique_ptr<io::IpInfo> bindAddress_;
  uint8_t identifier_;
  plat::String userName_;  // wiped when replaced and on destruction
  plat::String password_;  // wiped when replaced and on destruction
  std::vector<io::IpInfo> addresses_;  // of the current server, still to try
  size_t nextAddress_ = 0;
  plat::StringList servers_;            // still to try
  size_t nextServer_ = 0;
  std::unique_ptr<io::IpInfo> currentAddress_;
  plat::String currentServer_;
  int timeoutSec_;
  int packetsPerAddress_;
  int packetsInAll_;
  int resendsLeft_ = 0;
  int packetIntervalSec_;
  plat::Timer exchangeTimer_;
  io::IpResolver* pendingResolver_ = nullptr;  // not owned; while a lookup is out
  std::unique_ptr<io::UdpDgram> socket_;
  bool running_ = false;
  plat::MBuf<unsigned char> request_;
  plat::MBuf<unsigned char> state_;
  std::vector<std::unique_ptr<plat::Timer>> testDelayTimers_;
  // Cancelled delay timers wait here until no callback of theirs can be on
  // the stack.
  std::vector<std::unique_ptr<plat::Timer>> spentTimers_;
};

}  // namespace intText
