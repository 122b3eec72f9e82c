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

// The value of the last "any/parameters" entry of that name: a later entry
// replaces an earlier one.
plat::String lastParameter(const BedMap& signedData, const char* name) {
  plat::String value;
  for (const BedPtr& p : signedData.getSeq("any/parameters")) {
    BedMap& entry = p->asMap();
    if (std::string(entry.get("any/name").asString().value()) == name)
      value = plat::String(entry.get("any/value").asString().value());
  }
  return value;
}

// Reads what the vendor configuration takes from the built-in bootstrap
// document and sets the two addresses from it. The built-in document is
// read with no trust to check a signature against, so one that carries a
// signature cannot be used.
void applyBootstrap(const plat::MBuf<unsigned char>& doc, bool testFeatures) {
  plat::String website, portal;
  try {
    BedDecoder d(doc.data(), doc.length());
    BedPtr top = decodeBedBody(d, nullptr, true);
    BedMap& map = top->asMap();
    BedMap& signedData = map.get("any/signed-data").asMap();
    website = lastParameter(signedData, "enterprise/website-uri");
    portal = lastParameter(signedData, "enterprise/portal-uri");
    auto sig = map.find("any/signed-data-signature");
    if (sig != map.end() && sig->value->asOpaque().length() > 0)
      throw HostedException(kServiceBootstrap, "GeneralError", "Bootstrap signature unverifiable");
  } catch (const HostedException&) {
    throw;
  } catch (const BedException& e) {
    throw HostedException(kServiceBootstrap, "BED", e.message());
  } catch (const plat::Exception& e) {
    throw HostedException(kServiceBootstrap, "GeneralError", e.message());
  }
  plat::Configuration* config = plat::Configuration::global();
  if (!website.isNull()) config->setParam("_ProductUri", website.str(), plat::kPriorityDefault);
  if (!portal.isNull())
    config->setParam("_PortalUri", portal.str(),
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
  applyBootstrap(bootstrapDocument_, testFeatures);
  checksum_ = reader.digest();
}

}  // namespace hosted
