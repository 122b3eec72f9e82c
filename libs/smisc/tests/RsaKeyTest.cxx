// The server key feature with the real key file store: the first start
// generating a key, the module's signature and catchphrase, and the key
// commands in child processes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "../../score/tests/TestCore.h"
#include "FeatureArgRun.h"
#include "LogCapture.h"
#include "StatusNodeText.h"
#include "TempDir.h"
#include "crypto/RsaKeyHash.h"
#include "crypto/RsaPublicKey.h"
#include "io/FdSelectManager.h"
#include "plat/ConfigParameter.h"
#include "score/SFeatureManager.h"
#include "score/ServerManager.h"
#include "score/StatusDb.h"
#include "smisc/FeatureRsaKey.h"

namespace {

// One key file for the whole program: the store is made once per process.
// The key commands end their (forked) process with exit, which runs static
// destructors: only the process that made the directory removes it.
struct KeyDir {
  // A forked child inherits this stored value while its own getpid() differs, which is how the
  // destructor tells the two processes apart.
  pid_t owner = getpid();
  // Held by pointer so that the destructor can leave it alone; a member held by value would be
  // destroyed, and the directory removed, in the child as well.
  zeltest::TempDir* dir = new zeltest::TempDir("zel-rsakey");
  ~KeyDir() {
    if (getpid() == owner) delete dir;
  }
};
// Both statics are built on the first call, dir before path because path is derived from it. Later
// calls return the same string, so all tests here share one key file.
const std::string& keyFile() {
  static KeyDir dir;
  static std::string path = *dir.dir / "sub/private.key";
  return path;
}

// A file that cannot be opened gives an empty string rather than an error, so callers check for
// empty before they compare contents.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using smisc_test::runFeatureArgs;

class RsaKey : public ::testing::Test {
 protected:
  RsaKey() {
    // The path is the same for each test, so a key left by one test is still there for the next. A
    // test that needs a missing key has to unlink it first.
    smisc::rsaPrivateKeyFileParam().setParam(keyFile().c_str(), plat::kPriorityPreference);
    feature = new smisc::FeatureRsaKeyFile(score::SFeatureManager::instance());
    for (const char* path : {"Dgn", "Dgn/Server", "Dlg"})
      core.infoDb.openNode(path, 0, &coreOwner, false);
  }
  // The destructor body runs before the members are destroyed, so the manager is told that the
  // core has gone while core is still alive.
  ~RsaKey() override { score::SFeatureManager::instance()->coreStarted(&core, false); }

  std::string infoText(const char* path) { return smisc_test::nodeText(core.infoDb, path); }

