/*
 * Checks, measures, converts and escapes UTF-8 text. utf8Decode is the strict core: isValidUtf8
 * calls it directly, while repair, width, Latin-1 and escaping reach it through forEachChar, which
 * reports a sequence that does not decode as -1 and goes on behind the bytes it consumed. Most
 * converters walk the text twice, first to size the buffer and then to fill it, so both passes
 * must count alike. A process-wide atomic switch decides whether creating a BadUtf8 is treated as
 * a fatal assertion.
 */
#include "plat/utf8.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "plat/DString.h"

namespace plat {

namespace {

std::atomic<bool> badUtf8AssertOn{false};

bool isContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Walks a text character by character: fn(begin, cursor, codepoint) with -1
// for a sequence that does not decode (ASCII bytes come with their value).
// Stops at the NUL, the end of the range or when fn returns false.
template <typename Fn>
void forEachChar(const char* begin, const char* end, Fn fn) {
  if (!begin) return;
  const char* p = begin;
  while (!end || p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!c) return;
    const char* start = p++;
    int cp = c;
    // Without an end, four bytes are offered, the longest sequence. This cannot run past the text,
    // as the NUL is not a continuation byte and stops the decoder.
    if (c >= 0x80) cp = utf8Decode(c, p, end ? static_cast<int>(end - start) : 4);
    if (!fn(start, p, cp)) return;
  }
}

int encodedLen(int cp) {
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

}  // namespace

// The caller has already consumed the lead byte, so avail counts it while cursor points behind it.
// On a bad byte the cursor stays in front of it: E2 82 41 fails after E2 82, and the 41 is then
// read as a letter of its own. If avail is too small the cursor does not move.
int utf8Decode(unsigned char lead, const char*& cursor, int avail) {
  int n;
  if (lead < 0x80)
    return -1;
  else if ((lead & 0xE0) == 0xC0)
    n = 1;
  else if ((lead & 0xF0) == 0xE0)
    n = 2;
  else if ((lead & 0xF8) == 0xF0)
    n = 3;
  else
    return -1;
  if (avail < n + 1) return -1;
  // Keeps the lead's payload bits, with mask 0x1F, 0x0F or 0x07 for n = 1, 2 or 3. E2 82 AC builds
  // up as 0x2, 0x82, 0x20AC.
  int value = lead & (0x3F >> n);
  for (int i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(*cursor);
    if (!isContinuation(c)) return -1;
    cursor++;
    value = (value << 6) | (c & 0x3F);
  }
  if (value > kMaxCodepoint) return -1;
  if (value >= 0xD800 && value <= 0xDFFF) return -1;
  if (value >= 0xFDD0 && value <= 0xFDEF) return -1;
  // Matches the last two code points of each plane, such as U+FFFE and U+1FFFF, which are
  // noncharacters.
  if ((value & 0xFFFE) == 0xFFFE) return -1;
  // C1 81 gives 0x41, which needs one byte and not the two that were read.
  if (encodedLen(value) != n + 1) return -1;  // overlong
  return value;
}

// Writes one to four bytes and moves out behind them. It adds no NUL and knows no buffer size, so
// the caller must have made room.
void utf8Encode(int codepoint, char*& out) {
  if (codepoint < 0 || codepoint > kMaxCodepoint) throw Exception("Unicode out of range");
  unsigned cp = static_cast<unsigned>(codepoint);
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isValidUtf8(const char* begin, const char* end) {
  if (!begin) return true;
  const char* p = begin;
  for (;;) {
    if (end) {
      // Runs of ASCII without a NUL pass eight bytes at a time (a range's
      // end makes the whole word readable).
      while (end - p >= 8) {
        uint64_t v;
        memcpy(&v, p, 8);
        // The first test finds a byte of 0x80 or more. If there is none, subtracting one from each
        // byte sets a top bit only where a byte was zero, so the second test finds a NUL.
        if ((v & 0x8080808080808080ull) || ((v - 0x0101010101010101ull) & 0x8080808080808080ull))
          break;
        p += 8;
      }
      if (p >= end) return true;
    }
    unsigned char c = static_cast<unsigned char>(*p);
    if (!c) return true;
    const char* start = p++;
    if (c >= 0x80 && utf8Decode(c, p, end ? static_cast<int>(end - start) : 4) < 0) return false;
  }
}

int utf8DisplayWidth(const char* begin, const char* end) {
  int width = 0;
  forEachChar(begin, end, [&](const char*, const char*, int cp) {
    // The width up to the first bad sequence is returned; nothing behind it is counted.
    if (cp < 0) return false;
    int w = wcwidth(static_cast<wchar_t>(cp));
    // wcwidth gives -1 for characters it cannot print, which count as one column. A width of 0, as
    // for combining marks, is kept.
    width += w < 0 ? 1 : w;
    return true;
  });
  return width;
}

char* utf8Repair(const char* begin, const char* end, int maxBytes) {
  // First pass sizes the output exactly: every bad sequence, even a single
  // byte, grows to the three bytes of U+FFFD.
  int outLen = 0;
  forEachChar(begin, end, [&](const char* start, const char* cursor, int cp) {
    int n = cp < 0x80 ? (cp < 0 ? 3 : 1) : static_cast<int>(cursor - start);
    // A negative maxBytes means no limit, and the final NUL is not counted. The text ends before
    // the first character that does not fit: "ab" and a three-byte character with a limit of 4
    // give "ab".
    if (maxBytes >= 0 && outLen + n > maxBytes) return false;
    outLen += n;
    return true;
  });
  char* text = new char[outLen + 1];
  char* out = text;
  forEachChar(begin, end, [&](const char* start, const char* cursor, int cp) {
    int n = cp < 0x80 ? (cp < 0 ? 3 : 1) : static_cast<int>(cursor - start);
    // After the counted characters out stands at outLen, so the next one, at least a byte long,
    // ends this pass where the first one stopped.
    if (out - text + n > outLen) return false;
    if (cp < 0)
      memcpy(out, "\xEF\xBF\xBD", 3);
    else
      memcpy(out, start, n);
    out += n;
    return true;
  });
  *out = '\0';
  return text;
}

// Each character or bad sequence becomes one byte, so counting them gives the size. The euro sign
// becomes 0x80, which latin1ToUtf8 turns back, and what has no Latin-1 byte becomes "?". A NUL
// ends the text even before len.
char* utf8ToLatin1(const char* text, int len, int* outLen) {
  const char* end = len >= 0 && text ? text + len : nullptr;
  int count = 0;
  forEachChar(text, end, [&](const char*, const char*, int) {
    count++;
    return true;
  });
  char* latin1 = new char[count + 1];
  char* out = latin1;
  forEachChar(text, end, [&](const char*, const char*, int cp) {
    if (cp >= 0 && cp <= 0xFF)
      *out++ = static_cast<char>(cp);
    else if (cp == 0x20AC)
      *out++ = '\x80';
    else
      *out++ = '?';
    return true;
  });
  *out = '\0';
  if (outLen) *outLen = count;
  return latin1;
}

std::pair<int, String> utf8ToLatin1Copy(int len, const char* text) {
  int outLen = 0;
  String s = String::adopt(utf8ToLatin1(text, len, &outLen));
  return {outLen, std::move(s)};
}

char* latin1ToUtf8(const char* bytes, int len, int* outLen) {
  int inLen = strLenMax(bytes, len);
  const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes);
  // Sized by what is written: 0x80 takes three bytes, 0x81-0xFF two.
  int size = 0;
  for (int i = 0; i < inLen; i++)
    size += in[i] < 0x80 ? 1 : in[i] == 0x80 ? 3 : 2;
  char* text = new char[size + 1];
  char* out = text;
  for (int i = 0; i < inLen; i++) {
    // A Latin-1 byte is its own code point, except for 0x80, the euro sign here: E9 becomes C3 A9.
    if (in[i] < 0x80)
      *out++ = static_cast<char>(in[i]);
    else
      utf8Encode(in[i] == 0x80 ? 0x20AC : in[i], out);
  }
  *out = '\0';
  if (outLen) *outLen = size;
  return text;
}

std::pair<int, String> latin1ToUtf8Copy(int len, const char* bytes) {
  int outLen = 0;
  String s = String::adopt(latin1ToUtf8(bytes, len, &outLen));
  return {outLen, std::move(s)};
}

char* utf8Escape(const char* text, char escape) {
  DString out;
  // A bad byte grows the most, to four characters: the escape, "M", "-" or "^", and one more.
  out.reserve(strLen(text) * 4 + 1);
  const int escapeCp = static_cast<unsigned char>(escape);
  forEachChar(text, nullptr, [&](const char* start, const char* cursor, int cp) {
    if (cp == escapeCp) {
      out += escape;
      out += escape;
    } else if ((cp >= 0 && cp < 0x20) || cp == 0x7F) {
      out += escape;
      out += '^';
      // Flipping bit 0x40 makes the control visible: tab, 0x09, is shown as "^I" and 0x7F as "^?",
      // each behind the escape.
      out += static_cast<char>(cp ^ 0x40);
    } else if (cp >= 0) {
      out.append(start, static_cast<int>(cursor - start));
    } else {
      // Bad bytes are written one by one, so none is lost: C3 becomes the escape and "M-C", FF the
      // escape and "M^?".
      for (const char* p = start; p < cursor; p++) {
        unsigned char b = static_cast<unsigned char>(*p);
        out += escape;
        if (b & 0x80) {
          out += 'M';
          b &= 0x7F;
        }
        if (b > 0x20 && b != 0x7F) {
          out += '-';
          out += static_cast<char>(b);
        } else {
          out += '^';
          out += static_cast<char>(b ^ 0x40);
        }
      }
    }
    return true;
  });
  if (!out.buf()) return strDup("");
  return out.release();
}

String escapeText(const char* text, char escape) {
  return String::adopt(utf8Escape(text, escape));
}

const char* utf8PrevCharStart(const char* pos, const char* limit) {
  if (!pos) return pos;
  if (limit) {
    if (pos <= limit) return limit;
    const char* p = pos - 1;
    while (p > limit && isContinuation(static_cast<unsigned char>(*p)))
      p--;
    return p;
  }
  const char* p = pos - 1;
  // Without a limit the search goes back four bytes at most, the longest sequence, and the byte
  // before pos must be readable.
  for (int steps = 1; steps < 4 && isContinuation(static_cast<unsigned char>(*p)); steps++)
    p--;
  return p;
}

char* utf8PrevCharStart(char* pos, const char* limit) {
  return const_cast<char*>(utf8PrevCharStart(static_cast<const char*>(pos), limit));
}

int utf8PrefixLength(const char* text, int maxBytes) {
  const int len = strLenMax(text, maxBytes < 0 ? 0 : maxBytes);
  // text[len] is the first byte left out. If it continues a character, the cut is inside one: 61
  // E2 82 AC with maxBytes 2 is cut at 82 and gives length 1.
  if (!len || !isContinuation(static_cast<unsigned char>(text[len]))) return len;
  // The character that straddles the cut goes whole.
  return int(utf8PrevCharStart(text + len, text) - text);
}

int utf8ClampRange(const char* text, int& start, int* count) {
  int len = strLen(text);
  if (start < 0) start = 0;
  if (start > len) start = len;
  int requested = start;
  while (start < len && isContinuation(static_cast<unsigned char>(text[start])))
    start++;
  if (count) {
    int rest = len - start;
    int c = *count;
    if (c < 0) {
      c = rest;
    } else {
      // Bytes skipped at the front come off the count, so the end stays where it was asked for. In
      // 61 E2 82 AC 62, start 2 and count 3 become start 4 and count 1.
      c -= start - requested;
      if (c < 0) c = 0;
      if (c > rest) c = rest;
      // The end moves forward to take in a whole character: in the same text, start 1 and count 1
      // become count 3.
      while (start + c < len && isContinuation(static_cast<unsigned char>(text[start + c])))
        c++;
    }
    *count = c;
  }
  return len;
}

void utf8TrimIncomplete(char* array, int size) {
  if (!array || size < 2) return;
  // Only a text that fills the array can end in a cut character.
  if (static_cast<int>(strnlen(array, size)) != size - 1) return;
  for (int i = size - 2; i >= 0 && i >= size - 5; i--) {
    unsigned char c = static_cast<unsigned char>(array[i]);
    if (isContinuation(c)) continue;
    int n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    // The last possible text byte is at size - 2. With size 5 and the text 61 62 E2 82, the lead
    // at 2 needs bytes up to 4, so the text is cut to "ab".
    if (n > 1 && i + n - 1 >= size - 1) array[i] = '\0';
    return;
  }
}

void setBadUtf8Assert(bool on) {
  badUtf8AssertOn.store(on);
}

bool badUtf8Assert() {
  return badUtf8AssertOn.load();
}

BadUtf8::BadUtf8(const char* text) noexcept : Exception(text) {
  // This happens in the constructor, before the exception can be thrown, so the call stack still
  // shows the code that found the bad text.
  if (badUtf8Assert()) {
    AssertionFail a("0", __FILE__, __LINE__);
    a.appendDetailf("%s", message());
    fatalAssertion(a);
  }
}

BadUtf8::BadUtf8(FmtTag, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  setMessageVf(format, args);
  va_end(args);
  if (badUtf8Assert()) {
    AssertionFail a("0", __FILE__, __LINE__);
    a.appendDetailf("%s", message());
    fatalAssertion(a);
  }
}

}  // namespace plat
