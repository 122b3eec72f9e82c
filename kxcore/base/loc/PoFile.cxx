#include "loc/PoFile.h"

#include <string.h>

#include "loc/Localize.h"
#include "loc/impl/LocLog.h"
#include "plat/Exception.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"

namespace loc {

namespace {

constexpr int kMaxLineLength = 262144;

enum class Keyword { kNone, kMsgid, kMsgstr };

char escapedChar(char c) {
  switch (c) {
    case '"':
    case '\'':
    case '?':
    case '\\':
      return c;
    case 'a':
      return '\a';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'v':
      return '\v';
    default:
      return 0;
  }
}

// One entry being collected.
class PoReader {
 public:
  PoReader(const char* description, const char* locale)
      : description_(description), locale_(locale) {}

  void line(const char* text) {
    lineNo_++;
    try {
      if (!*text) {
        endEntry();
      } else if (text[0] == '#') {
        // comment
      } else if (text[0] == '"') {
        plat::DString bytes;
        parsePoString(text, bytes);
        (last_ == Keyword::kMsgid ? msgid_ : msgstr_) += bytes;
      } else {
        keywordLine(text);
      }
    } catch (plat::Exception& e) {
      fail(e.str());
    }
  }

  // The end of the file ends the last entry.
  void finish() {
    lineNo_++;
    try {
      endEntry();
    } catch (plat::Exception& e) {
      fail(e.str());
    }
  }

  void badUtf8(int lineNo) {
    locLog().error("%s:%d Bad UTF-8 (%s) for '%s' locale", description_, lineNo, msgid_.str(),
                   locale_);
  }

  int nextLineNo() const { return lineNo_ + 1; }

 private:
  void keywordLine(const char* text) {
    const char* blank = strchr(text, ' ');
    if (!blank || last_ == Keyword::kMsgstr) throw plat::Exception("Bad command or string");
    const std::string keyword(text, blank - text);
    const char* expected = last_ == Keyword::kNone ? "msgid" : "msgstr";
    if (keyword != expected) throw plat::ExceptionFmt("Expected %s", expected);
    plat::DString bytes;
    parsePoString(blank + 1, bytes);
    if (last_ == Keyword::kNone) {
      msgid_ += bytes;
      last_ = Keyword::kMsgid;
    } else {
      msgstr_ += bytes;
      last_ = Keyword::kMsgstr;
    }
  }

  void endEntry() {
    if (last_ == Keyword::kMsgid) throw plat::Exception("Expected msgstr");
    if (!msgid_.empty()) Localize::addTranslation(locale_, msgid_.str(), msgstr_.str());
    msgid_.clear();
    msgstr_.clear();
    last_ = Keyword::kNone;
  }

  void fail(const char* message) { locLog().error("%s:%d %s", description_, lineNo_, message); }

  const char* description_;  // not owned
  const char* locale_;       // not owned
  int lineNo_ = 0;
  Keyword last_ = Keyword::kNone;
  plat::DString msgid_;
  plat::DString msgstr_;
};

}  // namespace

void parsePoString(const char* text, plat::DString& out) {
  const char* p = text;
  while (*p == ' ' || *p == '\t')
    p++;
  if (*p != '"') throw plat::Exception("Junk preceding string data");
  p++;
  plat::DString bytes;
  for (;;) {
    if (!*p) throw plat::Exception("Missing terminator");
    if (*p == '"') break;
    if (*p == '\\') {
      p++;
      if (!*p) throw plat::Exception("Invalid escape at end");
      char c = escapedChar(*p);
      if (!c) throw plat::Exception("Invalid escape code");
      bytes += c;
      p++;
      continue;
    }
    const char* run = p;
    while (*p && *p != '"' && *p != '\\')
      p++;
    bytes.append(run, static_cast<int>(p - run));
  }
  if (p[1]) throw plat::Exception("Junk following string data");
  out += bytes;
}

void readPoFile(rdr::InStream& in, const char* description, const char* locale) {
  PoReader reader(description, locale);
  plat::DString line;
  for (;;) {
    bool valid;
    try {
      valid = in.readLine(line, kMaxLineLength, nullptr, true);
    } catch (rdr::EndOfStream&) {
      break;
    }
    if (!valid) reader.badUtf8(reader.nextLineNo());
    reader.line(line.str());
  }
  reader.finish();
}

}  // namespace loc
