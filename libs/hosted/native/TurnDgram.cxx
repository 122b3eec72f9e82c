#include "hosted/native/TurnDgram.h"

#include <climits>
#include <cstring>
#include <string>

#include "crypto/RandomStream.h"
#include "hosted/native/StunMessage.h"
#include "hosted/native/StunWriter.h"
#include "io/NetMask.h"
#include "io/UdpDgram.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/ParameterChangedCallback.h"
#include "plat/String.h"
#include "rdr/Exception.h"
#include "rdr/PseudoRandomStream.h"

namespace hosted {

namespace {

using Attr = StunAttribute;

plat::LogSrc dgramLog("TurnDgram");
plat::LogSrc muxLog("TurnMux");

plat::IntParameter refreshOverride("_TurnRefreshIntervalOverrideSecs", "", 0, false, nullptr, 1,
                                   INT_MAX);
plat::IntParameter channelRefresh("_TurnChannelRefreshIntervalSecs", "", 300, false, nullptr, 1,
                                  INT_MAX);
plat::StringParameter skipSubnetsText(
    "_TurnSkipSubnets", "",
    "0.0.0.0/8,127.0.0.0/8,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,169.254.0.0/16,224.0.0.0/4");

// The netmasks of "_TurnSkipSubnets", parsed again at every change.
class SkipSubnets : public plat::ParameterChangedCallback {
 public:
  SkipSubnets() {
    refill();
    skipSubnetsText.addCallback(this);
  }
  ~SkipSubnets() override { skipSubnetsText.removeCallback(this); }

  void parameterChanged(plat::ConfigParameter*, int) override { refill(); }

  bool contains(const char* host) {
    // A value dropped without notice (unset quietly) is noticed here.
    plat::String text = skipSubnetsText.getValueStr();
    if (strcmp(text.get() ? text.get() : "", text_.c_str()) != 0) refill();
    for (const io::NetMask& m : masks_)
      if (m.contains(host)) return true;
    return false;
  }

 private:
  void refill() {
    masks_.clear();
    plat::String text = skipSubnetsText.getValueStr();
    text_ = text.get() ? text.get() : "";
    const char* p = text_.c_str();
    while (*p) {
      const char* end = strchr(p, ',');
      const std::string piece(p, end ? size_t(end - p) : strlen(p));
      p = end ? end + 1 : p + piece.size();
      if (piece.empty()) continue;
      try {
        masks_.emplace_back(piece.c_str());
      } catch (const plat::Exception&) {
        dgramLog.status("Ignoring bad netmask '%s'", piece.c_str());
      }
    }
  }

