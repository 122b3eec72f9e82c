#include "kxutil/ConfigStoreFile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"

namespace {

// A temporary root standing in for the installation directory, /etc/zel and the per-user
// configuration directory.
class Root : public zeltest::TempDir {
 public:
  Root() : TempDir("zel-configstore") {}

  void write(const std::string& rel, const std::string& contents) const {
    std::string p = *this / rel;
    plat::mkDirs(plat::pathDirName(p.c_str()).str(), false);
    std::ofstream(p, std::ios::binary) << contents;
  }

  kxutil::ConfigStoreFile::Dirs dirs(bool withInstall = true) {
    install_ = *this / "install/zel";
    system_ = *this / "etc/zel";
    user_ = *this / "home/.zel/config.d";
    return {withInstall ? install_.c_str() : nullptr, system_.c_str(), user_.c_str(), "Xzel"};
  }

 private:
  std::string install_, system_, user_;
};

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ConfigStoreFile, RegistersTheLayersInReadOrder) {
  struct Case {
    const char* name;
    bool withInstall;
    std::vector<std::string> preferences;
    std::vector<std::string> policy;
  };
  const Case cases[] = {
      {"with an installation directory",
       true,
       {"install/zel/config.d/common", "install/zel/config.d/common.custom",
        "install/zel/config.d/Xzel", "etc/zel/config.d/common", "etc/zel/config.d/common.custom",
        "etc/zel/config.d/Xzel", "home/.zel/config.d/common", "home/.zel/config.d/Xzel"},
       {"install/zel/policy.d/common", "install/zel/policy.d/Xzel", "etc/zel/policy.d/common",
        "etc/zel/policy.d/Xzel"}},
      {"without one",
       false,
       {"etc/zel/config.d/common", "etc/zel/config.d/common.custom", "etc/zel/config.d/Xzel",
        "home/.zel/config.d/common", "home/.zel/config.d/Xzel"},
       {"etc/zel/policy.d/common", "etc/zel/policy.d/Xzel"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Root root;
    kxutil::ConfigStoreFile store(root.dirs(c.withInstall));
    auto listed = [&](int priority) {
      std::vector<std::string> out;
      for (const auto& p : store.getLayers().at(priority))
        out.push_back(p.str());
      return out;
    };
    std::vector<std::string> preferences, policy;
    for (const auto& p : c.preferences)
      preferences.push_back(root / p);
    for (const auto& p : c.policy)
      policy.push_back(root / p);
    EXPECT_EQ(listed(10), preferences);
    EXPECT_EQ(listed(30), policy);
    EXPECT_EQ(std::string(store.getUserFile()), root / "home/.zel/config.d/Xzel");
    EXPECT_EQ(kxutil::ConfigStore::instance, &store);
  }
}

// Parameters that the layers set; Locked refuses policy.
struct LayerConfig {
  plat::Configuration config{"Layers"};
  plat::StringParameter value{"Value", "A value", "default", false, &config};
  plat::StringParameter locked{"Locked", "Not for policy", "default", false, &config, "noPolicy"};
};

TEST(ConfigStoreFile, LaterFilesWinAndPolicyBeatsPreferences) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    const char* value;
    int priority;
    const char* locked;
  };
  const Case cases[] = {
      {"nothing set", {}, "default", 0, "default"},
      {"the user's file beats the system's common",
       {{"etc/zel/config.d/common", "Value=system\n"}, {"home/.zel/config.d/Xzel", "Value=user\n"}},
       "user",
       10,
       "default"},
      {"the program's file beats common.custom, which beats common",
       {{"install/zel/config.d/common", "Value=common\nLocked=common\n"},
        {"install/zel/config.d/common.custom", "Value=custom\nLocked=custom\n"},
        {"install/zel/config.d/Xzel", "Value=program\n"}},
       "program",
       10,
       "custom"},
      {"the system directory beats the installation directory",
       {{"install/zel/config.d/Xzel", "Value=install\n"},
        {"etc/zel/config.d/common", "Value=system\n"}},
       "system",
       10,
       "default"},
      {"policy beats the user's preference, except for noPolicy",
       {{"home/.zel/config.d/Xzel", "Value=user\nLocked=user\n"},
        {"etc/zel/policy.d/Xzel", "Value=policy\nLocked=policy\n"}},
       "policy",
       30,
       "user"},
      {"the system's policy beats the installation's",
       {{"install/zel/policy.d/common", "Value=install\n"},
        {"etc/zel/policy.d/common", "Value=system\n"}},
       "system",
       30,
       "default"},
      {"common.custom is not read from policy.d nor from the user's directory",
       {{"etc/zel/policy.d/common.custom", "Value=policy\n"},
        {"home/.zel/config.d/common.custom", "Locked=user\n"}},
       "default",
       0,
       "default"},
      {"other programs' files are not read",
       {{"etc/zel/config.d/zelserver-x11", "Value=other\n"}},
       "default",
       0,
       "default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Root root;
    for (const auto& f : c.files)
      root.write(f.first, f.second);
    LayerConfig l;
    kxutil::ConfigStoreFile store(root.dirs());
    store.load(true, &l.config);
    EXPECT_STREQ(l.value.getValueStr().str(), c.value);
    EXPECT_EQ(l.value.getPriority(), c.priority);
    EXPECT_STREQ(l.locked.getValueStr().str(), c.locked);
  }
}

TEST(ConfigStoreFile, LoadWithoutPolicyReadsPreferencesOnly) {
  Root root;
  root.write("etc/zel/config.d/common", "Value=preference\n");
  root.write("etc/zel/policy.d/common", "Value=policy\n");
  LayerConfig l;
  kxutil::ConfigStoreFile store(root.dirs());
  store.load(false, &l.config);
  EXPECT_STREQ(l.value.getValueStr().str(), "preference");
  store.loadPolicy(&l.config);
  EXPECT_STREQ(l.value.getValueStr().str(), "policy");
}

TEST(ConfigStoreFile, AFileThatCannotBeReadStopsTheLayer) {
  struct Case {
    const char* name;
    std::string bad;  // under the root
    std::string contents;
    std::string message;  // after "Error reading <path>: "
  };
  const Case cases[] = {
      {"a directory where a file should be", "etc/zel/config.d/common/x", "", "read"},
      {"a line over the limit", "etc/zel/config.d/common", "Value=" + std::string(300000, 'x'),
       "String exceeds maximum length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Root root;
    root.write("install/zel/config.d/common", "Locked=first\n");
    root.write(c.bad, c.contents);
    root.write("home/.zel/config.d/Xzel", "Value=user\n");
    LayerConfig l;
    kxutil::ConfigStoreFile store(root.dirs());
    std::string badPath = root / "etc/zel/config.d/common";
    try {
      store.loadLayer(10, &l.config);
      ADD_FAILURE() << "no exception";
    } catch (plat::Exception& e) {
      std::string message = e.message();
      std::string prefix = "Error reading " + badPath + ": ";
      EXPECT_EQ(message.substr(0, prefix.size()), prefix);
      EXPECT_NE(message.find(c.message, prefix.size()), std::string::npos) << message;
    }
    EXPECT_STREQ(l.locked.getValueStr().str(), "first");   // read before the bad file
    EXPECT_STREQ(l.value.getValueStr().str(), "default");  // the user's file comes later
  }
}

TEST(ConfigStoreFile, SavesToThePerUserFileOnly) {
  Root root;
  root.write("etc/zel/config.d/Xzel", "Value=system\n");
  LayerConfig l;
  kxutil::ConfigStoreFile store(root.dirs());
  const std::string userFile = root / "home/.zel/config.d/Xzel";
  EXPECT_FALSE(store.userFileExists());
  plat::mkDirs((root / "home/.zel/config.d").c_str(), true);  // product start-up makes it

  l.value.setParam("changed", 10);
  store.saveParameter(l.value);
  EXPECT_EQ(readAll(userFile), "Value=changed\n");
  EXPECT_TRUE(store.userFileExists());
  struct stat st;
  ASSERT_EQ(stat(userFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);  // private

  plat::Configuration reference(l.config);
  l.locked.setParam("line1\nline2", 10);
  store.saveConfiguration(l.config, reference);
  EXPECT_EQ(readAll(userFile), "Locked=line1\\nline2\nValue=changed\n");

  store.removeParameter(l.value);
  EXPECT_EQ(readAll(userFile), "Locked=line1\\nline2\n");
  EXPECT_EQ(readAll(root / "etc/zel/config.d/Xzel"), "Value=system\n");

  // What was saved is read back at the next load.
  LayerConfig again;
  store.load(true, &again.config);
  EXPECT_STREQ(again.locked.getValueStr().str(), "line1\nline2");
  EXPECT_STREQ(again.value.getValueStr().str(), "system");
}

TEST(ConfigStoreFile, ADanglingLinkCountsAsTheUserFile) {
  Root root;
  kxutil::ConfigStoreFile store(root.dirs());
  plat::mkDirs((root / "home/.zel/config.d").c_str(), true);
  ASSERT_EQ(symlink((root / "nowhere").c_str(), store.getUserFile()), 0);
  EXPECT_TRUE(store.userFileExists());
}

}  // namespace
