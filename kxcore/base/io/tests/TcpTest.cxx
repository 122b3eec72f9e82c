// TCP connections, connectors and listeners over real sockets on the
// loopback addresses.

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeClock.h"
#include "IoTestUtil.h"
#include "io/Blacklist.h"
#include "io/IoAcceptor.h"
#include "io/IoConnected.h"
#include "io/IpResolver.h"
#include "io/TcpAddrConnector.h"
#include "io/TcpConnector.h"
#include "io/TcpIo.h"
#include "io/TcpListener.h"
#include "io/TcpListenerManager.h"
#include "plat/LogSrc.h"
#include "plat/TimerClock.h"
#include "rdr/OutStream.h"

namespace {

using io_test::LogCapture;
using io_test::runUntil;

// Runs the TCP listeners, connectors and their managers against real sockets, with plain client
// sockets at the far end where a test needs them. In the event-driven tests an acceptor or connect
// callback is set first, then runUntil() turns the FdSelectManager's loop on the test's own thread
// until that object has recorded a result, which the test checks. Blocking connects need no loop,
// because the kernel completes a handshake into the listen queue by itself. Tests built on
// FakeClock move the timers with advanceMs(), so staggers, blocks and pauses are checked to the
// millisecond without waiting for them.
bool haveIpv6Loopback() {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 a = {};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  close(fd);
  return ok;
}

// A port nobody listens on right now.
int freePort(const char* host) {
  io::IpInfo address(host, 0);
  // Port 0 lets the kernel choose. The socket never listens or connects, so the port can be bound
  // again as soon as it is closed.
  int fd = os::bindSocket(address, SOCK_STREAM, false);
  int port = io::IpInfo(fd, true).getPort();
  close(fd);
  return port;
}

// A blocking client socket, bound to a source address when given.
int connectTo(const char* host, int port, const char* from = nullptr) {
  io::IpInfo to(host, port);
  int fd = socket(to.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (from) {
    io::IpInfo source(from, 0);
    EXPECT_EQ(bind(fd, source.sockAddr(), source.length()), 0) << from;
  }
  // Returns once the handshake is done, before the loop has accepted anything, so one thread can
  // play both client and server.
  EXPECT_EQ(connect(fd, to.sockAddr(), to.length()), 0) << host << " " << port;
  return fd;
}

// What arrives until the peer closes (at most 2 s).
std::string readToEnd(int fd) {
  std::string out;
  char buf[256];
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    // The 2 s limit applies to each wait and starts again after every read. A timeout, an error
    // and an orderly close all end the loop with what was read so far.
    if (poll(&p, 1, 2000) <= 0) break;
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    out.append(buf, n);
  }
  return out;
}

// Keeps what it is given until the test ends.
class Collector : public io::IoAcceptor {
 public:
  // Tests declare the collector after the FdSelectManager, so it is destroyed first and the
  // connections are shut down while the manager still exists.
  ~Collector() override {
    for (io::Io* io : ios)
      io->shutdown(false, false);
  }
  // release() takes the connection out of the IoPtr, which would otherwise end it on return; from
  // here on the vector holds it until the destructor.
  void ioAccept(io::IoPtr io) override { ios.push_back(io.release()); }
  std::vector<io::Io*> ios;
};

// Records the outcome of one connect: either io or failed is set, never both for a single result.
// doneAt is read from plat::TimerClock, the clock a test uses for its start time, so the two can
// be subtracted.
class Connected : public io::IoConnected {
 public:
  ~Connected() override {
    if (io) io->shutdown(false, false);
  }
  void connected(io::IoConnector* c, io::IoPtr newIo) override {
    from = c;
    io = newIo.release();
    doneAt = plat::TimerClock::mono();
  }
  void connectFailed(io::IoConnector* c, const plat::Exception& e) override {
    from = c;
    failed = true;
    error = e.message();
    // err stays 0 when the exception is not a SystemException, so a nonzero value is a real errno.
    if (auto* s = dynamic_cast<const plat::SystemException*>(&e)) err = s->errorNumber();
    doneAt = plat::TimerClock::mono();
  }
  bool done() const { return io || failed; }

