// Name resolution: the client half against a server this test plays, the
// worker-thread resolver and the manager against the real getaddrinfo.

#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IoTestUtil.h"
#include "io/FdIo.h"
#include "io/GetAddrInfoException.h"
#include "io/IpResolver.h"
#include "io/IpResolverIpc.h"
#include "io/IpResolverMgr.h"
#include "io/IpResolverViaThread.h"
#include "io/getLocalAddresses.h"
#include "io/normaliseEndpoint.h"
#include "rdr/FixedMemOutStream.h"
#include "rdr/MemInStream.h"
#include "rdr/OutStreamV4.h"

namespace {

// What one caller was told.
class Caller : public io::IpResolver::Callback {
 public:
  void ipResolved(io::IpResolver*, const std::vector<io::IpInfo>& addrs) override {
    calls++;
    for (const io::IpInfo& a : addrs)
      names.push_back(a.getName());
  }
  void ipResolveFailed(io::IpResolver*, const plat::Exception& e) override {
    calls++;
    error = e.message();
    type = e.type();
    if (auto* g = dynamic_cast<const io::GetAddrInfoException*>(&e)) gaiCode = g->error();
  }
  void ipResolverDestroyed(io::IpResolver*) override {
    calls++;
    destroyed = true;
  }
  bool told() const { return calls > 0; }

  int calls = 0;
  std::vector<std::string> names;
  std::string error;
  std::string type;
  int gaiCode = 0;
  bool destroyed = false;
};

// A connection whose output takes almost nothing, so every send fails.
class StuckIo : public io::Io {
 public:
  StuckIo() : in_(nullptr, 0), out_(buf_, sizeof(buf_)) {
    in = &in_;
    out = &out_;
  }
  void setHandler(io::IoHandler*, bool) override {}
  void shutdown(bool, bool) override { delete this; }
  const char* displayName() override { return "stuck"; }
  plat::String peerEndpoint() override { return plat::String(""); }
  plat::String peerAddress() override { return plat::String(""); }
  plat::String myEndpoint() override { return plat::String(""); }
  void setTimeout(int) override {}

 private:
  char buf_[2];
  rdr::MemInStream in_;
  rdr::FixedMemOutStream out_;
};

struct Request {
  std::string host;
  int port;
  int family;
  bool hasId;
  uint32_t id;
};

// The server side, played by the test: it records requests and answers
// when told.
class FakeServer : public io::MsgIpc::Reader {
 public:
  bool processMsg(const char*, rdr::InStream& in, io::MsgIpc*) override {
    Request r;
    r.host = in.readString8().str();
    r.port = static_cast<int32_t>(in.readU32());
    r.family = static_cast<int32_t>(in.readU32());
    r.hasId = !in.atEnd();
    r.id = r.hasId ? in.readU32() : 0;
    requests.push_back(r);
    return true;
  }
  std::vector<Request> requests;
};

// An IpResolverIpc whose server is a FakeServer on a socket pair.
class FakeResolver : public io::IpResolverIpc {
 public:
  enum Launch { kServe, kStuck, kFail };

  // How each launch goes; launches past the list serve.
  std::vector<Launch> plan;
  int launches = 0;
  std::unique_ptr<io::MsgIpc> serverChannel;
  FakeServer server;

  ~FakeResolver() override { serverChannel.reset(); }

  // Writes one "IpResolveResult"; body writes the fields.
  void reply(const std::function<void(rdr::OutStream&)>& body) {
    rdr::OutStreamV4& os = serverChannel->writeMsg("IpResolveResult");
    body(os);
    os.endMsg(true);
  }
  void replyAddress(const char* host, int port, const Request* echo) {
    io::IpInfo a(host, port);
    reply([&](rdr::OutStream& os) {
      os.writeU8(0);
      os.writeU16(1);
      os.writeU16(static_cast<uint16_t>(a.length()));
      os.writeBytes(a.sockAddr(), a.length());
      if (echo) os.writeU32(echo->id);
    });
  }

