#include "plat/Configuration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "FileTestDir.h"
#include "LogTestUtil.h"
#include "loc/LocaleSetter.h"
#include "loc/Localize.h"
#include "plat/DString.h"
#include "plat/LogParam.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

std::string str(const plat::String& s) {
  return s.isNull() ? "<null>" : s.get();
}

// A configuration with one parameter of each kind the command line uses.
struct CmdLineConfig {
  plat::Configuration config{"Cmd"};
  plat::IntParameter num{"Name", "A number", 1, false, &config};
  plat::BoolParameter flag{"Flag", "A flag", false, false, &config};
  plat::StringParameter text{"Str", "A text", "", false, &config};
};

struct ArgsCase {
  std::vector<const char*> args;
  int stopsAt;           // cursor after processArgs
  const char* expected;  // "Name=..", "Flag=..", "Str=.." or "" for nothing set
};

const ArgsCase kArgsCases[] = {
    {{"-Name=5"}, 1, "Name=5"},
    {{"--Name=5"}, 1, "Name=5"},
    {{"Name=5"}, 1, "Name=5"},
    {{"-Name", "5"}, 2, "Name=5"},
    {{"-name=5"}, 1, "Name=5"},
    {{"-NAME", "5"}, 2, "Name=5"},
    {{"--Name", "5"}, 0, ""},  // a separate value only after one dash
    {{"-Flag"}, 1, "Flag=1"},
    {{"--flag"}, 1, "Flag=1"},
    {{"-Flag="}, 1, "Flag=1"},
    {{"-Flag=0"}, 1, "Flag=0"},
    {{"-Flag=off"}, 1, "Flag=0"},
    {{"Flag=Yes"}, 1, "Flag=1"},
    {{"-Flag", "0"}, 1, "Flag=1"},  // takes -Flag alone, stops at the 0
    {{"-Str", "-x"}, 2, "Str=-x"},
    {{"-Str=a=b"}, 1, "Str=a=b"},
    {{"value"}, 0, ""},
    {{"-Name=x"}, 0, ""},
    {{"-Nope=1"}, 0, ""},
    {{"=5"}, 0, ""},
    {{"-Name=2", "-Flag", "rest", "-Str=z"}, 2, "Name=2"},
};

TEST(Configuration, CommandLineForms) {
  for (const ArgsCase& c : kArgsCases) {
    std::string trace;
    for (const char* a : c.args)
      trace += std::string(a) + " ";
    SCOPED_TRACE(trace);
    CmdLineConfig t;
    int i = 0;
    EXPECT_TRUE(t.config.processArgs(static_cast<int>(c.args.size()), c.args.data(), i, nullptr));
    EXPECT_EQ(i, c.stopsAt);
    std::string expected = c.expected;
    if (expected.empty()) {
      EXPECT_EQ(t.num.getPriority() + t.flag.getPriority() + t.text.getPriority(), 0);
      continue;
    }
    std::string name = expected.substr(0, expected.find('='));
    plat::ConfigParameter* p = t.config.findParam(name.c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(name + "=" + str(p->getValueStr()), expected);
    EXPECT_EQ(p->getPriority(), 10);
  }
}

TEST(Configuration, ProcessArgLeavesTheCursorOnTheValueItTook) {
  CmdLineConfig t;
  const char* args[] = {"-Name", "7", "x"};
  int i = 0;
  EXPECT_TRUE(t.config.processArg(3, args, i));
  EXPECT_EQ(i, 1);
  EXPECT_EQ(t.num.getValue(), 7);
  i = 2;
  EXPECT_FALSE(t.config.processArg(3, args, i));
  i = 3;
  EXPECT_FALSE(t.config.processArg(3, args, i));
}

struct BadArgCase {
  std::vector<const char*> args;
  bool withUsage;
  const char* message;
};

int gUsageMode = -1;
void recordUsage(int mode, plat::Configuration*) {
  gUsageMode = mode;
}

TEST(Configuration, ParseCommandLineNamesTheFirstArgumentItCannotUse) {
  const BadArgCase cases[] = {
      {{"-Flag", "0"}, false, "Bad argument '0'."},
      {{"-Nope"}, true, "Bad argument '-Nope'.  Run with -help for usage."},
      {{"-Name=5", "-Name=x"}, false, "Bad argument '-Name=x'."},
      {{"--Name", "5"}, false, "Bad argument '--Name'."},
  };
  loc::LocaleSetter english("en_US");
  for (const BadArgCase& c : cases) {
    SCOPED_TRACE(c.message);
    CmdLineConfig t;
    try {
      t.config.parseCommandLine(static_cast<int>(c.args.size()), c.args.data(),
                                c.withUsage ? recordUsage : nullptr);
      ADD_FAILURE() << "no exception";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.str(), c.message);
      EXPECT_STREQ(e.type(), "BadCmdLineArg");
    }
  }
  CmdLineConfig ok;
  const char* good[] = {"-Name", "3", "Flag=1"};
  EXPECT_NO_THROW(ok.config.parseCommandLine(3, good, nullptr));
  EXPECT_NO_THROW(ok.config.parseCommandLine(0, good, nullptr));
}

