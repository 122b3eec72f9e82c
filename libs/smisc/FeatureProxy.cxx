#include "smisc/FeatureProxy.h"

#include "http/ProxyConfig.h"
#include "plat/Configuration.h"
#include "smisc/SModuleProxy.h"

namespace smisc {

FeatureProxy::FeatureProxy(score::SFeatureManager* manager)
    : score::SFeature("Proxy", manager),
      proxy_(new http::ProxyConfigParam(0, plat::Configuration::global(), false)) {
  http::ProxyConfig::globalConfig() = proxy_.get();
}

FeatureProxy::~FeatureProxy() {
  if (http::ProxyConfig::globalConfig() == proxy_.get())
    http::ProxyConfig::globalConfig() = nullptr;
}

score::SModule* FeatureProxy::createModule(score::SModuleMgr* core) {
  return new SModuleProxy(core, proxy_.get());
}

}  // namespace smisc