  io::IoConnector* from = nullptr;
  io::Io* io = nullptr;
  bool failed = false;
  std::string error;
  int err = 0;
  int64_t doneAt = 0;
};

struct AcceptCase {
  const char* host;
  bool ipv6;
};

const AcceptCase kAcceptCases[] = {{"127.0.0.1", false}, {"::1", true}};

TEST(TcpListener, AcceptedConnectionIsATcpIoFlaggedIncomingAndLoopback) {
  for (const AcceptCase& c : kAcceptCases) {
    SCOPED_TRACE(c.host);
    // Moves on instead of skipping, so the IPv4 result still counts on a machine without IPv6.
    if (c.ipv6 && !haveIpv6Loopback()) continue;
    io::FdSelectManager mgr(true);
    // Port 0 again: the real port is known only from localAddress() after construction.
    io::TcpListener listener(io::IpInfo(c.host, 0));
    Collector collector;
    listener.setAcceptor(&collector);
    int port = listener.localAddress().getPort();
    int client = connectTo(c.host, port);
    ASSERT_TRUE(runUntil(mgr, [&] { return !collector.ios.empty(); }));
    io::Io* io = collector.ios[0];
    ASSERT_TRUE(dynamic_cast<io::TcpIo*>(io));
    EXPECT_TRUE(io->hasFlag("incoming"));
    EXPECT_TRUE(io->hasFlag("secureTransport"));
    int clientPort = io::IpInfo(client, true).getPort();
    std::string host = c.ipv6 ? "[::1]" : "127.0.0.1";
    EXPECT_EQ(std::string(io->peerAddress().str()), host);
    // The peer endpoint carries the client's own port and myEndpoint() the listener's; mixing up
    // the two ends would show here.
    EXPECT_EQ(std::string(io->peerEndpoint().str()), host + "::" + std::to_string(clientPort));
    EXPECT_EQ(std::string(io->myEndpoint().str()), host + "::" + std::to_string(port));
    // Unlike the endpoint strings, the display name has no brackets: with client port 40000 the
    // endpoint is "[::1]::40000" and the name "::1::40000 (TCP)".
    EXPECT_EQ(std::string(io->displayName()),
              std::string(c.host) + "::" + std::to_string(clientPort) + " (TCP)");
    close(client);
  }
}

struct LoopbackFlagCase {
  const char* from;
  bool flagged;
};

const LoopbackFlagCase kLoopbackFlags[] = {
    {"127.0.0.1", true}, {"127.0.0.2", false},  // loopback network, but not the loopback address
};

TEST(TcpIo, SecureTransportOnlyWhenBothEndsAreTheLoopbackAddress) {
  for (const LoopbackFlagCase& c : kLoopbackFlags) {
    SCOPED_TRACE(c.from);
    io::FdSelectManager mgr(true);
    io::TcpListener listener(io::IpInfo("127.0.0.1", 0));
    Collector collector;
    listener.setAcceptor(&collector);
    int client = connectTo("127.0.0.1", listener.localAddress().getPort(), c.from);
    ASSERT_TRUE(runUntil(mgr, [&] { return !collector.ios.empty(); }));
    EXPECT_EQ(collector.ios[0]->hasFlag("secureTransport"), c.flagged);
    close(client);
  }
}

struct ErrorKeyCase {
  int err;
  const char* key;
};

// EINVAL stands for the errors that have no key of their own; the lookup returns null for them.
const ErrorKeyCase kErrorKeys[] = {
    {EPIPE, "io_error_tcp_connreset"},
    {ECONNRESET, "io_error_tcp_connreset"},
    {ENETUNREACH, "io_error_ip_nethostunreach"},
    {EHOSTDOWN, "io_error_ip_nethostunreach"},
    {EHOSTUNREACH, "io_error_ip_nethostunreach"},
    {ETIMEDOUT, "io_error_tcp_timedout"},
    {EINVAL, nullptr},
};

TEST(TcpIo, ErrorKeysOfEstablishedConnections) {
  for (const ErrorKeyCase& c : kErrorKeys) {
    SCOPED_TRACE(c.err);
    const char* key = io::tcpIoErrorKey(c.err);
    // A std::string must not be built from null, so a missing key is compared as an empty string.
    EXPECT_EQ(key ? std::string(key) : "", c.key ? std::string(c.key) : "");
  }
}

TEST(TcpAddrConnector, ConnectsAndNamesThePeerByTheConnectName) {
  io::FdSelectManager mgr(true);
  io::TcpListener listener(io::IpInfo("127.0.0.1", 0));
  Collector collector;
  listener.setAcceptor(&collector);
  int port = listener.localAddress().getPort();
  LogCapture log("TcpAddrConnector");
  Connected out;
  // The connection goes to the address in the IpInfo. "myhost" only labels it: it replaces the
  // address in peerEndpoint() and displayName(), while resolvedPeerEndpoint() and the log keep the
  // number.
  io::TcpAddrConnector connector(io::IpInfo("127.0.0.1", port), "myhost");
  connector.start(&out);
  ASSERT_TRUE(runUntil(mgr, [&] { return out.done(); }));
  ASSERT_TRUE(out.io) << out.error;
  EXPECT_TRUE(out.io->hasFlag("secureTransport"));
  EXPECT_FALSE(out.io->hasFlag("incoming"));
  EXPECT_EQ(std::string(out.io->peerEndpoint().str()), "myhost::" + std::to_string(port));
  EXPECT_EQ(std::string(out.io->resolvedPeerEndpoint().str()),
            "127.0.0.1::" + std::to_string(port));
  EXPECT_EQ(std::string(out.io->displayName()), "myhost::" + std::to_string(port) + " (TCP)");
  EXPECT_TRUE(log.has("Trying TCP to 127.0.0.1::" + std::to_string(port)));
}

TEST(TcpAddrConnector, ClosedPortFailsWithConnectionRefused) {
  io::FdSelectManager mgr(true);
  // Nothing listens on this port once freePort() has closed its socket, so the kernel refuses the
  // connection straight away.
  int port = freePort("127.0.0.1");
  Connected out;
  io::TcpAddrConnector connector(io::IpInfo("127.0.0.1", port), nullptr);
  connector.start(&out);
  ASSERT_TRUE(runUntil(mgr, [&] { return out.done(); }));
  EXPECT_TRUE(out.failed);
  EXPECT_EQ(out.err, ECONNREFUSED);
  // rfind(prefix, 0) == 0 means "starts with"; the rest of the message is the system's text and is
  // left unchecked.
  EXPECT_EQ(out.error.rfind("connect: ", 0), 0u) << out.error;
  // Blocking form: the same failure raised.
  try {
    // connect() returns a raw pointer. It is expected to throw before the delete, which is there
    // so that a connection made by mistake is not leaked.
    delete connector.connect();
    ADD_FAILURE() << "connected to a closed port";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(e.errorNumber(), ECONNREFUSED);
  }
}

// A listening socket whose queue is full and that never accepts: a connect
// to it stays in progress.
class BlackHole {
 public:
  BlackHole() {
    fd_ = os::bindSocket(io::IpInfo("127.0.0.1", 0), SOCK_STREAM, false);
    // Even a backlog of 0 may let a connection or so into the queue, and how many depends on the
    // kernel, so the loop below finds out by filling it.
    EXPECT_EQ(listen(fd_, 0), 0);
    port_ = io::IpInfo(fd_, true).getPort();
    for (int i = 0; i < 8 && !holding_; i++) {
      int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      io::IpInfo to("127.0.0.1", port_);
      connect(c, to.sockAddr(), to.length());
      fillers_.push_back(c);
      pollfd p = {c, POLLOUT, 0};
      // A connect that got into the queue turns writable and poll() returns 1; one still waiting
      // after 200 ms gives 0, and the queue is known to be full. If the queue takes one
      // connection, the first filler gets in and the second sets holding_. After eight fillers
      // without a timeout holding_ stays false, and the test using it skips.
      holding_ = poll(&p, 1, 200) == 0;
    }
  }
  ~BlackHole() {
    // The fillers stay open for the object's whole life, so that the queue stays full while a test
    // uses the port.
    for (int c : fillers_)
      close(c);
    close(fd_);
  }
  int port() const { return port_; }
  bool holding() const { return holding_; }

