// The head readers and the token scanner, each head also fed one byte at a
// time.

#include <gtest/gtest.h>

#include <string>

#include "HttpTestUtil.h"
#include "http/HttpHeaderParser.h"

namespace {

using http::HttpParseException;
using http::HttpResponseHeaderParser;

std::string lines(int n, const char* line = "X-A: b") {
  std::string s;
  for (int i = 0; i < n; i++)
    s += std::string(line) + "\r\n";
  return s;
}

struct HeadCase {
  const char* name;
  std::string head;
  const char* error;  // null: accepted
  int status;
  const char* header;
  const char* value;
};

std::string parseOutcome(const std::string& head, int chunk, HttpResponseHeaderParser& p) {
  try {
    bool done = http_test::feed(head, chunk, [&](rdr::InStream& in) {
      p.setInput(&in);
      p.parseHead();
    });
    return done ? "" : "blocked";
  } catch (HttpParseException& e) {
    EXPECT_STREQ(e.type(), "HttpParse");
    return e.message();
  }
}

TEST(HttpHeaderParser, HeadsAtOnceAndByteByByte) {
  const HeadCase cases[] = {
      {"plain", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", nullptr, 200, "content-length",
       "5"},
      {"empty reason", "HTTP/1.1 200 \r\n\r\n", nullptr, 200, nullptr, nullptr},
      {"no blank after status", "HTTP/1.1 200\r\n\r\n", "Bad first line", 0, nullptr, nullptr},
      {"status 99", "HTTP/1.1 99 x\r\n\r\n", "Bad first line", 0, nullptr, nullptr},
      {"status 1000", "HTTP/1.1 1000 x\r\n\r\n", "Bad first line", 0, nullptr, nullptr},
      {"no version", " 200 OK\r\n\r\n", "Bad first line", 0, nullptr, nullptr},
      {"bare line feeds", "HTTP/1.1 404 Not Found\nA: 1\n\n", nullptr, 404, "A", "1"},
      {"499 headers", "HTTP/1.1 200 OK\r\n" + lines(499) + "\r\n", nullptr, 200, "x-a", nullptr},
      {"500 headers", "HTTP/1.1 200 OK\r\n" + lines(500) + "\r\n", "Too many headers", 0, nullptr,
       nullptr},
      {"line of 8192", "HTTP/1.1 200 OK\r\nA: " + std::string(8189, 'x') + "\r\n\r\n", nullptr, 200,
       "A", nullptr},
      {"line of 8193", "HTTP/1.1 200 OK\r\nA: " + std::string(8190, 'x') + "\r\n\r\n",
       "Line exceeds maximum length", 0, nullptr, nullptr},
      {"repeated", "HTTP/1.1 200 OK\r\nVary: a\r\nvary: b\r\n\r\n", nullptr, 200, "VARY", "a,b"},
      {"folded", "HTTP/1.1 200 OK\r\nA: 1\r\n\tmore\r\n\r\n", "Unsupported 'obs-fold' header", 0,
       nullptr, nullptr},
      {"no colon", "HTTP/1.1 200 OK\r\nNoColon\r\n\r\n", "No colon in header", 0, nullptr, nullptr},
      {"blanks kept at end", "HTTP/1.1 200 OK\r\nA:   v  \r\n\r\n", nullptr, 200, "a", "v  "},
      {"nul", std::string("HTTP/1.1 200 OK\r\nA: x\0y\r\n\r\n", 27), "Line has embedded nul", 0,
       nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // A long line fed byte by byte is read again from its start at every
    // byte: those go in small pieces instead, to keep the test fast.
    const bool longLine = std::string(c.name).rfind("line of", 0) == 0;
    for (int chunk : {0, longLine ? 97 : 1}) {
      SCOPED_TRACE(std::string(c.name) +
                   (chunk ? " in pieces of " + std::to_string(chunk) : " at once"));
      HttpResponseHeaderParser p;
      std::string outcome = parseOutcome(c.head, chunk, p);
      if (c.error) {
        EXPECT_EQ(outcome, c.error);
        continue;
      }
      ASSERT_EQ(outcome, "");
      EXPECT_EQ(p.status(), c.status);
      if (c.header && c.value) {
        EXPECT_STREQ(p.get(c.header), c.value);
      } else if (c.header) {
        EXPECT_NE(p.get(c.header), nullptr);
      }
    }
  }
}

TEST(HttpHeaderParser, NameKeepsFirstSpellingAndVersion) {
  HttpResponseHeaderParser p;
  ASSERT_EQ(parseOutcome("HTTP/1.0 200 OK\r\nX-Thing: a\r\nX-THING: b\r\n\r\n", 0, p), "");
  EXPECT_STREQ(p.version(), "HTTP/1.0");
  ASSERT_EQ(p.getHeaders().size(), 1);
  EXPECT_EQ(p.getHeaders().begin()->first, "X-Thing");
}

TEST(HttpHeaderParser, TrailersContinueTheSameMapAndCount) {
  HttpResponseHeaderParser p;
  std::string bytes = "HTTP/1.1 200 OK\r\nA: 1\r\n\r\nB: 2\r\n\r\n";
  bool headDone = false;
  bool done = http_test::feed(bytes, 1, [&](rdr::InStream& in) {
    p.setInput(&in);
    if (!headDone) p.parseHead();
    headDone = true;
    p.parseHead();
  });
  ASSERT_TRUE(done);
  EXPECT_STREQ(p.get("a"), "1");
  EXPECT_STREQ(p.get("b"), "2");
  EXPECT_EQ(p.lineCount(), 3);
}

TEST(HttpHeaderParser, RequestForm) {
  http::HttpRequestHeaderParser p;
  bool done = http_test::feed("GET /a?b HTTP/1.1\r\nHost: h\r\n\r\n", 1, [&](rdr::InStream& in) {
    p.setInput(&in);
    p.parseHead();
  });
  ASSERT_TRUE(done);
  EXPECT_STREQ(p.method(), "GET");
  EXPECT_STREQ(p.target(), "/a?b");
  EXPECT_STREQ(p.version(), "HTTP/1.1");
  EXPECT_STREQ(p.get("host"), "h");
}

TEST(HttpTokens, CloseToken) {
  const struct {
    const char* text;
    bool close;
    const char* error;
  } cases[] = {
      {"close", true, nullptr},
      {"keep-alive, Close", true, nullptr},
      {",,close", true, nullptr},
      {"closed", false, nullptr},
      {"", false, nullptr},
      {nullptr, false, nullptr},
      {"upgrade2, keep-alive", false, nullptr},
      {"a@b", false, "sep/CTRL in token"},
      {"a;b", false, "sep/CTRL in token"},
      {"keep-alive,\r\n close", true, nullptr},
      {"keep-alive\r\nclose", false, "CR in field must introduce LWS"},
      {"\r\nclose", false, "parse error: SP|HT must follow CRLF in LWS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    try {
      EXPECT_EQ(http::hasCloseToken(c.text), c.close);
      EXPECT_EQ(c.error, nullptr);
    } catch (HttpParseException& e) {
      ASSERT_NE(c.error, nullptr) << e.message();
      EXPECT_STREQ(e.message(), c.error);
    }
  }
}

}  // namespace
