#include "hosted/native/HostedTurn.h"

#include <netinet/in.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "crypto/RandomStream.h"
#include "hosted/Bed.h"
#include "hosted/HostedConfig.h"
#include "hosted/HostedRequest.h"
#include "hosted/HostedUri.h"
#include "hosted/native/StunMessage.h"
#include "hosted/native/StunRetransmit.h"
#include "hosted/native/StunWriter.h"
#include "hosted/native/TurnDgram.h"
#include "http/HttpHelpers.h"
#include "io/IpResolver.h"
#include "io/PktInfo.h"
#include "io/UdpDgram.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace hosted {

namespace {

plat::LogSrc vlog("HostedTurn");

constexpr int kServiceDownMs = 1800000;
constexpr uint32_t kUdpTransport = 17;

const char* turnErrorText(const char* name) {
  if (!name) return nullptr;
  if (strcmp(name, "TRNNoCompletionTask") == 0) return "No completion task for this correlation id";
  if (strcmp(name, "TRNReservationFailed") == 0) return "Failed to reserve a TURN allocation";
  if (strcmp(name, "TRNAllocationFailed") == 0) return "Failed to perform TURN allocation";
  return nullptr;
}

}  // namespace

plat::IntParameter hostedTurnMaxTime("_HostedTurnMaxTime", "Maximum time to try TURN for (ms)",
                                     5000, true, nullptr, 1, INT_MAX);

HostedTurnException::HostedTurnException(const char* errorName) noexcept
    : HostedException(kServiceRendezvous, errorName, turnErrorText(errorName)) {}

HostedTurnCallback::~HostedTurnCallback() = default;

TurnReservation readTurnReservation(const BedMap& reply) {
  const BedMap& params = reply.get("rns/turn-params").asMap();
  TurnReservation r;
  const BedOpaque& token = params.get("stn/att-access-token").asOpaque();
  r.accessToken.assign(token.data(), token.length());
  r.userName = plat::String(params.get("stn/att-username").asString().value());
  const BedOpaque& key = params.get("stn/mac-key").asOpaque();
  r.macKey.assign(key.data(), key.length());
  int64_t port = params.get("any/port").asInt().value();
  if (port < 1 || port > 65535) throw plat::ExceptionFmt("Invalid any/port %lld", (long long)port);
  r.port = int(port);
  if (params.find("any/dns-name") != params.end()) {
    r.dnsName = plat::String(params.get("any/dns-name").asString().value());
  } else {
    const BedOpaque& address = params.get("any/ip-address").asOpaque();
    if (address.length() == 4 || address.length() == 16)
      r.address = io::IpInfo(address.value(), r.port);
  }
  if (reply.find("stn/transfer-bandwidth") != reply.end())
    r.grantedBandwidth = reply.get("stn/transfer-bandwidth").asInt().value();
  return r;
}

class HostedTurn::Attempt : private HostedRequestCallback,
                            private io::IpResolver::Callback,
                            private plat::Timer::Callback,
                            private io::DgramHandler {
 public:
  enum State { NotReserved, Reserving, ResolvingIp, Allocating, Succeeded, Failed };

  Attempt(HostedTurn& owner, const char* serviceUri, int64_t correlationId, const char* regionName,
          int64_t requestedBandwidth, HostedTurnCallback* callback);
  ~Attempt() override;
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;

  HostedTurnCallback* callback() const { return callback_; }
  void reserve();
  void fail(const char* errorName);

 private:
  void requestSucceeded(HostedRequest* request, const http::HttpBody& body,
                        const char* contentType) override;
  void requestFailed(HostedRequest* request, const plat::Exception& error) override;
  void ipResolved(io::IpResolver* resolver, const std::vector<io::IpInfo>& addresses) override;
  void ipResolveFailed(io::IpResolver* resolver, const plat::Exception& e) override;
  void ipResolverDestroyed(io::IpResolver* resolver) override;
  void dgramReadable(io::Dgram* dgram) override;
  bool handleTimeout(plat::Timer* timer) override;

  void readReply(const http::HttpBody& body, const char* contentType);
  void allocate();
  void send();
  // true when the datagram ended the exchange.
  bool process(const io::DgramBuf& d);
  void failExchange(const char* errorName);
  void finish();
  void deliver();

  HostedTurn& owner_;
  HostedTurnCallback* callback_;  // not owned
  plat::String serviceUri_;
  int64_t correlationId_;
  plat::String regionName_;
  int64_t requestedBandwidth_;
  int64_t grantedBandwidth_ = -1;
  State state_ = NotReserved;
  HostedTurnException failure_{"GeneralError"};
  std::unique_ptr<HostedRequest> request_;
  plat::String serverName_;
  io::IpResolver* resolver_ = nullptr;
  plat::SharedPtr<io::UdpDgram> socket_;
  plat::Timer retransmitTimer_{this};
  plat::Timer maxTimeTimer_{this};
  plat::Timer completeTimer_{this};
  int32_t lifetime_ = 0;
  StunRetransmit retransmit_;
  io::IpInfo server_;
  io::IpInfo relayedAddress_;
  io::IpInfo mappedAddress_;
  plat::String userName_;
  plat::MBuf<unsigned char> accessToken_{0};  // secure: wiped on release
  plat::MBuf<unsigned char> macKey_{0};       // secure: wiped on release
  plat::MBuf<unsigned char> allocateRequest_;
  unsigned char transactionId_[12] = {};
  std::vector<io::IpInfo> localAddresses_;
  io::IpInfo localDestination_;
};

