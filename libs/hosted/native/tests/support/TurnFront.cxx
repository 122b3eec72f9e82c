/*
 * Stands between TURN clients and coturn, translating one kind of credentials into the other. A
 * thread in run() polls the client-facing socket and one upstream socket per client address, so
 * coturn sees each client as a separate source. fromClient() checks a request and strips its
 * credentials, toCoturn() adds the long-term ones, and fromCoturn() answers nonce challenges
 * itself or re-signs the reply for the client. Data messages pass unchanged both ways. The sockets
 * and upstreams belong to that thread until stop() has joined it; counts_ is shared with callers
 * of count() under mutex_.
 */
#include "TurnFront.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "crypto/Hmac.h"
#include "hosted/native/StunMessage.h"

namespace hostedtest {

namespace {

using hosted::StunAttribute;
using hosted::StunMessage;
using Attr = StunAttribute;

constexpr uint16_t kRealm = 0x0014;
constexpr uint16_t kNonce = 0x0015;
constexpr uint16_t kFingerprint = 0x8028;

// Reads a big-endian word. The caller must make sure that at + 1 is inside s; the uint8_t casts
// keep bytes above 0x7F from turning negative.
unsigned get16(const std::string& s, size_t at) {
  return unsigned(uint8_t(s[at])) << 8 | uint8_t(s[at + 1]);
}

std::string u16(unsigned v) {
  return {char(v >> 8), char(v)};
}

std::string attribute(unsigned type, const std::string& value) {
  // The length field holds the size without padding: a 5-byte value gets length 5 and takes 12
  // bytes, 4 of header, 5 of value and 3 zeros. MESSAGE-INTEGRITY and later attributes rely on
  // this alignment.
  std::string a = u16(type) + u16(unsigned(value.size())) + value;
  while (a.size() % 4)
    a += '\0';
  return a;
}

// One attribute with its padding removed, so that attribute() can write it again.
struct RawAttr {
  unsigned type;
  std::string value;
};

// The attributes of a well-framed message up to its MESSAGE-INTEGRITY.
std::vector<RawAttr> attributesOf(const std::string& m) {
  std::vector<RawAttr> out;
  for (size_t at = 20; at + 4 <= m.size();) {
    const unsigned type = get16(m, at), length = get16(m, at + 2);
    // A length that runs past the end stops the walk; what was read before it is kept.
    if (at + 4 + length > m.size()) break;
    if (type == Attr::kMessageIntegrity) break;
    out.push_back({type, m.substr(at + 4, length)});
    // Steps over the header and the padded value: length 5 moves on by 4 + 8 = 12.
    at += 4 + ((length + 3) & ~3u);
  }
  return out;
}

// The header of m (type word, cookie, transaction id) around attributes.
std::string withBody(const std::string& m, const std::string& attributes) {
  std::string out = m.substr(0, 20) + attributes;
  out[2] = char((attributes.size()) >> 8);
  out[3] = char(attributes.size());
  return out;
}

std::string withIntegrity(std::string m, const std::string& key) {
  // The MAC is computed over a header whose length already includes the 24 bytes of
  // MESSAGE-INTEGRITY (4 of header, 20 of MAC). A 28-byte message gets 28 + 24 - 20 = 32, which is
  // also right once the attribute is appended. Changing the body afterwards would break the MAC.
  const unsigned length = unsigned(m.size()) + 24 - 20;
  m[2] = char(length >> 8);
  m[3] = char(length);
  crypto::Hmac h(160, key.data(), key.size());
  h.update(m.data(), m.size());
  unsigned char mac[20];
  h.finish(mac, sizeof mac);
  return m + attribute(Attr::kMessageIntegrity, std::string(reinterpret_cast<char*>(mac), 20));
}

// XOR-MAPPED-ADDRESS of a message (for its transaction id) for address.
std::string xorAddress(const std::string& m, const io::IpInfo& address) {
  std::span<const unsigned char> bin = address.getBinAddr();
  std::string v;
  v += '\0';
  v += char(bin.size() == 4 ? 1 : 2);
  // The port is mixed with the upper half of the magic cookie: 5000 (0x1388) becomes 0x329A. The
  // address below uses message bytes from offset 4, so IPv4 takes the cookie and IPv6 runs on into
  // the transaction id. That is why m must be the message being answered.
  v += u16(unsigned(address.getPort()) ^ 0x2112);
  for (size_t i = 0; i < bin.size(); i++)
    v += char(bin[i] ^ uint8_t(m[4 + i]));
  return v;
}

int messageClass(const std::string& m) {
  const unsigned word = get16(m, 0);
  // The class bits are bits 4 and 8 of the type word: 0x0113 gives 1 | 2 = 3, "error" in
  // kClassNames.
  return int((word >> 4 & 1) | (word >> 7 & 2));
}

unsigned methodOf(const std::string& m) {
  const unsigned word = get16(m, 0);
  // Closes the gaps the class bits leave between the method bits: 0x0113 gives method 3.
  return (word & 0x000F) | (word & 0x00E0) >> 1 | (word & 0x3E00) >> 2;
}

const char* kClassNames[] = {"request", "indication", "success", "error"};

int bindLoopback() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

}  // namespace

// What the front keeps for one client address: its socket towards coturn, and the realm and nonce
// coturn last gave it. The object owns fd and closes it; stop() deletes the object.
struct TurnFront::Upstream {
  ~Upstream() {
    if (fd >= 0) close(fd);
  }
  int fd = -1;
  io::IpInfo client;
  std::string realm, nonce;
  // The client's requests (header and the attributes coturn gets, without
  // credentials) by transaction id, until answered; with the tries made.
  std::map<std::string, std::pair<std::string, int>> pending;
};

CoturnOptions TurnFront::coturnOptions() {
  CoturnOptions o;
  o.users = {{kCoturnUser, kCoturnPassword}};
  return o;
}

TurnFront::TurnFront(const CoturnServer& coturn, TurnFrontOptions options)
    : coturn_(coturn),
      options_(std::move(options)),
      coturnKey_(coturn.longTermKey(kCoturnUser, kCoturnPassword)) {}

TurnFront::~TurnFront() {
  stop();
}

bool TurnFront::start() {
  fd_ = bindLoopback();
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
      pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    why_ = "cannot open the front's sockets";
    return false;
  }
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { run(); });
  return true;
}

