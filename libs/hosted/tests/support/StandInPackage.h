#pragma once

// A hosted configuration package for tests and benchmarks against a
// stand-in service: it trusts one root, and its bootstrap document (valid
// from now, unsigned) names the stand-in as initial Discovery URI.

#include <string>
#include <vector>

namespace zeltest {

std::vector<unsigned char> standInPackage(const std::string& rootPem, const std::string& discovery);

}  // namespace zeltest
