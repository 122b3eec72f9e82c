// The RADIUS and Duo features: their verifiers and schemes follow the
// enabled state, and their modules raise the status events for settings
// that cannot work, on a test core with the real status trees.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ScopedParam.h"
#include "TextsConn.h"
#include "intText/svr/SFeatureDuoAuth.h"
#include "intText/svr/SFeatureInteractiveTextVerifier.h"
#include "intText/svr/SFeatureRadiusAuth.h"
#include "intText/svr/SModuleDuoAuth.h"
#include "intText/svr/SModuleRadiusAuth.h"
#include "io/FdSelectManager.h"
#include "loc/LocaleSetter.h"
#include "plat/BinToHex.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "plat/MBuf.h"
#include "plat/svc/ObfPasswd.h"
#include "score/ServerManager.h"
#include "score/StatusEvent.h"
#include "score/tests/TestCore.h"
#include "svr/SAuthentication.h"

namespace {

struct Callback : intText::InteractiveTextVerifierCallback {
  void prompt(const intText::UiElementList&, const char*, bool) override { prompts++; }
  void result(std::unique_ptr<kxauth::SSessionWithPerms>, const rfb::ConnClose*) override {}
  int prompts = 0;
};

std::string obfuscatedHex(const char* secret) {
  plat::MBuf<unsigned char> b;
  plat::obfuscatePasswd(b, secret);
  char* hex = plat::binToHex(b.length(), b.data());
  std::string s(hex);
  delete[] hex;
  return s;
}

class SchemeFeatures : public ::testing::Test {
 protected:
  SchemeFeatures() {
    interactiveText = new intText::SFeatureInteractiveTextVerifier(&server);
    interactiveText->setEnabled(true);
    radius = new intText::SFeatureRadiusAuth(&server, interactiveText);
    duo = new intText::SFeatureDuoAuth(&server, interactiveText);
  }
  ~SchemeFeatures() override {
    if (coreRunning) server.coreStarted(&core, false);
  }

  void startCore() {
    server.coreStarted(&core, true);
    coreRunning = true;
  }

  // What beginning a connection whose flow names scheme gives: "served"
  // or the error.
  std::string begin(const char* scheme) {
    kxauthtest::TextsConn conn;
    conn.texts.emplace_back(scheme);
    Callback cb;
    try {
      interactiveText->registry().begin(&conn, &cb);
      interactiveText->registry().end(&conn);
      return "served";
    } catch (plat::Exception& e) {
      return e.message();
    }
  }

