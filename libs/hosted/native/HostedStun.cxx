#include "hosted/native/HostedStun.h"

#include <netinet/in.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "crypto/RandomStream.h"
#include "hosted/Bed.h"
#include "hosted/native/StunMessage.h"
#include "hosted/native/StunWriter.h"
#include "http/HttpHelpers.h"
#include "io/PktInfo.h"
#include "io/UdpDgram.h"
#include "io/getLocalAddresses.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace hosted {

namespace {

plat::LogSrc vlog("HostedStun");

constexpr const char* kStun = "stun";
constexpr int kServiceDownMs = 1800000;

HostedStun::LocalAddressSource localAddressSource = nullptr;

std::vector<io::IpInfo> machineAddresses() {
  return io::getLocalAddresses(0).addresses;
}

}  // namespace

plat::IntParameter hostedStunRetransmitTime("_HostedStunRetransmitTime",
                                            "First STUN retransmission time (ms)", 500, true,
                                            nullptr, 1, INT_MAX);
plat::IntParameter hostedStunMaxTime("_HostedStunMaxTime", "Maximum time to try STUN for (ms)",
                                     5000, true, nullptr, 1, INT_MAX);
plat::IntParameter hostedStunMaxAddrs(
    "_HostedStunMaxAddrs", "Maximum number of addresses of each type to use for direct connections",
    25, true, nullptr, 1, INT_MAX);

HostedStunCallback::~HostedStunCallback() = default;

StunServiceData readStunServiceData(const BedMap& reply) {
  const BedMap& params = reply.get("dsy/status").asMap().get("stn/stun-params").asMap();
  StunServiceData d;
  d.validForSecs = params.get("any/valid-for-secs").asInt().value();
  d.userName = plat::String(params.get("stn/att-username").asString().value());
  const BedString& password = params.get("stn/password").asString();
  d.password.assign(reinterpret_cast<const unsigned char*>(password.value()), password.length());
  int64_t port = params.get("any/port").asInt().value();
  if (port < 1 || port > 65535) throw plat::ExceptionFmt("Invalid any/port %lld", (long long)port);
  d.port = int(port);
  if (params.find("any/dns-name") != params.end()) {
    d.dnsName = plat::String(params.get("any/dns-name").asString().value());
    return d;
  }
  const BedOpaque& address = params.get("any/ip-address").asOpaque();
  if (address.length() != 4 && address.length() != 16)
    throw plat::Exception("Invalid any/ip-address");
  d.address = io::IpInfo(address.value(), d.port);
  return d;
}

std::vector<io::IpInfo> hostCandidateAddresses(plat::LogSrc& log) {
  std::vector<io::IpInfo> all = localAddressSource ? localAddressSource() : machineAddresses();
  std::vector<io::IpInfo> chosen;
  int v4 = 0, other = 0;
  int limit = hostedStunMaxAddrs.getValue();
  for (const io::IpInfo& a : all) {
    int& count = a.family() == AF_INET ? v4 : other;
    if (count >= limit) {
      log.debug("Skipping address %s", a.getHostStr());
      continue;
    }
    count++;
    chosen.emplace_back(
        plat::MBuf<unsigned char>(a.getBinAddr().data(), int(a.getBinAddr().size())), 0);
  }
  return chosen;
}

HostCandidates openHostCandidates(const std::vector<io::IpInfo>& addresses, plat::LogSrc& log) {
  HostCandidates hosts;
  for (const io::IpInfo& a : addresses) {
    try {
      hosts.push_back(plat::SharedPtr<io::UdpDgram>(new io::UdpDgram(a, false)));
    } catch (const plat::Exception& e) {
      log.status("Could not bind for host candidate: %s", e.message());
    }
  }
  return hosts;
}

class HostedStun::Attempt : private io::DgramHandler, private plat::Timer::Callback {
 public:
  Attempt(HostedStun& owner, HostedStunCallback* callback);
  ~Attempt() override;
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;

  HostedStunCallback* callback() const { return callback_; }
  // With the owner's cached details, from a new socket.
  void send();
  // Without an external address.
  void end();
  bool finished() const { return completeTimer_.isRunning(); }

