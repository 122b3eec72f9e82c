/*
 * Runs one RADIUS exchange at a time as a state machine on the event loop. start() builds a
 * request and fires exchangeTimer_, and each firing enters nextStep(), which resends, moves to the
 * next address or looks up the next server. Resolver answers and send failures come back to the
 * same timer until the servers run out. dgramReadable() ends an exchange early when a checked
 * reply arrives. After a challenge, state_, the socket and the answering address are kept, so the
 * next start() goes straight back to that server.
 */
#include "intText/svr/radius/RadiusClient.h"

#include <climits>
#include <cstring>

#include "crypto/HmacMd5.h"
#include "crypto/Md5.h"
#include "crypto/RandomStream.h"
#include "intText/svr/radius/RadiusClientCallback.h"
#include "intText/svr/radius/RadiusLastServer.h"
#include "intText/svr/radius/RadiusReply.h"
#include "io/UdpDgram.h"
#include "io/endpointName.h"
#include "kxutil/TestFeatures.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace intText {

namespace {

plat::LogSrc vlog("RadiusClient");

plat::IntParameter testDelay("_RadiusTestDelay", "", 0, true, nullptr, 0, INT_MAX);
plat::BoolParameter requireMessageAuthenticator(
    "RadiusRequireMessageAuthenticator",
    "Drop RADIUS replies that carry no Message-Authenticator; turn off only for old servers "
    "that cannot send one",
    true, true);

// The RADIUS attribute numbers used in requests. This client names itself by kNasIdentifier or by
// one of the two address attributes, never both.
enum AttributeType {
  kUserName = 1,
  kUserPassword = 2,
  kChapPassword = 3,
  kNasIpAddress = 4,
  kState = 24,
  kNasIdentifier = 32,
  kMessageAuthenticator = 80,
  kNasIpv6Address = 95,
};

// One size serves for the Request Authenticator, an MD5 digest and a block of the hidden password.
constexpr int kAuthLen = 16;
// The length byte also counts the type and length bytes, so a value can have at most 255 - 2 = 253
// bytes.
constexpr int kMaxValueLen = 253;
constexpr int kMaxPapPassword = 128;

// Clamps instead of overflowing: 2147483 s gives 2147483000 ms, which still fits an int, while
// 2147484 s would not and becomes INT_MAX. Zero and negative waits become 0, which callers use to
// mean "at once".
int secondsToMs(int64_t seconds) {
  if (seconds <= 0) return 0;
  if (seconds >= 2147484) return INT_MAX;
  return int(seconds * 1000);
}

}  // namespace

plat::IntParameter& RadiusClient::testDelayParameter() {
  return testDelay;
}

plat::BoolParameter& RadiusClient::requireMessageAuthenticatorParameter() {
  return requireMessageAuthenticator;
}

RadiusClient::RadiusClient(RadiusLastServer* lastServer, RadiusClientCallback* callback,
                           const plat::StringList& servers, int protocol, const char* nasId,
                           const plat::MBuf<unsigned char>& secret,
                           std::unique_ptr<io::IpInfo> bindAddress, int timeoutSec,
                           int requestPackets, int packetIntervalSec)
    : lastServer_(lastServer),
      callback_(callback),
      protocol_(protocol),
      nasId_(plat::strIsEmpty(nasId) ? nullptr : nasId),
      secret_(secret.data(), secret.length(), true),
      bindAddress_(std::move(bindAddress)),
      timeoutSec_(timeoutSec),
      packetsPerAddress_(1),
      packetIntervalSec_(packetIntervalSec),
      exchangeTimer_(this) {
  // At most one packet per second of timeout and at least one in all: 5 packets with a 3 s timeout
  // become 3, and 0 becomes 1. This keeps the subtraction in restartTimer() from going negative
  // for any timeout of 1 s or more.
  packetsInAll_ = requestPackets < timeoutSec ? requestPackets : timeoutSec;
  if (packetsInAll_ < 1) packetsInAll_ = 1;

  const char* remembered = lastServer_ ? lastServer_->get() : nullptr;
  // Moves the remembered server to the front and keeps the others in order: A, B, C with B
  // remembered is tried as B, A, C. The match is exact, so a remembered name that is no longer
  // configured changes nothing.
  for (const plat::String& s : servers) {
    if (remembered && s.get() && strcmp(s.get(), remembered) == 0) {
      servers_.insert(servers_.begin(), s);
      remembered = nullptr;  // a name listed twice moves once
    } else {
      servers_.push_back(s);
    }
  }

  crypto::RandomStream random;
  identifier_ = random.readU8();
}

