#include "http/HttpHeaderParser.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "rdr/InStream.h"

namespace http {

HttpParseException::HttpParseException(const char* text) noexcept : plat::Exception(text) {
  setType("HttpParse");
}

HttpHeaderParser::HttpHeaderParser() {
  line.reserve(1024);
}

HttpHeaderParser::~HttpHeaderParser() = default;

void HttpHeaderParser::readLine() {
  bool sawNul = false;
  try {
    input->readLine(line, kMaxLine, &sawNul);
  } catch (rdr::StringTooLongException&) {
    throw HttpParseException("Line exceeds maximum length");
  }
  if (sawNul) throw HttpParseException("Line has embedded nul");
}

void HttpHeaderParser::parseHead() {
  if (lines == 0) {
    readLine();
    if (!parseFirstLine(line.str())) throw HttpParseException("Bad first line");
    if (!noCheckpoint) input->setCheckpoint();
    lines++;
  }
  while (lines <= kMaxLines) {
    readLine();
    if (line.empty()) {
      if (!noCheckpoint) input->setCheckpoint();
      return;
    }
    parseHeaderLine(line.str());
    if (!noCheckpoint) input->setCheckpoint();
    lines++;
  }
  throw HttpParseException("Too many headers");
}

void HttpHeaderParser::parseHeaderLine(const char* text) {
  if (text[0] == ' ' || text[0] == '\t') throw HttpParseException("Unsupported 'obs-fold' header");
  const char* colon = strchr(text, ':');
  if (!colon) throw HttpParseException("No colon in header");
  std::string name(text, colon - text);
  const char* value = colon + 1;
  while (*value == ' ' || *value == '\t')
    value++;
  headers.add(name.c_str(), value);
}

bool HttpResponseHeaderParser::parseFirstLine(const char* text) {
  const char* sp = strchr(text, ' ');
  if (!sp || sp == text) return false;
  const char* digits = sp + 1;
  const char* sp2 = strchr(digits, ' ');
  if (!sp2 || sp2 == digits) return false;
  int value = 0;
  for (const char* p = digits; p < sp2; p++) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    if (value > 999) return false;
  }
  if (value < 100) return false;
  version_[0] = '\0';
  plat::strCatSafe(version_, sizeof(version_), text, int(sp - text));
  status_ = value;
  return true;
}

bool HttpRequestHeaderParser::parseFirstLine(const char* text) {
  const char* sp = strchr(text, ' ');
  if (!sp) return false;
  const char* sp2 = strchr(sp + 1, ' ');
  if (!sp2) return false;
  method_[0] = target_[0] = version_[0] = '\0';
  plat::strCatSafe(method_, sizeof(method_), text, int(sp - text));
  plat::strCatSafe(target_, sizeof(target_), sp + 1, int(sp2 - sp - 1));
  plat::strCatSafe(version_, sizeof(version_), sp2 + 1);
  return true;
}

bool skipLws(const char*& cursor) {
  const char* start = cursor;
  if (cursor[0] == '\r' && cursor[1] == '\n') {
    cursor += 2;
    if (*cursor != ' ' && *cursor != '\t')
      throw HttpParseException("parse error: SP|HT must follow CRLF in LWS");
  }
  while (*cursor == ' ' || *cursor == '\t')
    cursor++;
  return cursor != start;
}

namespace {

bool isSeparator(char c) {
  return strchr("()<>,;:/[]?={}@\\\" \t", c) != nullptr;
}

bool isControl(char c) {
  return (c >= 1 && c <= 31) || c == 127;
}

}  // namespace

std::string nextToken(const char*& cursor) {
  for (;;) {
    bool moved = skipLws(cursor);
    while (*cursor == ',') {
      cursor++;
      moved = true;
    }
    if (!moved) break;
  }
  const char* start = cursor;
  while (*cursor && !isSeparator(*cursor) && !isControl(*cursor))
    cursor++;
  std::string token(start, cursor - start);
  char c = *cursor;
  if (c == '\0' || c == ' ' || c == '\t' || c == ',') return token;
  if (c == '\r') {
    if (cursor[1] == '\n' && (cursor[2] == ' ' || cursor[2] == '\t')) {
      skipLws(cursor);
      return token;
    }
    throw HttpParseException("CR in field must introduce LWS");
  }
  throw HttpParseException("sep/CTRL in token");
}

bool hasCloseToken(const char* text) {
  if (!text) return false;
  const char* cursor = text;
  for (;;) {
    std::string token = nextToken(cursor);
    if (token.empty()) return false;
    if (strcasecmp(token.c_str(), "close") == 0) return true;
  }
}

}  // namespace http
