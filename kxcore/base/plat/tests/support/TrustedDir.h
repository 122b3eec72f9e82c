#pragma once

#include <string>

#include "Skip.h"
#include "TempDir.h"

namespace zeltest {

// A fresh private directory whose whole path passes plat::fileCheckPath for
// root and the effective user: every folder from / down to it is owned by
// one of them and writable by nobody else. The code that reads trusted files
// (certificate bundles, a session's sound cookie, programs run as root)
// refuses anything below a folder others may change, which a TempDir under
// /tmp is, and so is a build tree anywhere under /tmp. Made with mkdtemp
// (mode 0700) under /run, else /var/lib (root's), else $XDG_RUNTIME_DIR (the
// user's own); removed with everything in it at the end.
//
//   zeltest::TrustedDir dir("zel-certs");
//   if (!dir.ok()) ZEL_SKIP_MISSING() << dir.whyNot();
class TrustedDir : public TempDir {
 public:
  // prefix: the start of the directory's name.
  explicit TrustedDir(const char* prefix = "zel-trusted");

  bool ok() const { return !path().empty(); }
  // Why no such directory could be made: each place tried and what failed
  // there. Empty when ok().
  const std::string& whyNot() const { return whyNot_; }

 private:
  std::string whyNot_;
};

}  // namespace zeltest