RadiusClient::~RadiusClient() {
  // A lookup still out holds this object as its callback, so it must be cancelled before the
  // members go.
  if (pendingResolver_) pendingResolver_->cancel(this);
  cancelTestDelays();
  spentTimers_.clear();
  exchangeTimer_.stop();
  socket_.reset();
  userName_.assign(nullptr);
  password_.assign(nullptr);
}

// Nothing is sent inside this call: the zero timer lets nextStep() do it from the event loop. In a
// first exchange addresses_ is empty, so nextStep() picks a server and builds the request anew;
// after a challenge the request built here is the one sent.
void RadiusClient::start(const char* userName, const char* password) {
  PLAT_ASSERT(!running_);
  userName_.assign(userName);
  password_.assign(password);
  buildAccessRequest();
  exchangeTimer_.start(0);
  running_ = true;
}

// Appends type, length and value. A value over 253 bytes is cut, not refused, so the length byte
// cannot wrap.
void RadiusClient::writeAttribute(std::vector<unsigned char>& out, int type, const void* value,
                                  int len) {
  if (len > kMaxValueLen) len = kMaxValueLen;
  if (len < 0) len = 0;
  out.push_back(uint8_t(type));
  out.push_back(uint8_t(len + 2));
  const unsigned char* v = static_cast<const unsigned char*>(value);
  out.insert(out.end(), v, v + len);
}

// The User-Password hiding of RADIUS: each 16-byte block is XORed with MD5(secret + previous
// hidden block), the first one with MD5(secret + Request Authenticator). The password is
// zero-padded to whole blocks: 20 bytes take 32, 16 take 16, and an empty one still takes 16.
void RadiusClient::hidePassword(std::vector<unsigned char>& out, const unsigned char* requestAuth) {
  int len = password_.length();
  if (len > kMaxPapPassword) len = kMaxPapPassword;
  int padded = len == 0 ? kAuthLen : (len + kAuthLen - 1) / kAuthLen * kAuthLen;
  plat::MBuf<unsigned char> plain(padded);  // secure, zero-filled
  if (len) memcpy(plain.data(), password_.get(), len);

  unsigned char digest[kAuthLen];
  const unsigned char* chain = requestAuth;
  for (int off = 0; off < padded; off += kAuthLen) {
    crypto::Md5 md5;
    md5.update(secret_.length(), secret_.data());
    md5.update(kAuthLen, chain);
    md5.final(digest, sizeof(digest));
    for (int i = 0; i < kAuthLen; i++) plain.data()[off + i] ^= digest[i];
    // The block just hidden feeds the next digest, so the blocks must be done in order and in
    // place.
    chain = plain.data() + off;
  }
  plat::secureZero(digest, sizeof(digest));
  writeAttribute(out, kUserPassword, plain.data(), padded);
}

// Writes 17 bytes: the CHAP identifier, fixed at 0, then MD5(identifier + password + Request
// Authenticator).
void RadiusClient::chapResponse(std::vector<unsigned char>& out, const unsigned char* requestAuth) {
  // The Request Authenticator doubles as the CHAP challenge.
  unsigned char value[1 + kAuthLen];
  value[0] = 0;
  crypto::Md5 md5;
  md5.update(1, value);
  md5.update(password_.length(), password_.get());
  md5.update(kAuthLen, requestAuth);
  md5.final(value + 1, kAuthLen);
  writeAttribute(out, kChapPassword, value, sizeof(value));
  plat::secureZero(value, sizeof(value));
}

