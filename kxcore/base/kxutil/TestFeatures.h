#pragma once

#include <cstdint>

#include "plat/StringList.h"

namespace kxutil {

// The switch for features meant for testing: on only when a file named
// "TestFeaturesEnableKey" in one of the program's data directories (or,
// failing those, in the persistent-store directory) has the SHA-256 digest
// built into the program. Decided on the first call, from the main thread
// during start-up; adding or removing the file takes effect at the next
// start.
bool testFeaturesEnabled();

// The check itself, uncached: the first of dirs that holds the key file
// decides; its contents (at most 1025 bytes) must hash to digest. Read
// errors are logged and count as off.
bool checkTestFeaturesKey(const plat::StringList& dirs, const uint8_t digest[32]);

}  // namespace kxutil
