/*
 * Ties the announcement to three switches: the service discovery parameter and the two listen
 * features. The constructor subscribes to all three, a change in one of them is passed on to this
 * feature's own observers, and isEnabled works out the answer afresh from the current values.
 * createModule joins a core's two listener modules in one announcing module.
 */
#include "zeroconf/SFeatureZeroconf.h"

#include "plat/ConfigParameter.h"
#include "score/SModuleMgr.h"
#include "zeroconf/SModuleZeroconf.h"
#include "zeroconf/zeroconfMessages.h"

namespace zeroconf {

namespace {

const int kTexts = registerMessages();

// Made at static initialisation, so the parameter is known before any
// configuration is read.
plat::BoolParameter& gEnabled = serviceDiscoveryEnabledParam();

}  // namespace

plat::BoolParameter& serviceDiscoveryEnabledParam() {
  // A function-local static is built on the first call, so the parameter exists even if another
  // static initialiser asks for it before gEnabled is set.
  static plat::BoolParameter p("ServiceDiscoveryEnabled", plat::LocKey("zeroconf_sm_param_enable"),
                               true);
  return p;
}

SFeatureZeroconf::SFeatureZeroconf(score::SFeatureManager* manager, score::SFeature* tcpListen,
                                   score::SFeature* udpListen,
                                   std::unique_ptr<ListenerAccess> access,
                                   ZcRegHelper::Factory factory, ZcRegHelper::Available available)
    : score::SFeature("Zeroconf", manager),
      tcpListen_(tcpListen),
      udpListen_(udpListen),
      access_(std::move(access)),
      factory_(std::move(factory)),
      available_(std::move(available)) {
  (void)kTexts;
  (void)gEnabled;
  tcpListen_->registerObserver(this, true);
  udpListen_->registerObserver(this, true);
  serviceDiscoveryEnabledParam().addCallback(this);
}

SFeatureZeroconf::~SFeatureZeroconf() {
  // Unsubscribes while the object is still whole; the listen features must still exist here.
  serviceDiscoveryEnabledParam().removeCallback(this);
  udpListen_->registerObserver(this, false);
  tcpListen_->registerObserver(this, false);
}

bool SFeatureZeroconf::isEnabled() const {
  return enabledFlag() && serviceDiscoveryEnabledParam().getTypedValue() &&
         tcpListen_->isEnabled() && udpListen_->isEnabled();
}

score::SModule* SFeatureZeroconf::createModule(score::SModuleMgr* core) {
  score::SModule* tcp = tcpListen_->findModule(core);
  score::SModule* udp = udpListen_->findModule(core);
  if (!tcp || !udp) return nullptr;
  // The module borrows access_, so it must not outlive this feature.
  auto* m = new SModuleZeroconf(core, tcp, udp, access_.get(), factory_, available_);
  // A module made after its core started (service discovery switched on
  // again) gets its ports at once.
  m->configChanged(core);
  return m;
}

void SFeatureZeroconf::featureChanged(feature::Feature*) {
  notifyObservers();
}

void SFeatureZeroconf::parameterChanged(plat::ConfigParameter*, int) {
  notifyObservers();
}

}  // namespace zeroconf
