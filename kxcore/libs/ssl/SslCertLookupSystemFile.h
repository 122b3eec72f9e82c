#pragma once

// The default trusted set of HTTPS clients: "cacerts.pem" from the first
// data directory that has one, else the built-in resource of that name,
// read again at most every 15 minutes.

#include "plat/StringList.h"
#include "ssl/SslCertLookupCustom.h"

namespace ssl {

class SslCertLookupSystemFile : public SslCertLookupCustom {
 public:
  static constexpr int64_t kReloadInterval = 9000000000LL;  // 15 minutes of monotonic ticks

  using MonoClock = int64_t (*)();

  // An empty store whose first lookup loads. dirs: the data directories
  // (os::getShareDirs when null); clock: plat::monoTime when null.
  explicit SslCertLookupSystemFile(const plat::StringList* dirs = nullptr,
                                   MonoClock clock = nullptr);
  ~SslCertLookupSystemFile() override;

  SslCertPtr lookup(const unsigned char* derName, int length) override;
  SslCertList certificates() override;

 private:
  // Raises "No trusted certs file or resource '%s' found", or the
  // platform's exception for a file that fails its checks.
  void reloadIfDue();

  plat::StringList dirs_;
  bool haveDirs_;
  MonoClock clock_;
  int64_t nextReload_ = 0;
  bool loadedOnce_ = false;
};

// Every CERTIFICATE block of a PEM bundle, in order. Blocks that do not
// parse are logged and left out; expired or not yet valid ones are logged
// and kept.
SslCertList readPemCertificates(int length, const char* text);

}  // namespace ssl