void TurnFront::stop() {
  if (thread_.joinable()) {
    const char c = 0;
    if (write(wake_[1], &c, 1) < 0) {
    }
    // The thread must be gone before the upstreams are deleted and the descriptors closed, since
    // run() uses them without a lock.
    thread_.join();
  }
  for (auto& [name, up] : upstreams_)
    delete up;
  upstreams_.clear();
  for (int* fd : {&fd_, &wake_[0], &wake_[1]})
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
}

int TurnFront::count(const std::string& what) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = counts_.find(what);
  return it == counts_.end() ? 0 : it->second;
}

void TurnFront::note(const std::string& what) {
  std::lock_guard<std::mutex> lock(mutex_);
  counts_[what]++;
}

void TurnFront::run() {
  std::vector<pollfd> fds;
  std::vector<Upstream*> owners;
  for (;;) {
    // Rebuilt on each round because fromClient() may add an upstream; a new one is polled from the
    // next round on. owners runs parallel to fds, and a null owner at index 1 marks the
    // client-facing socket.
    fds.assign({{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}});
    owners.assign({nullptr, nullptr});
    for (auto& [name, up] : upstreams_) {
      fds.push_back({up->fd, POLLIN, 0});
      owners.push_back(up);
    }
    if (poll(fds.data(), nfds_t(fds.size()), 1000) < 0) continue;
    // The byte from stop() is never read; its arrival alone ends the thread.
    if (fds[0].revents) return;
    for (size_t i = 1; i < fds.size(); i++) {
      if (!(fds[i].revents & POLLIN)) continue;
      char buf[65536];
      sockaddr_storage from{};
      socklen_t fromLen = sizeof from;
      const ssize_t n = recvfrom(fds[i].fd, buf, sizeof buf, 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromLen);
      if (n < 0) continue;
      const std::string datagram(buf, size_t(n));
      if (!owners[i])
        fromClient(datagram, io::IpInfo(reinterpret_cast<sockaddr*>(&from), int(fromLen)));
      else
        fromCoturn(*owners[i], datagram);
    }
  }
}

void TurnFront::fromClient(const std::string& datagram, const io::IpInfo& source) {
  // A reference into the map: a new address yields a null entry, which is filled in place.
  Upstream*& up = upstreams_[source.getName()];
  if (!up) {
    up = new Upstream;
    up->fd = bindLoopback();
    up->client = source;
  }
  if (datagram.empty()) return;
  const uint8_t first = uint8_t(datagram[0]);
  if (first >= 0x40 && first < 0x80) {
    note("data to coturn");
    const io::IpInfo to = coturn_.address();
    sendto(up->fd, datagram.data(), datagram.size(), 0, to.sockAddr(), socklen_t(to.length()));
    return;
  }
  // A request counts only when its MESSAGE-INTEGRITY verifies with the MAC
  // key and it carries the reservation's user name and token.
  StunMessage m;
  if (!m.parse(int(datagram.size()), datagram.data(), int(options_.macKey.size()),
               options_.macKey.data()) ||
      m.clazz != StunMessage::Request) {
    note("refused");
    return;
  }
  std::string kept;
  bool user = false, token = false;
  // -1 stands for a Refresh without a LIFETIME. With one, the four bytes are read big-endian: 00
  // 00 02 58 gives 600.
  if (m.method == hosted::kStunRefresh) lastRefreshLifetime_ = -1;
  for (const RawAttr& a : attributesOf(datagram)) {
    if (a.type == Attr::kUsername) {
      user = a.value == options_.userName;
      continue;
    }
    if (a.type == Attr::kAccessToken) {
      token = a.value == options_.accessToken;
      continue;
    }
    // A fingerprint covers the whole message, so it would no longer match once the attributes
    // change.
    if (a.type == kFingerprint) continue;
    if (m.method == hosted::kStunRefresh && a.type == Attr::kLifetime && a.value.size() == 4)
      lastRefreshLifetime_ = int(get16(a.value, 0) << 16 | get16(a.value, 2));
    kept += attribute(a.type, a.value);
  }
  if (!user || !token) {
    note("refused");
    return;
  }
  note("request " + std::string(hosted::stunMethodName(m.method).get()));
  const std::string request = withBody(datagram, kept);
  auto& entry = up->pending[datagram.substr(8, 12)];
  // The try count starts at 0, and a request repeated with the same transaction id replaces its
  // entry and starts over.
  entry = {request, 0};
  toCoturn(*up, request);
}

