#include "hosted/HostedConfig.h"

#include <cstring>
#include <exception>

#include "hosted/HostedException.h"
#include "hosted/PackageReader.h"
#include "kxutil/TestFeatures.h"
#include "plat/svc/Uuid.h"

namespace hosted {

HostedConfig::HostedConfig(const char* principalName, const void* package, int len,
                           os::PersistentStore* store, const char* principalPassword,
                           const char* principalToken, const char* businessId)
    : HostedConfig(principalName, package, len, store, principalPassword, principalToken,
                   businessId, kxutil::testFeaturesEnabled()) {}

HostedConfig::HostedConfig(const char* principalName, const void* package, int len,
                           os::PersistentStore* store, const char* principalPassword,
                           const char* principalToken, const char* businessId, bool testFeatures)
    : principalName_(principalName),
      principalPassword_(principalPassword),
      principalToken_(principalToken),
      businessId_(businessId),
      store_(store),
      vendorConfig_(new VendorConfig(package, len, testFeatures)) {
  try {
    PackageReader reader(package, len);
    if (businessId_.isNull()) businessId_ = plat::String::adopt(plat::Uuid::generate().toString());
    const PackageSections& sections = reader.sections();
    auto cert = sections.find(kClientCertificateSection);
    auto key = sections.find(kClientKeySection);
    // One without the other is of no use: take neither.
    if (cert != sections.end() && key != sections.end()) {
      clientCertificate_ = cert->second;
      clientKey_ = key->second;
      clientKey_.setSecure(true);
    }
    bootstrapCache_.reset(new BootstrapCache(store_, *vendorConfig_));
  } catch (const HostedException&) {
    throw;
  } catch (const plat::Exception& e) {
    throw HostedException(kServiceConfiguration, "ConfigPkg", e.message());
  } catch (const std::exception& e) {
    throw HostedException(kServiceConfiguration, "ConfigPkg", e.what());
  }
}

void HostedConfig::replace(plat::String& field, const char* value) {
  if (field.isNull() ? !value : value && strcmp(field.str(), value) == 0) return;
  field = value ? plat::String(value) : plat::String();
}

}  // namespace hosted
