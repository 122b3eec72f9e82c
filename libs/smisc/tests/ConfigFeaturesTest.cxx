// The configuration-file, agent-parameter and proxy features in a real
// server manager, with every file under a test directory.

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "TempDir.h"
#include "crypto/PasswordHash.h"
#include "http/ProxyConfig.h"
#include "os/AppInfo.h"
#include "plat/BinToHex.h"
#include "plat/BuiltInResource.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "plat/MBuf.h"
#include "plat/ParameterChangedCallback.h"
#include "plat/svc/FileCanonicalize.h"
#include "plat/svc/ObfPasswd.h"
#include "plat/svc/XmlConfig.h"
#include "plat/svc/paramFile.h"
#include "score/ServerManager.h"
#include "score/StatusDb.h"
#include "score/tests/TestCore.h"
#include "smisc/CaptureMethodConverter.h"
#include "smisc/FeatureAgentParams.h"
#include "smisc/FeatureCmdLineConfigFile.h"
#include "smisc/FeatureConfigFile.h"
#include "smisc/FeatureImportOldConfig.h"
#include "smisc/FeatureProxy.h"

namespace {

using plattest::LogCapture;
using score_test::TestCore;

plat::IntParameter portParam("SmiscTestPort", "A port of the configuration tests", 5900, false,
                             nullptr, 0, 65535);
plat::StringParameter layerParam("SmiscTestLayer", "Set by the system layer", "none");
plat::StringParameter policyParam("SmiscTestPolicy", "Set by the policy layer", "none");
plat::StringParameter extraParam("SmiscTestExtra", "Set by -zelconfigfile", "none");
plat::StringParameter setParam("SmiscTestSet", "Set while running", "none");

const char kApp[] = "zelsmisctest";

// The directories of the whole program: the process-wide store is made
// once, on the first configuration feature.
struct Dirs {
  Dirs() {
    sysConf = base.path() + "/etc";
    userConf = base.path() + "/user/config.d";
    plat::mkDirs((sysConf + "/config.d").c_str(), false);
    plat::mkDirs((sysConf + "/policy.d").c_str(), false);
    plat::mkDirs(userConf.c_str(), false);
    os::setAppInfo(kApp, "ZelTest", "zelsmisctest-install", nullptr, "Smisc test");
    os::setSysConfDir(sysConf.c_str());
    os::setUserConfigDir(userConf.c_str());
  }
  // Commands end forked children with exit(); only the parent cleans up.
  ~Dirs() {
    if (getpid() != owner) (void)holder.release();
  }
  pid_t owner = getpid();
  std::unique_ptr<zeltest::TempDir> holder{new zeltest::TempDir("smisc-config")};
  zeltest::TempDir& base = *holder;
  std::string sysConf, userConf;
};

Dirs& dirs() {
  static Dirs d;
  return d;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeAll(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// "name=value" lines of a file or of a text, sorted.
std::string entries(const std::string& pathOrText) {
  std::string text = pathOrText.find('=') == std::string::npos ? readAll(pathOrText) : pathOrText;
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines)
    out += l + "\n";
  return out;
}

ino_t inode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string obfuscatedHex(const char* password) {
  plat::MBuf<unsigned char> obf;
  plat::obfuscatePasswd(obf, password);
  plat::String hex = plat::String::adopt(plat::binToHex(obf.length(), obf.data()));
  return hex.str();
}

bool isHashOf(const char* hex, const char* password) {
  plat::MBuf<unsigned char> bytes;
  if (!hex || !plat::hexToBin(hex, bytes)) return false;
  return crypto::checkPasswordHash(password, bytes.length(), bytes.data());
}

class CountingCallback : public plat::ParameterChangedCallback {
 public:
  void parameterChanged(plat::ConfigParameter*, int priority) override {
    calls++;
    lastPriority = priority;
  }
  int calls = 0;
  int lastPriority = -1;
};

class StopRecordingCore : public TestCore {
 public:
  using TestCore::TestCore;
  void stop(const char*) override { stops++; }
  int stops = 0;
};

class ConfigFeaturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d = &dirs();
    for (plat::ConfigParameter* p : {static_cast<plat::ConfigParameter*>(&portParam),
                                     static_cast<plat::ConfigParameter*>(&layerParam),
                                     static_cast<plat::ConfigParameter*>(&policyParam),
                                     static_cast<plat::ConfigParameter*>(&extraParam),
                                     static_cast<plat::ConfigParameter*>(&setParam)})
      p->unsetAll(false);
    for (const std::string& f : {userFile(), systemFile(), policyFile(), policyDirFile()})
      plat::rmDirRecursive(f.c_str(), true) || plat::fileRemoveNoThrow(f.c_str());
    manager = std::make_unique<score::ServerManager>(0, 0);
  }
  void TearDown() override { manager.reset(); }