 protected:
  void launch() override {
    Launch how = launches < static_cast<int>(plan.size()) ? plan[launches] : kServe;
    launches++;
    if (how == kFail) throw plat::Exception("no server today");
    if (how == kStuck) {
      channel().ioAccept(io::IoPtr(new StuckIo));
      return;
    }
    io_test::SocketPair pair;
    serverChannel.reset();
    serverChannel = std::make_unique<io::MsgIpc>(nullptr, "FakeServer");
    serverChannel->addReader("IpResolve", &server);
    server.setIpc(serverChannel.get());
    channel().ioAccept(io::IoPtr(new io::FdIo(pair.release(0))));
    serverChannel->ioAccept(io::IoPtr(new io::FdIo(pair.release(1))));
  }
};

struct NumericCase {
  const char* host;
  int family;
  bool answeredHere;
  const char* name;
};

const NumericCase kNumeric[] = {
    {"127.0.0.1", 0, true, "127.0.0.1::80"}, {"127.0.0.1", AF_INET, true, "127.0.0.1::80"},
    {"[::1]", AF_INET6, true, "[::1]::80"},  {"::1", 0, true, "[::1]::80"},
    {"127.0.0.1", AF_INET6, false, ""},  // the server gets to refuse it
    {"example.test", 0, false, ""},
};

TEST(IpResolverIpc, NumericAddressOfTheFamilyIsAnsweredInTheNextPassWithoutTheServer) {
  for (const NumericCase& c : kNumeric) {
    SCOPED_TRACE(std::string(c.host) + " " + std::to_string(c.family));
    io::FdSelectManager mgr(true);
    Caller caller;
    FakeResolver resolver;
    resolver.resolve(&caller, c.host, 80, c.family);
    EXPECT_FALSE(caller.told());  // never inside resolve
    io_test::runPasses(mgr, 3);
    if (c.answeredHere) {
      EXPECT_EQ(resolver.launches, 0);
      EXPECT_EQ(caller.names, std::vector<std::string>{c.name});
      EXPECT_EQ(resolver.pendingCount(), 0);
    } else {
      EXPECT_EQ(resolver.launches, 1);
      EXPECT_FALSE(caller.told());
      ASSERT_EQ(resolver.server.requests.size(), 1u);
      EXPECT_EQ(resolver.server.requests[0].host, c.host);
      EXPECT_EQ(resolver.server.requests[0].family, c.family);
      EXPECT_EQ(resolver.pendingCount(), 1);
    }
  }
}

struct MatchCase {
  const char* what;
  bool echoIds;
  bool answerSecondFirst;
};

const MatchCase kMatches[] = {
    {"ids echoed, in order", true, false},
    {"ids echoed, out of order", true, true},
    {"server without ids, in order", false, false},
};

TEST(IpResolverIpc, ResultsReachTheRequestTheyAnswerAlsoAfterACancel) {
  for (const MatchCase& c : kMatches) {
    SCOPED_TRACE(c.what);
    io::FdSelectManager mgr(true);
    Caller first, second;
    FakeResolver resolver;
    resolver.resolve(&first, "first.test", 1, 0);
    resolver.resolve(&second, "second.test", 2, 0);
    resolver.cancel(&first);
    ASSERT_TRUE(io_test::runUntil(mgr, [&] { return resolver.server.requests.size() == 2; }));
    const Request& r1 = resolver.server.requests[0];
    const Request& r2 = resolver.server.requests[1];
    EXPECT_TRUE(r1.hasId && r2.hasId && r1.id != r2.id);
    if (c.answerSecondFirst) {
      resolver.replyAddress("10.0.0.2", 2, &r2);
      resolver.replyAddress("10.0.0.1", 1, &r1);
    } else {
      resolver.replyAddress("10.0.0.1", 1, c.echoIds ? &r1 : nullptr);
      resolver.replyAddress("10.0.0.2", 2, c.echoIds ? &r2 : nullptr);
    }
    ASSERT_TRUE(io_test::runUntil(mgr, [&] { return resolver.pendingCount() == 0; }));
    EXPECT_FALSE(first.told());
    EXPECT_EQ(second.names, std::vector<std::string>{"10.0.0.2::2"});
  }
}

struct BadReplyCase {
  const char* what;
  std::function<void(rdr::OutStream&, uint32_t id)> body;
};

const BadReplyCase kBadReplies[] = {
    {"address length 3",
     [](rdr::OutStream& os, uint32_t) {
       os.writeU8(0);
       os.writeU16(1);
       os.writeU16(3);
       os.writeBytes("abc", 3);
     }},
    {"IPv6 length with an IPv4 family",
     [](rdr::OutStream& os, uint32_t) {
       sockaddr_in6 sa = {};
       sa.sin6_family = AF_INET;
       os.writeU8(0);
       os.writeU16(1);
       os.writeU16(sizeof(sa));
       os.writeBytes(&sa, sizeof(sa));
     }},
    {"count larger than the message",
     [](rdr::OutStream& os, uint32_t) {
       os.writeU8(0);
       os.writeU16(500);
     }},
    {"unknown request id",
     [](rdr::OutStream& os, uint32_t id) {
       os.writeU8(1);
       os.writeString8("nope");
       os.writeU32(id + 1000);
     }},
    {"empty message", [](rdr::OutStream&, uint32_t) {}},
};

TEST(IpResolverIpc, MalformedResultFailsThePendingRequestsAsACommsFailure) {
  for (const BadReplyCase& c : kBadReplies) {
    SCOPED_TRACE(c.what);
    io::FdSelectManager mgr(true);
    Caller caller;
    FakeResolver resolver;
    resolver.resolve(&caller, "host.test", 1, 0);
    ASSERT_TRUE(io_test::runUntil(mgr, [&] { return resolver.server.requests.size() == 1; }));
    uint32_t id = resolver.server.requests[0].id;
    resolver.reply([&](rdr::OutStream& os) { c.body(os, id); });
    ASSERT_TRUE(io_test::runUntil(mgr, [&] { return caller.told(); }));
    EXPECT_EQ(caller.error, "Comms failure to IpResolveServer");
    EXPECT_EQ(caller.type, "IpResolve");
    EXPECT_EQ(resolver.pendingCount(), 0);
  }
}

TEST(IpResolverIpc, ServerFailuresReachTheCallerAndTheNextRequestStartsAFreshServer) {
  io::FdSelectManager mgr(true);
  Caller gai, text, after;
  FakeResolver resolver;
  resolver.resolve(&gai, "gai.test", 1, 0);
  resolver.resolve(&text, "text.test", 1, 0);
  ASSERT_TRUE(io_test::runUntil(mgr, [&] { return resolver.server.requests.size() == 2; }));
  Request r1 = resolver.server.requests[0];
  Request r2 = resolver.server.requests[1];
  resolver.reply([&](rdr::OutStream& os) {
    os.writeU8(2);
    os.writeU32(static_cast<uint32_t>(EAI_NONAME));
    os.writeString8("getaddrinfo: 'Name or service not known' (-2)");
    os.writeU32(r1.id);
  });
  resolver.reply([&](rdr::OutStream& os) {
    os.writeU8(1);
    os.writeString8("some failure");
    os.writeU32(r2.id);
  });
  ASSERT_TRUE(io_test::runUntil(mgr, [&] { return gai.told() && text.told(); }));
  EXPECT_EQ(gai.gaiCode, EAI_NONAME);
  EXPECT_EQ(gai.type, "GetAddrInfo");
  EXPECT_EQ(gai.error, "getaddrinfo: 'Name or service not known' (-2)");
  EXPECT_EQ(text.type, "IpResolve");
  EXPECT_EQ(text.error, "some failure");

  // Nothing was left pending: the channel closed, so the next request
  // launches again.
  resolver.resolve(&after, "after.test", 1, 0);
  EXPECT_EQ(resolver.launches, 2);
}

TEST(IpResolverIpc, FailedSendFailsThatRequestAndNoLaterResultReachesIt) {
  io::FdSelectManager mgr(true);
  Caller lost, next;
  FakeResolver resolver;
  resolver.plan = {FakeResolver::kStuck, FakeResolver::kServe};
  io_test::LogCapture log("IpResolverIpc");
  resolver.resolve(&lost, "lost.test", 1, 0);
  EXPECT_FALSE(lost.told());  // failed from the loop, not inside resolve
  ASSERT_TRUE(io_test::runUntil(mgr, [&] { return lost.told(); }));
  EXPECT_EQ(lost.error, "Comms failure to IpResolveServer");
  EXPECT_TRUE(log.has("OutStream full"));

  resolver.resolve(&next, "next.test", 2, 0);
  ASSERT_TRUE(io_test::runUntil(mgr, [&] { return resolver.server.requests.size() == 1; }));
  EXPECT_EQ(resolver.server.requests[0].host, "next.test");
  resolver.replyAddress("10.0.0.2", 2, &resolver.server.requests[0]);
  ASSERT_TRUE(io_test::runUntil(mgr, [&] { return next.told(); }));
  EXPECT_EQ(next.names, std::vector<std::string>{"10.0.0.2::2"});
  EXPECT_EQ(lost.calls, 1);
}

TEST(IpResolverIpc, LaunchFailureFailsTheRequestAndThoseMadeMeanwhile) {
  io::FdSelectManager mgr(true);
  Caller a, b;
  FakeResolver resolver;
  resolver.plan = {FakeResolver::kFail};
  io_test::LogCapture log("IpResolverIpc");
  resolver.resolve(&a, "a.test", 1, 0);
  resolver.resolve(&b, "b.test", 1, 0);
  EXPECT_EQ(resolver.launches, 1);
  EXPECT_TRUE(log.has("Failed to launch IpResolveServer: no server today"));
  ASSERT_TRUE(io_test::runUntil(mgr, [&] { return a.told() && b.told(); }));
  EXPECT_EQ(a.error, "Comms failure to IpResolveServer");
  EXPECT_EQ(b.error, "Comms failure to IpResolveServer");
}

TEST(IpResolverIpc, DestroyedResolverTellsEveryPendingCallback) {
  io::FdSelectManager mgr(true);
  Caller a, b, numeric;
  {
    FakeResolver resolver;
    resolver.resolve(&a, "a.test", 1, 0);
    resolver.resolve(&b, "b.test", 1, 0);
    resolver.resolve(&numeric, "10.1.1.1", 1, 0);
  }
  EXPECT_TRUE(a.destroyed);
  EXPECT_TRUE(b.destroyed);
  EXPECT_FALSE(numeric.told());  // finished results are dropped
}

TEST(IpResolverIpc, OverlongHostIsRefusedRatherThanCut) {
  io::FdSelectManager mgr(true);
  Caller caller;
  FakeResolver resolver;
  resolver.resolve(&caller, std::string(300, 'a').c_str(), 1, 0);
  ASSERT_TRUE(io_test::runUntil(mgr, [&] { return caller.told(); }));
  EXPECT_EQ(caller.error, "Host name too long");
  EXPECT_EQ(resolver.launches, 0);
}

TEST(IpResolverViaThread, WorkerThreadResolvesAndReportsFailuresWithTheirCode) {
  io::FdSelectManager mgr(true);
  Caller local, wrongFamily, again;
  io::IpResolverViaThread resolver;
  resolver.resolve(&local, "localhost", 5900, AF_INET);
  resolver.resolve(&wrongFamily, "127.0.0.1", 5900, AF_INET6);
  EXPECT_EQ(resolver.pendingCount(), 2);
  ASSERT_TRUE(io_test::runUntil(mgr, [&] { return local.told() && wrongFamily.told(); }));
  EXPECT_EQ(local.names, std::vector<std::string>{"127.0.0.1::5900"});
  EXPECT_EQ(wrongFamily.type, "GetAddrInfo");
  EXPECT_NE(wrongFamily.gaiCode, 0);
  // The failure left nothing pending, so its thread ended; a new one serves.
  resolver.resolve(&again, "localhost", 1, AF_INET);
  ASSERT_TRUE(io_test::runUntil(mgr, [&] { return again.told(); }));
  EXPECT_EQ(again.names, std::vector<std::string>{"127.0.0.1::1"});
}

TEST(IpResolverMgr, BusyResolversMultiplyUpToThreeThenTheLeastBusyIsChosen) {
  io::FdSelectManager mgr(true);
  io::IpResolverMgr resolvers;
  Caller callers[5];
  std::vector<io::IpResolver*> chosen;
  for (Caller& c : callers) {
    io::IpResolver* r = resolvers.choose();
    r->resolve(&c, "localhost", 1, AF_INET);
    chosen.push_back(r);
  }
  EXPECT_EQ(resolvers.resolverCount(), 3);
  EXPECT_NE(chosen[0], chosen[1]);
  EXPECT_NE(chosen[1], chosen[2]);
  EXPECT_EQ(chosen[3], chosen[0]);  // all busy alike: the first in the list
  EXPECT_EQ(chosen[4], chosen[1]);
  ASSERT_TRUE(io_test::runUntil(mgr, [&] {
    for (Caller& c : callers)
      if (!c.told()) return false;
    return true;
  }));
  for (Caller& c : callers)
    EXPECT_EQ(c.names, std::vector<std::string>{"127.0.0.1::1"});
  // An idle first resolver is chosen again; the idle timer keeps only one.
  EXPECT_EQ(resolvers.choose(), chosen[0]);
  resolvers.reapIdle();
  EXPECT_EQ(resolvers.resolverCount(), 1);
}

TEST(IpResolverMgr, ResolversGoWithTheLoopTheyLiveOn) {
  io::IpResolverMgr resolvers;
  Caller caller;
  {
    io::FdSelectManager mgr(true);
    resolvers.choose()->resolve(&caller, "localhost", 1, AF_INET);
  }
  EXPECT_TRUE(caller.destroyed);
  EXPECT_EQ(resolvers.resolverCount(), 0);
  io::FdSelectManager next(true);
  Caller later;
  resolvers.choose()->resolve(&later, "localhost", 1, AF_INET);
  ASSERT_TRUE(io_test::runUntil(next, [&] { return later.told(); }));
  EXPECT_EQ(later.names, std::vector<std::string>{"127.0.0.1::1"});
}

struct SyncCase {
  const char* host;
  int family;
  std::vector<std::string> names;
  int code;
};

const SyncCase kSync[] = {
    {"localhost", AF_INET, {"127.0.0.1::7"}, 0},
    {"127.0.0.1", 0, {"127.0.0.1::7"}, 0},
    {"127.0.0.1", AF_INET6, {}, -1},  // any getaddrinfo code
};

TEST(IpResolver, ResolveSyncKeepsTheFamilyAskedFor) {
  for (const SyncCase& c : kSync) {
    SCOPED_TRACE(std::string(c.host) + " " + std::to_string(c.family));
    std::vector<io::IpInfo> out;
    try {
      io::IpResolver::resolveSync(out, c.host, 7, c.family);
      std::vector<std::string> names;
      for (const io::IpInfo& a : out)
        names.push_back(a.getName());
      EXPECT_EQ(names, c.names);
      EXPECT_EQ(c.code, 0);
    } catch (io::GetAddrInfoException& e) {
      EXPECT_NE(c.code, 0);
      EXPECT_NE(e.error(), 0);
    }
  }
}

TEST(GetLocalAddresses, OnlyUpNonLoopbackAddressesOfTheFamilyAndNoLinkLocalIpv6) {
  const int families[] = {0, AF_INET, AF_INET6};
  for (int family : families) {
    SCOPED_TRACE(family);
    io::IpInfoList list = io::getLocalAddresses(family);
    EXPECT_STREQ(list.name.str(), "localhost");
    for (const io::IpInfo& a : list.addresses) {
      EXPECT_FALSE(a.isLoopback()) << a.getName();
      if (family != 0) {
        EXPECT_EQ(a.family(), family);
      }
      if (a.family() == AF_INET6) {
        EXPECT_FALSE(a.isLinkLocal()) << a.getName();
      }
    }
  }
}

struct NormaliseCase {
  const char* text;
  const char* normal;
};

const NormaliseCase kNormalise[] = {
    {"proxy", "proxy:3128"},
    {"proxy:8080", "proxy:8080"},
    {"proxy::99", "proxy:99"},
    {"[::1]", "[::1]:3128"},
    {"[2001:db8::1]:443", "[2001:db8::1]:443"},
};

TEST(NormaliseEndpoint, GivesHostColonPort) {
  for (const NormaliseCase& c : kNormalise) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(io::normaliseEndpoint(c.text, 3128).str(), c.normal);
  }
}

}  // namespace
