/*
 * Plays the data relay for tests on a loopback TCP port, served by a thread of its own. A
 * connection sends a banner and a JOIN, answers a challenge, waits for a second connection of the
 * same session, and after acknowledging the start has its bytes forwarded to that peer. The thread
 * holds the mutex while it works on connections, so the private steps, from accepting to closing,
 * rely on it and don't lock themselves. The test's calls take the same mutex and get copies of the
 * records, so they can run while the relay does.
 */
#include "DataRelayStandIn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>

#include "crypto/Sha.h"

namespace hostedtest {

namespace {

using Clock = std::chrono::steady_clock;

// The first byte of a message. Values from 0x80 up are sent by the relay, the lower ones are those
// it accepts.
enum : int {
  kJoin = 0,
  kChallengeResponse = 1,
  kKeepAlive = 2,
  kStartAck = 3,
  kFailed = 0x80,
  kChallenge = 0x81,
  kKeepAliveAck = 0x82,
  kStartTransfer = 0x83,
};

constexpr size_t kBannerLength = 15;

}  // namespace

// State of one connection. Only record is copied out to tests. A closed connection stays in conns_
// with fd at -1, which keeps its record readable and the plain Conn pointers valid.
struct DataRelayStandIn::Conn {
  int fd = -1;
  RelayConnection record;
  std::string buffer;  // unread bytes
  enum class Step { kBanner, kJoin, kResponse, kWaiting, kStarting, kForwarding, kScripted };
  Step step = Step::kBanner;
  std::string secret;
  Clock::time_point answeredAt;
  bool startPending = false;  // behind the next KEEP_ALIVE_ACK
  Conn* peer = nullptr;
};

DataRelayStandIn::DataRelayStandIn(DataRelayOptions options) : options_(options) {}

DataRelayStandIn::~DataRelayStandIn() {
  stop();
}

// Three header bytes, type, version and payload length, then the payload. A 16-byte challenge in
// version 0 goes out as 81 00 10 and the 16 bytes. The length has a single byte, so a payload may
// have at most 255.
std::string DataRelayStandIn::message(int type, const std::string& payload, int version) {
  std::string m;
  m += char(type);
  m += char(version);
  m += char(payload.size());
  return m + payload;
}

// The expected answer to a challenge: a 20-byte digest over secret, session id and challenge, in
// that order and with nothing between them.
std::string DataRelayStandIn::response(const std::string& secret, const std::string& sessionId,
                                       const std::string& challenge) {
  crypto::Sha sha(160, true);
  sha.update(secret.size(), secret.data());
  sha.update(sessionId.size(), sessionId.data());
  sha.update(challenge.size(), challenge.data());
  char digest[20];
  sha.final(digest, sizeof digest);
  return std::string(digest, sizeof digest);
}

bool DataRelayStandIn::start() {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The port is left at zero, so the system picks a free one, and getsockname() below reads it
  // back.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listenFd_, 16) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
      pipe2(wakeFds_, O_CLOEXEC) != 0) {
    // Descriptors opened before the failing call stay in their members until stop() closes them,
    // which the destructor sees to.
    why_ = std::string("relay stand-in could not listen: ") + strerror(errno);
    return false;
  }
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { run(); });
  return true;
}

void DataRelayStandIn::stop() {
  if (thread_.joinable()) {
    // The flag is set before the byte is written, so the woken thread finds it. The join comes
    // before any descriptor is closed, as the thread still polls them. With everything at -1
    // afterwards, a second call does nothing.
    stopping_ = true;
    char b = 0;
    (void)!write(wakeFds_[1], &b, 1);
    thread_.join();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& c : conns_)
    if (c->fd >= 0) {
      close(c->fd);
      c->fd = -1;
    }
  for (int* fd : {&listenFd_, &wakeFds_[0], &wakeFds_[1]})
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
}

void DataRelayStandIn::addSession(const std::string& id, const std::string& sharedSecret) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_[id] = sharedSecret;
}

// A script wins over a session of the same id, because the JOIN looks here first.
void DataRelayStandIn::scriptSession(const std::string& id, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_[id] = bytes;
}

std::vector<RelayConnection> DataRelayStandIn::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RelayConnection> out;
  for (const auto& c : conns_)
    out.push_back(c->record);
  return out;
}

