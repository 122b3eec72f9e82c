#include "kxutil/TestFeatures.h"

#include <cstring>

#include "crypto/Sha.h"
#include "os/PersistentStoreFile.h"
#include "os/ProgramPaths.h"
#include "plat/Exception.h"
#include "plat/File.h"
#include "plat/FileOps.h"
#include "plat/LogSrc.h"

namespace kxutil {

namespace {

plat::LogSrc vlog("TestFeaturesEnableKey");

constexpr const char* kKeyFileName = "TestFeaturesEnableKey";
constexpr int kMaxKeySize = 1025;

// SHA-256 of the key file that switches the test features on.
const uint8_t kBuiltInDigest[32] = {
    0xe0, 0x9b, 0xd4, 0x69, 0x6d, 0x80, 0x28, 0x7a, 0xfe, 0xef, 0xe1, 0x38, 0x1d, 0xdb, 0x60, 0x34,
    0xfc, 0xe6, 0x6a, 0x68, 0xa5, 0x10, 0xae, 0x8a, 0x8a, 0xf9, 0xdf, 0xc2, 0x90, 0x47, 0x8e, 0xa4,
};

bool keyFileMatches(const char* path, const uint8_t digest[32]) {
  try {
    plat::File file(path, plat::File::kRead, 0);
    plat::MBuf<unsigned char> key = file.readAll(kMaxKeySize);
    crypto::Sha sha(256);
    sha.update(size_t(key.length()), key.data());
    uint8_t got[32];
    sha.final(got, sizeof got);
    return memcmp(got, digest, sizeof got) == 0;
  } catch (plat::Exception& e) {
    char text[plat::Exception::kMessageSize];
    plat::Exception::formatFull(text, e);
    vlog.debug("Error reading '%s': %s", path, text);
    return false;
  }
}

}  // namespace

bool checkTestFeaturesKey(const plat::StringList& dirs, const uint8_t digest[32]) {
  plat::String path = plat::findInPath(dirs, kKeyFileName);
  bool enabled = !path.isNull() && keyFileMatches(path, digest);
  vlog.debug("Enabled %d", enabled ? 1 : 0);
  return enabled;
}

bool testFeaturesEnabled() {
  static const bool enabled = [] {
    plat::StringList dirs = os::getShareDirs();
    dirs.push_back(os::PersistentStoreFile::getDir(nullptr));
    return checkTestFeaturesKey(dirs, kBuiltInDigest);
  }();
  return enabled;
}

}  // namespace kxutil
