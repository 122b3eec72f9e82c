#pragma once

// A hosted configuration package for tests and benchmarks against a
// stand-in service: it trusts one root, and its bootstrap document (valid
// from now, unsigned) names the stand-in as initial Discovery URI.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hosted/HostedBootstrapInfo.h"

namespace zeltest {

std::vector<unsigned char> standInPackage(const std::string& rootPem, const std::string& discovery);

// The encoded bootstrap document of the package above, with these
// configuration parameters (name, value).
std::vector<unsigned char> standInBootstrapDocument(
    const std::string& discovery, const std::map<std::string, std::string>& parameters);

// The bootstrap servers for the users of one configuration parameter: each
// attempt answers from the loop with a fresh unsigned document carrying the
// parameters as they are at that moment.
class StandInBootstrap : public hosted::BootstrapAttemptSource {
 public:
  std::unique_ptr<Attempt> begin(const char* uri, hosted::HostedBootstrapInfo* info) override;

  std::map<std::string, std::string> parameters;
  int attempts = 0;
};

}  // namespace zeltest
