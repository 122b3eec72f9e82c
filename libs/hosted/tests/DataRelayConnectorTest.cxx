// The data relay's handshake: against the relay stand-in over loopback,
// directly and through Debian's tinyproxy, and against scripted relay bytes
// over a socket pair, fed whole and at every split point. Timers run on the
// fake clock; only the stand-in's own peer wait is real time.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "../../../kxcore/base/http/tests/ClientTestUtil.h"
#include "DataRelayStandIn.h"
#include "FakeClock.h"
#include "LogCapture.h"
#include "LoopbackPort.h"
#include "ScopedEnv.h"
#include "Skip.h"
#include "TinyproxyServer.h"
#include "hosted/DataRelayConnector.h"
#include "http/ProxyConfig.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/Io.h"
#include "io/IoConnected.h"
#include "io/IoHandler.h"
#include "io/TcpConnector.h"
#include "io/proxy/ProxyFetcherConnector.h"
#include "plat/LogSrc.h"
#include "rdr/InStream.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStream.h"

namespace hosted {
namespace {

using hostedtest::DataRelayStandIn;
using hostedtest::RelayConnection;

// One loop for all tests of the program, so whatever a test leaves pending on it would reach the
// next one.
io::FdSelectManager& loop() {
  return io::FdSelectManager::mainInstance();
}

// The length comes from the string, so zero bytes inside a payload are kept and an empty string
// gives length 0.
plat::MBuf<unsigned char> bytes(const std::string& s) {
  return plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), int(s.size()));
}

// A message is a 3-byte header, which begins with the type, followed by the payload. START_ACK is
// thus 3 bytes long and a challenge response 3 + 20 = 23.
std::string msg(int type, const std::string& payload = "", int version = 0) {
  return DataRelayStandIn::message(type, payload, version);
}

std::string banner() {
  return DataRelayConnector::kBanner;
}

// The one outcome of a connector, and the connection it handed over.
struct Outcome : io::IoConnected {
  void connected(io::IoConnector*, io::IoPtr newIo) override {
    // Counted, not just flagged, so that a second callback after the first outcome shows up as 2.
    results++;
    io = std::move(newIo);
  }
  void connectFailed(io::IoConnector*, const plat::Exception& e) override {
    results++;
    failed = true;
    error = e.message();
    // Tells a refusal by the relay from other failures by the exception's type, independent of the
    // message text.
    relayRefused = dynamic_cast<const DataRelayException*>(&e) != nullptr;
  }
  bool done() const { return results > 0; }
  io::IoPtr io;
  int results = 0;
  bool failed = false;
  bool relayRefused = false;
  std::string error;
};

// Gathers what arrives on a handed-over connection.
struct Reader : io::IoHandler {
  void readable(io::Io* io) override {
    rdr::InStream& is = io->getInStream();
    while (is.check(false, 1)) {
      char buf[4096];
      // Asks for no more than is already buffered or fits into buf, so readBytes() has nothing to
      // wait for. The loop then picks up the rest.
      const int take = std::min(is.nUnread(), int(sizeof buf));
      text.append(static_cast<const char*>(is.readBytes(buf, take)), size_t(take));
      is.setCheckpoint();
    }
  }
  std::string text;
};

// Hands one end of a socket pair over from the loop, as a TCP connector
// would its connection.
class PairConnector : public io::IoConnectorBase {
 public:
  // Owns the descriptor until the connect starts. If it never starts, the destructor closes it.
  explicit PairConnector(int fd) : fd_(fd) {}
  ~PairConnector() override {
    if (fd_ >= 0) close(fd_);
  }
  // Lets a test show that no connection was even attempted.
  bool started = false;

 private:
  void startConnect() override {
    started = true;
    auto* io = new io::FdIo(fd_);
    // Cleared before the hand-over, since the FdIo owns the descriptor from here on and the
    // destructor would otherwise close it a second time.
    fd_ = -1;
    connected(io::IoPtr(io));
  }
  int fd_;
};

// The relay's end of a socket pair.
class RelayEnd {
 public:
  RelayEnd() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    fd_ = fds[0];
    clientFd = fds[1];
    // Makes take() return an empty string when nothing has arrived, where a blocking socket would
    // hang the test.
    io_test::setNonBlocking(fd_);
  }
  ~RelayEnd() { closeIt(); }
  // Into the void once the client has gone.
  void send(const std::string& b) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test program. The result is dropped on purpose.
    if (!b.empty()) (void)!::send(fd_, b.data(), b.size(), MSG_NOSIGNAL);
  }
  // The client closed its end (what it sent before is dropped).
  bool clientClosed() {
    char buf[4096];
    ssize_t n;
    // Pending bytes have to be drained before the end of the stream can be seen. After them, 0
    // means that the peer has closed, and -1 that it is still open with nothing to read.
    while ((n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
    }
    return n == 0;
  }
  // What the client wrote since the last call, in one read.
  std::string take() {
    char buf[4096];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, size_t(n)) : "";
  }
  void closeIt() {
    if (fd_ >= 0) close(fd_);
    // Makes a second call harmless, as when a test closes the relay's end and the destructor
    // follows.
    fd_ = -1;
  }
  // RelayEnd does not close this one. Whoever passes it to a PairConnector sets it to -1, as the
  // connector then owns it.
  int clientFd = -1;  // handed to the connector

 private:
  int fd_ = -1;
};

