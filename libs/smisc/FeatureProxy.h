#pragma once

#include <memory>

#include "score/SFeature.h"

namespace http {
class ProxyConfigParam;
}

namespace smisc {

// Owns the process-wide proxy settings; each core shows the choice.
class FeatureProxy : public score::SFeature {
 public:
  // Installs its settings as http::ProxyConfig::globalConfig.
  explicit FeatureProxy(score::SFeatureManager* manager);
  // Empties the process-wide slot first.
  ~FeatureProxy() override;

  score::SModule* createModule(score::SModuleMgr* core) override;

  http::ProxyConfigParam* getProxyConfig() const { return proxy_.get(); }

 private:
  std::unique_ptr<http::ProxyConfigParam> proxy_;
};

}  // namespace smisc