HostedTurn::Attempt::Attempt(HostedTurn& owner, const char* serviceUri, int64_t correlationId,
                             const char* regionName, int64_t requestedBandwidth,
                             HostedTurnCallback* callback)
    : owner_(owner),
      callback_(callback),
      serviceUri_(serviceUri ? serviceUri : ""),
      correlationId_(correlationId),
      regionName_(regionName),
      requestedBandwidth_(requestedBandwidth) {
  crypto::RandomStream random;
  random.readBytes(transactionId_, sizeof transactionId_);
  localAddresses_ = hostCandidateAddresses(vlog);
}

HostedTurn::Attempt::~Attempt() {
  if (resolver_) resolver_->cancel(this);
  if (socket_) socket_->setHandler(nullptr);
}

void HostedTurn::Attempt::reserve() {
  PLAT_ASSERT(state_ == NotReserved && "state == NotReserved");
  state_ = Reserving;
  try {
    BedMap body;
    body.set("rns/complete-correlation-id", makeBed<BedInt>(correlationId_));
    if (regionName_.get()) body.set("rns/region-name", makeBed<BedString>(regionName_.get()));
    if (requestedBandwidth_ >= 0)
      body.set("stn/transfer-bandwidth", makeBed<BedInt>(requestedBandwidth_));
    plat::MBuf<unsigned char> bytes = encodeBed(body);
    HostedUri uri(serviceUri_.get(), "turn");
    HostedRequestCallback* self = this;
    request_ = std::make_unique<HostedRequest>(*owner_.clients_, uri.toString(), self,
                                               *owner_.config_, true, "POST", &bytes,
                                               kBedMediaType);
    request_->start();
  } catch (const plat::Exception& e) {
    vlog.error("Reservation failed: %s", e.message());
    fail("TRNReservationFailed");
  }
}

void HostedTurn::Attempt::requestSucceeded(HostedRequest*, const http::HttpBody& body,
                                           const char* contentType) {
  PLAT_ASSERT(state_ == Reserving && "state == Reserving");
  try {
    readReply(body, contentType);
  } catch (const plat::Exception& e) {
    vlog.error("TURN reservation failed: %s", e.message());
    fail("TRNReservationFailed");
  }
}

void HostedTurn::Attempt::readReply(const http::HttpBody& body, const char* contentType) {
  BedDecoder decoder(body->data(), body->length());
  BedPtr reply = decodeBedBody(decoder, contentType, true);
  TurnReservation r = readTurnReservation(reply->asMap());
  accessToken_ = std::move(r.accessToken);
  userName_ = std::move(r.userName);
  macKey_ = std::move(r.macKey);
  vlog.debug("TURN reservation succeeded for %s", userName_.get());
  if (r.grantedBandwidth >= 0) {
    grantedBandwidth_ = r.grantedBandwidth;
    vlog.debug("TURN bandwidth: %lldB/s", (long long)grantedBandwidth_);
  }
  if (!r.dnsName.get()) {
    if (r.address.empty()) {
      vlog.error("Invalid %s", "any/ip-address");
      fail("TRNReservationFailed");
      return;
    }
    server_ = r.address;
    vlog.debug("Using TURN server at %s", server_.getName());
    allocate();
    return;
  }
  PLAT_ASSERT(!resolver_ && "!turnServerResolver");
  serverName_ = std::move(r.dnsName);
  resolver_ = io::IpResolver::getDefault();
  state_ = ResolvingIp;
  vlog.debug("Looking up TURN server at %s", serverName_.get());
  resolver_->resolve(this, serverName_.get(), r.port, AF_INET);
}

void HostedTurn::Attempt::requestFailed(HostedRequest*, const plat::Exception& error) {
  PLAT_ASSERT(state_ == Reserving && "state == Reserving");
  vlog.error("Reservation failed: %s", error.message());
  const auto* http = dynamic_cast<const http::HttpError*>(&error);
  fail(http && http->status() == 409 ? "TRNNoCompletionTask" : "TRNReservationFailed");
}

