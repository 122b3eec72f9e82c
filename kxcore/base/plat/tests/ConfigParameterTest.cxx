/*
 * Checks typed configuration parameters: which texts each type accepts, how values at several
 * priorities combine, and who is told of a change. A parameter keeps one value per priority, the
 * default at 0, and the highest priority is in force; preferences lie below 30 and policy starts
 * there. The type tests share a table runner that returns to the default before each text, while
 * the later tests record callbacks, clone parameters and copy values. Tests that change log
 * settings run in a child process.
 */
#include "plat/ConfigParameter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogTestUtil.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "plat/LogDestMem.h"
#include "plat/LogParam.h"
#include "plat/Point.h"

namespace {

// Parameter changes log in this process while the log settings are not
// final, so every line lands in the in-memory store; tests that replay the
// store in a child expect to find only their own lines there.
struct ClearLogStoreAfterEachTest : ::testing::EmptyTestEventListener {
  // Runs after each test whatever its outcome, and empties the one store that the whole process
  // shares.
  void OnTestEnd(const ::testing::TestInfo&) override { plat::LogDestMem::instance().clear(); }
};
// The variable exists for its initialiser, which registers the listener before main starts the
// tests. The test framework takes ownership of the listener, so nothing here deletes it.
const bool kStoreCleared = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ClearLogStoreAfterEachTest);
  return true;
}();

// Records every notification.
struct RecordingCallback : plat::ParameterChangedCallback {
  // Keeps the calls in order, and includes changes that did not alter the value in force.
  void parameterChanged(plat::ConfigParameter* p, int priority) override {
    calls.push_back({p, priority});
  }
  struct Call {
    plat::ConfigParameter* param;
    int priority;
  };
  std::vector<Call> calls;
};

// Keeps null apart from empty, and avoids building a std::string from a null pointer.
std::string str(const plat::String& s) {
  return s.isNull() ? "<null>" : s.get();
}

// Keyed by priority, so expectations list every stored value, not just the one in force. A binary
// parameter shows its real hex digits here, although getValueStrAt hides them.
std::map<int, std::string> values(const plat::ConfigParameter& p) {
  std::map<int, std::string> out;
  for (const auto& e : p.getValuesStr())
    out[e.first] = str(e.second);
  return out;
}

struct TextCase {
  const char* text;
  bool accepted;
  const char* inForce;  // getValueStr afterwards
};

// Sets each text at priority 10. A refused text must leave the default in force, which shows as
// priority 0.
void checkTextCases(plat::ConfigParameter& p, const TextCase* cases, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const TextCase& c = cases[i];
    SCOPED_TRACE(c.text ? c.text : "<null>");
    // Without this an accepted value from an earlier row would stay at priority 10 and hide a
    // later refusal.
    p.unsetAll(false);
    EXPECT_EQ(p.setParam(c.text, 10), c.accepted);
    EXPECT_EQ(str(p.getValueStr()), c.inForce);
    EXPECT_EQ(p.getPriority(), c.accepted ? 10 : 0);
  }
}

TEST(BoolParameter, TextRules) {
  plat::Configuration config("T");
  plat::BoolParameter p("Flag", "A flag", false, false, &config);
  // Null and empty text switch the flag on, as when an option is named without a value. Letter
  // case is ignored, but a trailing blank makes "yes " invalid.
  const TextCase cases[] = {
      {nullptr, true, "1"},  {"", true, "1"},      {"1", true, "1"},   {"on", true, "1"},
      {"TRUE", true, "1"},   {"Yes", true, "1"},   {"YES", true, "1"}, {"0", true, "0"},
      {"off", true, "0"},    {"False", true, "0"}, {"NO", true, "0"},  {"2", false, "0"},
      {"maybe", false, "0"}, {"yes ", false, "0"},
  };
  checkTextCases(p, cases, std::size(cases));
}

