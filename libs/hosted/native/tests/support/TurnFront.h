#pragma once

// A TURN server of the cloud's kind for tests, made of Debian's coturn and
// a small front on 127.0.0.1 in a thread of its own. Towards our client the
// front speaks the cloud's form: requests carry USERNAME, ACCESS-TOKEN and
// a MESSAGE-INTEGRITY keyed with the MAC key itself, answers carry a
// MESSAGE-INTEGRITY keyed the same way, no REALM or NONCE anywhere. Towards
// coturn it speaks the long-term form (USERNAME, REALM, NONCE, the MD5
// key), fetching a nonce on the first 401 and again on 438. ChannelData
// goes through unchanged both ways; Data indications lose REALM, NONCE and
// FINGERPRINT; XOR-MAPPED-ADDRESS is set to the client's own address, as a
// server facing it would see it. Each client source gets a socket of its
// own towards coturn, so coturn sees one allocation per client.
//
//   hostedtest::CoturnServer coturn(hostedtest::TurnFront::coturnOptions());
//   if (!coturn.start()) ZEL_SKIP_MISSING() << coturn.why();
//   hostedtest::TurnFront front(coturn, {});
//   if (!front.start()) ...;
//   ... Allocate to front.address() with front.options() ...

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "CoturnServer.h"
#include "io/IpInfo.h"

namespace hostedtest {

struct TurnFrontOptions {
  // What the cloud's reservation would hand out.
  std::string userName = "zel-user:1234";
  std::string accessToken = std::string("token\0\x01\x02 bytes", 15);
  std::string macKey = std::string("mac-key\0\xff\x10 sixteen!", 20);
};

class TurnFront {
 public:
  // The long-term user coturn knows the front by.
  static constexpr const char* kCoturnUser = "front";
  static constexpr const char* kCoturnPassword = "front-secret";
  // Options for a coturn behind the front.
  static CoturnOptions coturnOptions();

  // coturn: started, outlives the front.
  TurnFront(const CoturnServer& coturn, TurnFrontOptions options = {});
  ~TurnFront();
  TurnFront(const TurnFront&) = delete;
  TurnFront& operator=(const TurnFront&) = delete;

  // Binds 127.0.0.1 and starts the thread; false with why().
  bool start();
  void stop();
  const std::string& why() const { return why_; }
  io::IpInfo address() const { return io::IpInfo("127.0.0.1", port_); }
  const TurnFrontOptions& options() const { return options_; }

  // How often something went by, counted by the thread: "request <method>"
  // for a client request that verified, "refused" for one that did not,
  // "answer <method> <class>" for an answer signed for the client,
  // "indication", "data to coturn", "data to client", "nonce".
  int count(const std::string& what) const;
  // The LIFETIME of the last Refresh request carried, -1 for none.
  int lastRefreshLifetime() const { return lastRefreshLifetime_; }

 private:
  struct Upstream;
  void run();
  void fromClient(const std::string& datagram, const io::IpInfo& source);
  void fromCoturn(Upstream& up, const std::string& datagram);
  void toCoturn(Upstream& up, const std::string& clientRequest);
  void toClient(const Upstream& up, const std::string& datagram);
  void note(const std::string& what);

  const CoturnServer& coturn_;
  TurnFrontOptions options_;
  std::string coturnKey_;
  int fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::map<std::string, Upstream*> upstreams_;  // owned; thread only
  mutable std::mutex mutex_;
  std::map<std::string, int> counts_;
  std::atomic<int> lastRefreshLifetime_{-1};
  std::string why_;
};

}  // namespace hostedtest
