/*
 * Gives the value types their checked conversions and their JSON text. The base conversions raise
 * and a derived type overrides only its own, so calling one is itself the type check; getTime and
 * getBase64Bytes rely on this through asString. toString runs the virtual write into a memory
 * stream, and jsonWriteString serves both string values and object member names.
 */
#include "plat/json/JsonValue.h"

#include <climits>
#include <cstring>

#include "plat/Base64.h"
#include "plat/Time.h"
#include "plat/json/JsonArray.h"
#include "plat/json/JsonObject.h"
#include "plat/utf8.h"
#include "rdr/MemOutStream.h"
#include "rdr/StrWriter.h"

namespace plat {

JsonValue::~JsonValue() = default;

JsonNumber& JsonValue::asNumber() {
  throw JsonException();
}
JsonBool& JsonValue::asBool() {
  throw JsonException();
}
JsonNull& JsonValue::asNull() {
  throw JsonException();
}
JsonString& JsonValue::asString() {
  throw JsonException();
}
JsonObject& JsonValue::asObject() {
  throw JsonException();
}
JsonArray& JsonValue::asArray() {
  throw JsonException();
}

SharedPtr<JsonObject> JsonValue::asObject(const SharedPtr<JsonValue>& value) {
  if (!value) throw JsonException();
  // Called only for its check: it raises for another type, so the pointer conversion below sees
  // nothing but objects.
  value->asObject();
  return SharedPtr<JsonObject>(value);
}

SharedPtr<JsonArray> JsonValue::asArray(const SharedPtr<JsonValue>& value) {
  if (!value) throw JsonException();
  value->asArray();
  return SharedPtr<JsonArray>(value);
}

String JsonValue::toString() const {
  rdr::MemOutStream mem;
  rdr::StrWriter out(mem);
  write(out, 0);
  return String(mem.data(), mem.length());
}

int64_t JsonValue::getTime() const {
  int64_t time = 0;
  // Malformed text raises the same "Unexpected JSON type" as a value that is no string.
  if (!parseIsoTime(asString().str(), &time)) throw JsonException();
  return time;
}

MBuf<unsigned char> JsonValue::getBase64Bytes() const {
  MBuf<unsigned char> bytes;
  // Marked before decoding, so the bytes are wiped on release even when base64Decode fails part
  // way.
  bytes.setSecure(true);
  if (!base64Decode(asString().str(), bytes)) throw JsonException();
  return bytes;
}

void JsonNumber::write(rdr::StrWriter& out, unsigned) const {
  // The digits of "%lld", without the formatter: large bodies are mostly
  // numbers.
  char buf[24];
  // Digits come out last first, so the buffer is filled backwards from its end. The longest text,
  // -9223372036854775808, takes 20 of the 24 bytes.
  char* p = buf + sizeof(buf);
  // Negated as unsigned because the magnitude of INT64_MIN does not fit an int64_t.
  uint64_t magnitude = value_ < 0 ? 0 - uint64_t(value_) : uint64_t(value_);
  // The body runs at least once, so that zero is written as "0".
  do {
    *--p = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value_ < 0) *--p = '-';
  out.write(p, int(buf + sizeof(buf) - p));
}

int64_t JsonNumber::getInRange(int64_t min, int64_t max) const {
  if (value_ < min || value_ > max)
    throw JsonException("Unexpected value: %lld out of range [%lld,%lld]",
                        static_cast<long long>(value_), static_cast<long long>(min),
                        static_cast<long long>(max));
  return value_;
}

int JsonNumber::getIntClamped() const {
  if (value_ < INT_MIN) return INT_MIN;
  if (value_ > INT_MAX) return INT_MAX;
  return static_cast<int>(value_);
}

void JsonBool::write(rdr::StrWriter& out, unsigned) const {
  out.write(value_ ? "true" : "false");
}

void JsonNull::write(rdr::StrWriter& out, unsigned) const {
  out.write("null", 4);
}

void JsonString::write(rdr::StrWriter& out, unsigned) const {
  jsonWriteString(out, str());
}

const char* JsonString::checkMaxLength(int max) const {
  if (length() > max) throw Exception("Unexpected value: string too long");
  return str();
}

void jsonWriteIndent(rdr::StrWriter& out, unsigned count) {
  static const char kBlanks[] = "                                                                ";
  constexpr unsigned kChunk = sizeof(kBlanks) - 1;
  for (; count > kChunk; count -= kChunk)
    out.write(kBlanks, int(kChunk));
  out.write(kBlanks, int(count));
}

void jsonWriteString(rdr::StrWriter& out, const char* text) {
  out.write("\"", 1);
  const char* p = text ? text : "";
  // Bytes from run to p are written as they are, in one piece.
  const char* run = p;
  while (unsigned char c = static_cast<unsigned char>(*p)) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      p++;
      continue;
    }
    if (c >= 0x80) {
      const char* cursor = p + 1;
      int cp = utf8Decode(c, cursor, 4);  // a NUL ends the sequence: never read past the text
      // Characters up to U+FFFF stay in the run as raw UTF-8; higher ones are written below as two
      // escapes.
      if (cp >= 0 && cp <= 0xFFFF) {
        p = cursor;
        continue;
      }
      out.write(run, int(p - run));
      if (cp < 0) {
        // Replacing byte by byte keeps everything after a bad byte.
        out.write("\xEF\xBF\xBD", 3);
        p++;
      } else {
        // U+1F600 leaves 0xF600: its upper bits 0x3D give D83D, its low ten bits 0x200 give DE00.
        // Those low bits are the same in cp, as 0x10000 has none there.
        int v = cp - 0x10000;
        out.printf("\\u%04X\\u%04X", 0xD800 | (v >> 10), 0xDC00 | (cp & 0x3FF));
        p = cursor;
      }
      run = p;
      continue;
    }
    out.write(run, int(p - run));
    switch (c) {
      case '"':
        out.write("\\\"", 2);
        break;
      case '\\':
        out.write("\\\\", 2);
        break;
      case '\t':
        out.write("\\t", 2);
        break;
      case '\n':
        out.write("\\n", 2);
        break;
      case '\r':
        out.write("\\r", 2);
        break;
      default:
        out.printf("\\u%04X", c);
        break;
    }
    // The next run starts after the escaped byte, which must not be written raw too.
    run = ++p;
  }
  out.write(run, int(p - run));
  out.write("\"", 1);
}

}  // namespace plat
