// UI-program messages into the update-check module over a real UI channel:
// one selector byte picks the message name, the rest is its body. No
// service address is set, so no request leaves the process.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../libs/score/tests/TestCore.h"
#include "io/FdSelectManager.h"
#include "os/PersistentStoreFile.h"
#include "updatenotification/SModuleUpdateNotification.h"

namespace {

const char* const kNames[] = {"startManualCheck", "cancelManualCheck", "queryAutoCheckResult",
                              "clearUpdates",     "desktopEnv",        "updateResult"};

// Never destroyed, so the removal at exit can still read it.
std::string* gStoreDir = nullptr;

os::PersistentStoreFile& store() {
  static os::PersistentStoreFile* s = [] {
    char tmpl[] = "/tmp/zel-fuzz-updates-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made) abort();
    gStoreDir = new std::string(made);
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*gStoreDir, ignored);
    });
    return new os::PersistentStoreFile(gStoreDir->c_str());
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  score_test::TestCore core(loop);
  updatenotification::UpdateNotificationEnv env;
  env.hostId = [] { return std::string("id"); };
  env.userName = [] { return std::string("user"); };
  env.uiLocale = [] { return std::string("de"); };
  env.randomBelow = [](unsigned) { return 0u; };
  env.store = &store();
  updatenotification::SModuleUpdateNotification module(&core, env);
  core.addModule(&module, true);
  const char* name = kNames[data[0] % (sizeof(kNames) / sizeof(kNames[0]))];
  rdr::OutStreamV4& os = core.uiPeer.writeMsg(name);
  os.writeBytes(data + 1, int(size - 1));
  os.endMsg(true);
  for (int i = 0; i < 4; i++)
    loop.processEvents(0);
  core.addModule(&module, false);
  return 0;
}
