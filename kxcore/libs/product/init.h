#pragma once

// Product start-up: what every program of the system does before anything
// else. It gives the process its identity, makes sure HOME is usable,
// settles the per-user and system directories, sets the defaults of the log
// parameters, builds the version and product-information texts and
// optionally reads the layered configuration. Main thread only, once, before
// other threads exist.

#include "plat/String.h"

namespace plat {
class Configuration;
}

namespace product {

// Process-wide texts, null until start-up (versionText and buildVersion may
// be set by the program before it).
extern plat::String versionText;      // "2.4.1 (r37)"; "0.1" when never set
extern plat::String buildVersion;     // four numbers; defaults to versionText
extern plat::String versionLine;      // display name, version, architecture, build time
extern plat::String infoHtml;         // copyright, trademarks, patents, links as markup
extern plat::String osText;           // "OS: <distribution>, <os>, <kernel>"
extern plat::String infoText;         // the version line and notices, wrapped; the log header
extern plat::String systemConfigDir;  // "/etc/zel"
extern plat::String baseDir;          // "$HOME/.zel" expanded
extern plat::String profileDir;       // also in ZEL_PROFILE_DIR
extern plat::String configProfileDir;
extern plat::String userConfigDir;   // configProfileDir + "/config.d"
extern plat::String userConfigFile;  // userConfigDir + "/" + application name

// Runs the start-up steps in order: identity, directories, translation
// directories, version information, log defaults (initDefaults with
// logDefault), the default of _ProductUri, then with loadConfig the
// configuration layers into Global, and with applyLogs the log file
// settings. appName null: the program's base name without ".exe". Raises
// "Error: could not find program executable", the account lookup's error,
// "mkDir(%s)" and the configuration store's "Error reading %s: %s".
void init(const char* programPath, const char* appName, const char* displayNameKey,
          const char* logDefault, bool applyLogs, bool loadConfig);

// The steps of init, for programs that run them apart.
void initIdentity(const char* programPath, const char* appName, const char* displayNameKey);
void initDirectories();
void initTranslationDirs();
// docName: the documentation name in the address of the notices page, or
// null for the build version's first number.
void initVersionInfo(const char* docName);
// Priority-0 values of LogDir ("$ZEL_PROFILE_DIR", "/var/log" for root),
// LogFile ("<app>.log") and Log ("*:stderr:10"), each replaced by the
// argument when given; creates the "stderr", "file" and "syslog"
// destinations; applyNow applies LogDir and LogFile at once.
void initDefaults(const char* logDefault, const char* logDir, const char* logFile, bool applyNow);
// Reads the preference and then the policy layers of the process's
// configuration store (made on first use) into config (Global when null).
void loadConfiguration(plat::Configuration* config);

// infoText and an empty line on standard output.
void printInfo();
// The XML parameter file of config (Global when null) on standard output.
void printXmlUsage(plat::Configuration* config);

// Registers the product's built-in texts in every language; only the first
// call acts.
void loadBuiltInTranslations();

// Where start-up looks instead of the system's own places, so that tests run
// programs under a temporary root. The system's programs never set these.
struct TestDirs {
  const char* systemConfigDir;  // instead of "/etc/zel"
  const char* installDir;       // instead of the program's directory joined with "zel"
  const char* home;             // HOME when it must be set, instead of the account's home
};
// Before init; the texts are copied.
void setTestDirs(const TestDirs& dirs);

}  // namespace product