bool DataRelayStandIn::waitFor(const std::function<bool(const std::vector<RelayConnection>&)>& done,
                               int limitMs) const {
  const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
  // The condition gets a copy and runs without the lock, so it may take its time. It is tried at
  // least once, even with a limit of 0.
  while (!done(connections())) {
    if (Clock::now() > deadline) return false;
    usleep(2000);
  }
  return true;
}

void DataRelayStandIn::writeAll(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    // Without MSG_NOSIGNAL, writing to a connection the other end has closed would raise SIGPIPE
    // and end the test process.
    ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += size_t(n);
  }
}

void DataRelayStandIn::run() {
  while (!stopping_) {
    std::vector<pollfd> fds;
    std::vector<Conn*> owners;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The wake pipe and the listening socket take the first two places, so owners[i] belongs to
      // fds[i + 2].
      fds.push_back({wakeFds_[0], POLLIN, 0});
      fds.push_back({listenFd_, POLLIN, 0});
      for (auto& c : conns_)
        if (c->fd >= 0) {
          fds.push_back({c->fd, POLLIN, 0});
          owners.push_back(c.get());
        }
    }
    // The 10 ms limit lets checkWaits() run when there is no traffic. After an interrupted call
    // revents are still the zeros set above, so nothing is handled by mistake.
    if (poll(fds.data(), fds.size(), 10) < 0 && errno != EINTR) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    if (fds[1].revents & POLLIN) accept();
    // An earlier turn of this loop may have closed a later connection as the peer of its own,
    // hence the second look at fd. One accepted just now is polled from the next round on.
    for (size_t i = 0; i < owners.size(); i++)
      if (fds[i + 2].revents && owners[i]->fd >= 0) receive(*owners[i]);
    checkWaits();
  }
}

void DataRelayStandIn::accept() {
  int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  auto c = std::make_unique<Conn>();
  c->fd = fd;
  conns_.push_back(std::move(c));
}

void DataRelayStandIn::receive(Conn& c) {
  char buf[65536];
  ssize_t n = recv(c.fd, buf, sizeof buf, 0);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    // Remembered first, because closeConn() clears the link between the two.
    Conn* peer = c.peer;
    closeConn(c);
    // The relay ends a pair together.
    if (peer) closeConn(*peer);
    return;
  }
  // Forwarded bytes aren't added to the record; received ends with the read that brought the
  // acknowledgement.
  if (c.step == Conn::Step::kForwarding) {
    if (c.peer && c.peer->fd >= 0) writeAll(c.peer->fd, std::string(buf, size_t(n)));
    return;
  }
  c.record.received.append(buf, size_t(n));
  c.buffer.append(buf, size_t(n));
  // One read may bring several messages, so they are handled until one is incomplete or the
  // connection has been closed.
  while (c.fd >= 0 && handle(c)) {
  }
}

// One step over the buffer; false when it needs more bytes or is done.
bool DataRelayStandIn::handle(Conn& c) {
  // Reached when data came in the same read as the START acknowledgement. What is left in the
  // buffer already belongs to the peer.
  if (c.step == Conn::Step::kForwarding) {
    if (!c.buffer.empty() && c.peer && c.peer->fd >= 0) writeAll(c.peer->fd, c.buffer);
    c.buffer.clear();
    return false;
  }
  if (c.step == Conn::Step::kBanner) {
    if (c.buffer.size() < kBannerLength) {
      // A short banner is compared as far as it goes, so a wrong first byte fails at once instead
      // of waiting for all 15.
      if (std::string(kBanner).compare(0, c.buffer.size(), c.buffer) != 0) failConn(c, 0);
      return false;
    }
    if (c.buffer.compare(0, kBannerLength, kBanner) != 0) {
      failConn(c, 0);
      return false;
    }
    c.buffer.erase(0, kBannerLength);
    c.step = Conn::Step::kJoin;
    return true;
  }
  if (c.buffer.size() < 3) return false;
  // The casts matter where char is signed: 0x81 would otherwise come out negative.
  const int type = uint8_t(c.buffer[0]);
  const int version = uint8_t(c.buffer[1]);
  const size_t length = uint8_t(c.buffer[2]);
  // A JOIN with a 5-byte session id needs 8 bytes; with fewer, the buffer stays untouched until
  // the next read.
  if (c.buffer.size() < 3 + length) return false;
  std::string payload = c.buffer.substr(3, length);
  c.buffer.erase(0, 3 + length);
  // After its script a connection's messages are still taken apart but dropped, whatever their
  // type or version.
  if (c.step == Conn::Step::kScripted) return true;
  if (version != 0) {
    failConn(c, 0);
    return false;
  }
  return handleMessage(c, type, payload);
}