class DataRelayConnectorTest : public zeltest::FakeClock {
 protected:
  void SetUp() override {
    zeltest::FakeClock::SetUp();
    // The loop is fetched after the fake clock has been set up.
    loop();
  }
  void TearDown() override {
    // Lets the loop finish what the test left pending while the fake clock is still in place.
    io_test::runPasses(loop(), 5);
    zeltest::FakeClock::TearDown();
  }
  // Passes of the loop with the fake clock moved by ms in between.
  void advance(int ms) {
    // The clock moves first, so timers that became due are run by the passes that follow.
    advanceMs(ms);
    io_test::runPasses(loop(), 5);
  }

  // Uses up the relay's client descriptor, so one RelayEnd serves one connector. The connector is
  // returned unstarted, which lets the test choose the moment and the callback.
  std::unique_ptr<DataRelayConnector> overPair(RelayEnd& relay, const std::string& id,
                                               const std::string& secret, int joinTimeout = -1) {
    auto c = std::make_unique<DataRelayConnector>(std::make_unique<PairConnector>(relay.clientFd),
                                                  bytes(id), bytes(secret));
    relay.clientFd = -1;
    c->setJoinTimeout(joinTimeout);
    return c;
  }

  std::unique_ptr<DataRelayConnector> overTcp(int port, const std::string& id,
                                              const std::string& secret, int joinTimeout = -1) {
    auto c = std::make_unique<DataRelayConnector>(
        std::make_unique<io::TcpConnector>("127.0.0.1", port), bytes(id), bytes(secret));
    c->setJoinTimeout(joinTimeout);
    return c;
  }
};

// What the client sends first: the banner with no terminator, then JOIN.
std::string opening(const std::string& id) {
  // For the id "s1" this is 15 + 3 + 2 = 20 bytes.
  return banner() + msg(DataRelayConnector::kJoin, id);
}