TEST(BoolParameter, RefusedTextIsLogged) {
  // The log setting is made in a child, where it can't affect later tests. The child's result and
  // error text come back in run.
  ChildRun run = runInChild([] {
    CaptureDest capture("capture");
    plat::setLogParam("ConfigParameter:capture:0");
    plat::Configuration config("T");
    plat::BoolParameter p("Flag", "A flag", false, false, &config);
    EXPECT_FALSE(p.setParam("2", 10));
    EXPECT_THAT(capture.texts(), ::testing::ElementsAre("Bool parameter Flag: invalid value '2'"));
  });
  EXPECT_TRUE(run.ok) << run.err;
}

TEST(IntParameter, TextRules) {
  plat::Configuration config("T");
  plat::IntParameter p("Num", "A number", 1, false, &config, -20, 100);
  // The prefix selects the base, as in C: "0x10" is 16 and "010" is 8. A leading blank is accepted
  // but a trailing one is not. 100 is taken and 101 refused, so the upper limit belongs to the
  // range; -21 is just below the lower one.
  const TextCase cases[] = {
      {"0x10", true, "16"},  {"0X1f", true, "31"}, {"010", true, "8"},
      {" 12", true, "12"},   {"-5", true, "-5"},   {"+7", true, "7"},
      {"100", true, "100"},  {"12 ", false, "1"},  {"", false, "1"},
      {nullptr, false, "1"}, {"101", false, "1"},  {"-21", false, "1"},
      {"abc", false, "1"},   {"9", true, "9"},     {"99999999999", false, "1"},
      {"08", false, "1"},  // a leading 0 means octal
  };
  checkTextCases(p, cases, std::size(cases));
}

TEST(IntParameter, SetValueChecksRange) {
  plat::Configuration config("T");
  plat::IntParameter p("Num", "A number", 500, false, &config, 0, 10);
  EXPECT_EQ(p.getValue(), 500);  // the default is not checked
  // Numbers set directly meet the same limits as texts, with 10 itself still allowed.
  EXPECT_FALSE(p.setValue(11, 10));
  EXPECT_TRUE(p.setValue(10, 10));
  EXPECT_EQ(p.getValue(), 10);
}

// The values are positions in this list, 0 to 2, and the null marks its end.
const char* const kModes[] = {"Auto", "On", "Off", nullptr};

TEST(EnumParameter, TextRules) {
  plat::Configuration config("T");
  plat::EnumParameter p("Mode", "A mode", "on", kModes, false, &config);
  EXPECT_EQ(p.getValue(), 1);  // default name matched in any case
  // Only option names are accepted, so "1" is refused although it is a valid position. Any letter
  // case matches, and the value reads back in the list's spelling: "auto" becomes "Auto".
  const TextCase cases[] = {
      {"auto", true, "Auto"}, {"OFF", true, "Off"},   {"1", false, "On"},
      {"", false, "On"},      {nullptr, false, "On"}, {"Offf", false, "On"},
  };
  checkTextCases(p, cases, std::size(cases));
  // Position 3 is that of the closing null, one past the last option.
  EXPECT_FALSE(p.setValue(3, 10));
  EXPECT_EQ(str(p.optionName(2)), "Off");
  EXPECT_STREQ(p.typeName(), "enum");
}

// An unusable default name is not an error here but falls back to position 0, whereas a string
// parameter with a null default stops the process.
TEST(EnumParameter, UnknownOrNullDefaultNameGivesFirstOption) {
  plat::Configuration config("T");
  plat::EnumParameter a("A", "x", "nope", kModes, false, &config);
  plat::EnumParameter b("B", "x", nullptr, kModes, false, &config);
  EXPECT_EQ(a.getValue(), 0);
  EXPECT_EQ(b.getValue(), 0);
  EXPECT_EQ(b.getMax(), 2);
}

TEST(StringParameter, TextRules) {
  plat::Configuration config("T");
  plat::StringParameter p("Str", "A text", "dflt", false, &config);
  // The opposite of a bool: empty text is a value, while null is refused.
  const TextCase cases[] = {
      {"h\xc3\xa9llo", true, "h\xc3\xa9llo"}, {"", true, ""}, {nullptr, false, "dflt"}};
  checkTextCases(p, cases, std::size(cases));
  p.unsetAll(false);
  try {
    // Invalid UTF-8 raises an exception where other bad texts return false. The priority of 0
    // afterwards shows that nothing was stored first.
    p.setParam("bad\xff", 10);
    ADD_FAILURE() << "no exception";
  } catch (plat::BadUtf8& e) {
    EXPECT_STREQ(e.str(), "Bad UTF-8 string for Str");
  }
  EXPECT_EQ(p.getPriority(), 0);
  // The integer access every parameter offers does not work for texts: setting is refused and
  // reading gives 0.
  EXPECT_FALSE(p.setValue(1, 10));
  EXPECT_EQ(p.getValue(), 0);
}