 private:
  void dgramReadable(io::Dgram* dgram) override;
  bool handleTimeout(plat::Timer* timer) override;

  void sendRequest();
  void failExchange();
  // false when the datagram is not the answer; raises on socket failure.
  bool process(const io::DgramBuf& d);
  void finish();
  void deliver();

  HostedStun& owner_;
  HostedStunCallback* callback_;  // not owned
  plat::SharedPtr<io::UdpDgram> socket_;
  io::IpInfo localDestination_;
  int timeout_;
  plat::Timer retransmitTimer_{this};
  plat::Timer maxTimeTimer_{this};
  plat::Timer completeTimer_{this};
  io::IpInfo server_;
  unsigned char transactionId_[12] = {};
  plat::MBuf<unsigned char> request_;
  std::vector<io::IpInfo> localAddresses_;
  io::IpInfo external_;  // empty: none
};

HostedStun::Attempt::Attempt(HostedStun& owner, HostedStunCallback* callback)
    : owner_(owner), callback_(callback), timeout_(hostedStunRetransmitTime.getValue()) {
  crypto::RandomStream random;
  random.readBytes(transactionId_, sizeof transactionId_);
  localAddresses_ = hostCandidateAddresses(vlog);
}

HostedStun::Attempt::~Attempt() {
  if (socket_) socket_->setHandler(nullptr);
}

void HostedStun::Attempt::send() {
  try {
    server_ = owner_.server_;
    if (socket_) socket_->setHandler(nullptr);
    socket_ = plat::SharedPtr<io::UdpDgram>(new io::UdpDgram(server_.family(), 0, false));
    socket_->setHandler(this);
    socket_->enablePktInfo(true);

    const plat::String& user = owner_.userName_;
    plat::String software = http::userAgent();
    StunMessage m;
    m.method = kStunBinding;
    m.clazz = StunMessage::Request;
    memcpy(m.transactionId, transactionId_, sizeof transactionId_);
    m.attributes.append(
        StunAttribute::ofBytes(StunAttribute::kUsername, user.get(), int(strlen(user.get()))));
    m.attributes.append(StunAttribute::ofBytes(StunAttribute::kSoftware, software.get(),
                                                  int(strlen(software.get()))));
    m.attributes.append(StunAttribute::ofType(StunAttribute::kMessageIntegrity));
    StunWriter w;
    m.write(w, owner_.password_.length(), owner_.password_.data());
    request_.assign(w.bytes(), int(w.length()));
    m.dump(vlog, 110, "Building");

    timeout_ = hostedStunRetransmitTime.getValue();
    sendRequest();
    maxTimeTimer_.start(hostedStunMaxTime.getValue());
  } catch (const plat::Exception& e) {
    vlog.error("Unable to send Binding request: %s", e.message());
    failExchange();
  }
}

void HostedStun::Attempt::sendRequest() {
  vlog.debug("Sending STUN packet --> %s", server_.getName());
  io::DgramBuf b;
  b.len = request_.length();
  b.data = request_.data();
  socket_->sendTo(1, &b, server_, nullptr);
  retransmitTimer_.start(timeout_);
}

void HostedStun::Attempt::failExchange() {
  owner_.serviceDownTimer_.start(kServiceDownMs);
  end();
}

void HostedStun::Attempt::end() {
  external_ = io::IpInfo();
  finish();
}

void HostedStun::Attempt::finish() {
  retransmitTimer_.stop();
  maxTimeTimer_.stop();
  if (socket_) socket_->setHandler(nullptr);
  completeTimer_.start(0);
}

void HostedStun::Attempt::dgramReadable(io::Dgram*) {
  try {
    for (;;) {
      if (completeTimer_.isRunning()) return;
      io::PktInfo info;
      io::DgramBuf d = socket_->recvFrom(nullptr, &info);
      if (!d.data) return;
      if (info) localDestination_ = info.localInfo(socket_->myInfo().getPort());
      if (process(d)) return;
    }
  } catch (const plat::Exception& e) {
    vlog.error("STUN failed: %s", e.message());
    failExchange();
  }
}

