#pragma once

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

namespace zeltest {

// Sets a variable of the process environment for a scope (clears it when
// value is null), and puts the one before back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old, had_ = true;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

// The environment's proxy variables cleared for a scope, so that a test
// reaches its own servers directly on a machine that has a proxy set.
class NoProxyVariables {
 public:
  NoProxyVariables() {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "SOCKS_SERVER", "socks_server",
          "SOCKS_VERSION", "socks_version", "no_proxy", "NO_PROXY", "ALL_PROXY", "all_proxy"})
      vars_.push_back(std::make_unique<ScopedEnv>(name, nullptr));
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

}  // namespace zeltest
