#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "loc/LocaleSetter.h"
#include "loc/Localize.h"
#include "plat/Configuration.h"
#include "plat/utf8.h"
#include "rfb/rfbMessages.h"
#include "rfbenc/encoderRegistry.h"

namespace {

TEST(RfbMessages, RegisteredOnceWithEveryLanguage) {
  int before = rfb::registerMessagesCalls();
  EXPECT_GE(before, 1);  // by the library's own static initialisers
  EXPECT_EQ(rfb::registerMessages(), 0);
  EXPECT_EQ(rfb::registerMessagesCalls(), before + 1);
  auto table = rfb::messageTable();
  EXPECT_EQ(table.size(), 14u);
  std::set<std::string> keys;
  for (const rfb::MessageEntry& e : table) {
    SCOPED_TRACE(e.key);
    keys.insert(e.key);
    for (const char* text : {e.de, e.es, e.fr, e.en, e.pt}) {
      ASSERT_TRUE(text);
      EXPECT_TRUE(plat::isValidUtf8(text));
    }
  }
  EXPECT_EQ(keys.size(), 14u);
}

TEST(RfbMessages, EnglishTexts) {
  loc::LocaleSetter english("en_US");
  struct Case {
    const char* key;
    const char* text;
  };
  const Case cases[] = {
      {"rfb_cconnection_reading_ver_failed", "Reading version failed: not an RFB server?"},
      {"rfb_connection_no_keep_alive_response",
       "Timed out waiting for response to \"keep alive\" message"},
      {"rfb_cprotov4down_ard_incompatible_version",
       "To connect to Apple Remote Desktop (10.4) or Screen Sharing/Remote Management (10.5 "
       "onwards) built-in to Mac OS X, turn on the 'Zel viewers may control screen with "
       "password' option."},
      {"rfb_cprotov4down_nomatchingsectypes", "No matching security types"},
      {"rfb_cprotov5_no_ciphers",
       "This device has no cipher suites configured.  Please check the configuration and try "
       "again."},
      {"rfb_param_alter_shift_with_mods",
       "Whether to alter the Shift key state when modifiers such as Ctrl and Alt are pressed"},
      {"rfb_param_protocolversion",
       "The maximum version number of the RFB protocol to support, or empty for all."},
      {"rfb_security_128_AES", "128-bit AES encryption"},
      {"rfb_security_256_AES", "256-bit AES encryption"},
      {"rfb_security_no_encryption", "no encryption"},
      {"rfb_sprotov4down_no_3_3_sec_type",
       "No configured security type is supported for RFB protocol 3.3"},
      {"rfb_sprotov4down_no_sec_types",
       "This device has no security types configured.  Please check the configuration and try "
       "again."},
      {"rfb_sprotov4down_psk_peerversion",
       "Protocol version 5.0 or higher is required for this connection type. Please check the "
       "connecting device's configuration and try again."},
      {"rfb_sprotov5_nomatchingciphersuites", "No matching cipher suites"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_STREQ(loc::translate(c.key), c.text);
  }
}

TEST(RfbMessages, GermanWithoutTranslationFiles) {
  loc::LocaleSetter german("de_DE");
  EXPECT_STREQ(loc::translate("rfb_sprotov4down_no_sec_types"),
               "Für dieses Gerät sind keine Sicherheitstypen konfiguriert.  Prüfen Sie die "
               "Konfiguration und versuchen Sie es erneut.");
}

TEST(RfbParameters, NamesDefaultsAndRanges) {
  rfb::registerEncoders();
  struct Case {
    const char* name;
    const char* value;
  };
  const Case cases[] = {{"Utf8WireAlways", "1"},
                        {"Utf8CutTextAlways", "0"},
                        {"ProtocolVersion", ""},
                        {"MaxCutText", "262144"},
                        {"MaxRectV3", "1920,64"},
                        {"JpegQuality", "50"},
                        {"JrleReducedFormat", "rgb666"},
                        {"MiniUpdates", "0"},
                        {"MiniUpdateSize", "16384"},
                        {"ZlibLevel", "-1"},
                        {"ZstdLevel", "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::ConfigParameter* p = plat::Configuration::global()->findParam(c.name);
    ASSERT_TRUE(p);
    EXPECT_STREQ(p->getValueStr().str(), c.value);
  }
  plat::ConfigParameter* version = plat::Configuration::global()->findParam("ProtocolVersion");
  EXPECT_FALSE(version->setParam("3.9", 10));
  EXPECT_TRUE(version->setParam("3.3", 10));
  version->unset(10, false);
  plat::ConfigParameter* cut = plat::Configuration::global()->findParam("MaxCutText");
  EXPECT_FALSE(cut->setParam("-1", 10));
}

}  // namespace
