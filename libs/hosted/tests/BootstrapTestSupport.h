#pragma once

// Signed bootstrap documents for the tests: a test root, an intermediate and
// a signing certificate for the service's host made by openssl, content
// encoded by our BED encoder, signatures made by openssl over the exact
// content bytes.

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"
#include "hosted/Bed.h"
#include "ssl/MbedTlsTrustManager.h"

namespace hosted {
namespace testing {

using Bytes = std::vector<uint8_t>;

inline constexpr const char* kServiceHost = "boot.zel-test.invalid";
inline constexpr const char* kServiceUrl = "https://boot.zel-test.invalid/bootstrap";

// Made once per test program; ok() is false when openssl failed (why() says why).
class BootstrapPki {
 public:
  static BootstrapPki& instance();
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }

  // PEM texts.
  // The signing certificate, then the intermediate.
  std::string signingChain() const;
  // The test root, for configuration packages that trust it.
  std::string rootPem() const { return read("root.pem"); }
  // A trust manager trusting the test root, or another root only.
  std::unique_ptr<ssl::MbedTlsTrustManager> trustManager() const;
  std::unique_ptr<ssl::MbedTlsTrustManager> otherTrustManager() const;

  // RSASSA-PSS SHA-256 with the signing (or other host's) key.
  Bytes sign(const uint8_t* data, size_t len, bool otherHostKey = false) const;

 private:
  BootstrapPki();
  bool run(const std::string& cmd);
  std::string read(const std::string& name) const;

  zeltest::TempDir dir_{"zel-bootstrap-pki"};
  bool ok_ = false;
  std::string why_;
};

// The content of a document; each field has a valid default.
struct Content {
  std::vector<std::pair<std::string, std::string>> parameters;
  int64_t validFrom = 0;  // 0: the real present time
  std::vector<std::string> bootstrapUris = {"https://boot.zel-test.invalid/bootstrap"};
  int64_t configCount = 2;
  std::string discoveryUri = "https://discovery.zel-test.invalid";
  int64_t maxAgeSecs = 3600;
  int64_t maxBackoffSecs = 300;
  bool withAlgorithm = true;
  bool withCertificates = true;
};

BedPtr contentMap(const Content& c, const std::string& chain);
// The document: the content, then the signature when not empty.
Bytes document(const BedPtr& content, const Bytes& signature);
// The exact bytes of the content inside the unsigned document.
Bytes contentBytes(const BedPtr& content);
// A document signed over its own content bytes.
Bytes signedDocument(const Content& c);
// A configuration package trusting the test root, with this built-in
// bootstrap document.
Bytes configPackage(const Bytes& builtInDocument);

}  // namespace testing
}  // namespace hosted