  // Declaration order matters: core takes a reference to loop, and coreOwner points into core, so
  // each must be built after, and destroyed before, what it refers to.
  io::FdSelectManager loop{true};
  score::ServerManager server{0, 0};
  score_test::TestCore core{loop};
  score::StatusDbOwner coreOwner{&core.infoDb, true};
  smisc::FeatureRsaKeyFile* feature;
};

TEST_F(RsaKey, FirstStartGeneratesThenPublishesOnce) {
  // Without a key file the start below has to generate one. The result is ignored because the file
  // may not exist yet.
  unlink(keyFile().c_str());
  plattest::LogCapture log({"SModuleRsaKey"});
  feature->setEnabled(true);
  score::SFeatureManager::instance()->coreStarted(&core, true);
  feature->serverStarted();
  core.updateStatus();
  // The loop has not run since serverStarted(), so the status still shows the placeholder instead
  // of a signature.
  EXPECT_EQ(infoText("Dlg/Signature"), "Generating secure key.  Please wait...");

  auto start = std::chrono::steady_clock::now();
  // The loop has to keep running while the test waits. The limit of 60 seconds turns a generation
  // that never ends into a failure at the next assertion instead of a hang.
  while (access(keyFile().c_str(), F_OK) != 0 &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
    loop.processEvents(10);
  ASSERT_EQ(access(keyFile().c_str(), F_OK), 0);
  struct stat st;
  ASSERT_EQ(stat(keyFile().c_str(), &st), 0);
  // The mask drops the file type bits; what is left must be read and write for the owner and
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The wait ends as soon as the file exists, so a few more passes handle events that are still
  // pending before the status is read.
  for (int i = 0; i < 5; i++)
    loop.processEvents(0);
  // Two updates in a row: the second must not log the key again, which the count of usingNew
  // checks.
  core.updateStatus();
  core.updateStatus();

  // The key is random, so the expected texts are worked out from the key read back through the
  // feature.
  crypto::RsaPublicKey key;
  ASSERT_TRUE(feature->loadPublicKey(key));
  crypto::RsaKeyHash hash(key);
  plat::String phrase = smisc::catchphrase(hash);
  EXPECT_EQ(infoText("Dlg/Signature"), hash.text());
  EXPECT_EQ(infoText("Dlg/Catchphrase"), phrase.str());
  EXPECT_EQ(infoText("Dgn/Server/RsaKey"),
            std::string("Identity: \"") + phrase.str() + "\" (signature " + hash.text() + ")");
  int usingNew = 0;
  for (const std::string& l : log.lines)
    if (l.rfind("SModuleRsaKey: Using new key: ", 0) == 0) {
      usingNew++;
      // The log line puts a full stop after the phrase, which the phrase itself does not end with.
      EXPECT_EQ(l, std::string("SModuleRsaKey: Using new key: ") + hash.text() +
                       " (catchphrase \"" + phrase.str() + ".\")");
    }
  EXPECT_EQ(usingNew, 1);

  // Six words, in two capitalised threes.
  std::string p = phrase.str();
  // For a phrase such as "Aaa bbb ccc. Ddd eee fff" dot is 11, so the halves are substr(0, 11) and
  // substr(13), each with two spaces between its three words.
  size_t dot = p.find(". ");
  ASSERT_NE(dot, std::string::npos);
  for (const std::string& half : {p.substr(0, dot), p.substr(dot + 2)}) {
    SCOPED_TRACE(half);
    EXPECT_EQ(std::count(half.begin(), half.end(), ' '), 2);
    EXPECT_TRUE(half[0] >= 'A' && half[0] <= 'Z');
  }

  // Disabling the feature drops the module and its nodes.
  feature->setEnabled(false);
  EXPECT_EQ(infoText("Dlg/Signature"), "<none>");
}

TEST_F(RsaKey, CommandsKeepReplaceAndDump) {
  // The command runs in a child process, so its effect is checked through the exit status, the
  // captured output and the shared key file.
  ForkedRun r = runFeatureArgs(feature, {"-generatekeys"});
  EXPECT_EQ(r.status, 0) << r.out;
  std::string first = readFile(keyFile());
  ASSERT_FALSE(first.empty());

  // The option is matched whatever its capitals, and without the force argument an existing key
  // stays unchanged, byte for byte.
  r = runFeatureArgs(feature, {"-GenerateKeys"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readFile(keyFile()), first);

  r = runFeatureArgs(feature, {"-generatekeys", "FORCE"});
  EXPECT_EQ(r.status, 0) << r.out;
  std::string replaced = readFile(keyFile());
  EXPECT_FALSE(replaced.empty());
  EXPECT_NE(replaced, first);

  r = runFeatureArgs(feature, {"-dumpPublicKey"});
  EXPECT_EQ(r.status, 0);
  ASSERT_FALSE(r.out.empty());
  // Finding no other character means the output is purely lower-case hex, with no label or line
  // break; an even length then means whole bytes.
  EXPECT_EQ(r.out.find_first_not_of("0123456789abcdef"), std::string::npos) << r.out;
  crypto::RsaPublicKey key;
  ASSERT_TRUE(feature->loadPublicKey(key));
  EXPECT_EQ(r.out.size() % 2, 0u);

  unlink(keyFile().c_str());
  r = runFeatureArgs(feature, {"-dumpPublicKey"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "error: Public key missing");

  r = runFeatureArgs(feature, {"-other"});
  // An argument that is none of the key commands ends with 3, distinct from 0 for success and 1
  // for the missing key.
  EXPECT_EQ(r.status, 3);
}

}  // namespace