  std::string text_;  // the value masks_ were made from
  std::vector<io::NetMask> masks_;
};

SkipSubnets skipSubnets;

// Timer of interval seconds, kept within the timer's range.
int secondsToMs(int64_t seconds) {
  if (seconds < 0 || seconds > INT_MAX / 1000) return INT_MAX;
  return int(seconds * 1000);
}

// The key of a peer in the channel index: address bytes, then the port.
std::string peerKey(const io::IpInfo& peer) {
  std::span<const unsigned char> bin = peer.getBinAddr();
  std::string key(reinterpret_cast<const char*>(bin.data()), bin.size());
  key += char(peer.getPort() >> 8);
  key += char(peer.getPort());
  return key;
}

bool sameTransaction(const StunMessage& m, const unsigned char id[12]) {
  return memcmp(m.transactionId, id, 12) == 0;
}

}  // namespace

// ---------------------------------------------------------------- TurnMux

TurnMux::TurnMux(const plat::SharedPtr<io::UdpDgram>& socket, const io::IpInfo& server)
    : socket_(socket), server_(server) {
  socket_->setHandler(this);
}

TurnMux::~TurnMux() {
  guard_.markDeleted();
  socket_->setHandler(nullptr);
}

int TurnMux::sendToServer(int count, const io::DgramBuf* bufs) {
  if (state_ == ConnectedToServer) return socket_->send(count, bufs);
  return socket_->sendTo(count, bufs, server_, nullptr);
}

void TurnMux::connectToTurnServer() {
  if (state_ != Unconnected) throw plat::Exception("connectToTurnServer(): Already connected");
  socket_->connect(server_, nullptr);
  state_ = ConnectedToServer;
}

void TurnMux::connect(const io::IpInfo& peer) {
  if (state_ != Unconnected) throw plat::Exception("connect(): Already connected");
  socket_->connect(peer, nullptr);
  peer_ = peer;
  state_ = ConnectedToPeer;
}

void TurnMux::dgramReadable(io::Dgram*) {
  plat::DeleteGuard::Watch watch(guard_);
  const int batch = io::dgramBatchSize();
  for (int i = 0; i < batch; i++) {
    io::IpInfo from;
    io::DgramBuf d;
    try {
      d = socket_->recvFrom(state_ == Unconnected ? &from : nullptr, nullptr);
    } catch (const plat::Exception& e) {
      muxLog.status("Read error from socket: %s", e.str());
      if (peerReceiver_)
        peerReceiver_->handleError(e);
      else if (serverReceiver_)
        serverReceiver_->handleError(e);
      return;
    }
    if (!d.data) return;
    switch (state_) {
      case Unconnected:
        if (from == server_) {
          if (serverReceiver_) serverReceiver_->handlePacket(d.len, d.data);
        } else if (peerReceiver_) {
          peerReceiver_->handlePacket(d.len, d.data, from);
        }
        break;
      case ConnectedToServer:
        if (serverReceiver_) serverReceiver_->handlePacket(d.len, d.data);
        break;
      case ConnectedToPeer:
        if (peerReceiver_) peerReceiver_->handlePacket(d.len, d.data, peer_);
        break;
    }
    if (watch.deleted()) return;
  }
}

// ---------------------------------------------------------------- Channel

class TurnDgram::Channel : private plat::Timer::Callback {
 public:
  Channel(TurnDgram* owner, int number, const io::IpInfo& peer)
      : number(uint16_t(number)),
        peer(peer),
        owner_(owner),
        refreshSecs_(channelRefresh.getValue()),
        refreshTimer_(this),
        retransmitTimer_(this) {}

  // A new ChannelBind transaction.
  void bind() {
    owner_->newTransactionId(transactionId_);
    send(false);
  }

  // Whether m answers this channel's transaction; handles it then. May
  // destroy the channel. An answer that decides nothing (a success that
  // fails the check, a malformed error, another class) leaves the request
  // to be resent: stopping there would leave the binding to expire at the
  // server unnoticed.
  bool claim(const StunMessage& m) {
    if (!sameTransaction(m, transactionId_)) return false;
    switch (m.clazz) {
      case StunMessage::SuccessResponse: {
        StunMessage::Expected expected[] = {{Attr::kMessageIntegrity, false}};
        if (!m.matchAttributes(expected)) {
          dgramLog.debug("Invalid ChannelBind success response");
          break;
        }
        retransmitTimer_.stop();
        refreshTimer_.start(secondsToMs(refreshSecs_));
        break;
      }
      case StunMessage::ErrorResponse:
        if (m.logErrorResponse(dgramLog)) {
          retransmitTimer_.stop();
          dgramLog.error("Received error response attempting ChannelBind to %s",
                         peer.getHostStr());
          owner_->removeChannel(this);
        }
        break;
      default:
        dgramLog.debugVerbose("Received unexpected message class");
        break;
    }
    return true;
  }

  const uint16_t number;
  const io::IpInfo peer;

 private:
  void send(bool retransmission) {
    StunMessage m;
    m.method = kStunChannelBind;
    m.clazz = StunMessage::Request;
    memcpy(m.transactionId, transactionId_, 12);
    m.attributes.append(Attr::ofNumber(Attr::kChannelNumber, number));
    m.attributes.append(Attr::ofAddress(Attr::kXorPeerAddress, peer));
    try {
      owner_->sendRequest(m);
    } catch (const plat::Exception& e) {
      dgramLog.status("Failed to send ChannelBind request: %s", e.str());
    }
    retransmitTimer_.start(retransmission ? retransmit_.backoff() : retransmit_.start());
  }