TEST(PointParameter, AcceptsAnyTextAndIsAString) {
  plat::Configuration config("T");
  plat::ParsableParameter<plat::Point> p("Geometry", "Size", "800x600", false, &config);
  // The text is not checked when it is set. Whether it is a point shows only when a reader parses
  // it, so readers must handle a failed parse.
  EXPECT_TRUE(p.setParam("not a point", 10));
  EXPECT_STREQ(p.typeName(), "string");
  // Removes the unparsable text so that the default "800x600" is in force for the parse below.
  p.unset(10, false);
  plat::Point pt;
  EXPECT_TRUE(plat::Point::tryParse(pt, p.getValueStr()));
  EXPECT_EQ(pt, plat::Point(800, 600));
  std::unique_ptr<plat::ConfigParameter> copy(p.clone(&config));
  // The clone keeps the specific type, not just that of a string parameter.
  EXPECT_NE(dynamic_cast<plat::ParsableParameter<plat::Point>*>(copy.get()), nullptr);
}

TEST(S64Parameter, TextRules) {
  plat::Configuration config("T");
  plat::S64Parameter p("Big", "A big number", -2, false, &config);
  // -2 in two's complement is fffffffffffffffe, always with 16 digits.
  EXPECT_EQ(str(p.getValueStr()), "int64:fffffffffffffffe");
  EXPECT_EQ(p.getValue64(), -2);
  struct Case {
    const char* text;
    bool accepted;
    const char* stored;
    int64_t value;
  };
  // With the prefix the digits come most significant first, and their case is kept. Without it the
  // 16 digits are bytes with the least significant first: 0100000000000080 reads as
  // 8000000000000001, which is INT64_MIN + 1, and is stored in the prefixed form. The prefix must
  // be lower case, and a missing digit is refused.
  const Case cases[] = {
      {"int64:000000000000000A", true, "int64:000000000000000A", 10},
      {"0a00000000000000", true, "int64:000000000000000a", 10},
      {"0100000000000080", true, "int64:8000000000000001", INT64_MIN + 1},
      {"int64:00", false, "int64:fffffffffffffffe", -2},
      {"0a0000000000000", false, "int64:fffffffffffffffe", -2},
      {"int64:00000000000000zz", false, "int64:fffffffffffffffe", -2},
      {"INT64:000000000000000a", false, "int64:fffffffffffffffe", -2},
      {nullptr, false, "int64:fffffffffffffffe", -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "<null>");
    p.unsetAll(false);
    EXPECT_EQ(p.setParam(c.text, 10), c.accepted);
    EXPECT_EQ(str(p.getValueStr()), c.stored);
    EXPECT_EQ(p.getValue64(), c.value);
  }
  EXPECT_TRUE(p.setValue64(0x0102030405060708, 20));
  EXPECT_EQ(str(p.getValueStr()), "int64:0102030405060708");
  // Even at a higher priority, the plain int setter is refused.
  EXPECT_FALSE(p.setValue(1, 30));
}

TEST(BinaryParameter, TextRules) {
  plat::Configuration config("T");
  const unsigned char def[] = {1, 2};
  plat::BinaryParameter p("Bin", "Bytes", 2, def, false, &config);
  // Needs an even number of hex digits in either case; they read back in lower case. Empty text is
  // a value of no bytes, while null is refused.
  const TextCase cases[] = {
      {"", true, ""},        {"0aFf", true, "0aff"},   {"abc", false, "0102"},
      {"zz", false, "0102"}, {nullptr, false, "0102"},
  };
  checkTextCases(p, cases, std::size(cases));
  p.setParam("00ff", 10);
  EXPECT_EQ(p.getValueLength(), 2);
  // Access by priority gives a placeholder instead of the bytes, and null where the priority holds
  // nothing.
  EXPECT_EQ(str(p.getValueStrAt(10)), "<binary>");
  EXPECT_EQ(str(p.getValueStrAt(20)), "<null>");
  EXPECT_EQ(values(p), (std::map<int, std::string>{{0, "0102"}, {10, "00ff"}}));
  // A binary parameter counts as advanced even when it was not declared so; advancedFlag gives the
  // declaration.
  EXPECT_TRUE(p.isAdvanced());
  EXPECT_FALSE(p.advancedFlag());
  EXPECT_FALSE(p.setValue(1, 10));
}