bool HostedStun::Attempt::process(const io::DgramBuf& d) {
  StunMessage m;
  if (!m.parse(d.len, d.data, owner_.password_.length(), owner_.password_.data())) {
    vlog.debugVerbose("Discarding invalid/unauthenticated STUN packet");
    return false;
  }
  m.dump(vlog, 110, "Received");
  if (memcmp(m.transactionId, transactionId_, sizeof transactionId_) != 0 ||
      m.method != kStunBinding) {
    vlog.debugVerbose("Received mismatched STUN packet");
    return false;
  }
  switch (m.clazz) {
    case StunMessage::SuccessResponse: {
      StunMessage::Expected want[] = {{StunAttribute::kXorMappedAddress, false},
                                      {StunAttribute::kMessageIntegrity, false}};
      if (!m.matchAttributes(want)) {
        vlog.debug("Invalid Binding success response");
        return false;
      }
      io::IpInfo mapped = want[0].found->address();
      bool local = std::any_of(localAddresses_.begin(), localAddresses_.end(),
                               [&](const io::IpInfo& a) { return a.sameHost(mapped); });
      external_ = local ? io::IpInfo() : mapped;
      finish();
      return true;
    }
    case StunMessage::ErrorResponse:
      if (m.logErrorResponse(vlog)) {
        // Ends this attempt with the others, from the owner's timer-free
        // path: the owner's list still holds this attempt.
        owner_.clearCache();
        owner_.endAll();
        return true;
      }
      return false;
    default:
      vlog.debugVerbose("Received unexpected message class");
      return false;
  }
}

bool HostedStun::Attempt::handleTimeout(plat::Timer* timer) {
  if (timer == &retransmitTimer_) {
    if (timeout_ <= INT_MAX / 2)
      timeout_ *= 2;
    else
      timeout_ = INT_MAX;
    try {
      sendRequest();
    } catch (const plat::Exception& e) {
      vlog.error("Unable to send Binding request: %s", e.message());
      failExchange();
    }
  } else if (timer == &maxTimeTimer_) {
    vlog.debug("STUN timed out after %dms", maxTimeTimer_.getInterval());
    failExchange();
  } else if (timer == &completeTimer_) {
    deliver();
  }
  return false;
}

void HostedStun::Attempt::deliver() {
  std::vector<ServerReflexive> reflexive;
  if (socket_ && !external_.empty()) {
    io::IpInfo sentOn = localDestination_.empty() ? socket_->myInfo() : localDestination_;
    vlog.debug("STUN packet was sent on address: %s", sentOn.getName());
    vlog.debug("Detected NAT. External address is %s", external_.getHostStr());
    reflexive.push_back(ServerReflexive{socket_, external_});
  } else {
    vlog.debug("Detected no NAT");
  }
  socket_ = plat::SharedPtr<io::UdpDgram>();
  HostCandidates hosts = openHostCandidates(localAddresses_, vlog);
  // Out of the list before the call: the callback may start again or
  // cancel, and neither must find this attempt.
  HostedStunCallback* callback = callback_;
  std::unique_ptr<Attempt> self = owner_.take(this);
  callback->stunComplete(hosts, reflexive);
}

HostedStun::HostedStun(const plat::SharedPtr<HostedDiscovery>& discovery)
    : discovery_(discovery) {}

HostedStun::~HostedStun() {
  if (lookupPending_) discovery_->cancel(kStun, this);
  cancelResolution();
  attempts_.clear();
}

void HostedStun::setLocalAddressSource(LocalAddressSource source) {
  localAddressSource = source;
}

void HostedStun::start(HostedStunCallback* callback) {
  for (const auto& a : attempts_)
    if (a->callback() == callback) return;
  attempts_.push_back(std::make_unique<Attempt>(*this, callback));
  Attempt& attempt = *attempts_.back();
  if (lookupPending_) return;
  if (serviceDownTimer_.isRunning()) {
    vlog.debug("Skipping STUN while service down");
    attempt.end();
  } else if (serverAddress_.get()) {
    attempt.send();
  } else if (!resolver_) {
    startLookup();
  }
}

