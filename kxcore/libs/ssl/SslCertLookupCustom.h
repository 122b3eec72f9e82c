#pragma once

// A trusted set filled by its owner: at most one certificate per subject
// name, a later one replacing the earlier.

#include <map>
#include <vector>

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
  // Ordered by bytes; a shorter key before a longer one with its prefix.
  std::map<std::vector<unsigned char>, SslCertPtr> bySubject_;
  unsigned generation_ = 0;
};

}  // namespace ssl
