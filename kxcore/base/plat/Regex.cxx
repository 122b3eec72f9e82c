#include "plat/Regex.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "plat/Exception.h"
#include "plat/impl/RegexProgram.h"
#include "plat/utf8.h"

namespace plat {

namespace {

using namespace impl;

const char kMetacharacters[] = "^$\\.*+?()[]{}|";
constexpr int kMaxDepth = 16;

[[noreturn]] void syntaxError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void syntaxError(const char* format, ...) {
  Exception e;
  va_list args;
  va_start(args, format);
  e.appendVf(format, args);
  va_end(args);
  throw e;
}

bool isLineBreak(int c) {
  return c == '\r' || c == '\n' || c == 0x2028 || c == 0x2029;
}

bool isAsciiLetter(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int hexDigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads UTF-8 code points from a range known to be valid.
class Cursor {
 public:
  Cursor(const char* p, const char* end) : p_(p), end_(end) {}

  bool atEnd() const { return p_ >= end_; }
  const char* pos() const { return p_; }
  int peek() const {
    const char* p = p_;
    return decode(p);
  }
  // The code point after the next one, or -1.
  int peek2() const {
    const char* p = p_;
    if (p >= end_) return -1;
    decode(p);
    return decode(p);
  }
  int next() { return decode(p_); }
  bool accept(int c) {
    if (atEnd() || peek() != c) return false;
    next();
    return true;
  }

 private:
  // -1 at the end. Patterns are checked before compiling; a bad sequence
  // in a replacement reads as a character no escape accepts.
  int decode(const char*& p) const {
    if (p >= end_) return -1;
    unsigned char c = static_cast<unsigned char>(*p++);
    if (c < 0x80) return c;
    int cp = utf8Decode(c, p, int(end_ - p + 1));
    return cp < 0 ? INT32_MAX : cp;
  }

  const char* p_;
  const char* end_;
};

// Exactly digits hexadecimal digits, or -1 (nothing consumed).
int readHex(Cursor& in, int digits) {
  Cursor probe = in;
  int value = 0;
  for (int i = 0; i < digits; i++) {
    int d = probe.atEnd() ? -1 : hexDigit(probe.next());
    if (d < 0) return -1;
    value = (value << 4) | d;
  }
  in = probe;
  return value;
}

// After "\u": four digits, a high surrogate joined with the low one that
// must follow as "\uDCxx".
int readUnicodeEscape(Cursor& in) {
  int value = readHex(in, 4);
  if (value < 0) syntaxError("expected Unicode escape after '\\u'");
  if (value >= 0xDC00 && value <= 0xDFFF) syntaxError("unexpected low surrogate");
  if (value < 0xD800 || value > 0xDBFF) return value;
  Cursor probe = in;
  int low = -1;
  if (probe.accept('\\') && probe.accept('u')) low = readHex(probe, 4);
  if (low < 0xDC00 || low > 0xDFFF) syntaxError("expected low surrogate after high surrogate");
  in = probe;
  return 0x10000 + (((value & 0x3FF) << 10) | (low & 0x3FF));
}

// The escapes that stand for one character in patterns and replacements:
// c, f, n, r, t, u, v and x after the backslash (already consumed), the
// letter at in. -1 when the letter is none of these (nothing consumed).
int readCharEscape(Cursor& in) {
  switch (in.peek()) {
    case 'c': {
      in.next();
      int letter = in.atEnd() ? -1 : in.peek();
      if (!isAsciiLetter(letter)) syntaxError("expected control letter after '\\c'");
      in.next();
      return letter & 0x1F;
    }
    case 'f':
      in.next();
      return 0x0C;
    case 'n':
      in.next();
      return 0x0A;
    case 'r':
      in.next();
      return 0x0D;
    case 't':
      in.next();
      return 0x09;
    case 'v':
      in.next();
      return 0x0B;
    case 'x': {
      in.next();
      int value = readHex(in, 2);
      if (value < 0) syntaxError("expected hex escape after '\\x'");
      return value;
    }
    case 'u':
      in.next();
      return readUnicodeEscape(in);
    default:
      return -1;
  }
}

// Finds the '/' that ends a literal's body starting at p: escapes and
// classes are skipped.
const char* findLiteralEnd(const char* p) {
  bool inClass = false;
  for (;; p++) {
    switch (*p) {
      case '\0':
        if (inClass) syntaxError("expected terminating ']'");
        syntaxError("expected terminating '/'");
      case '\\':
        if (!p[1]) syntaxError("unterminated escape sequence");
        p++;
        break;
      case '[':
        inClass = true;
        break;
      case ']':
        inClass = false;
        break;
      case '/':
        if (!inClass) return p;
        break;
    }
  }
}

class Compiler {
 public:
  Compiler(std::vector<int32_t>& program, int flags, bool slashMode, const char* begin,
           const char* end)
      : prog_(program), flags_(flags), slashMode_(slashMode), in_(begin, end) {}

  // The body's entry; the cursor stops at what the pattern could not use.
  int32_t compileBody() { return alternation(); }
  const Cursor& cursor() const { return in_; }
  int groupCount() const { return groups_; }

 private:
  int32_t here() const { return int32_t(prog_.size()); }
  void emit(int32_t word) { prog_.push_back(word); }
  void emitJump(int32_t target) {
    PLAT_ASSERT(target > 0);
    emit(-target);
  }
  void emitRanges(int32_t op, const std::vector<int32_t>& ranges) {
    emit(op);
    emit(int32_t(ranges.size() / 2));
    prog_.insert(prog_.end(), ranges.begin(), ranges.end());
  }
  void emitLiteral(int c) {
    emit((flags_ & Regex::kIgnoreCase) ? kOpCharFold : kOpChar);
    emit(c);
  }

  bool sequenceEnds() const {
    if (in_.atEnd()) return true;
    int c = in_.peek();
    return c == '|' || c == ')' || (slashMode_ && c == '/');
  }

  // Alternatives end in jumps to the end; a chain of forks after them picks
  // one, the earlier first.
  int32_t alternation() {
    std::vector<int32_t> entries{sequence()};
    std::vector<int32_t> exits;
    while (in_.accept('|')) {
      exits.push_back(here());
      emit(0);  // jump to the end, patched below
      entries.push_back(sequence());
    }
    if (entries.size() == 1) return entries[0];
    exits.push_back(here());
    emit(0);
    int32_t entry = here();
    for (size_t i = 0; i + 1 < entries.size(); i++) {
      emit(kOpFork);
      emit(entries[i]);
    }
    emitJump(entries.back());
    for (int32_t at : exits)
      prog_[at] = -here();
    return entry;
  }

  int32_t sequence() {
    if (sequenceEnds()) {
      // The empty text: a jump to the next word.
      int32_t entry = here();
      emitJump(entry + 1);
      return entry;
    }
    int32_t entry = term();
    while (!sequenceEnds()) {
      int32_t link = here();
      emit(0);  // jump from the end of the previous term to the next entry
      prog_[link] = -term();
    }
    return entry;
  }

  int32_t term() {
    int32_t start = here();
    if (in_.accept('^')) {
      emit(kOpLineStart);
      return start;
    }
    if (in_.accept('$')) {
      emit(kOpLineEnd);
      return start;
    }
    int32_t atomEntry = atom();
    if (in_.atEnd()) return atomEntry;
    int q = in_.peek();
    if (q == '{') syntaxError("unsupported UNSAFE counted quantifier");
    if (q != '*' && q != '+' && q != '?') return atomEntry;
    in_.next();
    int32_t fork = in_.accept('?') ? kOpForkLazy : kOpFork;
    if (q == '?') {
      int32_t jump = here();
      emit(0);
      int32_t entry = here();
      emit(fork);
      emit(atomEntry);
      prog_[jump] = -here();
      return entry;
    }
    int32_t entry = here();
    emit(fork);
    emit(atomEntry);
    return q == '*' ? entry : atomEntry;
  }

  int32_t atom() {
    int32_t start = here();
    int c = in_.next();
    switch (c) {
      case '(':
        return group();
      case '[':
        charClass();
        return start;
      case '.':
        emit((flags_ & Regex::kDotAll) ? kOpAny : kOpAnyButLineBreak);
        return start;
      case '\\':
        escape();
        return start;
      default:
        if (c < 0x80 && strchr(kMetacharacters, c))
          syntaxError("unexpected metacharacter '%c'", char(c));
        if (slashMode_ && isLineBreak(c)) syntaxError("illegal line break in literal");
        emitLiteral(c);
        return start;
    }
  }

  // After '('. Entering a group clears the captures of the groups inside
  // it, so every repetition starts afresh.
  int32_t group() {
    bool capturing = true;
    if (in_.peek() == '?') {
      int kind = in_.peek2();
      if (kind == '=' || kind == '!')
        syntaxError("unsupported lookahead assertion '(?%c...'", kind);
      if (kind == ':') {
        in_.next();
        in_.next();
        capturing = false;
      }
    }
    if (++depth_ > kMaxDepth) syntaxError("unsupported depth of nested expressions");
    int32_t entry = here();
    int32_t number = capturing ? ++groups_ : groups_ + 1;
    int32_t firstInner = groups_;  // groups numbered before the body
    emit(capturing ? kOpGroupSave : kOpGroupClear);
    emit(2 * number);
    int32_t countAt = here();
    emit(0);  // slot count, known after the body
    int32_t jump = here();
    emit(0);
    prog_[jump] = -alternation();
    if (!in_.accept(')')) syntaxError("expected closing ')'");
    int32_t inner = groups_ - firstInner;
    if (capturing) {
      prog_[countAt] = 1 + 2 * inner;
      emit(kOpSave);
      emit(2 * number + 1);
    } else {
      prog_[countAt] = 2 * inner;
    }
    depth_--;
    return entry;
  }

  // After '\' outside a class.
  void escape() {
    if (in_.atEnd()) syntaxError("unterminated escape sequence");
    int c = in_.peek();
    switch (c) {
      case 'b':
        in_.next();
        emit(kOpWordBoundary);
        return;
      case 'B':
        in_.next();
        emit(kOpNotWordBoundary);
        return;
      case 'd':
      case 'D':
      case 's':
      case 'S':
      case 'w':
      case 'W': {
        in_.next();
        std::vector<int32_t> ranges;
        addClassEscape(ranges, c | 0x20, false);
        emitRanges(c & 0x20 ? kOpInRanges : kOpNotInRanges, ranges);
        return;
      }
      default:
        emitLiteral(escapedChar(false));
    }
  }

  // After '\': the character an escape stands for (also in classes).
  int escapedChar(bool inClass) {
    int c = in_.peek();
    if (c == '0') {
      in_.next();
      int d = in_.atEnd() ? -1 : in_.peek();
      if (d >= '0' && d <= '9') syntaxError("illegal decimal escape sequence");
      return 0;
    }
    if (c >= '1' && c <= '9') {
      if (inClass) syntaxError("invalid class escape sequence '\\%c'", char(c));
      syntaxError("unsupported UNSAFE backreference");
    }
    int value = readCharEscape(in_);
    if (value >= 0) return value;
    if (isAsciiLetter(c)) syntaxError("invalid escape sequence '\\%c'", char(c));
    return in_.next();
  }

  // Ranges of \d, \s or \w (letter in lower case), or of their complements
  // up to U+10FFFF.
  static void addClassEscape(std::vector<int32_t>& ranges, int letter, bool complement) {
    const int32_t* set = kRegexDigitRanges.data();
    size_t size = kRegexDigitRanges.size();
    if (letter == 's') {
      set = kRegexSpaceRanges.data();
      size = kRegexSpaceRanges.size();
    } else if (letter == 'w') {
      set = kRegexWordRanges.data();
      size = kRegexWordRanges.size();
    }
    if (!complement) {
      ranges.insert(ranges.end(), set, set + size);
      return;
    }
    int32_t low = 0;
    for (size_t i = 0; i < size; i += 2) {
      if (set[i] > low) {
        ranges.push_back(low);
        ranges.push_back(set[i] - 1);
      }
      low = set[i + 1] + 1;
    }
    if (low <= kMaxCodepoint) {
      ranges.push_back(low);
      ranges.push_back(kMaxCodepoint);
    }
  }

  // One class item: a character (returned) or a class escape (its ranges
  // added, -1 returned).
  int classAtom(std::vector<int32_t>& ranges) {
    int c = in_.next();
    if (c != '\\') return c;
    if (in_.atEnd()) syntaxError("unterminated escape sequence");
    int e = in_.peek();
    switch (e) {
      case 'b':
        in_.next();
        return 0x08;
      case 'B':
        syntaxError("invalid class escape sequence '\\%c'", char(e));
      case 'd':
      case 'D':
      case 's':
      case 'S':
      case 'w':
      case 'W':
        in_.next();
        addClassEscape(ranges, e | 0x20, !(e & 0x20));
        return -1;
      default:
        return escapedChar(true);
    }
  }

  // After '['.
  void charClass() {
    bool negated = in_.accept('^');
    std::vector<int32_t> ranges;
    for (;;) {
      if (in_.atEnd()) syntaxError("expected closing ']'");
      if (in_.accept(']')) break;
      int low = classAtom(ranges);
      if (low < 0) continue;
      // A '-' joins two characters; next to a class escape, first or last
      // it is itself.
      if (in_.peek() == '-' && in_.peek2() != ']' && in_.peek2() != -1) {
        in_.next();
        int high = classAtom(ranges);
        if (high < 0) {
          ranges.insert(ranges.end(), {low, low, '-', '-'});
          continue;
        }
        ranges.push_back(low);
        ranges.push_back(high);
        continue;
      }
      ranges.push_back(low);
      ranges.push_back(low);
    }
    emitRanges(negated ? kOpNotInRanges : kOpInRanges, ranges);
  }

  std::vector<int32_t>& prog_;  // not owned; the program being built
  int flags_;
  bool slashMode_;
  Cursor in_;
  int depth_ = 0;
  int groups_ = 0;
};

// Keeps program indices within 32 bits: a pattern byte compiles to at most
// 26 words (a class of \S).
constexpr size_t kMaxPatternLength = 1 << 24;
// The reservation made before compiling, at most this many words.
constexpr size_t kMaxReserve = 1 << 20;

}  // namespace

Regex::Regex(const char* pattern, int flags) : flags_(flags) {
  const char* p = pattern ? pattern : "";
  compile(p, p + strlen(p), false);
}

void Regex::compile(const char* begin, const char* end, bool slashMode) {
  if (size_t(end - begin) > kMaxPatternLength) throw Exception("regex pattern too long");
  if (!isValidUtf8(begin, end)) throw BadUtf8("Bad UTF-8 string");
  program_.clear();
  program_.reserve(std::min(4 * (size_t(end - begin) + 14), kMaxReserve));
  // The search prefix: at 1 try to start here, else take any character and
  // come back (0); 3 records the match start and enters the body.
  program_.insert(program_.end(), {kOpAny, kOpForkLazy, 0, kOpSave, 0, 0});
  Compiler compiler(program_, flags_, slashMode, begin, end);
  int32_t body = compiler.compileBody();
  if (!compiler.cursor().atEnd()) {
    const char* rest = compiler.cursor().pos();
    syntaxError("trailing characters: \"%.*s\"", int(end - rest), rest);
  }
  program_[5] = -body;
  program_.push_back(kOpSave);
  program_.push_back(1);
  anchoredEntry_ = body;
  searchEntry_ = 1;
  groupCount_ = compiler.groupCount();
}

int Regex::parseFlags(const char*& pos) {
  int flags = 0;
  for (;; pos++) {
    char c = *pos;
    int bit = c == 's' ? kDotAll : c == 'm' ? kMultiline : c == 'i' ? kIgnoreCase : 0;
    if (bit) {
      if (flags & bit) syntaxError("invalid flag '%c'", c);
      flags |= bit;
      continue;
    }
    if (c == 'g' || c == 'y') syntaxError("unsupported flag '%c'", c);
    if (isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_') syntaxError("invalid flag '%c'", c);
    return flags;
  }
}

Regex Regex::fromLiteral(const char*& pos) {
  if (*pos != '/') syntaxError("expected '/'-delimited regex");
  const char* body = pos + 1;
  const char* bodyEnd = findLiteralEnd(body);
  const char* p = bodyEnd + 1;
  Regex re;
  re.flags_ = parseFlags(p);
  re.compile(body, bodyEnd, true);
  pos = p;
  return re;
}

Regex Regex::fromSubstitution(const char*& pos, String& replacement) {
  if (pos[0] != 's' || pos[1] != '/') syntaxError("expected 's/../../' substitution");
  const char* body = pos + 2;
  const char* bodyEnd = findLiteralEnd(body);
  DString text;
  const char* p = bodyEnd + 1;
  for (;;) {
    char c = *p;
    if (!c) syntaxError("expected terminating '/'");
    if (c == '/') break;
    if (c != '\\') {
      text += c;
      p++;
      continue;
    }
    if (!p[1]) syntaxError("unterminated escape sequence");
    Cursor in(p + 1, p + 1 + strlen(p + 1));
    int value = readCharEscape(in);
    if (value >= 0) {
      text.appendCodepoint(value);
      p = in.pos();
    } else {
      if (isAsciiLetter(static_cast<unsigned char>(p[1])))
        syntaxError("invalid escape sequence '\\%c'", p[1]);
      text += p[1];  // a byte: the rest of a multi-byte character follows as is
      p += 2;
    }
  }
  p++;
  Regex re;
  re.flags_ = parseFlags(p);
  re.compile(body, bodyEnd, true);
  replacement.take(text.release());
  if (replacement.isNull()) replacement.assign("");
  pos = p;
  return re;
}

String Regex::quote(const char* text, bool forLiteral) {
  DString out;
  const char* p = text ? text : "";
  if (*p >= '0' && *p <= '9') {
    // So that it cannot extend an escape written before the quoted text.
    out.appendf("\\u003%c", *p);
    p++;
  }
  while (*p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      const char* cursor = p + 1;
      int cp = utf8Decode(c, cursor, 4);
      if (cp < 0) {
        out += "[]";  // matches nothing, like the bad byte in a text
        p++;
      } else if (forLiteral && (cp == 0x2028 || cp == 0x2029)) {
        out.appendf("\\u%04X", cp);
        p = cursor;
      } else {
        out.append(p, int(cursor - p));
        p = cursor;
      }
      continue;
    }
    p++;
    if (strchr(kMetacharacters, c)) {
      out += '\\';
      out += char(c);
    } else if (forLiteral && c == '/') {
      out += "\\/";
    } else if (forLiteral && c == '\r') {
      out += "\\r";
    } else if (forLiteral && c == '\n') {
      out += "\\n";
    } else {
      out += char(c);
    }
  }
  return String(out.str());
}

}  // namespace plat
