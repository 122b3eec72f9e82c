#include "hosted/VendorConfig.h"

#include <stdio.h>

#include <exception>
#include <string>

#include "hosted/Bed.h"
#include "hosted/HostedException.h"
#include "hosted/PackageReader.h"
#include "kxutil/TestFeatures.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/LogSrc.h"
#include "ssl/SslCertLookupCustom.h"
#include "ssl/SslCertificate.h"

namespace hosted {

namespace {

plat::LogSrc vlog("VendorConfig");
plat::StringParameter portalUriParam("_PortalUri", "", "");

// The product and portal addresses of the built-in bootstrap configuration.
void applyAddresses(const BootstrapConfig& bootstrap, bool testFeatures) {
  plat::Configuration* config = plat::Configuration::global();
  auto website = bootstrap.parameters.find("enterprise/website-uri");
  if (website != bootstrap.parameters.end())
    config->setParam("_ProductUri", website->second.c_str(), plat::kPriorityDefault);
  auto portal = bootstrap.parameters.find("enterprise/portal-uri");
  if (portal != bootstrap.parameters.end())
    config->setParam("_PortalUri", portal->second.c_str(),
                     testFeatures ? plat::kPriorityDefault : plat::kPriorityPolicy);
}

}  // namespace

VendorConfig::VendorConfig(const void* package, int len)
    : VendorConfig(package, len, kxutil::testFeaturesEnabled()) {}

VendorConfig::VendorConfig(const void* package, int len, bool testFeatures) {
  try {
    build(package, len, testFeatures);
  } catch (const HostedException&) {
    throw;
  } catch (const plat::Exception& e) {
    vlog.error("Unable to read VendorConfig: %s", e.message());
    throw HostedException(kServiceConfiguration, "ConfigPkg", e.message());
  } catch (const std::exception& e) {
    vlog.error("Unable to read VendorConfig: %s", e.what());
    throw HostedException(kServiceConfiguration, "ConfigPkg", e.what());
  }
}

void VendorConfig::build(const void* package, int len, bool testFeatures) {
  vlog.debug("Reading VendorConfig from configData");
  PackageReader reader(package, len);

  auto* roots = new ssl::SslCertLookupCustom();
  trustManager_ = std::make_unique<ssl::MbedTlsTrustManager>(roots);  // owns roots

  const plat::MBuf<unsigned char>& certSection = reader.getSection(kVendorCertificatesSection);
  BedDecoder d(certSection.data(), certSection.length());
  BedPtr certValue = decodeBedBody(d, nullptr, true);
  // get() refuses an absent key, which getSeq would take as empty.
  certValue->asMap().get("certificates");
  const BedSeq& certs = certValue->asMap().getSeq("certificates");
  int index = 0;
  for (const BedPtr& element : certs) {
    plat::String name;
    try {
      const char* pem = element->asMap().get("zel/PEM-certificate").asString().value();
      ssl::SslCertPtr cert = ssl::SslCertificate::fromPem(pem);
      name = plat::String(cert->subjectName.isNull() ? "" : cert->subjectName.str());
      roots->addCertificate(cert);
      certificateCount_++;
    } catch (const plat::Exception& e) {
      if (name.isNull()) {
        char number[16];
        snprintf(number, sizeof number, "%d", index);
        name = plat::String(number);
      }
      vlog.error("Error in Certificate \"%s\": %s", name.str(), e.message());
    }
    index++;
  }
  if (certificateCount_ == 0)
    throw plat::Exception("Could not load any certificates from VendorConfig");

  bootstrapDocument_ = reader.getSection(kVendorBootstrapSection);
  // Read with no trust to check a signature against: a built-in document
  // that carries one cannot be verified and is refused.
  bootstrapConfig_ = std::make_unique<BootstrapConfig>(
      bootstrapDocument_.data(), bootstrapDocument_.length(), nullptr, nullptr, false);
  applyAddresses(*bootstrapConfig_, testFeatures);
  checksum_ = reader.digest();
}

}  // namespace hosted
