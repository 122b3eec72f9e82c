// Fuzz harness of the ICE checks: datagrams from the peer's addresses and
// from unknown ones into an IceDgram in each state (checking at either
// role, a pair answered, established, activating, succeeded with a
// port-keyed switch on top, stopped), with the fake clock moving between
// them. The first byte picks the state; then records of a control byte
// (source, sender, whether to tag the bytes with the peer's key, whether
// the clock moves 100 ms first), a length byte and the bytes. Nothing may
// abort; discovery never holds more than 20 remotes; success stays.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/Hmac.h"
#include "crypto/KeyDerivation.h"
#include "hosted/IceDgram.h"
#include "hosted/IceHandler.h"
#include "hosted/IceRemote.h"
#include "hosted/IceSender.h"
#include "io/PacketAcceptor.h"
#include "io/PortDgramSwitch.h"
#include "plat/Exception.h"
#include "plat/TimerClock.h"
#include "plat/TimerManager.h"

namespace {

// Drives one IceDgram through two in-memory senders and a clock that moves on request. Scripted
// packets first bring the object to the state chosen by the input, using nonces read back from
// what it last sent; the rest of the input is then delivered as datagrams, with the limits checked
// after each. Packets must carry a tag made with the peer's secret, so the harness can sign fuzzed
// bytes as well as its own. A broken rule aborts the process.
void require(bool ok) {
  if (!ok) abort();
}

// The time runs at 10000 units to a millisecond, as advance() below counts it. It is a global
// because the clock hook is a plain function pointer.
int64_t fakeNow = 0;
int64_t fakeMono() { return fakeNow; }

class Remote : public hosted::IceRemote {
 public:
  explicit Remote(std::string n) : name_(std::move(n)) {}
  const char* name() const override { return name_.c_str(); }
  int family() const override { return 2; }
  const char* viaText() const override { return nullptr; }
  const char* toText() const override { return nullptr; }
  int64_t bandwidth() const override { return -1; }
  // Compares by name, since each delivery creates a new Remote: two objects named "r0" must count
  // as one address.
  bool equals(const hosted::IceRemote& o) const override { return name_ == o.name(); }

 private:
  std::string name_;
};

plat::SharedPtr<hosted::IceRemote> remote(const std::string& n) {
  return plat::SharedPtr<hosted::IceRemote>(new Remote(n));
}

// Stands in for a socket: what is sent is kept in memory for the harness to read, and deliver()
// plays the part of an arriving datagram.
class Sender : public hosted::IceSender {
 public:
  explicit Sender(const char* n) : name_(n) {}
  void setHandler(Handler* h) override { handler = h; }
  int sendTo(int count, const io::DgramBuf* bufs, const plat::SharedPtr<hosted::IceRemote>&) override {
    // Joins the buffers of one datagram and drops the one before, so a nonce must be read before
    // anything else is sent.
    last.clear();
    for (int i = 0; i < count; i++)
      last.insert(last.end(), bufs[i].data, bufs[i].data + bufs[i].len);
    return int(last.size());
  }
  bool connect(const plat::SharedPtr<hosted::IceRemote>&) override { return true; }
  void prepare(const plat::SharedPtr<hosted::IceRemote>&) override {}
  int maxDatagramSize() override { return 1400; }
  int64_t bandwidth(const plat::SharedPtr<hosted::IceRemote>&) override { return -1; }
  const char* name() const override { return name_; }
  int family() const override { return 2; }
  const char* relayServerText() const override { return nullptr; }
  const char* relayedText() const override { return nullptr; }
  plat::MBuf<unsigned char> relaySessionId() const override { return {}; }
  bool isSame(const hosted::IceSender& o) const override { return &o == this; }
  bool canSetDontFragment() const override { return false; }

  void deliver(const std::vector<unsigned char>& b, const std::string& from) {
    if (handler) handler->dgramReadable(this, int(b.size()), b.data(), remote(from));
  }
  Handler* handler = nullptr;
  std::vector<unsigned char> last;  // the last datagram sent