  bool handleTimeout(plat::Timer* timer) override {
    if (timer == &refreshTimer_) {
      bind();
    } else if (retransmit_.exhausted()) {
      dgramLog.error("ChannelBind timed out for channel %hu", number);
      owner_->removeChannel(this);
    } else {
      send(true);
    }
    return false;
  }

  TurnDgram* owner_;  // owns this channel
  unsigned char transactionId_[12] = {};
  StunRetransmit retransmit_;
  int refreshSecs_;
  plat::Timer refreshTimer_;
  plat::Timer retransmitTimer_;
};

// ---------------------------------------------------------------- TurnDgram

TurnDgram::TurnDgram(const plat::SharedPtr<TurnMux>& mux,
                     const plat::MBuf<unsigned char>& accessToken, const char* userName,
                     const plat::MBuf<unsigned char>& macKey, int lifetime,
                     const io::IpInfo& localAddress, const io::IpInfo& relayedAddress,
                     const char* serverName, int64_t grantedBandwidth)
    : mux_(mux),
      userName_(userName ? userName : ""),
      accessToken_(accessToken.data(), accessToken.length(), true),
      macKey_(macKey.data(), macKey.length(), true),
      localAddress_(localAddress),
      relayedAddress_(relayedAddress),
      serverName_(serverName),
      grantedBandwidth_(grantedBandwidth),
      refreshOverride_(refreshOverride.getValue()),
      refreshTimer_(this),
      refreshRetransmitTimer_(this) {
  displayName_ = plat::String::adopt(
      plat::strFormat("%s (via %s)", localAddress_.getName(), mux_->serverName()));
  crypto::RandomStream seed;
  random_ = std::make_unique<rdr::PseudoRandomStream>(seed.readU64());
  mux_->setServerReceiver(this);
  startRefreshTimer(lifetime);
}

TurnDgram::~TurnDgram() {
  guard_.markDeleted();
  if (alive_) {
    // Deallocation; the answer is not waited for.
    StunMessage m;
    m.method = kStunRefresh;
    m.clazz = StunMessage::Request;
    newTransactionId(m.transactionId);
    m.attributes.append(Attr::ofNumber(Attr::kLifetime, 0));
    try {
      sendRequest(m);
    } catch (const plat::Exception& e) {
      dgramLog.status("Failed to send Refresh request: %s", e.str());
    }
  }
  mux_->setServerReceiver(nullptr);
  connectedChannel_ = nullptr;
  byPeer_.clear();
  channels_.clear();
}

plat::IntParameter& TurnDgram::refreshOverrideParameter() {
  return refreshOverride;
}
plat::IntParameter& TurnDgram::channelRefreshParameter() {
  return channelRefresh;
}
plat::StringParameter& TurnDgram::skipSubnetsParameter() {
  return skipSubnetsText;
}

void TurnDgram::newTransactionId(unsigned char id[12]) {
  random_->readBytes(id, 12);
}

void TurnDgram::sendRequest(StunMessage& request) {
  request.attributes.append(
      Attr::ofBytes(Attr::kUsername, userName_.get(), int(strlen(userName_.get()))));
  request.attributes.append(
      Attr::ofBytes(Attr::kAccessToken, accessToken_.data(), accessToken_.length()));
  request.attributes.append(Attr::ofType(Attr::kMessageIntegrity));
  request.dump(dgramLog, 110, "Sending");
  StunWriter w;
  request.write(w, macKey_.length(), macKey_.data());
  const io::DgramBuf buf{int32_t(w.length()), w.bytes()};
  mux_->sendToServer(1, &buf);
}

// ------------------------------------------------------------- channels

int TurnDgram::channelCount() const {
  int n = 0;
  for (const auto& c : channels_)
    n += c != nullptr;
  return n;
}

TurnDgram::Channel* TurnDgram::findChannel(const io::IpInfo& peer) const {
  auto it = byPeer_.find(peerKey(peer));
  return it == byPeer_.end() ? nullptr : it->second;
}

int TurnDgram::channelNumber(const io::IpInfo& peer) const {
  const Channel* c = findChannel(peer);
  return c ? c->number : 0;
}

void TurnDgram::createChannel(const io::IpInfo& peer) {
  PLAT_ASSERT(peer.family() == relayedAddress_.family());
  if (skipSubnets.contains(peer.getHostStr())) {
    dgramLog.debug("Skipping createChannel to peer %s in invalid subnet", peer.getHostStr());
    return;
  }
  if (findChannel(peer)) return;
  if (connectedChannel_) throw plat::Exception("TURN socket connected to another peer");
  if (int(channels_.size()) >= kMaxChannels) throw plat::Exception("Too many TURN channels");
  const int number = 0x4000 + int(channels_.size());
  channels_.push_back(std::make_unique<Channel>(this, number, peer));
  byPeer_[peerKey(peer)] = channels_.back().get();
  channels_.back()->bind();
}

void TurnDgram::removeChannel(Channel* channel) {
  for (auto& c : channels_) {
    if (c.get() != channel) continue;
    if (connectedChannel_ == channel) {
      connectedChannel_ = nullptr;
      connectedPeerText_ = plat::String();
    }
    byPeer_.erase(peerKey(channel->peer));
    // The entry is emptied before the channel goes: its own timer callback
    // may be what removes it.
    std::unique_ptr<Channel> gone = std::move(c);
    return;
  }
}

void TurnDgram::connect(const io::IpInfo& peer) {
  if (connectedChannel_) throw plat::Exception("TURN socket already connected");
  Channel* keep = nullptr;
  for (auto& c : channels_) {
    if (!c) continue;
    if (c->peer == peer) {
      keep = c.get();
    } else {
      byPeer_.erase(peerKey(c->peer));
      c.reset();
    }
  }
  if (!keep)
    throw plat::Exception(plat::kFmt, "No TURN channel for peer address %s",
                          peer.getName());
  mux_->connectToTurnServer();
  connectedChannel_ = keep;
  connectedPeerText_ = peer.describe("UDP");
}

// ---------------------------------------------------------------- sending

int TurnDgram::sendTo(int count, const io::DgramBuf* bufs, const io::IpInfo& peer) {
  if (!alive_) throw plat::Exception("TURN allocation lost");
  Channel* channel;
  if (connectedChannel_) {
    if (!(connectedChannel_->peer == peer))
      throw plat::Exception("TURN socket connected to another peer");
    channel = connectedChannel_;
  } else {
    channel = findChannel(peer);
    if (!channel)
      throw plat::Exception(plat::kFmt, "No TURN channel for peer address %s",
                            peer.getName());
  }
  int64_t length = 0;
  for (int i = 0; i < count; i++)
    length += bufs[i].len;
  if (length > kMaxChannelPayload) throw rdr::OutStreamFull();
  const unsigned char header[kChannelHeader] = {uint8_t(channel->number >> 8),
                                                uint8_t(channel->number), uint8_t(length >> 8),
                                                uint8_t(length)};
  // The header in front of the caller's pieces, without copying them.
  constexpr int kGather = 8;
  if (count < kGather) {
    io::DgramBuf parts[kGather];
    parts[0] = {kChannelHeader, header};
    for (int i = 0; i < count; i++)
      parts[i + 1] = bufs[i];
    return mux_->sendToServer(count + 1, parts) - kChannelHeader;
  }
  unsigned char message[kChannelHeader + kMaxChannelPayload];
  memcpy(message, header, kChannelHeader);
  int at = kChannelHeader;
  for (int i = 0; i < count; i++) {
    if (bufs[i].len > 0) memcpy(message + at, bufs[i].data, size_t(bufs[i].len));
    at += bufs[i].len;
  }
  const io::DgramBuf one{at, message};
  return mux_->sendToServer(1, &one) - kChannelHeader;
}

int TurnDgram::send(int count, const io::DgramBuf* bufs) {
  if (!alive_) throw plat::Exception("TURN allocation lost");
  if (!connectedChannel_) throw plat::Exception("TURN socket not connected");
  return sendTo(count, bufs, connectedChannel_->peer);
}

// -------------------------------------------------------------- receiving

io::DgramBuf TurnDgram::receive() {
  const io::DgramBuf d = pending_;
  pending_ = {};
  return d;
}

void TurnDgram::deliver(int length, const unsigned char* bytes, const io::IpInfo& source) {
  try {
    if (connectedChannel_ && handler_) {
      pending_ = {length, bytes};
      plat::DeleteGuard::Watch watch(guard_);
      handler_->dgramReadable(this);
      if (!watch.deleted()) pending_ = {};
    } else if (receiver_) {
      receiver_->handlePacket(length, bytes, source);
    }
  } catch (const plat::Exception& e) {
    dgramLog.error("Read error from acceptor: %s", e.str());
  }
}

void TurnDgram::handlePacket(int length, const unsigned char* bytes) {
  if (length <= 0) return;
  const unsigned char first = bytes[0];
  if (first >= 0x40 && first < 0x80)
    handleChannelData(length, bytes);
  else if (first >= 0x80)
    dgramLog.debug("Received unexpected packet type %u", unsigned(first >> 6));
  else
    handleStun(length, bytes);
}

void TurnDgram::handleError(const plat::Exception& failure) {
  if (connectedChannel_ && handler_) return;  // the handler learns it from its next send
  if (receiver_) receiver_->handleError(failure);
}

void TurnDgram::handleChannelData(int length, const unsigned char* bytes) {
  if (length < kChannelHeader) return;
  const size_t index = size_t((bytes[0] << 8 | bytes[1]) & ~0x4000);
  if (index >= channels_.size() || !channels_[index]) return;
  if (!receiver_ && !(connectedChannel_ && handler_)) return;
  const int payload = bytes[2] << 8 | bytes[3];
  if (payload + kChannelHeader > length) return;
  deliver(payload, bytes + kChannelHeader, channels_[index]->peer);
}

void TurnDgram::handleStun(int length, const unsigned char* bytes) {
  StunMessage m;
  if (!m.parse(length, bytes, macKey_.length(), macKey_.data())) return;
  m.dump(dgramLog, 110, "Received");
  if (m.method == kStunRefresh) {
    handleRefreshResponse(m);
  } else if (m.method == kStunData && m.clazz == StunMessage::Indication) {
    handleDataIndication(m);
  } else if (m.method == kStunChannelBind) {
    for (auto& c : channels_)
      if (c && c->claim(m)) return;
  } else {
    dgramLog.debug("Received unexpected STUN message");
  }
}

void TurnDgram::handleDataIndication(const StunMessage& m) {
  if (connectedChannel_) return;
  StunMessage::Expected expected[] = {{Attr::kXorPeerAddress, false}, {Attr::kData, false}};
  if (!m.matchAttributes(expected)) {
    dgramLog.debug("Invalid Data indication");
    return;
  }
  if (!receiver_) return;
  const io::IpInfo source = expected[0].found->address();
  bool known = false;
  for (const auto& c : channels_)
    known = known || (c && c->peer.sameHost(source));
  if (!known) return;
  const Attr& data = *expected[1].found;
  deliver(data.length, data.bytes, source);
}

// ---------------------------------------------------------------- refresh

void TurnDgram::startRefreshTimer(int lifetime) {
  const int64_t interval = refreshOverride_ != 0 ? refreshOverride_ : lifetime / 2;
  refreshTimer_.start(secondsToMs(interval));
}

void TurnDgram::sendRefresh(bool retransmission) {
  StunMessage m;
  m.method = kStunRefresh;
  m.clazz = StunMessage::Request;
  memcpy(m.transactionId, refreshTransactionId_, 12);
  try {
    sendRequest(m);
  } catch (const plat::Exception& e) {
    dgramLog.status("Failed to send Refresh request: %s", e.str());
  }
  refreshRetransmitTimer_.start(retransmission ? refreshRetransmit_.backoff()
                                               : refreshRetransmit_.start());
}

bool TurnDgram::handleTimeout(plat::Timer* timer) {
  if (!alive_) return false;
  if (timer == &refreshTimer_) {
    newTransactionId(refreshTransactionId_);
    refreshPending_ = true;
    sendRefresh(false);
  } else if (refreshRetransmit_.exhausted()) {
    dgramLog.error("Refresh timed out, allocation lost");
    lose();
  } else {
    sendRefresh(true);
  }
  return false;
}

void TurnDgram::handleRefreshResponse(const StunMessage& m) {
  // A retransmitted request may be answered twice: the first answer that
  // decides counts. One that decides nothing leaves the request to be
  // resent, so that a broken answer cannot end the refreshes while the
  // allocation still counts as alive.
  if (!refreshPending_ || !sameTransaction(m, refreshTransactionId_)) return;
  switch (m.clazz) {
    case StunMessage::SuccessResponse: {
      StunMessage::Expected expected[] = {{Attr::kMessageIntegrity, false},
                                          {Attr::kLifetime, true}};
      if (!m.matchAttributes(expected)) {
        dgramLog.debug("Invalid Refresh success response");
        return;
      }
      refreshRetransmitTimer_.stop();
      refreshPending_ = false;
      const int64_t lifetime = expected[1].found ? expected[1].found->number : kDefaultLifetime;
      if (lifetime < 1) {
        dgramLog.status("Refresh errored or returned 0 lifetime, allocation lost");
        lose();
        return;
      }
      startRefreshTimer(lifetime > INT_MAX ? INT_MAX : int(lifetime));
      break;
    }
    case StunMessage::ErrorResponse:
      if (m.logErrorResponse(dgramLog)) {
        refreshRetransmitTimer_.stop();
        refreshPending_ = false;
        dgramLog.status("Refresh errored or returned 0 lifetime, allocation lost");
        lose();
      }
      break;
    default:
      dgramLog.debugVerbose("Received unexpected message class");
      break;
  }
}

void TurnDgram::lose() {
  alive_ = false;
  refreshPending_ = false;
  refreshTimer_.stop();
  refreshRetransmitTimer_.stop();
}

// --------------------------------------------------------- io::Dgram texts

const char* TurnDgram::peerEndpoint() {
  return connectedChannel_ ? connectedChannel_->peer.getName() : nullptr;
}

const char* TurnDgram::peerAddress() {
  return connectedChannel_ ? connectedChannel_->peer.getHostStr() : nullptr;
}

int TurnDgram::maxPayload() {
  const int n = mux_->socket().maxPayload() - kChannelHeader;
  return n < 0 ? 0 : n > kMaxChannelPayload ? kMaxChannelPayload : n;
}

int TurnDgram::verifiedPayload() {
  const int n = mux_->socket().verifiedPayload() - kChannelHeader;
  return n < 0 ? 0 : n;
}

void TurnDgram::raiseVerifiedPayload(int bytes) {
  mux_->socket().raiseVerifiedPayload(bytes + kChannelHeader);
}

int64_t TurnDgram::rtt() {
  return mux_->socket().rtt();
}

void TurnDgram::setRtt(int64_t rtt) {
  mux_->socket().setRtt(rtt);
}

int64_t TurnDgram::bandwidth() {
  if (grantedBandwidth_ == -1) return -1;
  return io::scaleBySize(grantedBandwidth_, maxPayload(), kChannelHeader);
}

}  // namespace hosted
