/*
 * Checks the XML form of a configuration in both directions: the exact text written for given
 * parameters, and the parameters rebuilt from text. The writing tests declare parameters on a
 * local configuration and compare or search the output, while the round-trip test feeds the
 * writer's text to the reader and looks up every source parameter in the copy. The remaining tests
 * read hand-written documents to fix ranges, replacement, filtering and the exact error messages.
 * Parameters are declared after the configuration they join, so they are destroyed before it.
 */
#include "plat/svc/XmlConfig.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <string>

#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "plat/XmlParamFilter.h"

namespace {

std::string write(const plat::Configuration& c, bool internal = false, bool keys = false,
                  plat::XmlParamFilter* filter = nullptr) {
  return plat::XmlConfig::write(c, internal, keys, filter).str();
}

// Every stored value, "priority:text" joined by ' '.
std::string values(const plat::ConfigParameter* p) {
  // An int with -2147483648 at priority 0 and 2147483647 at priority 10 gives "0:-2147483648
  // 10:2147483647", so one comparison covers values, priorities and their order.
  std::string out;
  for (const auto& v : p->getValuesStr())
    out += (out.empty() ? "" : " ") + std::to_string(v.first) + ":" + v.second.str();
  return out;
}

// Closes each flag with ';', so "b,noPolicy" becomes "b;noPolicy;" and two flags can't be mistaken
// for a single longer one.
std::string flags(const plat::ConfigParameter* p) {
  std::string out;
  for (const plat::String& f : p->getFlags())
    out += std::string(f.str()) + ";";
  return out;
}

// The null ends the list, as the parameter gets no count; it is not an option itself.
const char* const kModes[] = {"A", "B", nullptr};

TEST(XmlConfig, WritesAnEnumerationWithRangeValuesAndOptions) {
  plat::Configuration c("x");
  plat::EnumParameter mode("Mode", "The mode", "A", kModes, false, &c);
  // Stored beside the default "A" at priority 0 rather than over it, so both values must be
  // written. The min and max of 0 and 1 are the indexes of the two options.
  mode.setParam("B", 10);
  EXPECT_EQ(write(c),
            "<?xml version=\"1.0\"?>\n<config>\n"
            "<enum   name=\"Mode\"\n"
            "        description=\"The mode\"\n"
            "        advanced=\"false\"\n"
            "        min=\"0\"\n"
            "        max=\"1\">\n"
            "    <value data=\"A\" priority=\"0\"/>\n"
            "    <value data=\"B\" priority=\"10\"/>\n"
            "    <opt data=\"A\"/>\n"
            "    <opt data=\"B\"/>\n"
            "</enum>\n"
            "</config>\n");
}

TEST(XmlConfig, WritesFlagsEscapesAndSortsByName) {
  plat::Configuration c("x");
  plat::Configuration child("child");
  // The child's parameter lands in the same flat list as the parent's, with no sign of where it
  // came from.
  c.setChild(&child, true);
  // The flags are given as "noPolicy,b" but written as "b,noPolicy", so their order in the output
  // is not the declared one. The true default is written as "1".
  plat::BoolParameter b("zeta", "Say \"yes\" & go", true, true, &c, "noPolicy,b");
  plat::StringParameter s("Alpha", "A <text>", "a&b", false, &child);
  EXPECT_EQ(write(c),
            "<?xml version=\"1.0\"?>\n<config>\n"
            "<string name=\"Alpha\"\n"
            "        description=\"A &lt;text&gt;\"\n"
            "        advanced=\"false\">\n"
            "    <value data=\"a&amp;b\" priority=\"0\"/>\n"
            "</string>\n"
            "<bool   name=\"zeta\"\n"
            "        description=\"Say &quot;yes&quot; &amp; go\"\n"
            "        advanced=\"true\"\n"
            "        flags=\"b,noPolicy\">\n"
            "    <value data=\"1\" priority=\"0\"/>\n"
            "</bool>\n"
            "</config>\n");
}

class NameFilter : public plat::XmlParamFilter {
 public:
  // Decides on the exact, case-sensitive name alone. The writing and the reading tests share it.
  bool accept(const char* name, const char*, bool) override { return strcmp(name, "Skipped") != 0; }
};

TEST(XmlConfig, WriteChoosesWhatToList) {
  plat::Configuration c("x");
  plat::IntParameter shown("Shown", "Shown", 1, false, &c);
  plat::IntParameter internal("_Internal", "Internal", 2, false, &c);
  plat::IntParameter skipped("Skipped", "Skipped", 3, false, &c);
  plat::StringParameter keyed("Keyed", plat::LocKey("plat_param_log"), "", false, &c);
  NameFilter filter;
  struct Case {
    const char* name;
    bool internal;
    bool keys;
    plat::XmlParamFilter* filter;
    bool hasInternal;
    bool hasSkipped;
    bool hasKey;
  };
  // Each row after the first changes one argument from the defaults. A name with a leading
  // underscore is listed only when internal is true, and the translation key only when keys is
  // true.
  const Case cases[] = {
      {"defaults", false, false, nullptr, false, true, false},
      {"internal", true, false, nullptr, true, true, false},
      {"keys", false, true, nullptr, false, true, true},
      {"filter", false, false, &filter, false, false, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::string text = write(c, k.internal, k.keys, k.filter);
    // Must hold in every row; otherwise a writer that listed nothing would satisfy the checks for
    // absent names.
    EXPECT_NE(text.find("name=\"Shown\""), std::string::npos);
    EXPECT_EQ(text.find("_Internal") != std::string::npos, k.hasInternal);
    EXPECT_EQ(text.find("Skipped") != std::string::npos, k.hasSkipped);
    EXPECT_EQ(text.find("locDesc=\"plat_param_log\"") != std::string::npos, k.hasKey);
  }
}

TEST(XmlConfig, ReadRecreatesWhatWasWritten) {
  plat::Configuration source("source");
  plat::BoolParameter b("Flag", "A flag", false, true, &source, "noPolicy");
  plat::IntParameter i("Num", "A number", 5, false, &source, -3, 30);
  plat::EnumParameter e("Mode", "The mode", "A", kModes, false, &source);
  // The line break, '&' and '<' sit inside attribute values, where plain XML attribute handling
  // would turn a raw line break into a space. The comparison below fails unless the writer escapes
  // it and the reader restores it.
  plat::StringParameter s("Text", "A <text>", "two\nlines & more", false, &source);
  plat::S64Parameter l("Big", "A big one", -2, false, &source);
  const unsigned char bytes[] = {1, 0xAB};
  plat::BinaryParameter bin("Bytes", "Some bytes", 2, bytes, false, &source);
  plat::StringParameter k("Keyed", plat::LocKey("plat_param_log"), "x", false, &source);
  b.setParam("1", 10);
  i.setParam("7", 10);
  i.setParam("9", 30);
  e.setParam("B", 20);
  s.setParam("changed", 10);

  plat::Configuration copy("config");
  // Both switches are on: with keys false the "Keyed" parameter would lose its locDesc and the
  // comparison below would fail. The temporary string lives until the read returns, so its c_str()
  // stays valid for the call.
  plat::XmlConfig::read(copy, write(source, true, true).c_str(), nullptr);
  // Walks the source, not the copy, so a lost parameter is noticed but a surplus one in the copy
  // would not be.
  for (plat::Configuration::ParamIter it(&source, false); it; it.next()) {
    const plat::ConfigParameter* p = it.param();
    SCOPED_TRACE(p->getName());
    const plat::ConfigParameter* q = copy.findParam(p->getName(), false);
    // Has to stop the test here, as q is dereferenced from the next line on.
    ASSERT_NE(q, nullptr);
    // On two char pointers this compares addresses, not texts.
    EXPECT_NE(q->getName(), p->getName());  // copied texts, owned by the new parameter
    EXPECT_TRUE(q->ownsStrings());
    EXPECT_STREQ(q->typeName(), p->typeName());
    EXPECT_EQ(values(q), values(p));
    EXPECT_EQ(q->advancedFlag(), p->advancedFlag());
    EXPECT_EQ(flags(q), flags(p));
    // EXPECT_STREQ takes two nulls as equal, so this also works where neither side has a key.
    EXPECT_STREQ(q->getLocDesc(), p->getLocDesc());
    EXPECT_STREQ(q->getDescription(), p->getDescription());
  }
  // Ranges and option counts belong to single types, so they are checked outside the common loop.
  EXPECT_EQ(copy.getIntParam("Num")->getMin(), -3);
  EXPECT_EQ(copy.getIntParam("Num")->getMax(), 30);
  EXPECT_EQ(copy.getEnumParam("Mode")->optionCount(), 2);
  // The flag came along: policy is refused.
  EXPECT_FALSE(copy.findParam("Flag")->setParam("0", 30));
}

TEST(XmlConfig, IntWithoutRangeTakesAnyValue) {
  plat::Configuration c("config");
  // With neither min nor max in the document the range becomes that of int itself, and the two
  // extreme values prove that both ends are included.
  plat::XmlConfig::read(c,
                        "<config><int name=\"N\" description=\"d\">"
                        "<value data=\"-2147483648\" priority=\"0\"/>"
                        "<value data=\"2147483647\" priority=\"10\"/></int></config>",
                        nullptr);
  plat::IntParameter* n = c.getIntParam("N");
  EXPECT_EQ(n->getMin(), INT_MIN);
  EXPECT_EQ(n->getMax(), INT_MAX);
  EXPECT_EQ(values(n), "0:-2147483648 10:2147483647");
}

TEST(XmlConfig, ReadReplacesTheParametersAndHonoursTheFilter) {
  plat::Configuration c("config");
  plat::XmlConfig::read(c,
                        "<config><bool name=\"Old\" description=\"d\">"
                        "<value data=\"1\" priority=\"0\"/></bool></config>",
                        nullptr);
  NameFilter filter;
  // The second read drops "Old" instead of adding to it. Element and attribute names are matched
  // in any letter case, and "on" is stored as 1. Only priority 10 is given, yet the result is "0:0
  // 10:1", because a bool without a default value in the document gets 0.
  plat::XmlConfig::read(c,
                        "<?xml version=\"1.0\"?>\n<CONFIG>"
                        "<Bool Name=\"New\" locDesc=\"plat_param_log\">"
                        "<Value Data=\"on\" Priority=\"10\"/></Bool>"
                        "<bool name=\"Skipped\" description=\"d\">"
                        "<value data=\"1\" priority=\"0\"/></bool></CONFIG>",
                        &filter);
  EXPECT_EQ(c.findParam("Old"), nullptr);
  EXPECT_EQ(c.findParam("Skipped"), nullptr);
  ASSERT_NE(c.findParam("New"), nullptr);
  EXPECT_EQ(values(c.findParam("New")), "0:0 10:1");
}

TEST(XmlConfig, BadDocumentsAreRefused) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;
    const char* kept;  // a parameter made before the error, or null
  };
  // Two kinds of error appear. Malformed XML gives a line and column: the second line of the
  // unclosed element has 15 characters, so 2:16 is just past its end, and 1:25 is just past the
  // closing quote after "&x;". Errors without a place use 0:0. Well-formed text that describes no
  // valid parameter gives "Incompatible XML config".
  const Case cases[] = {
      {"no XML", nullptr, "XML error 0:0 Error: No elements found", nullptr},
      {"no config element", "<other/>", "XML error 0:0 Error: First Tag not found", nullptr},
      {"unclosed element", "<config>\n<bool name=\"a\">",
       "XML error 2:16 Warning: Unmatched end tag", nullptr},
      {"unknown entity", "<config><bool name=\"&x;\"/></config>",
       "XML error 1:25 Error: Unknown character entity", nullptr},
      {"no value", "<config><bool name=\"b\" description=\"d\"/></config>",
       "Incompatible XML config", nullptr},
      {"no name",
       "<config><bool description=\"d\"><value data=\"1\" priority=\"0\"/></bool></config>",
       "Incompatible XML config", nullptr},
      {"no description",
       "<config><bool name=\"b\"><value data=\"1\" priority=\"0\"/></bool></config>",
       "Incompatible XML config", nullptr},
      {"other type",
       "<config><float name=\"b\" description=\"d\"><value data=\"1\" priority=\"0\"/></float>"
       "</config>",
       "Incompatible XML config", nullptr},
      {"value without priority, after a good one",
       "<config><int name=\"Good\" description=\"d\"><value data=\"1\" priority=\"0\"/></int>"
       "<int name=\"b\" description=\"d\"><value data=\"1\"/></int></config>",
       "Incompatible XML config", "Good"},
      {"range that is no number",
       "<config><int name=\"b\" description=\"d\" min=\"low\"><value data=\"1\" priority=\"0\"/>"
       "</int></config>",
       "Incompatible XML config", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plat::Configuration config("config");
    try {
      plat::XmlConfig::read(config, c.text, nullptr);
      // Records the failure without leaving the function, so the remaining cases still run.
      ADD_FAILURE() << "no exception";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), c.message);
    }
    // Reading is not all or nothing: "Good" was complete before the faulty element and stays in
    // the configuration after the exception. Rows with null make no claim about what is left.
    if (c.kept) {
      EXPECT_NE(config.findParam(c.kept), nullptr);
    }
  }
}

}  // namespace