  io::FdSelectManager loop{true};
  score::ServerManager server{0, 0};
  score_test::TestCore core{loop};
  bool coreRunning = false;
  intText::SFeatureInteractiveTextVerifier* interactiveText;  // owned by server
  intText::SFeatureRadiusAuth* radius;                        // owned by server
  intText::SFeatureDuoAuth* duo;                              // owned by server
};

// Every enabled state, with and without a running core: the scheme is
// offered, its verifier serves it and the core has the module exactly
// while the feature is on.
TEST_F(SchemeFeatures, VerifierSchemeAndModuleFollowTheEnabledState) {
  struct Scheme {
    const char* name;
    std::function<score::SFeature*()> feature;
    const char* servedError;  // what the verifier itself says with no settings
  };
  const Scheme schemes[] = {
      {"Radius", [this] { return radius; }, "RadiusServer parameter not configured"},
      {"Duo", [this] { return duo; },
       "Duo authentication must be used after a primary authenticator which provides the Duo "
       "username"},
  };
  for (bool withCore : {false, true}) {
    if (withCore) startCore();
    for (const Scheme& s : schemes) {
      for (bool on : {true, false, true, false}) {
        SCOPED_TRACE(std::string(s.name) + (on ? " on" : " off") +
                     (withCore ? ", core running" : ", no core"));
        s.feature()->setEnabled(on);
        EXPECT_EQ(svr::SAuthentication::methodNumber(s.name), on ? 2u : 0u);
        std::string lower(s.name);
        for (char& ch : lower)
          ch = char(tolower(ch));
        EXPECT_EQ(begin(lower.c_str()),
                  on ? std::string(s.servedError) : "Unknown verifier(s): " + lower);
        size_t modules = s.feature()->modules().size();
        EXPECT_EQ(modules, on && withCore ? 1u : 0u);
      }
    }
  }
}

// In the language in force when the configuration has been read.
TEST_F(SchemeFeatures, RadiusPromptDefaultFollowsTheLanguage) {
  struct Case {
    const char* locale;
    const char* prompt;
  };
  const Case cases[] = {
      {"de_DE", "RADIUS-Kennwort:"},      {"en_US", "RADIUS password:"},
      {"es_ES", "Contraseña de RADIUS:"}, {"fr_FR", "Mot de passe RADIUS :"},
      {"pt_PT", "Palavra-passe RADIUS:"},
  };
  plat::StringParameter* prompt = plat::Configuration::global()->getStringParam("RadiusPrompt");
  ASSERT_TRUE(prompt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    loc::LocaleSetter language(c.locale);
    radius->initPhase3();
    EXPECT_STREQ(prompt->getValueStrAt(plat::kPriorityDefault).str(), c.prompt);
  }
}

TEST_F(SchemeFeatures, RadiusPromptDefaultIsSetAfterConfiguration) {
  loc::LocaleSetter english("en_US");
  plat::StringParameter* prompt = plat::Configuration::global()->getStringParam("RadiusPrompt");
  ASSERT_TRUE(prompt);
  radius->initPhase3();
  EXPECT_STREQ(prompt->getValueStrAt(plat::kPriorityDefault).str(), "RADIUS password:");
  zeltest::ScopedParam own("RadiusPrompt", "");
  EXPECT_STREQ(prompt->getValueStr().str(), "");  // configuration may still empty it
}

struct RadiusStatusCase {
  const char* what;
  const char* authentication;
  const char* server;
  bool secret;
  const char* address;
  const char* nasId;
  std::vector<std::string> problems;  // empty: no event
};

TEST_F(SchemeFeatures, RadiusModuleListsEverySettingThatCannotWork) {
  const std::string secret = obfuscatedHex("testing123");
  const std::string empty = obfuscatedHex("");
  const char* addr = "Invalid RADIUS server address";
  const char* sec = "Invalid RADIUS secret";
  const char* missing = "Client IP address not specified";
  const char* invalid = "Invalid client IP address";
  const RadiusStatusCase cases[] = {
      {"working", "Radius", "radius.example, 192.0.2.1:1645", true, "", "zelserver", {}},
      {"no flow uses it", "SystemAuth", "", false, "x", "", {}},
      {"only commas and blanks", "Radius", " , ,\t,", true, "", "zelserver", {addr}},
      {"one entry malformed", "Radius", "radius.example, [::1", true, "", "zelserver", {addr}},
      {"port not a number", "Radius", "radius.example:port", true, "", "zelserver", {addr}},
      {"no secret", "Radius", "radius.example", false, "", "zelserver", {sec}},
      {"NAS id alone", "Radius", "radius.example", true, "", "zelserver", {}},
      {"address alone", "Radius", "radius.example", true, "192.0.2.5", "", {}},
      {"IPv6 address alone", "Radius", "radius.example", true, "[2001:db8::5]", "", {}},
      {"neither address nor NAS id", "Radius", "radius.example", true, "", "", {missing}},
      {"address not an IP address",
       "Radius",
       "radius.example",
       true,
       "client.example",
       "zelserver",
       {invalid}},
      {"bad server list and no secret", "Radius", ",", false, "", "zelserver", {addr, sec}},
      {"everything wrong", "SystemAuth,Radius", "", false, "", "", {addr, sec, missing}},
  };
  loc::LocaleSetter english("en_US");
  radius->setEnabled(true);
  startCore();
  for (const RadiusStatusCase& c : cases) {
    SCOPED_TRACE(c.what);
    zeltest::ScopedParam authentication("Authentication", c.authentication);
    zeltest::ScopedParam server("RadiusServer", c.server);
    zeltest::ScopedParam secretParam("RadiusSecret", c.secret ? secret.c_str() : "");
    zeltest::ScopedParam address("RadiusAddress", c.address);
    zeltest::ScopedParam nasId("RadiusNasId", c.nasId);
    core.updateStatus();
    std::unique_ptr<score::StatusEvent> e = core.eventDb.getEvent("RadiusErr");
    if (c.problems.empty()) {
      EXPECT_FALSE(e);
      continue;
    }
    ASSERT_TRUE(e);
    std::string list;
    for (const std::string& p : c.problems)
      list += (list.empty() ? "- " : "\n- ") + p;
    EXPECT_STREQ(e->title.str(), "RADIUS authentication is not set up correctly");
    EXPECT_EQ(std::string(e->description.str()),
              "Kovalt Server is set to use RADIUS authentication, but set up has the following "
              "errors:\n\n" +
                  list);
    EXPECT_STREQ(e->solution.str(), "Set up Kovalt Server for RADIUS again to resolve this issue.");
    EXPECT_EQ(e->severity, score::StatusEvent::kError);
    EXPECT_EQ(e->recovery, score::StatusEvent::kRecoverOptions);
    EXPECT_STREQ(e->resolver.str(), "security");
  }
  // Mended settings clear the event at the next update; so does the end of
  // the module.
  zeltest::ScopedParam authentication("Authentication", "Radius");
  core.updateStatus();
  EXPECT_TRUE(core.eventDb.getEvent("RadiusErr"));
  radius->setEnabled(false);
  EXPECT_FALSE(core.eventDb.getEvent("RadiusErr"));
}

TEST_F(SchemeFeatures, DuoModuleReportsIncompleteCredentials) {
  struct Case {
    const char* what;
    const char* authentication;
    const char* credentials;
    bool event;
  };
  const Case cases[] = {
      {"complete", "Duo",
       "https://"
       "DIWJ8X6AEYOR5OMC6TQ1:Zh5eGmUq9zpfQnyUIu5OL9iWoMMv5ZNmk3zLJ4Ep@api-first.duosecurity.com",
       false},
      {"empty", "Duo", "", true},
      {"no secret key", "Duo", "https://DIWJ8X6AEYOR5OMC6TQ1@api-first.duosecurity.com", true},
      {"empty secret key", "Duo", "https://DIWJ8X6AEYOR5OMC6TQ1:@api-first.duosecurity.com", true},
      {"no integration key", "Duo", "https://:secret@api-first.duosecurity.com", true},
      {"no host", "Duo", "https://ikey:skey@", true},
      {"not a URI", "Duo", "api-first.duosecurity.com", true},
      {"bad escape", "Duo", "https://ikey:%zz@api-first.duosecurity.com", true},
      {"unclosed bracket", "Duo", "https://ikey:skey@[::1", true},
      {"no scheme", "Duo", "ikey:skey@api-first.duosecurity.com", false},
      {"colon in the keys", "Duo", "https://ikey:s:k@api-first.duosecurity.com", true},
      {"no flow uses it", "SystemAuth", "", false},
  };
  loc::LocaleSetter english("en_US");
  duo->setEnabled(true);
  startCore();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zeltest::ScopedParam authentication("Authentication", c.authentication);
    zeltest::ScopedParam credentials("DuoCredentials", c.credentials);
    core.updateStatus();
    std::unique_ptr<score::StatusEvent> e = core.eventDb.getEvent("DuoErr");
    ASSERT_EQ(bool(e), c.event);
    if (!e) continue;
    EXPECT_STREQ(e->title.str(), "Duo authentication is not set up correctly");
    EXPECT_STREQ(e->description.str(),
                 "Kovalt Server is set to use Duo authentication, but the Duo API configuration "
                 "is incorrect.");
    EXPECT_STREQ(e->solution.str(), "Configure the Duo API parameters to resolve this issue.");
    EXPECT_EQ(e->severity, score::StatusEvent::kError);
    EXPECT_EQ(e->recovery, score::StatusEvent::kRecoverOptions);
    EXPECT_STREQ(e->resolver.str(), "security");
  }
  zeltest::ScopedParam authentication("Authentication", "Duo");
  core.updateStatus();
  EXPECT_TRUE(core.eventDb.getEvent("DuoErr"));
  duo->setEnabled(false);
  EXPECT_FALSE(core.eventDb.getEvent("DuoErr"));
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (not every compiler ships its header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            size_t),
                                                         void (*freeHook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);

namespace {

// In static storage, so the test itself puts no copy on the heap.
const char* gMarker = nullptr;
int gBlocksWithMarker = 0;

void onMalloc(const volatile void*, size_t) {}

void onFree(const volatile void* ptr) {
  if (!ptr || !gMarker) return;
  const void* p = const_cast<const void*>(ptr);
  size_t n = __sanitizer_get_allocated_size(ptr);
  if (memmem(p, n, gMarker, strlen(gMarker))) gBlocksWithMarker++;
}

// The status checks read the RADIUS secret and the Duo keys; no copy goes
// back to the allocator unwiped.
TEST_F(SchemeFeatures, StatusChecksLeaveNoSecretInFreedMemory) {
  static const char kRadiusSecret[] = "Radius-Secret-Marker";
  static const char kDuoKey[] = "Duo-Secret-Key-Marker";
  static bool installed = (__sanitizer_install_malloc_and_free_hooks(onMalloc, onFree), true);
  (void)installed;
  const std::string secret = obfuscatedHex(kRadiusSecret);
  const std::string credentials =
      std::string("https://DIWJ8X6AEYOR5OMC6TQ1:") + kDuoKey + "@api-first.duosecurity.com";
  radius->setEnabled(true);
  duo->setEnabled(true);
  startCore();
  zeltest::ScopedParam authentication("Authentication", "Radius,Duo");
  zeltest::ScopedParam secretParam("RadiusSecret", secret.c_str());
  zeltest::ScopedParam duoParam("DuoCredentials", credentials.c_str());
  for (const char* marker : {kRadiusSecret, kDuoKey}) {
    SCOPED_TRACE(marker);
    gBlocksWithMarker = 0;
    gMarker = marker;
    core.updateStatus();
    gMarker = nullptr;
    EXPECT_EQ(gBlocksWithMarker, 0);
  }
}

}  // namespace
#endif
