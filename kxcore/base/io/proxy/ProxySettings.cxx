#include "io/proxy/ProxySettings.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "io/EndpointUri.h"
#include "io/IpInfo.h"
#include "io/NetMask.h"
#include "io/endpointName.h"
#include "os/SystemInfo.h"
#include "os/SystemRoot.h"
#include "plat/DString.h"
#include "plat/File.h"
#include "plat/LogSrc.h"
#include "rdr/FileInStream.h"

namespace io {

namespace {

plat::LogSrc vlog("ProxySettings");

const char* const kLabels[] = {"HTTP proxy", "HTTPS proxy", "SOCKS proxy"};

// The variable as written, else in the other case.
const char* envLookup(const char* name) {
  if (const char* v = getenv(name)) return v;
  std::string other(name);
  bool upperFirst = isupper((unsigned char)name[0]);
  for (char& c : other)
    c = char(upperFirst ? tolower((unsigned char)c) : toupper((unsigned char)c));
  return getenv(other.c_str());
}

bool isNumericHost(const char* host) {
  try {
    IpInfo info(host, 0);
    return true;
  } catch (plat::Exception&) {
    return false;
  }
}

bool endsWithNoCase(const std::string& text, const std::string& tail) {
  return tail.size() <= text.size() &&
         strcasecmp(text.c_str() + text.size() - tail.size(), tail.c_str()) == 0;
}

// The caller's credentials, with those of the proxy's URL taking over.
ProxyCredentials withUrlCredentials(const ProxyCredentials& given, const plat::String& user,
                                    const plat::String& password) {
  ProxyCredentials c = given;
  if (!user.isNull() && strcmp(user.str(), c.userName.str()) != 0) c.userName = user;
  if (!password.isNull()) c.password = password;
  return c;
}

}  // namespace

const char* ProxySettings::get(Kind kind) const {
  auto i = values_.find(kind);
  return i == values_.end() ? nullptr : i->second.c_str();
}

void ProxySettings::fromEnvironment() {
  static const struct {
    Kind kind;
    const char* name;
  } kVars[] = {{kHttp, "http_proxy"},    {kHttps, "https_proxy"},
               {kSocks, "SOCKS_SERVER"}, {kSocksVersion, "SOCKS_VERSION"},
               {kBypass, "no_proxy"},    {kSocks, "ALL_PROXY"}};
  for (const auto& v : kVars)
    if (const char* value = envLookup(v.name)) set(v.kind, value);
}

bool ProxySettings::fromSysconfig(const char* path) {
  try {
    rdr::FileInStream in(path, plat::File::kRead);
    plat::DString line;
    for (;;) {
      const char* value;
      try {
        value = os::readConfigLine(in, line);
      } catch (rdr::EndOfStream&) {
        break;
      }
      if (!value) continue;
      const char* name = line.str();
      if (strcmp(name, "PROXY_ENABLED") == 0 && strcasecmp(value, "no") == 0)
        throw plat::Exception("Proxy settings turned off");
      if (strcasecmp(name, "HTTP_PROXY") == 0)
        set(kHttp, value);
      else if (strcasecmp(name, "HTTPS_PROXY") == 0)
        set(kHttps, value);
      else if (strcasecmp(name, "SOCKS_PROXY") == 0 || strcasecmp(name, "SOCKS_SERVER") == 0)
        set(kSocks, value);
      else if (strcasecmp(name, "SOCKS_VERSION") == 0)
        set(kSocksVersion, value);
    }
  } catch (plat::Exception&) {
    return false;
  }
  return true;
}

std::string ProxySettings::getProxy(Kind kind, const char* scheme, const char* alternative,
                                    plat::String& user, plat::String& password) const {
  const char* label = kLabels[kind];
  const char* value = get(kind);
  if (!value) {
    vlog.debugVerbose("%s is not set", label);
    return "";
  }
  EndpointUri uri;
  try {
    uri.parse(value);
  } catch (plat::Exception&) {
    vlog.debug("%s is invalid", label);
    return "";
  }
  const char* effective = uri.scheme.empty() ? scheme : uri.scheme.str();
  vlog.debug("%s is %s://%s%s", label, effective, uri.user.empty() ? "" : "***:***@",
             uri.host.str());
  if (!uri.scheme.empty() && strcmp(uri.scheme.str(), scheme) != 0 &&
      strcmp(uri.scheme.str(), alternative) != 0)
    return "";
  if (uri.host.empty()) return "";
  int defaultPort = strcmp(effective, "http") == 0    ? 80
                    : strcmp(effective, "https") == 0 ? 443
                                                      : 1080;
  try {
    plat::String host;
    int port = 0;
    parseEndpoint(uri.host.str(), host, &port, defaultPort, 0);
    plat::String hp = formatEndpoint(stripBrackets(host), port, -1, 0);
    if (!uri.user.isNull()) {
      user = uri.user;
      password = uri.password;
    }
    return hp.str();
  } catch (plat::Exception&) {
    vlog.debug("%s is invalid", label);
    return "";
  }
}

bool ProxySettings::inBypassList() const {
  const char* list = get(kBypass);
  if (!list) return false;
  vlog.debug("Bypass list is %s", list);
  bool numeric = isNumericHost(host_.c_str());
  std::string host = host_;
  if (!host.empty() && host.back() == '.') host.pop_back();
  std::string all(list);
  size_t pos = 0;
  while (pos <= all.size()) {
    size_t stop = all.find_first_of(", \t", pos);
    if (stop == std::string::npos) stop = all.size();
    std::string token = all.substr(pos, stop - pos);
    pos = stop + 1;
    if (token.empty()) continue;
    try {
      plat::String h;
      int port = 0;
      parseEndpoint(token.c_str(), h, &port, -1, 0);
      if (port != port_) continue;
      token = stripBrackets(h).str();
    } catch (plat::Exception&) {
      // No port: the token is used whole.
    }
    if (token == "*") return true;
    std::unique_ptr<NetMask> mask;
    try {
      mask = std::make_unique<NetMask>(token.c_str());
    } catch (plat::Exception&) {
      // Not a mask.
    }
    if (mask) {
      try {
        if (numeric && mask->contains(host.c_str())) return true;
      } catch (plat::Exception&) {
      }
      continue;
    }
    if (numeric) continue;
    if (!token.empty() && token.back() == '.') token.pop_back();
    if (token.size() >= 2 && token[0] == '*' && token[1] == '.') token.erase(0, 1);
    if (token == "<local>") {
      if (host.find('.') == std::string::npos) return true;
      continue;
    }
    if (token[0] == '.') {
      if (token.size() < host.size() && endsWithNoCase(host, token)) return true;
      continue;
    }
    if (strcasecmp(token.c_str(), host.c_str()) == 0) return true;
  }
  return false;
}

std::unique_ptr<ProxyFetcherSync> ProxySettings::choose(const ProxyCredentials& credentials) const {
  if (inBypassList()) {
    vlog.debug("Host appears in proxy bypass list");
    return ProxyFetcherSync::direct();
  }
  plat::String user, password;
  std::string socks = getProxy(kSocks, "socks", "socks5", user, password);
  if (!socks.empty()) {
    const char* version = get(kSocksVersion);
    bool unsupported = false;
    if (version && *version) {
      char* end = nullptr;
      long v = strtol(version, &end, 10);
      if (*end == '\0' && v != 5) {
        vlog.debug("Socks version %s is not supported", version);
        unsupported = true;
      }
    }
    if (!unsupported)
      return ProxyFetcherSync::socks(socks.c_str(),
                                     withUrlCredentials(credentials, user, password));
  }
  user = plat::String();
  password = plat::String();
  std::string http = getProxy(kHttps, "http", "https", user, password);
  if (http.empty()) http = getProxy(kHttp, "http", "https", user, password);
  if (http.empty()) return nullptr;
  return ProxyFetcherSync::http(http.c_str(), withUrlCredentials(credentials, user, password));
}

std::unique_ptr<ProxyFetcherSync> fetchSystemProxy(const char* host, int port,
                                                   const ProxyCredentials& credentials) {
  {
    ProxySettings env(host, port);
    env.fromEnvironment();
    if (auto decision = env.choose(credentials)) return decision;
  }
  {
    ProxySettings file(host, port);
    plat::String path = os::systemPath("/etc/sysconfig/proxy");
    if (file.fromSysconfig(path.str())) {
      vlog.debug("Using proxy settings from /etc/sysconfig/proxy");
      if (auto decision = file.choose(credentials)) return decision;
    }
  }
  return ProxyFetcherSync::direct();
}

}  // namespace io
