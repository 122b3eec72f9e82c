#pragma once

// The addresses the direct listeners bind to, the InTransports form of the
// same setting, and the DSCP marking feature.

#include <memory>

#include "io/DscpSetter.h"
#include "plat/ParameterAlias.h"
#include "plat/String.h"
#include "score/SFeature.h"
#include "score/SModule.h"

namespace plat {
class StringParameter;
}

namespace smisc {

// "IpListenAddresses" (alias "TcpListenAddresses"): empty listens on every
// address.
plat::StringParameter& ipListenAddressesParam();

// "InTransports": "IPv4" and "IPv6" items (any case, blanks around them)
// become "0.0.0.0" and "[::]" in IpListenAddresses, in order; other items
// are dropped.
class InTransportsAlias : public plat::ParameterAlias {
 public:
  InTransportsAlias();
  bool expand(const char* name, const char* value, plat::StrCaseMap& out) override;
  // The IpListenAddresses text for an InTransports text.
  static plat::String addressesFor(const char* transports);
};

// "Dscp": one SModuleDscp per core.
class FeatureDscp : public score::SFeature {
 public:
  explicit FeatureDscp(score::SFeatureManager* manager);
  score::SModule* createModule(score::SModuleMgr* core) override;
};

// Keeps the process-wide DSCP value equal to Dscp while it lives.
class SModuleDscp : public score::SModule {
 public:
  explicit SModuleDscp(score::SModuleMgr* core) : score::SModule(core) {}

 private:
  io::DscpSetter setter_;
};

}  // namespace smisc