TEST(BinaryParameter, CopyOutReusesOnlyAFittingBuffer) {
  struct Case {
    int outLen;
    int valueLen;
    bool reused;
  };
  // The caller's buffer is kept if the value fits and the buffer is either at most 127 bytes or no
  // more than twice the value. So 200 for 50 is replaced because 200 > 100, while 200 for 100
  // stays.
  const Case cases[] = {
      {10, 20, false},   // too small
      {200, 50, false},  // above 127 and more than twice the value
      {200, 100, true},  // exactly half is kept
      {100, 10, true},   // small buffers are kept
      {20, 20, true},
  };
  plat::Configuration config("T");
  plat::BinaryParameter p("Bin", "Bytes", 0, nullptr, false, &config);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.outLen) + "/" + std::to_string(c.valueLen));
    std::vector<unsigned char> bytes(c.valueLen, 0x5a);
    p.setValue(c.valueLen, bytes.data(), 10);
    plat::MBuf<unsigned char> out(c.outLen);  // secure
    const unsigned char* before = out.data();
    p.getValue(out);
    EXPECT_EQ(out.data() == before, c.reused);
    // A kept buffer is cut to the length of the value, so the caller never sees leftover bytes.
    EXPECT_EQ(out.length(), c.valueLen);
    EXPECT_FALSE(out.isSecure());  // takes the value's mark
    EXPECT_EQ(std::vector<unsigned char>(out.data(), out.data() + out.length()), bytes);
  }
}

TEST(ConfigParameter, HighestPriorityWinsAndEveryChangeIsReported) {
  plat::Configuration config("T");
  plat::IntParameter p("Num", "A number", 1, false, &config);
  RecordingCallback cb;
  p.addCallback(&cb);
  EXPECT_TRUE(p.setValue(30, 30));
  EXPECT_TRUE(p.setValue(10, 10));  // below policy: stored and reported, not in force
  EXPECT_EQ(p.getValue(), 30);
  EXPECT_EQ(p.getPriority(), 30);
  // Returns true although nothing changes, so the result means accepted, not changed.
  EXPECT_TRUE(p.setValue(10, 10));  // same value, same priority: nothing
  EXPECT_TRUE(p.setValue(10, 20));  // same value elsewhere: stored
  // Four sets succeeded but three were reported, in the order 30, 10, 20.
  ASSERT_EQ(cb.calls.size(), 3u);
  EXPECT_EQ(cb.calls[0].priority, 30);
  EXPECT_EQ(cb.calls[1].priority, 10);
  EXPECT_EQ(cb.calls[2].priority, 20);
  EXPECT_EQ(cb.calls[2].param, &p);
  // The next highest priority takes over: 20, which also holds the value 10. The callback names
  // the removed priority, not the new one.
  p.unset(30, true);
  EXPECT_EQ(p.getValue(), 10);
  EXPECT_EQ(p.getPriority(), 20);
  EXPECT_EQ(cb.calls.back().priority, 30);
  p.unset(0, true);   // the default stays
  p.unset(25, true);  // nothing there
  // Three sets and one removal; the attempts on priorities 0 and 25 reported nothing.
  EXPECT_EQ(cb.calls.size(), 4u);
  EXPECT_EQ(values(p), (std::map<int, std::string>{{0, "1"}, {10, "10"}, {20, "10"}}));
  p.removeCallback(&cb);
  p.setValue(5, 40);
  EXPECT_EQ(cb.calls.size(), 4u);
}