// Each call takes a new identifier and random authenticator, so a reply to an earlier request does
// not match this one. Resends reuse the finished bytes in request_, so an answer to any copy still
// counts.
void RadiusClient::buildAccessRequest() {
  std::vector<unsigned char> p;
  // Room for the largest packet, so that growing leaves no stray copy of
  // the password attribute behind.
  p.reserve(20 + 4 * (2 + kMaxValueLen) + 2 + kAuthLen);
  p.push_back(1);
  // The identifier is one byte and wraps from 255 to 0.
  p.push_back(identifier_++);
  p.push_back(0);
  p.push_back(0);
  unsigned char auth[kAuthLen];
  {
    crypto::RandomStream random;
    const void* bytes = random.readBytes(auth, kAuthLen);
    if (bytes != auth) memcpy(auth, bytes, kAuthLen);
  }
  p.insert(p.end(), auth, auth + kAuthLen);

  if (!nasId_.isNull()) {
    writeAttribute(p, kNasIdentifier, nasId_.get(), nasId_.length());
  } else {
    // Without a configured name the bind address must identify the client, so one of the two has
    // to be given.
    PLAT_ASSERT(bindAddress_.get());
    std::span<const unsigned char> a = bindAddress_->getBinAddr();
    writeAttribute(p, a.size() == 4 ? kNasIpAddress : kNasIpv6Address, a.data(), int(a.size()));
  }
  // Returns the server's State from the last challenge, which ties this answer to it; a first
  // request has none.
  if (state_.length()) writeAttribute(p, kState, state_.data(), state_.length());
  writeAttribute(p, kUserName, userName_.get(), userName_.length());
  if (protocol_ == kPap)
    hidePassword(p, auth);
  else
    chapResponse(p, auth);

  // The Message-Authenticator is an HMAC over the whole packet with its own 16 bytes as zeros. The
  // length field must therefore be final before the HMAC is computed, and nothing may be changed
  // or appended afterwards.
  static const unsigned char zeros[kAuthLen] = {};
  writeAttribute(p, kMessageAuthenticator, zeros, kAuthLen);
  size_t macAt = p.size() - kAuthLen;
  p[2] = uint8_t(p.size() >> 8);
  p[3] = uint8_t(p.size());
  crypto::HmacMd5 hmac(secret_.data(), secret_.length());
  hmac.update(p.data(), p.size());
  hmac.finish(p.data() + macAt, kAuthLen);

  plat::MBuf<unsigned char> packet(int(p.size()));
  memcpy(packet.data(), p.data(), p.size());
  plat::secureZero(p.data(), p.size());  // the hidden password and the CHAP response
  request_ = std::move(packet);
}

bool RadiusClient::handleTimeout(plat::Timer* timer) {
  // The exchange timer is the one firing here, so no delay timer's callback is on the stack and
  // the spent ones can be freed.
  if (timer == &exchangeTimer_) {
    spentTimers_.clear();
    nextStep();
    return false;
  }
  for (auto it = testDelayTimers_.begin(); it != testDelayTimers_.end(); ++it) {
    if (it->get() != timer) continue;
    // Parked rather than destroyed, because this timer's own callback is still running.
    spentTimers_.push_back(std::move(*it));
    testDelayTimers_.erase(it);
    try {
      sendRequest();
    } catch (plat::Exception& e) {
      serverFailed(e);
    }
    break;
  }
  return false;
}

