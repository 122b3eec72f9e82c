#pragma once

#include <string>

namespace ssl_fuzz {

// The tests' CA database, keys and offline responses, made on first use.
const std::string& revocationDir();
std::string readFile(const std::string& path);

}  // namespace ssl_fuzz