TEST(Configuration, HelpSwitchCallsUsageWithItsMode) {
  struct Case {
    std::vector<const char*> args;
    int mode;
  };
  const Case cases[] = {
      {{"-HELP", "all"}, 1}, {{"-h", "xml"}, 2},      {{"/?"}, 0},
      {{"--help"}, 0},       {{"-help", "other"}, 0}, {{"-Name=2", "-h", "ALL"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    CmdLineConfig t;
    gUsageMode = -1;
    int i = 0;
    EXPECT_FALSE(
        t.config.processArgs(static_cast<int>(c.args.size()), c.args.data(), i, recordUsage));
    EXPECT_EQ(gUsageMode, c.mode);
  }
  // Without a usage function the help switch just stops the list.
  CmdLineConfig t;
  const char* args[] = {"-help"};
  int i = 0;
  EXPECT_TRUE(t.config.processArgs(1, args, i, nullptr));
  EXPECT_EQ(i, 0);
}

TEST(Configuration, AParameterNamedHTakesTheHelpSwitch) {
  CmdLineConfig t;
  plat::BoolParameter h("h", "Shadows help", false, false, &t.config);
  const char* args[] = {"-h"};
  int i = 0;
  gUsageMode = -1;
  EXPECT_TRUE(t.config.processArgs(1, args, i, recordUsage));
  EXPECT_EQ(gUsageMode, -1);
  EXPECT_EQ(h.getValue(), 1);
}

TEST(Configuration, AliasSucceedsWhenOneTargetTakesTheValue) {
  CmdLineConfig t;
  t.flag.setValue(1, 10);
  plat::ParameterAlias alias("Flag", "Missing");
  t.config.addAlias("Both", &alias);
  EXPECT_TRUE(t.config.setParam("both", "0", 10));
  EXPECT_EQ(t.flag.getValue(), 0);
  plat::ParameterAlias onlyMissing("Missing");
  t.config.addAlias("Gone", &onlyMissing);
  EXPECT_FALSE(t.config.setParam("Gone", "1", 10));
  // The targeting constructor registers itself under its name.
  plat::ParameterAlias number("Number", t.num, &t.config);
  EXPECT_TRUE(t.config.setParam("NUMBER", "44", 10));
  EXPECT_EQ(t.num.getValue(), 44);
}

TEST(Configuration, SetParamSearchesChildrenUntilOneAccepts) {
  plat::Configuration top("Top");
  plat::Configuration first("First");
  plat::Configuration second("Second");
  plat::IntParameter small("Value", "small", 0, false, &first, 0, 9);
  plat::IntParameter big("Value", "big", 0, false, &second, 0, 999);
  plat::BoolParameter deep("Deep", "deep", false, false, &second);
  top.setChild(&first, true);
  top.setChild(&second, true);
  top.setChild(&first, true);  // once only
  EXPECT_EQ(top.getChildren().size(), 2u);
  EXPECT_TRUE(top.setParam("Value", "5", 10));
  EXPECT_EQ(small.getValue(), 5);
  EXPECT_EQ(big.getValue(), 0);
  EXPECT_TRUE(top.setParam("value", "500", 10));
  EXPECT_EQ(big.getValue(), 500);
  EXPECT_FALSE(top.setParam("Value", "5000", 10));
  EXPECT_EQ(top.findParam("deep"), &deep);
  EXPECT_EQ(top.findParam("deep", false), nullptr);
  EXPECT_EQ(top.findParam("VALUE"), &small);  // depth-first, first child first
  top.setChild(&first, false);
  EXPECT_EQ(top.findParam("Value"), &big);
}

TEST(Configuration, TypedLookups) {
  CmdLineConfig t;
  EXPECT_EQ(t.config.getIntParam("name"), &t.num);
  EXPECT_EQ(t.config.getBoolParam("FLAG"), &t.flag);
  try {
    t.config.getStringParam("Nope");
    ADD_FAILURE() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.str(), "Parameter Nope not found");
  }
  try {
    t.config.getBoolParam("Name");
    ADD_FAILURE() << "no exception";
  } catch (plat::AssertionFail& e) {
    EXPECT_STREQ(e.expression(), "p");
  }
  t.flag.setValue(1, 10);
  EXPECT_TRUE(t.config.getBool("Flag", false));
  EXPECT_TRUE(t.config.getBool("Nope", true));
  EXPECT_FALSE(t.config.getBool("Name", false));
}

TEST(Configuration, ParamIterIsBreadthFirstAndNewestFirst) {
  plat::Configuration a("A");
  plat::Configuration b("B");
  plat::Configuration c("C");
  plat::BoolParameter a1("a1", "x", false, false, &a);
  plat::BoolParameter a2("a2", "x", false, false, &a);
  plat::BoolParameter b1("b1", "x", false, false, &b);
  plat::BoolParameter c1("c1", "x", false, false, &c);
  a.setChild(&b, true);
  b.setChild(&c, true);
  std::vector<std::string> names;
  for (plat::Configuration::ParamIter it(&a, true); it; it.next())
    names.push_back(it.param()->getName());
  EXPECT_THAT(names, ElementsAre("a2", "a1", "b1", "c1"));
  names.clear();
  for (plat::Configuration::ParamIter it(&a, false); it; it.next())
    names.push_back(it.param()->getName());
  EXPECT_THAT(names, ElementsAre("a2", "a1"));
}

TEST(Configuration, CopyIsFlatAndOwnsClonesWithValues) {
  plat::Configuration top("Top");
  plat::Configuration child("Child");
  plat::IntParameter n("N", "n", 1, false, &top);
  plat::StringParameter s("S", "s", "x", false, &child);
  top.setChild(&child, true);
  n.setValue(2, 10);
  n.setValue(3, 30);
  plat::Configuration copy(top);
  EXPECT_TRUE(copy.getChildren().empty());
  plat::ConfigParameter* cn = copy.findParam("N", false);
  ASSERT_NE(cn, nullptr);
  EXPECT_NE(cn, &n);
  EXPECT_EQ(cn->getValuesStr().size(), 3u);
  EXPECT_NE(copy.findParam("S", false), nullptr);
  EXPECT_TRUE(plat::Configuration::sameValues(top, copy));

  copy.setParam("S", "changed", 10);
  EXPECT_FALSE(plat::Configuration::sameValues(top, copy));
  plat::DString names;
  plat::Configuration::changedNames(names, copy, top);
  EXPECT_STREQ(names.str(), "S");
  top.applyChangedFrom(copy, top);
  EXPECT_EQ(str(s.getValueStr()), "changed");
  EXPECT_EQ(s.getPriority(), 10);

  plat::StrCaseMap at30;
  top.valuesAtPriority(30, at30);
  EXPECT_EQ(at30.size(), 1u);
  EXPECT_STREQ(at30.getValue("n"), "3");
}

TEST(Configuration, MergeCopiesValuesOrCreatesMissing) {
  plat::Configuration target("T");
  plat::Configuration source("S");
  plat::IntParameter mine("N", "n", 1, false, &target);
  plat::IntParameter theirs("N", "n", 1, false, &source);
  plat::BoolParameter extra("Extra", "e", true, false, &source);
  theirs.setValue(9, 10);
  target.merge(source, false, true);
  EXPECT_EQ(mine.getValue(), 9);
  EXPECT_EQ(target.findParam("Extra"), nullptr);
  target.merge(source, true, true);
  ASSERT_NE(target.findParam("Extra"), nullptr);
  EXPECT_NE(target.findParam("Extra"), &extra);
  target.clearParams();
  EXPECT_EQ(target.firstParam(), nullptr);
  EXPECT_EQ(mine.getValue(), 9);  // declared parameters stay alive
}

// Name=value lines in a map.
struct MapCallback : plat::Configuration::CanonicalizeCallback {
  plat::StrCaseMap lines;
  bool lookup(const char* name, plat::String& value) override {
    auto it = lines.find(name);
    if (it == lines.end()) return false;
    value = it->second;
    return true;
  }
  void set(const char* name, const char* value) override { lines.set(name, value); }
  void remove(const char* name) override {
    auto it = lines.find(name);
    if (it != lines.end()) lines.erase(it);
  }
};

TEST(Configuration, CanonicalizeRewritesAliasNames) {
  CmdLineConfig t;
  plat::ParameterAlias alias("Name", "Flag");
  t.config.addAlias("Old", &alias);
  MapCallback cb;
  cb.lines.set("old", "3");
  cb.lines.set("Flag", "0");  // present targets are left alone
  t.config.canonicalize(cb);
  EXPECT_EQ(cb.lines.size(), 2u);
  EXPECT_STREQ(cb.lines.getValue("Name"), "3");
  EXPECT_STREQ(cb.lines.getValue("Flag"), "0");
  EXPECT_EQ(cb.lines.getValue("Old"), nullptr);
}

std::string helpText(const plat::Configuration& config, bool advanced, bool showDefaults,
                     int lineWidth = 79, int nameWidth = 14) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  config.printHelp(advanced, showDefaults, out, lineWidth, nameWidth);
  fclose(out);
  std::string text(buf, len);
  free(buf);
  return text;
}

