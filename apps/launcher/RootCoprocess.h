#pragma once

// The root coprocess of the set-uid launcher: the child hook that makes the
// forked copy fully root, and the coprocess's own start-up and read loop.

#include <map>
#include <string>

#include "os/LaunchProcess.h"

namespace launcher {

// Runs in the forked child, with effective uid 0 and the user's real uid,
// just before it executes the launcher again as "-rootHelper". Holds no
// state.
class RootCoprocess : public os::LaunchProcess::ChildHook {
 public:
  void inChild(os::LaunchProcess& launch, int errorFd) override;
  // setuid and setgid 0, the identity verified, umask 022; a failed switch
  // aborts.
  static void prepareChild();
};

// The only variables the coprocess gets from the caller: the locale ones,
// each reduced to plain locale names (LANG and LC_* one name with its
// codeset, LANGUAGE at most eight names); anything else, or a value that
// gives nothing, is left out. The coprocess runs as root without the
// loader's secure mode: the caller's variables would steer its libraries
// and its configuration (a locale named by a path, HOME, the product's
// folders and log settings).
std::map<std::string, std::string> coprocessEnvironment(char** environ);

// The coprocess: argv is [own path, "-rootHelper", uid, descriptor]. Before
// it serves it makes itself non-dumpable, moves to "/" and sets its own
// resource limits (no core files). Returns the exit status: 0 at the end of
// the channel, 1 after a failure, an allocation failure included (written to
// standard error).
int runRootCoprocess(int argc, char** argv);

}  // namespace launcher
