#pragma once

// The host of a test's server core: it counts the core's requests to end
// the server and answers no query.

#include "score/ZelServerCore.h"

namespace smisc_test {

struct TestHost : score::ZelServerCore::Callback {
  void terminate() override { terminated++; }
  int queryHost() override { return 0; }
  int terminated = 0;
};

}  // namespace smisc_test
