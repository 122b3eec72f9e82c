#pragma once

#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"

namespace capstest {

// No proxy from the environment or the machine's settings while this lives,
// and the system root pointed at an empty folder of its own.
class DirectConnections {
 public:
  DirectConnections();
  ~DirectConnections();
  DirectConnections(const DirectConnections&) = delete;
  DirectConnections& operator=(const DirectConnections&) = delete;

  const std::string& systemRoot() const { return root_.path(); }

 private:
  zeltest::TempDir root_{"zel-dir-root"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace capstest
