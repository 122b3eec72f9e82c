#pragma once

// The machine's own settings kept from a program a test starts: a machine
// set up as the README tells administrators has /etc/zel (and root's
// ~/.zel), which must not change what a test sees. Called in the child
// between fork and exec, while it is still root; a private mount namespace
// then shows an empty folder in their place. Without root (or where the
// folders do not exist) nothing is done.

#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace zeltest {

// False when the mounts failed; the child should then not go on.
inline bool hideMachineConfig() {
  if (geteuid() != 0) return true;
  auto isDir = [](const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  const passwd* root = getpwuid(0);
  const std::string home = root && root->pw_dir ? std::string(root->pw_dir) + "/.zel" : "";
  const bool etc = isDir("/etc/zel");
  const bool own = !home.empty() && isDir(home);
  if (!etc && !own) return true;
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (etc && mount("tmpfs", "/etc/zel", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755") != 0)
    return false;
  if (own && mount("tmpfs", home.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=700") != 0)
    return false;
  return true;
}

}  // namespace zeltest
