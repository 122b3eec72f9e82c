/*
 * Turns bytes from a stream or a memory view into a tree of values by recursive descent.
 * jsonParseBody checks the content type and calls parseValue, which chooses a parser by the next
 * byte; objects and arrays call parseValue again one level deeper. Finished children wait on two
 * stacks shared by all levels until their container closes and moves its share out. Names and
 * strings pass through one scratch buffer, so a name must be copied before the next value is
 * parsed. The end of the input travels as rdr::EndOfStream, which jsonParseBody turns into the
 * truncation failure.
 */
#include "plat/json/JsonParser.h"

#include <cstring>
#include <string_view>
#include <unordered_set>

#include "plat/json/JsonArray.h"
#include "plat/json/JsonObject.h"
#include "plat/utf8.h"

namespace plat {

namespace {

// Objects with more members than this find duplicate names through a hash
// set, so a huge hostile object cannot make the check quadratic.
constexpr size_t kLinearNameCheck = 16;

bool isJsonSpace(int c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int hexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lower-cased copy without leading and trailing blanks, tabs, CRs and LFs.
std::string normalised(const char* begin, const char* end) {
  while (begin < end && isJsonSpace(static_cast<unsigned char>(*begin)))
    begin++;
  while (end > begin && isJsonSpace(static_cast<unsigned char>(end[-1])))
    end--;
  std::string s(begin, end);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Drops what a container put on a scratch stack, parsed or not.
template <typename T>
class StackMark {
 public:
  // Remembers the height at entry. What lies above it belongs to this container, because nested
  // containers have dropped theirs by the time control returns.
  explicit StackMark(std::vector<T>& stack) : stack_(stack), base_(stack.size()) {}
  // Runs on a throw too, so a failed container leaves the stack as it found it; after success it
  // drops the moved-out shells.
  ~StackMark() { stack_.erase(stack_.begin() + ptrdiff_t(base_), stack_.end()); }
  size_t base() const { return base_; }

 private:
  std::vector<T>& stack_;  // not owned; the parser's
  size_t base_;
};

void checkContentType(const char* contentType) {
  if (!contentType || strcmp(contentType, "application/json") == 0) return;
  const char* end = contentType + strlen(contentType);
  const char* semicolon = strchr(contentType, ';');
  bool ok;
  if (semicolon) {
    // Everything after the first semicolon must be the one charset parameter, so
    // "application/json;" leaves an empty rest and fails.
    ok = normalised(contentType, semicolon) == "application/json" &&
         normalised(semicolon + 1, end) == "charset=utf-8";
  } else {
    ok = normalised(contentType, end) == "application/json";
  }
  if (!ok) throw JsonException("Unknown Content-Type '%s'", contentType);
}

}  // namespace

JsonParser::JsonParser(rdr::InStream& in, bool strictNumbers)
    : memory_(nullptr, 0), input_(&in), strictNumbers_(strictNumbers) {}

JsonParser::JsonParser(const void* data, int length, bool strictNumbers)
    : memory_(data, length), input_(&memory_), strictNumbers_(strictNumbers) {}

void JsonParser::fail(const char* message) const {
  throw JsonException("%s at line %d", message, int(line_));
}

// Asks the stream for more only when the buffer is used up, and leaves the byte unread. The cast
// keeps bytes from 0x80 up positive, distinct from the -1 that parseNumber uses for the end.
int JsonParser::peek() {
  if (input_->getPtr() == input_->getEnd()) input_->check(true, 1);
  return static_cast<unsigned char>(*input_->getPtr());
}

int JsonParser::next() {
  return input_->readU8();
}

void JsonParser::skipSpace() {
  for (;;) {
    int c = peek();
    if (!isJsonSpace(c)) return;
    // Lines are counted here alone; that suffices because a raw line feed inside a string is
    // refused.
    if (c == '\n') line_++;
    input_->skip(1);
  }
}

SharedPtr<JsonValue> JsonParser::parseValue(int depth) {
  // Checked before any recursion, which bounds the stack. With 33 nested arrays the innermost is
  // at depth 32 and passes if empty; a value inside it would be at depth 33 and fail.
  if (depth > kMaxDepth) fail("Unsupported nesting");
  skipSpace();
  switch (peek()) {
    case '[':
      return parseArray(depth);
    case '{':
      return parseObject(depth);
    case '"':
      return parseString();
    case 't':
    case 'n':
    case 'f': {
      // The whole word is read before it is compared.
      const char* word = peek() == 't' ? "true" : peek() == 'n' ? "null" : "false";
      int len = int(strlen(word));
      // Five bytes hold "false", the longest word, without a terminator, since memcmp is given the
      // length.
      char buf[5];
      // Input ending inside the word raises EndOfStream, so "tru" is truncated while "trux" is a
      // bad value.
      if (memcmp(input_->readBytes(buf, len), word, len) != 0) fail("Bad value");
      if (*word == 'n') return SharedPtr<JsonValue>(new JsonNull());
      return SharedPtr<JsonValue>(new JsonBool(*word == 't'));
    }
    default:
      return parseNumber();
  }
}

SharedPtr<JsonValue> JsonParser::parseObject(int depth) {
  if (next() != '{') fail("Bad object");
  JsonObject* object = new JsonObject();
  // Owns the object from here on, so a later failure frees it.
  SharedPtr<JsonValue> result(object);
  skipSpace();
  if (peek() == '}') {
    input_->skip(1);
    return result;
  }
  StackMark<JsonObject::Member> mark(members_);
  // Stays empty until the seventeenth name is read; it is then filled with the sixteen before it
  // and grows by one per member.
  std::unordered_set<std::string_view> names;
  for (;;) {
    readStringInto(text_);
    // Copied out now because parsing the value overwrites text_.
    String name(text_.data(), int(text_.size()));
    skipSpace();
    if (next() != ':') fail("Bad object");
    // The views point into the members' own texts, which never move.
    std::string_view key(name.str(), text_.size());
    size_t count = members_.size() - mark.base();
    bool duplicate = false;
    if (count < kLinearNameCheck) {
      // Starts at this object's base: the unfinished members of outer objects lie below it and may
      // use the same names.
      for (size_t i = mark.base(); i < members_.size() && !duplicate; i++)
        duplicate = strcmp(members_[i].name.str(), name.str()) == 0;
    } else {
      if (names.empty())
        for (size_t i = mark.base(); i < members_.size(); i++)
          names.insert(std::string_view(members_[i].name.str()));
      duplicate = names.count(key) != 0;
    }
    if (duplicate) fail("Unsupported object");
    SharedPtr<JsonValue> value = parseValue(depth + 1);
    // Pushed only when the value is complete, because nested objects use the same stack and must
    // have removed their members first.
    members_.push_back(JsonObject::Member{std::move(name), std::move(value)});
    if (!names.empty()) names.insert(key);
    skipSpace();
    int c = next();
    if (c == '}') break;
    if (c != ',') fail("Bad object");
    // A closing brace after the comma is not a quote, so {"a":1,} fails as a bad string on the
    // next round.
    skipSpace();
  }
  object->members_.reserve(members_.size() - mark.base());
  for (size_t i = mark.base(); i < members_.size(); i++)
    object->members_.push_back(std::move(members_[i]));
  return result;
}

SharedPtr<JsonValue> JsonParser::parseArray(int depth) {
  if (next() != '[') fail("Bad array");
  JsonArray* array = new JsonArray();
  SharedPtr<JsonValue> result(array);
  skipSpace();
  if (peek() == ']') {
    input_->skip(1);
    return result;
  }
  StackMark<SharedPtr<JsonValue>> mark(elements_);
  for (;;) {
    elements_.push_back(parseValue(depth + 1));
    skipSpace();
    int c = next();
    if (c == ']') break;
    if (c != ',') fail("Bad array");
    // A bracket right after the comma reaches parseNumber, so [1,] fails as a bad value.
    skipSpace();
  }
  array->elements_.reserve(elements_.size() - mark.base());
  for (size_t i = mark.base(); i < elements_.size(); i++)
    array->elements_.push_back(std::move(elements_[i]));
  return result;
}

SharedPtr<JsonValue> JsonParser::parseString() {
  readStringInto(text_);
  return SharedPtr<JsonValue>(new JsonString(text_.data(), int(text_.size())));
}

void JsonParser::readStringInto(std::string& out) {
  out.clear();
  if (next() != '"') fail("Bad string");
  for (;;) {
    // Plain bytes are taken in runs straight from the stream's buffer.
    if (input_->getPtr() == input_->getEnd()) input_->check(true, 1);
    const char* begin = input_->getPtr();
    const char* end = input_->getEnd();
    const char* p = begin;
    while (p < end) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20) break;
      p++;
    }
    out.append(begin, p);
    input_->setptr(p);
    // The buffer ran out, not the string: go round again for a refill.
    if (p == end) continue;
    int c = next();
    if (c == '"') break;
    // A NUL would cut the text short for strcmp and jsonWriteString, so it is refused here raw and
    // in readUnicodeEscape as an escape.
    if (c == 0) fail("Unsupported string");
    if (c < 0x20) fail("Bad string");
    c = next();  // after the backslash
    switch (c) {
      case '"':
      case '/':
      case '\\':
        out += char(c);
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        // Four bytes hold the longest encoding, that of a character from a surrogate pair.
        char buf[4];
        char* cursor = buf;
        int cp = readUnicodeEscape();
        if (cp < 0x80)
          *cursor++ = char(cp);
        else
          utf8Encode(cp, cursor);
        out.append(buf, cursor);
        break;
      }
      default:
        fail("Bad string");
    }
  }
  if (!isValidUtf8(out.data(), out.data() + out.size())) fail("Bad string");
}