  std::string userFile() const { return d->userConf + "/" + kApp; }
  std::string systemFile() const { return d->sysConf + "/config.d/common"; }
  std::string policyFile() const { return d->sysConf + "/policy.d/common"; }
  std::string policyDirFile() const { return d->sysConf + "/policy.d/" + kApp; }

  Dirs* d = nullptr;
  io::FdSelectManager loop{true};
  std::unique_ptr<score::ServerManager> manager;
};

TEST_F(ConfigFeaturesTest, LayersLoadAtPreferenceAndPolicyPriorities) {
  writeAll(systemFile(), "SmiscTestLayer=system\nSmiscTestPort=5901\n");
  writeAll(userFile(), "SmiscTestPort=5902\n");
  writeAll(policyFile(), "SmiscTestPolicy=policy\n");
  new smisc::FeatureConfigFile(manager.get());
  manager->initFeatures();
  struct Case {
    plat::ConfigParameter* param;
    const char* value;
    int priority;
  } cases[] = {
      {&layerParam, "system", 10},
      {&portParam, "5902", 10},  // the user's file comes after the system's
      {&policyParam, "policy", 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param->getName());
    EXPECT_STREQ(c.param->getValueStr().str(), c.value);
    EXPECT_EQ(c.param->getPriority(), c.priority);
  }
}

TEST_F(ConfigFeaturesTest, PolicyLoadFailureStopsStartUp) {
  plat::mkDirs(policyDirFile().c_str(), false);  // unreadable as a file
  new smisc::FeatureConfigFile(manager.get());
  LogCapture log({"FeatureConfigFile"});
  try {
    manager->initFeatures();
    ADD_FAILURE() << "start-up went on";
  } catch (plat::Exception& e) {
    EXPECT_EQ(
        std::string(e.message()).rfind("Loading policy config failed, quitting: Error reading ", 0),
        0u)
        << e.message();
  }
  bool logged = false;
  for (const std::string& l : log.lines)
    if (l.rfind("FeatureConfigFile: Loading policy config failed, quitting: Error reading ", 0) ==
        0)
      logged = true;
  EXPECT_TRUE(logged);
}

TEST_F(ConfigFeaturesTest, ZelConfigFileOption) {
  std::string extra = d->base.path() + "/extra.conf";
  writeAll(extra, "SmiscTestExtra=extra\n");
  std::string missing = d->base.path() + "/missing.conf";
  struct Case {
    const char* name;
    std::vector<const char*> args;
    const char* error;  // exception type, or null
  } cases[] = {
      {"option", {"-zelconfigfile", extra.c_str()}, nullptr},
      {"any case", {"-ZelConfigFILE", extra.c_str()}, nullptr},
      {"no file name", {"-zelconfigfile"}, "BadCmdLineArg"},
      {"missing file", {"-zelconfigfile", missing.c_str()}, "System-2"},
  };
  new smisc::FeatureCmdLineConfigFile(manager.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    extraParam.unsetAll(false);
    std::vector<const char*> argv = c.args;
    argv.push_back(nullptr);
    try {
      manager->processCommandLine(argv.data(), nullptr);
      EXPECT_FALSE(c.error);
      EXPECT_STREQ(extraParam.getValueStr().str(), "extra");
      EXPECT_EQ(extraParam.getPriority(), 10);
    } catch (plat::Exception& e) {
      ASSERT_TRUE(c.error) << e.message();
      EXPECT_STREQ(e.type(), c.error) << e.message();
      if (std::string(c.error) == "BadCmdLineArg") {
        EXPECT_STREQ(e.message(),
                     "Missing argument to '-zelconfigfile'. Run with -help for usage.");
      }
    }
  }
  ::testing::internal::CaptureStdout();
  manager->printOptionUsage(stdout, false);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "  -zelconfigfile FILE     Load parameters from FILE.\n");
}