bool DataRelayStandIn::handleMessage(Conn& c, int type, const std::string& payload) {
  // Accepted at any point after the JOIN. If a start is pending, this is the moment it goes out,
  // together with the acknowledgement.
  if (type == kKeepAlive && payload.empty() && c.step != Conn::Step::kJoin) {
    c.record.keepAlives++;
    if (c.startPending) {
      c.startPending = false;
      sendStart(c, true);
    } else {
      writeAll(c.fd, message(kKeepAliveAck));
    }
    return true;
  }
  // A break leads to the failure at the end, code 0, for a message out of turn. An unknown session
  // gives 1 and a wrong response 2; code 3 comes from checkWaits().
  switch (c.step) {
    case Conn::Step::kJoin: {
      if (type != kJoin) break;
      c.record.sessionId = payload;
      auto script = scripts_.find(payload);
      if (script != scripts_.end()) {
        c.step = Conn::Step::kScripted;
        writeAll(c.fd, script->second);
        return true;
      }
      auto session = sessions_.find(payload);
      if (session == sessions_.end()) {
        failConn(c, 1);
        return false;
      }
      c.secret = session->second;
      static std::mt19937 random{std::random_device{}()};
      std::string challenge;
      for (int i = 0; i < options_.challengeLength; i++)
        challenge += char(random());
      c.record.challenge = challenge;
      c.step = Conn::Step::kResponse;
      writeAll(c.fd, message(kChallenge, challenge));
      return true;
    }
    case Conn::Step::kResponse:
      if (type != kChallengeResponse) break;
      if (payload != response(c.secret, c.record.sessionId, c.record.challenge)) {
        failConn(c, 2);
        return false;
      }
      c.record.answered = true;
      c.answeredAt = Clock::now();
      // The step is set before pair() runs. The first connection of a session finds no partner and
      // stays waiting; the second one finds the first.
      c.step = Conn::Step::kWaiting;
      pair(c);
      return true;
    case Conn::Step::kStarting:
      // The check of started refuses an acknowledgement that comes while the start is still held
      // back for a keep-alive.
      if (type != kStartAck || !payload.empty() || !c.record.started) break;
      c.record.acked = true;
      c.step = Conn::Step::kForwarding;
      return true;
    default:
      break;
  }
  failConn(c, 0);
  return false;
}

void DataRelayStandIn::pair(Conn& c) {
  for (auto& other : conns_) {
    Conn& o = *other;
    if (&o == &c || o.fd < 0 || o.step != Conn::Step::kWaiting || o.peer ||
        o.record.sessionId != c.record.sessionId)
      continue;
    c.peer = &o;
    o.peer = &c;
    for (Conn* side : {&c, &o}) {
      // Leaving kWaiting takes both sides out of the search, so a third connection of the session
      // waits for a fourth or times out.
      side->step = Conn::Step::kStarting;
      if (options_.startBehindKeepAliveAck)
        side->startPending = true;
      else
        sendStart(*side, false);
    }
    return;
  }
}

void DataRelayStandIn::sendStart(Conn& c, bool withAck) {
  c.record.started = true;
  // Both messages go out in a single write, so a client can get them in one read and has to cope
  // with the second behind the first.
  writeAll(c.fd, (withAck ? message(kKeepAliveAck) : "") + message(kStartTransfer));
}

void DataRelayStandIn::failConn(Conn& c, int code) {
  c.record.failedCode = code;
  std::string m = message(kFailed, std::string(1, char(code)));
  writeAll(c.fd, m);
  closeConn(c);
}

void DataRelayStandIn::closeConn(Conn& c) {
  if (c.fd >= 0) close(c.fd);
  c.fd = -1;
  c.record.closed = true;
  // The other side is just unlinked here. When a stream ends, receive() closes it as well.
  if (c.peer) c.peer->peer = nullptr;
  c.peer = nullptr;
}

// The time runs from the accepted response, not from the connect, and is checked once per round of
// the loop.
void DataRelayStandIn::checkWaits() {
  const auto now = Clock::now();
  for (auto& c : conns_)
    if (c->fd >= 0 && c->step == Conn::Step::kWaiting &&
        now - c->answeredAt > std::chrono::milliseconds(options_.peerWaitMs))
      failConn(*c, 3);
}

}  // namespace hostedtest