 private:
  int fd_;
  int port_;
  bool holding_ = false;
  std::vector<int> fillers_;
};

// Answers every lookup with a fixed list, from the loop.
class ListResolver : public io::IpResolver, private plat::Timer::Callback {
 public:
  ListResolver() : timer_(this) {}
  // Only notes the request; the zero timer brings the answer on a later turn of the loop, so the
  // callback never runs inside resolve(). There is room for one request: a second call replaces
  // the first.
  void resolve(io::IpResolver::Callback* cb, const char* host, int, int) override {
    cb_ = cb;
    host_ = host;
    timer_.start(0);
  }
  void cancel(io::IpResolver::Callback* cb) override {
    // The timer is left running; handleTimeout() then finds no callback and does nothing.
    if (cb_ == cb) cb_ = nullptr;
  }
  int pendingCount() override { return cb_ ? 1 : 0; }

  // Each entry carries its own port, which lets one name lead to three different sockets. Left
  // empty, the lookup fails.
  std::vector<io::IpInfo> answer;
  std::string host_;

 private:
  bool handleTimeout(plat::Timer*) override {
    io::IpResolver::Callback* cb = cb_;
    // Cleared before the callback runs, so that a new resolve() made from inside it is not wiped
    // out afterwards.
    cb_ = nullptr;
    if (!cb) return false;
    if (answer.empty()) {
      cb->ipResolveFailed(this, IpResolveException("no such host"));
    } else {
      cb->ipResolved(this, answer);
    }
    return false;
  }
  io::IpResolver::Callback* cb_ = nullptr;
  plat::Timer timer_;
};

// Installs a resolver for this thread while it lives.
struct ThreadResolver {
  explicit ThreadResolver(io::IpResolver* r) { io::IpResolver::setThreadResolver(r); }
  // Sets null rather than the earlier resolver, so these do not nest. Tests declare it after the
  // resolver it installs, which makes it go first and leaves no pointer to a dead object.
  ~ThreadResolver() { io::IpResolver::setThreadResolver(nullptr); }
};

using TcpConnectorTimers = zeltest::FakeClock;

TEST_F(TcpConnectorTimers, RacesTheResolvedAddressesWithATenMillisecondStagger) {
  io::FdSelectManager mgr(true);
  BlackHole hole;
  if (!hole.holding()) GTEST_SKIP() << "the kernel here accepts past a full queue";
  io::TcpListener listener(io::IpInfo("127.0.0.1", 0));
  Collector collector;
  listener.setAcceptor(&collector);
  int open = listener.localAddress().getPort();
  int closed = freePort("127.0.0.1");

  ListResolver resolver;
  ThreadResolver installed(&resolver);
  // By the timers' clock: the hole is tried at 0 ms and stays silent, the closed port is tried at
  // 10 ms and is refused, and the open port follows at once. With the stagger alone the third
  // attempt would start at 20 ms, hence the bounds of 10 and 20 below.
  resolver.answer = {io::IpInfo("127.0.0.1", hole.port()), io::IpInfo("127.0.0.1", closed),
                     io::IpInfo("127.0.0.1", open)};
  LogCapture log("TcpAddrConnector");
  Connected out;
  // Port 5999 plays no part in the result, as the connection and its name use the port of the
  // address that won.
  io::TcpConnector connector("[named.test]", 5999);
  int64_t start = plat::TimerClock::mono();
  connector.start(&out);
  // A millisecond of the timers' clock for every pass of the loop.
  ASSERT_TRUE(runUntil(mgr, [&] {
    // Checked before the clock moves, so no extra millisecond is added once the result is in.
    if (out.done()) return true;
    advanceMs(1);
    return false;
  }));
  EXPECT_EQ(resolver.host_, "named.test");  // brackets dropped
  ASSERT_TRUE(out.io) << out.error;
  // The caller is told of the connector it started, not of the attempt on a single address that
  // succeeded.
  EXPECT_EQ(out.from, &connector);
  // The argument false asks for the peer's end of the socket, which shows which of the three
  // addresses won.
  EXPECT_EQ(io::IpInfo(static_cast<io::TcpIo*>(out.io)->getFd(), false).getPort(), open);
  EXPECT_EQ(std::string(out.io->peerEndpoint().str()), "named.test::" + std::to_string(open));
  // The silent first address held nothing up for longer than the stagger;
  // the closed second one handed over at once on failing, before the next
  // stagger would have started the third.
  EXPECT_GE((out.doneAt - start) / zeltest::kMs, 10);
  EXPECT_LT((out.doneAt - start) / zeltest::kMs, 20);
  std::string refused = "TCP to 127.0.0.1::" + std::to_string(closed) + " failed: ";
  bool sawRefused = false;
  for (const std::string& t : log.texts())
    sawRefused = sawRefused || t.rfind(refused, 0) == 0;
  EXPECT_TRUE(sawRefused);
  // The hole's attempt was abandoned with the others: nothing more arrives.
  io_test::runPasses(mgr);
  EXPECT_EQ(collector.ios.size(), 1u);
}

TEST(TcpConnector, NameThatDoesNotResolveFailsWithTheResolversException) {
  io::FdSelectManager mgr(true);
  // The answer list is left empty, which makes this resolver report a failed lookup.
  ListResolver resolver;
  ThreadResolver installed(&resolver);
  LogCapture log("TcpAddrConnector");
  Connected out;
  io::TcpConnector connector("nowhere.test", 5900);
  connector.start(&out);
  ASSERT_TRUE(runUntil(mgr, [&] { return out.done(); }));
  EXPECT_TRUE(out.failed);
  EXPECT_EQ(out.error, "no such host");
  EXPECT_TRUE(log.texts().empty());  // no socket was made
}

TEST(TcpConnector, ResolvesThroughTheWorkerThreadsAndConnects) {
  io::FdSelectManager mgr(true);
  io::TcpListener listener(io::IpInfo("127.0.0.1", 0));
  Collector collector;
  listener.setAcceptor(&collector);
  int port = listener.localAddress().getPort();
  Connected out;
  // No ThreadResolver is installed here, so the name goes through the normal lookup. The listener
  // is on IPv4 only: if localhost also yields ::1, that attempt cannot reach it and the IPv4 one
  // has to succeed.
  io::TcpConnector connector("localhost", port);
  connector.start(&out);
  EXPECT_FALSE(out.done());
  // Waits for both ends, since the client can be finished before the loop has accepted its
  // connection.
  ASSERT_TRUE(runUntil(mgr, [&] { return out.done() && !collector.ios.empty(); }));
  ASSERT_TRUE(out.io) << out.error;
  EXPECT_EQ(std::string(out.io->peerEndpoint().str()), "localhost::" + std::to_string(port));
  EXPECT_STREQ(connector.methodName(), "Direct TCP");
}

TEST(TcpConnector, BlockingConnectTriesTheAddressesInTurn) {
  io::FdSelectManager mgr(true);
  io::TcpListener listener(io::IpInfo("127.0.0.1", 0));
  int port = listener.localAddress().getPort();
  io::TcpConnector good("localhost", port);
  // The listener's loop never runs in this test; the connect succeeds from the listen queue alone.
  io::IoPtr io(good.connect());
  EXPECT_TRUE(io->hasFlag("secureTransport"));
  io::TcpConnector bad("127.0.0.1", freePort("127.0.0.1"));
  EXPECT_THROW(delete bad.connect(), plat::SystemException);
}

// A manager on loopback addresses with a fresh port.
struct ManagedListeners {
  Collector collector;
  // Chosen when the struct is built. Tests declare the struct before the manager, so the collector
  // outlives the manager that points to it.
  int port = freePort("127.0.0.1");
};

TEST(TcpListenerManager, LocalhostOnlyListensOnBothLoopbacksIpv4First) {
  io::FdSelectManager mgr(true);
  ManagedListeners m;
  LogCapture log("TcpListenerManager");
  io::TcpListenerManager manager(0, &m.collector);
  manager.setLocalhostOnly(true);
  manager.setPort(m.port);
  std::vector<io::TcpListener*> listeners;
  ASSERT_TRUE(manager.getListeners(&listeners));
  std::vector<std::string> names;
  for (io::TcpListener* l : listeners)
    names.push_back(l->localAddress().getName());
  std::string p = std::to_string(m.port);
  if (haveIpv6Loopback()) {
    // The order is part of the check: IPv4 has to come first, not merely be present.
    EXPECT_EQ(names, (std::vector<std::string>{"127.0.0.1::" + p, "[::1]::" + p}));
    EXPECT_TRUE(log.has("listening on [::1]::" + p));
  } else {
    EXPECT_EQ(names, std::vector<std::string>{"127.0.0.1::" + p});
  }
  EXPECT_TRUE(log.has("listening on 127.0.0.1::" + p));
  EXPECT_FALSE(manager.hasNonLoopbackListener());
  plat::StringList endpoints = manager.listeningEndpoints();
  ASSERT_GE(endpoints.size(), 1u);
  // Endpoints are listed without a port, unlike the names compared above.
  EXPECT_STREQ(endpoints[0].str(), "127.0.0.1");

  int client = connectTo("127.0.0.1", m.port);
  ASSERT_TRUE(runUntil(mgr, [&] { return !m.collector.ios.empty(); }));
  EXPECT_TRUE(m.collector.ios[0]->hasFlag("incoming"));
  close(client);
}

TEST(TcpListenerManager, UnparsableAddressLeavesNoListenerUntilAValidListIsSet) {
  io::FdSelectManager mgr(true);
  ManagedListeners m;
  LogCapture log("TcpListenerManager");
  io::TcpListenerManager manager(0, &m.collector);
  manager.setPort(m.port);
  // One good and one bad address: the good one must not stay open on its own, which the "stopping
  // listening" message below confirms.
  manager.setAddresses("127.0.0.1, no-such-address");
  EXPECT_FALSE(manager.getListeners(nullptr));
  bool sawParse = false;
  for (const std::string& t : log.texts())
    sawParse = sawParse || t.rfind("failed to parse address 'no-such-address': ", 0) == 0;
  EXPECT_TRUE(sawParse);
  EXPECT_TRUE(log.has("not accepting connections: failed to listen on at least one address."));
  EXPECT_TRUE(log.has("stopping listening on 127.0.0.1::" + std::to_string(m.port)));
  try {
    // The failure was stored instead of thrown from the setter; this call raises it with its
    // original type.
    manager.rethrowListenError();
    ADD_FAILURE() << "nothing remembered";
  } catch (io::TcpAddrParseError& e) {
    EXPECT_STREQ(e.type(), "TcpAddrParseError");
  }

  manager.setAddresses("127.0.0.1");
  std::vector<io::TcpListener*> listeners;
  ASSERT_TRUE(manager.getListeners(&listeners));
  ASSERT_EQ(listeners.size(), 1u);
  // A list that works also clears the stored error, so nothing is raised any more.
  EXPECT_NO_THROW(manager.rethrowListenError());
}

TEST(TcpListenerManager, PortInUseMakesTheConstructorRaise) {
  io::FdSelectManager mgr(true);
  io::TcpListener taken(io::IpInfo("127.0.0.1", 0));
  Collector collector;
  int port = taken.localAddress().getPort();
  // The manager's wildcard IPv4 listener collides with the taken port;
  // localhost-only would too, so the collision is set through addresses.
  io::TcpListenerManager probe(0, &collector);
  probe.setAddresses("127.0.0.1");
  probe.setPort(port);
  // The collision does not escape from setPort(): getListeners() returns false, and the error is
  // kept with its errno for rethrowListenError().
  EXPECT_FALSE(probe.getListeners(nullptr));
  try {
    probe.rethrowListenError();
    ADD_FAILURE() << "nothing remembered";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(e.errorNumber(), EADDRINUSE);
  }
}

TEST(TcpListenerManager, FilterThatRejectsEveryIpv6AddressMeansNoIpv6Listener) {
  io::FdSelectManager mgr(true);
  ManagedListeners m;
  io::TcpListenerManager manager(0, &m.collector);
  manager.setAddresses("127.0.0.1 ::1");
  // No rule here can match an IPv6 peer, so the ::1 listener is left out. That is no failure:
  // getListeners() still returns true, with the IPv4 listener alone.
  manager.setIpFilter("+127.0.0.0/8");
  manager.setPort(m.port);
  std::vector<io::TcpListener*> listeners;
  ASSERT_TRUE(manager.getListeners(&listeners));
  ASSERT_EQ(listeners.size(), 1u);
  EXPECT_EQ(listeners[0]->localAddress().family(), AF_INET);
}

struct FilterCase {
  const char* from;
  const char* received;  // what the client reads before the end
  bool query;
};

const FilterCase kFilterCases[] = {
    {"127.0.0.1", "hello", false},
    {"127.0.0.2", "hello", true},
    {"127.0.0.3", "", false},  // refused: closed without a byte
};

// Greets every connection it is given and closes it.
class Greeter : public io::IoAcceptor {
 public:
  // The flag is read while the connection is still held. The flush comes before the shutdown so
  // that the five bytes go out, and release() is needed because the connection is ended here by
  // hand, not by the IoPtr.
  void ioAccept(io::IoPtr io) override {
    queried.push_back(io->hasFlag("requiresQuery"));
    io->getOutStream().writeBytes("hello", 5);
    io->getOutStream().flush();
    io.release()->shutdown(true, false);
  }
  std::vector<bool> queried;
};

TEST(TcpListenerManager, IpFilterAcceptsQueriesOrRefusesEachPeer) {
  for (const FilterCase& c : kFilterCases) {
    SCOPED_TRACE(c.from);
    io::FdSelectManager mgr(true);
    Greeter greeter;
    io::TcpListenerManager manager(0, &greeter);
    manager.setAddresses("127.0.0.1");
    manager.setIpFilter("-127.0.0.3,?127.0.0.2,+127.0.0.0/8");
    int port = freePort("127.0.0.1");
    manager.setPort(port);
    // Neither getListeners() nor a pass of the loop comes first: the socket must already be
    // listening when setPort() returns.
    int client = connectTo("127.0.0.1", port, c.from);
    std::string got;
    // The client's reads block, so they run on a thread of their own while this one turns the loop
    // that serves them.
    std::thread reader([&] { got = readToEnd(client); });
    // The loop runs until the client has seen the end.
    std::atomic<bool> finished{false};
    std::thread watcher([&] {
      // Joining the reader before setting the flag means got is complete by then; it is read only
      // after the watcher itself has been joined.
      reader.join();
      finished = true;
    });
    runUntil(mgr, [&] { return finished.load(); });
    watcher.join();
    EXPECT_EQ(got, c.received);
    if (*c.received) {
      ASSERT_EQ(greeter.queried.size(), 1u);
      EXPECT_EQ(greeter.queried[0], c.query);
    } else {
      // A refused peer is dropped by the manager and never reaches the acceptor.
      EXPECT_TRUE(greeter.queried.empty());
    }
    close(client);
  }
}

// Refuses blacklisted hosts; every admitted attempt fails authentication.
class GuardedAcceptor : public io::IoAcceptor {
 public:
  explicit GuardedAcceptor(plat::LogSrc& log) : blacklist(log) {}
  void ioAccept(io::IoPtr io) override {
    plat::String host = io->peerAddress();
    // Returning here leaves the connection in the IoPtr, which ends it unanswered when the call is
    // over.
    if (blacklist.checkAttempt(host.str())) {
      refused++;
      return;
    }
    admitted++;
    // Recorded before the reply, so the block already holds when the client sees its answer.
    blacklist.attemptFailed(host.str());
    io->getOutStream().writeBytes("A", 1);
    io->getOutStream().flush();
    io.release()->shutdown(true, false);
  }
  io::Blacklist blacklist;
  int admitted = 0;
  int refused = 0;
};

// Bears the name the test's LogCapture listens for, so the blacklist's messages can be checked.
plat::LogSrc guardLog("TestTcpGuard");

using TcpListenerManagerTimers = zeltest::FakeClock;

TEST_F(TcpListenerManagerTimers, BlacklistedHostIsRefusedForGrowingPeriods) {
  // With a threshold of 1 a single failure is enough to block the host, and the timeout of 1 makes
  // the first block last one second.
  io_test::ScopedParam threshold("BlacklistThreshold", "1");
  io_test::ScopedParam timeout("BlacklistTimeout", "1");
  ASSERT_TRUE(threshold.ok() && timeout.ok());
  io::FdSelectManager mgr(true);
  LogCapture log("TestTcpGuard");
  GuardedAcceptor guard(guardLog);
  io::TcpListenerManager manager(0, &guard);
  manager.setAddresses("127.0.0.1");
  int port = freePort("127.0.0.1");
  manager.setPort(port);
  auto attempt = [&]() {
    int before = guard.admitted + guard.refused;
    int client = connectTo("127.0.0.1", port);
    // Either counter going up ends the wait, so the same helper serves admitted and refused
    // attempts and returns only once its own has been dealt with.
    runUntil(mgr, [&] { return guard.admitted + guard.refused > before; });
    close(client);
  };
  attempt();  // admitted; its failure starts a 1 s block
  attempt();  // refused within the block
  EXPECT_EQ(guard.admitted, 1);
  EXPECT_EQ(guard.refused, 1);
  EXPECT_TRUE(log.has("rejecting blacklisted connection: 127.0.0.1"));
  advanceMs(999);
  attempt();  // still within the block
  EXPECT_EQ(guard.refused, 2);
  // Together with the 999 ms this makes exactly 1000 ms since the first failure, and the host is
  // let in at that very moment, not one millisecond later.
  advanceMs(1);
  attempt();  // the block is over: let in, and the next block is longer
  // The attempt just admitted failed again and started a 2 s block, so this one is refused: two
  // admitted and three refused in all.
  attempt();
  EXPECT_EQ(guard.admitted, 2);
  EXPECT_EQ(guard.refused, 3);
  EXPECT_TRUE(log.has("increasing blacklist timeout for 127.0.0.1 to 2s"));
}

// Counts how often the listener tries to accept.
class CountingListener : public io::TcpListener {
 public:
  using io::TcpListener::TcpListener;
  io::IoPtr acceptOne() override {
    // Counted before the base call, so an accept that throws or finds nothing is counted as well.
    attempts++;
    return io::TcpListener::acceptOne();
  }
  int attempts = 0;
};

// Connections that queued up while the loop was busy are all taken on the
// next pass, not one per pass (the queue would overflow meanwhile).
TEST(TcpListener, OnePassAcceptsEveryQueuedConnection) {
  io::FdSelectManager mgr(true);
  io::TcpListener listener(io::IpInfo("127.0.0.1", 0));
  Collector collector;
  listener.setAcceptor(&collector);
  int port = listener.localAddress().getPort();
  std::vector<int> clients;
  for (int i = 0; i < 20; i++)
    clients.push_back(connectTo("127.0.0.1", port));
  // Until the first arrives, then a single pass for the rest.
  ASSERT_TRUE(runUntil(mgr, [&] { return !collector.ios.empty(); }));
  // A timeout of 0 handles what is ready and does not wait. Taking one connection per pass would
  // leave 2 collected here instead of 20.
  mgr.processEvents(0);
  EXPECT_EQ(collector.ios.size(), clients.size());
  for (int fd : clients)
    close(fd);
}

using TcpListenerTimers = zeltest::FakeClock;

TEST_F(TcpListenerTimers, OutOfDescriptorsPausesAcceptingForAHundredMilliseconds) {
  // Runs in a child process because it lowers the descriptor limit and uses up the descriptors,
  // which must not affect the other tests.
  ChildRun run = runInChild([this] {
    os::initSockets();
    io::FdSelectManager mgr(true);
    CountingListener listener(io::IpInfo("127.0.0.1", 0));
    Collector collector;
    listener.setAcceptor(&collector);
    int port = listener.localAddress().getPort();
    // A first round with descriptors to spare, pause included: the
    // sanitizers check each polymorphic call once with a pipe, which they
    // could not make later.
    int warmUp = connectTo("127.0.0.1", port);
    ASSERT_TRUE(runUntil(mgr, [&] { return collector.ios.size() == 1; }));
    listener.pauseAccepting();
    advanceMs(100);
    io_test::runPasses(mgr);
    close(warmUp);
    // The warm-up accepts are forgotten, so the counts below begin with the failing one.
    listener.attempts = 0;
    try {
      throw plat::SystemException("accept", EMFILE);  // the failure seen below
    } catch (plat::SystemException&) {
    }

    // Connected while descriptors remain, as the client needs one itself; the server's end waits
    // in the queue.
    int client = connectTo("127.0.0.1", port);
    // Leave no descriptor free: the limit sits just above what is open.
    int highest = dup(0);
    close(highest);
    rlimit lim;
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = static_cast<rlim_t>(highest + 4);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    std::vector<int> spare;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
      spare.push_back(fd);
    // Makes sure the loop stopped at the limit and not because /dev/null could not be opened for
    // some other reason.
    ASSERT_EQ(errno, EMFILE);

    EXPECT_TRUE(runUntil(mgr, [&] { return listener.attempts > 0; }));
    // Paused: the pending connection is not retried on every pass, not even
    // once descriptors are free again, until the pause is over.
    io_test::runPasses(mgr);
    // The one attempt is the accept that failed; the extra passes made no other although the
    // connection is still queued.
    EXPECT_EQ(listener.attempts, 1);
    for (int fd : spare)
      close(fd);
    // 99 of the 100 ms: descriptors are free again, but the attempt count must not move until the
    // last millisecond below.
    advanceMs(99);
    io_test::runPasses(mgr);
    EXPECT_EQ(listener.attempts, 1);
    EXPECT_EQ(collector.ios.size(), 1u);
    advanceMs(1);
    ASSERT_TRUE(runUntil(mgr, [&] { return collector.ios.size() == 2; }));
    // The retry that took it, then one that found the queue empty.
    EXPECT_EQ(listener.attempts, 3);
    close(client);
  });
  // Checks made in the child do not reach this process by themselves; its result and output come
  // back in run.
  EXPECT_TRUE(run.ok) << run.err;
}

}  // namespace