// Old names in the user's file are rewritten when the feature starts.
TEST_F(ConfigFeaturesTest, UserFileConversions) {
  static const char kAgentXml[] =
      "<?xml version=\"1.0\"?>\n<config>\n"
      "<int name=\"CaptureMethod\" description=\"How the agent captures\" advanced=\"false\" "
      "min=\"0\" max=\"2\"><value data=\"0\" priority=\"0\"/></int>\n"
      "</config>\n";
  plat::addBuiltInResource("AgentParams.xml", int(sizeof(kAgentXml) - 1), kAgentXml);
  new smisc::FeatureAgentParams(manager.get());
  struct Case {
    const char* name;
    std::string before;
    std::string after;  // empty: the file is not rewritten
  } cases[] = {
      {"UseDamage 0", "UseDamage=0\n", "CaptureMethod=1\n"},
      {"UseDamage 1", "UseDamage=1\nSmiscTestPort=5901\n", "CaptureMethod=0\nSmiscTestPort=5901\n"},
      {"UpdateMethod 10", "UpdateMethod=10\n", "\n"},
      {"existing CaptureMethod", "CaptureMethod=2\nUseDamage=0\n", "CaptureMethod=2\n"},
      {"both old names", "UpdateMethod=1\nUseDamage=0\n", "CaptureMethod=0\n"},
      {"nothing old", "SmiscTestPort=5901\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeAll(userFile(), c.before);
    ino_t before = inode(userFile());
    {
      plat::FileCanonicalize file(userFile().c_str());
      file.read();
      plat::Configuration::global()->canonicalize(file);
      EXPECT_EQ(file.changed(), !c.after.empty());
    }
    if (c.after.empty()) {
      EXPECT_EQ(inode(userFile()), before);
      EXPECT_EQ(readAll(userFile()), c.before);
    } else if (c.after == "\n") {
      plat::ParamFileMap map;
      plat::readParamFileMap(userFile().c_str(), map);
      EXPECT_TRUE(map.empty());
    } else {
      EXPECT_EQ(entries(userFile()), entries(c.after));
    }
  }
  // The feature itself runs the same walk over the user's file.
  writeAll(userFile(), "UseDamage=0\n");
  new smisc::FeatureConfigFile(manager.get());
  plat::ParamFileMap got;
  plat::readParamFileMap(userFile().c_str(), got);
  EXPECT_STREQ(got.getValue("CaptureMethod"), "1");
  EXPECT_EQ(got.count("UseDamage"), 0u);
}

TEST_F(ConfigFeaturesTest, ImportOldConfigPasswords) {
  plat::Configuration::global()->setParam("PasswordHashRounds", "1000", 10);
  std::string pw = obfuscatedHex("userpass");
  std::string admin = obfuscatedHex("adminpass");
  plat::MBuf<unsigned char> record = crypto::hashPassword("viewpass", 1000);
  std::string hashed = plat::String::adopt(plat::binToHex(record.length(), record.data())).str();
  struct Case {
    const char* name;
    std::string file;
    bool passwordConverted;
  } cases[] = {
      {"PreferOn keeps Password", "Encryption=PreferOn\n", false},
      {"preferoff in any case", "Encryption=preferoff\n", false},
      {"AlwaysOff", "Encryption=AlwaysOff\n", false},
      {"nothing said", "", true},
      {"AlwaysOn", "Encryption=AlwaysOn\n", true},
      {"unknown encryption", "Encryption=Sometimes\n", true},
      {"auto security types", "SecurityTypes=<auto>\n", true},
      {"empty security types", "SecurityTypes=\n", true},
      {"security types given", "SecurityTypes=VncAuth\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeAll(userFile(), c.file + "Password=" + pw + "\nAdminPassword=" + admin +
                             "\nViewOnlyPassword=" + hashed + "\nInputOnlyPassword=zz\n");
    manager.reset();
    manager = std::make_unique<score::ServerManager>(0, 0);
    new smisc::FeatureImportOldConfig(manager.get());
    plat::ParamFileMap got;
    plat::readParamFileMap(userFile().c_str(), got);
    if (c.passwordConverted)
      EXPECT_TRUE(isHashOf(got.getValue("Password"), "userpass"));
    else
      EXPECT_EQ(std::string(got.getValue("Password")), pw);
    EXPECT_TRUE(isHashOf(got.getValue("AdminPassword"), "adminpass"));
    // Already a "P2a" record, and not hex at all: untouched.
    EXPECT_EQ(std::string(got.getValue("ViewOnlyPassword")), hashed);
    EXPECT_STREQ(got.getValue("InputOnlyPassword"), "zz");
  }
  // No file at all: nothing is made.
  plat::fileRemoveNoThrow(userFile().c_str());
  new smisc::FeatureImportOldConfig(manager.get());
  EXPECT_FALSE(plat::fileExists(userFile().c_str()));
}

void dumpXml(score::ServerManager* manager, const std::string& out) {
  if (!freopen(out.c_str(), "w", stdout)) _exit(4);
  new smisc::FeatureConfigFile(manager);
  manager->enableAll(true);
  const char* argv[] = {"-DUMPXML", nullptr};
  manager->processCommandLine(argv, nullptr);
  _exit(3);
}

TEST_F(ConfigFeaturesTest, DumpXmlReadsBack) {
  std::string out = d->base.path() + "/dump.xml";
  portParam.setParam("5907", 10);
  EXPECT_EXIT(dumpXml(manager.get(), out), ::testing::ExitedWithCode(0), "");
  std::string xml = readAll(out);
  plat::Configuration readBack("ReadBack");
  plat::XmlConfig::read(readBack, xml.c_str(), nullptr);
  plat::ConfigParameter* port = readBack.findParam("SmiscTestPort", false);
  ASSERT_TRUE(port) << xml;
  EXPECT_STREQ(port->getValueStr().str(), "5907");
  EXPECT_STREQ(port->typeName(), "int");
}

// A reload reads the files again and keeps what the command line set.
TEST_F(ConfigFeaturesTest, ReloadKeepsCommandLineSettings) {
  std::string extra = d->base.path() + "/extra.conf";
  writeAll(extra, "SmiscTestExtra=extra\n");
  writeAll(systemFile(), "SmiscTestLayer=system\n");
  new smisc::FeatureConfigFile(manager.get());
  new smisc::FeatureCmdLineConfigFile(manager.get());
  manager->enableAll(true);
  manager->initFeatures();
  const char* argv[] = {"-SmiscTestPort", "5905", "-zelconfigfile", extra.c_str(), nullptr};
  manager->processCommandLine(argv, nullptr);
  StopRecordingCore core(loop);
  manager->coreStarted(&core, true);
  setParam.setParam("running", 10);  // as "setConfig" does
  CountingCallback told;
  setParam.addCallback(&told);
  writeAll(systemFile(), "SmiscTestLayer=changed\nSmiscTestPort=5999\n");

  core.reload();
  EXPECT_EQ(core.stops, 0);
  struct Case {
    plat::ConfigParameter* param;
    const char* value;
  } cases[] = {
      {&portParam, "5905"},  // the command line still wins over the files
      {&extraParam, "extra"},
      {&layerParam, "changed"},
      {&setParam, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param->getName());
    EXPECT_STREQ(c.param->getValueStr().str(), c.value);
  }
  EXPECT_EQ(told.calls, 1);
  EXPECT_EQ(told.lastPriority, 0);
  setParam.removeCallback(&told);

  // A reload that fails stops the core.
  plat::mkDirs(policyDirFile().c_str(), false);
  LogCapture log({"SModuleConfigFile"});
  core.reload();
  EXPECT_EQ(core.stops, 1);
  bool logged = false;
  for (const std::string& l : log.lines)
    if (l.rfind("SModuleConfigFile: Loading config failed, quitting: ", 0) == 0) logged = true;
  EXPECT_TRUE(logged);
  manager->coreStarted(&core, false);
}

// What the command line does with the agents' parameters: the agents' own
// are taken, checked against their declaration, and land in the agents'
// configuration; a setting the server keeps for itself stays the server's
// even where the agents' list names it.
TEST(AgentParamsTest, CommandLineSetsTheAgentsParameters) {
  static const char kXml[] =
      "<?xml version=\"1.0\"?>\n<config>\n"
      "<bool name=\"AgentTestFlag\" description=\"f\" advanced=\"false\">"
      "<value data=\"0\" priority=\"0\"/></bool>\n"
      "<int name=\"CaptureMethod\" description=\"c\" advanced=\"false\" min=\"0\" max=\"2\">"
      "<value data=\"0\" priority=\"0\"/></int>\n"
      // The server's own, in this program too: declaring it again would be
      // a duplicate.
      "<bool name=\"compactlog\" description=\"s\" advanced=\"false\">"
      "<value data=\"0\" priority=\"0\"/></bool>\n"
      // The server's own in other programs.
      "<int name=\"WMDecorationWidth\" description=\"w\" advanced=\"false\" min=\"0\" "
      "max=\"9\"><value data=\"0\" priority=\"0\"/></int>\n"
      "</config>\n";
  plat::addBuiltInResource("AgentParams.xml", int(sizeof(kXml) - 1), kXml);
  score::ServerManager manager(0, 0);
  new smisc::FeatureAgentParams(&manager);
  plat::Configuration& agent = smisc::FeatureAgentParams::agentConfig();
  int declared = 0;
  for (plat::Configuration::ParamIter it(&agent, false); it; it.next())
    declared++;
  EXPECT_EQ(declared, 2);

  const struct {
    const char* name;
    std::vector<const char*> args;
    const char* error;  // exception type, or null
    const char* param;  // its value afterwards, in the agents' configuration
    const char* value;
  } kCases[] = {
      {"flag switched on", {"-AgentTestFlag"}, nullptr, "AgentTestFlag", "1"},
      {"name=value in any case", {"capturemethod=2"}, nullptr, "CaptureMethod", "2"},
      {"out of range", {"-CaptureMethod", "7"}, "BadCmdLineArg", "CaptureMethod", "0"},
      {"not a bool", {"AgentTestFlag=maybe"}, "BadCmdLineArg", "AgentTestFlag", "0"},
      {"kept back", {"-WMDecorationWidth", "3"}, "BadCmdLineArg", nullptr, nullptr},
      {"server's own", {"-CompactLog"}, nullptr, nullptr, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> argv = c.args;
    argv.push_back(nullptr);
    try {
      manager.processCommandLine(argv.data(), nullptr);
      EXPECT_FALSE(c.error);
    } catch (plat::Exception& e) {
      ASSERT_TRUE(c.error) << e.message();
      EXPECT_STREQ(e.type(), c.error) << e.message();
    }
    if (c.param) {
      plat::ConfigParameter* p = agent.findParam(c.param, false);
      ASSERT_TRUE(p);
      EXPECT_STREQ(p->getValueStr().str(), c.value);
      p->unsetAll(false);
    }
  }
  EXPECT_FALSE(agent.findParam("CompactLog", false));
  plat::ConfigParameter* compact = plat::Configuration::global()->findParam("CompactLog", true);
  ASSERT_TRUE(compact);
  EXPECT_NE(compact->getConfiguration(), &agent);
  EXPECT_STREQ(compact->getValueStr().str(), "1");
  compact->unsetAll(false);
}

TEST(AgentParamsTest, ConverterValues) {
  smisc::CaptureMethodConverter& converter = smisc::CaptureMethodConverter::instance();
  struct Case {
    const char* value;
    const char* captureMethod;  // null: no pair
  } cases[] = {{"0", "1"},    {"1", "0"},      {"x", "0"},
               {"", nullptr}, {"10", nullptr}, {nullptr, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(null)");
    plat::StrCaseMap out;
    EXPECT_EQ(converter.expand("UseDamage", c.value, out), c.captureMethod != nullptr);
    if (c.captureMethod)
      EXPECT_STREQ(out.getValue("CaptureMethod"), c.captureMethod);
    else
      EXPECT_TRUE(out.empty());
  }
}

void declareServerParamInAgent() {
  static const char kXml[] =
      "<?xml version=\"1.0\"?>\n<config>\n<int name=\"SmiscTestPort\" description=\"p\" "
      "advanced=\"false\" min=\"0\" max=\"9\"><value data=\"0\" priority=\"0\"/></int>\n"
      "</config>\n";
  plat::addBuiltInResource("AgentParams.xml", int(sizeof(kXml) - 1), kXml);
  score::ServerManager manager(0, 0);
  new smisc::FeatureAgentParams(&manager);
}

TEST(AgentParamsTest, ServerParameterInResourceIsAnInvariantViolation) {
  EXPECT_DEATH(declareServerParamInAgent(), "Duplicate parameter SmiscTestPort in agent");
}

TEST(ProxyFeatureTest, StatusNodeShowsChoice) {
  io::FdSelectManager loop(true);
  auto manager = std::make_unique<score::ServerManager>(0, 0);
  auto* feature = new smisc::FeatureProxy(manager.get());
  EXPECT_EQ(http::ProxyConfig::globalConfig(), feature->getProxyConfig());
  manager->enableAll(true);
  TestCore core(loop);
  score::StatusDbOwner owner{&core.infoDb, true};
  { auto dgn = core.infoDb.openNode("Dgn", 1, &owner, false); }
  { auto server = core.infoDb.openNode("Dgn/Server", 2, &owner, false); }
  manager->coreStarted(&core, true);
  plat::ConfigParameter* server = plat::Configuration::global()->findParam("ProxyServer");
  ASSERT_TRUE(server);
  struct Case {
    const char* setting;
    const char* text;
  } cases[] = {
      {"", "Proxy: None"},
      {"<system>", "Proxy: System"},
      {"proxy.example:3128", "Proxy: proxy.example:3128"},
      {"http://proxy.example:3128", "Proxy: http://proxy.example:3128"},
      {"http://user:secret@proxy.example:3128", "Proxy: http://***:***@proxy.example:3128"},
      {"socks://us@er:p@ss@proxy.example:1080/", "Proxy: socks://***:***@proxy.example:1080/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    server->setParam(c.setting, 10);
    core.updateStatus();
    score::StatusDbNode* node = core.infoDb.findNode("Dgn/Server/Proxy");
    ASSERT_TRUE(node);
    EXPECT_EQ(node->order, 11u);
    EXPECT_STREQ(node->data.getValue("text"), c.text);
  }
  server->unsetAll(false);
  manager->coreStarted(&core, false);
  EXPECT_FALSE(core.infoDb.findNode("Dgn/Server/Proxy"));
  manager.reset();
  EXPECT_EQ(http::ProxyConfig::globalConfig(), nullptr);
}

}  // namespace
