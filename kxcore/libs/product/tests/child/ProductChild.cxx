// A program that starts up like every program of the system, under directories the test
// chooses, and reports what start-up settled:
//   zel_product_child <system dir> <install dir> <home> [-app NAME] [command...]
// Commands: "save NAME VALUE" (set at run time and save), "locale L", "usage MODE".

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "kxutil/ConfigStore.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "plat/LogSettings.h"
#include "product/init.h"

namespace {

plat::StringParameter gValue("Value", "A value the layers set", "default");
plat::StringParameter gLocked("Locked", "A value policy may not set", "default", false, nullptr,
                              "noPolicy");

void show(const char* name, const char* value) {
  printf("%s=%s\n", name, value ? value : "<null>");
}

// One line: newlines become '|'.
void showText(const char* name, const char* text) {
  std::string t = text ? text : "<null>";
  for (char& c : t)
    if (c == '\n') c = '|';
  show(name, t.c_str());
}

void showParam(const char* name) {
  plat::ConfigParameter* p = plat::Configuration::global()->findParam(name);
  if (!p) {
    show(name, "<none>");
    return;
  }
  std::string v = std::string(p->getValueStr().str()) + "@" + std::to_string(p->getPriority()) +
                  " default " + p->getDefaultValueStr().str();
  show(name, v.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s SYSTEM INSTALL HOME [-app NAME] [command...]\n", argv[0]);
    return 2;
  }
  product::setTestDirs({argv[1], argv[2], argv[3]});
  int i = 4;
  const char* app = nullptr;
  if (i + 1 < argc && strcmp(argv[i], "-app") == 0) {
    app = argv[i + 1];
    i += 2;
  }
  try {
    product::init(argv[0], app, nullptr, nullptr, false, true);
  } catch (plat::Exception& e) {
    printf("error: %s\n", e.message());
    return 1;
  }

  for (; i < argc; ++i) {
    if (strcmp(argv[i], "save") == 0 && i + 2 < argc) {
      plat::Configuration::global()->setParam(argv[i + 1], argv[i + 2], 10);
      kxutil::ConfigStore::instance->saveParameter(
          *plat::Configuration::global()->findParam(argv[i + 1]));
      i += 2;
    } else if (strcmp(argv[i], "locale") == 0 && i + 1 < argc) {
      loc::Localize::localeParam().setParam(argv[++i], 10);
    } else if (strcmp(argv[i], "usage") == 0 && i + 1 < argc) {
      plat::Configuration::usageExit(atoi(argv[++i]), nullptr);
    }
  }

  show("HOME", getenv("HOME"));
  show("ZEL_PROFILE_DIR", getenv("ZEL_PROFILE_DIR"));
  show("systemConfigDir", product::systemConfigDir.get());
  show("baseDir", product::baseDir.get());
  show("profileDir", product::profileDir.get());
  show("configProfileDir", product::configProfileDir.get());
  show("userConfigDir", product::userConfigDir.get());
  show("userConfigFile", product::userConfigFile.get());
  show("versionLine", product::versionLine.get());
  show("osText", product::osText.get());
  showText("infoText", product::infoText.get());
  showText("infoHtml", product::infoHtml.get());
  showParam("Value");
  showParam("Locked");
  showParam("Log");
  showParam("LogDir");
  showParam("LogFile");
  show("logSetting", plat::logParam().defaultValue().c_str());
  show("logDirSetting", plat::logDirParam().defaultValue().c_str());
  show("logFileSetting", plat::logFileParam().defaultValue().c_str());
  return 0;
}
