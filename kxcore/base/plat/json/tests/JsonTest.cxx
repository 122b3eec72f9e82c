/*
 * Exercises parsing, writing, conversions and the two containers through their public interface.
 * Tables pair an input with the expected text or message, and SCOPED_TRACE names the row that
 * fails. A few short helpers build and print values, and one rich document feeds the refill,
 * truncation, mutation, clone and Python round-trip tests. Expected parse messages carry the line
 * number, so they pin the parser's line counting too.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Skip.h"
#include "plat/Time.h"
#include "plat/json/JsonArray.h"
#include "plat/json/JsonObject.h"
#include "plat/json/JsonParser.h"
#include "rdr/MemInStream.h"

namespace {

using plat::JsonArray;
using plat::JsonObject;
using plat::JsonValue;
using plat::SharedPtr;

using ValuePtr = SharedPtr<JsonValue>;

// Parses from memory, so bytes after the value are failures here. Passing the size lets an
// embedded NUL reach the parser.
ValuePtr parse(const std::string& text, const char* contentType = nullptr) {
  plat::JsonParser parser(text.data(), int(text.size()));
  return plat::jsonParseBody(parser, contentType);
}

// The parse failure's message, or "" when the text parses.
std::string parseError(const std::string& text, const char* contentType = nullptr) {
  // Only JsonException is caught; another exception type leaves the helper and fails the test.
  try {
    parse(text, contentType);
  } catch (plat::JsonException& e) {
    return e.message();
  }
  return "";
}

std::string written(const JsonValue& v) {
  return v.toString().str();
}

ValuePtr str(const char* text) {
  return ValuePtr(new plat::JsonString(text));
}
ValuePtr num(int64_t n) {
  return ValuePtr(new plat::JsonNumber(n));
}

// Serves its bytes a few at a time, as a socket would, so that reads cross
// buffer refills; not a memory parse, so trailing bytes stay unread.
class ChunkedInStream : public rdr::InStream {
 public:
  // The pointers go into the member's own copy of the text. With ptr equal to end nothing is
  // buffered yet, so the first read already needs overrun.
  ChunkedInStream(const std::string& data, int chunk) : data_(data), chunk_(chunk) {
    ptr = end = checkpointPtr = data_.data();
  }
  uint64_t pos() override { return int(ptr - data_.data()); }
  // Uncovers at most one more chunk per call, whatever size was asked for. The text is already
  // complete in data_, so only end moves, and ptr stays valid.
  bool overrun(int) override {
    const char* last = data_.data() + data_.size();
    if (end == last) throw rdr::EndOfStream("End of test stream");
    end = std::min(last, end + chunk_);
    return true;
  }

 private:
  std::string data_;
  int chunk_;
};

// The innermost array is empty, so the text tests container depth alone: nested(33) ends at depth
// 32, the deepest accepted.
std::string nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

struct ParseCase {
  std::string text;
  const char* written;
};
const ParseCase kParses[] = {
    {"{}", "{}"},
    {"[]", "[]"},
    {" \t\r\n{ \t\r\n} \t\r\n", "{}"},
    {"{}  \n", "{}"},
    {"[ 1 ,\ttrue ,\rfalse ,\nnull , \"x\" ]", "[\n  1,\n  true,\n  false,\n  null,\n  \"x\"\n]"},
    {"{ \"a\" : 1 , \"b\" : [ 2 ] }", "{\n  \"a\":1,\n  \"b\":[\n    2\n  ]\n}"},
    {"{\"o\":{},\"a\":[]}", "{\n  \"o\":{},\n  \"a\":[]\n}"},
    {"[[1,[]],{\"k\":{\"m\":\"v\"}}]",
     "[\n  [\n    1,\n    []\n  ],\n  {\n    \"k\":{\n      \"m\":\"v\"\n    }\n  }\n]"},
    {"0", "0"},
    {"-1", "-1"},
    {"  42  ", "42"},
    {"9223372036854775807", "9223372036854775807"},
    {"-9223372036854775808", "-9223372036854775808"},
    {"\"\"", "\"\""},
    {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\u0008\u000C\n\r\t")"},
    {R"("\u0041\u00e9\u20AC")", "\"A\xC3\xA9\xE2\x82\xAC\""},
    {R"("\ud83d\ude00")", R"("\uD83D\uDE00")"},
    {"\"\xF0\x9F\x98\x80\"", R"("\uD83D\uDE00")"},
    {R"("\u007f\u001f")", R"("\u007F\u001F")"},
    {"\"caf\xC3\xA9\"", "\"caf\xC3\xA9\""},
    {"true", "true"},
    {"null", "null"},
    {nested(33), ""},  // checked below: deepest accepted nesting
};

TEST(JsonParse, ValuesParseAndWriteBack) {
  for (const auto& c : kParses) {
    SCOPED_TRACE(c.text);
    ValuePtr v;
    // A fatal assertion, because v would be null in the comparison below.
    ASSERT_NO_THROW(v = parse(c.text));
    // Reaching this point already shows that the text was accepted; an empty expectation asks for
    // nothing more.
    if (*c.written) {
      EXPECT_EQ(written(*v), c.written);
    }
  }
}

struct ErrorCase {
  // A std::string can hold the embedded NUL that one of the rows needs.
  std::string text;
  const char* message;
};
const ErrorCase kErrors[] = {
    {"{\"a\":1,\"a\":2}", "Unsupported object at line 0"},
    {"\n\n{\"a\":1,\n\"a\":2}", "Unsupported object at line 3"},
    {"-0", "Bad value at line 0"},
    {"-x", "Bad value at line 0"},
    {"x", "Bad value at line 0"},
    {"+1", "Bad value at line 0"},
    {"1.5", "Unsupported number at line 0"},
    {"1e3", "Unsupported number at line 0"},
    {"0E1", "Unsupported number at line 0"},
    {"01", "Trailing bytes after JSON at line 0"},
    {"9223372036854775808", "Unsupported number at line 0"},
    {"-9223372036854775809", "Unsupported number at line 0"},
    {"99999999999999999999", "Unsupported number at line 0"},
    {R"("\u0000")", "Unsupported string at line 0"},
    {std::string("\"a\0b\"", 5), "Unsupported string at line 0"},
    {"\"a\tb\"", "Bad string at line 0"},
    {"\"a\nb\"", "Bad string at line 0"},
    {R"("\x")", "Bad string at line 0"},
    {R"("\ude00")", "Illegal low surrogate at line 0"},
    {R"("\ud83dx")", "Unterminated surrogate pair at line 0"},
    {R"("\ud83d\u0041")", "Unterminated surrogate pair at line 0"},
    {R"("\u12g4")", "Bad string hex escape at line 0"},
    {R"("\uFFFE")", "Bad string at line 0"},  // a non-character
    {"\"\xFF\"", "Bad string at line 0"},
    {"\"\xC0\x80\"", "Bad string at line 0"},      // overlong
    {"\"\xED\xA0\x80\"", "Bad string at line 0"},  // encoded surrogate
    {"[1,]", "Bad value at line 0"},
    {"{\"a\":1,}", "Bad string at line 0"},
    {"{1:2}", "Bad string at line 0"},
    {"[1 2]", "Bad array at line 0"},
    {"[truex]", "Bad array at line 0"},
    {"{\"a\" 1}", "Bad object at line 0"},
    {"{\"a\":1 \"b\":2}", "Bad object at line 0"},
    {"trux", "Bad value at line 0"},
    {"nulL", "Bad value at line 0"},
    {"tru", "Truncated JSON at line 0"},
    {"", "Truncated JSON at line 0"},
    {"  \n ", "Truncated JSON at line 1"},
    {"[", "Truncated JSON at line 0"},
    {"[\n\n1,", "Truncated JSON at line 2"},
    {"{\"a\":", "Truncated JSON at line 0"},
    {"\"abc", "Truncated JSON at line 0"},
    {"-", "Truncated JSON at line 0"},
    {"{} x", "Trailing bytes after JSON at line 0"},
    {"1 2", "Trailing bytes after JSON at line 0"},
    {nested(34), "Unsupported nesting at line 0"},
};

TEST(JsonParse, MalformedInputFailsWithMessageAndLine) {
  for (const auto& c : kErrors) {
    SCOPED_TRACE(c.text);
    // Text that parses yields an empty string, which matches no row and so fails.
    EXPECT_EQ(parseError(c.text), c.message);
  }
}

TEST(JsonParse, ParseFailuresAreTypedJsonException) {
  try {
    parse("[");
    FAIL() << "no exception";
  } catch (plat::JsonException& e) {
    // The type separates parse failures from wrong conversions, which carry "Json".
    EXPECT_STREQ(e.type(), "JsonException");
  }
}

struct ContentTypeCase {
  const char* contentType;
  bool ok;
};
// Blanks, tabs and line breaks may surround both parts, and case does not matter. The split is at
// the first semicolon, so a second parameter spoils the charset comparison. An empty type is not
// the same as a null one and is refused.
const ContentTypeCase kContentTypes[] = {
    {nullptr, true},
    {"application/json", true},
    {"application/json; Charset=UTF-8", true},
    {" Application/JSON\t;\r\ncharset=utf-8 \n", true},
    {"APPLICATION/JSON", true},
    {"text/json", false},
    {"application/json;", false},
    {"application/json; charset=latin1", false},
    {"application/json; charset=utf-8; x=y", false},
    {"", false},
};

TEST(JsonParse, ContentTypeIsChecked) {
  for (const auto& c : kContentTypes) {
    SCOPED_TRACE(c.contentType ? c.contentType : "(null)");
    std::string err = parseError("{}", c.contentType);
    // The null row is marked ok, so the null pointer is never joined to a string.
    std::string expected = c.ok ? "" : std::string("Unknown Content-Type '") + c.contentType + "'";
    EXPECT_EQ(err, expected);
  }
}

TEST(JsonParse, ContentTypeIsCheckedBeforeReading) {
  // A refused type fails even for a body that would not parse.
  EXPECT_EQ(parseError("[", "text/json"), "Unknown Content-Type 'text/json'");
}

TEST(JsonParse, NonStrictNumbersReadFractionsAsZero) {
  // The length 9 leaves out the literal's NUL, which a memory parse would report as a trailing
  // byte.
  plat::JsonParser parser("[1.5e3,2]", 9, false);
  ValuePtr v = plat::jsonParseBody(parser, nullptr);
  // The 2 shows that skipping the first number stopped at the comma.
  EXPECT_EQ(written(*v), "[\n  0,\n  2\n]");
}

// Packs raw UTF-8, escapes, a surrogate pair, both int64 limits and empty and nested containers
// into one text, so that a cut, a refill or a changed byte can fall inside many kinds of token.
const char kRichDocument[] =
    "{\n \"name\": \"caf\xC3\xA9 \\\"quoted\\\" \\u20ac \\ud83d\\ude00\",\n"
    " \"list\": [1, -22, 333, true, false, null, \"\", {\"k\": []}],\n"
    " \"nested\": {\"a\": {\"b\": {\"c\": [9223372036854775807, -9223372036854775808]}}},\n"
    " \"escapes\": \"\\t\\n\\r\\b\\f\\/\\\\\"\n}";

TEST(JsonParse, ReadsAcrossStreamRefills) {
  std::string doc = kRichDocument;
  std::string expected = written(*parse(doc));
  // A chunk of one forces a refill between any two bytes, even inside words, escapes and UTF-8
  // sequences; the larger sizes shift the borders. The result must equal the memory parse of the
  // same text.
  for (int chunk = 1; chunk <= 7; chunk++) {
    SCOPED_TRACE(chunk);
    ChunkedInStream in(doc, chunk);
    plat::JsonParser parser(in);
    EXPECT_EQ(written(*plat::jsonParseBody(parser, nullptr)), expected);
  }
}

TEST(JsonParse, OtherStreamsKeepBytesAfterTheValue) {
  const char text[] = "{\"a\":1} rest";
  rdr::MemInStream in(text, int(strlen(text)));
  plat::JsonParser parser(in);
  ValuePtr v = plat::jsonParseBody(parser, nullptr);
  // Parsing stops right behind the closing brace, so the stream still stands at the blank.
  EXPECT_EQ(std::string(in.getPtr(), in.getEnd()), " rest");
}

TEST(JsonParse, EveryTruncationFailsCleanly) {
  std::string doc = kRichDocument;
  // No proper prefix can be valid, because the brace that closes the document is its last byte.
  // The empty prefix is included.
  for (size_t len = 0; len < doc.size(); len++) {
    SCOPED_TRACE(len);
    std::string err = parseError(doc.substr(0, len));
    // Cuts inside a UTF-8 character or number end early with other messages.
    EXPECT_NE(err, "");
  }
  // The full text has to parse, or the failures above would prove nothing about the cuts.
  EXPECT_EQ(parseError(doc), "");
}

TEST(JsonParse, MutatedInputRaisesOnlyJsonException) {
  std::string doc = kRichDocument;
  const char kBytes[] = "{}[]\",:\\u0-9e. \nx\xFF";
  // A fixed seed gives the same 3000 texts on each run, so a failure can be repeated.
  unsigned seed = 12345;
  auto rnd = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    // The upper bits are used because the low bits of such a generator repeat after short periods.
    return seed >> 16;
  };
  for (int i = 0; i < 3000; i++) {
    std::string t = doc;
    // The count is drawn once, in the initialiser, so one to three bytes change per text. The same
    // position may be drawn twice.
    for (int n = 1 + rnd() % 3; n > 0; n--)
      t[rnd() % t.size()] = kBytes[rnd() % (sizeof(kBytes) - 1)];
    try {
      // The changed text may still parse, which is fine. An exception of another type leaves the
      // loop and fails the test.
      parse(t);
    } catch (plat::JsonException&) {
    }
  }
}

TEST(JsonParse, DeepNestingIsRefusedWithoutRecursingFurther) {
  for (char open : {'[', '{'}) {
    SCOPED_TRACE(open);
    std::string text(1000000, open);
    // A bare run of braces would fail at the second one, where a name is expected, so each level
    // needs a name and a colon to get deeper.
    if (open == '{') {
      text.clear();
      for (int i = 0; i < 100000; i++)
        text += "{\"a\":";
    }
    // The message must come from depth 33; following the input all the way down would need a stack
    // frame or more per level.
    EXPECT_EQ(parseError(text), "Unsupported nesting at line 0");
  }
}

// Comparing 50000 names pairwise would take about 1.25 billion comparisons, so a quadratic check
// would show as a very slow test.
TEST(JsonParse, DuplicateNameInHugeObjectIsFoundQuickly) {
  std::string text = "{";
  for (int i = 0; i < 50000; i++)
    text += "\"m" + std::to_string(i) + "\":0,";
  std::string unique = text + "\"last\":1}";
  EXPECT_EQ(parse(unique)->asObject().size(), 50001);
  // The name m7 is among the first sixteen, which enter the hash set only when it is first filled,
  // so this also covers that step.
  EXPECT_EQ(parseError(text + "\"m7\":1}"), "Unsupported object at line 0");
}

struct WriteStringCase {
  std::string text;
  const char* written;
};
// A literal is split after \xFF where a b follows, because the hex escape would otherwise take the
// b as another digit. A cut or overlong sequence gives one U+FFFD per byte: the two bytes E2 82
// become two.
const WriteStringCase kWriteStrings[] = {
    {"", "\"\""},
    {"plain /text/", "\"plain /text/\""},
    {"q\"b\\", R"("q\"b\\")"},
    {"\t\n\r", R"("\t\n\r")"},
    {"\x01\x08\x0C\x1F\x7F", R"("\u0001\u0008\u000C\u001F\u007F")"},
    {"\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBD", "\"\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBD\""},
    {"\xF0\x9F\x98\x80", R"("\uD83D\uDE00")"},
    {"\xF4\x8F\xBF\xBD", R"("\uDBFF\uDFFD")"},
    // Bad bytes become U+FFFD each and the text goes on.
    {"a\xFF"
     "b",
     "\"a\xEF\xBF\xBD"
     "b\""},
    {"a\xE2\x82", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
    {"\xC0\x80x", "\"\xEF\xBF\xBD\xEF\xBF\xBDx\""},
    {"\xED\xA0\x80\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\\\"\""},
    {"\x80\t", "\"\xEF\xBF\xBD\\t\""},
};

TEST(JsonWrite, StringsAreEscapedAndBadBytesReplaced) {
  for (const auto& c : kWriteStrings) {
    SCOPED_TRACE(c.text);
    // The value is built directly, as the parser would refuse the rows with bad bytes.
    EXPECT_EQ(written(plat::JsonString(c.text.c_str())), c.written);
  }
}

TEST(JsonWrite, MemberNamesAreWrittenAsStrings) {
  JsonObject o;
  // Only set can bring in such a name; in parsed text the byte FF fails the UTF-8 check.
  o.set("a\"\xFF", num(1));
  EXPECT_EQ(written(o), "{\n  \"a\\\"\xEF\xBF\xBD\":1\n}");
}

// A table of values, written by us and read back by Python's json module.
struct RoundTripCase {
  ValuePtr value;
  const char* python;  // json.dumps(value, separators=(",", ":"))
};

// Kept at namespace scope because a row below stores its c_str(), which must stay valid while the
// cases are in use.
const std::string kDeep = nested(33);

std::vector<RoundTripCase> roundTripCases() {
  std::vector<RoundTripCase> cases = {
      {num(0), "0"},
      {num(INT64_MIN), "-9223372036854775808"},
      {num(INT64_MAX), "9223372036854775807"},
      {ValuePtr(new plat::JsonBool(true)), "true"},
      {ValuePtr(new plat::JsonNull()), "null"},
      {str(""), R"("")"},
      {str("a\"\\\t\n\r\x01\x1f/"), R"("a\"\\\t\n\r\u0001\u001f/")"},
      {str("\x7f"), R"("\u007f")"},
      {str("\xC3\xA9\xE2\x82\xAC"), R"("\u00e9\u20ac")"},
      {str("\xF0\x9F\x98\x80"), R"("\ud83d\ude00")"},
      {str("a\xFF"
           "b\xE2\x82"),
       R"("a\ufffdb\ufffd\ufffd")"},
      {ValuePtr(new JsonArray()), "[]"},
      {ValuePtr(new JsonObject()), "{}"},
      {parse(kRichDocument),
       R"({"name":"caf\u00e9 \"quoted\" \u20ac \ud83d\ude00",)"
       R"("list":[1,-22,333,true,false,null,"",{"k":[]}],)"
       R"("nested":{"a":{"b":{"c":[9223372036854775807,-9223372036854775808]}}},)"
       R"("escapes":"\t\n\r\b\f/\\"})"},
      {parse(kDeep), kDeep.c_str()},
  };
  return cases;
}

TEST(JsonWrite, PythonReadsWhatWeWrite) {
  if (access("/usr/bin/python3", X_OK) != 0) ZEL_SKIP_MISSING() << "python3 not installed";
  std::vector<RoundTripCase> cases = roundTripCases();
  // One array carries all rows, so a single Python run prints one line for each. It adds a level
  // around the 33-deep row, which makes the text too deep for our own parser but not for Python.
  JsonArray all;
  for (const auto& c : cases)
    all.append(c.value);
  plat::String text = all.toString();

  // A writable array, since mkstemp puts the chosen name in place of the Xs.
  char path[] = "/tmp/zel-json-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // A short write would hand Python a cut document, so the count must match exactly.
  ASSERT_EQ(write(fd, text.str(), text.length()), text.length());
  close(fd);
  // The script stands in single quotes for the shell and therefore uses double quotes itself.
  // Joining stderr to stdout puts a Python error among the lines, where the status check can show
  // it.
  std::string cmd = std::string(
                        "/usr/bin/python3 -c 'import json,sys\n"
                        "v=json.load(open(sys.argv[1],encoding=\"utf-8\"))\n"
                        "for x in v: print(json.dumps(x,separators=(\",\",\":\")))' ") +
                    path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> lines;
  char line[4096];
  // A longer line would arrive in several pieces and upset the line count; the rows here stay well
  // below the buffer size.
  while (fgets(line, sizeof(line), p)) {
    std::string l = line;
    if (!l.empty() && l.back() == '\n') l.pop_back();
    lines.push_back(l);
  }
  int status = pclose(p);
  // Comes after pclose, which waits for Python to finish with the file, and before the assertions,
  // which leave the test early.
  unlink(path);
  ASSERT_EQ(status, 0) << (lines.empty() ? "" : lines.back());
  // Must hold before the loop, which indexes lines by the number of cases.
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(cases[i].python);
    EXPECT_EQ(lines[i], cases[i].python);
  }
}

TEST(JsonValue, WrongConversionRaisesUnexpectedType) {
  // The order matches the conversions below, so value i accepts conversion i and refuses the other
  // five.
  ValuePtr values[] = {
      num(1),   ValuePtr(new plat::JsonBool(false)), ValuePtr(new plat::JsonNull()),
      str("s"), ValuePtr(new JsonObject()),          ValuePtr(new JsonArray())};
  for (int i = 0; i < 6; i++) {
    SCOPED_TRACE(i);
    const JsonValue& v = *values[i];
    void (*const conversions[])(const JsonValue&) = {
        [](const JsonValue& x) { x.asNumber(); }, [](const JsonValue& x) { x.asBool(); },
        [](const JsonValue& x) { x.asNull(); },   [](const JsonValue& x) { x.asString(); },
        [](const JsonValue& x) { x.asObject(); }, [](const JsonValue& x) { x.asArray(); }};
    int j = 0;
    for (auto convert : conversions) {
      // The counter moves on before the attempt, so the message below names the tried conversion
      // as j - 1.
      if (j++ == i) {
        EXPECT_NO_THROW(convert(v));
        continue;
      }
      try {
        convert(v);
        ADD_FAILURE() << "conversion " << j - 1 << " passed";
      } catch (plat::JsonException& e) {
        EXPECT_STREQ(e.message(), "Unexpected JSON type");
        EXPECT_STREQ(e.type(), "Json");
      }
    }
  }
}

TEST(JsonValue, SharedConversionsJoinTheOwnerRing) {
  ValuePtr v = parse("{\"a\":[1]}");
  SharedPtr<JsonObject> o = JsonValue::asObject(v);
  // After this o alone keeps the object alive, which shows that the conversion made a real holder.
  v.reset();
  SharedPtr<JsonArray> a = o->getArray("a");
  o.reset();  // the array is shared and survives its object
  EXPECT_EQ(a->at(0)->asNumber().value(), 1);
  EXPECT_THROW(JsonValue::asArray(a->at(0)), plat::JsonException);
  EXPECT_THROW(JsonValue::asObject(ValuePtr()), plat::JsonException);
}

TEST(JsonValue, AccessorFailuresNameWhatIsMissing) {
  ValuePtr v = parse("{\"n\":5,\"s\":\"x\",\"a\":[]}");
  const JsonObject& o = v->asObject();
  // The reference outlives the temporary holder returned by get because v still owns the whole
  // tree.
  const JsonArray& a = o.get("a")->asArray();
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  };
  // An empty message marks a call that must succeed. The time and base64 rows use a real string
  // with bad content and expect the same text as a wrong type.
  const Case cases[] = {
      {"get", [&] { o.get("x"); }, "JSON object property 'x' not found"},
      {"getArray", [&] { o.getArray("n"); }, "Unexpected JSON type"},
      {"at -1", [&] { a.at(-1); }, "JSON array index -1 not found"},
      {"at 0", [&] { a.at(0); }, "JSON array index 0 not found"},
      {"range", [&] { o.get("n")->asNumber().getInRange(6, 9); },
       "Unexpected value: 5 out of range [6,9]"},
      {"time", [&] { o.get("s")->getTime(); }, "Unexpected JSON type"},
      {"base64", [&] { o.get("s")->getBase64Bytes(); }, "Unexpected JSON type"},
      {"toStringList", [&] { o.get("a")->asArray().toStringList(); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!*c.message) {
      EXPECT_NO_THROW(c.call());
      continue;
    }
    try {
      c.call();
      ADD_FAILURE() << "no exception";
    } catch (plat::JsonException& e) {
      EXPECT_STREQ(e.message(), c.message);
    }
  }
  EXPECT_EQ(written(*v), "{\n  \"n\":5,\n  \"s\":\"x\",\n  \"a\":[]\n}");  // unchanged
}

TEST(JsonValue, NumberRangeAndClamp) {
  struct Case {
    int64_t value;
    int clamped;
  };
  const Case cases[] = {
      {0, 0},
      {-5, -5},
      {INT32_MAX, INT32_MAX},
      {int64_t(INT32_MAX) + 1, INT32_MAX},
      {INT64_MIN, INT32_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    plat::JsonNumber n(c.value);
    EXPECT_EQ(n.getIntClamped(), c.clamped);
    // With both limits equal to the value, this passes only if the range includes its ends.
    EXPECT_EQ(n.getInRange(c.value, c.value), c.value);
  }
}

TEST(JsonValue, StringMaxLengthRaisesPlainException) {
  plat::JsonString s("abcd");
  EXPECT_STREQ(s.checkMaxLength(4), "abcd");
  try {
    s.checkMaxLength(3);
    FAIL() << "no exception";
  } catch (plat::JsonException&) {
    FAIL() << "a JsonException";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "Unexpected value: string too long");
  }
}

TEST(JsonValue, TimeAndBase64FromStrings) {
  // The Base64 text stands for the bytes 00 01 02 FF, and the time is one second after the Unix
  // epoch.
  ValuePtr v = parse("{\"t\":\"1970-01-01T00:00:01Z\",\"b\":\"AAEC/w==\"}");
  EXPECT_EQ(v->asObject().get("t")->getTime(), plat::kTimeUnixEpoch + plat::kTimeSecond);
  plat::MBuf<unsigned char> bytes = v->asObject().get("b")->getBase64Bytes();
  ASSERT_EQ(bytes.length(), 4);
  EXPECT_TRUE(bytes.isSecure());
  EXPECT_EQ(bytes.data()[3], 0xFF);
}

std::string memberNames(const JsonObject& o) {
  std::string names;
  for (const auto& m : o)
    names += m.name.str();
  return names;
}

// Setting a again leaves the order abc, removing it gives bc, and setting it once more appends it
// for bca.
TEST(JsonObject, SetKeepsPlaceAndRemoveThenSetMovesToEnd) {
  JsonObject o;
  o.set("a", num(1));
  o.set("b", num(2));
  o.set("c", num(3));
  o.set("a", num(4));
  EXPECT_EQ(memberNames(o), "abc");
  EXPECT_EQ(o.get("a")->asNumber().value(), 4);
  o.set("b", o.get("b"));  // its own value: nothing changes
  EXPECT_EQ(o.get("b")->asNumber().value(), 2);
  o.remove("a");
  EXPECT_EQ(memberNames(o), "bc");
  o.set("a", num(5));
  EXPECT_EQ(memberNames(o), "bca");
  // Removing an unknown name changes nothing and does not raise.
  o.remove("zz");
  EXPECT_EQ(memberNames(o), "bca");
}

TEST(JsonObject, LookupsWithoutRaising) {
  ValuePtr v = parse("{\"a\":[1],\"n\":2}");
  const JsonObject& o = v->asObject();
  // A null answer covers both a member of another type, n, and a missing one, x.
  EXPECT_NE(o.findArray("a"), nullptr);
  EXPECT_EQ(o.findArray("n"), nullptr);
  EXPECT_EQ(o.findArray("x"), nullptr);
  EXPECT_TRUE(o.getOptional("x").isNull());
  EXPECT_EQ(o.getOptional("n")->asNumber().value(), 2);
  EXPECT_EQ(o.find("n") - o.begin(), 1);
  EXPECT_EQ(o.find("x"), o.end());
}

TEST(JsonObject, CloneIsDeep) {
  ValuePtr v = parse(kRichDocument);
  SharedPtr<JsonObject> copy = v->asObject().clone();
  EXPECT_NE(copy.get(), &v->asObject());
  EXPECT_EQ(written(*copy), written(*v));
  // The change goes to the copy; if the two shared their list, the original would drop from eight
  // elements to seven.
  copy->get("list")->asArray().remove(0);
  EXPECT_EQ(v->asObject().get("list")->asArray().size(), 8);
}

TEST(JsonArray, StringSetsAndLists) {
  ValuePtr v = parse("[\"b\",\"a\",\"b\",\"\"]");
  const JsonArray& a = v->asArray();
  plat::StrSet set = a.toStringSet();
  std::string joined;
  for (const auto& s : set)
    joined += std::string("<") + s.str() + ">";
  // The set is sorted and holds b once; the angle brackets make the empty string visible.
  EXPECT_EQ(joined, "<><a><b>");
  plat::StringList list = a.toStringList();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_STREQ(list[2].get(), "b");

  JsonArray out;
  out.appendStrings(set);
  out.appendStrings(list);
  // Three strings from the set and four from the list. The set's come first, so index 1 is its a
  // and index 3 the list's first b.
  EXPECT_EQ(out.size(), 7);
  EXPECT_STREQ(out.at(1)->asString().str(), "a");
  EXPECT_STREQ(out.at(3)->asString().str(), "b");

  EXPECT_THROW(parse("[\"a\",1]")->asArray().toStringSet(), plat::JsonException);
}

TEST(JsonArray, RemoveMovesLaterElementsUp) {
  ValuePtr v = parse("[1,2,3]");
  JsonArray& a = v->asArray();
  a.remove(1);
  EXPECT_EQ(written(a), "[\n  1,\n  3\n]");
}

TEST(JsonDescribeBody, RewritesOrDescribesFailure) {
  struct Case {
    const char* body;
    const char* contentType;
    const char* text;
  };
  const Case cases[] = {
      {"{\"a\": 1}", nullptr, "{\n  \"a\":1\n}"},
      {"[1,", nullptr, "<not JSON-encoded data: Truncated JSON at line 0>"},
      {"{}", "text/plain", "<not JSON-encoded data: Unknown Content-Type 'text/plain'>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Failures come back as text too, so no row needs a catch.
    plat::String s = plat::jsonDescribeBody(c.body, int(strlen(c.body)), c.contentType);
    EXPECT_STREQ(s.str(), c.text);
  }
}

}  // namespace