int JsonParser::readHex4() {
  int value = 0;
  for (int i = 0; i < 4; i++) {
    int digit = hexValue(next());
    if (digit < 0) fail("Bad string hex escape");
    value = (value << 4) | digit;
  }
  return value;
}

int JsonParser::readUnicodeEscape() {
  int value = readHex4();
  if (value == 0) fail("Unsupported string");
  if (value >= 0xDC00 && value <= 0xDFFF) fail("Illegal low surrogate");
  if (value < 0xD800 || value > 0xDBFF) return value;
  if (next() != '\\' || next() != 'u') fail("Unterminated surrogate pair");
  int low = readHex4();
  if (low < 0xDC00 || low > 0xDFFF) fail("Unterminated surrogate pair");
  return 0x10000 + (((value & 0x3FF) << 10) | (low & 0x3FF));
}

SharedPtr<JsonValue> JsonParser::parseNumber() {
  constexpr uint64_t kMaxPositive = uint64_t(INT64_MAX);
  int c = next();
  bool negative = false;
  uint64_t acc;
  uint64_t bound = kMaxPositive;
  if (c == '-') {
    c = next();
    // Zero is not accepted after a minus, so -0 is refused.
    if (c < '1' || c > '9') fail("Bad value");
    negative = true;
    // The negative range reaches one further: INT64_MIN has the magnitude 9223372036854775808.
    bound = kMaxPositive + 1;
  } else if (c < '0' || c > '9') {
    fail("Bad value");
  }
  acc = uint64_t(c - '0');

  // The end of the input ends a number; it is no failure here.
  auto peekOrEnd = [this]() -> int {
    try {
      return peek();
    } catch (rdr::EndOfStream&) {
      return -1;
    }
  };
  c = peekOrEnd();
  if (c == '.' || c == 'e' || c == 'E') {
    if (strictNumbers_) fail("Unsupported number");
    while (c == '.' || c == 'e' || c == 'E' || (c >= '0' && c <= '9')) {
      input_->skip(1);
      c = peekOrEnd();
    }
    return SharedPtr<JsonValue>(new JsonNumber(0));
  }
  // A leading zero is a whole number by itself. For "01" the 1 stays unread and a memory parse
  // reports trailing bytes.
  if (acc != 0) {
    while (c >= '0' && c <= '9') {
      uint64_t digit = uint64_t(c - '0');
      // The first test keeps acc * 10 from wrapping, the second compares without adding. For a
      // final 8 after 922337203685477580, the product ending in 5800 exceeds the positive bound
      // less 8, ending in 5799, but not the negative one, ending in 5800.
      if (acc > 922337203685477580ull || acc * 10 > bound - digit) fail("Unsupported number");
      acc = acc * 10 + digit;
      input_->skip(1);
      c = peekOrEnd();
    }
  }
  // Negating in unsigned arithmetic lets the largest negative magnitude become INT64_MIN without a
  // signed overflow.
  int64_t value = negative ? int64_t(0 - acc) : int64_t(acc);
  return SharedPtr<JsonValue>(new JsonNumber(value));
}

SharedPtr<JsonValue> jsonParseBody(JsonParser& parser, const char* contentType) {
  checkContentType(contentType);
  SharedPtr<JsonValue> value;
  try {
    value = parser.parseValue(0);
  } catch (rdr::EndOfStream&) {
    parser.fail("Truncated JSON");
  }
  if (parser.readsMemory() && parser.input().nUnread() > 0) {
    try {
      // Returns only at a byte that is not white space. Reaching the end instead means nothing
      // else followed, so that exception is dropped.
      parser.skipSpace();
    } catch (rdr::EndOfStream&) {
    }
    if (parser.input().nUnread() > 0) parser.fail("Trailing bytes after JSON");
  }
  return value;
}

String jsonDescribeBody(const void* body, int length, const char* contentType, bool strictNumbers) {
  try {
    JsonParser parser(body, length, strictNumbers);
    return jsonParseBody(parser, contentType)->toString();
  } catch (Exception& e) {
    return String::adopt(strFormat("<not JSON-encoded data: %s>", e.message()));
  }
}

}  // namespace plat
