#pragma once

// Readers of an HTTP/1.1 message head (first line and header fields) from a
// non-blocking stream, and the token-list scanner that tests a
// "Connection" value for "close". Malformed input raises
// HttpParseException; rdr::BlockException and the end of the stream pass
// through, and parseHead may then be called again to continue.

#include "http/HeaderMap.h"
#include "plat/DString.h"
#include "plat/Exception.h"

namespace rdr {
class InStream;
}

namespace http {

// Type "HttpParse".
class HttpParseException : public plat::Exception {
 public:
  explicit HttpParseException(const char* text) noexcept;
};

class HttpHeaderParser {
 public:
  static constexpr int kMaxLine = 8192;
  // Lines of a head before its empty line, the first line included.
  static constexpr int kMaxLines = 500;

  HttpHeaderParser();
  virtual ~HttpHeaderParser();

  // in: not owned.
  void setInput(rdr::InStream* in) { input = in; }
  // While set, the parser leaves the stream's checkpoint alone.
  void setNoCheckpoint(bool on) { noCheckpoint = on; }

  // Reads up to and including the empty line that ends the head. Called
  // again after a complete head it reads further fields up to the next
  // empty line into the same map (the trailer of a chunked body).
  void parseHead();
  const char* get(const char* name) const { return headers.get(name); }
  HeaderMap& getHeaders() { return headers; }
  const HeaderMap& getHeaders() const { return headers; }
  int lineCount() const { return lines; }

 protected:
  virtual bool parseFirstLine(const char* line) = 0;

 private:
  void readLine();
  void parseHeaderLine(const char* line);

  rdr::InStream* input = nullptr;  // not owned
  plat::DString line;
  int lines = 0;
  bool noCheckpoint = false;
  HeaderMap headers;
};

class HttpResponseHeaderParser : public HttpHeaderParser {
 public:
  const char* version() const { return version_; }
  // -1 until the status line was read.
  int status() const { return status_; }

 protected:
  bool parseFirstLine(const char* line) override;

 private:
  char version_[10] = {};
  int status_ = -1;
};

class HttpRequestHeaderParser : public HttpHeaderParser {
 public:
  const char* method() const { return method_; }
  const char* target() const { return target_; }
  const char* version() const { return version_; }

 protected:
  bool parseFirstLine(const char* line) override;

 private:
  char method_[16] = {};
  char target_[512] = {};
  char version_[10] = {};
};

// Token-list scanner over a NUL-terminated text; the cursor moves on.
// Steps over CRLF followed by a blank or tab, then blanks and tabs; true
// when anything was skipped. "parse error: SP|HT must follow CRLF in LWS".
bool skipLws(const char*& cursor);
// The next token of a comma-separated list, or an empty text when none is
// left. "CR in field must introduce LWS", "sep/CTRL in token".
std::string nextToken(const char*& cursor);
// The list holds the token "close" in any case; null is false.
bool hasCloseToken(const char* text);

}  // namespace http
