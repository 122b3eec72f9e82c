#pragma once

// The part of the configuration package fixed when the program is built: the
// roots that may vouch for signed bootstrap configurations, the built-in
// bootstrap configuration the bootstrap walk starts from, and the package's
// checksum that ties cached bootstrap data to the package it came under.
//
// Built once per loading of the package, on the main thread, and read-only
// afterwards; shared through plat::SharedPtr.

#include <memory>

#include "hosted/BootstrapConfig.h"
#include "plat/MBuf.h"
#include "plat/SharedPtr.h"
#include "ssl/MbedTlsTrustManager.h"

namespace hosted {

// Section names of the configuration package.
inline constexpr const char* kVendorCertificatesSection = "vendorCfg.Certificates";
inline constexpr const char* kVendorBootstrapSection = "vendorCfg.BootstrapConfig";

class VendorConfig {
 public:
  // From the package bytes. Sets _ProductUri and _PortalUri at priority 0
  // from the built-in bootstrap configuration; _PortalUri at the policy
  // priority 30 instead unless the installation's test features are on.
  // Raises HostedException: service Configuration, name "ConfigPkg" for an
  // unusable package; service Bootstrap for a bad bootstrap configuration.
  VendorConfig(const void* package, int len);
  // The same with the test-feature switch given.
  VendorConfig(const void* package, int len, bool testFeatures);
  VendorConfig(const VendorConfig&) = delete;
  VendorConfig& operator=(const VendorConfig&) = delete;

  // Validates the certificates of signed bootstrap configurations.
  ssl::MbedTlsTrustManager& trustManager() const { return *trustManager_; }
  // The built-in bootstrap configuration the bootstrap walk starts from.
  const BootstrapConfig& bootstrapConfig() const { return *bootstrapConfig_; }
  // Its document as the package holds it, unsigned.
  const plat::MBuf<unsigned char>& bootstrapDocument() const { return bootstrapDocument_; }
  // SHA-1 over the package's sections (20 bytes).
  const plat::MBuf<unsigned char>& checksum() const { return checksum_; }
  // How many roots were loaded.
  int certificateCount() const { return certificateCount_; }

 private:
  void build(const void* package, int len, bool testFeatures);

  std::unique_ptr<ssl::MbedTlsTrustManager> trustManager_;
  std::unique_ptr<BootstrapConfig> bootstrapConfig_;
  plat::MBuf<unsigned char> bootstrapDocument_;
  plat::MBuf<unsigned char> checksum_;
  int certificateCount_ = 0;
};

}  // namespace hosted
