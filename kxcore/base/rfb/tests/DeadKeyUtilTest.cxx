#include "rfb/DeadKeyUtil.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "plat/ConfigParameter.h"

namespace {

constexpr int kTestPriority = 1000;

// A dead-key file in a private temporary directory, named by DeadKeyFile
// while the object lives.
class DeadKeyFile {
 public:
  explicit DeadKeyFile(const std::string& content) {
    char tmpl[] = "/tmp/deadkeyXXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/deadkeys.json";
    std::ofstream(path_) << content;
    rfb::DeadKeyUtil::deadKeyFile().setParam(path_.c_str(), kTestPriority);
  }
  ~DeadKeyFile() {
    rfb::DeadKeyUtil::deadKeyFile().unset(kTestPriority, false);
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
};

TEST(DeadKeyUtil, BuiltInTables) {
  rfb::DeadKeyUtil d;
  uint32_t dead = 0, base = 0;
  ASSERT_TRUE(d.compose(0xE9, &dead, &base));
  EXPECT_EQ(dead, 0xFE51u);
  EXPECT_EQ(base, 0x65u);
  EXPECT_FALSE(d.compose(0x41, &dead, &base));
  EXPECT_EQ(d.deadForSpacing(0x5E), 0xFE52u);
  EXPECT_EQ(d.deadForSpacing(0x41), 0u);
  EXPECT_EQ(d.spacingForDead(0xFE51), 0x27u);  // the first pair wins
  EXPECT_EQ(d.composedFor(0xFE57, 0x79), 0xFFu);
  EXPECT_EQ(d.composedFor(0x1000344, 0x7E9), 0x7B6u);
  EXPECT_EQ(d.composedFor(0xFE51, 0x31), 0u);
}

struct FileCase {
  const char* name;
  const char* content;
  uint32_t spacing, wantDead;  // deadForSpacing(spacing)
  uint32_t composed, wantComposeDead, wantComposeBase;
  const char* logText;
};

const FileCase kFileCases[] = {
    {"pairs replace the built-in ones", R"({"deadKeys": [["5e", "fe52"]]})", 0x60, 0, 0xE9, 0xFE51,
     0x65, "Got 1 dead keys"},
    {"file pairs are used", R"({"deadKeys": [["0x5e", "FE52"]]})", 0x5E, 0xFE52, 0xE9, 0xFE51, 0x65,
     "spacing 0x5e dead 0xfe52"},
    {"comps override the built-in decomposition",
     R"({"comps": [["e9", "fe50", "45"]], "other": 1})", 0x60, 0xFE50, 0xE9, 0xFE50, 0x45,
     "comb 0xe9 dead 0xfe50 base 0x45"},
    {"not JSON", "{deadKeys", 0x60, 0xFE50, 0xE9, 0xFE51, 0x65, "Error reading dead key file: "},
    {"bad number keeps the built-in pairs", R"({"deadKeys": [["5e", "-1"]]})", 0x60, 0xFE50, 0xE9,
     0xFE51, 0x65, "Error reading dead key file: "},
    {"number above 32 bits", R"({"comps": [["1ffffffff", "fe50", "45"]]})", 0x60, 0xFE50, 0xE9,
     0xFE51, 0x65, "Error reading dead key file: "},
    {"wrong member type", R"({"deadKeys": {"5e": "fe52"}})", 0x60, 0xFE50, 0xE9, 0xFE51, 0x65,
     "Error reading dead key file: "},
    {"pairs kept when comps fail", R"({"deadKeys": [["5e", "fe52"]], "comps": [["zz"]]})", 0x60, 0,
     0xE9, 0xFE51, 0x65, "Error reading dead key file: "},
};

TEST(DeadKeyUtil, LoadsDeadKeyFile) {
  for (const auto& c : kFileCases) {
    SCOPED_TRACE(c.name);
    plattest::LogCapture log({"DeadKeyUtil"}, 110);
    DeadKeyFile file(c.content);
    rfb::DeadKeyUtil d;
    EXPECT_EQ(d.deadForSpacing(c.spacing), c.wantDead);
    uint32_t dead = 0, base = 0;
    EXPECT_TRUE(d.compose(c.composed, &dead, &base));
    EXPECT_EQ(dead, c.wantComposeDead);
    EXPECT_EQ(base, c.wantComposeBase);
    EXPECT_TRUE(log.contains("Reading dead key info from " + file.path()));
    EXPECT_TRUE(log.contains(c.logText)) << c.logText;
  }
}

TEST(DeadKeyUtil, MissingFileIsLoggedAndBuiltInsServe) {
  plattest::LogCapture log({"DeadKeyUtil"}, 110);
  rfb::DeadKeyUtil::deadKeyFile().setParam("/nonexistent/deadkeys.json", kTestPriority);
  rfb::DeadKeyUtil d;
  rfb::DeadKeyUtil::deadKeyFile().unset(kTestPriority, false);
  EXPECT_TRUE(log.contains("Error reading dead key file: "))
      << (log.lines.empty() ? "" : log.lines[0]);
  EXPECT_EQ(d.deadForSpacing(0x60), 0xFE50u);
}

struct MachineStep {
  uint32_t keysym;
  bool down;
  bool taken;
  std::vector<uint32_t> out;
};

struct MachineCase {
  const char* name;
  std::vector<MachineStep> steps;
};

const MachineCase kMachineCases[] = {
    {"dead key then letter composes",
     {{0xFE51, true, true, {}},
      {0xFE51, false, true, {}},
      {0x65, true, true, {0xE9}},
      {0x65, false, true, {}}}},
    {"dead key then a letter it cannot compose gives accent and letter",
     {{0xFE51, true, true, {}}, {0x31, true, true, {0x27, 0x31}}, {0x31, false, true, {}}}},
    {"compose key then spacing accent then letter",
     {{0xFF20, true, true, {}},
      {0xFF20, false, true, {}},
      {0x5E, true, true, {}},
      {0x5E, false, true, {}},
      {0x61, true, true, {0xE2}}}},
    {"plain keys pass", {{0x61, true, false, {}}, {0x61, false, false, {}}}},
    {"modifier while dead key pending passes",
     {{0xFE50, true, true, {}}, {0xFFE1, true, false, {}}, {0x41, true, true, {0xC0}}}},
};

TEST(DeadKeyUtil, KeyEventStateMachine) {
  for (const auto& c : kMachineCases) {
    SCOPED_TRACE(c.name);
    rfb::DeadKeyUtil d;
    int i = 0;
    for (const auto& s : c.steps) {
      SCOPED_TRACE(i++);
      std::vector<uint32_t> out;
      EXPECT_EQ(d.keyEvent(s.keysym, s.down, out), s.taken);
      EXPECT_EQ(out, s.out);
    }
  }
}

}  // namespace
