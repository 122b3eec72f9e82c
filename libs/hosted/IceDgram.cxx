#include "hosted/IceDgram.h"

#include <algorithm>
#include <cstring>

#include "crypto/Hmac.h"
#include "crypto/KeyDerivation.h"
#include "crypto/RandomStream.h"
#include "hosted/IceHandler.h"
#include "hosted/IceRemote.h"
#include "io/DgramExceptions.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/Invariant.h"
#include "plat/LogSrc.h"
#include "plat/String.h"

namespace hosted {

IceRemote::~IceRemote() = default;
IceSender::~IceSender() = default;

namespace {

plat::LogSrc vlog("IceDgram");

plat::IntParameter handshakes("_HostedIceHandshakes",
                              "Number of ICE packets to send to each peer address before giving up",
                              4, true, nullptr, 1, 20);
plat::IntParameter interval(
    "_HostedIceInterval",
    "Delay between packets sent during ICE in milliseconds. This SHOULD be at least 24ms to work "
    "around routers which throttle creation of port mappings.",
    24, true, nullptr, 5, 1000);

// Both peers derive their check keys under this label.
constexpr unsigned char kKeySalt[6] = {'Z', 'e', 'l', 'I', 'C', 'E'};
constexpr int kKeyLen = 64;
constexpr int kGraceMs = 1500;
constexpr int kActivationWaitMs = 1000;
constexpr int kActivationResendMs = 200;
constexpr int kRoundMs = 500;
// Discovery stops once this many remotes are known.
constexpr size_t kMaxRemotes = 20;

std::unique_ptr<crypto::Hmac> checkMac(const plat::MBuf<unsigned char>& secret) {
  plat::MBuf<unsigned char> key = crypto::hkdf(256, kKeyLen, kKeySalt, sizeof(kKeySalt),
                                               secret.data(), size_t(secret.length()), nullptr, 0);
  key.setSecure(true);
  return std::make_unique<crypto::Hmac>(256, key.data(), size_t(key.length()));
}


}  // namespace

plat::IntParameter& IceDgram::handshakesParameter() { return handshakes; }
plat::IntParameter& IceDgram::intervalParameter() { return interval; }

// ---- Pair

IceDgram::Pair::Pair(const plat::SharedPtr<IceSender>& s, int sIndex,
                     const plat::SharedPtr<IceRemote>& r, int rIndex)
    : sender(s),
      remote(r),
      senderIndex(sIndex),
      minIndex(std::min(sIndex, rIndex)),
      maxIndex(std::max(sIndex, rIndex)) {
  {
    crypto::RandomStream random;
    random.readBytes(nonce, kNonceLen);
  }
  sender->prepare(remote);
}

bool IceDgram::Pair::less(const Pair& a, const Pair& b) {
  if (a.maxIndex != b.maxIndex) return a.maxIndex < b.maxIndex;
  return a.minIndex < b.minIndex;
}

bool IceDgram::Pair::isRelayed() const {
  return sender->relayServerText() != nullptr || remote->viaText() != nullptr;
}

bool IceDgram::Pair::matches(const IceSender& s, const IceRemote& r) const {
  return sender->isSame(s) && remote->equals(r);
}

// ---- IceDgram

IceDgram::IceDgram(Mode mode, const char* displayName, bool discoverPeers, IceHandler* handler)
    : mode_(mode),
      displayName_(displayName),
      discoverPeers_(discoverPeers),
      handler_(handler),
      checkTimer_(this),
      activationTimer_(this),
      deadlineTimer_(this),
      graceTimer_(this) {}

IceDgram::~IceDgram() {
  deleteGuard_.markDeleted();
  // Senders shared with others must not call into a dead object.
  for (const auto& p : pairs_)
    p->sender->setHandler(nullptr);
  for (const auto& p : exchanged_)
    p->sender->setHandler(nullptr);
  if (active_) active_->sender->setHandler(nullptr);
  for (const auto& s : senders_)
    s->setHandler(nullptr);
}

void IceDgram::startPairs(const std::vector<plat::SharedPtr<IceSender>>& senders,
                          const std::vector<plat::SharedPtr<IceRemote>>& remotes,
                          const plat::MBuf<unsigned char>& localSecret,
                          const plat::MBuf<unsigned char>& peerSecret) {
  stopped_ = false;
  senders_ = senders;
  for (size_t i = 0; i < senders.size(); i++) {
    senders[i]->setHandler(this);
    for (size_t j = 0; j < remotes.size(); j++) {
      if (senders[i]->family() != remotes[j]->family()) continue;
      pairs_.emplace_back(new Pair(senders[i], int(i), remotes[j], int(j)));
    }
  }
  remotes_ = remotes;
  localMac_ = checkMac(localSecret);
  peerMac_ = checkMac(peerSecret);
  std::stable_sort(pairs_.begin(), pairs_.end(),
                   [](const plat::SharedPtr<Pair>& a, const plat::SharedPtr<Pair>& b) {
                     return Pair::less(*a, *b);
                   });
  for (const auto& p : pairs_)
    vlog.debug("Starting ICE with pair %s <--> %s", p->sender->name(), p->remote->name());
  checkTimer_.start(mode_ == ICE_CONTROLLED ? 75 : 0);
}

void IceDgram::stop() {
  if (stopped_) return;
  checkTimer_.stop();
  activationTimer_.stop();
  deadlineTimer_.stop();
  pairs_.clear();
  exchanged_.clear();
  stopped_ = true;
}

// ---- the datagram path

int IceDgram::send(int count, const io::DgramBuf* bufs) {
  PLAT_ASSERT(active_.get());
  try {
    return active_->sender->sendTo(count, bufs, active_->remote);
  } catch (plat::Exception&) {
    if (!graceTimer_.isRunning()) throw;
    int n = 0;
    for (int i = 0; i < count; i++)
      n += bufs[i].len;
    return n;
  }
}

io::DgramBuf IceDgram::receive() {
  if (pendingError_) {
    std::exception_ptr e = pendingError_;
    pendingError_ = nullptr;
    std::rethrow_exception(e);
  }
  io::DgramBuf d = pending_;
  pending_ = {};
  return d;
}

int IceDgram::maxPayload() { return active_ ? active_->sender->maxDatagramSize() : 0; }

void IceDgram::raiseVerifiedPayload(int bytes) { requiredSize_ = std::max(requiredSize_, bytes); }

int64_t IceDgram::bandwidth() { return active_ ? active_->sender->bandwidth(active_->remote) : -1; }

const char* IceDgram::peerAddressText() const {
  if (!active_) return nullptr;
  const char* relay = active_->sender->relayServerText();
  return relay ? relay : active_->remote->name();
}

const char* IceDgram::relayAddressText() const {
  if (!active_) return nullptr;
  const char* relayed = active_->sender->relayedText();
  return relayed ? relayed : active_->remote->viaText();
}

const char* IceDgram::relayedPeerText() const {
  if (!active_) return nullptr;
  if (active_->sender->relayServerText()) return active_->remote->name();
  return active_->remote->toText();
}

const char* IceDgram::localAddressText() const {
  return active_ ? active_->sender->name() : nullptr;
}

plat::MBuf<unsigned char> IceDgram::relaySessionId() const {
  return active_ ? active_->sender->relaySessionId() : plat::MBuf<unsigned char>();
}

bool IceDgram::canSetDontFragment() const {
  return active_ && active_->sender->canSetDontFragment();
}

void IceDgram::deliverUp(int length, const unsigned char* bytes) {
  if (!dgramHandler_) return;
  pending_ = {length, bytes};
  dgramHandler_->dgramReadable(this);
  // The bytes are the sender's; nothing may read them after this call.
  // (this may be gone: the caller checks its watch.)
}

void IceDgram::deliverErrorUp(std::exception_ptr failure) {
  if (!dgramHandler_) return;
  pendingError_ = failure;
  dgramHandler_->dgramReadable(this);
}

// ---- timers

bool IceDgram::handleTimeout(plat::Timer* timer) {
  plat::DeleteGuard::Watch watch(deleteGuard_);
  if (timer == &checkTimer_) {
    pace();
  } else if (timer == &activationTimer_) {
    activate();
  } else if (timer == &deadlineTimer_) {
    deadlineExpired();
  }
  // graceTimer_: only whether it runs matters.
  if (!watch.deleted()) checkInvariants();
  return false;
}

void IceDgram::pace() {
  if (pairs_.empty()) return fail("No candidate pairs available");
  auto it = std::find_if(pairs_.begin(), pairs_.end(),
                         [](const plat::SharedPtr<Pair>& p) { return !p->sentThisRound; });
  if (it == pairs_.end()) {
    if (round_ >= handshakes.getValue()) return roundsDone();
    for (const auto& p : pairs_)
      p->sentThisRound = false;
    round_++;
    it = pairs_.begin();
  }
  const int step = interval.getValue();
  int d = step;
  if (it + 1 == pairs_.end()) d = std::max(step, kRoundMs - step * int(pairs_.size()));
  checkTimer_.start(d);
  plat::SharedPtr<Pair> pair = *it;
  pair->sentThisRound = true;
  try {
    sendRequest(*pair);
  } catch (plat::Exception& e) {
    senderError(pair->sender.get(), pair->remote.get(), e);
  }
}

// ---- sending

void IceDgram::sendCheck(Pair& pair, Kind kind, const unsigned char* echoNonce, bool echoFlag) {
  unsigned char p[kLongLen];
  int n = 0;
  p[n++] = kMarker;
  p[n++] = (unsigned char)kind;
  if (kind != kReply) {
    std::memcpy(p + n, pair.nonce, kNonceLen);
    n += kNonceLen;
    p[n++] = active_.get() == &pair ? 1 : 0;
  }
  if (kind != kRequest) {
    std::memcpy(p + n, echoNonce, kNonceLen);
    n += kNonceLen;
    p[n++] = echoFlag ? 1 : 0;
  }
  unsigned char mac[32];
  localMac_->reset();
  localMac_->update(p, size_t(n));
  localMac_->finish(mac, sizeof(mac));
  std::memcpy(p + n, mac, kTagLen);
  n += kTagLen;
  io::DgramBuf buf{n, p};
  pair.sender->sendTo(1, &buf, pair.remote);
}

void IceDgram::sendRequest(Pair& pair) {
  const bool isActive = active_.get() == &pair;
  vlog.debug("Sending request for %s <--> %s, active=%d", pair.sender->name(), pair.remote->name(),
             isActive ? 1 : 0);
  if (pair.state == Pair::kIdle) pair.state = Pair::kRequestSent;
  sendCheck(pair, kRequest, nullptr, false);
}

void IceDgram::sendReply(Pair& pair, const unsigned char* nonce, bool flag) {
  vlog.debug("Sending reply for %s <--> %s", pair.sender->name(), pair.remote->name());
  sendCheck(pair, kReply, nonce, flag);
}

void IceDgram::sendRequestAndReply(Pair& pair, const unsigned char* nonce, bool flag) {
  vlog.debug("Sending request and reply for %s <--> %s, active=%d", pair.sender->name(),
             pair.remote->name(), active_.get() == &pair ? 1 : 0);
  sendCheck(pair, kRequestAndReply, nonce, flag);
}

// ---- receiving

bool IceDgram::isAuthenticCheck(int length, const unsigned char* bytes) const {
  if (length < 2 || bytes[0] != kMarker) return false;
  const int kind = bytes[1];
  if (kind == kRequest || kind == kReply) {
    if (length != kShortLen) return false;
  } else if (kind == kRequestAndReply) {
    if (length != kLongLen) return false;
  } else {
    return false;
  }
  unsigned char mac[32];
  peerMac_->reset();
  peerMac_->update(bytes, size_t(length - kTagLen));
  peerMac_->finish(mac, sizeof(mac));
  const bool ok = plat::memEqualConstTime(mac, bytes + length - kTagLen, kTagLen);
  plat::secureZero(mac, sizeof(mac));
  return ok;
}

void IceDgram::dgramReadable(IceSender* sender, int length, const unsigned char* bytes,
                             const plat::SharedPtr<IceRemote>& source) {
  plat::DeleteGuard::Watch watch(deleteGuard_);
  try {
    if (active_ && length > 3 && active_->sender->isSame(*sender) &&
        active_->remote->equals(*source)) {
      // The path's own traffic; a check packet that still arrives is
      // answered, anything else belongs to the layer above.
      if (!isAuthenticCheck(length, bytes)) return deliverUp(length, bytes);
    } else if (stopped_ || !peerMac_ || !isAuthenticCheck(length, bytes)) {
      return;
    }
    handleCheck(sender, length, bytes, source);
  } catch (plat::Exception& e) {
    if (watch.deleted()) return;
    vlog.error("dgramReadable error: %s", e.message());
  }
  if (!watch.deleted()) checkInvariants();
}

void IceDgram::checkInvariants() const {
  // Once a path is chosen or the checks ended, nothing is checked any more.
  PLAT_INVARIANT(!(active_ || stopped_) || (pairs_.empty() && exchanged_.empty()));
}

void IceDgram::handleCheck(IceSender* sender, int /*length*/, const unsigned char* bytes,
                           const plat::SharedPtr<IceRemote>& source) {
  if (stopped_) return;
  if (discoverPeers_ && !active_ && remotes_.size() < kMaxRemotes &&
      std::none_of(remotes_.begin(), remotes_.end(),
                   [&](const plat::SharedPtr<IceRemote>& r) { return r->equals(*source); })) {
    vlog.debug("Discovered new peer address %s", source->name());
    addRemote(source);
  }
  plat::SharedPtr<Pair> pair;
  for (const auto& p : pairs_) {
    if (p->matches(*sender, *source)) {
      pair = p;
      break;
    }
  }
  if (!pair) {
    for (const auto& p : exchanged_) {
      if (p->matches(*sender, *source)) {
        pair = p;
        break;
      }
    }
  }
  if (!pair && active_ && active_->matches(*sender, *source)) pair = active_;
  if (!pair) return;
  try {
    processCheck(pair, bytes);
  } catch (plat::Exception& e) {
    senderError(pair->sender.get(), nullptr, e);
  }
}

void IceDgram::addRemote(const plat::SharedPtr<IceRemote>& remote) {
  const int index = int(remotes_.size());
  std::vector<plat::SharedPtr<Pair>> made;
  std::vector<IceSender*> used;
  for (const auto& p : pairs_) {
    IceSender* s = p->sender.get();
    if (std::any_of(used.begin(), used.end(), [&](IceSender* u) { return u->isSame(*s); }))
      continue;
    used.push_back(s);
    if (s->family() != remote->family()) continue;
    made.emplace_back(new Pair(p->sender, p->senderIndex, remote, index));
  }
  if (made.empty()) return;
  remotes_.push_back(remote);
  pairs_.insert(pairs_.end(), made.begin(), made.end());
}

void IceDgram::processCheck(const plat::SharedPtr<Pair>& pair, const unsigned char* bytes) {
  plat::DeleteGuard::Watch watch(deleteGuard_);
  const int kind = bytes[1];
  if (kind == kRequest || kind == kRequestAndReply) {
    receivedRequest(pair, bytes + 2, bytes[18] != 0);
    if (watch.deleted()) return;
  }
  if (kind == kReply) receivedReply(pair, bytes + 2, bytes[18] != 0);
  if (kind == kRequestAndReply) receivedReply(pair, bytes + 19, bytes[35] != 0);
}

void IceDgram::receivedRequest(const plat::SharedPtr<Pair>& pair, const unsigned char* nonce,
                               bool flag) {
  vlog.debug("Received request for %s <--> %s, activate=%d", pair->sender->name(),
             pair->remote->name(), flag ? 1 : 0);
  switch (pair->state) {
    case Pair::kIdle:
      pair->state = Pair::kAnswered;
      sendRequestAndReply(*pair, nonce, flag);
      return;
    case Pair::kRequestSent:
      pair->state = Pair::kAnswered;
      sendReply(*pair, nonce, flag);
      return;
    case Pair::kAnswered:
    case Pair::kEstablished:
      sendReply(*pair, nonce, flag);
      if (!flag || mode_ != ICE_CONTROLLED) return;
      if (pair->state != Pair::kEstablished) {
        pair->state = Pair::kEstablished;
        established(pair);
      }
      if (!pair->activated) activateControlled(pair);
      return;
  }
}

void IceDgram::receivedReply(const plat::SharedPtr<Pair>& pair, const unsigned char* nonce,
                             bool flag) {
  if (std::memcmp(nonce, pair->nonce, kNonceLen) != 0) return;
  vlog.debug("Received reply for %s <--> %s, activated=%d", pair->sender->name(),
             pair->remote->name(), flag ? 1 : 0);
  if (pair->state == Pair::kAnswered && !flag) {
    pair->state = Pair::kEstablished;
    established(pair);
  } else if (pair->state == Pair::kEstablished && flag && mode_ == ICE_CONTROLLER &&
             !pair->activated) {
    activationReplied(pair);
  }
}

// ---- establishing and activating

void IceDgram::established(const plat::SharedPtr<Pair>& pair) {
  vlog.debug("Established connection %s <--> %s", pair->sender->name(), pair->remote->name());
  auto it = std::find(pairs_.begin(), pairs_.end(), pair);
  if (it == pairs_.end()) return;
  pairs_.erase(it);
  exchanged_.push_back(pair);
  if (mode_ == ICE_CONTROLLER) {
    const bool allRelayed = std::all_of(pairs_.begin(), pairs_.end(),
                                        [](const plat::SharedPtr<Pair>& p) { return p->isRelayed(); });
    if (!pair->isRelayed() || allRelayed) return activate();
    if (!activationTimer_.isRunning()) activationTimer_.start(kActivationWaitMs);
    return;
  }
  if (pairs_.empty()) {
    checkTimer_.stop();
    deadlineTimer_.start(handshakes.getValue() * kActivationResendMs + 5000);
  }
}

void IceDgram::activate() {
  PLAT_ASSERT(mode_ == ICE_CONTROLLER && !exchanged_.empty());
  plat::SharedPtr<Pair> chosen = exchanged_.front();
  for (const auto& p : exchanged_)
    if (Pair::less(*p, *chosen)) chosen = p;
  vlog.debug("Activated connection %s <--> %s", chosen->sender->name(), chosen->remote->name());
  active_ = chosen;
  active_->sender->connect(active_->remote);
  pairs_.clear();
  checkTimer_.stop();
  exchanged_.clear();
  activationTimer_.stop();
  deadlineTimer_.start(kActivationResendMs);
  try {
    sendRequest(*active_);
  } catch (plat::Exception& e) {
    vlog.debug("UDP error during ICE: %s", e.message());
  }
}

void IceDgram::deadlineExpired() {
  if (mode_ == ICE_CONTROLLED) return fail("ICE timed out");
  if (activationResends_ >= handshakes.getValue()) return fail("ICE activation timed out");
  activationResends_++;
  deadlineTimer_.start(kActivationResendMs);
  try {
    sendRequest(*active_);
  } catch (plat::Exception& e) {
    vlog.debug("UDP error during ICE: %s", e.message());
  }
}

bool IceDgram::activationReplied(const plat::SharedPtr<Pair>& pair) {
  vlog.debug("Received activation reply for %s <--> %s", pair->sender->name(),
             pair->remote->name());
  if (pair != active_) return false;
  deadlineTimer_.stop();
  pair->activated = true;
  succeed();
  return true;
}

bool IceDgram::activateControlled(const plat::SharedPtr<Pair>& pair) {
  vlog.debug("Activated connection %s <--> %s", pair->sender->name(), pair->remote->name());
  auto it = std::find(exchanged_.begin(), exchanged_.end(), pair);
  if (it == exchanged_.end()) return false;
  exchanged_.erase(it);
  active_ = pair;
  active_->sender->connect(active_->remote);
  exchanged_.clear();
  pairs_.clear();
  checkTimer_.stop();
  deadlineTimer_.stop();
  pair->activated = true;
  succeed();
  return true;
}

void IceDgram::succeed() {
  graceTimer_.start(kGraceMs);
  // Last: the handler may destroy this object.
  handler_->iceSucceeded();
}

void IceDgram::roundsDone() {
  if (mode_ == ICE_CONTROLLED) {
    if (exchanged_.empty()) return fail("ICE timed out");
    deadlineTimer_.start(handshakes.getValue() * kActivationResendMs + 5000);
    return;
  }
  if (activationTimer_.isRunning()) return activate();
  fail("ICE timed out");
}

// ---- errors

void IceDgram::senderError(IceSender* sender, const IceRemote* remote,
                           const plat::Exception& failure) {
  vlog.debug("UDP error during ICE: %s", failure.message());
  if (stopped_) return;
  auto* sys = dynamic_cast<const plat::SystemException*>(&failure);
  // A port that refuses now may be opened by the peer's next request.
  if (sys && sys->errorNumber() == 111) return;
  if (pairs_.empty()) return roundsDone();
  for (auto it = pairs_.begin(); it != pairs_.end();) {
    const Pair& p = **it;
    if (p.sender->isSame(*sender) && (!remote || p.remote->equals(*remote))) {
      vlog.debug("Clearing %s <--> %s due to error", p.sender->name(), p.remote->name());
      it = pairs_.erase(it);
    } else {
      ++it;
    }
  }
  if (pairs_.empty()) roundsDone();
}

namespace {

// A copy of failure that keeps the kinds the layers above tell apart.
std::exception_ptr copyFailure(const plat::Exception& failure) {
  if (auto* f = dynamic_cast<const io::DgramFragException*>(&failure))
    return std::make_exception_ptr(*f);
  if (auto* s = dynamic_cast<const plat::SystemException*>(&failure))
    return std::make_exception_ptr(*s);
  return std::make_exception_ptr(failure);
}

}  // namespace

void IceDgram::dgramFragError(IceSender* sender, const io::DgramFragException& failure) {
  plat::DeleteGuard::Watch watch(deleteGuard_);
  if (!active_) return senderError(sender, nullptr, failure);
  deliverErrorUp(copyFailure(failure));
}

void IceDgram::dgramError(IceSender* sender, const plat::Exception& failure) {
  plat::DeleteGuard::Watch watch(deleteGuard_);
  if (graceTimer_.isRunning()) return;
  if (!active_) return senderError(sender, nullptr, failure);
  deliverErrorUp(copyFailure(failure));
}

void IceDgram::fail(const char* text) {
  if (!stopped_) stop();
  // Last: the handler may destroy this object.
  handler_->iceFailed(plat::Exception(text));
}

}  // namespace hosted