TEST(ConfigParameter, NoPolicyRefusesPolicyPriorities) {
  plat::Configuration config("T");
  plat::StringParameter p("Str", "A text", "", false, &config, "other,noPolicy");
  RecordingCallback cb;
  p.addCallback(&cb);
  // 29 is the last priority below policy, and 30 the first that the flag refuses.
  EXPECT_TRUE(p.setParam("pref", 29));
  EXPECT_FALSE(p.setParam("policy", 30));
  EXPECT_FALSE(p.setParam("policy", 100));
  EXPECT_EQ(str(p.getValueStr()), "pref");
  // Refused values are not reported, so the first set is the only call.
  EXPECT_EQ(cb.calls.size(), 1u);
  EXPECT_TRUE(p.hasFlag("other"));
  EXPECT_FALSE(p.hasFlag("nopolicy"));  // flags are case-sensitive
}

TEST(ConfigParameter, UnsetAllAndNotifyIfDefault) {
  plat::Configuration config("T");
  plat::BoolParameter p("Flag", "A flag", false, false, &config);
  RecordingCallback cb;
  p.addCallback(&cb);
  // The result tells whether anything was removed, and with only the default present nothing is.
  EXPECT_FALSE(p.unsetAll(true));
  EXPECT_TRUE(cb.calls.empty());
  p.setValue(1, 10);
  p.setValue(1, 30);
  cb.calls.clear();
  EXPECT_TRUE(p.unsetAll(true));
  // Two values were removed but one notification is sent, with the priority 0 that is now in
  // force.
  ASSERT_EQ(cb.calls.size(), 1u);
  EXPECT_EQ(cb.calls[0].priority, 0);
  EXPECT_EQ(p.getPriority(), 0);
  // Reports only while the default is in force, which is why the same call after the next set adds
  // nothing.
  p.notifyIfDefault();
  EXPECT_EQ(cb.calls.size(), 2u);
  p.setValue(1, 10);
  p.notifyIfDefault();
  EXPECT_EQ(cb.calls.size(), 3u);  // only the set
  EXPECT_EQ(str(p.getDefaultValueStr()), "0");
}

TEST(ConfigParameter, CopyValuesFromMovesWhatTheTargetAccepts) {
  plat::Configuration config("T");
  plat::StringParameter source("Src", "text", "12", false, &config);
  source.setParam("abc", 10);
  source.setParam("34", 20);
  plat::IntParameter target("Dst", "number", 1, false, &config);
  target.setValue(3, 15);
  // The target's own value 3 at priority 15 is gone afterwards, and so is "abc", which is no
  // integer. The "12" and "34" are taken at their old priorities 0 and 20, the first replacing the
  // target's default.
  target.copyValuesFrom(source);
  EXPECT_EQ(values(target), (std::map<int, std::string>{{0, "12"}, {20, "34"}}));
  // A copy that first emptied its target would lose everything here.
  target.copyValuesFrom(target);  // itself: nothing
  EXPECT_EQ(target.getValue(), 34);
}