// The help fixture: parameters of every listing class.
struct HelpConfig {
  plat::Configuration config{"Demo"};
  plat::BoolParameter beta{"beta", "Second by name.", true, false, &config};
  plat::IntParameter alpha{"Alpha", "First by name.", 5, false, &config};
  plat::StringParameter secret{"_Secret", "Internal.", "", false, &config};
  plat::IntParameter expert{"Expert", "Only for experts.", 2, true, &config};
  plat::BinaryParameter bytes{"Bytes", "Raw bytes.", 0, nullptr, false, &config};
};

TEST(Configuration, PlainHelpListsOrdinaryParametersSortedWithDefaults) {
  loc::LocaleSetter english("en_US");
  HelpConfig h;
  h.alpha.setValue(6, 10);  // the value in force is shown
  EXPECT_EQ(helpText(h.config, false, true),
            "Demo Parameters:\n"
            "  Alpha          - First by name. (default=6)\n"
            "  beta           - Second by name. (default=1)\n");
  EXPECT_EQ(helpText(h.config, false, false),
            "Demo Parameters:\n"
            "  Alpha          - First by name.\n"
            "  beta           - Second by name.\n");
}

TEST(Configuration, AdvancedHelpAddsAdvancedAndBinaryWithoutItsDefault) {
  loc::LocaleSetter english("en_US");
  HelpConfig h;
  EXPECT_EQ(helpText(h.config, true, true),
            "Demo Parameters:\n"
            "  Alpha          - First by name. (default=5)\n"
            "  beta           - Second by name. (default=1)\n"
            "  Bytes          - Raw bytes.\n"
            "  Expert         - Only for experts. (default=2)\n");
}

