#pragma once

// The yardstick of the OCSP benchmark: the signature of a response checked
// by mbedtls alone, over a digest made once, with the signer's key parsed
// once. Whatever the response object adds (parsing, profile tests, the
// nonce and the responder's chain) shows as the ratio to it.

#include <memory>
#include <string>

namespace ssl_test {

class OcspSignatureCheck {
 public:
  // responseDer: a successful basic response; signerPem: the certificate
  // whose key signed it. Aborts on anything else.
  OcspSignatureCheck(const std::string& responseDer, const std::string& signerPem);
  ~OcspSignatureCheck();
  // One mbedtls_pk_verify_ext of the signature; true when it holds.
  bool verify() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ssl_test