void HostedStun::cancel(HostedStunCallback* callback) {
  for (auto it = attempts_.begin(); it != attempts_.end(); ++it) {
    if ((*it)->callback() == callback) {
      attempts_.erase(it);
      break;
    }
  }
  if (!attempts_.empty()) return;
  if (lookupPending_) {
    discovery_->cancel(kStun, this);
    lookupPending_ = false;
  }
  cancelResolution();
}

void HostedStun::startLookup() {
  lookupPending_ = true;
  discovery_->lookup(kStun, this);
}

void HostedStun::discovered(const char*, const char* uri, const BedMap& data) {
  lookupPending_ = false;
  try {
    readServiceData(data);
  } catch (const plat::Exception& e) {
    vlog.error("Invalid STUN service data: %s", e.message());
    discovery_->blacklist(uri);
    clearCache();
    endAll();
  }
}

void HostedStun::readServiceData(const BedMap& data) {
  StunServiceData d = readStunServiceData(data);
  userName_ = std::move(d.userName);
  password_ = std::move(d.password);
  if (!d.dnsName.get()) {
    setServer(d.address);
  } else {
    PLAT_ASSERT(!resolver_ && "!stunServerResolver");
    resolver_ = io::IpResolver::getDefault();
    resolver_->resolve(this, d.dnsName.get(), d.port, AF_INET);
    vlog.debug("Looking up STUN server at %s", d.dnsName.get());
  }
  uint32_t secs = uint32_t(d.validForSecs);
  expiryTimer_.start(secs <= 2147483 ? int(secs * 1000) : INT_MAX);
  if (serverAddress_.get()) sendAll();
}

void HostedStun::setServer(const io::IpInfo& server) {
  server_ = server;
  serverAddress_ = plat::String(server_.getName());
  vlog.debug("Using STUN server at %s", serverAddress_.get());
}

void HostedStun::discoveryFailed(const char*, const HostedException& error) {
  lookupPending_ = false;
  vlog.error("Could not find STUN service: %s", error.message());
  endAll();
}

void HostedStun::ipResolved(io::IpResolver*, const std::vector<io::IpInfo>& addresses) {
  resolver_ = nullptr;
  if (addresses.empty()) {
    ipResolveFailed(nullptr, plat::Exception("No address"));
    return;
  }
  setServer(addresses.front());
  sendAll();
}

void HostedStun::ipResolveFailed(io::IpResolver*, const plat::Exception& e) {
  resolver_ = nullptr;
  vlog.status("Could not resolve STUN server name: %s", e.message());
  clearCache();
  endAll();
}

void HostedStun::ipResolverDestroyed(io::IpResolver*) {
  resolver_ = nullptr;
}

bool HostedStun::handleTimeout(plat::Timer* timer) {
  if (timer == &expiryTimer_ && !lookupPending_) {
    vlog.debug("Cached STUN details have expired");
    clearCache();
    if (!attempts_.empty()) startLookup();
  }
  return false;
}

void HostedStun::sendAll() {
  for (const auto& a : attempts_)
    if (!a->finished()) a->send();
}

void HostedStun::endAll() {
  for (const auto& a : attempts_)
    if (!a->finished()) a->end();
}

void HostedStun::clearCache() {
  expiryTimer_.stop();
  serverAddress_ = plat::String();
  server_ = io::IpInfo();
  password_.clear();
  userName_ = plat::String();
  cancelResolution();
  discovery_->invalidate(kStun);
}

void HostedStun::cancelResolution() {
  if (!resolver_) return;
  resolver_->cancel(this);
  resolver_ = nullptr;
}

std::unique_ptr<HostedStun::Attempt> HostedStun::take(Attempt* attempt) {
  for (auto it = attempts_.begin(); it != attempts_.end(); ++it) {
    if (it->get() == attempt) {
      std::unique_ptr<Attempt> a = std::move(*it);
      attempts_.erase(it);
      return a;
    }
  }
  return nullptr;
}

}  // namespace hosted
