#pragma once

// The addresses the direct listeners bind to, the InTransports form of the
// same setting, and the DSCP marking feature.

#include <memory>

#include "feature/Feature.h"
#include "io/DscpSetter.h"
#include "plat/ParameterAlias.h"
#include "plat/String.h"
#include "score/SFeature.h"
#include "score/SModule.h"
#include "smisc/FeatureIpListen.h"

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

// "BindToAddress": while enabled (and the IP-listen feature is), the
// listeners of each core bind to IpListenAddresses from the core's next
// configuration change on.
class FeatureBindToAddress : public FeatureIpListenDependent {
 public:
  // ipListen: not owned, outlives this.
  FeatureBindToAddress(score::SFeatureManager* manager, FeatureIpListen* ipListen);

 private:
  score::SModule* makeModule(score::SModuleMgr* core, SModuleIpListen* ipListen) override;
};

// Hands IpListenAddresses to the IP-listen module of its core while it
// lives.
class SModuleBindToAddress : public score::SModule {
 public:
  // ipListen: the IP-listen module of the same core; outlives this.
  SModuleBindToAddress(score::SModuleMgr* core, SModuleIpListen* ipListen);
  ~SModuleBindToAddress() override;

 private:
  SModuleIpListen* ipListen_;  // not owned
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