TEST(Configuration, HelpWrapsAndMovesADefaultThatDoesNotFit) {
  loc::LocaleSetter english("en_US");
  plat::Configuration config("Wrap", "plat_configuration_global_params");
  plat::StringParameter p("Long",
                          "This description is long enough that it has to be wrapped onto a "
                          "second line, which then fills up as well",
                          "some-default-value", false, &config);
  plat::Configuration child("Child");
  plat::BoolParameter c("Short", "Fits.", false, false, &child);
  config.setChild(&child, true);
  EXPECT_EQ(helpText(config, false, true),
            "Global parameters:\n"
            "  Long           - This description is long enough that it has to be wrapped\n"
            "                   onto a second line, which then fills up as well\n"
            "                   (default=some-default-value)\n"
            "Child Parameters:\n"
            "  Short          - Fits. (default=0)\n");
}

TEST(Configuration, HelpInGerman) {
  plat::Configuration config("Global", "plat_configuration_global_params");
  plat::StringParameter p("Log", plat::LocKey("plat_param_log"), "*:stderr:10", false, &config);
  loc::LocaleSetter german("de");
  EXPECT_EQ(helpText(config, false, true),
            "Globale Parameter:\n"
            "  Log            - Ereignisse im Format <log>:<ziel>:<stufe>[,...]\n"
            "                   protokollieren. (Standard=*:stderr:10)\n");
}

