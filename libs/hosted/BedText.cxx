/*
 * Turns decoded BED values into indented log text. bedDumpBody decodes a body and calls toText,
 * which runs the root value's dump over a BedWriter on a memory stream, and containers recurse
 * into their elements. A map hands each entry's key to the value's dump, and that key alone
 * decides whether a value is masked or gets extra address or nested text. Indentation is state in
 * the writer: a container raises it by 2 and lowers it again before its closing mark. Application
 * data starts a new decode through bedDumpBody, with its depth bounded by a per-thread counter.
 */
#include "hosted/BedText.h"

#include <cstdarg>
#include <cstring>

#include "hosted/Bed.h"
#include "hosted/SecretText.h"
#include "plat/Base64.h"
#include "plat/DString.h"
#include "plat/Time.h"
#include "plat/json/JsonParser.h"
#include "plat/utf8.h"
#include "rdr/MemOutStream.h"

namespace hosted {

namespace {

void writeFmt(BedWriter& w, const char* format, ...) __attribute__((format(printf, 2, 3)));
void writeFmt(BedWriter& w, const char* format, ...) {
  va_list args;
  va_start(args, format);
  plat::String text = plat::String::adopt(plat::strVFormat(format, args));
  va_end(args);
  w.writeText(text.str());
}

void writeBase64(BedWriter& w, const void* bytes, int len) {
  plat::String text = plat::String::adopt(plat::base64Encode(len, bytes));
  w.writeText(text.str());
}

void writeQuoted(BedWriter& w, const char* text) {
  plat::DString out;
  out.append("\"");
  const char* p = text;
  while (*p) {
    unsigned char lead = static_cast<unsigned char>(*p++);
    int cp = lead;
    if (lead >= 0x80) cp = plat::utf8Decode(lead, p, 4);
    // A result of zero or less ends the text early; the closing quote is still written.
    if (cp <= 0) break;
    switch (cp) {
      case '\\':
        out.append("\\\\");
        break;
      case '"':
        out.append("\\\"");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (cp < 32 || cp > 126)
          out.appendf("\\u%04X", unsigned(cp));
        else
          out += char(cp);
    }
  }
  out.append("\"");
  w.writeText(out.str(), out.length());
}

// The elements of a container, each on a line of its own, and the closing mark.
template <typename Range>
void writeElements(BedWriter& w, const Range& elements, const char* close) {
  w.setIndent(w.indent() + 2);
  for (const BedPtr& e : elements) {
    w.writeNewLine();
    // Pads an empty string to the indent width, which writes just the leading spaces.
    writeFmt(w, "%*s", w.indent(), "");
    // Elements have no key, so the forms that depend on one do not apply to them directly.
    e->dump(w, nullptr);
  }
  w.setIndent(w.indent() - 2);
  w.writeNewLine();
  writeFmt(w, "%*s%s", w.indent(), "", close);
}

// Appends a readable address after the binary form; lengths other than 4 and 16 add nothing.
// Sixteen bytes print as eight hex groups without zero compression: 0x20, 0x01 gives (0x20 << 8) |
// 0x01, shown as 2001.
void writeAddress(BedWriter& w, const unsigned char* b, int len) {
  if (len == 4) {
    writeFmt(w, " # %d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  } else if (len == 16) {
    w.writeText(" # ");
    for (int i = 0; i < 8; i++)
      writeFmt(w, i ? ":%x" : "%x", (b[2 * i] << 8) | b[2 * i + 1]);
  }
}

// How many application-data bodies inside one another are shown; each has
// a fresh decode, so without a bound a long chain of them would exhaust the
// stack while the text form recurses.
constexpr int kMaxNestedBodies = 8;
// Per thread, so dumps running at once on several threads do not use up each other's depth.
thread_local int nestedBodies = 0;

// A nested BED body, every line under the outer value starting with "#".
void writeNested(BedWriter& w, const unsigned char* b, int len) {
  if (nestedBodies >= kMaxNestedBodies) return;
  nestedBodies++;
  plat::String nested = bedDumpBody(b, len, kBedMediaType);
  // bedDumpBody returns a plat::Exception as text, so a body that fails that way still gets here
  // and the count stays balanced.
  nestedBodies--;
  // At indent 4 this is a newline, six spaces and "# ". It is written once before the text and
  // replaces each newline inside it, so the first nested line is marked like the others.
  plat::DString prefix(plat::kFmt, "\n%*s  # ", w.indent(), "");
  plat::DString text(nested.str());
  text.replaceAll("\n", prefix.str());
  w.writeText(prefix.str(), prefix.length());
  w.writeText(text.str(), text.length());
}

}  // namespace

bool isSecretBedKey(const char* key) {
  if (!key) return false;
  // The STUN password and the TURN access token and key open the cloud's
  // STUN and TURN servers to whoever holds them.
  for (const char* secret : {"rns/shared-secret", "any/rfb-psk", "stn/password",
                             "stn/att-access-token", "stn/mac-key"})
    if (strcmp(key, secret) == 0) return true;
  return false;
}

void BedInt::dump(BedWriter& w, const char*) const {
  writeFmt(w, "%lld", static_cast<long long>(value_));
}

void BedBool::dump(BedWriter& w, const char*) const {
  w.writeText(value_ ? "@TRUE" : "@FALSE");
}

void BedTime::dump(BedWriter& w, const char*) const {
  plat::DString text;
  plat::formatTime(text, "%Y-%m-%dT%H:%M:%S", plat::breakDownTime(time_));
  // 10000 time units make a millisecond: 12345678 gives 1234, and the remainder is 234. Division
  // truncates toward zero, so a negative time can leave a negative remainder, which the next line
  // moves into 0 to 999.
  int64_t ms = (time_ / 10000) % 1000;
  if (ms < 0) ms += 1000;
  writeFmt(w, "@date-time(%s.%03d+00:00)", text.str(), int(ms));
}

void BedString::dump(BedWriter& w, const char* key) const {
  if (isSecretBedKey(key)) {
    w.writeText(secretText(length()).str());
    return;
  }
  writeQuoted(w, text_.str());
}

void BedOpaque::dump(BedWriter& w, const char* key) const {
  bool appData = key && strcmp(key, "any/application-data") == 0;
  // Application data carries the pre-shared key of an offer: its raw bytes
  // are not shown, only its decoded form, where the key is masked.
  if (isSecretBedKey(key) || appData) {
    w.writeText(secretText(bytes_.length()).str());
    if (appData) writeNested(w, bytes_.data(), bytes_.length());
    return;
  }
  w.writeText("@binary(");
  writeBase64(w, bytes_.data(), bytes_.length());
  w.writeText(")");
  if (key && strcmp(key, "any/ip-address") == 0) writeAddress(w, bytes_.data(), bytes_.length());
}

// A negative kind marks a value held as raw bytes, shown in base64. Otherwise the kind number is
// shown, followed by the elements laid out as in a sequence.
void BedUnknown::dump(BedWriter& w, const char*) const {
  if (kind_ < 0) {
    w.writeText("@unknown(");
    writeBase64(w, raw_.data(), raw_.length());
    w.writeText(")");
    return;
  }
  writeFmt(w, "@unknown[%d", kind_);
  writeElements(w, elements_, "]");
}

void BedMap::dump(BedWriter& w, const char*) const {
  w.writeText("{");
  w.setIndent(w.indent() + 2);
  for (const Entry& e : entries_) {
    w.writeNewLine();
    writeFmt(w, "%*s", w.indent(), "");
    writeQuoted(w, e.key.str());
    w.writeText(" ");
    // The key goes down with the value; without it secrets would be printed in full.
    e.value->dump(w, e.key.str());
  }
  w.setIndent(w.indent() - 2);
  w.writeNewLine();
  writeFmt(w, "%*s}", w.indent(), "");
}

void BedSeq::dump(BedWriter& w, const char*) const {
  w.writeText("[");
  writeElements(w, elements_, "]");
}

plat::String BedValue::toText() const {
  rdr::MemOutStream out;
  BedWriter w(out);
  dump(w, nullptr);
  // Terminates the buffer as a C string; the length given to the result leaves this byte out.
  out.writeU8(0);
  return plat::String(out.data(), int(out.length()) - 1);
}

plat::String bedDumpBody(const void* body, int len, const char* contentType) {
  // Covers both decoding and rendering, so a plat::Exception from either becomes the returned
  // text.
  try {
    BedDecoder d(body, len);
    BedPtr value = decodeBedBody(d, contentType, true);
    return value->toText();
  } catch (const plat::Exception& e) {
    return plat::String::adopt(plat::strFormat("<not BED-encoded data: %s>", e.message()));
  }
}

HostedFormatCallback::~HostedFormatCallback() = default;

plat::String BedFormatCallback::format(const char* contentType, const void* body, int len) {
  return bedDumpBody(body, len, contentType);
}

plat::String JsonFormatCallback::format(const char* contentType, const void* body, int len) {
  // The match is case-sensitive, and a null type counts as JSON.
  if (!contentType || strstr(contentType, "json"))
    return plat::jsonDescribeBody(body, len, contentType);
  return defaultFormatCallback().format(contentType, body, len);
}

HostedFormatCallback& defaultFormatCallback() {
  // Created on first use and never deleted, so the reference stays usable while static objects are
  // destroyed at exit.
  static BedFormatCallback* formatter = new BedFormatCallback;
  return *formatter;
}

}  // namespace hosted
