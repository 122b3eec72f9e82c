#pragma once

// A feature's command-line hook run in a forked child: the hook ends the
// process itself, so the test collects its standard output and exit status.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "plat/Exception.h"
#include "score/SFeature.h"

namespace smisc_test {

// Exit status 3: the hook did not take the argument; 4: it returned instead
// of ending the process; 1: it threw (the message follows "error: ").
inline ForkedRun runFeatureArgs(score::SFeature* feature, std::vector<const char*> args) {
  return runForked({1}, [&] {
    args.push_back(nullptr);
    score::ArgCursor cursor = args.data();
    try {
      if (!feature->processArg(cursor)) _exit(3);
    } catch (plat::Exception& e) {
      fprintf(stdout, "error: %s", e.str());
      fflush(stdout);
      _exit(1);
    }
    _exit(4);
  });
}

}  // namespace smisc_test