TEST(Configuration, PoFileOverridesBuiltInHelpTexts) {
  ChildRun run = runInChild([] {
    FileTestDir dir;
    dir.write("strings.de.po", "msgid \"plat_configuration_help_default\"\nmsgstr \"Vorgabe\"\n");
    plat::StringList dirs;
    dirs.add(dir.path().c_str());
    loc::Localize::setSearchDirs(dirs);
    plat::Configuration config("Global", "plat_configuration_global_params");
    plat::BoolParameter p("Flag", "Flagge.", false, false, &config);
    loc::LocaleSetter german("de_DE");
    EXPECT_EQ(helpText(config, false, true),
              "Globale Parameter:\n"
              "  Flag           - Flagge. (Vorgabe=0)\n");
  });
  EXPECT_TRUE(run.ok) << run.err;
}

TEST(Configuration, UsageTextThenHelpOnStandardOutput) {
  ChildRun run = runInChild([] {
    dup2(2, 1);  // the child's stdout goes where runInChild collects
    loc::LocaleSetter english("en_US");
    CmdLineConfig t;
    t.config.printUsage(false, true);
  });
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.err,
            "Parameters can be turned on with -<param> or off with -<param>=0\n"
            "Values can be specified as -<param> <value>\n"
            "Other valid forms are <param>=<value> -<param>=<value> --<param>=<value>\n"
            "Names are case-insensitive.  Valid parameters are listed below.\n"
            "\n"
            "Cmd Parameters:\n"
            "  Flag           - A flag (default=0)\n"
            "  Name           - A number (default=1)\n"
            "  Str            - A text (default=)\n");
}

TEST(Configuration, LogOfValuesInForceLabelsThePriority) {
  ChildRun run = runInChild([] {
    CaptureDest capture("capture");
    plat::setLogParam("Configuration:capture:100");
    plat::Configuration config("T");
    plat::IntParameter def("Def", "d", 0, false, &config);
    plat::IntParameter pref("Pref", "p", 0, false, &config);
    plat::IntParameter pol("Pol", "p", 0, false, &config);
    plat::IntParameter over("Over", "o", 0, false, &config);
    plat::IntParameter p20("P20", "p", 0, false, &config);
    plat::BinaryParameter bin("Bin", "b", 0, nullptr, false, &config);
    plat::IntParameter hidden("_Hidden", "h", 0, false, &config);
    config.logChanges = false;
    pref.setValue(1, 10);
    pol.setValue(2, 30);
    over.setValue(3, 10);
    over.setValue(4, 40);
    p20.setValue(5, 20);
    bin.setParam("00", 10);
    hidden.setValue(6, 10);
    config.logParamValues();
    std::vector<std::pair<int, std::string>> got;
    for (const auto& l : capture.lines)
      got.emplace_back(l.level, l.text);
    EXPECT_THAT(got, ElementsAre(std::make_pair(30, "Over=4 (Policy overriding preference)"),
                                 std::make_pair(30, "Pol=2 (Policy)"),
                                 std::make_pair(30, "P20=5 (Priority 20)"),
                                 std::make_pair(30, "Bin=<binary> (Preference)"),
                                 std::make_pair(30, "Pref=1 (Preference)"),
                                 std::make_pair(100, "Def=0 (Default)")));
  });
  EXPECT_TRUE(run.ok) << run.err;
}

TEST(Configuration, GlobalIsNamedAndTitled) {
  plat::Configuration* g = plat::Configuration::global();
  EXPECT_EQ(g, plat::Configuration::global());
  EXPECT_STREQ(g->getName(), "Global");
  EXPECT_STREQ(g->getDescriptionKey(), "plat_configuration_global_params");
  // The log parameters are declared into it.
  EXPECT_NE(g->findParam("LogKeepDays"), nullptr);
}

}  // namespace