void HostedTurn::Attempt::ipResolved(io::IpResolver*, const std::vector<io::IpInfo>& addresses) {
  PLAT_ASSERT(state_ == ResolvingIp && "state == ResolvingIp");
  resolver_ = nullptr;
  if (addresses.empty()) {
    ipResolveFailed(nullptr, plat::Exception("No address"));
    return;
  }
  server_ = addresses.front();
  vlog.debug("Using TURN server at %s", server_.getName());
  allocate();
}

void HostedTurn::Attempt::ipResolveFailed(io::IpResolver*, const plat::Exception& e) {
  resolver_ = nullptr;
  vlog.status("Could not resolve TURN server name: %s", e.message());
  fail("TRNAllocationFailed");
}

void HostedTurn::Attempt::ipResolverDestroyed(io::IpResolver*) {
  resolver_ = nullptr;
}

void HostedTurn::Attempt::allocate() {
  PLAT_ASSERT((state_ == Reserving || state_ == ResolvingIp) && "state == Reserving || ResolvingIp");
  state_ = Allocating;
  try {
    if (socket_) socket_->setHandler(nullptr);
    socket_ = plat::SharedPtr<io::UdpDgram>(new io::UdpDgram(server_.family(), 0, false));
    socket_->setHandler(this);
    socket_->enablePktInfo(true);

    plat::String software = http::userAgent();
    StunMessage m;
    m.method = kStunAllocate;
    m.clazz = StunMessage::Request;
    memcpy(m.transactionId, transactionId_, sizeof transactionId_);
    m.attributes.append(StunAttribute::ofNumber(StunAttribute::kRequestedTransport,
                                                kUdpTransport));
    m.attributes.append(StunAttribute::ofBytes(StunAttribute::kSoftware, software.get(),
                                               int(strlen(software.get()))));
    m.attributes.append(
        StunAttribute::ofBytes(StunAttribute::kAccessToken, accessToken_.data(), accessToken_.length()));
    m.attributes.append(StunAttribute::ofBytes(StunAttribute::kUsername, userName_.get(),
                                               int(strlen(userName_.get()))));
    m.attributes.append(StunAttribute::ofType(StunAttribute::kMessageIntegrity));
    StunWriter w;
    m.write(w, macKey_.length(), macKey_.data());
    allocateRequest_.assign(w.bytes(), int(w.length()));
    m.dump(vlog, 110, "Building");

    send();
    retransmitTimer_.start(retransmit_.start());
    maxTimeTimer_.start(hostedTurnMaxTime.getValue());
  } catch (const plat::Exception& e) {
    vlog.error("Unable to send Allocate request: %s", e.message());
    failExchange("TRNAllocationFailed");
  }
}

void HostedTurn::Attempt::send() {
  vlog.debug("Sending TURN packet %s --> %s", socket_->myEndpoint(), server_.getName());
  io::DgramBuf b;
  b.len = allocateRequest_.length();
  b.data = allocateRequest_.data();
  socket_->sendTo(1, &b, server_, nullptr);
}

void HostedTurn::Attempt::dgramReadable(io::Dgram*) {
  try {
    for (;;) {
      if (state_ != Allocating) return;
      io::PktInfo info;
      io::DgramBuf d = socket_->recvFrom(nullptr, &info);
      if (!d.data) return;
      if (info) localDestination_ = info.localInfo(socket_->myInfo().getPort());
      if (process(d)) return;
    }
  } catch (const plat::Exception& e) {
    vlog.error("TURN allocation failed: %s", e.message());
    failExchange("TRNAllocationFailed");
  }
}

bool HostedTurn::Attempt::process(const io::DgramBuf& d) {
  StunMessage m;
  if (!m.parse(d.len, d.data, macKey_.length(), macKey_.data())) {
    vlog.debugVerbose("Discarding invalid/unauthenticated TURN packet");
    return false;
  }
  m.dump(vlog, 110, "Received");
  if (memcmp(m.transactionId, transactionId_, sizeof transactionId_) != 0 ||
      m.method != kStunAllocate) {
    vlog.debugVerbose("Received mismatched TURN packet");
    return false;
  }
  switch (m.clazz) {
    case StunMessage::SuccessResponse: {
      lifetime_ = TurnDgram::kDefaultLifetime;
      StunMessage::Expected want[] = {{StunAttribute::kXorRelayedAddress, false},
                                      {StunAttribute::kXorMappedAddress, false},
                                      {StunAttribute::kMessageIntegrity, false},
                                      {StunAttribute::kLifetime, true}};
      if (!m.matchAttributes(want)) {
        vlog.debug("Invalid Allocate success response");
        return false;
      }
      if (want[3].found)
        lifetime_ = int32_t(std::min<uint32_t>(want[3].found->number, INT_MAX));
      relayedAddress_ = want[0].found->address();
      mappedAddress_ = want[1].found->address();
      vlog.debug("TURN succeeded");
      state_ = Succeeded;
      finish();
      return true;
    }
    case StunMessage::ErrorResponse:
      if (m.logErrorResponse(vlog)) {
        fail("TRNAllocationFailed");
        return true;
      }
      return false;
    default:
      vlog.debugVerbose("Received unexpected message class");
      return false;
  }
}