void TurnFront::toCoturn(Upstream& up, const std::string& clientRequest) {
  std::string m = clientRequest;
  // Until coturn has given a nonce, the request goes out without credentials; the challenge it
  // draws supplies realm and nonce. The transaction id stays the client's, so the reply can be
  // matched in pending.
  if (!up.nonce.empty()) {
    std::string credentials = attribute(Attr::kUsername, kCoturnUser) +
                              attribute(kRealm, up.realm) + attribute(kNonce, up.nonce);
    m = withIntegrity(withBody(m, m.substr(20) + credentials), coturnKey_);
  }
  const io::IpInfo to = coturn_.address();
  sendto(up.fd, m.data(), m.size(), 0, to.sockAddr(), socklen_t(to.length()));
}

void TurnFront::fromCoturn(Upstream& up, const std::string& datagram) {
  if (datagram.empty()) return;
  const uint8_t first = uint8_t(datagram[0]);
  if (first >= 0x40 && first < 0x80) {
    note("data to client");
    toClient(up, datagram);
    return;
  }
  if (datagram.size() < 20) return;
  const int clazz = messageClass(datagram);
  const std::string id = datagram.substr(8, 12);
  std::vector<RawAttr> attrs = attributesOf(datagram);
  auto pending = up.pending.find(id);
  // The limit allows two repeats, so one client request is sent to coturn at most three times. A
  // further challenge is handled as an ordinary error answer below.
  if (clazz == StunMessage::ErrorResponse && pending != up.pending.end() &&
      pending->second.second < 2) {
    int code = 0;
    std::string realm, nonce;
    for (const RawAttr& a : attrs) {
      if (a.type == Attr::kErrorCode && a.value.size() >= 4)
        code = uint8_t(a.value[2]) * 100 + uint8_t(a.value[3]);
      // The class byte and number byte make the code: 4 and 38 give 438.
      if (a.type == kRealm) realm = a.value;
      if (a.type == kNonce) nonce = a.value;
    }
    if ((code == 401 || code == 438) && !nonce.empty()) {
      note("nonce");
      up.realm = realm;
      up.nonce = nonce;
      pending->second.second++;
      toCoturn(up, pending->second.first);
      return;
    }
  }
  // What coturn signs must verify with the long-term key before the front
  // vouches for it.
  StunMessage check;
  if (!check.parse(int(datagram.size()), datagram.data(), int(coturnKey_.size()),
                   coturnKey_.data())) {
    note("invalid from coturn");
    return;
  }
  std::string body;
  for (const RawAttr& a : attrs) {
    if (a.type == kRealm || a.type == kNonce || a.type == kFingerprint) continue;
    // coturn sees the upstream socket as the source, so its mapped address is replaced by the
    // client's own.
    if (a.type == Attr::kXorMappedAddress)
      body += attribute(a.type, xorAddress(datagram, up.client));
    else
      body += attribute(a.type, a.value);
  }
  std::string out = withBody(datagram, body);
  if (clazz == StunMessage::Indication) {
    note("indication");
  } else {
    if (pending != up.pending.end()) up.pending.erase(pending);
    // coturn's MAC was left out by attributesOf(), and the new one is made last, over the
    // rewritten body, with the key the client shares. Indications go out without one.
    out = withIntegrity(out, options_.macKey);
    note("answer " + std::string(hosted::stunMethodName(methodOf(datagram)).get()) + " " +
         kClassNames[clazz]);
  }
  toClient(up, out);
}

void TurnFront::toClient(const Upstream& up, const std::string& datagram) {
  sendto(fd_, datagram.data(), datagram.size(), 0, up.client.sockAddr(),
         socklen_t(up.client.length()));
}

}  // namespace hostedtest