TEST(ConfigParameter, CloneCopiesDeclarationAndValuesButNotCallbacks) {
  plat::Configuration config("T");
  plat::Configuration other("O");
  plat::IntParameter p("Num", plat::LocKey("some_key"), 1, true, &config, 0, 50, "a,b");
  p.setValue(7, 10);
  RecordingCallback cb;
  p.addCallback(&cb);
  // Cloning also registers the copy in the given configuration, as firstParam shows. The copy is
  // destroyed at the end of the scope, before that configuration.
  std::unique_ptr<plat::ConfigParameter> copy(p.clone(&other));
  auto* c = dynamic_cast<plat::IntParameter*>(copy.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(other.firstParam(), c);
  // Compares addresses: texts that the parameter does not own are shared, so they must outlive
  // both parameters.
  EXPECT_EQ(c->getName(), p.getName());  // shared literal
  EXPECT_STREQ(c->getLocDesc(), "some_key");
  EXPECT_TRUE(c->advancedFlag());
  EXPECT_EQ(c->getMax(), 50);
  EXPECT_TRUE(c->hasFlag("b"));
  EXPECT_EQ(values(*c), values(p));
  // Changing the copy calls nobody, since callbacks stay with the original.
  c->setValue(8, 10);
  EXPECT_TRUE(cb.calls.empty());
}

TEST(ConfigParameter, CloneOfOwnedTextsCopiesThem) {
  plat::Configuration config("T");
  // Every text and the option array are on the heap, which setOwnsStrings(true) requires: the
  // parameter then has to release them, and literals would not do.
  auto* e = new plat::EnumParameter(
      plat::strDup("Owned"), plat::strDup("desc"), "b",
      [] {
        char** o = new char*[3];
        o[0] = plat::strDup("a");
        o[1] = plat::strDup("b");
        o[2] = nullptr;
        return const_cast<const char* const*>(o);
      }(),
      false, &config);
  e->setOwnsStrings(true);
  // Hands the parameter to the configuration, so the test does not delete it.
  config.addOwned(e);
  std::unique_ptr<plat::ConfigParameter> copy(e->clone(&config));
  // The addresses must differ, because two owners of one text would both free it.
  EXPECT_NE(copy->getName(), e->getName());
  EXPECT_STREQ(copy->getName(), "Owned");
  EXPECT_EQ(str(copy->getValueStr()), "b");
  EXPECT_TRUE(copy->ownsStrings());
}

TEST(ConfigParameter, DescriptionIsTextOrTranslatedKey) {
  plat::Configuration config("T");
  plat::BoolParameter english("A", "Plain words", false, false, &config);
  plat::BoolParameter keyed("B", plat::LocKey("plat_run_with_help"), false, false, &config);
  EXPECT_STREQ(english.getDescription(), "Plain words");
  // The key is replaced by its message text, while a plain description is returned as given.
  EXPECT_STREQ(keyed.getDescription(), "Run with -help for usage.");
}

TEST(ConfigParameter, ChangesAreLoggedWithNameTypeValueAndPriority) {
  ChildRun run = runInChild([] {
    CaptureDest capture("capture");
    // The level of 110 lets through both kinds of line: changes of the default are logged at 110,
    // and other changes at 100.
    plat::setLogParam("ConfigParameter:capture:110");
    plat::Configuration config("T");
    plat::IntParameter num("Num", "n", 1, false, &config);
    plat::BinaryParameter bin("Pass", "p", 0, nullptr, false, &config);
    num.setValue(5, 0);
    num.setValue(7, 10);
    num.setValue(7, 10);  // unchanged: no line
    num.setValue(9, 30);
    num.unset(30, false);
    // The line must show the placeholder, not the digits, so binary contents stay out of the log.
    bin.setParam("a1b2", 10);
    // Silences later changes of this configuration's parameters, so the set below must add no
    // line.
    config.logChanges = false;
    num.setValue(8, 10);
    std::vector<std::pair<int, std::string>> got;
    for (const auto& l : capture.lines)
      got.emplace_back(l.level, l.text);
    EXPECT_THAT(got, ::testing::ElementsAre(
                         std::make_pair(110, "set Num(int) to 5, priority 0"),
                         std::make_pair(100, "set Num(int) to 7, priority 10"),
                         std::make_pair(100, "set Num(int) to 9, priority 30"),
                         std::make_pair(100, "unset Num(int) priority 30, now 7, priority 10"),
                         std::make_pair(100, "set Pass(binary) to <binary>, priority 10")));
  });
  EXPECT_TRUE(run.ok) << run.err;
}

class ConfigParameterDeath : public ::testing::Test {
 protected:
  // In this style the test binary is started afresh for each death check instead of only being
  // forked, so threads of the parent can't disturb it.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ConfigParameterDeath, ProgrammingErrorsStopTheProcess) {
  plat::Configuration config("T");
  EXPECT_DEATH(plat::StringParameter("S", "x", nullptr, false, &config),
               "Default value <null> for S not allowed");
  // The cast picks the plain text constructor, as a bare nullptr need not select one. The pattern
  // is a regular expression, so each '|' of the expected message is escaped.
  EXPECT_DEATH(plat::BoolParameter("B", static_cast<const char*>(nullptr), false, false, &config),
               "desc \\|\\| locDesc");
}

}  // namespace