// Does the first step that applies: resend to the current address, go to the next address, look up
// the next server, or report the timeout. An exception on the way gives up the whole server,
// including its untried addresses.
void RadiusClient::nextStep() {
  try {
    if (resendsLeft_ > 0) {
      vlog.debug("Resending request to %s (%s)...", currentAddress_->getName(),
                 currentServer_.str());
      resendsLeft_--;
      sendAfterTestDelay();
      restartTimer();
      return;
    }
    if (!currentServer_.isNull() && currentAddress_) {
      vlog.debug("Timed out waiting for response from %s (%s)", currentAddress_->getName(),
                 currentServer_.str());
      currentAddress_.reset();
    }
    if (nextAddress_ < addresses_.size()) {
      currentAddress_ = std::make_unique<io::IpInfo>(addresses_[nextAddress_++]);
      vlog.debug("Sending AccessRequest to %s (%s) using %s...", currentAddress_->getName(),
                 currentServer_.str(), protocol_ == kPap ? "PAP" : "CHAP");
      // The send below is the first of packetsPerAddress_. The count must be set before
      // restartTimer(), which chooses the wait by it.
      resendsLeft_ = packetsPerAddress_ - 1;
      sendAfterTestDelay();
      restartTimer();
      return;
    }
    if (nextServer_ < servers_.size()) {
      currentServer_.assign(servers_[nextServer_++].get());
      // Every server gets its own request, with a fresh identifier and authenticator.
      buildAccessRequest();
      plat::String host;
      int port = kDefaultPort;
      io::parseEndpoint(currentServer_.str(), host, &port, kDefaultPort, 0);
      plat::String bare = io::stripBrackets(host.str());
      io::IpResolver* resolver = io::IpResolver::forThisThread();
      // Set before the call, so that an answer delivered inside resolve() clears it and is not
      // overwritten afterwards.
      pendingResolver_ = resolver;
      try {
        // With a bind address, its family is asked for, since the socket bound to it must reach
        // the result.
        resolver->resolve(this, bare.str(), port, bindAddress_ ? bindAddress_->family() : 0);
      } catch (...) {
        pendingResolver_ = nullptr;
        throw;
      }
      return;
    }
  } catch (plat::Exception& e) {
    serverFailed(e);
    return;
  }
  running_ = false;
  callback_->handleError(plat::TimedOut("RADIUS request(s) timed out"));
}

// Waits the packet interval while resends remain, then the rest of the timeout. With a 10 s
// timeout, a 1 s interval and 3 packets per address the waits are 1, 1 and 7 s.
void RadiusClient::restartTimer() {
  int64_t seconds = resendsLeft_ > 0 ? packetIntervalSec_ : int64_t(timeoutSec_) - packetsPerAddress_;
  exchangeTimer_.start(secondsToMs(seconds));
}

void RadiusClient::ipResolved(io::IpResolver*, const std::vector<io::IpInfo>& addresses) {
  pendingResolver_ = nullptr;
  addresses_ = addresses;
  nextAddress_ = 0;
  if (!addresses_.empty()) {
    int n = int(addresses_.size());
    // Shares the packets among the addresses, rounding up so that each gets at least one: 5
    // packets over 2 addresses give (5 + 1) / 2 = 3 each.
    packetsPerAddress_ = (packetsInAll_ + n - 1) / n;
  }
  // Also right for an empty result: nextStep() then finds no address and goes on to the next
  // server.
  exchangeTimer_.start(0);
}

void RadiusClient::ipResolveFailed(io::IpResolver*, const plat::Exception& e) {
  pendingResolver_ = nullptr;
  serverFailed(e);
}

void RadiusClient::ipResolverDestroyed(io::IpResolver*) {
  pendingResolver_ = nullptr;
  serverFailed(io::IpResolver::IpResolveException("Name resolver closed"));
}

void RadiusClient::sendAfterTestDelay() {
  int delay = testDelay.getValue();
  if (delay > 0 && kxutil::testFeaturesEnabled()) {
    auto timer = std::make_unique<plat::Timer>(static_cast<plat::Timer::Callback*>(this));
    timer->start(secondsToMs(delay));
    testDelayTimers_.push_back(std::move(timer));
    return;
  }
  sendRequest();
}

void RadiusClient::sendRequest() {
  // A socket bound to the configured address is kept throughout; an unbound one is replaced when
  // the next address is of the other family.
  bool reuse = socket_ && (bindAddress_ || socket_->myInfo().family() == currentAddress_->family());
  if (!reuse) {
    std::unique_ptr<io::UdpDgram> s =
        bindAddress_ ? std::make_unique<io::UdpDgram>(*bindAddress_, false)
                     : std::make_unique<io::UdpDgram>(currentAddress_->family(), 0, false);
    socket_ = std::move(s);
    socket_->setHandler(this);
  }
  io::DgramBuf buf{request_.length(), request_.data()};
  socket_->sendTo(1, &buf, *currentAddress_, nullptr);
}

