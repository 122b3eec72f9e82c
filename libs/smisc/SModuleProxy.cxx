#include "smisc/SModuleProxy.h"

#include <string.h>

#include <string>

#include "http/ProxyConfig.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "score/SModuleMgr.h"
#include "score/StatusDb.h"

namespace smisc {

namespace {

plat::LogSrc vlog("SModuleProxy");

}  // namespace

SModuleProxy::SModuleProxy(score::SModuleMgr* core, http::ProxyConfigParam* proxy)
    : score::SModule(core), core_(core), proxy_(proxy) {
  status_.database = core->getInfoDb();
}

SModuleProxy::~SModuleProxy() {
  if (status_.database) status_.database->removeNode("Dgn/Server/Proxy", &status_);
}

plat::String SModuleProxy::statusText(const char* server) {
  std::string text = "Proxy: ";
  if (!server || !*server) {
    text += "None";
  } else if (strcmp(server, "<system>") == 0) {
    text += "System";
  } else {
    // The user information sits between "scheme://" (or the start) and the
    // last '@' before the path.
    std::string s(server);
    size_t start = s.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    size_t end = s.find('/', start);
    size_t at = s.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at != std::string::npos && at >= start)
      s = s.substr(0, start) + "***:***@" + s.substr(at + 1);
    text += s;
  }
  return plat::String(text.c_str());
}

void SModuleProxy::updateStatus(score::SModuleMgr*) {
  if (!status_.database) return;
  try {
    plat::String text = statusText(proxy_->getServer().get());
    score::StatusDb::NodeRef node =
        status_.database->openNode("Dgn/Server/Proxy", 11, &status_, true);
    node->setText(text.str());
  } catch (plat::Exception& e) {
    // A setting that does not parse, or a tree without its server node yet.
    vlog.debug("%s", e.message());
  }
}

}  // namespace smisc
