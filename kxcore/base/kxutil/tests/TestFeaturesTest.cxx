#include "kxutil/TestFeatures.h"

#include <gtest/gtest.h>

#include <string>

#include "FileTestDir.h"
#include "LogTestUtil.h"
#include "crypto/Sha.h"
#include "os/AppInfo.h"

namespace {

// Records the lines of the "TestFeaturesEnableKey" source.
class KeyLog {
 public:
  KeyLog() : src_(findLogSrc("TestFeaturesEnableKey")) {
    if (src_) src_->setDestLevel(&dest_, 1000);
  }
  ~KeyLog() {
    if (src_) src_->setDestLevel(&dest_, -1);
  }
  std::vector<std::string> texts() const { return dest_.texts(); }
  bool found() const { return src_ != nullptr; }

 private:
  CaptureDest dest_;
  plat::LogSrc* src_;
};

struct Digest {
  uint8_t bytes[32];
};
Digest digestOf(const std::string& key) {
  Digest d;
  crypto::Sha sha(256);
  sha.update(key.size(), key.data());
  sha.final(d.bytes, sizeof d.bytes);
  return d;
}

const std::string kKey = "key of the test features";

TEST(TestFeatures, KeyFileDecides) {
  struct Case {
    const char* name;
    const char* firstDir;   // key file contents in the first directory, or null
    const char* secondDir;  // the same for the second
    bool enabled;
    std::vector<std::string> log;  // "%s" stands for the path of the file read
  };
  const std::string wrong = "another key";
  const Case kCases[] = {
      {"no key file anywhere", nullptr, nullptr, false, {"Enabled 0"}},
      {"matching key", kKey.c_str(), nullptr, true, {"Enabled 1"}},
      {"wrong key", wrong.c_str(), nullptr, false, {"Enabled 0"}},
      {"matching key in a later directory", nullptr, kKey.c_str(), true, {"Enabled 1"}},
      {"first directory wins over a matching later one",
       wrong.c_str(),
       kKey.c_str(),
       false,
       {"Enabled 0"}},
      {"first directory's match wins", kKey.c_str(), wrong.c_str(), true, {"Enabled 1"}},
  };
  const Digest digest = digestOf(kKey);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FileTestDir first, second;
    if (c.firstDir) first.write("TestFeaturesEnableKey", c.firstDir);
    if (c.secondDir) second.write("TestFeaturesEnableKey", c.secondDir);
    plat::StringList dirs;
    dirs.add(first.path().c_str());
    dirs.add(second.path().c_str());
    KeyLog log;
    ASSERT_TRUE(log.found());
    EXPECT_EQ(kxutil::checkTestFeaturesKey(dirs, digest.bytes), c.enabled);
    EXPECT_EQ(log.texts(), c.log);
  }
}

TEST(TestFeatures, UnreadableKeyFileIsLoggedAndOff) {
  struct Case {
    const char* name;
    std::string contents;
    const char* error;
  };
  const Case kCases[] = {
      {"too large", std::string(2000, 'k'), "Error: file is too large (2000 > 1025)"},
      {"empty", "", "Reading from file failed"},
  };
  const Digest digest = digestOf(kKey);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FileTestDir dir;
    std::string path = dir.write("TestFeaturesEnableKey", c.contents);
    plat::StringList dirs;
    dirs.add(dir.path().c_str());
    KeyLog log;
    EXPECT_FALSE(kxutil::checkTestFeaturesKey(dirs, digest.bytes));
    std::vector<std::string> lines = log.texts();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Error reading '" + path + "': ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.error), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "Enabled 0");
  }
}

// The process-wide switch searches the persistent-store directory after the
// data directories, decides once and remembers it.
TEST(TestFeatures, SwitchLooksInTheStoreDirectoryOnce) {
  ChildRun run = runInChild([] {
    FileTestDir config;
    os::setAppInfo("zeltestfeatures", "Kovalt", "zel", nullptr, nullptr);
    os::setUserConfigDir(config.path().c_str());
    mkdir((config / "zeltestfeatures.d").c_str(), 0700);
    // Too large: the read error names the file that was found.
    std::string key =
        config.write("zeltestfeatures.d/TestFeaturesEnableKey", std::string(2000, 'k'));
    KeyLog log;
    EXPECT_FALSE(kxutil::testFeaturesEnabled());
    std::vector<std::string> lines = log.texts();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Error reading '" + key + "'", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "Enabled 0");
    EXPECT_FALSE(kxutil::testFeaturesEnabled());
    EXPECT_EQ(log.texts().size(), 2u);  // not checked again
  });
  EXPECT_TRUE(run.ok) << run.err;
}

}  // namespace
