/*
 * Checks how address masks are parsed, printed and matched, and how proxy errors build their text
 * and carry a cause. Most mask tests walk a table: each row's text goes to a fresh mask, and the
 * row's name in the trace tells which one failed. One table holds texts that must parse, one holds
 * texts that must raise a given message, and one pairs masks with addresses. The tests share no
 * mutable state, so they can run in any order.
 */
#include "io/NetMask.h"

#include <gtest/gtest.h>

#include <string>

#include "io/IpInfo.h"
#include "io/ProxyError.h"
#include "plat/Exception.h"

namespace {

// length is the address size in bytes: 4 for IPv4, 16 for IPv6, and 0 for the empty text, which
// belongs to neither family.
struct MaskCase {
  const char* text;
  int length;
  const char* printed;
  bool matchAll;
  bool singleHost;
};

const MaskCase kMasks[] = {
    {"192.168.1.77/24", 4, "192.168.1.0/24", false, false},
    {"192.168.1.77", 4, "192.168.1.77", false, true},
    {"192.168.1.77/32", 4, "192.168.1.77", false, true},
    {"10", 4, "10.0.0.0", false, true},
    {"10/8", 4, "10.0.0.0/8", false, false},
    {"192.168/16", 4, "192.168.0.0/16", false, false},
    {"10.0.0.0/255.0.255.0", 4, "10.0.0.0/255.0.255.0", false, false},
    {"10.1.2.3/255.255.0.0", 4, "10.1.0.0/16", false, false},
    {"10.1.2.3/19", 4, "10.1.0.0/19", false, false},
    {"0.0.0.0/0", 4, "0.0.0.0/0", true, false},
    {"1.2.3.4/0", 4, "0.0.0.0/0", true, false},
    {"::/0", 16, "::/0", true, false},
    {"2001:db8::1/64", 16, "2001:db8::/64", false, false},
    {"[2001:db8::1]/48", 16, "2001:db8::/48", false, false},
    {"fe80::1", 16, "fe80::1", false, true},
    {"2001:db8::/ffff::ffff", 16, "2001::/ffff::ffff", false, false},
    {"", 0, "", true, false},
};

TEST(NetMask, ParsesAndPrints) {
  for (const MaskCase& c : kMasks) {
    SCOPED_TRACE(c.text);
    io::NetMask mask(c.text);
    EXPECT_EQ(mask.length(), c.length);
    EXPECT_STREQ(mask.toString().str(), c.printed);
    EXPECT_EQ(mask.isMatchAll(), c.matchAll);
    EXPECT_EQ(mask.isSingleHost(), c.singleHost);
    // What is printed is parsed back to the same mask.
    EXPECT_STREQ(io::NetMask(mask.toString()).toString().str(), c.printed);
  }
}

struct BadMaskCase {
  const char* text;
  const char* message;
};

// Prefix lengths outside 0 to 32 or 0 to 128 give "Bad IP mask". A mask of the other family is
// reported as mismatched even when it has a bad octet too, as the row ending in 999 shows; with
// matching families the bad octet gives "Bad IP address/mask".
const BadMaskCase kBadMasks[] = {
    {"1.2.3.4/33", "Bad IP mask"},
    {"1.2.3.4/-1", "Bad IP mask"},
    {"1.2.3.4/", "Bad IP mask"},
    {"1.2.3.4/x", "Bad IP mask"},
    {"::1/129", "Bad IP mask"},
    {"1.2.3.4/ffff::", "Mismatched IP mask"},
    {"::1/255.0.0.0", "Mismatched IP mask"},
    {"256.1.1.1", "Bad IP address/mask"},
    {"1.2.3.4.5", "Bad IP address/mask"},
    {"1..2", "Bad IP address/mask"},
    {"1.2.", "Bad IP address/mask"},
    {"/8", "Bad IP address/mask"},
    {"a.b.c.d", "Bad IP address/mask"},
    {"-1", "Bad IP address/mask"},
    {"host.example", "Bad IP address/mask"},
    {"::g", "Bad IP address/mask"},
    {"::ffff:1.2.3.4/255.255.0.999", "Mismatched IP mask"},
    {"10.0.0.0/255.0.0.256", "Bad IP address/mask"},
    {"1.2.3.4/1.2.3.4.5", "Bad IP address/mask"},
};

TEST(NetMask, BadTextsRaiseTheirMessages) {
  for (const BadMaskCase& c : kBadMasks) {
    SCOPED_TRACE(c.text);
    try {
      io::NetMask mask(c.text);
      // Reached only if the constructor did not throw. An exception of another type is not caught
      // below and fails the test through the framework.
      FAIL() << "accepted as " << mask.toString().str();
    } catch (const io::NetMask::Exception& e) {
      EXPECT_STREQ(e.message(), c.message);
    }
  }
}

struct MatchCase {
  const char* mask;
  const char* address;
  bool matches;
};

const MatchCase kMatches[] = {
    {"192.168.1.77/24", "192.168.1.1", true},
    {"192.168.1.77/24", "192.168.2.1", false},
    {"192.168.1.77/24", "::ffff:192.168.1.1", false},
    {"10.0.0.0/255.0.255.0", "10.9.0.7", true},
    {"10.0.0.0/255.0.255.0", "10.9.1.7", false},
    {"", "10.0.0.1", true},
    {"", "::1", true},
    {"0.0.0.0/0", "::1", false},
    {"::/0", "10.0.0.1", false},
    {"::/0", "2001:db8::1", true},
    {"2001:db8::/32", "[2001:db8:ffff::1]", true},
    {"2001:db8::/32", "2001:db9::1", false},
    {"127.0.0.1", "127.0.0.1", true},
    {"127.0.0.1", "127.0.0.2", false},
};

TEST(NetMask, MatchesAddressesOfItsFamily) {
  for (const MatchCase& c : kMatches) {
    SCOPED_TRACE(std::string(c.mask) + " ~ " + c.address);
    io::NetMask mask(c.mask);
    // The text and the parsed form of an address must give the same answer.
    EXPECT_EQ(mask.contains(c.address), c.matches);
    EXPECT_EQ(mask.matches(io::IpInfo(c.address, 0)), c.matches);
  }
}

TEST(NetMask, ContainsRefusesHostNames) {
  EXPECT_THROW(io::NetMask("10/8").contains("localhost"), plat::Exception);
}

TEST(ProxyError, MessageKindAndCause) {
  struct Case {
    io::ProxyError::Kind kind;
    const char* message;
    const char* text;
  };
  // Without a message the kind's name takes its place, and a value outside the enum reads
  // "invalid".
  const Case cases[] = {
      {io::ProxyError::Kind::ConnectDenied, nullptr,
       "Proxy error via p:3128: ConnectDenied (ConnectDenied)"},
      {io::ProxyError::Kind::AuthenticationFailed, "bad password",
       "Proxy error via p:3128: bad password (AuthenticationFailed)"},
      {static_cast<io::ProxyError::Kind>(99), nullptr, "Proxy error via p:3128: invalid (invalid)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    io::ProxyError e(c.kind, "p:3128", c.message);
    EXPECT_STREQ(e.message(), c.text);
    EXPECT_STREQ(e.type(), "ProxyError");
    EXPECT_STREQ(e.via(), "p:3128");
  }
  io::ProxyError withCause(io::ProxyError::Kind::BadConnection, "p");
  // The temporary is gone after this statement, so the checks below need the error to hold its own
  // copy, with the dynamic type kept.
  withCause.setCause(plat::SystemException("connect", ECONNREFUSED));
  ASSERT_NE(withCause.cause(), nullptr);
  EXPECT_NE(dynamic_cast<const plat::SystemException*>(withCause.cause()), nullptr);
  // Copying drops the cause but keeps the kind and the finished text.
  io::ProxyError copy(withCause);
  EXPECT_EQ(copy.cause(), nullptr);
  EXPECT_EQ(copy.kind(), io::ProxyError::Kind::BadConnection);
  EXPECT_STREQ(copy.kindName(), "BadConnection");
  EXPECT_STREQ(copy.message(), withCause.message());
}

}  // namespace
