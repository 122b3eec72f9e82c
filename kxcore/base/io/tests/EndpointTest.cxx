/*
 * Checks, mostly from tables, how endpoint text, URIs and file URLs are taken apart and put
 * together again. Parsing and formatting share a base port and a range, and one test feeds the
 * printed forms back into the parser to show that the two agree. Bad input has to raise an
 * exception, which is recognised by its key or by its message. Messages depend on the locale, so
 * the tests that compare them set one first.
 */
#include <gtest/gtest.h>

#include <string>

#include "io/EndpointInvalid.h"
#include "io/EndpointUri.h"
#include "io/endpointName.h"
#include "loc/LocaleSetter.h"

namespace {

// A row with a host expects success; a row without one expects EndpointInvalid with the given key,
// and its port is then not compared.
struct ParseCase {
  const char* text;
  // Port used when the text names none. Neither -1 nor 0 is a usable default, so a bare "host"
  // then fails with the badport key.
  int base;
  // After a single colon, a number below this is an offset from base: with 5900 and 100, "host:99"
  // gives 5999 while "host:100" gives port 100. A double colon bypasses the offset, so "host::1"
  // is port 1. A range of 0 turns offsets off.
  int range;
  const char* host;  // null: raises key
  int port;
  const char* key;
};

// Empty text means localhost when base supplies a port, but raises the empty key when base is -1.
// Brackets have to enclose the whole host, so "a[b:1" and "[::1]x" both fail. The last rows sit on
// either side of the highest port, 65535.
const ParseCase kParse[] = {
    {"host:1", 5900, 100, "host", 5901, nullptr},
    {"host:5901", 5900, 100, "host", 5901, nullptr},
    {"host:99", 5900, 100, "host", 5999, nullptr},
    {"host:100", 5900, 100, "host", 100, nullptr},
    {"host::1", 5900, 100, "host", 1, nullptr},
    {"host", 5900, 100, "host", 5900, nullptr},
    {"host:2", 5500, 100, "host", 5502, nullptr},
    {"host:", 5900, 100, "host", 5900, nullptr},
    {"host::", 5900, 100, "host", 5900, nullptr},
    {"", 5900, 100, "localhost", 5900, nullptr},
    {":3", 5900, 100, "localhost", 5903, nullptr},
    {"::22", 5900, 100, "localhost", 22, nullptr},
    {"[::1]:2", 5900, 100, "[::1]", 5902, nullptr},
    {"[::1]::2", 5900, 100, "[::1]", 2, nullptr},
    {"[::1]", 5900, 100, "[::1]", 5900, nullptr},
    {"[fe80::1%eth0]:7", -1, 0, "[fe80::1%eth0]", 7, nullptr},
    {"10.0.0.1:443", -1, 0, "10.0.0.1", 443, nullptr},
    {"10.0.0.1:1", -1, 0, "10.0.0.1", 1, nullptr},
    {"h:1", 443, 0, "h", 1, nullptr},
    {"h", 443, 0, "h", 443, nullptr},
    {"", -1, 0, nullptr, 0, "io_error_endpoint_empty"},
    {"[]", 5900, 100, nullptr, 0, "io_error_endpoint_empty"},
    {"[::1", 5900, 100, nullptr, 0, "io_error_endpoint_bracket"},
    {"[::1]x", 5900, 100, nullptr, 0, "io_error_endpoint_general"},
    {"[::1]]", 5900, 100, nullptr, 0, "io_error_endpoint_general"},
    {"[a[b]:1", 5900, 100, nullptr, 0, "io_error_endpoint_general"},
    {"a[b:1", 5900, 100, nullptr, 0, "io_error_endpoint_general"},
    {"a]b", 5900, 100, nullptr, 0, "io_error_endpoint_general"},
    {"host::0", 5900, 100, nullptr, 0, "io_error_endpoint_badport"},
    {"host::70000", 5900, 100, nullptr, 0, "io_error_endpoint_badport"},
    {"host::5x", 5900, 100, nullptr, 0, "io_error_endpoint_badport"},
    {"host:abc", 5900, 100, nullptr, 0, "io_error_endpoint_badport"},
    {"host:-1", 5900, 100, nullptr, 0, "io_error_endpoint_badport"},
    {"host:::1", 5900, 100, nullptr, 0, "io_error_endpoint_badport"},
    {"host:99999999999", 5900, 100, nullptr, 0, "io_error_endpoint_badport"},
    {"host", -1, 0, nullptr, 0, "io_error_endpoint_badport"},
    {"host", 0, 0, nullptr, 0, "io_error_endpoint_badport"},
    {"host:65535", -1, 0, "host", 65535, nullptr},
    {"host:65536", -1, 0, nullptr, 0, "io_error_endpoint_badport"},
};

TEST(ParseEndpoint, HostPortAndErrors) {
  for (const ParseCase& c : kParse) {
    SCOPED_TRACE(std::string(c.text) + " base " + std::to_string(c.base));
    // Both outputs start with values that no row expects, so one that parseEndpoint left alone
    // would show up.
    plat::String host("previous");
    int port = -7;
    if (c.host) {
      io::parseEndpoint(c.text, host, &port, c.base, c.range);
      EXPECT_STREQ(host.get(), c.host);
      EXPECT_EQ(port, c.port);
    } else {
      try {
        io::parseEndpoint(c.text, host, &port, c.base, c.range);
        FAIL() << "accepted";
      } catch (const io::EndpointInvalid& e) {
        EXPECT_STREQ(e.key(), c.key);
        EXPECT_STREQ(e.type(), "EndpointInvalid");
      }
      EXPECT_TRUE(host.isNull());  // the previous host is freed first
    }
  }
}

// With a null port pointer, text without a port passes although base is -1, a combination that
// fails in the table above when a port is asked for. Text that does name a port, after one colon
// or two, is refused instead of having the port silently dropped.
TEST(ParseEndpoint, CallerWithoutPortRefusesOne) {
  plat::String host;
  io::parseEndpoint("example.org", host, nullptr, -1, 0);
  EXPECT_STREQ(host.get(), "example.org");
  io::parseEndpoint("[::1]", host, nullptr, -1, 0);
  EXPECT_STREQ(host.get(), "[::1]");
  for (const char* text : {"example.org:1", "example.org::2", "[::1]:3"}) {
    SCOPED_TRACE(text);
    try {
      io::parseEndpoint(text, host, nullptr, -1, 0);
      FAIL() << "accepted";
    } catch (const io::EndpointInvalid& e) {
      EXPECT_STREQ(e.key(), "io_error_endpoint_badport");
    }
  }
}

TEST(EndpointInvalid, MessagesAreTheEnglishTexts) {
  loc::LocaleSetter english("en_US");  // the texts checked are English
  struct Case {
    const char* key;
    const char* text;
  };
  const Case cases[] = {
      {"io_error_endpoint_empty", "Invalid endpoint: empty host and/or port"},
      {"io_error_endpoint_bracket", "Invalid endpoint: unmatched \"[\" in host"},
      {"io_error_endpoint_badport", "Invalid endpoint: port not correctly specified"},
      {"io_error_endpoint_badescape", "Invalid endpoint: incorrect % escape"},
      {"io_error_endpoint_general", "Invalid endpoint"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_STREQ(io::EndpointInvalid(c.key).message(), c.text);
  }
}

// The key stays the same while the message changes with the locale, so a comparison by key holds
// in either language.
TEST(EndpointInvalid, MessagesFollowTheThreadLanguage) {
  loc::LocaleSetter german("de_DE");
  EXPECT_STREQ(io::EndpointInvalid("io_error_endpoint_general").message(), "Ungültiger Endpunkt");
}

struct FormatCase {
  const char* host;
  // A port equal to base is left out. Within range above base it becomes an offset, so 5999 with
  // 5900 and 100 gives ":99". At offset 100, or below base, it takes the double colon, because
  // "h:22" would be read back as 5922. Range 0 prints a plain ":port", and range -1 the double
  // colon.
  int port, base, range;
  const char* text;
};

const FormatCase kFormat[] = {
    {"::1", 5901, 5900, 100, "[::1]:1"},
    {"h", 22, 5900, 100, "h::22"},
    {"h", 5900, 5900, 100, "h"},
    {"h", 5999, 5900, 100, "h:99"},
    {"h", 6000, 5900, 100, "h::6000"},
    {"h", 5502, 5500, 100, "h:2"},
    {"h", 443, 443, 0, "h"},
    {"h", 8443, 443, 0, "h:8443"},
    {"[::1]", 80, -1, 0, "[::1]:80"},
    {"192.0.2.7", 5900, -1, -1, "192.0.2.7::5900"},
    {"[::1]", 5900, -1, -1, "[::1]::5900"},
};

TEST(FormatEndpoint, DisplayNumbersPortsAndBrackets) {
  for (const FormatCase& c : kFormat) {
    SCOPED_TRACE(std::string(c.host) + " " + std::to_string(c.port));
    EXPECT_STREQ(io::formatEndpoint(c.host, c.port, c.base, c.range).str(), c.text);
  }
}

TEST(FormatEndpoint, PrintedEndpointsParseBack) {
  for (const FormatCase& c : kFormat) {
    // Rows with a negative range pin down the printed text alone.
    if (c.range < 0) continue;
    SCOPED_TRACE(c.text);
    plat::String host;
    int port = 0;
    io::parseEndpoint(io::formatEndpoint(c.host, c.port, c.base, c.range), host, &port, c.base,
                      c.range);
    EXPECT_EQ(port, c.port);
    // Parsing keeps the brackets that formatting added: "::1" with port 5901 is printed as
    // "[::1]:1" and comes back as "[::1]", so the expected host is bracketed first.
    EXPECT_STREQ(host.get(), io::bracketIpv6Host(c.host).str());
  }
}

TEST(Endpoint, BracketsAndNormalisedHost) {
  EXPECT_STREQ(io::stripBrackets("[::1]").str(), "::1");
  EXPECT_STREQ(io::stripBrackets("h").str(), "h");
  EXPECT_THROW(io::stripBrackets("[::1"), io::EndpointInvalid);
  EXPECT_STREQ(io::bracketIpv6Host("::1").str(), "[::1]");
  // Bracketing a host that already has brackets must not add a second pair.
  EXPECT_STREQ(io::bracketIpv6Host("[::1]").str(), "[::1]");
  EXPECT_STREQ(io::bracketIpv6Host("10.0.0.1").str(), "10.0.0.1");

  // The port here is the default one. Text that names it loses it, as "h:443" becomes "h", while a
  // different port such as 80 stays in the result.
  struct Case {
    const char* text;
    int port;
    const char* normal;
  };
  const Case cases[] = {
      {"h:443", 443, "h"},     {"h:80", 443, "h:80"}, {"[::1]:80", 443, "[::1]:80"},
      {"[::1]", 443, "[::1]"}, {"h", 1812, "h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(io::getEndpointHost(c.text, c.port).str(), c.normal);
  }
}

TEST(Endpoint, EscapeAndUnescape) {
  // A space stays as it is while "/" becomes %2F; makeUriPath, tested below, turns a space into
  // %20 as well.
  EXPECT_STREQ(io::escapeEndpoint("a b/c").str(), "a b%2Fc");
  EXPECT_STREQ(io::escapeEndpoint("!$&'()*+,-.;=_~").str(), "!$&'()*+,-.;=_~");
  EXPECT_STREQ(io::escapeEndpoint("\"#%/:<>?@[\\]^`{|}").str(),
               "%22%23%25%2F%3A%3C%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D");
  // Control bytes, 0x7f included, are escaped, but the two bytes above 0x7f pass through
  // unchanged.
  EXPECT_STREQ(io::escapeEndpoint("\x01\x7f\xc3\xa9").str(), "%01%7F\xc3\xa9");

  // The flag decides whether "+" stands for a space or for itself.
  EXPECT_STREQ(io::unescapeEndpoint("a+b%2Fc", true).str(), "a b/c");
  EXPECT_STREQ(io::unescapeEndpoint("a+b", false).str(), "a+b");
  // The byte 0xff cannot occur in UTF-8, so it is replaced with U+FFFD, whose three bytes are
  // compared here.
  EXPECT_STREQ(io::unescapeEndpoint("%ff", false).str(), "\xef\xbf\xbd");  // repaired
  // An escape needs two hex digits: these have wrong digits, one digit and none.
  for (const char* bad : {"%zz", "%4", "abc%"}) {
    SCOPED_TRACE(bad);
    try {
      io::unescapeEndpoint(bad, false);
      FAIL() << "accepted";
    } catch (const io::EndpointInvalid& e) {
      EXPECT_STREQ(e.key(), "io_error_endpoint_badescape");
    }
  }
}

// An error without a key of its own gives null. EXPECT_STREQ takes two null pointers as equal, so
// the last two rows need no separate check.
TEST(Endpoint, TcpConnectErrorKeys) {
  struct Case {
    int err;
    const char* key;
  };
  const Case cases[] = {
      {ENETUNREACH, "io_error_ip_nethostunreach"},
      {EHOSTDOWN, "io_error_ip_nethostunreach"},
      {EHOSTUNREACH, "io_error_ip_nethostunreach"},
      {ECONNABORTED, "io_error_tcp_conndropped"},
      {ETIMEDOUT, "io_error_tcp_timedout"},
      {ECONNREFUSED, "io_error_tcp_connrefused"},
      {ECONNRESET, nullptr},
      {0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_STREQ(io::tcpConnectErrorKey(c.err), c.key);
  }
}

TEST(EndpointUri, FieldsOfAFullUri) {
  io::EndpointUri uri;
  // The text is split before it is unescaped, so %3A in the password becomes a colon without
  // acting as a separator. The scheme is lower-cased, both slashes before the path are dropped,
  // and the host keeps its brackets and port as text.
  uri.parse("HTTP+S://us%20er:pa%3Ass@[2001:db8::1]:8080//a/b?x=1#f");
  EXPECT_STREQ(uri.scheme.get(), "http+s");
  EXPECT_STREQ(uri.user.get(), "us er");
  EXPECT_STREQ(uri.password.get(), "pa:ss");
  EXPECT_STREQ(uri.host.get(), "[2001:db8::1]:8080");
  EXPECT_STREQ(uri.path.get(), "a/b");
  EXPECT_STREQ(uri.query.get(), "x=1");
  EXPECT_STREQ(uri.fragment.get(), "f");
}

// Null means that the part is absent. The path differs: it is empty, not null, when the URI has
// none.
struct UriCase {
  const char* text;
  const char* scheme;
  const char* user;
  const char* host;
  const char* path;
  const char* query;
  const char* fragment;
};

const UriCase kUris[] = {
    {"proxy.example:3128", nullptr, nullptr, "proxy.example:3128", "", nullptr, nullptr},
    {"http://h", "http", nullptr, "h", "", nullptr, nullptr},
    {"http://h/", "http", nullptr, "h", "", nullptr, nullptr},
    {"http://h?q", "http", nullptr, "h", "", "q", nullptr},
    {"http://h#f?x", "http", nullptr, "h", "", nullptr, "f?x"},
    {"http://u@h/p", "http", "u", "h", "p", nullptr, nullptr},
    {"http://h/p@q", "http", nullptr, "h", "p@q", nullptr, nullptr},
    {"1http://h", nullptr, nullptr, "1http:", "h", nullptr, nullptr},
    {"socks5://[::1]", "socks5", nullptr, "[::1]", "", nullptr, nullptr},
    {"", nullptr, nullptr, "", "", nullptr, nullptr},
};

TEST(EndpointUri, FieldTable) {
  for (const UriCase& c : kUris) {
    SCOPED_TRACE(c.text);
    io::EndpointUri uri;
    // No row has a password, so a value left from before the call must be cleared by parse.
    uri.password.assign("stale");
    uri.parse(c.text);
    EXPECT_STREQ(uri.scheme.get(), c.scheme);
    EXPECT_STREQ(uri.user.get(), c.user);
    EXPECT_STREQ(uri.host.get(), c.host);
    EXPECT_STREQ(uri.path.get(), c.path);
    EXPECT_STREQ(uri.query.get(), c.query);
    EXPECT_STREQ(uri.fragment.get(), c.fragment);
    EXPECT_TRUE(uri.password.isNull());
  }
}

TEST(EndpointUri, ErrorsCarryTheEndpointInvalidType) {
  loc::LocaleSetter english("en_US");  // the texts checked are English
  struct Case {
    const char* text;
    const char* message;
  };
  // A second raw colon before the "@" is refused; a colon inside a password has to be written as
  // %3A, as in the full URI above.
  const Case cases[] = {
      {"http://a:b:c@h", "Invalid endpoint"},
      {"http://[::1/p", "Invalid endpoint: unmatched \"[\" in host"},
      {"http://a%zz@h", "Invalid endpoint: incorrect % escape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    io::EndpointUri uri;
    try {
      uri.parse(c.text);
      FAIL() << "accepted";
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.type(), "EndpointInvalid");
      EXPECT_STREQ(e.message(), c.message);
    }
  }
  io::EndpointUri uri;
  // Null text leaves the host null, whereas empty text gives an empty host in the table above.
  uri.parse(nullptr);
  EXPECT_TRUE(uri.host.isNull());
}

TEST(UriQuery, PiecesNamesAndValues) {
  loc::LocaleSetter english("en_US");  // the texts checked are English
  // Both "&" and ";" separate pieces, and the empty piece between the two semicolons is skipped,
  // so five pieces give four entries.
  plat::StrMap q = io::parseUriQuery("a=1&b;;c=x+y&d=%41", true);
  ASSERT_EQ(q.size(), 4u);
  EXPECT_STREQ(q.getValue("a"), "1");
  // A name without "=" is stored with a null value. getValue alone could not tell it from a
  // missing name, hence the lookup with find.
  EXPECT_NE(q.find("b"), q.end());
  EXPECT_EQ(q.getValue("b"), nullptr);
  EXPECT_STREQ(q.getValue("c"), "x y");
  EXPECT_STREQ(q.getValue("d"), "A");
  EXPECT_STREQ(io::parseUriQuery("c=x+y", false).getValue("c"), "x+y");
  EXPECT_TRUE(io::parseUriQuery("", false).empty());
  try {
    // A repeated name is an error; neither value wins.
    io::parseUriQuery("a=1&a=2", false);
    FAIL() << "accepted";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.type(), "EndpointInvalid");
    EXPECT_STREQ(e.message(), "Invalid endpoint");
  }
}

TEST(UriPath, PathAndQuery) {
  // The leading slash is added when it is missing and not doubled when present, and an empty query
  // leaves out the "?".
  EXPECT_STREQ(io::makeUriPath("a/b", "x=1").str(), "/a/b?x=1");
  EXPECT_STREQ(io::makeUriPath("/a", "").str(), "/a");
  EXPECT_STREQ(io::makeUriPath(nullptr, nullptr).str(), "/");
  plat::StrMap q;
  // Names and values from a map are escaped one by one, so the "/" in a value cannot be taken for
  // a path separator. A null value prints the name without "=", the form that parseUriQuery reads
  // back as null.
  q.set("n m", "v/w");
  q.set("z", nullptr);
  EXPECT_STREQ(io::makeUriPath("p", q).str(), "/p?n%20m=v%2Fw&z");
}

TEST(FileUrl, PathFromUrl) {
  loc::LocaleSetter english("en_US");  // the texts checked are English
  struct Case {
    const char* url;
    const char* path;  // null: raises message
    const char* message;
  };
  // The server may be empty or localhost, and query and fragment are dropped. An escaped slash is
  // refused because decoding it would add a path separator. Where a malformed escape comes before
  // an escaped slash, the malformed one is reported.
  const Case cases[] = {
      {"file:///tmp/a%20b", "/tmp/a b", nullptr},
      {"FILE://localhost/tmp/x", "/tmp/x", nullptr},
      {"file://", "/", nullptr},
      {"file:///tmp/../etc/./x?q#f", "/etc/x", nullptr},
      {"file://server/tmp/x", nullptr, "Unsupported server name in file:// URL"},
      {"file:///tmp/a%2fb", nullptr, "File names may not contain '/'"},
      {"file:///tmp/a%2Fb", nullptr, "File names may not contain '/'"},
      {"file:///tmp/%zz%2F", nullptr, "Invalid endpoint: incorrect % escape"},
      {"http://h/x", nullptr, "File URL must start with file://"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    if (c.path) {
      EXPECT_STREQ(io::pathFromFileUrl(c.url).str(), c.path);
      continue;
    }
    try {
      io::pathFromFileUrl(c.url);
      FAIL() << "accepted";
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.message(), c.message);
    }
  }
  // The path is normalised on the way out too: the doubled slash and the "." step disappear. A
  // relative path has no place in a file URL and raises.
  EXPECT_STREQ(io::fileUrlFromPath("/tmp//a/./b").str(), "file:///tmp/a/b");
  try {
    io::fileUrlFromPath("tmp/a");
    FAIL() << "accepted";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.message(), "File URL requires absolute path");
  }
}

}  // namespace
