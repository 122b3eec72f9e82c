#include "http/ProxyConfig.h"

#include <cstring>

#include "http/HttpConnectConnector.h"
#include "http/httpMessages.h"
#include "io/EndpointUri.h"
#include "io/proxy/ProxyFetcher.h"
#include "io/proxy/ProxyFetcherConnector.h"
#include "io/proxy/ProxySettings.h"
#include "io/endpointName.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/svc/ObfPasswd.h"

namespace http {

namespace {

const int kMessages = registerMessages();

const char* const kProxyTypes[] = {"", "httpconnect", "socks", nullptr};

plat::StringParameter proxyServer("ProxyServer",
                                  plat::LocKey("http_proxyconfigparam_param_proxyserver_unix"),
                                  "<system>");
plat::StringParameter proxyUserName("ProxyUserName",
                                    plat::LocKey("http_proxyconfigparam_param_proxyusername"), "");
plat::BinaryParameter proxyPassword("ProxyPassword",
                                    plat::LocKey("http_proxyconfigparam_param_proxypassword"), 0,
                                    nullptr);
plat::EnumParameter proxyType("ProxyType",
                              "Whether the proxy server is an HTTP (httpconnect) or a SOCKS5 "
                              "(socks) proxy server. Deprecated; specify the scheme using "
                              "ProxyServer instead.",
                              "", kProxyTypes, true);

std::unique_ptr<io::ProxyTcpConnector> makeHttpConnect(const char* host, int port,
                                                       const char* proxy) {
  return std::make_unique<HttpConnectConnector>(host, port, proxy);
}

struct InstallMaker {
  InstallMaker() { io::setHttpConnectMaker(&makeHttpConnect); }
} installMaker;

template <typename T>
T* findParam(plat::Configuration* config, const char* name) {
  plat::ConfigParameter* p = (config ? config : plat::Configuration::global())->findParam(name);
  auto* typed = dynamic_cast<T*>(p);
  PLAT_ASSERT(typed);
  return typed;
}

}  // namespace

ProxyConfig::~ProxyConfig() = default;

ProxyConfig*& ProxyConfig::globalConfig() {
  static ProxyConfig* slot = nullptr;
  return slot;
}

ProxyConfigParam::ProxyConfigParam(int priority, plat::Configuration* config, bool flag)
    : priority_(priority),
      flag_(flag),
      server_(findParam<plat::StringParameter>(config, "ProxyServer")),
      user_(findParam<plat::StringParameter>(config, "ProxyUserName")),
      password_(findParam<plat::BinaryParameter>(config, "ProxyPassword")),
      type_(findParam<plat::EnumParameter>(config, "ProxyType")) {
  (void)kMessages;
}

plat::String ProxyConfigParam::getServer() const {
  plat::String value = server_->getValueStr();
  if (value.get() && strcmp(value.get(), "_env_") == 0) value = plat::String("<system>");
  int type = type_->getValue();
  if (type == 0) return value;
  io::EndpointUri uri;
  uri.parse(value.get());
  return plat::String::adopt(
      plat::strFormat("%s://%s", type == 1 ? "http" : "socks", uri.host.str()));
}

void ProxyConfigParam::setServer(const char* server) {
  server_->setParam(server ? server : "", priority_);
  type_->unsetAll(true);
}

plat::String ProxyConfigParam::getUserName() const {
  return user_->getValueStr();
}

void ProxyConfigParam::setUserName(const char* user) {
  user_->setParam(user ? user : "", priority_);
}

plat::String ProxyConfigParam::getPassword() const {
  plat::MBuf<unsigned char> bytes;
  password_->getValue(bytes);
  if (bytes.empty()) return plat::String();
  try {
    return plat::deobfuscatePasswd(bytes);
  } catch (plat::Exception&) {
    return plat::String();
  }
}

void ProxyConfigParam::setPassword(const char* password) {
  if (!password || !*password) {
    password_->unsetAll(true);
    return;
  }
  plat::MBuf<unsigned char> bytes;
  plat::obfuscatePasswd(bytes, password);
  bytes.setSecure(true);
  password_->setValue(bytes.length(), bytes.data(), priority_);
}

std::unique_ptr<io::ProxyFetcher> makeProxyFetcher(ProxyConfig* config, const char* host,
                                                   int port) {
  io::ProxyCredentials credentials;
  try {
    if (config) {
      credentials.userName = config->getUserName();
      credentials.password = config->getPassword();
      plat::String server = config->getServer();
      if (!server.get() || strcmp(server.get(), "<system>") != 0)
        return io::ProxyFetcherSync::forUrl(server.get(), credentials);
    }
    return io::fetchSystemProxy(host, port, credentials);
  } catch (plat::Exception& e) {
    // A configured proxy that cannot be read must not let the connection
    // go direct.
    return std::make_unique<io::ProxyFetcherSync>(e);
  }
}

std::unique_ptr<io::ProxyFetcher> makeProxyFetcherForUrl(ProxyConfig* config, const char* url) {
  try {
    io::EndpointUri uri;
    uri.parse(url);
    const char* scheme = uri.scheme.str();
    int defaultPort = strcmp(scheme, "http") == 0                                       ? 80
                      : strcmp(scheme, "https") == 0                                    ? 443
                      : (strcmp(scheme, "socks") == 0 || strcmp(scheme, "socks5") == 0) ? 1080
                                                                                        : -1;
    plat::String host;
    int port = 0;
    io::parseEndpoint(uri.host.str(), host, &port, defaultPort, 0);
    return makeProxyFetcher(config, io::stripBrackets(host).str(), port);
  } catch (plat::Exception& e) {
    return std::make_unique<io::ProxyFetcherSync>(e);
  }
}

std::unique_ptr<io::ProxyFetcherConnector> makeProxyConnector(ProxyConfig* config, const char* host,
                                                              int port) {
  io::setHttpConnectMaker(&makeHttpConnect);
  return std::make_unique<io::ProxyFetcherConnector>(makeProxyFetcher(config, host, port), host,
                                                     port);
}

}  // namespace http
