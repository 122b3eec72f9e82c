#pragma once

#include <cstdint>

#include "plat/MBuf.h"
#include "plat/NonCopyable.h"
#include "plat/SharedPtr.h"
#include "plat/String.h"
#include "plat/json/JsonException.h"

namespace rdr {
class StrWriter;
}

namespace plat {

class JsonNumber;
class JsonBool;
class JsonNull;
class JsonString;
class JsonObject;
class JsonArray;

// A JSON value. Values are always held through SharedPtr, so a value placed
// in several containers lives until its last holder lets go.
class JsonValue : NonCopyable {
 public:
  virtual ~JsonValue();

  // Checked conversions: each derived type answers only its own; every other
  // one raises JsonException "Unexpected JSON type".
  virtual JsonNumber& asNumber();
  virtual JsonBool& asBool();
  virtual JsonNull& asNull();
  virtual JsonString& asString();
  virtual JsonObject& asObject();
  virtual JsonArray& asArray();

  const JsonNumber& asNumber() const { return const_cast<JsonValue*>(this)->asNumber(); }
  const JsonBool& asBool() const { return const_cast<JsonValue*>(this)->asBool(); }
  const JsonNull& asNull() const { return const_cast<JsonValue*>(this)->asNull(); }
  const JsonString& asString() const { return const_cast<JsonValue*>(this)->asString(); }
  const JsonObject& asObject() const { return const_cast<JsonValue*>(this)->asObject(); }
  const JsonArray& asArray() const { return const_cast<JsonValue*>(this)->asArray(); }

  // The same object, joined to value's owner ring; a null value raises too.
  static SharedPtr<JsonObject> asObject(const SharedPtr<JsonValue>& value);
  static SharedPtr<JsonArray> asArray(const SharedPtr<JsonValue>& value);

  // Appends the value as JSON text; containers put each item on its own line
  // indented by indent + 2 blanks.
  virtual void write(rdr::StrWriter& out, unsigned indent) const = 0;

  // The value written with indentation 0.
  String toString() const;
  // The string value read as ISO-8601 system time.
  int64_t getTime() const;
  // The string value decoded from Base64, in a buffer wiped when freed.
  MBuf<unsigned char> getBase64Bytes() const;

 protected:
  JsonValue() = default;
};

class JsonNumber : public JsonValue {
 public:
  explicit JsonNumber(int64_t value) : value_(value) {}

  JsonNumber& asNumber() override { return *this; }
  using JsonValue::asNumber;
  void write(rdr::StrWriter& out, unsigned indent) const override;

  int64_t value() const { return value_; }
  void setValue(int64_t value) { value_ = value; }
  // The value, or "Unexpected value: %lld out of range [%lld,%lld]".
  int64_t getInRange(int64_t min, int64_t max) const;
  int getIntClamped() const;

 private:
  int64_t value_;
};

class JsonBool : public JsonValue {
 public:
  explicit JsonBool(bool value) : value_(value) {}

  JsonBool& asBool() override { return *this; }
  using JsonValue::asBool;
  void write(rdr::StrWriter& out, unsigned indent) const override;

  bool value() const { return value_; }
  void setValue(bool value) { value_ = value; }

 private:
  bool value_;
};

class JsonNull : public JsonValue {
 public:
  JsonNull() = default;

  JsonNull& asNull() override { return *this; }
  using JsonValue::asNull;
  void write(rdr::StrWriter& out, unsigned indent) const override;
};

// Owned UTF-8 text, never null (a null text is stored as the empty one).
class JsonString : public JsonValue, public String {
 public:
  explicit JsonString(const char* text, int len = -1) : String(text ? text : "", len) {}

  JsonString& asString() override { return *this; }
  using JsonValue::asString;
  void write(rdr::StrWriter& out, unsigned indent) const override;

  // The text, or the plain Exception "Unexpected value: string too long"
  // when it is longer than max bytes.
  const char* checkMaxLength(int max) const;
};

// Writes count blanks.
void jsonWriteIndent(rdr::StrWriter& out, unsigned count);

// Writes text as a quoted JSON string. Bytes that are not valid UTF-8 are
// written as U+FFFD each, so the rest of the text is kept.
void jsonWriteString(rdr::StrWriter& out, const char* text);

}  // namespace plat
