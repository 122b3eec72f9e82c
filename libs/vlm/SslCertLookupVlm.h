#pragma once

// The trusted set of console connections: the certificates of the CA file
// named by VLMCerts, read again at most every 15 minutes. The file and every
// folder above it must be owned by root or this user and writable by nobody
// else; otherwise nothing is trusted until the next reload.

#include <stdint.h>

#include "ssl/SslCertLookupCustom.h"

namespace vlm {

class SslCertLookupVlm : public ssl::SslCertLookupCustom {
 public:
  static constexpr int64_t kReloadInterval = 9000000000LL;  // 900 s of monotonic ticks
  static constexpr int kMaxFileSize = 16777216;

  SslCertLookupVlm();
  ~SslCertLookupVlm() override;

  // Both reload first when due; a failed reload raises
  // "Velmara Certificates %s does not exist" and leaves the set empty.
  ssl::SslCertPtr lookup(const unsigned char* derName, int length) override;
  ssl::SslCertList certificates() override;

  // Reads the CA file again when 900 s (plat::TimerClock::mono) have passed
  // since the last reload; the first call always reads.
  void reload();

 private:
  int64_t nextReload_ = 0;
  bool loadedOnce_ = false;
};

}  // namespace vlm