void HostedTurn::Attempt::failExchange(const char* errorName) {
  owner_.serviceDownTimer_.start(kServiceDownMs);
  fail(errorName);
}

void HostedTurn::Attempt::fail(const char* errorName) {
  state_ = Failed;
  failure_ = HostedTurnException(errorName);
  char text[plat::Exception::kMessageSize];
  plat::Exception::formatFull(text, failure_);
  vlog.debug("TURN failed (%s)", text);
  finish();
}

void HostedTurn::Attempt::finish() {
  retransmitTimer_.stop();
  maxTimeTimer_.stop();
  if (socket_) socket_->setHandler(nullptr);
  completeTimer_.start(0);
}

bool HostedTurn::Attempt::handleTimeout(plat::Timer* timer) {
  if (timer == &retransmitTimer_) {
    try {
      send();
      retransmitTimer_.start(retransmit_.backoff());
    } catch (const plat::Exception& e) {
      vlog.error("Unable to send Allocate request: %s", e.message());
      failExchange("TRNAllocationFailed");
    }
  } else if (timer == &maxTimeTimer_) {
    vlog.debug("TURN timed out after %dms", maxTimeTimer_.getInterval());
    failExchange("TRNAllocationFailed");
  } else if (timer == &completeTimer_) {
    deliver();
  }
  return false;
}

void HostedTurn::Attempt::deliver() {
  PLAT_ASSERT((state_ == Succeeded || state_ == Failed) && "state == Succeeded || Failed");
  HostedTurnCallback* callback = callback_;
  if (state_ == Failed) {
    HostedTurnException failure = failure_;
    std::unique_ptr<Attempt> self = owner_.take(this);
    callback->turnFailed(failure);
    return;
  }
  HostCandidates hosts = openHostCandidates(localAddresses_, vlog);
  plat::SharedPtr<TurnMux> mux(new TurnMux(socket_, server_));
  socket_ = plat::SharedPtr<io::UdpDgram>();
  io::IpInfo local = localDestination_.empty() ? mux->socket().myInfo() : localDestination_;
  std::vector<std::pair<plat::SharedPtr<TurnMux>, io::IpInfo>> reflexive;
  bool ours = std::any_of(localAddresses_.begin(), localAddresses_.end(),
                          [&](const io::IpInfo& a) { return a.sameHost(mappedAddress_); });
  if (ours) {
    vlog.debug("Detected no NAT");
  } else {
    reflexive.emplace_back(mux, mappedAddress_);
    vlog.debug("Detected NAT. Local address %s, external address %s", local.getName(),
               mappedAddress_.getName());
  }
  plat::SharedPtr<TurnDgram> relayed(new TurnDgram(mux, accessToken_, userName_.get(), macKey_,
                                                   lifetime_, local, relayedAddress_,
                                                   serverName_.get(), grantedBandwidth_));
  std::unique_ptr<Attempt> self = owner_.take(this);
  callback->turnSucceeded(hosts, reflexive, relayed);
}

HostedTurn::HostedTurn(const plat::SharedPtr<HostedConfig>& config,
                       const plat::SharedPtr<HostedClients>& clients)
    : config_(config), clients_(clients) {}

HostedTurn::~HostedTurn() {
  attempts_.clear();
}

void HostedTurn::start(const char* serviceUri, int64_t correlationId, const char* regionName,
                       int64_t requestedBandwidth, HostedTurnCallback* callback) {
  for (const auto& a : attempts_)
    if (a->callback() == callback) return;
  attempts_.push_back(std::make_unique<Attempt>(*this, serviceUri, correlationId, regionName,
                                                requestedBandwidth, callback));
  Attempt& attempt = *attempts_.back();
  if (serviceDownTimer_.isRunning()) {
    vlog.debug("Skipping TURN while service down");
    attempt.fail("TRNReservationFailed");
  } else {
    attempt.reserve();
  }
}

void HostedTurn::cancel(HostedTurnCallback* callback) {
  for (auto it = attempts_.begin(); it != attempts_.end(); ++it) {
    if ((*it)->callback() == callback) {
      attempts_.erase(it);
      return;
    }
  }
}

bool HostedTurn::handleTimeout(plat::Timer*) {
  return false;
}

std::unique_ptr<HostedTurn::Attempt> HostedTurn::take(Attempt* attempt) {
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
