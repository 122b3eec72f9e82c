#include "svr/ServerFactoryMgrs.h"

#include <string>

#include "kxauth/SSessionWithPerms.h"
#include "plat/ConfigParameter.h"
#include "plat/ParameterChangedCallback.h"
#include "rfb/cipherSuites.h"
#include "svr/SAuthentication.h"
#include "svr/SEncryption.h"
#include "svr/SecurityPolicy.h"

namespace svr {

namespace {

// Each level-driven list follows this order (not the suite table's).
const uint32_t kPreference[] = {0x0602, 0x0202, 0x0F03, 0x0703, 0x0B03, 0x0303,
                                0x0402, 0x0C03, 0x0403, 0x0101, 0x0204, 0x0001};

std::string valueOf(plat::StringParameter& p) {
  plat::String v = p.getValueStr();
  return v.isNull() ? std::string() : std::string(v.get());
}

// Ties the managers to the parameters and the table of available methods.
class ConfigWatcher : public plat::ParameterChangedCallback {
 public:
  void attach() {
    attached = true;
    for (plat::StringParameter* p :
         {&securityTypesParam(), &reverseSecurityTypesParam(), &encryptionParam(),
          &authenticationParam(), &reverseAuthenticationParam()})
      p->addCallback(this);
    SAuthentication::addMethodsListener(&ConfigWatcher::methodsChanged);
  }
  void parameterChanged(plat::ConfigParameter*, int) override { reapply(); }
  static void methodsChanged();
  void reapply();

  svr::SSecTypeFactoryMgr* secTypes = nullptr;
  svr::SCipherFactoryMgr* ciphers = nullptr;
  svr::SAuthFactoryMgr* auth = nullptr;
  bool attached = false;
};

ConfigWatcher& watcher() {
  static ConfigWatcher w;
  return w;
}

void ConfigWatcher::methodsChanged() {
  watcher().reapply();
}

void applyTo(svr::SSecTypeFactoryMgr& m) {
  m.applyPolicy(valueOf(encryptionParam()).c_str(), valueOf(authenticationParam()).c_str(),
                valueOf(reverseAuthenticationParam()).c_str(),
                valueOf(securityTypesParam()).c_str(),
                valueOf(reverseSecurityTypesParam()).c_str());
}

void applyTo(svr::SCipherFactoryMgr& m) {
  m.applyPolicy(valueOf(encryptionParam()).c_str());
}

void applyTo(svr::SAuthFactoryMgr& m) {
  m.applyPolicy(valueOf(authenticationParam()).c_str(),
                valueOf(reverseAuthenticationParam()).c_str());
}

void ConfigWatcher::reapply() {
  if (secTypes) applyTo(*secTypes);
  if (ciphers) applyTo(*ciphers);
  if (auth) applyTo(*auth);
}

void ensureAttached() {
  if (!watcher().attached) watcher().attach();
}

}  // namespace

// Security types

SSecTypeFactoryMgr::SSecTypeFactoryMgr() {
  watcher().secTypes = this;
  ensureAttached();
  applyTo(*this);
}

SSecTypeFactoryMgr::~SSecTypeFactoryMgr() {
  if (watcher().secTypes == this) watcher().secTypes = nullptr;
}

void SSecTypeFactoryMgr::applyPolicy(const char* encryption, const char* authentication,
                                     const char* reverseAuthentication, const char* securityTypes,
                                     const char* reverseSecurityTypes) {
  std::vector<uint32_t> ordinary;
  policySecTypes(securityTypes, encryption, authentication, ordinary);
  std::vector<plat::String> ordinaryNames = secTypeMethodNames(authentication);
  std::vector<uint32_t> unauthenticated;
  policySecTypes(reverseSecurityTypes, encryption, reverseAuthentication, unauthenticated);
  std::vector<plat::String> unauthenticatedNames = secTypeMethodNames(reverseAuthentication);
  setSecTypes(std::move(ordinary), std::move(ordinaryNames), std::move(unauthenticated),
              std::move(unauthenticatedNames));
}

// Cipher suites

SCipherFactoryMgr::SCipherFactoryMgr() {
  watcher().ciphers = this;
  ensureAttached();
  applyTo(*this);
}

SCipherFactoryMgr::~SCipherFactoryMgr() {
  if (watcher().ciphers == this) watcher().ciphers = nullptr;
}

void SCipherFactoryMgr::appendSuites(int keyBits, rfb::SecNums& list) {
  for (uint32_t id : kPreference)
    if (rfb::cipherSuiteKeyBits(id) == keyBits && rfb::cipherSuiteRecordKeyBits(id) > 0)
      list.push_back(id);
}

void SCipherFactoryMgr::applyPolicy(const char* encryption) {
  rfb::SecNums list;
  switch (encryptionFromName(encryption)) {
    case 0:
      appendSuites(256, list);
      break;
    case 1:
      appendSuites(128, list);
      appendSuites(256, list);
      break;
    case 2:
      appendSuites(128, list);
      appendSuites(256, list);
      appendSuites(0, list);
      break;
    case 3:
      appendSuites(0, list);
      appendSuites(128, list);
      appendSuites(256, list);
      break;
    case 4:
      appendSuites(0, list);
      break;
    default: {
      // A list of suite names; empty pieces and names that are no suite
      // are skipped, repetitions kept.
      const std::string text = encryption ? encryption : "";
      size_t start = 0;
      for (;;) {
        const size_t comma = text.find(',', start);
        const std::string piece = text.substr(start, comma - start);
        if (uint32_t id = rfb::cipherSuiteNum(piece.c_str())) list.push_back(id);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
  }
  enabledSuites = std::move(list);
}

// Authentication flows

SAuthFactoryMgr::SAuthFactoryMgr(bool allowNone) {
  if (allowNone) noneSessionFactory = &kxauth::SSessionAnonFactory::instance();
  watcher().auth = this;
  ensureAttached();
  applyTo(*this);
}

SAuthFactoryMgr::~SAuthFactoryMgr() {
  if (watcher().auth == this) watcher().auth = nullptr;
}

void SAuthFactoryMgr::applyPolicy(const char* authentication, const char* reverseAuthentication) {
  kxauth::SAuthFlows ordinary = SAuthentication::parseChains(authentication, false);
  kxauth::SAuthFlows unauthenticated = SAuthentication::parseChains(reverseAuthentication, false);
  flows = std::move(ordinary);
  skipAuthFlows = std::move(unauthenticated);
}

}  // namespace svr
