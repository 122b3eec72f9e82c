#include "DirectConnections.h"

#include <cstdlib>

#include "http/ProxyConfig.h"
#include "os/SystemRoot.h"

namespace capstest {
namespace {

constexpr const char* kProxyVars[] = {
    "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "SOCKS_SERVER", "socks_server",
    "SOCKS_VERSION", "socks_version", "no_proxy", "NO_PROXY", "ALL_PROXY", "all_proxy"};

}  // namespace

DirectConnections::DirectConnections() {
  for (const char* v : kProxyVars) {
    if (const char* old = getenv(v)) saved_.emplace_back(v, old);
    unsetenv(v);
  }
  os::setSystemRoot(root_.path().c_str());
  http::ProxyConfig::globalConfig() = nullptr;
}

DirectConnections::~DirectConnections() {
  for (const char* v : kProxyVars)
    unsetenv(v);
  for (const auto& [name, value] : saved_)
    setenv(name.c_str(), value.c_str(), 1);
  os::setSystemRoot(nullptr);
  http::ProxyConfig::globalConfig() = nullptr;
}

}  // namespace capstest
