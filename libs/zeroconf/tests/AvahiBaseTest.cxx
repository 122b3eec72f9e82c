/*
 * Checks the parts of the Avahi layer that need no running daemon: the mapping of error codes, the
 * building of full service names, and the library binding with its exception texts. The first two
 * tests walk through tables of cases. The last one begins with libraries that cannot be loaded and
 * goes on with the installed ones, or skips that half when they are missing.
 */
#include <gtest/gtest.h>

#include <string>

#include "Skip.h"
#include "zeroconf/AvahiApi.h"
#include "zeroconf/AvahiException.h"

namespace {

TEST(AvahiErrorCode, Table) {
  struct Case {
    int avahi, dnssd;
  };
  // Several Avahi codes share one DNS-SD code, so the mapping cannot be reversed: -3 and -4 both
  // give -65540. The positive 7 covers a value outside the negative error codes and gives the same
  // result as -1.
  const Case cases[] = {
      {0, 0},        {-1, -65537},  {-5, -65537},  {-19, -65537}, {-22, -65537}, {-31, -65537},
      {-2, -65542},  {-3, -65540},  {-4, -65540},  {-6, -65540},  {-7, -65540},  {-9, -65540},
      {-14, -65540}, {-33, -65540}, {-8, -65548},  {-15, -65568}, {-16, -65553}, {-18, -65553},
      {-20, -65553}, {-21, -65549}, {-25, -65549}, {-23, -65563}, {-26, -65563}, {-24, -65539},
      {-27, -65552}, {-28, -65552}, {-29, -65543}, {-30, -65538}, {-32, -65551}, {-34, -65537},
      {7, -65537},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.avahi);
    EXPECT_EQ(zeroconf::dnssdErrorCode(c.avahi), c.dnssd);
  }
}

TEST(AvahiServiceName, Escaping) {
  struct Case {
    const char *name, *type, *domain;
    const char* expected;  // null: refused with error
    const char* error;
  };
  // The instance name is raw text and gets escaped: dots and backslashes take a backslash, other
  // special bytes become three octal digits, so a tab (9) turns into \011. The domain is expected
  // to be escaped already and is only checked. A plain final dot is not doubled, but "dom\." ends
  // in an escaped dot and still gets one. \065 fits in a byte, while \777 would be 511 and is
  // refused.
  const Case cases[] = {
      {"host:5 (user)", "_rfb._tcp", "local", "host:5 (user)._rfb._tcp.local.", nullptr},
      {"a.b\\c", "_rfb._udp", "local.", "a\\.b\\\\c._rfb._udp.local.", nullptr},
      {"caf\xc3\xa9\t", "_rfb._tcp", "local", "caf\\303\\251\\011._rfb._tcp.local.", nullptr},
      {"", "_rfb._tcp", "local", "_rfb._tcp.local.", nullptr},
      {"x", "_rfb._tcp", "my\\.dom", "x._rfb._tcp.my\\.dom.", nullptr},
      {"x", "_rfb._tcp", "dom\\.", "x._rfb._tcp.dom\\..", nullptr},
      {"x", "_rfb._tcp", "d\\065", "x._rfb._tcp.d\\065.", nullptr},
      {"x", "_rfb tcp", "local", nullptr, "Illegal DNS label: _rfb tcp"},
      {"x", "_rfb._tcp.", "local", nullptr, "Illegal DNS label: _rfb._tcp."},
      {"x", "_rfb._tcp", "", nullptr, "mDNS record requires a domain"},
      {"x", "_rfb._tcp", nullptr, nullptr, "mDNS record requires a domain"},
      {"x", "_rfb._tcp", "a\\x", nullptr, "Illegal escape sequence"},
      {"x", "_rfb._tcp", "a\\777", nullptr, "Illegal escape sequence"},
      {"x", "_rfb._tcp", "a\\", nullptr, "Illegal escape sequence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.type + " / " + (c.domain ? c.domain : "(none)"));
    if (c.expected) {
      EXPECT_STREQ(zeroconf::fullServiceName(c.name, c.type, c.domain).get(), c.expected);
    } else {
      try {
        zeroconf::fullServiceName(c.name, c.type, c.domain);
        ADD_FAILURE() << "accepted";
      } catch (plat::Exception& e) {
        EXPECT_STREQ(e.str(), c.error);
      }
    }
  }
}

TEST(AvahiApi, BindingAndExceptionText) {
  // Without the libraries nothing is bound and the text still reads.
  zeroconf::AvahiApi none("zel-no-such-avahi-client[3]", "zel-no-such-avahi-common[3]");
  EXPECT_FALSE(none.available);
  for (int i = 0; i < zeroconf::AvahiApi::kEntryCount; i++)
    EXPECT_EQ(none.function(zeroconf::AvahiApi::Entry(i)), nullptr);
  // With nothing bound there is no library text to look up, and an empty function name leaves out
  // the prefix.
  zeroconf::AvahiException plain(none, "", -26);
  EXPECT_STREQ(plain.str(), "Unknown error (-26)");
  EXPECT_STREQ(plain.type(), "AvahiException");

  const zeroconf::AvahiApi& api = zeroconf::AvahiApi::get();
  if (!api.available)
    ZEL_SKIP_MISSING() << "libavahi-client.so.3 or libavahi-common.so.3 not installed";
  zeroconf::AvahiException e(api, "avahi_client_new", -26);
  EXPECT_STREQ(e.str(), "avahi_client_new: Daemon not running (-26)");
  EXPECT_EQ(e.code(), -26);
  // A null function name leaves out the prefix just as an empty one does.
  EXPECT_STREQ(zeroconf::AvahiException(api, nullptr, -8).str(), "Local name collision (-8)");
}

}  // namespace