TEST_F(DataRelayConnectorTest, BannerAndJoinGoOutInOneFlushWithoutTerminator) {
  struct Case {
    const char* name;
    std::string id;
  };
  // The lengths 0 and 255 are the two ends of what the connector accepts as a session id.
  const Case cases[] = {
      {"short id", "s1"},
      {"empty id", ""},
      {"255-byte id", std::string(255, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RelayEnd relay;
    Outcome o;
    auto connector = overPair(relay, c.id, "secret");
    connector->start(&o);
    io_test::runPasses(loop(), 5);
    // One read takes both: they left in one write.
    const std::string sent = relay.take();
    EXPECT_EQ(sent, opening(c.id));
    // No terminator: JOIN's type byte follows the banner's last letter.
    EXPECT_EQ(sent.size(), 15 + 3 + c.id.size());
    // The relay has not answered yet, so neither success nor failure may have been reported.
    EXPECT_FALSE(o.done());
  }
}

TEST_F(DataRelayConnectorTest, ChallengeResponseIsSha1OfSecretSessionAndChallenge) {
  RelayEnd relay;
  Outcome o;
  // The connector keeps copies: the relay action's buffers may go first.
  auto secret = std::make_unique<plat::MBuf<unsigned char>>(bytes("secret"));
  auto id = std::make_unique<plat::MBuf<unsigned char>>(bytes("session-1"));
  auto connector = std::make_unique<DataRelayConnector>(
      std::make_unique<PairConnector>(relay.clientFd), *id, *secret);
  relay.clientFd = -1;
  // The secret is wiped and both buffers are freed before the start. A connector that had kept
  // pointers to them would hash other bytes and miss the expected digest.
  plat::secureZero(secret->data(), size_t(secret->length()));
  secret.reset();
  id.reset();
  connector->start(&o);
  io_test::runPasses(loop(), 5);
  relay.take();
  relay.send(msg(DataRelayConnector::kChallenge, "0123456789"));
  io_test::runPasses(loop(), 5);
  // hashlib.sha1(b"secret" + b"session-1" + b"0123456789")
  const unsigned char expected[] = {0xad, 0x71, 0x17, 0x20, 0x6c, 0xce, 0x7a, 0xdf, 0x84, 0xed,
                                    0xa7, 0x8a, 0x82, 0xfd, 0xb0, 0xcf, 0x8a, 0x4b, 0x90, 0xc4};
  const std::string digest(reinterpret_cast<const char*>(expected), sizeof expected);
  EXPECT_EQ(relay.take(), msg(DataRelayConnector::kChallengeResponse, digest));
  EXPECT_EQ(DataRelayStandIn::response("secret", "session-1", "0123456789"), digest);
  EXPECT_FALSE(o.done());
}

// Relay bytes after the client's opening, and what comes of them.
struct ScriptCase {
  // Appears in the trace of each failed check together with the split position.
  const char* name;
  std::string relayBytes;
  const char* error;             // null: connected
  bool refused;                  // a DataRelayException
  std::string viewerBytes = "";  // left for the new holder
  bool closeAtEnd = false;
  // When all bytes came before the close: the client answered into a
  // connection the relay then closed unread.
  const char* errorWhenWholeFirst = nullptr;
};

std::vector<ScriptCase> scriptCases() {
  using C = DataRelayConnector;
  // Ten bytes is the shortest challenge accepted here, as the 9-byte case below is a protocol
  // error.
  const std::string challenge10(10, 'c');
  const std::string start = msg(C::kStartTransfer);
  // The accepted scripts each hold exactly one challenge followed by an empty START_TRANSFER, and
  // the test counts on that when it measures the client's reply. The payload of "failed 0" is
  // built with a length because a plain "\0" literal would become an empty string and turn it into
  // the "failed with none" case. The message cut off at 5 bytes has its whole header but 2 of its
  // 10 payload bytes.
  return {
      {"challenge of 10 bytes, then start", msg(C::kChallenge, challenge10) + start, nullptr,
       false},
      {"challenge of 255 bytes", msg(C::kChallenge, std::string(255, 'z')) + start, nullptr, false},
      {"acks around the challenge, all in one",
       msg(C::kKeepAliveAck) + msg(C::kChallenge, challenge10) + msg(C::kKeepAliveAck) + start,
       nullptr, false},
      {"viewer bytes behind start", msg(C::kChallenge, challenge10) + start + "viewer says hi",
       nullptr, false, "viewer says hi"},
      {"challenge of 9 bytes", msg(C::kChallenge, std::string(9, 'c')), "Server protocol error",
       false},
      {"second challenge", msg(C::kChallenge, challenge10) + msg(C::kChallenge, challenge10),
       "Server protocol error", false},
      {"start before any challenge", start, "Server protocol error", false},
      {"failed 0", msg(C::kFailed, std::string(1, '\0')), "Session rejected: Invalid message",
       true},
      {"failed 1", msg(C::kFailed, "\x01"), "Session rejected: Unknown session Id", true},
      {"failed 2", msg(C::kFailed, "\x02"), "Session rejected: Invalid response to challenge",
       true},
      {"failed 3", msg(C::kFailed, "\x03"), "Session rejected: Timeout waiting for peer", true},
      {"failed 4", msg(C::kFailed, "\x04"), "Session rejected: unknown reason 4", true},
      {"failed 200", msg(C::kFailed, "\xc8"), "Session rejected: unknown reason 200", true},
      {"failed 255 after the challenge", msg(C::kChallenge, challenge10) + msg(C::kFailed, "\xff"),
       "Session rejected: unknown reason 255", true},
      {"failed with 2 bytes", msg(C::kFailed, "\x03\x03"), "Server protocol error", false},
      {"failed with none", msg(C::kFailed), "Server protocol error", false},
      {"keep-alive ack with a payload", msg(C::kKeepAliveAck, "x"), "Server protocol error", false},
      {"start with a payload", msg(C::kChallenge, challenge10) + msg(C::kStartTransfer, "x"),
       "Server protocol error", false},
      {"version 1", msg(C::kKeepAliveAck, "", 1), "Unsupported protocol version", false},
      {"version 1 on a challenge", msg(C::kChallenge, challenge10, 1),
       "Unsupported protocol version", false},
      {"a client's message type", msg(C::kJoin, "s1"), "Server protocol error", false},
      {"unknown type", msg(0x84), "Server protocol error", false},
      {"relay closes after an ack", msg(C::kKeepAliveAck), "Data-Relay ioShutdown", false, "",
       true},
      {"relay closes in a message", msg(C::kChallenge, challenge10).substr(0, 5),
       "Data-Relay ioShutdown", false, "", true},
      // The response meets a closed connection.
      {"relay closes behind the challenge", msg(C::kChallenge, challenge10),
       "write: Broken pipe (32)", false, "", true, "read: Connection reset by peer (104)"},
  };
}

// Every case whole and at every split point into two writes: the outcome
// is the same, reached as soon as the bytes for it are there.
TEST_F(DataRelayConnectorTest, RelayMessagesAtEverySplit) {
  for (const auto& c : scriptCases()) {
    // Both ends are included: at 0 and at the full size one of the two writes is empty and
    // skipped, so the script arrives in one piece. A 3-byte message gives four runs, with splits 0
    // to 3.
    for (size_t split = 0; split <= c.relayBytes.size(); split++) {
      SCOPED_TRACE(std::string(c.name) + ", split at " + std::to_string(split));
      RelayEnd relay;
      Outcome o;
      auto connector = overPair(relay, "s1", "secret", 10000);
      connector->start(&o);
      io_test::runPasses(loop(), 5);
      EXPECT_EQ(relay.take(), opening("s1"));
      relay.send(c.relayBytes.substr(0, split));
      // Lets the client read the first part on its own. Without these passes both parts could sit
      // in the socket together and the split would test nothing.
      io_test::runPasses(loop(), 5);
      relay.send(c.relayBytes.substr(split));
      // Closed after the last bytes, so the client still finds them ahead of the end of the
      // stream.
      if (c.closeAtEnd) relay.closeIt();
      ASSERT_TRUE(io_test::runUntil(
          loop(), [&] { return o.done(); }, 5000));
      EXPECT_EQ(o.results, 1);
      if (!c.error) {
        ASSERT_TRUE(o.io) << o.error;
        std::string sent = relay.take();
        // The response, then START_ACK.
        ASSERT_EQ(sent.size(), 23u + 3u);
        EXPECT_EQ(sent.substr(23), msg(DataRelayConnector::kStartAck));
        Reader r;
        // Bytes that came behind START_TRANSFER may already have been read by the connector. The
        // new holder must receive them without the relay sending anything further.
        o.io->setHandler(&r);
        if (!c.viewerBytes.empty()) {
          EXPECT_TRUE(io_test::runUntil(
              loop(), [&] { return r.text == c.viewerBytes; }, 5000));
        }
        // Shows that the connection still carries new data, in order, after the leftover bytes.
        relay.send("and more");
        EXPECT_TRUE(io_test::runUntil(
            loop(), [&] { return r.text == c.viewerBytes + "and more"; }, 5000));
        // The reader goes out of scope before the connection does, so it must be detached first.
        o.io->setHandler(nullptr);
      } else {
        EXPECT_TRUE(o.failed);
        // At this split the second write is empty, so the client has read the whole challenge and
        // answered it before the close. At smaller splits the close follows the last bytes
        // directly, and the answer is written to a connection already closed, which gives the
        // other message.
        const bool wholeFirst = split == c.relayBytes.size();
        EXPECT_EQ(o.error, wholeFirst && c.errorWhenWholeFirst ? c.errorWhenWholeFirst : c.error);
        EXPECT_EQ(o.relayRefused, c.refused);
      }
      // Nothing after the outcome, whatever the clock does.
      advance(60000);
      EXPECT_EQ(o.results, 1);
      o.io.reset();
    }
  }
}

TEST_F(DataRelayConnectorTest, KeepAliveEvery5000MsUntilStartTransfer) {
  RelayEnd relay;
  Outcome o;
  auto connector = overPair(relay, "s1", "secret");
  connector->start(&o);
  io_test::runPasses(loop(), 5);
  relay.take();
  const std::string keepAlive = msg(DataRelayConnector::kKeepAlive);
  struct Step {
    int advanceMs;
    std::string relaySends;
    std::string clientSent;  // after the response to a challenge sent
  };
  // The steps add up to 4999, 5000, 9999, 10000, 15000, 17500 and 20000 ms. Keep-alives are due at
  // each multiple of 5000, and the challenge handled at 15000 must not shift the one at 20000.
  const Step steps[] = {
      {4999, "", ""},
      {1, "", keepAlive},
      {4999, "", ""},
      {1, msg(DataRelayConnector::kKeepAliveAck), keepAlive},
      {5000, "", keepAlive},  // with no ack for the last one
      {2500, msg(DataRelayConnector::kChallenge, std::string(10, 'c')), ""},
      {2500, "", keepAlive},
  };
  int i = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE("step " + std::to_string(i++));
    relay.send(s.relaySends);
    // The relay's bytes are handled before the clock moves, so each step has a fixed order of
    // message first and timer second.
    io_test::runPasses(loop(), 5);
    std::string got = relay.take();
    // Cuts off the 23-byte challenge response, leaving just the keep-alives to compare. The cast
    // is needed because the string holds plain char, which may be signed, while the type is a
    // number.
    if (!got.empty() && got[0] == char(DataRelayConnector::kChallengeResponse)) got.erase(0, 23);
    advance(s.advanceMs);
    got += relay.take();
    EXPECT_EQ(got, s.clientSent);
  }
  relay.send(msg(DataRelayConnector::kStartTransfer));
  ASSERT_TRUE(io_test::runUntil(loop(), [&] { return o.done(); }));
  ASSERT_TRUE(o.io);
  EXPECT_EQ(relay.take(), msg(DataRelayConnector::kStartAck));
  // Two whole intervals, so that a timer left running or armed again at the hand-over would show.
  advance(5000);
  advance(5000);
  EXPECT_EQ(relay.take(), "") << "no keep-alive after the hand-over";
  EXPECT_EQ(o.results, 1);
}

TEST_F(DataRelayConnectorTest, JoinTimeOut) {
  struct Case {
    const char* name;
    int joinTimeout;
    int waitMs;
    bool fails;
  };
  // The pair 9999 and 10000 pins the limit to the millisecond, and 0 checks that a zero time-out
  // fires at once and is not taken to mean no time-out.
  const Case cases[] = {
      {"none waits an hour", DataRelayConnector::kNoJoinTimeout, 3600 * 1000, false},
      {"10000 not yet at 9999", 10000, 9999, false},
      {"10000 at 10000", 10000, 10000, true},
      {"0 at once", 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RelayEnd relay;
    Outcome o;
    auto connector = overPair(relay, "s1", "secret", c.joinTimeout);
    connector->start(&o);
    io_test::runPasses(loop(), 5);
    relay.take();
    // Answering a challenge does not stop the join timer: what the connector then waits for is the
    // peer. With a time-out of 0 the failure has come before this, and the bytes go nowhere.
    relay.send(msg(DataRelayConnector::kChallenge, std::string(10, 'c')));
    io_test::runPasses(loop(), 5);
    relay.take();
    // In keep-alive steps, as the timers fall due.
    for (int left = c.waitMs; left > 0; left -= std::min(left, 5000)) {
      advance(std::min(left, 5000));
      // An hour brings 3600000 / 5000 = 720 keep-alives, so they are read away as they come
      // instead of piling up in the socket.
      relay.take();
    }
    io_test::runPasses(loop(), 5);
    EXPECT_EQ(o.failed, c.fails);
    if (c.fails) {
      EXPECT_EQ(o.error, "Peer did not join Data-Relay session");
    }
    EXPECT_EQ(o.results, c.fails ? 1 : 0);
  }
}

TEST_F(DataRelayConnectorTest, SessionIdLongerThan255FailsWithoutConnecting) {
  struct Case {
    size_t length;
    bool fails;
  };
  const Case cases[] = {{255, false}, {256, true}, {1000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    RelayEnd relay;
    Outcome o;
    auto pair = std::make_unique<PairConnector>(relay.clientFd);
    relay.clientFd = -1;
    // The connector takes over the object, but this pointer stays good while the connector lives,
    // so the started flag can still be read.
    PairConnector* underlying = pair.get();
    DataRelayConnector connector(std::move(pair), bytes(std::string(c.length, 'i')),
                                 bytes("secret"));
    connector.start(&o);
    io_test::runPasses(loop(), 5);
    EXPECT_EQ(o.failed, c.fails);
    if (c.fails) {
      EXPECT_EQ(o.error, "Data-Relay session id of " + std::to_string(c.length) +
                             " bytes is longer than 255");
      // The length is checked before the underlying connector is started, so the relay sees
      // neither a connection attempt nor a byte.
      EXPECT_FALSE(underlying->started);
      EXPECT_EQ(relay.take(), "");
    } else {
      EXPECT_EQ(relay.take(), opening(std::string(c.length, 'i')));
    }
  }
}

TEST_F(DataRelayConnectorTest, UnderlyingFailurePassesUnchanged) {
  // Nothing listens on this port. A bare TCP connector tries it first, and its error text serves
  // as the expected value, which avoids writing the system's wording into the test.
  const int port = zeltest::freeLoopbackPort();
  Outcome bare;
  io::TcpConnector tcp("127.0.0.1", port);
  tcp.start(&bare);
  ASSERT_TRUE(io_test::runUntil(loop(), [&] { return bare.done(); }));
  Outcome o;
  auto connector = overTcp(port, "s1", "secret", 10000);
  connector->start(&o);
  ASSERT_TRUE(io_test::runUntil(loop(), [&] { return o.done(); }));
  EXPECT_TRUE(o.failed);
  EXPECT_EQ(o.error, bare.error);
  EXPECT_EQ(o.results, 1);
}

// Two connectors of one session meet at the stand-in and talk.
void expectPairTalks(Outcome& a, Outcome& b) {
  // Both outcomes must already hold a connection, so callers assert that first.
  Reader ra, rb;
  a.io->setHandler(&ra);
  b.io->setHandler(&rb);
  a.io->getOutStream().writeBytes("from server", 11);
  // writeBytes() may only fill the stream's buffer, and the flush is what sends it. Both texts are
  // 11 bytes long.
  a.io->getOutStream().flush();
  b.io->getOutStream().writeBytes("from viewer", 11);
  b.io->getOutStream().flush();
  EXPECT_TRUE(io_test::runUntil(
      loop(), [&] { return ra.text == "from viewer" && rb.text == "from server"; }))
      << "server got '" << ra.text << "', viewer got '" << rb.text << "'";
  // The readers are locals of this function, so they are detached before it returns and the
  // connections outlive them.
  a.io->setHandler(nullptr);
  b.io->setHandler(nullptr);
}

// Every log source's name, so that a test sees what any of them writes.
std::vector<std::string> allLogSources() {
  std::vector<std::string> names;
  // Walks the linked list of registered sources, so a source added later is covered without a
  // change here.
  for (plat::LogSrc* s = plat::LogSrc::first(); s; s = s->nextSrc())
    names.push_back(s->getName());
  return names;
}

std::string hexOf(const std::string& b) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, so that the shift yields 0 to 15. The byte 0xad, for example, gives the digits at 10
  // and 13, "ad".
  for (unsigned char ch : b) {
    out += digits[ch >> 4];
    out += digits[ch & 15];
  }
  return out;
}

TEST_F(DataRelayConnectorTest, StandInPairsTwoSessionsDirectly) {
  const std::string secret = "Relay-Shared-Secret";
  DataRelayStandIn relay;
  ASSERT_TRUE(relay.start()) << relay.why();
  relay.addSession("s1", secret);
  // Starts capturing before the connectors are made, so their earliest lines are searched too.
  plattest::LogCapture log(allLogSources(), 110);
  Outcome a, b;
  auto server = overTcp(relay.port(), "s1", secret, 10000);
  auto viewer = overTcp(relay.port(), "s1", secret, 10000);
  server->start(&a);
  viewer->start(&b);
  ASSERT_TRUE(io_test::runUntil(loop(), [&] { return a.done() && b.done(); }));
  ASSERT_TRUE(a.io) << a.error;
  ASSERT_TRUE(b.io) << b.error;
  expectPairTalks(a, b);
  const auto conns = relay.connections();
  ASSERT_EQ(conns.size(), 2u);
  std::vector<std::string> responses;
  for (const auto& c : conns) {
    EXPECT_TRUE(c.answered);
    EXPECT_TRUE(c.acked);
    // The first 20 bytes are the banner (15), the JOIN header (3) and the id "s1" (2).
    EXPECT_EQ(c.received.substr(0, 20), opening("s1"));
    // Computed from the challenge that this connection was sent, so it is the very response the
    // client must have produced.
    responses.push_back(DataRelayStandIn::response(secret, "s1", c.challenge));
  }
  // No source, at any level, writes the secret or a response made from it.
  int established = 0;
  // The secret is looked for both as text and as hex. The responses are binary, so their hex form
  // is what a log line would show.
  for (const auto& line : log.lines) {
    for (const std::string& hidden :
         {secret, hexOf(secret), hexOf(responses[0]), hexOf(responses[1])})
      EXPECT_EQ(line.find(hidden), std::string::npos) << line;
    // Adds 1 for each matching line, so the total must be 2, one for each connector.
    established += line == "DataRelay: Underlying Direct TCP connection established";
  }
  EXPECT_EQ(established, 2);
  EXPECT_TRUE(log.has("DataRelay: received CHALLENGE"));
  EXPECT_TRUE(log.has("DataRelay: received START_TRANSFER"));
}

TEST_F(DataRelayConnectorTest, StandInRefusals) {
  struct Case {
    const char* name;
    std::string id;
    std::string secret;
    int peerWaitMs;
    int code;
    const char* error;
  };
  // The peer wait runs in real time. It is 50 ms where running out of it is the point, and 30
  // seconds elsewhere so that it cannot interfere.
  const Case cases[] = {
      {"unknown session", "nobody", "secret", 30000, 1, "Session rejected: Unknown session Id"},
      {"wrong secret", "s1", "guess", 30000, 2, "Session rejected: Invalid response to challenge"},
      {"no peer comes", "s1", "secret", 50, 3, "Session rejected: Timeout waiting for peer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hostedtest::DataRelayOptions options;
    options.peerWaitMs = c.peerWaitMs;
    DataRelayStandIn relay(options);
    ASSERT_TRUE(relay.start()) << relay.why();
    relay.addSession("s1", "secret");
    Outcome o;
    auto connector = overTcp(relay.port(), c.id, c.secret, 10000);
    connector->start(&o);
    ASSERT_TRUE(io_test::runUntil(loop(), [&] { return o.done(); }));
    EXPECT_EQ(o.error, c.error);
    EXPECT_TRUE(o.relayRefused);
    const auto conns = relay.connections();
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_EQ(conns[0].failedCode, c.code);
  }
}

// The relay may answer the keep-alive and start the transfer in one
// segment, and send nothing more: the second message is handled at once,
// and the join timer of the good session never fires.
TEST_F(DataRelayConnectorTest, StartTransferBehindKeepAliveAckInOneSegment) {
  hostedtest::DataRelayOptions options;
  options.startBehindKeepAliveAck = true;
  DataRelayStandIn relay(options);
  ASSERT_TRUE(relay.start()) << relay.why();
  relay.addSession("s1", "secret");
  Outcome a, b;
  auto server = overTcp(relay.port(), "s1", "secret", 10000);
  auto viewer = overTcp(relay.port(), "s1", "secret", 10000);
  server->start(&a);
  viewer->start(&b);
  ASSERT_TRUE(io_test::runUntil(loop(), [&] {
    const auto cs = relay.connections();
    return cs.size() == 2 && cs[0].answered && cs[1].answered;
  }));
  io_test::runPasses(loop(), 5);
  EXPECT_FALSE(a.done());
  // One interval makes the connectors send their keep-alives, and the ack comes back with
  // START_TRANSFER right behind it.
  advance(DataRelayConnector::kKeepAliveMs);
  ASSERT_TRUE(io_test::runUntil(loop(), [&] { return a.done() && b.done(); }));
  ASSERT_TRUE(a.io) << a.error;
  ASSERT_TRUE(b.io) << b.error;
  // Together with the step above this makes 15000 ms since the start, well past the join time-out
  // of 10000, so a timer left running would have added a second result.
  advance(10000);
  EXPECT_EQ(a.results, 1);
  EXPECT_EQ(b.results, 1);
  expectPairTalks(a, b);
}

TEST_F(DataRelayConnectorTest, ThroughTinyproxy) {
  http_test::CleanProxyEnv env;
  http_test::TinyproxyServer proxy;
  // A machine without a usable tinyproxy skips the test instead of failing it.
  if (!proxy.start()) ZEL_SKIP_MISSING() << proxy.why();
  DataRelayStandIn relay;
  ASSERT_TRUE(relay.start()) << relay.why();
  relay.addSession("s1", "secret");
  zeltest::ScopedEnv proxyEnv("http_proxy", ("http://" + proxy.endpoint()).c_str());
  plattest::LogCapture log({"DataRelay"}, 100);
  Outcome a, b;
  // Only this side goes through the proxy, which its connector finds through http_proxy. The
  // viewer connects directly, so the relay pairs two different routes.
  DataRelayConnector server(http::makeProxyConnector(nullptr, "127.0.0.1", relay.port()),
                            bytes("s1"), bytes("secret"));
  server.setJoinTimeout(10000);
  auto viewer = overTcp(relay.port(), "s1", "secret", 10000);
  server.start(&a);
  viewer->start(&b);
  ASSERT_TRUE(io_test::runUntil(
      loop(), [&] { return a.done() && b.done(); }, 20000));
  ASSERT_TRUE(a.io) << a.error << "\n" << proxy.log();
  ASSERT_TRUE(b.io) << b.error;
  expectPairTalks(a, b);
  EXPECT_TRUE(log.has("DataRelay: Underlying Direct TCP via HTTP CONNECT proxy " +
                      proxy.endpoint() + " connection established"))
      << ::testing::PrintToString(log.lines);
  // The proxy's own log confirms that the connection really went through it and did not fall back
  // to a direct one.
  EXPECT_NE(proxy.log().find("CONNECT"), std::string::npos) << proxy.log();
}

TEST_F(DataRelayConnectorTest, DestroyedDuringTheHandshakeTellsNobody) {
  RelayEnd relay;
  Outcome o;
  {
    // Lives to the end of this block, so it is destroyed after answering the challenge, with its
    // keep-alive and join timers still pending.
    auto connector = overPair(relay, "s1", "secret", 10000);
    connector->start(&o);
    io_test::runPasses(loop(), 5);
    relay.send(msg(DataRelayConnector::kChallenge, std::string(10, 'c')));
    io_test::runPasses(loop(), 5);
  }
  relay.send(msg(DataRelayConnector::kStartTransfer));
  // Passes the join time-out of 10000 and several keep-alive intervals, so a timer that outlived
  // the connector would fire here.
  advance(20000);
  EXPECT_EQ(o.results, 0);
  // The connection went with it.
  EXPECT_TRUE(io_test::runUntil(loop(), [&] { return relay.clientClosed(); }));
}

// The owner may end the connector inside its callback, as the hosted
// connection does; nothing of it is touched afterwards.
TEST_F(DataRelayConnectorTest, CallbackMayDestroyTheConnector) {
  // Records the outcome first and then deletes the connector that is in the middle of making this
  // very call. The connector must therefore not use its own members once the callback returns.
  struct Ender : Outcome {
    std::unique_ptr<DataRelayConnector> connector;
    void connected(io::IoConnector* c, io::IoPtr newIo) override {
      Outcome::connected(c, std::move(newIo));
      connector.reset();
    }
    void connectFailed(io::IoConnector* c, const plat::Exception& e) override {
      Outcome::connectFailed(c, e);
      connector.reset();
    }
  };
  using C = DataRelayConnector;
  const std::string challenge = msg(C::kChallenge, std::string(10, 'c'));
  struct Case {
    const char* name;
    std::string relayBytes;
    int advanceMs;
    bool connects;
  };
  // The extra message in the first two cases tempts the connector to go on parsing after it has
  // reported. The last case reaches the callback from a timer instead of from input.
  const Case cases[] = {
      {"start with bytes behind", challenge + msg(C::kStartTransfer) + msg(C::kKeepAliveAck), 0,
       true},
      {"refused with bytes behind", msg(C::kFailed, "\x01") + msg(C::kKeepAliveAck), 0, false},
      {"protocol error", msg(0x99), 0, false},
      {"join time-out", "", 10000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RelayEnd relay;
    Ender o;
    o.connector = overPair(relay, "s1", "secret", 10000);
    o.connector->start(&o);
    io_test::runPasses(loop(), 5);
    relay.send(c.relayBytes);
    io_test::runPasses(loop(), 5);
    // Moves the clock just for the time-out case. For the others it is 0 and this merely runs a
    // few more passes.
    advance(c.advanceMs);
    ASSERT_TRUE(io_test::runUntil(loop(), [&] { return o.done(); }));
    EXPECT_FALSE(o.connector);
    EXPECT_EQ(bool(o.io), c.connects) << o.error;
    // Goes well past both timers, which must have gone with the connector.
    advance(20000);
    EXPECT_EQ(o.results, 1);
  }
}

// A relay that never stops sending KEEP_ALIVE_ACK: the input refills
// whenever it runs out, and counts how often.
class EndlessAcks : public rdr::InStream {
 public:
  EndlessAcks() {
    for (int i = 0; i < kAcks; i++)
      buffer_ += msg(DataRelayConnector::kKeepAliveAck);
    // The stream reads straight from buffer_, so the string must not change after this. It holds
    // 1000 acks of 3 bytes each, 3000 bytes in all.
    ptr = checkpointPtr = buffer_.data();
    end = buffer_.data() + buffer_.size();
  }
  uint64_t pos() override { return 0; }
  int refills = 0;

 private:
  static constexpr int kAcks = 1000;
  // Called when the reader wants more than is buffered. It rewinds to the start of the same acks,
  // so the input looks endless, and counts each time it is asked.
  bool overrun(int) override {
    // Bounded, so that a connector that reads on is reported, not hung.
    if (++refills > 100) return false;
    ptr = checkpointPtr = buffer_.data();
    end = buffer_.data() + buffer_.size();
    return true;
  }
  std::string buffer_;
};

class EndlessIo : public io::Io {
 public:
  EndlessIo() {
    in = &acks;
    // Both streams are members, so the pointers stay valid as long as the object does.
    out = &sent;
  }
  // Just remembers the handler. No event arises on its own, so the test decides when the connector
  // reads.
  void setHandler(io::IoHandler* h, bool) override { handler = h; }
  // The object deletes itself here, so it has to be made with new and must not be used after a
  // shutdown.
  void shutdown(bool, bool) override { delete this; }
  const char* displayName() override { return "endless"; }
  plat::String peerEndpoint() override { return plat::String(""); }
  plat::String peerAddress() override { return plat::String(""); }
  plat::String myEndpoint() override { return plat::String(""); }
  void setTimeout(int) override {}
  EndlessAcks acks;
  rdr::MemOutStream sent;
  io::IoHandler* handler = nullptr;
};

class EndlessConnector : public io::IoConnectorBase {
 public:
  explicit EndlessConnector(EndlessIo* io) : io_(io) {}

 private:
  // Ownership passes at this point, so a connector like this can be started once.
  void startConnect() override { connected(io::IoPtr(io_)); }
  EndlessIo* io_;  // handed over
};

TEST_F(DataRelayConnectorTest, ReadableEventEndsWithTheBufferedMessages) {
  // The raw pointer is kept to reach the handler and the counters, although the connector holds
  // the object after the hand-over.
  auto* io = new EndlessIo;
  Outcome o;
  DataRelayConnector connector(std::make_unique<EndlessConnector>(io), bytes("s1"),
                               bytes("secret"));
  connector.start(&o);
  io_test::runPasses(loop(), 5);
  ASSERT_TRUE(io->handler);
  // A single event by hand. The connector should work through the 3000 buffered bytes and return,
  // leaving further input to the next event so that a busy relay cannot hold up the loop.
  io->handler->readable(io);
  EXPECT_EQ(io->acks.refills, 0) << "the connector read past what was buffered";
  EXPECT_EQ(io->acks.nUnread(), 0);
  // Acks alone neither complete nor fail the handshake, so there is no outcome yet.
  EXPECT_FALSE(o.done()) << o.error;
}

}  // namespace
}  // namespace hosted