 private:
  const char* name_;
};

struct Owner : hosted::IceHandler {
  void iceSucceeded() override { succeeded++; }
  void iceFailed(const plat::Exception&) override { failed++; }
  int succeeded = 0;
  int failed = 0;
};

struct Acceptor : io::PacketAcceptor {
  void handlePacket(int, const unsigned char*) override { packets++; }
  int packets = 0;
};

const unsigned char kPeerSecret[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const unsigned char kOwnSecret[16] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

// Puts the peer's tag on bytes (when they are long enough to hold one).
void tag(std::vector<unsigned char>& b) {
  // 17 bytes are the 16 of the tag and at least one byte for it to cover. Shorter input stays
  // untagged.
  if (b.size() < 17) return;
  static const unsigned char salt[6] = {'Z', 'e', 'l', 'I', 'C', 'E'};
  // Derived once and kept across inputs, which works because the secret and the salt are
  // constants.
  static const plat::MBuf<unsigned char> key =
      crypto::hkdf(256, 64, salt, 6, kPeerSecret, sizeof(kPeerSecret), nullptr, 0);
  crypto::Hmac mac(256, key.data(), size_t(key.length()));
  // The MAC covers everything before the last 16 bytes, and the first 16 of its 32 bytes overwrite
  // those. Whatever stood at the end of the datagram is lost.
  mac.update(b.data(), b.size() - 16);
  unsigned char t[32];
  mac.finish(t, sizeof(t));
  std::memcpy(b.data() + b.size() - 16, t, 16);
}

// Builds a tagged packet: kind 0 is a request, 1 a reply, 2 a request and reply in one. Kinds 0
// and 1 take 2 + 16 + 1 + 16 = 35 bytes; kind 2 adds a second nonce and flag for 52. For a reply,
// nonce is the one being answered, and echo is read for kind 2 alone, so it may be null otherwise.
std::vector<unsigned char> check(int kind, const unsigned char* nonce, bool flag,
                                 const unsigned char* echo, bool echoFlag) {
  std::vector<unsigned char> p = {0x32, (unsigned char)kind};
  if (kind != 1) {
    p.insert(p.end(), nonce, nonce + 16);
    p.push_back(flag);
  }
  if (kind == 1) {
    p.insert(p.end(), nonce, nonce + 16);
    p.push_back(flag);
  } else if (kind == 2) {
    p.insert(p.end(), echo, echo + 16);
    p.push_back(echoFlag);
  }
  p.resize(p.size() + 16);
  tag(p);
  return p;
}

// The nonce of our last request or request-and-reply on s.
std::vector<unsigned char> ownNonce(const Sender& s) {
  // A reply holds the peer's nonce rather than ours, so it counts as having none. The zeros
  // returned then keep the caller's packet well formed.
  if (s.last.size() < 18 || s.last[1] == 1) return std::vector<unsigned char>(16, 0);
  return std::vector<unsigned char>(s.last.begin() + 2, s.last.begin() + 18);
}

// The order matters: the walk below compares states with >=, and kStopped, which comes last, has
// to be excluded by hand.
enum State { kChecking, kControllerChecking, kAnswered, kEstablished, kActivating, kSucceeded,
             kSucceededController, kStopped, kStateCount };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The clock is replaced before the timer manager is created and restored after the inner block
  // has destroyed everything that could use it.
  plat::TimerClock::setMono(&fakeMono);
  fakeNow = 1000000000;
  {
    plat::TimerManager timers(true);
    const State state = State(data[0] % kStateCount);
    const bool controller = state == kControllerChecking || state == kActivating ||
                            state == kSucceededController;
    Owner owner;
    plat::SharedPtr<hosted::IceDgram> ice(new hosted::IceDgram(
        controller ? hosted::IceDgram::ICE_CONTROLLER : hosted::IceDgram::ICE_CONTROLLED, "fuzz",
        true, &owner));
    // p0 and p1 own the senders; the raw pointers are for reaching the harness's own methods and
    // are valid as long as those two are.
    Sender* s0 = new Sender("s0");
    Sender* s1 = new Sender("s1");
    plat::SharedPtr<hosted::IceSender> p0(s0), p1(s1);
    ice->startPairs({p0, p1}, {remote("r0"), remote("r1")},
                    plat::MBuf<unsigned char>(kOwnSecret, 16, true),
                    plat::MBuf<unsigned char>(kPeerSecret, 16, true));
    auto advance = [&](int ms) {
      // Moves in steps of one millisecond and runs due timers at each, so that they fire in order
      // and close to their time instead of all at the end.
      for (int i = 0; i < ms; i++) {
        fakeNow += 10000;
        timers.runDue();
      }
    };
    advance(80);  // each side's first request is out
    const unsigned char peerNonce[16] = {0xAA, 0xBB};
    // Walk the first pair (s0, r0) to the state asked for.
    if (state >= kAnswered && state != kStopped) {
      // Read before the peer's request is delivered, because the answer to it would replace the
      // last datagram.
      const auto ours = ownNonce(*s0);
      s0->deliver(check(0, peerNonce, false, nullptr, false), "r0");
      if (state >= kEstablished || controller)
        s0->deliver(check(1, ours.data(), false, nullptr, false), "r0");
      if (state == kSucceeded) s0->deliver(check(0, peerNonce, true, nullptr, false), "r0");
      // As controller our side asks for activation itself, so the nonce is read again and that
      // request is answered with the flag set. kActivating takes the same path but stops before
      // this answer. As controlled, in kSucceeded, the flagged request comes from the peer
      // instead.
      if (state == kSucceededController) {
        const auto active = ownNonce(*s0);
        s0->deliver(check(1, active.data(), true, nullptr, false), "r0");
      }
    }
    if (state == kStopped) ice->stop();
    // Taken before the fuzzed records, so it tells whether the scripted walk succeeded, not
    // whether a later record did.
    const bool succeeded = owner.succeeded > 0;
    require(succeeded == (state == kSucceeded || state == kSucceededController));
    std::unique_ptr<io::PortDgramSwitch> sw;
    Acceptor acceptor;
    if (succeeded) {
      sw = std::make_unique<io::PortDgramSwitch>(plat::SharedPtr<io::Dgram>(ice), nullptr);
      // The seeds' data packets begin with 26 AB and 13 88, which are 9899 and 5000 in big-endian
      // order.
      sw->registerAcceptor(&acceptor, 9899, 9899, true);
      sw->registerAcceptor(&acceptor, 5000, 0, true);
    }

    size_t at = 1;
    // A record needs its control and length bytes; a single byte left at the end is ignored.
    while (at + 2 <= size) {
      const uint8_t ctl = data[at];
      size_t len = data[at + 1];
      at += 2;
      // A length that runs past the input is cut to what is left: with 3 bytes remaining, a length
      // byte of 9 gives a 3-byte datagram.
      if (len > size - at) len = size - at;
      std::vector<unsigned char> bytes(data + at, data + at + len);
      at += len;
      if (ctl & 0x10) advance(100);
      if (ctl & 0x08) tag(bytes);
      static const char* const sources[] = {"r0", "r1", "x", "y"};
      std::string from = sources[ctl & 3];
      // at grows by at least 2 with each record, so the suffix does not repeat within an input.
      // Control byte 0x2A means tagged, from "x" plus this number, through s0.
      if (ctl & 0x20) from += std::to_string(at);  // a new address each time
      (ctl & 0x04 ? s1 : s0)->deliver(bytes, from);
      require(ice->remoteCount() <= 20);
      if (succeeded) require(ice->isActive());
    }
    // Eight more seconds let pending timers run out before the final checks, which also catch a
    // success reported twice.
    advance(8000);
    require(owner.succeeded <= 1);
    require(ice->remoteCount() <= 20);
    // The switch holds a pointer to acceptor, which is declared after it and would be destroyed
    // first, so the switch is released here.
    sw.reset();
  }
  plat::TimerClock::setMono(nullptr);
  return 0;
}
