/*
 * Tries base directories in turn, keeping the first new directory whose whole path passes the
 * ownership check, and gathers the reason each other one failed.
 */
#include "TrustedDir.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "plat/Exception.h"
#include "plat/FileOps.h"

namespace zeltest {

TrustedDir::TrustedDir(const char* prefix) : TempDir(TempDir::kNotMade) {
  std::vector<std::string> bases = {"/run", "/var/lib"};
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  // A relative value is passed over and reported below as not set.
  if (runtime && runtime[0] == '/') bases.push_back(runtime);
  const uid_t trusted[] = {0, geteuid()};
  std::string failures;
  for (const std::string& base : bases) {
    if (!make(base, prefix)) {
      failures += "; " + base + ": " + strerror(errno);
      continue;
    }
    try {
      plat::fileCheckPath(path().c_str(), trusted);
      return;
    } catch (plat::Exception& e) {
      failures += "; " + base + ": " + e.message();
      // Clears path() too, so ok() stays false unless a later base works.
      remove();
    }
  }
  if (!runtime || runtime[0] != '/') failures += "; XDG_RUNTIME_DIR is not set";
  // Each base tried has added an entry by now, so substr(2) can drop the leading "; ".
  whyNot_ = "no private directory whose whole path only root or uid " + std::to_string(geteuid()) +
            " may change (" + failures.substr(2) + ")";
}

}  // namespace zeltest
