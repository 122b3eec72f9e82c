#pragma once

#include <string>
#include <vector>

#include "plat/json/JsonArray.h"
#include "plat/json/JsonObject.h"
#include "plat/json/JsonValue.h"
#include "rdr/MemInStream.h"

namespace plat {

// One parse of one JSON document: integers only, unique member names, at
// most 33 nested containers. Every failure is a JsonException "%s at line %d"
// (line counts the line feeds read so far, from 0).
class JsonParser : NonCopyable {
 public:
  // Reads from in (not owned; outlives the parser); bytes after the value
  // are left unread.
  explicit JsonParser(rdr::InStream& in, bool strictNumbers = true);
  // Reads from a copy-free view of length bytes (not owned; outlives the
  // parser); bytes after the value other than white space are refused.
  JsonParser(const void* data, int length, bool strictNumbers = true);

  // Deepest accepted depth; the document is depth 0.
  static constexpr int kMaxDepth = 32;

  // When set, fractions and exponents fail with "Unsupported number";
  // otherwise they are skipped and the number reads as 0.
  bool strictNumbers() const { return strictNumbers_; }
  void setStrictNumbers(bool strict) { strictNumbers_ = strict; }
  unsigned line() const { return line_; }
  bool readsMemory() const { return input_ == &memory_; }
  rdr::InStream& input() { return *input_; }

  SharedPtr<JsonValue> parseValue(int depth);
  SharedPtr<JsonValue> parseObject(int depth);
  SharedPtr<JsonValue> parseArray(int depth);
  SharedPtr<JsonValue> parseString();
  SharedPtr<JsonValue> parseNumber();
  // Skips blanks, tabs, CRs and LFs; the end of the input raises
  // rdr::EndOfStream.
  void skipSpace();

  [[noreturn]] void fail(const char* message) const;

 private:
  int peek();
  int next();
  void readStringInto(std::string& out);
  int readHex4();
  int readUnicodeEscape();

  rdr::MemInStream memory_;
  rdr::InStream* input_;  // not owned; memory_ or the caller's stream
  unsigned line_ = 0;
  bool strictNumbers_;
  std::string text_;  // scratch for strings, reused
  // Members and elements of the containers being parsed, innermost last;
  // each container takes its own in one piece when it is complete.
  std::vector<JsonObject::Member> members_;
  std::vector<SharedPtr<JsonValue>> elements_;
};

// Checks the Content-Type (null or "application/json", optionally with
// "; charset=utf-8" in any case and spacing), then parses one value.
SharedPtr<JsonValue> jsonParseBody(JsonParser& parser, const char* contentType);

// For logs: the body parsed and written again, or
// "<not JSON-encoded data: %s>" with the failure.
String jsonDescribeBody(const void* body, int length, const char* contentType,
                        bool strictNumbers = true);

}  // namespace plat
