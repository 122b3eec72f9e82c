#include "io/IpInfo.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "io/GetAddrInfoException.h"
#include "io/IpInfoList.h"
#include "io/ioMessages.h"
#include "loc/LocaleSetter.h"
#include "loc/Localize.h"
#include "loc/Translation.h"
#include "plat/Exception.h"

namespace {

struct HostCase {
  const char* host;
  int port;
  int family;
  const char* hostStr;
  const char* name;
  const char* described;  // describe("UDP")
};

const HostCase kHosts[] = {
    {"[::1]", 5900, 10, "[::1]", "[::1]::5900", "::1::5900 (UDP)"},
    {"::1", 5900, 10, "[::1]", "[::1]::5900", "::1::5900 (UDP)"},
    {"192.0.2.7", 5900, 2, "192.0.2.7", "192.0.2.7::5900", "192.0.2.7::5900 (UDP)"},
    {"2001:db8::7", 443, 10, "[2001:db8::7]", "[2001:db8::7]::443", "2001:db8::7::443 (UDP)"},
    {"[2001:DB8:0:0::7]", 1, 10, "[2001:db8::7]", "[2001:db8::7]::1", "2001:db8::7::1 (UDP)"},
    {"0.0.0.0", 0, 2, "0.0.0.0", "0.0.0.0::0", "0.0.0.0::0 (UDP)"},
    {"::ffff:10.1.2.3", 22, 10, "[::ffff:10.1.2.3]", "[::ffff:10.1.2.3]::22",
     "::ffff:10.1.2.3::22 (UDP)"},
};

TEST(IpInfo, NumericHostGivesHostAndEndpointTexts) {
  for (const HostCase& c : kHosts) {
    SCOPED_TRACE(c.host);
    io::IpInfo info(c.host, c.port);
    EXPECT_EQ(info.family(), c.family);
    EXPECT_EQ(info.getPort(), c.port);
    EXPECT_EQ(info.length(), c.family == 2 ? 16 : 28);
    EXPECT_STREQ(info.getHostStr(), c.hostStr);
    EXPECT_STREQ(info.getName(), c.name);
    EXPECT_STREQ(info.describe("UDP").str(), c.described);
  }
}

TEST(IpInfo, DescribeUsesTheGivenHostName) {
  io::IpInfo info("10.0.0.1", 5900);
  EXPECT_STREQ(info.describe("UDP", "example.org").str(), "example.org::5900 (UDP)");
}

struct BadHostCase {
  const char* host;
  int eai;  // 0: any getaddrinfo code
};

const BadHostCase kBadHosts[] = {
    {"localhost", EAI_NONAME}, {"example.org", EAI_NONAME}, {"1.2.3.4.5", EAI_NONAME},
    {"", EAI_NONAME},          {"::1::", EAI_NONAME},
};

TEST(IpInfo, HostNamesAndBadNumbersRaiseGetAddrInfo) {
  for (const BadHostCase& c : kBadHosts) {
    SCOPED_TRACE(c.host);
    try {
      io::IpInfo info(c.host, 5900);
      FAIL() << "accepted";
    } catch (const io::GetAddrInfoException& e) {
      EXPECT_EQ(e.error(), c.eai);
      EXPECT_STREQ(e.type(), "GetAddrInfo");
      std::string expected =
          std::string("getaddrinfo: '") + gai_strerror(c.eai) + "' (" + std::to_string(c.eai) + ")";
      EXPECT_EQ(e.message(), expected);
    }
  }
}

TEST(IpInfo, UnmatchedBracketRaisesEndpointInvalid) {
  EXPECT_THROW(io::IpInfo("[::1", 1), plat::Exception);
}

TEST(IpInfo, LocalisedMessageOfResolverCodes) {
  loc::LocaleSetter english("en_US");  // the texts checked are English
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {EAI_NONAME, "No such host is known"},
      {EAI_AGAIN, "Temporary name lookup failure"},
      {EAI_NODATA, "The requested name does not have an IP address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(io::GetAddrInfoException("getaddrinfo", c.code).localisedMessage().str(), c.text);
  }
  io::GetAddrInfoException other("getnameinfo", EAI_FAMILY);
  EXPECT_STREQ(other.localisedMessage().str(), other.message());
}

struct PredicateCase {
  const char* host;
  bool any, loopback, linkLocal;
};

const PredicateCase kPredicates[] = {
    {"127.0.0.1", false, true, false},    {"127.0.0.2", false, false, false},
    {"::1", false, true, false},          {"::", true, false, false},
    {"0.0.0.0", true, false, false},      {"169.254.1.1", false, false, true},
    {"169.253.1.1", false, false, false}, {"fe80::1", false, false, true},
    {"febf::1", false, false, true},      {"fe00::1", false, false, false},
    {"fec0::1", false, false, false},     {"::ffff:127.0.0.1", false, false, false},
};

TEST(IpInfo, AnyLoopbackAndLinkLocal) {
  for (const PredicateCase& c : kPredicates) {
    SCOPED_TRACE(c.host);
    io::IpInfo info(c.host, 1);
    EXPECT_EQ(info.isAny(), c.any);
    EXPECT_EQ(info.isLoopback(), c.loopback);
    EXPECT_EQ(info.isLinkLocal(), c.linkLocal);
  }
}

io::IpInfo withScope(const char* host, int scope, int flow = 0) {
  io::IpInfo info(host, 7);
  sockaddr_in6 sin6;
  memcpy(&sin6, info.sockAddr(), sizeof(sin6));
  sin6.sin6_scope_id = scope;
  sin6.sin6_flowinfo = htonl(flow);
  return io::IpInfo(reinterpret_cast<sockaddr*>(&sin6), sizeof(sin6));
}

TEST(IpInfo, SameHostComparesAddressScopeAndFlow) {
  struct Case {
    const char* name;
    io::IpInfo a, b;
    bool sameHost, equal;
  };
  const Case cases[] = {
      {"same v4, other port", io::IpInfo("10.0.0.1", 1), io::IpInfo("10.0.0.1", 2), true, false},
      {"same v4 and port", io::IpInfo("10.0.0.1", 1), io::IpInfo("10.0.0.1", 1), true, true},
      {"other v4", io::IpInfo("10.0.0.1", 1), io::IpInfo("10.0.0.2", 1), false, false},
      {"v4 and mapped v6", io::IpInfo("10.0.0.1", 1), io::IpInfo("::ffff:10.0.0.1", 1), false,
       false},
      {"scope ids differ", withScope("fe80::1", 1), withScope("fe80::1", 2), false, false},
      {"flow differs", withScope("fe80::1", 1, 5), withScope("fe80::1", 1, 6), false, false},
      {"same scope", withScope("fe80::1", 3), withScope("fe80::1", 3), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a.sameHost(c.b), c.sameHost);
    EXPECT_EQ(c.b.sameHost(c.a), c.sameHost);
    EXPECT_EQ(c.a == c.b, c.equal);
  }
}

TEST(IpInfo, PortLoopbackFamilyConstructor) {
  struct Case {
    int family;
    bool loopback;
    const char* host;
  };
  const Case cases[] = {
      {2, true, "127.0.0.1"}, {2, false, "0.0.0.0"}, {10, true, "[::1]"}, {10, false, "[::]"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    io::IpInfo info(5901, c.loopback, c.family);
    EXPECT_EQ(info.family(), c.family);
    EXPECT_EQ(info.getPort(), 5901);
    EXPECT_STREQ(info.getHostStr(), c.host);
  }
  try {
    io::IpInfo info(1, true, 1);
    FAIL() << "family 1 accepted";
  } catch (const plat::AssertionFail& e) {
    EXPECT_STREQ(e.expression(), "family == 2 || ((family) == 10)");
  }
}

TEST(IpInfo, RawAddressConstructor) {
  const unsigned char v4[4] = {192, 0, 2, 9};
  EXPECT_STREQ(io::IpInfo(plat::MBuf<unsigned char>(v4, 4), 80).getName(), "192.0.2.9::80");
  unsigned char v6[16] = {0x20, 0x01, 0x0d, 0xb8};
  v6[15] = 1;
  EXPECT_STREQ(io::IpInfo(plat::MBuf<unsigned char>(v6, 16), 80).getName(), "[2001:db8::1]::80");
  try {
    io::IpInfo info(plat::MBuf<unsigned char>(v6, 5), 80);
    FAIL() << "5 bytes accepted";
  } catch (const plat::AssertionFail& e) {
    EXPECT_STREQ(e.expression(), "binAddr.length() == 4 || ((binAddr.length()) == 16)");
  }
}

TEST(IpInfo, SocketAddressOfWrongFamilyOrLengthRaises) {
  struct Case {
    const char* name;
    int family;
    int len;
    const char* expression;
  };
  const Case cases[] = {
      {"unix family", AF_UNIX, 16, "family() == 2 || ((family()) == 10)"},
      {"v4 too short", AF_INET, 8, "len == sizeof(sockaddr_in) || ((len) == sizeof(sockaddr_in6))"},
      {"v6 accepted", AF_INET6, 28, nullptr},
      {"empty", AF_INET, 0, "family() == 2 || ((family()) == 10)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sockaddr_storage ss;
    memset(&ss, 0, sizeof(ss));
    ss.ss_family = static_cast<sa_family_t>(c.family);
    if (!c.expression) {
      EXPECT_NO_THROW(io::IpInfo(reinterpret_cast<sockaddr*>(&ss), c.len));
      continue;
    }
    try {
      io::IpInfo info(reinterpret_cast<sockaddr*>(&ss), c.len);
      FAIL() << "accepted";
    } catch (const plat::AssertionFail& e) {
      EXPECT_STREQ(e.expression(), c.expression);
    }
  }
}

TEST(IpInfo, SocketNamesOfARealConnection) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  io::IpInfo any(0, true, 2);
  ASSERT_EQ(bind(listener, any.sockAddr(), any.length()), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  io::IpInfo bound(listener, true);
  EXPECT_TRUE(bound.isLoopback());
  EXPECT_GT(bound.getPort(), 0);

  int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(client, bound.sockAddr(), bound.length()), 0);
  io::IpInfo peer(client, false);
  EXPECT_EQ(peer, bound);
  io::IpInfo mine(client, true);
  EXPECT_STREQ(mine.getHostStr(), "127.0.0.1");

  close(client);
  close(listener);
  try {
    io::IpInfo gone(listener, false);
    FAIL() << "closed descriptor accepted";
  } catch (const plat::SystemException& e) {
    EXPECT_EQ(e.errorNumber(), EBADF);
    EXPECT_EQ(std::string(e.message()).rfind("getpeername: ", 0), 0u);
  }
}

TEST(IpInfo, CopyStartsWithoutTextsAndMakesTheSameOnes) {
  io::IpInfo original("[2001:db8::5]", 5900);
  EXPECT_STREQ(original.getName(), "[2001:db8::5]::5900");
  io::IpInfo copy(original);
  EXPECT_EQ(copy, original);
  EXPECT_NE(copy.getName(), original.getName());  // made again, not shared
  EXPECT_STREQ(copy.getName(), original.getName());
  io::IpInfo assigned("10.0.0.1", 1);
  EXPECT_STREQ(assigned.getName(), "10.0.0.1::1");
  assigned = original;
  EXPECT_STREQ(assigned.getName(), "[2001:db8::5]::5900");
}

TEST(IpInfo, StorageForTheKernelIsZeroed) {
  io::IpInfo info("10.1.1.1", 9);
  info.prepareStorage();
  EXPECT_EQ(info.length(), 128);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(info.sockAddr());
  for (int i = 0; i < 128; ++i)
    ASSERT_EQ(bytes[i], 0) << i;
  info.setLength(16);
  EXPECT_EQ(info.length(), 16);
  info.setLength(-3);
  EXPECT_EQ(info.length(), 0);
  EXPECT_EQ(info.family(), 0);
  EXPECT_TRUE(info.getBinAddr().empty());
}

TEST(IpInfoList, IntersectsOnEqualHostAndPort) {
  io::IpInfoList a(io::IpInfo("10.0.0.1", 80), "a");
  a.addresses.push_back(io::IpInfo("::1", 80));
  io::IpInfoList b(io::IpInfo("::1", 80), "b");
  io::IpInfoList c(io::IpInfo("::1", 81), "c");
  io::IpInfoList empty;
  EXPECT_TRUE(a.intersects(b));
  EXPECT_FALSE(a.intersects(c));
  EXPECT_FALSE(a.intersects(empty));
  EXPECT_FALSE(empty.intersects(empty));
  io::IpInfoList copy(a);
  EXPECT_STREQ(copy.name.str(), "a");
  EXPECT_TRUE(copy.intersects(b));
}

TEST(IoMessages, RegisteredOnceWithEveryLanguage) {
  int callsBefore = io::registerMessagesCalls();
  EXPECT_GE(callsBefore, 1);  // by the static initialisers of io
  EXPECT_EQ(io::registerMessages(), 0);
  EXPECT_EQ(io::registerMessages(), 0);
  EXPECT_EQ(io::registerMessagesCalls(), callsBefore + 2);
  auto table = io::messageTable();
  ASSERT_EQ(table.size(), 22u);
  plat::MutexLocker lock(loc::catalogueMutex());
  struct Language {
    const char* name;
    const char* io::MessageEntry::*text;
  };
  const Language languages[] = {{"de", &io::MessageEntry::de},
                                {"es", &io::MessageEntry::es},
                                {"fr", &io::MessageEntry::fr},
                                {"en", &io::MessageEntry::en},
                                {"pt", &io::MessageEntry::pt}};
  for (const Language& l : languages) {
    loc::Catalogue* catalogue = loc::Localize::instance().findCatalogue(l.name);
    ASSERT_NE(catalogue, nullptr) << l.name;
    for (size_t i = 0; i < table.size(); ++i) {
      SCOPED_TRACE(std::string(l.name) + " " + table[i].key);
      if (i) {
        EXPECT_LT(strcmp(table[i - 1].key, table[i].key), 0);
      }
      loc::Translation* t = catalogue->find(table[i].key);
      ASSERT_NE(t, nullptr);
      std::string expected = table[i].*l.text;
      if (t->state() == loc::Translation::kFormatted) {
        // Shown once already: the catalogue keeps the formatted text.
        for (size_t p = expected.find("%%"); p != std::string::npos; p = expected.find("%%", p + 1))
          expected.erase(p, 1);
      }
      EXPECT_EQ(t->stored(), expected);
    }
  }
}

TEST(IoMessages, EnglishTextsShownAndRaw) {
  loc::LocaleSetter english("en_US");  // the texts checked are English
  EXPECT_STREQ(io::messageText("io_error_eai_noname").str(), "No such host is known");
  EXPECT_STREQ(io::messageText("io_udp_connection_type").str(), "Direct UDP");
  EXPECT_STREQ(loc::translate("io_error_proxy_general", nullptr, 0, true),
               "Unable to connect via %1$S: %2$S");
  EXPECT_STREQ(io::messageTable()[4].en, "Invalid endpoint: incorrect %% escape");
}

}  // namespace
