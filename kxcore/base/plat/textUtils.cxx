/*
 * Handles NUL-terminated text by plain scans. The tokenisers and in-place editors write into the
 * caller's buffer, comparisons and searches only read it, and wrapping, variable expansion and
 * argument quoting build their result in a DString. The tokenisers share one protocol: a call
 * returns a piece of the caller's buffer and moves the cursor, which becomes null once nothing is
 * left. Splitting and quoting command lines are two halves of one backslash rule, so a change to
 * either must be matched in the other.
 */
#include "plat/textUtils.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "plat/utf8.h"

namespace plat {

namespace {

// Vertical tab and form feed count as text here, unlike in isspace, and the locale plays no part.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Bytes above 0x7F pass unchanged, so multi-byte UTF-8 characters stay intact.
char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Does not stop at a NUL: callers first make sure that both texts have n bytes.
bool equalNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

int backslashRun(const char* p) {
  int n = 0;
  while (p[n] == '\\')
    n++;
  return n;
}

void appendRepeated(DString& out, char c, int n) {
  for (int i = 0; i < n; i++)
    out += c;
}

}  // namespace

// Writes a NUL over the separator and returns a pointer into the caller's buffer, so the tokens
// live only as long as it does. Without skipping, \"a,,b\" gives \"a\", \"\" and \"b\"; with it,
// \"a\" and \"b\".
char* strSplit(char** cursor, char sep, bool skipRepeats) {
  if (!cursor || !*cursor) return nullptr;
  char* p = *cursor;
  if (skipRepeats) {
    // A NUL separator would match the terminator and run on past the end, so it is ruled out
    // first.
    while (sep && *p == sep)
      p++;
    if (!*p) {
      *cursor = nullptr;
      return nullptr;
    }
  }
  char* hit = sep ? strchr(p, sep) : nullptr;
  if (!hit) {
    *cursor = nullptr;
    return p;
  }
  *hit = '\0';
  char* next = hit + 1;
  if (skipRepeats) {
    while (*next == sep)
      next++;
    // Trailing separators end the cursor now, or the next call would have no token to return.
    if (!*next) next = nullptr;
  }
  *cursor = next;
  return p;
}

char* strSplitAny(char** cursor, const char* seps, char* sepFound, bool skipRepeats) {
  // Cleared ahead of the returns, so a last token or a null result reports NUL and not an old
  // separator.
  if (sepFound) *sepFound = '\0';
  if (!cursor || !*cursor) return nullptr;
  if (!seps) seps = "";
  char* p = *cursor;
  if (skipRepeats) {
    p += strspn(p, seps);
    if (!*p) {
      *cursor = nullptr;
      return nullptr;
    }
  }
  char* hit = strpbrk(p, seps);
  if (!hit) {
    *cursor = nullptr;
    return p;
  }
  // Must be read before the NUL overwrites it.
  if (sepFound) *sepFound = *hit;
  *hit = '\0';
  char* next = hit + 1;
  if (skipRepeats) {
    next += strspn(next, seps);
    if (!*next) next = nullptr;
  }
  *cursor = next;
  return p;
}

char* strSplitStr(char** cursor, const char* sep, bool skipRepeats) {
  if (!cursor || !*cursor) return nullptr;
  char* p = *cursor;
  size_t sepLen = strLen(sep);
  // An empty separator matches everywhere without advancing, which would make the skip loop below
  // endless. The rest is returned as one token instead.
  if (!sepLen) {
    *cursor = nullptr;
    return p;
  }
  if (skipRepeats) {
    while (strncmp(p, sep, sepLen) == 0)
      p += sepLen;
    if (!*p) {
      *cursor = nullptr;
      return nullptr;
    }
  }
  char* hit = strstr(p, sep);
  if (!hit) {
    *cursor = nullptr;
    return p;
  }
  *hit = '\0';
  char* next = hit + sepLen;
  if (skipRepeats) {
    while (strncmp(next, sep, sepLen) == 0)
      next += sepLen;
    if (!*next) next = nullptr;
  }
  *cursor = next;
  return p;
}

// Works from the end: the piece behind the last separator is returned and the head stays at the
// cursor. Without a separator the whole text is the last piece.
char* strSplitLast(char** cursor, char sep) {
  if (!cursor || !*cursor) return nullptr;
  char* p = *cursor;
  char* hit = sep ? strrchr(p, sep) : nullptr;
  if (!hit) {
    *cursor = nullptr;
    return p;
  }
  *hit = '\0';
  return hit + 1;
}

int compareStrings(const char* a, const char* b) {
  // Null sorts before any text, even an empty one, and equals another null.
  if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  while (*x && *x == *y)
    x++, y++;
  return *x - *y;
}

bool strStartsWith(const char* text, const char* prefix) {
  if (!prefix) return true;
  if (!text) return !*prefix;
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

bool strStartsWithNoCase(const char* text, const char* prefix) {
  if (!prefix) return true;
  if (!text) return !*prefix;
  size_t n = strlen(prefix);
  // strnlen looks at no more than n bytes of a long text and proves that the comparison stays
  // inside it.
  return strnlen(text, n) == n && equalNoCase(text, prefix, n);
}

bool strEndsWith(const char* text, const char* suffix) {
  if (!suffix) return true;
  if (!text) return !*suffix;
  size_t len = strlen(text), n = strlen(suffix);
  return n <= len && memcmp(text + len - n, suffix, n) == 0;
}

bool strEndsWithNoCase(const char* text, const char* suffix) {
  if (!suffix) return true;
  if (!text) return !*suffix;
  size_t len = strlen(text), n = strlen(suffix);
  return n <= len && equalNoCase(text + len - n, suffix, n);
}

const char* strCaseStr(const char* text, const char* pattern) {
  // A null or empty pattern matches at the start; a null text gives null.
  if (!text || !pattern || !*pattern) return text;
  size_t n = strlen(pattern);
  for (const char* p = text; *p; p++)
    if (strnlen(p, n) == n && equalNoCase(p, pattern, n)) return p;
  return nullptr;
}

char* strCaseStr(char* text, const char* pattern) {
  return const_cast<char*>(strCaseStr(static_cast<const char*>(text), pattern));
}

bool strHasChar(const char* from, const char* to, char c) {
  if (!from) return false;
  // A null end means up to the NUL, and a NUL ends the search even before a given end.
  for (const char* p = from; (!to || p < to) && *p; p++)
    if (*p == c) return true;
  return false;
}

bool wildcardMatch(const char* pattern, const char* text, bool caseSensitive) {
  if (!pattern || !text) return false;
  auto same = [caseSensitive](char a, char b) {
    if (caseSensitive) return a == b;
    return tolower(static_cast<unsigned char>(a)) == tolower(static_cast<unsigned char>(b));
  };
  // Greedy walk remembering the last '*': on a mismatch the star takes one
  // more character. Gives the same answer as trying every split, in
  // O(pattern x text) at worst.
  const char* p = pattern;
  const char* t = text;
  const char* afterStar = nullptr;
  const char* starText = nullptr;
  while (*t) {
    // The star is tested ahead of the literal comparison, so it is a wildcard even where the text
    // holds a '*'. For \"a*b*c\" and \"aXbYbZc\", the first star takes \"X\", then the second
    // replaces it as the point to return to and takes \"YbZ\".
    if (*p == '*') {
      while (*p == '*')
        p++;
      afterStar = p;
      starText = t;
    } else if (*p && same(*p, *t)) {
      p++;
      t++;
    } else if (afterStar) {
      p = afterStar;
      t = ++starText;
    } else {
      return false;
    }
  }
  // The text is used up; stars left over match nothing, and any other character means failure.
  while (*p == '*')
    p++;
  return !*p;
}

void strToUpperAscii(char* text) {
  for (char* p = text; p && *p; p++)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
}

void strToLowerAscii(char* text) {
  for (char* p = text; p && *p; p++)
    *p = lowerAscii(*p);
}

void strToUpper(char* text) {
  // toupper is undefined for negative values other than EOF, and char may be signed, hence the
  // cast. This works byte by byte under the current locale.
  for (char* p = text; p && *p; p++)
    *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
}

void strToLower(char* text) {
  for (char* p = text; p && *p; p++)
    *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
}

void strSkipSpace(char* text) {
  if (!text) return;
  char* p = text;
  while (isSpace(*p))
    p++;
  // The regions overlap, which memcpy does not allow; the extra byte is the terminator.
  if (p != text) memmove(text, p, strlen(p) + 1);
}

void strTrimRight(char* text) {
  if (!text) return;
  size_t len = strlen(text);
  while (len && isSpace(text[len - 1]))
    len--;
  text[len] = '\0';
}

bool strHasNonSpace(const char* text) {
  for (const char* p = text; p && *p; p++)
    if (!isSpace(*p)) return true;
  return false;
}

void strRemoveChars(char* text, const char* set) {
  if (!text || strIsEmpty(set)) return;
  // The write position cannot pass the read position, so one buffer is enough.
  char* out = text;
  for (const char* p = text; *p; p++)
    if (!strchr(set, *p)) *out++ = *p;
  *out = '\0';
}

void strInsertEvery(DString& text, char c, int n) {
  text.insertEvery(c, n);
}

// The caller releases the copy with free. A null text gives null, while a failed allocation
// throws.
char* strDupMalloc(const char* text) {
  if (!text) return nullptr;
  char* copy = static_cast<char*>(malloc(strlen(text) + 1));
  if (!copy) throw std::bad_alloc();
  strcpy(copy, text);
  return copy;
}

void memCopyVolatile(void* dest, const void* src, size_t n) {
  // Volatile access makes the compiler carry out each byte copy as written, without dropping it or
  // replacing it with memcpy.
  volatile unsigned char* d = static_cast<volatile unsigned char*>(dest);
  const volatile unsigned char* s = static_cast<const volatile unsigned char*>(src);
  while (n--)
    *d++ = *s++;
}

uint64_t strHash(const char* text) {
  // This is 64-bit FNV-1a: xor first, then multiply, with overflow wrapping. Null and empty texts
  // both give the start value.
  uint64_t h = 0xcbf29ce484222325ull;
  for (const char* p = text; p && *p; p++) {
    h ^= static_cast<unsigned char>(*p);
    h *= 0x100000001b3ull;
  }
  return h;
}

// Spaces are held back until a word follows, so those before a line break or at the end vanish.
// For \"aaa bbb\" with width 5 and indent 2, the second word would reach 3 + 1 + 3 = 7, so it goes
// to a new line behind two spaces.
void wrapText(DString& text, int width, int indent) {
  if (!text.buf()) return;
  DString out;
  out.reserve(text.capacity());
  const char* p = text.str();
  int col = 0;
  int spaces = 0;  // spacing waiting to go before the next word
  while (*p) {
    if (*p == ' ') {
      spaces++;
      p++;
    } else if (*p == '\n') {
      out += '\n';
      col = 0;
      spaces = 0;
      p++;
    } else {
      const char* word = p;
      while (*p && *p != ' ' && *p != '\n')
        p++;
      int wordWidth = utf8DisplayWidth(word, p);
      // The first test keeps a word wider than the limit at the start of its line, without an
      // empty line above it.
      if (col > 0 && col + spaces + wordWidth > width) {
        out += '\n';
        appendRepeated(out, ' ', indent);
        col = indent + wordWidth;
      } else {
        appendRepeated(out, ' ', spaces);
        col += spaces + wordWidth;
      }
      out.append(word, static_cast<int>(p - word));
      spaces = 0;
    }
  }
  // The result is built apart because p walks through the old buffer until here.
  text = std::move(out);
}

void expandEnvVars(DString& out, const char* text, const StrMap* vars, bool strict,
                   bool useEnvironment) {
  // Cleared before the text is read, so text must not point into out.
  out.clear();
  if (!text) return;
  const char* p = text;
  while (*p) {
    const char* dollar = strchr(p, '$');
    if (!dollar) {
      out += p;
      break;
    }
    out.append(p, static_cast<int>(dollar - p));
    p = dollar + 1;
    if (*p == '$') {
      out += '$';
      p++;
      continue;
    }
    const char* name = p;
    int nameLen = 0;
    if (*p == '{') {
      name = ++p;
      const char* close = strchr(p, '}');
      // Without a closing brace the name runs to the end: \"${V\" reads V.
      nameLen = close ? static_cast<int>(close - p) : static_cast<int>(strlen(p));
      p += nameLen;
      if (*p == '}') p++;
      if (!nameLen) {
        out += '$';
        continue;
      }
    } else {
      while (isNameChar(p[nameLen]))
        nameLen++;
      p += nameLen;
      if (!nameLen) continue;  // a '$' that starts no name produces nothing
    }
    // The name ends in the middle of the text, and getenv needs one with its own terminator.
    String key(name, nameLen);
    const char* value = vars ? vars->getValue(key) : nullptr;
    if (!value && useEnvironment) value = getenv(key);
    if (value) {
      out += value;
    } else if (strict) {
      // The caller must not see a half-expanded text after the exception.
      out.clear();
      throw Exception(kFmt, "unknown environment variable: %s", key.get());
    }
  }
}

StringList splitCommandLine(const char* text) {
  StringList args;
  if (!text) return args;
  DString arg;
  // Kept apart from the argument's content, so that \"\" in quotes yields an empty argument while
  // blanks alone yield none.
  bool started = false;
  bool quoted = false;
  const char* p = text;
  while (*p) {
    if (!quoted && (*p == ' ' || *p == '\t')) {
      if (started) {
        args.add(arg.str());
        arg.clear();
        started = false;
      }
      p++;
      continue;
    }
    started = true;
    if (*p == '\\') {
      int n = backslashRun(p);
      p += n;
      if (*p == '"') {
        // Backslashes count in pairs only ahead of a quote. Three give one backslash and a literal
        // quote; two give one backslash, and the quote opens or closes a group.
        appendRepeated(arg, '\\', n / 2);
        if (n % 2)
          arg += '"';
        else
          quoted = !quoted;
        p++;
      } else {
        appendRepeated(arg, '\\', n);
      }
    } else if (*p == '"') {
      quoted = !quoted;
      p++;
    } else {
      arg += *p++;
    }
  }
  // Adds the last argument, which no blank ended; an unclosed quote is accepted too.
  if (started) args.add(arg.str());
  return args;
}

void appendQuotedArg(DString& out, const char* arg) {
  // Repeated calls on one output build a command line, with a blank between arguments.
  if (!out.empty()) out += ' ';
  if (!arg) arg = "";
  // An empty argument needs quotes, or it would vanish when split.
  if (*arg && !strpbrk(arg, " \t\n\"")) {
    out += arg;
    return;
  }
  out += '"';
  const char* p = arg;
  while (*p) {
    if (*p == '\\') {
      int n = backslashRun(p);
      p += n;
      if (*p == '"') {
        // Doubling keeps the n backslashes and one more escapes the quote: one backslash before a
        // quote becomes three.
        appendRepeated(out, '\\', 2 * n + 1);
        out += '"';
        p++;
      } else {
        // Before the closing quote the run must be doubled.
        appendRepeated(out, '\\', *p ? n : 2 * n);
      }
    } else if (*p == '"') {
      out += "\\\"";
      p++;
    } else {
      out += *p++;
    }
  }
  out += '"';
}

}  // namespace plat
