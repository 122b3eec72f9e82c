#pragma once

// A trusted set filled by its owner: at most one certificate per subject
// name, a later one replacing the earlier.

#include <map>
#include <string>

#include "ssl/SslCertLookup.h"

namespace ssl {

class SslCertLookupCustom : public SslCertLookup {
 public:
  SslCertLookupCustom();
  ~SslCertLookupCustom() override;

  SslCertPtr lookup(const unsigned char* derName, int length) override;
  SslCertList certificates() override;
  unsigned generation() const override { return generation_; }

  void addCertificate(const SslCertPtr& certificate);

 protected:
  void clear();

 private:
  // The DER subject name, ordered by bytes (as unsigned, a shorter key
  // before a longer one with its prefix).
  std::map<std::string, SslCertPtr> bySubject_;
  unsigned generation_ = 0;
};

}  // namespace ssl
