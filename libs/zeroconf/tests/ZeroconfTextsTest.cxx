/*
 * Looks up sixteen zeroconf keys through loc::findTranslation, compares the English results word
 * for word, and checks that German, Spanish, French and Brazilian Portuguese give some other text.
 * Before that it uses the return value of registerMessages to show that repeated calls only count
 * up. The lookups depend on the table having been added during static initialisation.
 */
#include <gtest/gtest.h>

#include <string>

#include "loc/LocaleSetter.h"
#include "loc/Localize.h"
#include "zeroconf/zeroconfMessages.h"

namespace {

// The initialiser makes the call, so this file takes part in the registration just as a library
// unit would.
const int kTexts = zeroconf::registerMessages();

TEST(ZeroconfTexts, EveryKeyInFiveLanguagesRegisteredOnce) {
  // The library's own units and this one asked at static initialisation;
  // a further call registers nothing and counts.
  EXPECT_GE(kTexts, 1);
  const int before = zeroconf::registerMessages();
  // One call for kTexts, one for the line above, and at least one from a library unit.
  EXPECT_GE(before, 3);
  // How many units call is left open, so only the step is exact: 3 must be followed by 4.
  EXPECT_EQ(zeroconf::registerMessages(), before + 1);
  struct Case {
    const char* key;
    const char* english;
  };
  const Case cases[] = {
      {"zeroconf_sm_param_enable",
       "Advertise this device using Zeroconf on the local domain. Requires the Bonjour library "
       "(Windows, MacOS) or Avahi (Linux)."},
      {"zeroconf_sm_service_mode_name", "%S (Kovalt Server)"},
      {"zeroconf_sm_uservirtual_mode_name", "%1$S on %2$S (Kovalt Server)"},
      {"zeroconf_sm_service_discovery_announcement", "Computer is shared as '%S'"},
      {"zeroconf_sm_daemon_stopped_title", "Service discovery daemon not running"},
      {"zeroconf_sm_daemon_stopped_desc",
       "Kovalt Server cannot advertise its presence on the network because the %S service is not "
       "running."},
      {"zeroconf_sm_daemon_stopped_sol",
       "Start the service, or disable this feature by setting the Kovalt Server parameter "
       "ServiceDiscoveryEnabled to False."},
      {"zeroconf_sm_error_title", "Service discovery failure"},
      {"zeroconf_sm_error_desc",
       "Kovalt Server cannot advertise its presence on the network because the %S service "
       "encountered an error."},
      {"zeroconf_sm_error_sol",
       "If the service is not running, then either start it, or disable this feature by setting "
       "the Kovalt Server parameter ServiceDiscoveryEnabled to False. If the service is running, "
       "contact technical support for assistance with this error."},
      {"zeroconf_connection_type", "mDNS-published service"},
      {"zeroconf_error_connectiontimeout", "Timed out searching for the zeroconf service"},
      {"zeroconf_error_endpointparse", "Incorrectly-formatted mDNS endpoint"},
      {"zeroconf_error_nodaemon", "The %S service is not running."},
      {"zeroconf_rb_filter", "Local network"},
      {"zeroconf_rb_local_name", "Name on network:"},
  };
  const char* const locales[] = {"de_DE", "es_ES", "fr_FR", "pt_BR"};
  for (const Case& c : cases) {
    {
      SCOPED_TRACE(c.key);
      // The enclosing block ends this setter before the loop below makes its own.
      loc::LocaleSetter setter("en_US");
      EXPECT_STREQ(loc::findTranslation(c.key, true), c.english);
    }
    for (const char* locale : locales) {
      SCOPED_TRACE(std::string(c.key) + " " + locale);
      loc::LocaleSetter setter(locale);
      const char* text = loc::findTranslation(c.key, true);
      // EXPECT_STRNE would accept a null pointer as different from the English, so a missing
      // translation has to stop the test here.
      ASSERT_TRUE(text);
      // The instance name of service mode reads the same everywhere.
      if (std::string(c.key) != "zeroconf_sm_service_mode_name") {
        // Catches a column left in English, not a wrong translation: "Lokales Netzwerk" passes
        // because it differs from "Local network".
        EXPECT_STRNE(text, c.english);
      }
    }
  }
}

}  // namespace