// Drops all state of the current server, so that nextStep() cannot resend to it, and moves on
// through the timer. The owner hears of the error just when no server is left, and then it is that
// last server's error.
void RadiusClient::serverFailed(const plat::Exception& e) {
  vlog.status("Failed to send to %s: %s", currentServer_.str(), e.message());
  currentAddress_.reset();
  currentServer_.assign(nullptr);
  addresses_.clear();
  nextAddress_ = 0;
  resendsLeft_ = 0;
  cancelTestDelays();
  if (nextServer_ < servers_.size()) {
    exchangeTimer_.start(0);
    return;
  }
  running_ = false;
  exchangeTimer_.stop();
  callback_->handleError(e);
}

void RadiusClient::cancelTestDelays() {
  for (auto& t : testDelayTimers_) {
    t->stop();
    spentTimers_.push_back(std::move(t));
  }
  testDelayTimers_.clear();
}

// Remembers the server that answered and reduces the work list to its address. If a challenge is
// answered, nextStep() finds this one address and no further servers, so the conversation cannot
// drift to a server that does not know its State.
void RadiusClient::finishExchange() {
  if (lastServer_) lastServer_->remember(currentServer_.get());
  exchangeTimer_.stop();
  running_ = false;
  addresses_.clear();
  if (currentAddress_) addresses_.push_back(*currentAddress_);
  nextAddress_ = 0;
  currentAddress_.reset();
  resendsLeft_ = 0;
  cancelTestDelays();
  servers_.clear();
  nextServer_ = 0;
}

// Checks against the bytes of request_, so they must stay as sent while an answer is awaited.
bool RadiusClient::checkReply(RadiusReply& reply) const {
  return reply.check(std::span<const unsigned char>(request_.data(), request_.length()),
                     std::span<const unsigned char>(secret_.data(), secret_.length()),
                     requireMessageAuthenticator.getValue() != 0);
}

void RadiusClient::dgramReadable(io::Dgram* dgram) {
  auto* udp = dynamic_cast<io::UdpDgram*>(dgram);
  // Reads until the socket is empty. Datagrams that arrive between exchanges, such as second
  // answers to resent requests, are thrown away here.
  for (;;) {
    io::IpInfo from;
    io::DgramBuf d = udp ? udp->recvFrom(&from, nullptr) : dgram->receive();
    if (!d.data) return;
    if (!running_) continue;
    // A reply counts only from the address and port the request went to.
    if (!udp || !currentAddress_ || !(from == *currentAddress_)) {
      vlog.debug("Ignoring a datagram from %s", udp ? from.getName() : "an unknown sender");
      continue;
    }
    RadiusReply reply(d.data, d.len);
    if (!checkReply(reply)) {
      // Any other failed check just drops the datagram; the timer keeps running and a proper reply
      // can still come.
      if (!reply.missingMessageAuth) continue;
      // A stock server that signs nothing: the attempt cannot succeed, so
      // it ends now with a line that says what to change.
      const plat::ExceptionFmt e(
          "RADIUS server %s (%s) sent a reply without Message-Authenticator, which is "
          "refused: make the server add Message-Authenticator to every reply (see the "
          "README), or set RadiusRequireMessageAuthenticator=0 for a server that cannot",
          from.getName(), currentServer_.str());
      vlog.error("%s", e.message());
      finishExchange();
      socket_.reset();
      callback_->handleError(e);
      return;
    }
    finishExchange();
    // The socket and the reply bytes may go before the owner is told, and
    // the owner may delete this client inside the call.
    switch (reply.code) {
      case 2:
        vlog.debug("Received AccessAccept");
        socket_.reset();
        callback_->handleResult(true, nullptr);
        return;
      case 3: {
        vlog.debug("Received AccessReject");
        plat::String text = reply.replyMessage();
        socket_.reset();
        callback_->handleResult(false, text.get());
        return;
      }
      default: {
        vlog.debug("Received AccessChallenge");
        auto state = reply.state();
        // A challenge without a State must clear the old one, or the next request would return a
        // stale value.
        if (state)
          state_.assign(state->data(), int(state->size()));
        else
          state_.clear();
        plat::String text = reply.replyMessage();
        // The exchange is already closed, so the owner may call start() with the answer from
        // inside this call. The socket stays open for it.
        callback_->handleChallenge(text.get());
        return;
      }
    }
  }
}

}  // namespace intText
